#include "linux/job_control.h"

#include <errno.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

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
	case SIGCONT: // job control, which the wait follows to keep the terminal right
		return true;
	case SIGCHLD:
	case SIGURG:
	case SIGWINCH: // ignored when nothing catches them
	case SIGTTIN:
	case SIGTTOU: // stop the process
	case SIGKILL:
	case SIGSTOP: // can't be caught
		return false;
	default: // every other signal ends the process, the real-time ones too
		return true;
	}
}

} // namespace

sigset_t SignalsToWatch()
{
	sigset_t blockedAlready;
	sigemptyset(&blockedAlready);
	(void)sigprocmask(SIG_BLOCK, nullptr, &blockedAlready);

	sigset_t watched;
	sigemptyset(&watched);
	for (int signal = 1; signal < NSIG; ++signal) {
		if (!IsWatchedDuringTheWait(signal))
			continue;
		// The C library keeps a few real-time signals for itself and
		// refuses to speak of them.
		struct sigaction action {};
		if (sigaction(signal, nullptr, &action) != 0 ||
		    sigismember(&blockedAlready, signal) != 0)
			continue;
		const bool atDefault =
		    (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
		// SIGCONT continues the process whatever its disposition, so the
		// wait follows it even where it is ignored.
		if (atDefault || signal == SIGCONT)
			(void)sigaddset(&watched, signal);
	}
	return watched;
}

int ReadSignal(int signals)
{
	signalfd_siginfo arrived{};
	if (read(signals, &arrived, sizeof arrived) != static_cast<ssize_t>(sizeof arrived))
		return 0;
	return static_cast<int>(arrived.ssi_signo);
}

bool EndsTheProgram(int signal)
{
	return signal != 0 && signal != SIGTSTP && signal != SIGCONT;
}

// The signal is blocked so that the descriptor could read it; sent again
// and let through for a moment, it takes its default action before the
// unblocking returns, and the process goes on from there once it is
// continued. In an orphaned process group the kernel drops it, and the
// wait just goes on.
void StopAsTheSignalWould(int signal)
{
	sigset_t only;
	sigemptyset(&only);
	(void)sigaddset(&only, signal);
	(void)kill(getpid(), signal);
	(void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
	(void)sigprocmask(SIG_BLOCK, &only, nullptr);
}

namespace {

// Whether `signal` would stop the process: at its default action and not
// blocked. The caller's choice, as the wait never touches SIGTTOU.
bool WouldStop(int signal)
{
	struct sigaction action {};
	sigset_t blocked;
	sigemptyset(&blocked);
	return sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
	       action.sa_handler == SIG_DFL && sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
	       sigismember(&blocked, signal) == 0;
}

pid_t ForegroundGroup(int terminal)
{
	pid_t group = -1;
	do {
		group = tcgetpgrp(terminal);
	} while (group < 0 && errno == EINTR);
	return group;
}

} // namespace

TerminalAwaited AwaitTheForeground(int terminal, int signals)
{
	for (;;) {
		const pid_t group = ForegroundGroup(terminal);
		if (group == getpgrp())
			return {true, 0};
		if (group < 0 || !WouldStop(SIGTTOU))
			return {false, 0};
		// The whole group, as the kernel stops it; the stop is taken before
		// kill returns.
		(void)kill(0, SIGTTOU);
		bool continued = false;
		pollfd arrived{signals, POLLIN, 0};
		while (poll(&arrived, 1, 0) > 0) {
			const int signal = ReadSignal(signals);
			if (EndsTheProgram(signal))
				return {false, signal};
			if (signal == 0)
				break;
			continued = continued || signal == SIGCONT;
		}
		// In an orphaned group the kernel drops the stop, and no SIGCONT
		// comes: nobody is left to bring the job to the foreground.
		if (!continued)
			return {false, 0};
	}
}

// The way a shell expects of a program that changes the terminal's mode:
// on SIGTSTP, the terminal goes back to its mode before the process stops.
// Once continued, whatever stopped it, and once the terminal is its own
// again (not after `bg`), the shell has put its own mode back; that mode,
// with any change the user made meanwhile, is the one to put back at the
// end, and key mode comes again. SIGSTOP can't be caught, so after it only
// the SIGCONT is seen, and a terminal still in key mode needs nothing.
TerminalAwaited FollowJobControl(Terminal &terminal, int signals, int signal)
{
	if (signal == SIGTSTP) {
		PutModeBack(terminal);
		StopAsTheSignalWould(SIGTSTP);
	}
	const TerminalAwaited foreground = AwaitTheForeground(terminal.descriptor, signals);
	if (!foreground.ours) {
		// The terminal, and its mode, are the foreground group's now.
		terminal.inKeyMode = false;
		return foreground;
	}
	termios now{};
	if (!GetMode(terminal.descriptor, now))
		return {false, 0};
	if (signal == SIGCONT && IsKeyReadingMode(now))
		return {true, 0};
	terminal.modeToPutBack = now;
	return {EnterKeyMode(terminal), 0};
}
