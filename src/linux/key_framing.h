// The framing of what today's terminals send (xterm and its kin, the Linux
// console, rxvt, PuTTY, kitty), by the rules of their sequences alone:
// where a key's bytes end, and which key they are. It knows no terminal's
// own description; key_decoder.h weighs that against it.
#ifndef WINUPTIME_LINUX_KEY_FRAMING_H
#define WINUPTIME_LINUX_KEY_FRAMING_H

#include <stddef.h>

#include "linux/key_codes.h"

// Frames the key press at the start of `bytes` (length >= 1). With
// `inputPaused` (no further byte followed within the terminal's pause)
// the bytes there are decided and the answer is never NeedMore. The answer
// for a prefix never contradicts the answer for the whole.
KeyDecoding DecodeFramedKey(const unsigned char *bytes, size_t length, bool inputPaused);

// How the text of a string that a terminal replies with (DCS, APC, PM, SOS,
// OSC) ends, as far as `length` bytes of it show.
enum class StringEnding {
	None,       // not yet: `consumed` bytes are text, and what follows may end it
	Terminator, // its terminator ends it, the last of the `consumed` bytes
	// an Escape that no terminator begins, at `consumed`: a key's, since
	// no terminal's reply holds one, and the string was no reply
	KeysEscape,
};

struct StringScan {
	size_t consumed;
	StringEnding ending;
};

// Scans a string's text for its end: ST (ESC \) or BEL, which terminals
// end their replies with and other terminal-input libraries take for the
// end of every kind of string; CAN or SUB, which cancel it; and the lone
// ESC that urxvt ends its replies with, which the next reply's ESC or the
// pause follows. `inputPaused` says no byte followed within the
// terminal's pause.
StringScan ScanStringText(const unsigned char *bytes, size_t length, bool inputPaused);

#endif
