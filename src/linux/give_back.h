// Bytes the key read took from the terminal that were not part of the key
// that ended the wait, given back to the terminal's input for the next
// program to read.
#ifndef WINUPTIME_LINUX_GIVE_BACK_H
#define WINUPTIME_LINUX_GIVE_BACK_H

#include <stddef.h>

// Gives `bytes` back with TIOCSTI where nothing typed after them is queued
// yet; true once all are back, or there were none. The kernel appends what
// TIOCSTI gives it, so bytes already queued would stand ahead of them, and
// taking those out to queue them again behind would lose or shuffle what
// the terminal sends meanwhile, and overfill a full queue. So each byte
// goes in alone, once the queue holds exactly the bytes given back before
// it; where anything else has come, or the kernel refuses TIOCSTI (built
// without it, or dev.tty.legacy_tiocsti=0 for a process without
// CAP_SYS_ADMIN), the rest are not given back. No byte is ever taken from
// the queue. The kernel has no call that counts and inserts in one step:
// a byte that arrives in the instant between the two can still come ahead
// of the one given back.
//
// It runs in key mode, in which the bytes that come after them are
// received too: so they join those as they were typed, not echoed, Enter
// not made a line feed, Ctrl+C not made a signal.
bool GiveBack(int terminal, const unsigned char *bytes, size_t length);

#endif
