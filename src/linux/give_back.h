// Bytes the key read took from the terminal that were not part of the key
// that ended the wait, given back to the terminal's input for the next
// program to read.
#ifndef WINUPTIME_LINUX_GIVE_BACK_H
#define WINUPTIME_LINUX_GIVE_BACK_H

#include <stddef.h>
#include <sys/types.h>

// Gives `bytes` back with TIOCSTI; true once all are back, or there were
// none. The kernel appends what TIOCSTI gives it, so:
// 1. each byte goes in only while the queue holds exactly the bytes given
//    back before it; once anything else has come, the rest are not given;
// 2. no byte is ever taken from the queue, which would lose or shuffle
//    what the terminal sends meanwhile;
// 3. a kernel that refuses TIOCSTI (built without it, or
//    dev.tty.legacy_tiocsti=0 without CAP_SYS_ADMIN) gets none.
// The look at the queue and the give-back are two calls: a byte arriving
// between them can still come first. Run in key mode, so that the bytes
// join what follows as typed: not echoed, Enter not made a line feed.
bool GiveBack(int terminal, const unsigned char *bytes, size_t length);

// How many bytes the terminal's input queue holds now; -1 where it can't
// tell.
ssize_t QueuedInput(int terminal);

#endif
