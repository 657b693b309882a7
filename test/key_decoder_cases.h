// Byte sequences a terminal sends, and what each one decodes to with no
// terminfo entry loaded, with the ways the tests feed bytes to the decoder.
// Shared by the decoder's tests and the seeds of its fuzz target.
#ifndef WINUPTIME_TEST_KEY_DECODER_CASES_H
#define WINUPTIME_TEST_KEY_DECODER_CASES_H

#include <stdio.h>

#include <string>
#include <string_view>

#include "linux/key_decoder.h"

struct KeyDecoderCase {
	const char *what;
	std::string_view bytes;
	KeyDecodeStatus status;
	int code;
	size_t consumed;
};

constexpr KeyDecodeStatus kKey = KeyDecodeStatus::Key;
constexpr KeyDecodeStatus kSkip = KeyDecodeStatus::Skip;
constexpr KeyDecodeStatus kPaste = KeyDecodeStatus::PasteStart;
constexpr KeyDecodeStatus kString = KeyDecodeStatus::StringStart;
constexpr KeyDecodeStatus kLongSequence = KeyDecodeStatus::LongSequenceStart;

// A report longer than a read holds: the features a terminal lists in
// reply to ESC [ c, 70 bytes.
inline constexpr char kLongReport[] =
    "\x1B[?1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1c";

// A title reply longer than a read holds.
inline constexpr char kLongTitle[] =
    "\x1B]lA title longer than any key's sequence, which a read of the key wait can't hold\x1B\\";

// Bytes with a NUL among them, which a C string would end at.
template <size_t size> constexpr std::string_view WithNul(const char (&bytes)[size])
{
	return {bytes, size - 1};
}

