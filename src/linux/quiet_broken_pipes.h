// From the program's start, before main, a write of the line to a pipe whose
// reader has gone fails quietly, as on Windows, where the caller left
// SIGPIPE to its default: SIGPIPE gets a handler that does nothing for the
// kernel's own. It counts as that default for the key wait (signals.h), so
// that SIGPIPE sent with kill, before the wait or during it, still ends the
// program.
#ifndef WINUPTIME_LINUX_QUIET_BROKEN_PIPES_H
#define WINUPTIME_LINUX_QUIET_BROKEN_PIPES_H

#include <signal.h>

// Whether `action` is that handler.
bool IsTheQuietBrokenPipeHandler(const struct sigaction &action);

#endif
