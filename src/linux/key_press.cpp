#include "linux/key_press.h"

namespace {

// The first byte of a key's two-byte extended code: E0 for the cursor and
// editing keys and for F11 and F12, 0 for the other function keys; with
// Alt, the console gives every key 0 but F11 and F12.
constexpr int kExtendedKeyPrefix = 0xE0;
constexpr int kFunctionKeyPrefix = 0x00;
constexpr int kAltKeyCode = 0x00;

// The first byte of a character in UTF-8, which is the code a character
// typed as itself gives.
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

} // namespace

int ConsoleCode(const KeyPress &key)
{
	const bool alt = (key.modifiers & kAltBit) != 0;
	switch (key.kind) {
	case Kind::Cursor:
		return alt ? kAltKeyCode : kExtendedKeyPrefix;
	case Kind::ExtendedFunction:
		return kExtendedKeyPrefix;
	case Kind::Byte:
	case Kind::Character:
		if (alt)
			return kAltKeyCode;
		if (key.kind == Kind::Byte)
			return key.character;
		if ((key.modifiers & kCtrlBit) != 0 && IsAsciiLetter(key.character))
			return key.character & 0x1F;
		return FirstUtf8Byte(key.character);
	case Kind::Function:
	case Kind::None:
		break;
	}
	return kFunctionKeyPrefix;
}