// Where the bytes run past `consumed`, the rest is what follows the key.
inline const KeyDecoderCase kKeyDecoderCases[] = {
    {"letter", "a", kKey, 'a', 1},
    {"letter, then another key", "ab", kKey, 'a', 1},
    {"Enter", "\r", kKey, 0x0D, 1},
    {"Backspace", "\x7F", kKey, 0x7F, 1},
    {"Ctrl+C", "\x03", kKey, 0x03, 1},
    {"Ctrl+Z", "\x1A", kKey, 0x1A, 1},
    {"Ctrl+\\", "\x1C", kKey, 0x1C, 1},
    {"Ctrl+S", "\x13", kKey, 0x13, 1},
    {"Escape alone", "\x1B", kKey, 0x1B, 1},
    {"Korean syllable in UTF-8", "\xED\x95\x9C", kKey, 0xED, 3},
    {"two-byte UTF-8", "\xC3\xA9x", kKey, 0xC3, 2},
    {"four-byte UTF-8", "\xF0\x9F\x98\x80", kKey, 0xF0, 4},
    {"Thai ko kai, UTF-8 led by E0", "\xE0\xB8\x81", kKey, 0xE0, 3},
    {"plane 16, UTF-8 led by F4", "\xF4\x8F\xBF\xBD", kKey, 0xF4, 4},
    {"a fullwidth character", "\xEF\xBC\x81", kKey, 0xEF, 3},
    {"UTF-8 cut short by another key", "\xE2\x82x", kKey, 0xE2, 2},
    {"byte that leads no UTF-8", "\xB0\xA1", kKey, 0xB0, 1},
    {"byte that can't lead UTF-8 (C0 A9, code page 949)", "\xC0\xA9", kKey, 0xC0, 1},
    // vim's and neovim's terminals send keys they have no sequence for as
    // a code beyond Unicode, in UTF-8's old six-byte form.
    {"Ctrl+Home, neovim's terminal", "\xFD\xBF\xBF\xBA\xA0\x83", kKey, 0x00, 6},
    {"Shift+F1, vim's terminal", "\xFD\xBF\xBF\xBF\xA4\x83x", kKey, 0x00, 6},
    {"UTF-8's old five-byte form", "\xF8\x88\x80\x80\x80", kKey, 0x00, 5},
    {"an old form's lead alone", "\xFCx", kKey, 0xFC, 1},
    {"the top of the two-byte range, U+07CA", "\xDF\x8A", kKey, 0xDF, 2},
    {"Latin-1 e acute and letters",
     "\xE9"
     "abc",
     kKey, 0xE9, 1},
    {"Latin-1 e acute thrice and a letter", "\xE9\xE9\xE9x", kKey, 0xE9, 1},

    {"Up", "\x1B[A", kKey, 0xE0, 3},
    {"Down, application mode", "\x1BOB", kKey, 0xE0, 3},
    {"Right with Ctrl", "\x1B[1;5C", kKey, 0xE0, 6},
    {"Left with Alt", "\x1B[1;3D", kKey, 0x00, 6},
    {"Home", "\x1B[H", kKey, 0xE0, 3},
    {"End, application mode", "\x1BOF", kKey, 0xE0, 3},
    {"Home, numbered", "\x1B[1~", kKey, 0xE0, 4},
    {"Insert", "\x1B[2~", kKey, 0xE0, 4},
    {"Delete with Shift", "\x1B[3;2~", kKey, 0xE0, 6},
    {"Page Up", "\x1B[5~", kKey, 0xE0, 4},
    {"Page Down with Alt", "\x1B[6;3~", kKey, 0x00, 6},
    {"End, rxvt", "\x1B[8~", kKey, 0xE0, 4},
    {"Up with Alt, rxvt", "\x1B\x1B[A", kKey, 0x00, 4},

    {"F1", "\x1BOP", kKey, 0x00, 3},
    {"F4 with Ctrl, SS3", "\x1BO5S", kKey, 0x00, 4},
    {"F3 with Ctrl, CSI", "\x1B[1;5R", kKey, 0x00, 6},
    {"F3 with Shift, CSI", "\x1B[1;2R", kKey, 0x00, 6},
    {"F3 with the highest modifier, CSI", "\x1B[1;16R", kKey, 0x00, 7},
    {"F1, Linux console", "\x1B[[A", kKey, 0x00, 4},
    // The modifier alone, as xterm sends it with modifyCursorKeys at 1.
    {"Ctrl+Up, the modifier alone", "\x1B[5A", kKey, 0xE0, 4},
    {"Ctrl+Right, the modifier alone", "\x1B[5C", kKey, 0xE0, 4},
    {"Shift+Left, the modifier alone", "\x1B[2D", kKey, 0xE0, 4},
    {"Alt+Down, the modifier alone", "\x1B[3B", kKey, 0x00, 4},
    {"Shift+F1, the modifier alone", "\x1B[2P", kKey, 0x00, 4},
    {"Ctrl+Shift+F4, the modifier alone", "\x1B[6S", kKey, 0x00, 4},
    {"Alt+F1, terminology", "\x1B[O3P", kKey, 0x00, 5},
    {"Alt+F4, terminology", "\x1B[O3S", kKey, 0x00, 5},
    {"F5, Linux console", "\x1B[[E", kKey, 0x00, 4},
    {"F5", "\x1B[15~", kKey, 0x00, 5},
    {"F6", "\x1B[17~", kKey, 0x00, 5},
    {"F10", "\x1B[21~", kKey, 0x00, 5},
    {"F11", "\x1B[23~", kKey, 0xE0, 5},
    {"F12 with Alt", "\x1B[24;3~", kKey, 0xE0, 7},
    {"Shift+Tab", "\x1B[Z", kKey, 0x00, 3},
    {"Shift+F3, Linux console (vt220 F13)", "\x1B[25~", kKey, 0x00, 5},
    {"Shift+F4, Linux console (vt220 F14)", "\x1B[26~", kKey, 0x00, 5},
    {"Shift+F10, Linux console (vt220 F20)", "\x1B[34~", kKey, 0x00, 5},
    {"Shift+Insert, rxvt", "\x1B[2$", kKey, 0xE0, 4},
    {"Ctrl+Home, rxvt", "\x1B[7^", kKey, 0xE0, 4},
    {"Ctrl+Shift+End, rxvt", "\x1B[8@", kKey, 0xE0, 4},
    {"Ctrl+F1, rxvt", "\x1B[11^", kKey, 0x00, 5},
    {"Shift+F11, rxvt", "\x1B[23$", kKey, 0xE0, 5},
    {"Shift+Up, rxvt", "\x1B[a", kKey, 0xE0, 3},
    {"Shift+Right, rxvt", "\x1B[c", kKey, 0xE0, 3},
    {"Ctrl+Left, rxvt", "\x1BOd", kKey, 0xE0, 3},
    {"Alt+Shift+Down, rxvt", "\x1B\x1B[b", kKey, 0x00, 4},
    {"Alt+Ctrl+Left, rxvt", "\x1B\x1BOd", kKey, 0x00, 4},
    {"Insert, SCO-style console", "\x1B[L", kKey, 0xE0, 3},
    // Other terminals' keys, read the same under any TERM: an SCO
    // console's, PuTTY's VT100+ mode's, att6386's and Ann Arbor's.
    {"F2, SCO console", "\x1B[N", kKey, 0x00, 3},
    {"F8, SCO console", "\x1B[T", kKey, 0x00, 3},
    {"F12, SCO console (FreeBSD's syscons)", "\x1B[X", kKey, 0xE0, 3},
    {"Insert, att6386", "\x1B[@", kKey, 0xE0, 3},
    {"F5, PuTTY's VT100+ mode", "\x1BOT", kKey, 0x00, 3},
    {"F10, PuTTY's VT100+ mode", "\x1BOY", kKey, 0x00, 3},
    {"F11, PuTTY's VT100+ mode", "\x1BOZ", kKey, 0xE0, 3},
    {"F12, PuTTY's VT100+ mode", "\x1BO[", kKey, 0xE0, 3},
    {"F10, Ann Arbor and guru", "\x1BOJ", kKey, 0x00, 3},
    {"F11, Ann Arbor and guru", "\x1BOK", kKey, 0x00, 3},
    {"F12, Ann Arbor and guru", "\x1BOL", kKey, 0x00, 3},
    {"a key after SS3 that nothing names, with Ctrl", "\x1BO5N", kKey, 0x00, 4},
    // st's editing keys, as it sends them in its normal keypad mode.
    {"Insert, st", "\x1B[4h", kKey, 0xE0, 4},
    {"Shift+Insert, st", "\x1B[4l", kKey, 0xE0, 4},
    {"Ctrl+Delete, st, alone before the pause", "\x1B[M", kKey, 0xE0, 3},
    {"Ctrl+Delete, st, then a letter within the pause", "\x1B[Ma", kKey, 0xE0, 3},
    {"Ctrl+Delete, st, then two letters within the pause", "\x1B[Mab", kKey, 0xE0, 3},
    {"Ctrl+Delete, st, then Enter and keys", "\x1B[M\rls", kKey, 0xE0, 3},
    // ESC [ [ before anything but A to E: a key of its own under any
    // terminal, an SCO console's or Alt+[ and [ typed.
    {"ESC [ [ alone before the pause", "\x1B[[", kKey, 0x00, 3},
    {"ESC [ [, then a letter", "\x1B[[a", kKey, 0x00, 3},
    {"Shift+Delete, st", "\x1B[2K", kKey, 0xE0, 4},
    {"Shift+Home, st", "\x1B[2J", kKey, 0xE0, 4},
    {"Ctrl+End, st", "\x1B[J", kKey, 0xE0, 3},
    {"Shift+End, st", "\x1B[K", kKey, 0xE0, 3},

    {"Alt+x", "\x1Bx", kKey, 0x00, 2},
    {"Alt+Enter", "\x1B\r", kKey, 0x00, 2},
    {"Alt+[ alone", "\x1B[", kKey, 0x00, 2},
    {"Alt+O alone", "\x1BO", kKey, 0x00, 2},
    {"Alt+[, then Enter", "\x1B[\r", kKey, 0x00, 2},
    {"Alt+Escape", "\x1B\x1B", kKey, 0x00, 2},
    {"Alt+Escape, then another key", "\x1B\x1Bq", kKey, 0x00, 2},
    // No terminal sends Alt with a report: the Escape before one is a key.
    {"Escape, then a focus report within the pause", "\x1B\x1B[I", kKey, 0x1B, 1},
    {"Escape, then an SGR mouse report", "\x1B\x1B[<35;10;5M", kKey, 0x1B, 1},
    {"Escape, then a cursor position report", "\x1B\x1B[12;40R", kKey, 0x1B, 1},
    {"a device status reply", "\x1B[0n", kSkip, -1, 4},
    {"a window state reply", "\x1B[1t", kSkip, -1, 4},
    {"Ctrl+F3 with the modifier alone, modifyCursorKeys 1", "\x1B[5R", kKey, 0x00, 4},
    {"Escape, then a bracketed paste", "\x1B\x1B[200~x\x1B[201~", kKey, 0x1B, 1},
    // Nor with a reply's string, of any kind, however it ends.
    {"Escape, then an OSC colour reply", "\x1B\x1B]11;rgb:0000/0000/0000\x07z", kKey, 0x1B, 1},
    {"Escape, then an OSC reply ended by ST", "\x1B\x1B]11;rgb:0/0/0\x1B\\z", kKey, 0x1B, 1},
    {"Escape, then a DECRQSS reply", "\x1B\x1BP1$r0m\x1B\\", kKey, 0x1B, 1},
    {"Escape, then an APC string", "\x1B\x1B_Gi=1;OK\x1B\\", kKey, 0x1B, 1},
    {"Escape, then a PM string", "\x1B\x1B^x\x1B\\", kKey, 0x1B, 1},
    {"Escape, then an SOS string", "\x1B\x1BXx\x07", kKey, 0x1B, 1},
    {"Escape, then an empty string", "\x1B\x1B]\x1B\\", kKey, 0x1B, 1},
    {"Escape, then a reply longer than a read",
     "\x1B\x1B]lA title longer than any key's sequence, "
     "which a read of the key wait can't hold\x1B\\",
     kKey, 0x1B, 1},
    {"Alt+Escape, then Alt+] typed", "\x1B\x1B]a", kKey, 0x00, 2},
    {"Alt+Escape, then Alt+] and the pause", "\x1B\x1B]", kKey, 0x00, 2},
    {"Alt with a Korean syllable", "\x1B\xED\x95\x9C", kKey, 0x00, 4},
    {"Alt+] alone", "\x1B]", kKey, 0x00, 2},
    {"Alt+P alone", "\x1BP", kKey, 0x00, 2},
    {"Alt+_ alone", "\x1B_", kKey, 0x00, 2},
    {"Alt+^ alone", "\x1B^", kKey, 0x00, 2},
    {"Alt+X alone", "\x1BX", kKey, 0x00, 2},
    {"Alt+], then Up at once", "\x1B]\x1B[A", kKey, 0x00, 2},
    {"Alt+] and Escape together", "\x1B]\x1B", kKey, 0x00, 2},
    // A string that the pause or a key's Escape ends, with no terminator,
    // was typed: Alt with its introducer, and the keys after it are left.
    {"Alt+P, then keys within the pause", "\x1BPab", kKey, 0x00, 2},
    {"Alt+], then keys and Up within the pause", "\x1B]ab\x1B[A", kKey, 0x00, 2},

    {"keypad Enter, application mode", "\x1BOM", kKey, 0x0D, 3},
    {"keypad 7, application mode", "\x1BOw", kKey, '7', 3},
    {"keypad 9, application mode", "\x1BOy", kKey, '9', 3},
    {"keypad *, application mode", "\x1BOj", kKey, '*', 3},
    {"keypad =, application mode", "\x1BOX", kKey, '=', 3},
    // mintty's digits and keypad operators with a modifier, and Ctrl+Tab.
    {"Ctrl+0, mintty", "\x1B[1;5p", kKey, '0', 6},
    {"Alt+9, mintty", "\x1B[1;3y", kKey, 0x00, 6},
    {"Shift+keypad *, mintty", "\x1B[1;2j", kKey, '*', 6},
    {"Ctrl+keypad /, mintty", "\x1B[1;5o", kKey, '/', 6},
    {"Ctrl+Tab, mintty", "\x1B[1;5I", kKey, 0x09, 6},
    {"Ctrl+Shift+Tab, mintty", "\x1B[1;6I", kKey, 0x09, 6},

    // xterm's modifyOtherKeys, and the kitty keyboard protocol's CSI u.
    {"Ctrl+Enter, modifyOtherKeys", "\x1B[27;5;13~", kKey, 0x0D, 10},
    {"Ctrl+a, modifyOtherKeys", "\x1B[27;5;97~", kKey, 0x01, 10},
    {"Shift+a, modifyOtherKeys", "\x1B[27;2;65~", kKey, 'A', 10},
    {"Alt+a, modifyOtherKeys", "\x1B[27;3;97~", kKey, 0x00, 10},
    {"Ctrl+Enter, CSI u", "\x1B[13;5u", kKey, 0x0D, 7},
    {"Escape, CSI u", "\x1B[27u", kKey, 0x1B, 5},
    {"Ctrl+Shift+a, CSI u", "\x1B[97;6u", kKey, 0x01, 7},
    {"Ctrl+a with its shifted form, CSI u", "\x1B[97:65;5u", kKey, 0x01, 10},
    {"Shift+1 with its shifted form, CSI u", "\x1B[49:33;2u", kKey, '!', 10},
    {"Shift+a, CSI u", "\x1B[97;2u", kKey, 'A', 7},
    {"a with Caps Lock on, CSI u", "\x1B[97;65u", kKey, 'A', 8},
    {"Alt+a, CSI u", "\x1B[97;3u", kKey, 0x00, 7},
    {"a pressed, with its event type", "\x1B[97;1:1u", kKey, 'a', 9},
    {"a repeated", "\x1B[97;1:2u", kKey, 'a', 9},
    {"the text field, modifier empty", "\x1B[97;;65u", kKey, 'A', 9},
    {"a Korean syllable as text", "\x1B[4352;1;54620u", kKey, 0xED, 15},
    {"two characters of text", "\x1B[97;2;65:66u", kKey, 'A', 13},
    {"four characters of text", "\x1B[97;;97:98:99:100u", kKey, 'a', 19},
    {"F13, a key without a character", "\x1B[57376u", kKey, 0x00, 8},
    {"keypad 5, CSI u", "\x1B[57404u", kKey, '5', 8},
    {"keypad Left, CSI u", "\x1B[57417u", kKey, 0x00, 8},
    {"Ctrl+Up with its event type", "\x1B[1;5:1A", kKey, 0xE0, 8},
    {"F5 repeated", "\x1B[15;1:2~", kKey, 0x00, 9},

    {"focus in", "\x1B[I", kSkip, -1, 3},
    {"focus out", "\x1B[O", kSkip, -1, 3},
    {"SGR mouse press", "\x1B[<0;12;5M", kSkip, -1, 10},
    {"SGR mouse release", "\x1B[<0;12;5m", kSkip, -1, 10},
    {"urxvt mouse report", "\x1B[32;12;5M", kSkip, -1, 10},
    {"X10 mouse report", "\x1B[M !!", kSkip, -1, 6},
    {"X10 mouse report past column 95, UTF-8 mode", "\x1B[M \xC2\x80!", kSkip, -1, 7},
    {"X10 mouse report past row 95, UTF-8 mode", "\x1B[M  \xC2\x80", kSkip, -1, 7},
    {"X10 mouse report past column 95, raw bytes", "\x1B[M \xC2!", kSkip, -1, 6},
    {"X10 mouse report at column 162, row 96, raw bytes", "\x1B[M \xC2\x80", kSkip, -1, 6},
    // xterm's NUL for a position past its limit, and a NUL button as
    // other libraries' tests send it.
    {"X10 mouse report past xterm's last column", WithNul("\x1B[M \0*"), kSkip, -1, 6},
    {"X10 mouse report past xterm's last row", WithNul("\x1B[M#*\0"), kSkip, -1, 6},
    {"X10 mouse report with a NUL button", WithNul("\x1B[M\0\"$"), kSkip, -1, 6},
    {"X10 mouse report past the last column, UTF-8 mode", WithNul("\x1B[M \0\xC2\x80"), kSkip, -1,
     7},
    {"cursor position report", "\x1B[12;40R", kSkip, -1, 8},
    {"cursor position report at row 1, column 1", "\x1B[1;1R", kSkip, -1, 6},
    {"cursor position report at row 1, column 17", "\x1B[1;17R", kSkip, -1, 7},
    {"cursor position report at row 1, column 20", "\x1B[1;20R", kSkip, -1, 7},
    {"SGR mouse report left of and above the window", "\x1B[<35;-50;-100m", kSkip, -1, 15},
    {"focus out, then a digit and a letter", "\x1B[O3x", kSkip, -1, 3},
    {"paste start", "\x1B[200~", kPaste, -1, 6},
    {"a colour reply (OSC)", "\x1B]11;rgb:0000/0000/0000\x1B\\", kSkip, -1, 25},
    {"a colour reply ended by BEL", "\x1B]11;rgb:0000/0000/0000\x07", kSkip, -1, 24},
    {"a version reply (DCS)", "\x1BP>|xterm(379)\x1B\\", kSkip, -1, 16},
    {"a setting reply (DCS)", "\x1BP1$r0m\x1B\\", kSkip, -1, 9},
    {"a graphics reply (APC)", "\x1B_Gi=1;OK\x1B\\", kSkip, -1, 11},
    {"a privacy message (PM)", "\x1B^x\x1B\\", kSkip, -1, 5},
    {"a string (SOS)", "\x1BXx\x1B\\", kSkip, -1, 5},
    {"a DCS string ended by BEL", "\x1BPjunk\x07", kSkip, -1, 7},
    {"an SOS string ended by BEL", "\x1BXdata\x07", kSkip, -1, 7},
    {"a PM string ended by BEL", "\x1B^data\x07", kSkip, -1, 7},
    {"an APC string ended by BEL", "\x1B_data\x07", kSkip, -1, 7},
    {"an empty DCS string", "\x1BP\x1B\\", kSkip, -1, 4},
    {"an empty OSC string", "\x1B]\x1B\\", kSkip, -1, 4},
    {"an empty APC string", "\x1B_\x1B\\", kSkip, -1, 4},
    {"a string cancelled by CAN", "\x1BPx\x18", kSkip, -1, 4},
    {"a string cancelled by SUB", "\x1BPx\x1A", kSkip, -1, 4},
    // urxvt ends its replies with a lone ESC, which the pause or the next
    // reply follows.
    {"a colour reply, urxvt, then the pause", "\x1B]4;1;rgb:cdcd/0000/0000\x1B", kSkip, -1, 25},
    {"a colour reply, urxvt, then the next reply",
     "\x1B]4;1;rgb:cdcd/0000/0000\x1B\x1B]4;2;rgb:0000/cdcd/0000\x07", kSkip, -1, 25},
    {"a string longer than a read holds", kLongTitle, kString, -1, 2},
    {"a report longer than a read holds", kLongReport, kLongSequence, -1, 64},
    {"a key number no keyboard sends", "\x1B[42~", kSkip, -1, 5},
    {"report with intermediate '$'", "\x1B[1;2$y", kSkip, -1, 7},
    {"unknown final byte", "\x1B[1;5z", kSkip, -1, 6},
    {"intermediate byte", "\x1B[1 q", kSkip, -1, 5},
    {"sequence broken by a control byte", "\x1B[12\x03", kSkip, -1, 4},
    {"unfinished sequence when the input pauses", "\x1B[1;5", kSkip, -1, 5},
    {"keypad 5, application mode", "\x1BOE", kSkip, -1, 3},
    {"keypad 5, normal mode (SCO's too)", "\x1B[E", kSkip, -1, 3},
    {"a released, CSI u", "\x1B[97;1:3u", kSkip, -1, 9},
    {"Up released", "\x1B[1;1:3A", kSkip, -1, 8},
    {"F5 released", "\x1B[15;1:3~", kSkip, -1, 9},
    {"Left Shift alone, CSI u", "\x1B[57441;2u", kSkip, -1, 10},
    {"the last modifier key alone, CSI u", "\x1B[57454u", kSkip, -1, 8},
    {"Caps Lock alone, CSI u", "\x1B[57358u", kSkip, -1, 8},
    {"Scroll Lock alone, CSI u", "\x1B[57359u", kSkip, -1, 8},
    {"Num Lock alone, CSI u", "\x1B[57360u", kSkip, -1, 8},
    // The lock keys' neighbours in kitty's private numbers are keys.
    {"the private key below Caps Lock, CSI u", "\x1B[57357u", kKey, 0x00, 8},
    {"Print Screen, CSI u", "\x1B[57361u", kKey, 0x00, 8},
    {"keypad centre, CSI u", "\x1B[57427u", kSkip, -1, 8},
    {"the keyboard protocol's own report", "\x1B[?1u", kSkip, -1, 5},
    {"modifyOtherKeys without a character", "\x1B[27;5~", kSkip, -1, 7},
    {"no key has four fields", "\x1B[97;1;65;1u", kSkip, -1, 12},
};

