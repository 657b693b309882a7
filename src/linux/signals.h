// The signals the key wait sees to itself, read from a signalfd: which
// they are, what each does, and the stop one makes; and what of the job
// the process is in the key wait asks of the kernel.
//
// From the program's start, before main, a write to a pipe whose reader has
// gone fails quietly, as on Windows, where the caller left SIGPIPE to its
// default: SIGPIPE is given a handler that does nothing for the kernel's
// own, and counts as that default here, so that SIGPIPE sent with kill,
// before the wait or during it, still ends the program.
#ifndef WINUPTIME_LINUX_SIGNALS_H
#define WINUPTIME_LINUX_SIGNALS_H

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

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

// `winuptime &` in a script, or in a subshell at a prompt: a shell without
// job control runs it in the script's group, the terminal's foreground
// only while the script runs. Once the script ends the group is in the
// background, orphaned, with no signal to say so, and bash and zsh have
// saved the terminal's mode, key mode by then, as their own. POSIX starts
// such a command with SIGINT and SIGQUIT ignored and standard input from
// /dev/null, which tells it from a command run in the foreground.
bool StartedAsynchronouslyByAScript();

// The terminal's foreground process group, -1 where it has none.
pid_t ForegroundGroup(int terminal);

#endif
