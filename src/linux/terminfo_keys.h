// The key strings of a terminal's own description in the terminfo
// database, read through the system's terminfo library.
#ifndef WINUPTIME_LINUX_TERMINFO_KEYS_H
#define WINUPTIME_LINUX_TERMINFO_KEYS_H

#include "linux/key_decoder.h"

// Adds to `keys` every key string of the terminfo entry for `terminalName`,
// or for TERM when that is null: the standard key capabilities and the
// extended ones ncurses defines. `terminal` is the terminal's descriptor,
// which the library may ask its size. Adds nothing where there is no such
// entry or no library; the decoder then frames everything by itself.
void ReadTerminfoKeys(const char *terminalName, int terminal, TerminalKeys &keys);

#endif
