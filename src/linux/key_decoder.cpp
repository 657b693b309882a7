#include "linux/key_decoder.h"

#include <string.h>

#include <iterator>
#include <utility>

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
		if (byte >= '0' && byte <= '9') {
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

int CursorKeyCode(bool alt)
{
	return alt ? kFunctionKeyPrefix : kExtendedKeyPrefix;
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
		return Key(kFunctionKeyPrefix, consumed);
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

// ESC [ 200 ~ opens a bracketed paste, ESC [ 201 ~ closes it.
constexpr int kPasteStartNumber = 200;
constexpr int kModifyOtherKeysNumber = 27;
constexpr unsigned char kPasteEnd[] = "\x1B[201~";
constexpr size_t kPasteEndLength = sizeof kPasteEnd - 1;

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

	// Every other key form carries no number but the modifier; anything
	// else (a cursor position report, ESC [ 2 A) is not a key press.
	if (number != 1)
		return Skip(consumed);

	// Arrows, Home, End, and rxvt's arrows with Shift (ESC [ a to d) or
	// Ctrl (ESC O a to d).
	if (strchr("ABCDHFabcd", final) != nullptr)
		return Key(CursorKeyCode(alt), consumed);
	if (final == 'L' && !isSs3) // Insert, on SCO-style consoles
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
		return Skip(IsFinalByte(bytes[3]) ? 4 : 3);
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
	if (!isSs3 && parametersEnd > parametersStart && at < length && bytes[at] == '$') {
		// rxvt's numbered key with Shift, ESC [ 2 $, where '$' would
		// otherwise begin the intermediate bytes of a report.
		const Parameters parameters =
		    ReadParameters(bytes + parametersStart, parametersEnd - parametersStart);
		if (parameters.count == 1 && !parameters.isPrivate && !parameters.malformed)
			return DecodeFinalByte('$', parameters, alt, false, at + 1);
	}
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
		effective.count = 2;
		std::swap(effective.values[0], effective.values[1]);
		std::swap(effective.subparameters[0], effective.subparameters[1]);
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

// The sequences today's terminals send, framed by their own rules, for
// what the terminal's description does not list.
KeyDecoding DecodeFramed(const unsigned char *bytes, size_t length, bool inputPaused)
{
	if (bytes[0] != kEscape)
		return DecodeCharacter(bytes, length, inputPaused);
	if (length == 1)
		return Incomplete(inputPaused, Key(kEscape, 1));
	return DecodeEscaped(bytes, length, inputPaused);
}

// xterm's names for keys with modifiers put the modifier after the key's
// name: kUP5 is Up with modifier 5 (1 + Shift 1 + Alt 2 + Ctrl 4), as in
// ESC [ 1 ; 5 A. kLFT, kRIT and the like are the Shift forms.
constexpr const char *kCursorKeyCapabilities[] = {
    "kcuu1", "kcud1", "kcub1", "kcuf1", "khome", "kend", "kich1", "kdch1", "kpp", "knp",  "kri",
    "kind",  "kUP",   "kDN",   "kLFT",  "kRIT",  "kHOM", "kEND",  "kIC",   "kDC", "kNXT", "kPRV"};

// Keys that type a character: the keypad's with Num Lock on, Enter and
// Backspace.
struct KeypadCharacter {
	const char *capability;
	char character;
};
constexpr KeypadCharacter kKeypadCharacters[] = {
    {"ka1", '7'},   {"ka2", '8'},   {"ka3", '9'},   {"kb1", '4'},   {"kb3", '6'},
    {"kc1", '1'},   {"kc2", '2'},   {"kc3", '3'},   {"kp1", '1'},   {"kp2", '2'},
    {"kp3", '3'},   {"kp4", '4'},   {"kp6", '6'},   {"kp7", '7'},   {"kp8", '8'},
    {"kp9", '9'},   {"kpZRO", '0'}, {"kpADD", '+'}, {"kpSUB", '-'}, {"kpMUL", '*'},
    {"kpDIV", '/'}, {"kpDOT", '.'}, {"kpCMA", ','}, {"kent", '\r'}, {"kbs", '\b'}};

// Taken whole but no key press: the keypad's centre without Num Lock, which
// the console read skips as the Clear key, Num Lock itself, and focus
// reports.
constexpr const char *kNoKeyPressCapabilities[] = {"kb2",   "kbeg", "kBEG", "kp5",
                                                   "kpNUM", "kxIN", "kxOUT"};

bool Named(const char *capability, const char *name, size_t nameLength)
{
	return strncmp(capability, name, nameLength) == 0 && strlen(name) == nameLength;
}

bool NamedIn(const char *capability, size_t length, const char *const *names, size_t count)
{
	for (size_t i = 0; i < count; ++i) {
		if (Named(capability, names[i], length))
			return true;
	}
	return false;
}

// The number that ends `capability` after its first `prefixLength` bytes,
// or -1 when it does not end in one.
int TrailingNumber(const char *capability, size_t prefixLength)
{
	const size_t length = strlen(capability);
	if (length <= prefixLength || length > prefixLength + 2)
		return -1;
	int number = 0;
	for (size_t i = prefixLength; i < length; ++i) {
		if (capability[i] < '0' || capability[i] > '9')
			return -1;
		number = number * 10 + (capability[i] - '0');
	}
	return number;
}

struct KeyMeaning {
	bool isKeyPress;
	int code;
};

// What the console gives for the key `capability` names, sending `sent`.
KeyMeaning MeaningOf(const char *capability, const char *sent)
{
	const size_t length = strlen(capability);
	// The name without xterm's modifier digit, which no other key name of
	// more than three letters ends in.
	size_t base = length;
	int modifier = 1;
	if (length > 3 && capability[length - 1] >= '3' && capability[length - 1] <= '8') {
		base = length - 1;
		modifier = capability[length - 1] - '0';
	}
	if (NamedIn(capability, base, kNoKeyPressCapabilities, std::size(kNoKeyPressCapabilities)))
		return {false, -1};
	// Sending one byte, the key can't be told from the character it is.
	if (sent[1] == '\0')
		return {true, static_cast<unsigned char>(sent[0])};

	// kf0 to kf63 and kF1 and up, twelve to a set: F1 to F12, then the same
	// with Shift, with Ctrl, and so on.
	if (capability[0] == 'k' && (capability[1] == 'f' || capability[1] == 'F')) {
		const int number = TrailingNumber(capability, 2);
		if (number >= 1) {
			const int key = (number - 1) % 12 + 1;
			return {true, key >= 11 ? kExtendedKeyPrefix : kFunctionKeyPrefix};
		}
		if (number == 0)
			return {true, kFunctionKeyPrefix};
	}
	for (const KeypadCharacter &keypad : kKeypadCharacters) {
		if (Named(capability, keypad.capability, length))
			return {true, keypad.character};
	}

	if (NamedIn(capability, base, kCursorKeyCapabilities, std::size(kCursorKeyCapabilities)))
		return {true, CursorKeyCode(((modifier - 1) & kAltModifierBit) != 0)};
	// Every other key (Help, Undo, Shift+Tab, ...) as the console gives
	// keys it has no character for.
	return {true, kFunctionKeyPrefix};
}

struct TerminalKeyMatch {
	const TerminalKey *longest; // the longest key whose bytes begin the input
	bool couldGrow;             // the input so far begins a longer key
};

TerminalKeyMatch MatchTerminalKey(const TerminalKeys &keys, const unsigned char *bytes,
                                  size_t length)
{
	TerminalKeyMatch match{nullptr, false};
	for (size_t i = 0; i < keys.count; ++i) {
		const TerminalKey &key = keys.keys[i];
		const unsigned char *sent = keys.bytes + key.offset;
		if (key.length > length) {
			if (memcmp(sent, bytes, length) == 0)
				match.couldGrow = true;
		} else if (memcmp(sent, bytes, key.length) == 0 &&
		           (match.longest == nullptr || key.length > match.longest->length)) {
			match.longest = &key;
		}
	}
	return match;
}

// How many bytes of a bracketed paste's text are there, through its end
// marker once that has come.
struct PasteScan {
	size_t consumed;
	bool ended;
};

PasteScan ScanPaste(const unsigned char *bytes, size_t length)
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

// An entry's key that the bytes begin with, `escapes` ESC before it, set
// against what the framing makes of the same bytes, since TERM often names
// another terminal than the one in use: a longer sequence that the framing
// takes whole, once its bytes have come, wins over the entry's key at its
// start (an SCO entry's ESC [ [ and the Linux console's F1, ESC [ [ A); and
// a string the entry calls no key press never hides a key the framing
// reads in the same bytes (PuTTY's Num Lock and xterm's F1, ESC O P). With only the
// entry's bytes and then the pause, the entry's key.
KeyDecoding DecideTerminalKey(const TerminalKey &key, size_t escapes, const unsigned char *bytes,
                              size_t length, bool inputPaused)
{
	const size_t entryLength = escapes + key.length;
	const KeyDecoding entry =
	    key.isKeyPress ? Key(escapes == 1 ? kFunctionKeyPrefix : key.code, entryLength)
	                   : Skip(entryLength);
	const KeyDecoding framed = DecodeFramed(bytes, length, false);
	if (framed.status == KeyDecodeStatus::NeedMore) {
		if (!inputPaused)
			return NeedMore();
		if (!key.isKeyPress) {
			const KeyDecoding atPause = DecodeFramed(bytes, length, true);
			if (atPause.status == KeyDecodeStatus::Key &&
			    atPause.consumed >= entryLength)
				return atPause;
		}
		return entry;
	}
	if (framed.consumed > entryLength)
		return framed;
	if (!key.isKeyPress && framed.status == KeyDecodeStatus::Key &&
	    framed.consumed == entryLength)
		return framed;
	return entry;
}

void Drop(PendingInput &input, size_t count)
{
	input.length -= count;
	memmove(input.bytes, input.bytes + count, input.length);
}

} // namespace

void AddTerminalKey(TerminalKeys &keys, const char *capability, const char *sent)
{
	const size_t length = strlen(sent);
	if (length == 0 || length > kLongestKeySequence || strcmp(capability, "kmous") == 0)
		return;
	if (keys.count == kMostTerminalKeys || kTerminalKeyBytes - keys.bytesUsed < length)
		return;
	const KeyMeaning meaning = MeaningOf(capability, sent);
	for (size_t i = 0; i < keys.count; ++i) {
		TerminalKey &key = keys.keys[i];
		if (key.length == length && memcmp(keys.bytes + key.offset, sent, length) == 0) {
			// Where the keypad's centre and a key share a string, as in
			// PuTTY's entries, the string is that key.
			if (!key.isKeyPress && meaning.isKeyPress) {
				key.isKeyPress = true;
				key.code = meaning.code;
			}
			return;
		}
	}
	keys.keys[keys.count++] = {keys.bytesUsed, length, meaning.isKeyPress, meaning.code};
	memcpy(keys.bytes + keys.bytesUsed, sent, length);
	keys.bytesUsed += length;
}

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
	return DecodeFramed(bytes, length, inputPaused);
}

int TakeKeyPress(const TerminalKeys &keys, PendingInput &input, bool inputPaused)
{
	while (input.length > 0) {
		if (input.inPaste) {
			const PasteScan pasted = ScanPaste(input.bytes, input.length);
			Drop(input, pasted.consumed);
			if (!pasted.ended)
				return -1;
			input.inPaste = false;
			continue;
		}
		const KeyDecoding decoded =
		    DecodeKey(keys, input.bytes, input.length,
		              inputPaused || input.length == sizeof input.bytes);
		if (decoded.status == KeyDecodeStatus::NeedMore)
			return -1;
		Drop(input, decoded.consumed);
		if (decoded.status == KeyDecodeStatus::Key)
			return decoded.code;
		if (decoded.status == KeyDecodeStatus::PasteStart)
			input.inPaste = true;
	}
	return -1;
}
