#include "linux/signals.h"

#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "linux/descriptors.h"
#include "linux/quiet_broken_pipes.h"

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

bool IsDefaultAction(int signal)
{
	struct sigaction action {};
	const bool told = sigaction(signal, nullptr, &action) == 0;
	if (told && (action.sa_flags & SA_SIGINFO) != 0)
		return signal == SIGPIPE && IsTheQuietBrokenPipeHandler(action);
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