inline KeyDecoding Decode(const TerminalKeys &keys, const std::string &bytes, bool inputPaused)
{
	return DecodeKey(keys, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
	                 inputPaused);
}

// `input` fed to the decoder as a terminal would hand it over: one byte more
// each time, deciding only when the decoder can or the input pauses.
inline KeyDecoding DecodeAsTyped(const TerminalKeys &keys, const std::string &input)
{
	KeyDecoding decoded{KeyDecodeStatus::NeedMore, -1, 0};
	size_t fed = 0;
	while (decoded.status == KeyDecodeStatus::NeedMore && fed < input.size()) {
		++fed;
		decoded = Decode(keys, input.substr(0, fed), false);
	}
	if (decoded.status == KeyDecodeStatus::NeedMore)
		decoded = Decode(keys, input, true);
	return decoded;
}

// The bytes as a reader of a test's output wants them: control and 8-bit
// bytes in hex.
inline std::string Printable(const std::string &bytes)
{
	std::string shown;
	for (const char character : bytes) {
		const auto byte = static_cast<unsigned char>(character);
		char hex[8];
		snprintf(hex, sizeof hex, byte >= 0x20 && byte < 0x7F ? "%c" : "\\x%02X", byte);
		shown += hex;
	}
	return shown;
}

#endif
