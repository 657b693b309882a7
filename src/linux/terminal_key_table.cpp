#include "linux/terminal_key_table.h"

#include <string.h>

#include <iterator>

namespace {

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

// kf13 and up are F1 to F12 again, twelve to a set, with these modifiers.
constexpr int kFunctionKeySetModifiers[] = {
    0, kShiftBit, kCtrlBit, kCtrlBit | kShiftBit, kAltBit, kAltBit | kShiftBit};

// The key `capability` names, sending `sent`.
KeyPress KeyTheCapabilityNames(const char *capability, const char *sent)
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
		return Pressed(Kind::None);
	// Sending one byte, the key can't be told from the character it is.
	if (sent[1] == '\0')
		return TypedByte(static_cast<unsigned char>(sent[0]));

	// kf0 to kf63 and kF1 and up, twelve to a set: F1 to F12, then the same
	// with Shift, with Ctrl, and so on.
	if (capability[0] == 'k' && (capability[1] == 'f' || capability[1] == 'F')) {
		const int number = TrailingNumber(capability, 2);
		if (number >= 1) {
			const int key = (number - 1) % 12 + 1;
			const size_t set = static_cast<size_t>(number - 1) / 12;
			const int modifiers = set < std::size(kFunctionKeySetModifiers)
			                          ? kFunctionKeySetModifiers[set]
			                          : 0;
			return Pressed(key >= 11 ? Kind::ExtendedFunction : Kind::Function,
			               modifiers);
		}
		if (number == 0)
			return Pressed(Kind::Function);
	}
	for (const KeypadCharacter &keypad : kKeypadCharacters) {
		if (Named(capability, keypad.capability, length))
			return Typed(keypad.character);
	}

	if (NamedIn(capability, base, kCursorKeyCapabilities, std::size(kCursorKeyCapabilities)))
		return Pressed(Kind::Cursor, modifier - 1);
	// Every other key (Help, Undo, Shift+Tab, ...) as the console gives
	// keys it has no character for.
	return Pressed(Kind::Function, modifier - 1);
}

} // namespace

void AddTerminalKey(TerminalKeys &keys, const char *capability, const char *sent)
{
	const size_t length = strlen(sent);
	if (length == 0 || length > kLongestKeySequence || strcmp(capability, "kmous") == 0)
		return;
	if (keys.count == kMostTerminalKeys || kTerminalKeyBytes - keys.bytesUsed < length)
		return;
	const KeyPress meaning = KeyTheCapabilityNames(capability, sent);
	for (size_t i = 0; i < keys.count; ++i) {
		TerminalKey &key = keys.keys[i];
		if (key.length == length && memcmp(keys.bytes + key.offset, sent, length) == 0) {
			// Where the keypad's centre and a key share a string, as in
			// PuTTY's entries, the string is that key.
			if (!IsKeyPress(key.meaning))
				key.meaning = meaning;
			return;
		}
	}
	keys.keys[keys.count++] = {keys.bytesUsed, length, meaning};
	memcpy(keys.bytes + keys.bytesUsed, sent, length);
	keys.bytesUsed += length;
}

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
