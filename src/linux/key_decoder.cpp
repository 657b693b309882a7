#include "linux/key_decoder.h"

#include <string.h>

namespace {

// An entry's key that the bytes begin with, `escapes` ESC before it, set
// against what the framing makes of the same bytes, since TERM often names
// another terminal than the one in use:
// 1. a longer sequence that the framing takes whole, once its bytes have
//    come, wins over the entry's key at its start (an SCO entry's ESC [ [
//    and the Linux console's F1, ESC [ [ A);
// 2. a string the entry calls no key press never hides a key the framing
//    reads in the same bytes (PuTTY's Num Lock and xterm's F1, ESC O P);
// 3. with only the entry's bytes and then the pause, the entry's key, and
//    with an Escape before it, that key with Alt;
// 4. an Escape before a string the entry calls no key press is the Escape
//    key, which came within the pause of it: no terminal sends Alt with a
//    report, as the framing knows too.
KeyDecoding DecideTerminalKey(const TerminalKey &key, size_t escapes, const unsigned char *bytes,
                              size_t length, bool inputPaused)
{
	const size_t entryLength = escapes + key.length;
	const bool isKeyPress = IsKeyPress(key.meaning);
	const KeyDecoding entry =
	    isKeyPress
	        ? Key(ConsoleCode(escapes == 1 ? WithAlt(key.meaning) : key.meaning), entryLength)
	        : Skip(entryLength);
	const KeyDecoding framed = DecodeFramedKey(bytes, length, false);
	if (framed.status == KeyDecodeStatus::NeedMore) {
		if (!inputPaused)
			return NeedMore();
		if (!isKeyPress) {
			const KeyDecoding atPause = DecodeFramedKey(bytes, length, true);
			if (atPause.status == KeyDecodeStatus::Key &&
			    atPause.consumed >= entryLength)
				return atPause;
		}
	} else {
		if (framed.consumed > entryLength)
			return framed;
		if (!isKeyPress && framed.status == KeyDecodeStatus::Key &&
		    framed.consumed == entryLength)
			return framed;
	}
	if (!isKeyPress && escapes == 1)
		return Key(kEscape, 1);
	return entry;
}

// Takes the first `count` bytes, keeping them where they are a key press.
void Take(PendingInput &input, size_t count, bool keyPress)
{
	TypedInput &typed = input.typed;
	if (keyPress && typed.length + count > sizeof typed.bytes)
		typed.overflowed = true;
	else if (keyPress) {
		memcpy(typed.bytes + typed.length, input.bytes, count);
		typed.length += count;
	}
	input.length -= count;
	memmove(input.bytes, input.bytes + count, input.length);
}

} // namespace

KeyDecoding DecodeKey(const TerminalKeys &keys, const unsigned char *bytes, size_t length,
                      bool inputPaused)
{
	// The terminal's own keys, then Alt with one of them: Escape before it.
	for (size_t escapes = 0; escapes <= 1; ++escapes) {
		if (escapes == 1 && (bytes[0] != kEscape || length < 2))
			break;
		const TerminalKeyMatch match =
		    MatchTerminalKey(keys, bytes + escapes, length - escapes);
		if (match.couldGrow && !inputPaused)
			return NeedMore();
		if (match.longest != nullptr)
			return DecideTerminalKey(*match.longest, escapes, bytes, length,
			                         inputPaused);
	}
	return DecodeFramedKey(bytes, length, inputPaused);
}

int TakeKeyPress(const TerminalKeys &keys, PendingInput &input, bool silent)
{
	for (;;) {
		if (input.passage != Passage::None) {
			const PassageScan scanned =
			    ScanPassage(input.passage, input.bytes, input.length, silent);
			Take(input, scanned.consumed, false);
			if (!scanned.ended)
				return -1;
			input.passage = Passage::None;
		}
		if (input.length == 0)
			return -1;
		const KeyDecoding decoded = DecodeKey(keys, input.bytes, input.length,
		                                      silent || input.length == sizeof input.bytes);
		if (decoded.status == KeyDecodeStatus::NeedMore)
			return -1;
		const bool keyPress = decoded.status == KeyDecodeStatus::Key;
		Take(input, decoded.consumed, keyPress);
		if (keyPress)
			return decoded.code;
		input.passage = PassageOpenedBy(decoded.status);
	}
}

bool HoldsNothingUndecided(const PendingInput &input)
{
	return input.length == 0 && input.passage == Passage::None;
}

int SilenceThatDecides(const PendingInput &input)
{
	if (HoldsNothingUndecided(input))
		return -1;
	return SilenceThatEnds(input.passage);
}
