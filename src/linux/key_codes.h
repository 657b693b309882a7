// What a run of bytes from the terminal decodes to, in the codes the Windows
// console key read gives: shared by the framing of sequences
// (key_framing.h), the table of a terminal's own keys
// (terminal_key_table.h) and the decoder that weighs the two
// (key_decoder.h).
#ifndef WINUPTIME_LINUX_KEY_CODES_H
#define WINUPTIME_LINUX_KEY_CODES_H

#include <stddef.h>

enum class KeyDecodeStatus {
	NeedMore,   // the bytes so far begin a key press that is not complete yet
	Key,        // one key press, `consumed` bytes long, with its `code`
	Skip,       // `consumed` bytes that are not a key press (a report, an unknown sequence)
	PasteStart, // `consumed` bytes that open a bracketed paste, whose text is no key press
	// `consumed` bytes that open a string a terminal sends as a reply (OSC,
	// DCS, APC, PM, SOS), no key press, up to its end (see key_framing.h).
	StringStart,
	// The first `consumed` bytes of a sequence longer than any key's, a
	// report, whose parameters go on up to its final byte.
	LongSequenceStart,
};

struct KeyDecoding {
	KeyDecodeStatus status;
	int code; // 0 to 255 for a key, -1 otherwise
	size_t consumed;
};

constexpr KeyDecoding Key(int code, size_t consumed)
{
	return {KeyDecodeStatus::Key, code, consumed};
}

constexpr KeyDecoding Skip(size_t consumed)
{
	return {KeyDecodeStatus::Skip, -1, consumed};
}

constexpr KeyDecoding NeedMore()
{
	return {KeyDecodeStatus::NeedMore, -1, 0};
}

// The code of a cursor or editing key, or of F11 and F12: the first byte of
// its two-byte extended code. Other extended keys begin with 0.
constexpr int kExtendedKeyPrefix = 0xE0;
constexpr int kFunctionKeyPrefix = 0x00;
// With Alt, the console gives every key 0, whatever the key.
constexpr int kAltKeyCode = 0x00;

// The modifier parameter of xterm-style sequences is 1 + a bit set of
// Shift (1), Alt (2), Ctrl (4) and more; with Alt, the console gives a
// cursor key's extended code with 0 in front.
constexpr int kAltModifierBit = 2;

constexpr int CursorKeyCode(bool alt)
{
	return alt ? kAltKeyCode : kExtendedKeyPrefix;
}

constexpr unsigned char kEscape = 0x1B;

// Longest run of bytes the decoder is ever asked to wait on; a caller that
// has this many bytes undecided decides them as if the input had paused.
constexpr size_t kLongestKeySequence = 64;

#endif
