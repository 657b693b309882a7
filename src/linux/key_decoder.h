// Turns the bytes a terminal sends for one key press into the code the
// Windows console key read gives for the same key. The terminal's own
// description of its keys (its terminfo entry) is matched first; what it
// does not list, or everything when there is none, goes to a framing of the
// sequences that today's terminals send.
#ifndef WINUPTIME_LINUX_KEY_DECODER_H
#define WINUPTIME_LINUX_KEY_DECODER_H

#include <stddef.h>

enum class KeyDecodeStatus {
	NeedMore,   // the bytes so far begin a key press that is not complete yet
	Key,        // one key press, `consumed` bytes long, with its `code`
	Skip,       // `consumed` bytes that are not a key press (a report, an unknown sequence)
	PasteStart, // `consumed` bytes that open a bracketed paste, whose text is no key press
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

// Room for the keys of the largest terminfo entries (about 160 keys, a few
// bytes each), twice over.
constexpr size_t kMostTerminalKeys = 320;
constexpr size_t kTerminalKeyBytes = 4096;

struct TerminalKey {
	size_t offset; // of its bytes in TerminalKeys::bytes
	size_t length;
	// False for the keypad's centre and focus reports: taken whole, but no
	// key press.
	bool isKeyPress;
	int code;
};

// The strings one terminal sends for its keys, from its terminfo entry.
struct TerminalKeys {
	size_t count;
	size_t bytesUsed;
	TerminalKey keys[kMostTerminalKeys];
	unsigned char bytes[kTerminalKeyBytes];
};

// Adds the string `sent` that the terminal sends for the key its terminfo
// capability `capability` names ("kcuu1", "kf5", "kUP5"), with the code the
// console gives for that key. A string already there keeps its first key,
// unless that one was no key press and this one is. kmous, only the start
// of a mouse report, and strings no read could hold are left out.
void AddTerminalKey(TerminalKeys &keys, const char *capability, const char *sent);

// Decodes the key press at the start of `bytes` (length >= 1), the
// terminal's own keys first, longest match first. `inputPaused` says that no
// further byte followed within the terminal's pause, so what is there must
// be decided now: an Escape alone is then the Escape key and never NeedMore.
// The answer for a prefix never contradicts the answer for the whole: once
// a prefix decides, more bytes behind it change nothing.
KeyDecoding DecodeKey(const TerminalKeys &keys, const unsigned char *bytes, size_t length,
                      bool inputPaused);

// What the key read holds of the terminal's input between its reads.
struct PendingInput {
	unsigned char bytes[kLongestKeySequence];
	size_t length;
	bool inPaste; // inside a bracketed paste, until its end marker
};

// Decides what can be decided of `input`, taking the bytes of what it
// decided and leaving the rest: returns the code of the first complete key
// press, or -1 when none is complete yet and more input is needed. Reports,
// unknown sequences and pasted text are taken without ending anything.
int TakeKeyPress(const TerminalKeys &keys, PendingInput &input, bool inputPaused);

#endif
