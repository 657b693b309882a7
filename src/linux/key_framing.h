// The framing of what today's terminals send (xterm and its kin, the Linux
// console, rxvt, PuTTY, kitty), by the rules of their sequences alone:
// where a key's bytes end, which key they are, and where what is no key
// press (a paste, a reply, a long report) ends. It knows no terminal's own
// description; key_decoder.h weighs that against it.
#ifndef WINUPTIME_LINUX_KEY_FRAMING_H
#define WINUPTIME_LINUX_KEY_FRAMING_H

#include <stddef.h>

#include "linux/key_codes.h"

// Frames the key press at the start of `bytes` (length >= 1). With
// `inputPaused` (no further byte followed within the terminal's pause)
// the bytes there are decided and the answer is never NeedMore. The answer
// for a prefix never contradicts the answer for the whole.
KeyDecoding DecodeFramedKey(const unsigned char *bytes, size_t length, bool inputPaused);

// What no key press is, however long, taken up to its end.
enum class Passage {
	None,
	Paste,        // a bracketed paste's text, up to ESC [ 201 ~
	String,       // a reply's string longer than a read holds, up to its end
	LongSequence, // a long report's parameters, up to its final byte
};

// The passage that an answer of DecodeFramedKey opens, or None.
Passage PassageOpenedBy(KeyDecodeStatus status);

// How long a terminal pauses inside one key's bytes: an Escape key press is
// a lone ESC; a cursor key sends ESC and the rest at once. It sends a
// reply, whatever its length, in one burst too.
constexpr int kKeyPauseMilliseconds = 50;

// How long a paste may fall silent before it is over, closed or not: far
// longer than a terminal pauses inside one, and short enough that an
// opener no end follows (machine input, or text that holds the marker)
// leaves the keys after it deaf for a moment only.
constexpr int kPasteSilenceMilliseconds = 1000;

// How long the input may fall silent inside `passage`, or inside a key's
// bytes (None), before that silence decides what the bytes are.
int SilenceThatEnds(Passage passage);

// How many of `length` bytes of a passage's text are there, through its
// end once that has come. A string ends at its terminator, or at a key's
// Escape, which begins what comes next, as a terminal's own parser takes
// it; a long report at its final byte, or before any other byte; a paste
// at ESC [ 201 ~. With `silent` (the input fell silent for the passage's
// SilenceThatEnds) every passage ends: one whose end was lost, or whose
// opener was no terminal's, leaves the keys typed after it keys again, and
// what it held, the start of its end marker perhaps, goes with it.
struct PassageScan {
	size_t consumed;
	bool ended;
};
PassageScan ScanPassage(Passage passage, const unsigned char *bytes, size_t length, bool silent);

#endif
