// Turns the bytes a terminal sends for one key press into the code the
// Windows console key read gives for the same key. The terminal's own
// description of its keys (terminal_key_table.h) is matched first; what it
// does not list, or everything when there is none, goes to the framing of
// the sequences that today's terminals send (key_framing.h). Here the two
// are weighed, and what the framing says is no key press (a paste, a
// reply, a long report) is taken whole, up to the end it finds.
#ifndef WINUPTIME_LINUX_KEY_DECODER_H
#define WINUPTIME_LINUX_KEY_DECODER_H

#include <stddef.h>

#include "linux/key_codes.h"
#include "linux/key_framing.h"
#include "linux/terminal_key_table.h"

// Decodes the key press at the start of `bytes` (length >= 1), the
// terminal's own keys first, longest match first. `inputPaused` says that no
// further byte followed within the terminal's pause, so what is there must
// be decided now: an Escape alone is then the Escape key and never NeedMore.
// The answer for a prefix never contradicts the answer for the whole: once
// a prefix decides, more bytes behind it change nothing.
KeyDecoding DecodeKey(const TerminalKeys &keys, const unsigned char *bytes, size_t length,
                      bool inputPaused);

// As much as a terminal's input queue holds (the kernel's N_TTY_BUF_SIZE):
// all that can have been typed and not read yet.
constexpr size_t kTerminalInputQueueSize = 4096;

// The bytes of the key presses taken, in order, without the replies,
// reports, pastes and unknown sequences between them: what was typed, for
// the key read to give back. Overflowed once more came than it holds.
struct TypedInput {
	unsigned char bytes[kTerminalInputQueueSize];
	size_t length;
	bool overflowed;
};

// What the key read holds of the terminal's input between its reads.
struct PendingInput {
	unsigned char bytes[kLongestKeySequence];
	size_t length;
	Passage passage;  // what `bytes` go on, None between keys
	TypedInput typed; // the key read empties it where it begins to keep them
};

// Decides what can be decided of `input`, taking the bytes of what it
// decided and leaving the rest: returns the code of the first complete key
// press, or -1 when none is complete yet and more input is needed. Reports,
// replies, unknown sequences and pasted text are taken without ending
// anything; the bytes of each key press taken go on to `input.typed`.
// `silent` says that the input has fallen silent for SilenceThatDecides:
// what the bytes are is decided, and a passage they go on is over (see
// key_framing.h).
int TakeKeyPress(const TerminalKeys &keys, PendingInput &input, bool silent);

// Whether `input` holds nothing undecided and no passage is open.
bool HoldsNothingUndecided(const PendingInput &input);

// How long the input may fall silent before that decides what `input`
// holds; -1 where nothing is undecided.
int SilenceThatDecides(const PendingInput &input);

#endif
