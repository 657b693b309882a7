// One key press, whatever told of it: the framing of a terminal's sequence
// (key_framing.h) or the terminal's own description (terminal_key_table.h);
// and the one place a key becomes the code the Windows console key read
// gives for it.
#ifndef WINUPTIME_LINUX_KEY_PRESS_H
#define WINUPTIME_LINUX_KEY_PRESS_H

// Keys by the code the console gives them.
enum class Kind {
	None,             // no key press: a report, or a key the console read skips
	Cursor,           // cursor and editing keys: E0, or 0 with Alt
	Function,         // F1 to F10 and the rest: 0
	ExtendedFunction, // F11 and F12: E0, with Alt too
	Byte,             // a character typed as itself: its first byte
	Character,        // a key that types `character`, a Unicode number
};

// The modifiers, as xterm's bits: its modifier parameter less 1.
constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kCtrlBit = 4;
constexpr int kCapsLockBit = 64;
constexpr int kEveryModifier = 0xFF;

struct KeyPress {
	Kind kind;
	int character; // with Byte and Character
	int modifiers;
};

constexpr KeyPress Pressed(Kind kind, int modifiers = 0)
{
	return {kind, 0, modifiers};
}

constexpr KeyPress Typed(int character, int modifiers = 0)
{
	return {Kind::Character, character, modifiers};
}

constexpr KeyPress TypedByte(int byte)
{
	return {Kind::Byte, byte, 0};
}

// The key with Alt held too: as a terminal sends it, with an Escape before it.
constexpr KeyPress WithAlt(KeyPress key)
{
	key.modifiers |= kAltBit;
	return key;
}

constexpr bool IsKeyPress(const KeyPress &key)
{
	return key.kind != Kind::None;
}

constexpr bool IsAsciiLetter(int character)
{
	return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

// The console's code for `key`, a key press: with Alt a key gives 0, but
// F11 and F12, which keep E0; with Ctrl a letter gives its control code.
int ConsoleCode(const KeyPress &key);

#endif
