#include "linux/key_decoder.h"

#include <string.h>

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr int kCarriageReturn = 0x0D;

// Modifier parameter of xterm-style sequences: 1 + a bit set of
// Shift (1), Alt (2), Ctrl (4) and Meta (8).
constexpr int kAltModifierBit = 2;

KeyDecoding Key(int code, size_t consumed)
{
	return {KeyDecodeStatus::Key, code, consumed};
}

KeyDecoding Skip(size_t consumed)
{
	return {KeyDecodeStatus::Skip, -1, consumed};
}

KeyDecoding NeedMore()
{
	return {KeyDecodeStatus::NeedMore, -1, 0};
}

// What an incomplete run of bytes means: wait for more, unless the input
// has paused, in which case `decided` is what the bytes so far amount to.
KeyDecoding Incomplete(bool inputPaused, KeyDecoding decided)
{
	return inputPaused ? decided : NeedMore();
}

bool IsContinuationByte(unsigned char byte)
{
	return (byte & 0xC0U) == 0x80U;
}

// Bytes in a UTF-8 character with this lead byte; 1 for ASCII and for bytes
// that can't lead one, which then stand alone as they do in other encodings.
size_t Utf8Length(unsigned char lead)
{
	if (lead >= 0xC2 && lead <= 0xDF)
		return 2;
	if (lead >= 0xE0 && lead <= 0xEF)
		return 3;
	if (lead >= 0xF0 && lead <= 0xF4)
		return 4;
	return 1;
}

// A character typed as itself: its first byte is the code, the way the
// console gives the first byte of a double-byte character.
KeyDecoding DecodeCharacter(const unsigned char *bytes, size_t length, bool inputPaused)
{
	const size_t expected = Utf8Length(bytes[0]);
	size_t present = 1;
	while (present < expected && present < length && IsContinuationByte(bytes[present]))
		++present;
	if (present < expected && present == length)
		return Incomplete(inputPaused, Key(bytes[0], present));
	return Key(bytes[0], present);
}

struct Parameters {
	bool isPrivate; // begins with '<', '=', '>' or '?': a report, never a key
	bool malformed; // sub-parameters or a stray byte no key sequence uses
	int count;
	int first;    // 1 when absent
	int modifier; // 1 when absent
};

// Reads the numbers of a sequence's parameter bytes, "1;5" in ESC [ 1 ; 5 A.
Parameters ReadParameters(const unsigned char *bytes, size_t length)
{
	Parameters parameters{false, false, 0, 1, 1};
	if (length == 0)
		return parameters;
	if (bytes[0] >= '<' && bytes[0] <= '?') {
		parameters.isPrivate = true;
		return parameters;
	}
	int value = 0;
	bool hasValue = false;
	for (size_t i = 0; i <= length; ++i) {
		if (i == length || bytes[i] == ';') {
			if (parameters.count == 0 && hasValue)
				parameters.first = value;
			if (parameters.count == 1 && hasValue)
				parameters.modifier = value;
			++parameters.count;
			value = 0;
			hasValue = false;
		} else if (bytes[i] >= '0' && bytes[i] <= '9') {
			if (value < 10000)
				value = value * 10 + (bytes[i] - '0');
			hasValue = true;
		} else {
			parameters.malformed = true;
		}
	}
	return parameters;
}

bool HasAlt(const Parameters &parameters)
{
	return parameters.modifier >= 1 && ((parameters.modifier - 1) & kAltModifierBit) != 0;
}

int CursorKeyCode(bool alt)
{
	return alt ? kFunctionKeyPrefix : kExtendedKeyPrefix;
}

// ESC [ n ~, the editing and function keys by number.
KeyDecoding DecodeNumberedKey(int number, bool alt, size_t consumed)
{
	// 1 Home, 2 Insert, 3 Delete, 4 End, 5 Page Up, 6 Page Down; 7 and 8 are
	// Home and End in rxvt.
	if (number >= 1 && number <= 8)
		return Key(CursorKeyCode(alt), consumed);
	// F1 to F5 are 11 to 15, F6 to F10 are 17 to 21.
	if ((number >= 11 && number <= 15) || (number >= 17 && number <= 21))
		return Key(kFunctionKeyPrefix, consumed);
	if (number == 23 || number == 24) // F11, F12
		return Key(kExtendedKeyPrefix, consumed);
	return Skip(consumed); // F13 and up, paste brackets, and the like
}

