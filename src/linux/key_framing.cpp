#include "linux/key_framing.h"

#include <string.h>

#include <utility>

namespace {

constexpr int kCarriageReturn = 0x0D;
constexpr int kTab = 0x09;
constexpr unsigned char kBell = 0x07;
constexpr unsigned char kCancel = 0x18;
constexpr unsigned char kSubstitute = 0x1A;

// What an incomplete run of bytes means: wait for more, unless the input
// has paused, in which case `decided` is what the bytes so far amount to.
KeyDecoding Incomplete(bool inputPaused, KeyDecoding decided)
{
	return inputPaused ? decided : NeedMore();
}

bool IsDecimalDigit(unsigned char byte)
{
	return byte >= '0' && byte <= '9';
}

bool IsContinuationByte(unsigned char byte)
{
	return (byte & 0xC0U) == 0x80U;
}

bool IsTwoByteUtf8Lead(unsigned char byte)
{
	return byte >= 0xC2 && byte <= 0xDF;
}

// The lead bytes of the five- and six-byte forms that UTF-8 had before
// 2003, which vim's and neovim's terminals still send for keys they have
// no sequence for (Shift+F1 is FD BF BF BF A4 83): codes beyond Unicode,
// so no character.
constexpr unsigned char kFirstOldUtf8Lead = 0xF8;

// Bytes in a UTF-8 character with this lead byte; 1 for ASCII and for bytes
// that can't lead one, which then stand alone as they do in other encodings.
size_t Utf8Length(unsigned char lead)
{
	if (IsTwoByteUtf8Lead(lead))
		return 2;
	if (lead >= 0xE0 && lead <= 0xEF)
		return 3;
	if (lead >= 0xF0 && lead <= 0xF4)
		return 4;
	if (lead >= kFirstOldUtf8Lead && lead <= 0xFB)
		return 5;
	if (lead == 0xFC || lead == 0xFD)
		return 6;
	return 1;
}

// A character typed as itself: its first byte is the code, the way the
// console gives the first byte of a double-byte character. A code of the
// old long forms is a key with no character.
KeyDecoding DecodeCharacter(const unsigned char *bytes, size_t length, bool inputPaused)
{
	const size_t expected = Utf8Length(bytes[0]);
	size_t present = 1;
	while (present < expected && present < length && IsContinuationByte(bytes[present]))
		++present;
	const int code =
	    bytes[0] >= kFirstOldUtf8Lead && present > 1 ? kFunctionKeyPrefix : bytes[0];
	if (present < expected && present == length)
		return Incomplete(inputPaused, Key(code, present));
	return Key(code, present);
}

// Parameter fields of a sequence, "1;5" in ESC [ 1 ; 5 A, each with its
// sub-parameters after ':', as the kitty keyboard protocol sends them in
// ESC [ 97 : 65 ; 2 : 1 ; 65 u (key and its shifted form; modifier and
// event; text). Empty and absent values are 0.
constexpr int kMostFields = 3;
constexpr int kMostSubparameters = 3;
// The third field: the text of CSI u, the character of modifyOtherKeys.
constexpr int kTextField = 2;

struct Parameters {
	bool isPrivate; // begins with '<', '=', '>' or '?': a report, never a key
	bool malformed; // a stray byte, or more values than any key sequence has
	int count;      // of fields
	int values[kMostFields][kMostSubparameters];
	int subparameters[kMostFields]; // of each field, itself included
};

// Reads the numbers of a sequence's parameter bytes. The text field (the
// third) may hold any number of characters; the first is kept.
Parameters ReadParameters(const unsigned char *bytes, size_t length)
{
	Parameters parameters{};
	if (length == 0)
		return parameters;
	if (bytes[0] >= '<' && bytes[0] <= '?') {
		parameters.isPrivate = true;
		return parameters;
	}
	int field = 0;
	int subparameter = 0;
	parameters.count = 1;
	parameters.subparameters[0] = 1;
	for (size_t i = 0; i < length && !parameters.malformed; ++i) {
		const unsigned char byte = bytes[i];
		if (IsDecimalDigit(byte)) {
			if (subparameter < kMostSubparameters) {
				int &value = parameters.values[field][subparameter];
				if (value < 10000000)
					value = value * 10 + (byte - '0');
			}
		} else if (byte == ';') {
			if (++field == kMostFields) {
				parameters.malformed = true;
				break;
			}
			subparameter = 0;
			parameters.count = field + 1;
			parameters.subparameters[field] = 1;
		} else if (byte == ':') {
			++subparameter;
			if (subparameter == kMostSubparameters && field != kTextField)
				parameters.malformed = true;
			else if (subparameter < kMostSubparameters)
				parameters.subparameters[field] = subparameter + 1;
		} else {
			parameters.malformed = true;
		}
	}
	return parameters;
}

// The key's number, the first value: 1 when absent.
int KeyNumber(const Parameters &parameters)
{
	return parameters.values[0][0] == 0 ? 1 : parameters.values[0][0];
}

// 1 + a bit set of Shift (1), Alt (2), Ctrl (4), Super (8), Hyper (16),
// Meta (32), Caps Lock (64) and Num Lock (128): 1 when absent.
int Modifier(const Parameters &parameters)
{
	return parameters.values[1][0] == 0 ? 1 : parameters.values[1][0];
}

constexpr int kShiftModifierBit = 1;
constexpr int kCtrlModifierBit = 4;
constexpr int kCapsLockModifierBit = 64;
// The highest of xterm's modifiers: Shift, Alt, Ctrl and Meta at once.
constexpr int kHighestModifier = 16;

bool HasModifier(const Parameters &parameters, int bit)
{
	return ((Modifier(parameters) - 1) & bit) != 0;
}

bool HasAlt(const Parameters &parameters)
{
	return HasModifier(parameters, kAltModifierBit);
}

// The kitty protocol's event type after the modifier: 1 press, 2 repeat, 3
// release. The console's read takes a repeat as a key press too.
constexpr int kReleaseEvent = 3;

bool IsRelease(const Parameters &parameters)
{
	return parameters.count >= 2 && parameters.subparameters[1] >= 2 &&
	       parameters.values[1][1] == kReleaseEvent;
}

// The first byte of a character in UTF-8, which is the code a character
// typed as itself gives (see DecodeCharacter).
int FirstUtf8Byte(int character)
{
	if (character < 0x80)
		return character;
	if (character < 0x800)
		return 0xC0 | (character >> 6);
	if (character < 0x10000)
		return 0xE0 | (character >> 12);
	return 0xF0 | (character >> 18);
}

bool IsAsciiLetter(int character)
{
	return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

// What the console gives for a key that types `character`: 0 with Alt,
// the control code with Ctrl and a letter, else the character.
KeyDecoding CharacterKey(int character, bool alt, bool ctrl, size_t consumed)
{
	if (alt)
		return Key(kAltKeyCode, consumed);
	if (ctrl && IsAsciiLetter(character))
		return Key(character & 0x1F, consumed);
	return Key(FirstUtf8Byte(character), consumed);
}

bool IsCharacter(int value)
{
	return value >= 1 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// The kitty protocol's numbers for keys that type no character, in the
// Unicode private use area.
constexpr int kFirstPrivateKey = 57344;
constexpr int kLastPrivateKey = 63743;
constexpr int kCapsLockKey = 57358;
constexpr int kNumLockKey = 57360;
constexpr int kFirstModifierKey = 57441; // Left Shift, then the rest of them
constexpr int kLastModifierKey = 57454;
constexpr int kFirstKeypadKey = 57399; // KP_0 to KP_9, then these
constexpr char kKittyKeypadCharacters[] = "0123456789./*-+\r=,";
constexpr int kFirstKeypadCursorKey = 57417; // KP_LEFT to KP_DELETE
constexpr int kKeypadBeginKey = 57427;

// ESC [ key ; modifier u, the form of the kitty keyboard protocol (and of
// xterm's formatOtherKeys): the key's Unicode number, or a private one for
// keys without a character. Caps Lock, Scroll Lock, Num Lock and the
// modifier keys pressed alone, and the keypad's centre, are no key press,
// as the console's read skips them.
KeyDecoding DecodeUnicodeKey(const Parameters &parameters, bool alt, size_t consumed)
{
	const int key = parameters.values[0][0];
	if ((key >= kCapsLockKey && key <= kNumLockKey) ||
	    (key >= kFirstModifierKey && key <= kLastModifierKey) || key == kKeypadBeginKey)
		return Skip(consumed);
	if (key >= kFirstKeypadKey && key < kFirstKeypadCursorKey)
		return CharacterKey(kKittyKeypadCharacters[key - kFirstKeypadKey], alt, false,
		                    consumed);
	if (key >= kFirstPrivateKey && key <= kLastPrivateKey)
		return Key(kFunctionKeyPrefix, consumed);
	if (!IsCharacter(key))
		return Skip(consumed);

	// What the key types: the text, where the terminal sends it; else the
	// shifted form it reports with Shift; else, for a letter, its case.
	int typed = key;
	const bool shifted = HasModifier(parameters, kShiftModifierBit);
	const int shiftedForm = parameters.subparameters[0] >= 2 ? parameters.values[0][1] : 0;
	if (parameters.count > kTextField && IsCharacter(parameters.values[kTextField][0]))
		typed = parameters.values[kTextField][0];
	else if (shifted && IsCharacter(shiftedForm))
		typed = shiftedForm;
	else if (IsAsciiLetter(key) && shifted != HasModifier(parameters, kCapsLockModifierBit))
		typed = key & ~0x20;
	return CharacterKey(typed, alt, HasModifier(parameters, kCtrlModifierBit), consumed);
}

// ESC [ 200 ~ opens a bracketed paste.
constexpr int kPasteStartNumber = 200;
constexpr int kModifyOtherKeysNumber = 27;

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
	// The vt220's F13 to F20, which the Linux console, rxvt and PuTTY send
	// for Shift with F3 to F10.
	if (number == 25 || number == 26 || number == 28 || number == 29 ||
	    (number >= 31 && number <= 34))
		return Key(kFunctionKeyPrefix, consumed);
	return Skip(consumed); // higher keys, and the like
}

// The final byte of a CSI or SS3 sequence, with its parameters.
KeyDecoding DecodeFinalByte(unsigned char final, const Parameters &parameters, bool alt, bool isSs3,
                            size_t consumed)
{
	if (parameters.isPrivate || parameters.malformed || IsRelease(parameters))
		return Skip(consumed);
	alt = alt || HasAlt(parameters);

	if (final == 'u' && !isSs3)
		return DecodeUnicodeKey(parameters, alt, consumed);
	// xterm's modifyOtherKeys: ESC [ 27 ; modifier ; character ~.
	if (final == '~' && !isSs3 && parameters.count == kMostFields &&
	    parameters.values[0][0] == kModifyOtherKeysNumber) {
		const int character = parameters.values[kTextField][0];
		if (!IsCharacter(character))
			return Skip(consumed);
		return CharacterKey(character, alt, HasModifier(parameters, kCtrlModifierBit),
		                    consumed);
	}
	// Every other key has a number and a modifier at most, and the event
	// after the modifier.
	if (parameters.count > 2 || parameters.subparameters[0] > 1 ||
	    parameters.subparameters[1] > 2)
		return Skip(consumed);
	const int number = KeyNumber(parameters);

	if (final == '~' && !isSs3 && number == kPasteStartNumber && parameters.count == 1)
		return {KeyDecodeStatus::PasteStart, -1, consumed};
	// rxvt ends its numbered keys in '$' with Shift, '^' with Ctrl and '@'
	// with both, where others end them in '~'.
	if (!isSs3 && (final == '~' || (strchr("$^@", final) != nullptr && parameters.count == 1)))
		return DecodeNumberedKey(number, alt, consumed);

	// st's editing keys in its normal keypad mode, which send the editing
	// commands they stand for: Insert and Shift+Insert set and reset
	// insert mode (ESC [ 4 h, ESC [ 4 l); Shift+Delete and Shift+Home
	// erase the line and the screen (ESC [ 2 K, ESC [ 2 J); Shift+End and
	// Ctrl+End erase to their end (ESC [ K, ESC [ J). No terminal sends
	// these as a reply.
	if (!isSs3 && parameters.count <= 1) {
		const bool insertMode = number == 4 && (final == 'h' || final == 'l');
		const bool erase = (number == 1 || number == 2) && (final == 'J' || final == 'K');
		if (insertMode || erase)
			return Key(CursorKeyCode(alt), consumed);
	}

	// Every other key form carries no number but the modifier; anything
	// else (a cursor position report, ESC [ 2 J) is not a key press.
	if (number != 1)
		return Skip(consumed);
	// F3 comes with a modifier from 2 to 16 (Shift+F3 is ESC [ 1 ; 2 R);
	// any other is a cursor position report at row 1: ESC [ 1 ; 1 R at
	// column 1, ESC [ 1 ; 20 R at column 20.
	const bool explicitModifier = parameters.count == 2;
	const int modifierField = parameters.values[1][0];
	if (final == 'R' && explicitModifier && parameters.subparameters[1] == 1 &&
	    (modifierField == 1 || modifierField > kHighestModifier))
		return Skip(consumed);

	// Arrows, Home, End, and rxvt's arrows with Shift (ESC [ a to d) or
	// Ctrl (ESC O a to d).
	if (strchr("ABCDHFabcd", final) != nullptr)
		return Key(CursorKeyCode(alt), consumed);
	if (final == 'L' && !isSs3) // Insert on SCO-style consoles, Ctrl+Insert in st
		return Key(CursorKeyCode(alt), consumed);
	if (strchr("PQRS", final) != nullptr) // F1 to F4
		return Key(kFunctionKeyPrefix, consumed);
	if (final == 'Z') // Shift+Tab
		return isSs3 ? Skip(consumed) : Key(kFunctionKeyPrefix, consumed);

	const bool ctrl = HasModifier(parameters, kCtrlModifierBit);
	// The numeric keypad in application mode: the characters its keys
	// would type. mintty sends the same final bytes in CSI, with the
	// modifier, for its digits and its keypad's operators (ESC [ 1 ; 5 p
	// is Ctrl+0), and Tab with one as ESC [ 1 ; 5 I: read as the same
	// keys are in CSI u.
	if (final >= 'j' && final <= 'y' && (isSs3 || explicitModifier)) {
		constexpr char kKeypad[] = "*+,-./0123456789";
		return CharacterKey(kKeypad[final - 'j'], alt, ctrl, consumed);
	}
	if (final == 'I' && !isSs3 && explicitModifier)
		return CharacterKey(kTab, alt, ctrl, consumed);
	if (isSs3) {
		if (final == 'M')
			return Key(alt ? kAltKeyCode : kCarriageReturn, consumed);
		if (final == 'X')
			return Key(alt ? kAltKeyCode : '=', consumed);
	}
	return Skip(consumed); // focus in and out, keypad 5, and the unknown
}

// bytes[0..2] is ESC [ M, which begins an X10 mouse report: the button and
// the column and row, each a byte of 32 or more, or, in xterm's UTF-8
// mode (1005), a two-byte character past 95, or NUL, which xterm sends
// for a position past its limit (column or row 223 raw, 2015 in UTF-8
// mode). A report comes in one burst, six bytes at the least; ESC [ M that
// the pause or another control byte cuts short before that is st's
// Ctrl+Delete, and what follows it is left.
KeyDecoding DecodeMouseReport(const unsigned char *bytes, size_t length, bool inputPaused, bool alt)
{
	constexpr size_t kShortestReport = 6;
	size_t at = 3;
	// What the bytes up to `at` are where nothing more of a report follows.
	const auto endingAt = [alt, &at] {
		return at < kShortestReport ? Key(CursorKeyCode(alt), 3) : Skip(at);
	};
	for (int value = 0; value < 3; ++value) {
		if (at == length)
			return Incomplete(inputPaused, endingAt());
		if (bytes[at] != 0 && bytes[at] < 0x20)
			return endingAt();
		const bool lead = IsTwoByteUtf8Lead(bytes[at++]);
		if (lead && at == length)
			return Incomplete(inputPaused, endingAt());
		if (lead && IsContinuationByte(bytes[at]))
			++at;
	}
	return Skip(at);
}

// bytes[0..1] is ESC [ or ESC O (SS3). A lone ESC [ or ESC O, with nothing
// of a sequence behind it, is Alt with '[' or 'O'.
KeyDecoding DecodeSequence(const unsigned char *bytes, size_t length, bool inputPaused, bool alt)
{
	const bool isSs3 = bytes[1] == 'O';
	const KeyDecoding altWithIntroducer = Key(kAltKeyCode, 2);
	size_t at = 2;

	if (!isSs3 && at < length && bytes[at] == '[') {
		// The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E. ESC [ [
		// before anything else is a key of its own, whatever the entry
		// says: an SCO console's, or Alt+[ and [ typed; what follows it
		// is left.
		const KeyDecoding scoKey = Key(kFunctionKeyPrefix, 3);
		if (length < 4)
			return Incomplete(inputPaused, scoKey);
		if (bytes[3] >= 'A' && bytes[3] <= 'E')
			return Key(kFunctionKeyPrefix, 4);
		return scoKey;
	}
	if (!isSs3 && at < length && bytes[at] == 'M')
		return DecodeMouseReport(bytes, length, inputPaused, alt);
	if (!isSs3 && at < length && bytes[at] == 'O') {
		// xterm's focus out, ESC [ O, and what begins with it:
		// terminology's F1 to F4 with Alt, ESC [ O 3 P to ESC [ O 3 S.
		if (length == 3 || (length == 4 && IsDecimalDigit(bytes[3])))
			return Incomplete(inputPaused, Skip(3));
		if (IsDecimalDigit(bytes[3]) && bytes[4] >= 'P' && bytes[4] <= 'S')
			return Key(kFunctionKeyPrefix, 5);
		return Skip(3);
	}

	// A run of parameter and intermediate bytes longer than any key's
	// sequence is a report, a terminal's list of what it offers: taken up
	// to its final byte, however long, beyond what a read holds.
	const size_t longest = kLongestKeySequence - (alt ? 1 : 0);
	const size_t end = length < longest ? length : longest;
	const size_t parametersStart = at;
	// SGR mouse reports in pixels may place the pointer left of or above
	// the window: ESC [ < 35 ; -50 ; -100 m.
	const bool mouseReport = at < end && bytes[at] == '<';
	while (at < end && (IsParameterByte(bytes[at]) || (mouseReport && bytes[at] == '-')))
		++at;
	const size_t parametersEnd = at;
	if (!isSs3 && parametersEnd > parametersStart && at < end && bytes[at] == '$') {
		// rxvt's numbered key with Shift, ESC [ 2 $, where '$' would
		// otherwise begin the intermediate bytes of a report.
		const Parameters parameters =
		    ReadParameters(bytes + parametersStart, parametersEnd - parametersStart);
		if (parameters.count == 1 && !parameters.isPrivate && !parameters.malformed)
			return DecodeFinalByte('$', parameters, alt, false, at + 1);
	}
	while (at < end && IsIntermediateByte(bytes[at]))
		++at;
	if (at == longest)
		return {KeyDecodeStatus::LongSequenceStart, -1, longest};

	if (at == length)
		return Incomplete(inputPaused, at == 2 ? altWithIntroducer : Skip(length));
	if (!IsFinalByte(bytes[at]))
		return at == 2 ? altWithIntroducer : Skip(at);
	if (parametersEnd != at) // intermediate bytes: no key sequence has them
		return Skip(at + 1);

	const Parameters parameters =
	    ReadParameters(bytes + parametersStart, parametersEnd - parametersStart);
	// SS3 puts a lone modifier where CSI puts 1;modifier: ESC O 5 P. So
	// does CSI for the arrows and F1 to F4 where xterm's modifyCursorKeys
	// is 1, ncurses' xterm+pcc1, as older Terminal.app and tmux also send
	// them: ESC [ 5 A is Ctrl+Up.
	Parameters effective = parameters;
	const bool loneModifier =
	    isSs3 ||
	    (strchr("ABCDPQRS", bytes[at]) != nullptr && parameters.subparameters[0] == 1 &&
	     parameters.values[0][0] >= 2 && parameters.values[0][0] <= kHighestModifier);
	if (loneModifier && parameters.count == 1 && parametersEnd != parametersStart) {
		effective.count = 2;
		std::swap(effective.values[0], effective.values[1]);
		std::swap(effective.subparameters[0], effective.subparameters[1]);
	}
	return DecodeFinalByte(bytes[at], effective, alt, isSs3, at + 1);
}

bool IsStringIntroducer(unsigned char byte)
{
	return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

// bytes[0..1] is the introducer of a string a terminal replies with, OSC
// (ESC ]), DCS (ESC P), APC (ESC _), PM (ESC ^) or SOS (ESC X). A reply comes in one burst with its
// terminator; the same two bytes and text that the pause or a key's Escape ends, with no
// terminator, are what a person typed: Alt with ']', 'P', '_', '^' or
// 'X', and then other keys, which are left. A string longer than a read
// holds was typed by no one: it is taken up to its end as a passage.
KeyDecoding DecodeString(const unsigned char *bytes, size_t length, bool inputPaused)
{
	const KeyDecoding typed = Key(kAltKeyCode, 2);
	if (length == 2)
		return Incomplete(inputPaused, typed);
	if (bytes[2] == kEscape) {
		// An empty reply, ST at once; or the Alt key, and a key's Escape.
		if (length == 3)
			return Incomplete(inputPaused, typed);
		return bytes[3] == '\\' ? Skip(4) : typed;
	}
	const bool full = length >= kLongestKeySequence;
	const StringScan scan = ScanStringText(bytes + 2, length - 2, inputPaused && !full);
	if (scan.ending == StringEnding::Terminator)
		return Skip(2 + scan.consumed);
	if (scan.ending == StringEnding::KeysEscape)
		return typed;
	if (full)
		return {KeyDecodeStatus::StringStart, -1, 2};
	return Incomplete(inputPaused, typed);
}

// bytes[0] is ESC and more bytes follow it.
KeyDecoding DecodeEscaped(const unsigned char *bytes, size_t length, bool inputPaused)
{
	const unsigned char second = bytes[1];
	if (second == '[' || second == 'O')
		return DecodeSequence(bytes, length, inputPaused, false);

	if (IsStringIntroducer(second))
		return DecodeString(bytes, length, inputPaused);

	if (second == kEscape) {
		// Alt with Escape, or Alt with a key sent as a sequence
		// (ESC ESC [ A is Alt+Up in rxvt).
		if (length == 2)
			return Incomplete(inputPaused, Key(kAltKeyCode, 2));
		if (bytes[2] != '[' && bytes[2] != 'O')
			return Key(kAltKeyCode, 2);
		const KeyDecoding inner = DecodeSequence(bytes + 1, length - 1, inputPaused, true);
		if (inner.status == KeyDecodeStatus::NeedMore)
			return inner;
		return {inner.status, inner.code, inner.consumed + 1};
	}

	// Alt with a character: ESC and the character, the whole of it.
	const KeyDecoding character = DecodeCharacter(bytes + 1, length - 1, inputPaused);
	if (character.status == KeyDecodeStatus::NeedMore)
		return character;
	return Key(kAltKeyCode, character.consumed + 1);
}

} // namespace

StringScan ScanStringText(const unsigned char *bytes, size_t length, bool inputPaused)
{
	for (size_t at = 0; at < length; ++at) {
		const unsigned char byte = bytes[at];
		if (byte == kCancel || byte == kSubstitute || byte == kBell)
			return {at + 1, StringEnding::Terminator};
		if (byte != kEscape)
			continue;
		if (at + 1 == length) // ST's start, or urxvt's lone ESC
			return inputPaused ? StringScan{length, StringEnding::Terminator}
			                   : StringScan{at, StringEnding::None};
		if (bytes[at + 1] == '\\')
			return {at + 2, StringEnding::Terminator};
		if (bytes[at + 1] == kEscape)
			return {at + 1, StringEnding::Terminator};
		return {at, StringEnding::KeysEscape};
	}
	return {length, StringEnding::None};
}

KeyDecoding DecodeFramedKey(const unsigned char *bytes, size_t length, bool inputPaused)
{
	if (bytes[0] != kEscape)
		return DecodeCharacter(bytes, length, inputPaused);
	if (length == 1)
		return Incomplete(inputPaused, Key(kEscape, 1));
	return DecodeEscaped(bytes, length, inputPaused);
}
