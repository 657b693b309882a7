#include "linux/signals.h"

#include <errno.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "linux/descriptors.h"

namespace {

// Which signals the wait sees to, by what each does when nothing catches it.
// The faults among them (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT)
// are watched too, since kill, timeout -s and watchdogs send them as well.
// That hides no fault of the program's own: the kernel delivers one that an
// instruction raises even while it is blocked, and abort() unblocks
// SIGABRT, so only those sent from outside come to the descriptor.
bool IsWatchedDuringTheWait(int signal)
{
	switch (signal) {
	case SIGTSTP:
	case SIGTTIN:
	case SIGTTOU:
	case SIGCONT: // job control, which the wait follows to keep the terminal right
		return true;
	case SIGCHLD:
	case SIGURG:
	case SIGWINCH: // ignored when nothing catches them
	case SIGKILL:
	case SIGSTOP: // can't be caught
		return false;
	default: // every other signal ends the process, the real-time ones too
		return true;
	}
}

// The kernel's struct sigaction as rt_sigaction fills it in, the handler
// first. (On MIPS, where it is laid out otherwise, the kernel's set of
// signals is larger too, and refuses the size given.)
struct KernelSignalAction {
	uintptr_t handler;
	unsigned long flags;
	// Room for the restorer and the mask, which the wait has no use for.
	// cppcheck-suppress unusedStructMember
	unsigned char rest[2 * sizeof(uint64_t)];
};

// `signal`'s action, where sigaction tells it (`told`).
struct sigaction ActionOf(int signal, bool &told)
{
	struct sigaction action {};
	told = sigaction(signal, nullptr, &action) == 0;
	return action;
}

// Whether sigaction tells `signal`'s action, and it is `wanted`.
bool ActionIs(int signal, sighandler_t wanted, bool &told)
{
	const struct sigaction action = ActionOf(signal, told);
	return told && (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == wanted;
}

// SIGPIPE's action from the program's start where the caller left it to its
// default. The kernel's own SIGPIPE, for a write of the line to a pipe whose
// reader has gone, does nothing: the write fails and ends nothing, as on
// Windows, whatever the buffering of standard output (`stdbuf -oL` has it
// written before the wait). It stands for the default still: SIGPIPE sent
// with kill ends the program, here where the line waits for room, and in
// the wait, where it is watched.
void WriteFailsQuietly(int signal, siginfo_t *sent, void * /*context*/)
{
	// A write to a pipe whose reader has gone raises SIGPIPE as though the
	// writer had sent it to itself.
	if (sent->si_code == SI_USER && sent->si_pid == getpid())
		return;
	// Sent from outside: sent again, it takes the default's action once
	// this handler returns, as it is blocked until then.
	struct sigaction byDefault {};
	byDefault.sa_handler = SIG_DFL;
	(void)sigaction(signal, &byDefault, nullptr);
	(void)kill(getpid(), signal);
}

bool IsDefaultAction(int signal)
{
	bool told = false;
	const struct sigaction action = ActionOf(signal, told);
	if (told && (action.sa_flags & SA_SIGINFO) != 0)
		return signal == SIGPIPE && action.sa_sigaction == WriteFailsQuietly;
	if (told)
		return action.sa_handler == SIG_DFL;
	// One that the C library keeps for itself and won't speak of.
	KernelSignalAction kernelAction{};
	return syscall(SYS_rt_sigaction, signal, nullptr, &kernelAction, sizeof(SignalSet)) == 0 &&
	       (kernelAction.flags & SA_SIGINFO) == 0 &&
	       kernelAction.handler == reinterpret_cast<uintptr_t>(SIG_DFL);
}

bool ChangeSignalMask(int how, const SignalSet *signals, SignalSet *before)
{
	return syscall(SYS_rt_sigprocmask, how, signals, before, sizeof(SignalSet)) == 0;
}

SignalSet BlockedNow()
{
	SignalSet blocked = 0;
	(void)ChangeSignalMask(SIG_BLOCK, nullptr, &blocked);
	return blocked;
}

// Whether `signal` takes its default action if it comes: neither blocked
// (in `blocked`) nor given a handler or ignored.
bool LeftToItsDefault(int signal, SignalSet blocked)
{
	return (blocked & SignalBit(signal)) == 0 && IsDefaultAction(signal);
}

// Before main, as the C library's start-up prepares the standard streams.
[[gnu::constructor]] void QuietBrokenPipes()
{
	if (!LeftToItsDefault(SIGPIPE, BlockedNow()))
		return;
	struct sigaction quiet {};
	quiet.sa_sigaction = WriteFailsQuietly;
	quiet.sa_flags = SA_RESTART | SA_SIGINFO;
	sigemptyset(&quiet.sa_mask);
	(void)sigaction(SIGPIPE, &quiet, nullptr);
}

} // namespace

SignalSet SignalsToWatch()
{
	const SignalSet blockedAlready = BlockedNow();
	SignalSet watched = 0;
	for (int signal = 1; signal <= 64; ++signal) {
		if (!IsWatchedDuringTheWait(signal))
			continue;
		// SIGCONT continues the process whatever its disposition or mask,
		// so the wait follows it even where the caller ignores or blocks
		// it. Read from the descriptor, one the caller blocks is taken from
		// what is pending for it, where it would do nothing more: its
		// continue was done as it came.
		if (signal == SIGCONT || LeftToItsDefault(signal, blockedAlready))
			watched |= SignalBit(signal);
	}
	return watched;
}

int WatchSignals(SignalSet signals, SignalSet &maskBefore)
{
	if (!ChangeSignalMask(SIG_BLOCK, &signals, &maskBefore))
		return -1;
	const int descriptor = AboveStandardStreams(
	    static_cast<int>(syscall(SYS_signalfd4, -1, &signals, sizeof signals, SFD_CLOEXEC)));
	if (descriptor < 0)
		SetSignalMask(maskBefore);
	return descriptor;
}

void SetSignalMask(SignalSet mask)
{
	(void)ChangeSignalMask(SIG_SETMASK, &mask, nullptr);
}

int ReadSignal(int signals)
{
	signalfd_siginfo arrived{};
	if (read(signals, &arrived, sizeof arrived) != static_cast<ssize_t>(sizeof arrived))
		return 0;
	return static_cast<int>(arrived.ssi_signo);
}

bool StopsTheProgram(int signal)
{
	return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

bool EndsTheProgram(int signal)
{
	return signal != 0 && signal != SIGCONT && !StopsTheProgram(signal);
}

// The signal is blocked so that the descriptor could read it; sent again
// and let through for a moment, it takes its default action before the
// unblocking returns, and the process goes on from there once it is
// continued. In an orphaned process group the kernel drops it, and the
// wait just goes on; so nothing here stops the process with SIGSTOP,
// which the kernel never drops.
void StopAsTheSignalWould(int signal)
{
	sigset_t only;
	sigemptyset(&only);
	(void)sigaddset(&only, signal);
	(void)kill(getpid(), signal);
	(void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
	(void)sigprocmask(SIG_BLOCK, &only, nullptr);
}

void EndAsTheSignalWould(int signal)
{
	// Every watched signal is at its default, or at what stands for it
	// (SIGPIPE's quiet handler), which gives way to it now.
	(void)::signal(signal, SIG_DFL);
	// kill and the kernel's own mask call, as the C library's raise and
	// sigprocmask refuse its own signals, 32 and 33.
	(void)kill(getpid(), signal);
	const SignalSet only = SignalBit(signal);
	(void)ChangeSignalMask(SIG_UNBLOCK, &only, nullptr);
	// Still here only where the kernel ignores the signal, as above.
	// cppcheck-suppress unreachableCode
	_exit(128 + signal);
}

pid_t ForegroundGroup(int terminal)
{
	pid_t group = -1;
	do {
		group = tcgetpgrp(terminal);
	} while (group < 0 && errno == EINTR);
	return group;
}

bool StartedAsynchronouslyByAScript()
{
	bool told = false;
	struct stat input {};
	return ActionIs(SIGINT, SIG_IGN, told) && ActionIs(SIGQUIT, SIG_IGN, told) &&
	       fstat(STDIN_FILENO, &input) == 0 && S_ISCHR(input.st_mode) &&
	       input.st_rdev == makedev(1, 3);
}
