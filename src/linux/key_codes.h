// What a run of bytes from the terminal decodes to, in the codes the Windows
// console key read gives (see key_press.h): the answers of the framing of
// sequences (key_framing.h) and of the decoder that weighs it against the
// table of a terminal's own keys (key_decoder.h).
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

constexpr unsigned char kEscape = 0x1B;

// Longest run of bytes the decoder is ever asked to wait on; a caller that
// has this many bytes undecided decides them as if the input had paused.
constexpr size_t kLongestKeySequence = 64;

#endif