// The final byte of a CSI or SS3 sequence, with its parameters.
KeyDecoding DecodeFinalByte(unsigned char final, const Parameters &parameters, bool alt, bool isSs3,
                            size_t consumed)
{
	if (parameters.isPrivate || parameters.malformed || parameters.count > 2)
		return Skip(consumed);
	alt = alt || HasAlt(parameters);

	if (final == '~' && !isSs3)
		return DecodeNumberedKey(parameters.first, alt, consumed);

	// Every other key form carries no number but the modifier; anything
	// else (a cursor position report, ESC [ 2 A) is not a key press.
	if (parameters.first != 1)
		return Skip(consumed);

	if (strchr("ABCDHF", final) != nullptr) // arrows, Home, End
		return Key(CursorKeyCode(alt), consumed);
	if (strchr("PQRS", final) != nullptr) // F1 to F4
		return Key(kFunctionKeyPrefix, consumed);
	if (final == 'Z') // Shift+Tab
		return isSs3 ? Skip(consumed) : Key(kFunctionKeyPrefix, consumed);

	if (isSs3) {
		// The numeric keypad in application mode: the characters its
		// keys would type.
		if (final == 'M')
			return Key(alt ? kFunctionKeyPrefix : kCarriageReturn, consumed);
		if (final == 'X')
			return Key(alt ? kFunctionKeyPrefix : '=', consumed);
		if (final >= 'j' && final <= 'y') {
			constexpr char kKeypad[] = "*+,-./0123456789";
			return Key(alt ? kFunctionKeyPrefix : kKeypad[final - 'j'], consumed);
		}
	}
	return Skip(consumed); // focus in and out, keypad 5, and the unknown
}

bool IsParameterByte(unsigned char byte)
{
	return byte >= 0x30 && byte <= 0x3F;
}

bool IsIntermediateByte(unsigned char byte)
{
	return byte >= 0x20 && byte <= 0x2F;
}

bool IsFinalByte(unsigned char byte)
{
	return byte >= 0x40 && byte <= 0x7E;
}

// bytes[0..1] is ESC [ or ESC O (SS3). A lone ESC [ or ESC O, with nothing
// of a sequence behind it, is Alt with '[' or 'O'.
KeyDecoding DecodeSequence(const unsigned char *bytes, size_t length, bool inputPaused, bool alt)
{
	const bool isSs3 = bytes[1] == 'O';
	const KeyDecoding altWithIntroducer = Key(kFunctionKeyPrefix, 2);
	size_t at = 2;

	if (!isSs3 && at < length && bytes[at] == '[') {
		// The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
		if (length < 4)
			return Incomplete(inputPaused, Skip(length));
		if (bytes[3] >= 'A' && bytes[3] <= 'E')
			return Key(kFunctionKeyPrefix, 4);
		return Skip(3);
	}
	if (!isSs3 && at < length && bytes[at] == 'M') {
		// An X10 mouse report: ESC [ M and three raw bytes.
		if (length < 6)
			return Incomplete(inputPaused, Skip(length));
		return Skip(6);
	}

	const size_t parametersStart = at;
	while (at < length && IsParameterByte(bytes[at]))
		++at;
	const size_t parametersEnd = at;
	while (at < length && IsIntermediateByte(bytes[at]))
		++at;

	if (at == length)
		return Incomplete(inputPaused, at == 2 ? altWithIntroducer : Skip(length));
	if (!IsFinalByte(bytes[at]))
		return at == 2 ? altWithIntroducer : Skip(at);
	if (parametersEnd != at) // intermediate bytes: no key sequence has them
		return Skip(at + 1);

	const Parameters parameters =
	    ReadParameters(bytes + parametersStart, parametersEnd - parametersStart);
	// SS3 puts a lone modifier where CSI puts 1;modifier: ESC O 5 P.
	Parameters effective = parameters;
	if (isSs3 && parameters.count == 1 && parametersEnd != parametersStart) {
		effective.modifier = parameters.first;
		effective.first = 1;
	}
	return DecodeFinalByte(bytes[at], effective, alt, isSs3, at + 1);
}

// bytes[0] is ESC and more bytes follow it.
KeyDecoding DecodeEscaped(const unsigned char *bytes, size_t length, bool inputPaused)
{
	const unsigned char second = bytes[1];
	if (second == '[' || second == 'O')
		return DecodeSequence(bytes, length, inputPaused, false);

	if (second == kEscape) {
		// Alt with Escape, or Alt with a key sent as a sequence
		// (ESC ESC [ A is Alt+Up in rxvt).
		if (length == 2)
			return Incomplete(inputPaused, Key(kFunctionKeyPrefix, 2));
		if (bytes[2] != '[' && bytes[2] != 'O')
			return Key(kFunctionKeyPrefix, 2);
		const KeyDecoding inner = DecodeSequence(bytes + 1, length - 1, inputPaused, true);
		if (inner.status == KeyDecodeStatus::NeedMore)
			return inner;
		return {inner.status, inner.code, inner.consumed + 1};
	}

	// Alt with a character: ESC and the character, the whole of it.
	const KeyDecoding character = DecodeCharacter(bytes + 1, length - 1, inputPaused);
	if (character.status == KeyDecodeStatus::NeedMore)
		return character;
	return Key(kFunctionKeyPrefix, character.consumed + 1);
}

} // namespace

KeyDecoding DecodeKey(const unsigned char *bytes, size_t length, bool inputPaused)
{
	if (bytes[0] != kEscape)
		return DecodeCharacter(bytes, length, inputPaused);
	if (length == 1)
		return Incomplete(inputPaused, Key(kEscape, 1));
	return DecodeEscaped(bytes, length, inputPaused);
}
