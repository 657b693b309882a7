// The framing of what today's terminals send (xterm and its kin, the Linux
// console, rxvt, PuTTY, kitty), by the rules of their sequences alone:
// where a key's bytes end, and which key they are. It knows no terminal's
// own description; key_decoder.h weighs that against it.
#ifndef WINUPTIME_LINUX_KEY_FRAMING_H
#define WINUPTIME_LINUX_KEY_FRAMING_H

#include <stddef.h>

#include "linux/key_decoding.h"

// Frames the key press at the start of `bytes` (length >= 1). With
// `inputPaused` (no further byte followed within the terminal's pause)
// the bytes there are decided and the answer is never NeedMore. The answer
// for a prefix never contradicts the answer for the whole.
KeyDecoding DecodeFramedKey(const unsigned char *bytes, size_t length, bool inputPaused);

#endif
