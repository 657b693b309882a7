// The framer, in four parts:
// 1. what a frame holds: a key press (key_press.h), or what no key press
//    is, and the answer it makes;
// 2. meanings: what key a sequence's final byte, or its `~` number, is,
//    from tables;
// 3. frames: where the bytes of a key, a sequence or a string end, the
//    few prefixes that follow no standard among them;
// 4. passages: what no key press is, taken to its end.
#include "linux/key_framing.h"

#include "linux/key_press.h"

#include <string.h>

#include <utility>

namespace {

constexpr int kCarriageReturn = 0x0D;
constexpr int kTab = 0x09;
constexpr unsigned char kBell = 0x07;
constexpr unsigned char kCancel = 0x18;
constexpr unsigned char kSubstitute = 0x1A;

// ---- What a frame holds ----

// A frame: what the first `consumed` bytes are.
struct Frame {
	KeyDecodeStatus status;
	KeyPress key; // with Key
	size_t consumed;
};

constexpr Frame KeyFrame(KeyPress key, size_t consumed)
{
	return {KeyDecodeStatus::Key, key, consumed};
}

constexpr Frame Other(KeyDecodeStatus status, size_t consumed)
{
	return {status, Pressed(Kind::None), consumed};
}

constexpr Frame NoKey(size_t consumed)
{
	return Other(KeyDecodeStatus::Skip, consumed);
}

constexpr Frame NeedMoreBytes()
{
	return Other(KeyDecodeStatus::NeedMore, 0);
}

// What an incomplete run of bytes means: wait for more, unless the input
// has paused, in which case `decided` is what the bytes so far amount to.
Frame Incomplete(bool inputPaused, Frame decided)
{
	return inputPaused ? decided : NeedMoreBytes();
}

KeyDecoding Answer(const Frame &frame)
{
	if (frame.status == KeyDecodeStatus::Key && frame.key.kind == Kind::None)
		return Skip(frame.consumed);
	if (frame.status == KeyDecodeStatus::Key)
		return Key(ConsoleCode(frame.key), frame.consumed);
	if (frame.status == KeyDecodeStatus::NeedMore)
		return NeedMore();
	return {frame.status, -1, frame.consumed};
}

// ---- Meanings ----

bool IsDecimalDigit(unsigned char byte)
{
	return byte >= '0' && byte <= '9';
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

// The highest of xterm's modifiers: Shift, Alt, Ctrl and Meta at once.
constexpr int kHighestModifier = 16;

int ModifierBits(const Parameters &parameters)
{
	return Modifier(parameters) - 1;
}

// The kitty protocol's event type after the modifier: 1 press, 2 repeat, 3
// release. The console's read takes a repeat as a key press too.
constexpr int kReleaseEvent = 3;

bool IsRelease(const Parameters &parameters)
{
	return parameters.count >= 2 && parameters.subparameters[1] >= 2 &&
	       parameters.values[1][1] == kReleaseEvent;
}

bool IsCharacter(int value)
{
	return value >= 1 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// Where a key's sequence is sent: after CSI (ESC [), after SS3 (ESC O), or
// both; mintty sends some after CSI only with the modifier given.
enum class SentAfter { CsiOrSs3, Csi, Ss3, CsiWithModifier, Ss3OrCsiWithModifier };

// The keys by final byte, of CSI and SS3 sequences that carry no number
// but the modifier.
struct FinalByteKey {
	unsigned char final;
	SentAfter after;
	KeyPress key;
};
constexpr FinalByteKey kFinalByteKeys[] = {
    // The arrows, Home and End; rxvt's arrows with Shift (ESC [ a) and
    // Ctrl (ESC O a).
    {'A', SentAfter::CsiOrSs3, Pressed(Kind::Cursor)},
    {'B', SentAfter::CsiOrSs3, Pressed(Kind::Cursor)},
    {'C', SentAfter::CsiOrSs3, Pressed(Kind::Cursor)},
    {'D', SentAfter::CsiOrSs3, Pressed(Kind::Cursor)},
    {'H', SentAfter::CsiOrSs3, Pressed(Kind::Cursor)},
    {'F', SentAfter::CsiOrSs3, Pressed(Kind::Cursor)},
    {'a', SentAfter::CsiOrSs3, Pressed(Kind::Cursor)},
    {'b', SentAfter::CsiOrSs3, Pressed(Kind::Cursor)},
    {'c', SentAfter::CsiOrSs3, Pressed(Kind::Cursor)},
    {'d', SentAfter::CsiOrSs3, Pressed(Kind::Cursor)},
    {'L', SentAfter::Csi, Pressed(Kind::Cursor)},        // Insert, SCO; Ctrl+Insert, st
    {'@', SentAfter::Csi, Pressed(Kind::Cursor)},        // Insert, att6386 and Ann Arbor
    {'P', SentAfter::CsiOrSs3, Pressed(Kind::Function)}, // F1
    {'Q', SentAfter::CsiOrSs3, Pressed(Kind::Function)}, // F2
    {'R', SentAfter::CsiOrSs3, Pressed(Kind::Function)}, // F3
    {'S', SentAfter::CsiOrSs3, Pressed(Kind::Function)}, // F4
    {'Z', SentAfter::Csi, Pressed(Kind::Function)},      // Shift+Tab
    // An SCO console's F2 and F8 to F12 (FreeBSD's syscons, PuTTY's SCO
    // mode), and F5 to F12 of PuTTY's VT100+ mode after SS3. The SCO F3,
    // ESC [ O, is xterm's focus out, which ends nothing.
    {'N', SentAfter::Csi, Pressed(Kind::Function)},
    {'T', SentAfter::CsiOrSs3, Pressed(Kind::Function)},
    {'U', SentAfter::CsiOrSs3, Pressed(Kind::Function)},
    {'V', SentAfter::CsiOrSs3, Pressed(Kind::Function)},
    {'W', SentAfter::CsiOrSs3, Pressed(Kind::Function)},
    {'X', SentAfter::Csi, Pressed(Kind::ExtendedFunction)},
    {'Y', SentAfter::Ss3, Pressed(Kind::Function)},
    {'Z', SentAfter::Ss3, Pressed(Kind::ExtendedFunction)},
    {'[', SentAfter::Ss3, Pressed(Kind::ExtendedFunction)},
    {'E', SentAfter::Ss3, Pressed(Kind::None)},     // the keypad's centre, which the console skips
    {'I', SentAfter::CsiWithModifier, Typed(kTab)}, // mintty's Ctrl+Tab
    {'M', SentAfter::Ss3, Typed(kCarriageReturn)},  // the keypad's Enter
    {'X', SentAfter::Ss3, Typed('=')},              // the keypad's =
    // The numeric keypad in application mode, and mintty's digits and
    // keypad operators with a modifier (ESC [ 1 ; 5 p is Ctrl+0).
    {'j', SentAfter::Ss3OrCsiWithModifier, Typed('*')},
    {'k', SentAfter::Ss3OrCsiWithModifier, Typed('+')},
    {'l', SentAfter::Ss3OrCsiWithModifier, Typed(',')},
    {'m', SentAfter::Ss3OrCsiWithModifier, Typed('-')},
    {'n', SentAfter::Ss3OrCsiWithModifier, Typed('.')},
    {'o', SentAfter::Ss3OrCsiWithModifier, Typed('/')},
    {'p', SentAfter::Ss3OrCsiWithModifier, Typed('0')},
    {'q', SentAfter::Ss3OrCsiWithModifier, Typed('1')},
    {'r', SentAfter::Ss3OrCsiWithModifier, Typed('2')},
    {'s', SentAfter::Ss3OrCsiWithModifier, Typed('3')},
    {'t', SentAfter::Ss3OrCsiWithModifier, Typed('4')},
    {'u', SentAfter::Ss3, Typed('5')}, // CSI u is kitty's protocol
    {'v', SentAfter::Ss3OrCsiWithModifier, Typed('6')},
    {'w', SentAfter::Ss3OrCsiWithModifier, Typed('7')},
    {'x', SentAfter::Ss3OrCsiWithModifier, Typed('8')},
    {'y', SentAfter::Ss3OrCsiWithModifier, Typed('9')},
};

// Whether a key sent `after` an introducer is the sequence's: after SS3
// where `isSs3`, else after CSI, `withModifier` or not.
bool SentSo(SentAfter after, bool isSs3, bool withModifier)
{
	switch (after) {
	case SentAfter::CsiOrSs3:
		return true;
	case SentAfter::Csi:
		return !isSs3;
	case SentAfter::Ss3:
		return isSs3;
	case SentAfter::CsiWithModifier:
		return !isSs3 && withModifier;
	case SentAfter::Ss3OrCsiWithModifier:
		return isSs3 || withModifier;
	}
	return false;
}

// The editing and function keys by number, ESC [ n ~ (and rxvt's $, ^, @).
struct NumberedKey {
	int number;
	Kind kind;
};
constexpr NumberedKey kNumberedKeys[] = {
    {1, Kind::Cursor},            // Home
    {2, Kind::Cursor},            // Insert
    {3, Kind::Cursor},            // Delete
    {4, Kind::Cursor},            // End
    {5, Kind::Cursor},            // Page Up
    {6, Kind::Cursor},            // Page Down
    {7, Kind::Cursor},            // Home, rxvt
    {8, Kind::Cursor},            // End, rxvt
    {11, Kind::Function},         // F1
    {12, Kind::Function},         // F2
    {13, Kind::Function},         // F3
    {14, Kind::Function},         // F4
    {15, Kind::Function},         // F5
    {17, Kind::Function},         // F6
    {18, Kind::Function},         // F7
    {19, Kind::Function},         // F8
    {20, Kind::Function},         // F9
    {21, Kind::Function},         // F10
    {23, Kind::ExtendedFunction}, // F11
    {24, Kind::ExtendedFunction}, // F12
    // The vt220's F13 to F20, which the Linux console, rxvt and PuTTY send
    // for Shift with F3 to F10.
    {25, Kind::Function},
    {26, Kind::Function},
    {28, Kind::Function},
    {29, Kind::Function},
    {31, Kind::Function},
    {32, Kind::Function},
    {33, Kind::Function},
    {34, Kind::Function},
};

Kind NumberedKeyKind(int number)
{
	for (const NumberedKey &key : kNumberedKeys) {
		if (key.number == number)
			return key.kind;
	}
	return Kind::None; // higher keys, and the like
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
KeyPress UnicodeKey(const Parameters &parameters)
{
	const int key = parameters.values[0][0];
	const int modifiers = ModifierBits(parameters);
	if ((key >= kCapsLockKey && key <= kNumLockKey) ||
	    (key >= kFirstModifierKey && key <= kLastModifierKey) || key == kKeypadBeginKey)
		return Pressed(Kind::None);
	if (key >= kFirstKeypadKey && key < kFirstKeypadCursorKey)
		return Typed(kKittyKeypadCharacters[key - kFirstKeypadKey], modifiers);
	if (key >= kFirstPrivateKey && key <= kLastPrivateKey)
		return Pressed(Kind::Function);
	if (!IsCharacter(key))
		return Pressed(Kind::None);

	// What the key types: the text, where the terminal sends it; else the
	// shifted form it reports with Shift; else, for a letter, its case.
	int typed = key;
	const bool shifted = (modifiers & kShiftBit) != 0;
	const int shiftedForm = parameters.subparameters[0] >= 2 ? parameters.values[0][1] : 0;
	if (parameters.count > kTextField && IsCharacter(parameters.values[kTextField][0]))
		typed = parameters.values[kTextField][0];
	else if (shifted && IsCharacter(shiftedForm))
		typed = shiftedForm;
	else if (IsAsciiLetter(key) && shifted != ((modifiers & kCapsLockBit) != 0))
		typed = key & ~0x20;
	return Typed(typed, modifiers);
}

// xterm's modifyOtherKeys: ESC [ 27 ; modifier ; character ~.
constexpr int kModifyOtherKeysNumber = 27;

bool IsModifyOtherKeys(unsigned char final, const Parameters &parameters)
{
	return final == '~' && parameters.count == kMostFields &&
	       parameters.values[0][0] == kModifyOtherKeysNumber;
}

KeyPress ModifiedOtherKey(const Parameters &parameters)
{
	const int character = parameters.values[kTextField][0];
	if (!IsCharacter(character))
		return Pressed(Kind::None);
	return Typed(character, ModifierBits(parameters));
}

// st's editing keys in its normal keypad mode, which send the editing
// commands they stand for: Insert and Shift+Insert set and reset insert
// mode (ESC [ 4 h, ESC [ 4 l); Shift+Delete and Shift+Home erase the line
// and the screen (ESC [ 2 K, ESC [ 2 J); Shift+End and Ctrl+End erase to
// their end (ESC [ K, ESC [ J). No terminal sends these as a reply.
bool IsStEditingKey(unsigned char final, const Parameters &parameters, int number)
{
	if (parameters.count > 1)
		return false;
	const bool insertMode = number == 4 && (final == 'h' || final == 'l');
	const bool erase = (number == 1 || number == 2) && (final == 'J' || final == 'K');
	return insertMode || erase;
}

// F3 comes with a modifier from 2 to 16 (Shift+F3 is ESC [ 1 ; 2 R); any
// other is a cursor position report at row 1: ESC [ 1 ; 1 R at column 1,
// ESC [ 1 ; 20 R at column 20.
bool IsCursorReportAtRowOne(unsigned char final, const Parameters &parameters)
{
	const int modifier = parameters.values[1][0];
	return final == 'R' && parameters.count == 2 && parameters.subparameters[1] == 1 &&
	       (modifier == 1 || modifier > kHighestModifier);
}

// ESC [ 200 ~ opens a bracketed paste.
constexpr int kPasteStartNumber = 200;

// What a sequence with `final` and `parameters` is.
Frame FrameOfTheFinalByte(unsigned char final, const Parameters &parameters, bool isSs3,
                          size_t consumed)
{
	if (parameters.isPrivate || parameters.malformed || IsRelease(parameters))
		return NoKey(consumed);
	if (final == 'u' && !isSs3)
		return KeyFrame(UnicodeKey(parameters), consumed);
	if (!isSs3 && IsModifyOtherKeys(final, parameters))
		return KeyFrame(ModifiedOtherKey(parameters), consumed);
	// Every other key has a number and a modifier at most, and the event
	// after the modifier.
	if (parameters.count > 2 || parameters.subparameters[0] > 1 ||
	    parameters.subparameters[1] > 2)
		return NoKey(consumed);
	const int number = KeyNumber(parameters);
	const int modifiers = ModifierBits(parameters);

	if (final == '~' && !isSs3 && number == kPasteStartNumber && parameters.count == 1)
		return Other(KeyDecodeStatus::PasteStart, consumed);
	// rxvt ends its numbered keys in '$' with Shift, '^' with Ctrl and '@'
	// with both, where others end them in '~'.
	if (!isSs3 && (final == '~' || (strchr("$^@", final) != nullptr && parameters.count == 1)))
		return KeyFrame(Pressed(NumberedKeyKind(number), modifiers), consumed);
	if (!isSs3 && IsStEditingKey(final, parameters, number))
		return KeyFrame(Pressed(Kind::Cursor, modifiers), consumed);
	// Every other key carries no number but the modifier; anything else (a
	// cursor position report, ESC [ 2 J) is not a key press.
	if (number != 1 || IsCursorReportAtRowOne(final, parameters))
		return NoKey(consumed);
	for (const FinalByteKey &row : kFinalByteKeys) {
		if (row.final != final || !SentSo(row.after, isSs3, parameters.count == 2))
			continue;
		KeyPress key = row.key;
		key.modifiers = modifiers;
		return KeyFrame(key, consumed);
	}
	// Terminals send nothing but keys after SS3: the old terminals' function
	// keys run on through the alphabet there (Ann Arbor's F10 is ESC O J).
	if (isSs3)
		return KeyFrame(Pressed(Kind::Function, modifiers), consumed);
	return NoKey(consumed); // focus in and out, and the unknown
}

// ---- Frames ----

// The bytes of an escape sequence, as ECMA-48 classes them: parameters
// ("1;5" in ESC [ 1 ; 5 A), intermediates, and the final byte that ends it.
constexpr bool IsParameterByte(unsigned char byte)
{
	return byte >= 0x30 && byte <= 0x3F;
}

constexpr bool IsIntermediateByte(unsigned char byte)
{
	return byte >= 0x20 && byte <= 0x2F;
}

constexpr bool IsFinalByte(unsigned char byte)
{
	return byte >= 0x40 && byte <= 0x7E;
}

// The bytes a frame is read from. A frame spans at most `limit` of them: a
// read's worth, one less after an Alt's Escape.
struct Input {
	const unsigned char *bytes;
	size_t length;
	bool paused;
	size_t limit;
};

// The input after an Alt's Escape.
Input AfterTheEscape(const Input &input)
{
	return {input.bytes + 1, input.length - 1, input.paused, input.limit - 1};
}

// `inner`, framed after an Alt's Escape, with the Escape and Alt added.
Frame AfterAnAltEscape(Frame inner)
{
	if (inner.status == KeyDecodeStatus::NeedMore)
		return inner;
	inner.key = WithAlt(inner.key);
	++inner.consumed;
	return inner;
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
Frame FrameCharacter(const Input &input)
{
	const unsigned char *bytes = input.bytes;
	const size_t expected = Utf8Length(bytes[0]);
	size_t present = 1;
	while (present < expected && present < input.length && IsContinuationByte(bytes[present]))
		++present;
	const KeyPress key = bytes[0] >= kFirstOldUtf8Lead && present > 1 ? Pressed(Kind::Function)
	                                                                  : TypedByte(bytes[0]);
	if (present < expected && present == input.length)
		return Incomplete(input.paused, KeyFrame(key, present));
	return KeyFrame(key, present);
}

// bytes[0..2] is ESC [ M, which begins an X10 mouse report: the button and
// the column and row, each a byte of 32 or more, or, in xterm's UTF-8
// mode (1005), a two-byte character past 95, or NUL, which xterm sends
// for a position past its limit (column or row 223 raw, 2015 in UTF-8
// mode). A report comes in one burst, six bytes at the least; ESC [ M that
// the pause or another control byte cuts short before that is st's
// Ctrl+Delete, and what follows it is left.
Frame FrameMouseReport(const Input &input)
{
	constexpr size_t kShortestReport = 6;
	const unsigned char *bytes = input.bytes;
	size_t at = 3;
	// What the bytes up to `at` are where nothing more of a report follows.
	const auto endingAt = [&at] {
		return at < kShortestReport ? KeyFrame(Pressed(Kind::Cursor), 3) : NoKey(at);
	};
	for (int value = 0; value < 3; ++value) {
		if (at == input.length)
			return Incomplete(input.paused, endingAt());
		if (bytes[at] != 0 && bytes[at] < 0x20)
			return endingAt();
		const bool lead = IsTwoByteUtf8Lead(bytes[at++]);
		if (lead && at == input.length)
			return Incomplete(input.paused, endingAt());
		if (lead && IsContinuationByte(bytes[at]))
			++at;
	}
	return NoKey(at);
}

// bytes[0..2] is ESC [ [: the Linux console's F1 to F5 are ESC [ [ A to
// ESC [ [ E. Before anything else ESC [ [ is a key of its own, whatever
// the entry says: an SCO console's, or Alt+[ and [ typed; what follows it
// is left.
Frame FrameLinuxConsoleKey(const Input &input)
{
	const Frame scoKey = KeyFrame(Pressed(Kind::Function), 3);
	if (input.length < 4)
		return Incomplete(input.paused, scoKey);
	if (input.bytes[3] >= 'A' && input.bytes[3] <= 'E')
		return KeyFrame(Pressed(Kind::Function), 4);
	return scoKey;
}

// bytes[0..2] is ESC [ O: xterm's focus out, and what begins with it,
// terminology's F1 to F4 with Alt, ESC [ O 3 P to ESC [ O 3 S.
Frame FrameFocusOut(const Input &input)
{
	const unsigned char *bytes = input.bytes;
	if (input.length == 3 || (input.length == 4 && IsDecimalDigit(bytes[3])))
		return Incomplete(input.paused, NoKey(3));
	if (IsDecimalDigit(bytes[3]) && bytes[4] >= 'P' && bytes[4] <= 'S')
		return KeyFrame(Pressed(Kind::Function), 5);
	return NoKey(3);
}

// bytes[0..1] is ESC [ or ESC O (SS3): a sequence of parameter bytes,
// intermediate bytes and a final byte, as ECMA-48 frames it, but for the
// few prefixes that follow no standard. A lone ESC [ or ESC O, with
// nothing of a sequence behind it, is Alt with '[' or 'O'.
Frame FrameSequence(const Input &input)
{
	const unsigned char *bytes = input.bytes;
	const size_t length = input.length;
	const bool isSs3 = bytes[1] == 'O';
	const Frame altWithIntroducer = KeyFrame(Typed(bytes[1], kAltBit), 2);
	size_t at = 2;
	if (!isSs3 && at < length && bytes[at] == '[')
		return FrameLinuxConsoleKey(input);
	if (!isSs3 && at < length && bytes[at] == 'M')
		return FrameMouseReport(input);
	if (!isSs3 && at < length && bytes[at] == 'O')
		return FrameFocusOut(input);

	// A run of parameter and intermediate bytes longer than any key's
	// sequence is a report, a terminal's list of what it offers: taken up
	// to its final byte, however long, beyond what a read holds.
	const size_t end = length < input.limit ? length : input.limit;
	const size_t parametersStart = at;
	// SGR mouse reports in pixels may place the pointer left of or above
	// the window: ESC [ < 35 ; -50 ; -100 m.
	const bool mouseReport = at < end && bytes[at] == '<';
	while (at < end && (IsParameterByte(bytes[at]) || (mouseReport && bytes[at] == '-')))
		++at;
	const size_t parametersEnd = at;
	const auto parameters = [&] {
		return ReadParameters(bytes + parametersStart, parametersEnd - parametersStart);
	};
	// rxvt's numbered key with Shift, ESC [ 2 $, where '$' would otherwise
	// begin the intermediate bytes of a report.
	if (!isSs3 && parametersEnd > parametersStart && at < end && bytes[at] == '$') {
		const Parameters numbered = parameters();
		if (numbered.count == 1 && !numbered.isPrivate && !numbered.malformed)
			return FrameOfTheFinalByte('$', numbered, false, at + 1);
	}
	while (at < end && IsIntermediateByte(bytes[at]))
		++at;
	if (at == input.limit)
		return Other(KeyDecodeStatus::LongSequenceStart, input.limit);

	if (at == length)
		return Incomplete(input.paused, at == 2 ? altWithIntroducer : NoKey(length));
	if (!IsFinalByte(bytes[at]))
		return at == 2 ? altWithIntroducer : NoKey(at);
	if (parametersEnd != at) // intermediate bytes: no key sequence has them
		return NoKey(at + 1);

	// SS3 puts a lone modifier where CSI puts 1;modifier: ESC O 5 P. So
	// does CSI for the arrows and F1 to F4 where xterm's modifyCursorKeys
	// is 1, ncurses' xterm+pcc1, as older Terminal.app and tmux also send
	// them: ESC [ 5 A is Ctrl+Up.
	Parameters effective = parameters();
	const bool loneModifier =
	    isSs3 || (strchr("ABCDPQRS", bytes[at]) != nullptr && effective.subparameters[0] == 1 &&
	              effective.values[0][0] >= 2 && effective.values[0][0] <= kHighestModifier);
	if (loneModifier && effective.count == 1 && parametersEnd != parametersStart) {
		effective.count = 2;
		std::swap(effective.values[0], effective.values[1]);
		std::swap(effective.subparameters[0], effective.subparameters[1]);
	}
	return FrameOfTheFinalByte(bytes[at], effective, isSs3, at + 1);
}

bool IsStringIntroducer(unsigned char byte)
{
	return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

// How the text of a string that a terminal replies with ends, as far as
// `length` bytes of it show.
enum class StringEnding {
	None,       // not yet: `consumed` bytes are text, and what follows may end it
	Terminator, // its terminator ends it, the last of the `consumed` bytes
	// an Escape that no terminator begins, at `consumed`: a key's, since
	// no terminal's reply holds one, and the string was no reply
	KeysEscape,
};

struct StringScan {
	size_t consumed;
	StringEnding ending;
};

// Scans a string's text for its end: ST (ESC \) or BEL, which terminals
// end their replies with and other terminal-input libraries take for the
// end of every kind of string; CAN or SUB, which cancel it; and the lone
// ESC that urxvt ends its replies with, which the next reply's ESC or the
// pause follows.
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

// bytes[0..1] is the introducer of a string a terminal replies with: OSC
// (ESC ]), DCS (ESC P), APC (ESC _), PM (ESC ^) or SOS (ESC X). A reply
// comes in one burst with its terminator; the same two bytes and text that
// the pause or a key's Escape ends, with no terminator, are what a person
// typed: Alt with the introducer, then other keys, which are left. A
// string longer than a read holds was typed by no one: it is taken up to
// its end as a passage.
Frame FrameString(const Input &input)
{
	const unsigned char *bytes = input.bytes;
	const size_t length = input.length;
	const Frame typed = KeyFrame(Typed(bytes[1], kAltBit), 2);
	if (length == 2)
		return Incomplete(input.paused, typed);
	if (bytes[2] == kEscape) {
		// An empty reply, ST at once; or the Alt key, and a key's Escape.
		if (length == 3)
			return Incomplete(input.paused, typed);
		return bytes[3] == '\\' ? NoKey(4) : typed;
	}
	const bool full = length >= input.limit;
	const StringScan scan = ScanStringText(bytes + 2, length - 2, input.paused && !full);
	if (scan.ending == StringEnding::Terminator)
		return NoKey(2 + scan.consumed);
	if (scan.ending == StringEnding::KeysEscape)
		return typed;
	if (full)
		return Other(KeyDecodeStatus::StringStart, 2);
	return Incomplete(input.paused, typed);
}

Frame FrameKey(const Input &input)
{
	const unsigned char *bytes = input.bytes;
	if (bytes[0] != kEscape)
		return FrameCharacter(input);
	if (input.length == 1)
		return Incomplete(input.paused, KeyFrame(TypedByte(kEscape), 1));
	const unsigned char second = bytes[1];
	if (second == '[' || second == 'O')
		return FrameSequence(input);
	if (IsStringIntroducer(second))
		return FrameString(input);
	if (second != kEscape) // Alt with a character, the whole of it
		return AfterAnAltEscape(FrameCharacter(AfterTheEscape(input)));
	// Alt with Escape, or Alt with a key sent as a sequence (ESC ESC [ A is
	// Alt+Up in rxvt).
	const Frame altEscape = AfterAnAltEscape(KeyFrame(TypedByte(kEscape), 1));
	if (input.length == 2)
		return Incomplete(input.paused, altEscape);
	const bool sequence = bytes[2] == '[' || bytes[2] == 'O';
	if (!sequence && !IsStringIntroducer(bytes[2]))
		return altEscape;
	const Input rest = AfterTheEscape(input);
	const Frame after = sequence ? FrameSequence(rest) : FrameString(rest);
	if (after.status == KeyDecodeStatus::NeedMore)
		return after;
	// No terminal sends Alt with a report, a reply or a paste: the Escape
	// before any of them is the Escape key, which came within the pause of it.
	if (after.status != KeyDecodeStatus::Key)
		return KeyFrame(TypedByte(kEscape), 1);
	// Alt with a string's introducer is a key of its own, after Alt+Escape.
	return sequence ? AfterAnAltEscape(after) : altEscape;
}

// ---- Passages ----

// ESC [ 201 ~ closes a bracketed paste.
constexpr unsigned char kPasteEnd[] = "\x1B[201~";
constexpr size_t kPasteEndLength = sizeof kPasteEnd - 1;

PassageScan ScanPaste(const unsigned char *bytes, size_t length)
{
	for (size_t at = 0; at < length; ++at) {
		const size_t left = length - at;
		if (memcmp(bytes + at, kPasteEnd,
		           left < kPasteEndLength ? left : kPasteEndLength) == 0) {
			// The marker, or what may be its start: keep that for more.
			if (left < kPasteEndLength)
				return {at, false};
			return {at + kPasteEndLength, true};
		}
	}
	return {length, false};
}

PassageScan ScanLongSequence(const unsigned char *bytes, size_t length)
{
	for (size_t at = 0; at < length; ++at) {
		if (IsFinalByte(bytes[at]))
			return {at + 1, true};
		if (!IsParameterByte(bytes[at]) && !IsIntermediateByte(bytes[at]))
			return {at, true};
	}
	return {length, false};
}

} // namespace

KeyDecoding DecodeFramedKey(const unsigned char *bytes, size_t length, bool inputPaused)
{
	return Answer(FrameKey({bytes, length, inputPaused, kLongestKeySequence}));
}

Passage PassageOpenedBy(KeyDecodeStatus status)
{
	switch (status) {
	case KeyDecodeStatus::PasteStart:
		return Passage::Paste;
	case KeyDecodeStatus::StringStart:
		return Passage::String;
	case KeyDecodeStatus::LongSequenceStart:
		return Passage::LongSequence;
	case KeyDecodeStatus::NeedMore:
	case KeyDecodeStatus::Key:
	case KeyDecodeStatus::Skip:
		break;
	}
	return Passage::None;
}

PassageScan ScanPassage(Passage passage, const unsigned char *bytes, size_t length, bool silent)
{
	PassageScan scanned{0, true};
	switch (passage) {
	case Passage::Paste:
		scanned = ScanPaste(bytes, length);
		break;
	case Passage::String: {
		const StringScan string = ScanStringText(bytes, length, silent);
		scanned = {string.consumed, string.ending != StringEnding::None};
		break;
	}
	case Passage::LongSequence:
		scanned = ScanLongSequence(bytes, length);
		break;
	case Passage::None:
		break;
	}
	if (silent && !scanned.ended)
		scanned = {length, true};
	return scanned;
}

int SilenceThatEnds(Passage passage)
{
	return passage == Passage::Paste ? kPasteSilenceMilliseconds : kKeyPauseMilliseconds;
}
