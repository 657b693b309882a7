// The signals the key wait sees to itself, read from a signalfd: which
// they are, what each does, and the stop or the end one makes. SIGPIPE's
// quiet handler, set before main, counts as its default here (see
// quiet_broken_pipes.h).
#ifndef WINUPTIME_LINUX_SIGNALS_H
#define WINUPTIME_LINUX_SIGNALS_H

#include <signal.h>
#include <stdint.h>

// A set of signals as the kernel keeps it, a bit for each of signals 1 to
// 64. The C library's sigset_t can't hold the two it keeps for its threads
// (32 and 33), and its calls neither block them nor tell their action; in
// this program, which starts no thread, they end it as any other signal
// does, so the wait asks the kernel itself for what those calls won't do.
using SignalSet = uint64_t;

constexpr SignalSet SignalBit(int signal)
{
	return SignalSet{1} << (signal - 1);
}

// Every signal that would end the process while it waits, and those that
// stop it (SIGTSTP, SIGTTIN, SIGTTOU) and SIGCONT: each arriving is read
// from a descriptor instead, so that the terminal can be seen to first.
// Only those the caller left alone, SIGCONT aside, which continues the
// process all the same: one it blocks is the caller's to deal with, one it
// ignores (SIGHUP under nohup) stays ignored.
SignalSet SignalsToWatch();

// The descriptor that reads the watched signals, and which they are.
struct WatchedSignals {
	int descriptor;
	SignalSet watched;
};

// Blocks `signals` and opens a descriptor that reads them (close-on-exec);
// -1, with the mask as it was, where either can't be had. `maskBefore` is
// the mask to set again, with SetSignalMask, once the wait is over.
int WatchSignals(SignalSet signals, SignalSet &maskBefore);
void SetSignalMask(SignalSet mask);

// The next signal from the descriptor, or 0 when none could be read.
int ReadSignal(int signals);

// Whether `signal`, as read from the descriptor, stops the program
// (SIGTSTP, SIGTTIN, SIGTTOU), or ends it: neither those nor SIGCONT,
// which the wait follows, nor 0 for none read.
bool StopsTheProgram(int signal);
bool EndsTheProgram(int signal);

// Stops the process as `signal`, one that stops it and is blocked for the
// descriptor, does when nothing catches it; returns once the process is
// continued.
void StopAsTheSignalWould(int signal);

// Ends the process as `signal`, one that would end it and is blocked for
// the descriptor, does when nothing catches it: it alone is unblocked, so
// that no other signal pending or coming first stops or ends the process.
// As a PID namespace's first process (a container's init) the kernel
// ignores it, and the exit status says it all the same, as a shell would.
[[noreturn]] void EndAsTheSignalWould(int signal);

#endif
