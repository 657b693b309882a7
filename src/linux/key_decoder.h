// Turns the bytes a terminal sends for one key press into the code the
// Windows console key read gives for the same key.
#ifndef WINUPTIME_LINUX_KEY_DECODER_H
#define WINUPTIME_LINUX_KEY_DECODER_H

#include <stddef.h>

enum class KeyDecodeStatus {
	NeedMore, // the bytes so far begin a key press that is not complete yet
	Key,      // one key press, `consumed` bytes long, with its `code`
	Skip,     // `consumed` bytes that are not a key press (a report, an unknown sequence)
};

struct KeyDecoding {
	KeyDecodeStatus status;
	int code; // 0 to 255 for a key, -1 otherwise
	size_t consumed;
};

// The code of a cursor or editing key, or of F11 and F12: the first byte of
// its two-byte extended code. Other extended keys begin with 0.
constexpr int kExtendedKeyPrefix = 0xE0;
constexpr int kFunctionKeyPrefix = 0x00;

// Longest run of bytes the decoder is ever asked to wait on; a caller that
// has this many bytes undecided decides them as if the input had paused.
constexpr size_t kLongestKeySequence = 64;

// Decodes the key press at the start of `bytes` (length >= 1). `inputPaused`
// says that no further byte followed within the terminal's pause, so what is
// there must be decided now: an Escape alone is then the Escape key and never
// NeedMore. The answer for a prefix never contradicts the answer for the
// whole: once a prefix decides, more bytes behind it change nothing.
KeyDecoding DecodeKey(const unsigned char *bytes, size_t length, bool inputPaused);

#endif
