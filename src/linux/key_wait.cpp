// The key wait on a terminal: one key press read from the controlling
// terminal, never from standard input, without echo and without waiting for
// Enter, and decoded to the code the Windows console read gives for the same
// key (see key_decoder.h), matched against the terminal's own description
// (TERM's terminfo entry, read in a child process: see terminfo_keys.h)
// first. The terminal's mode is put back as it was found before the wait
// returns, before the process ends by a signal during the wait, and while
// it is stopped by SIGTSTP; where the signals can't be watched, the mode is
// not changed at all. Nothing typed after the key is lost: what had to be
// read past it goes back to the terminal's input.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "linux/descriptors.h"
#include "linux/key_decoder.h"
#include "linux/terminfo_keys.h"
#include "platform.h"

namespace {

// How long the terminal may pause inside one key's bytes. An Escape key
// press is a lone ESC; a cursor key sends ESC and the rest at once.
constexpr int kKeyPauseMilliseconds = 50;

// How long the terminal's terminfo entry may take to read before the wait
// begins without it. Read from a local disk it takes a millisecond or two;
// a database on a stalled network mount would otherwise hold the wait back
// for good.
constexpr int kEntryDeadlineMilliseconds = 300;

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

// Every signal that would end the process while it waits, and SIGTSTP and
// SIGCONT: each arriving is read from a descriptor instead, so that the
// terminal can be seen to first. Only those the caller left alone: one it
// blocks is the caller's to deal with, one it ignores (SIGHUP under nohup)
// stays ignored.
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

// The input side of raw mode: every byte as typed, nothing echoed, the keys
// that raise signals or stop output (Ctrl+C, Ctrl+Z, Ctrl+\, Ctrl+S) read
// as the characters they are, and Enter as the carriage return it sends.
// Output processing is left alone.
termios KeyReadingMode(const termios &mode)
{
	termios keyMode = mode;
	keyMode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
	keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
	keyMode.c_cc[VMIN] = 1;
	keyMode.c_cc[VTIME] = 0;
	return keyMode;
}

bool SameMode(const termios &a, const termios &b)
{
	return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
	       a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Terminal {
	int descriptor;
	termios modeToPutBack; // as found, or as it was left while the process was stopped
};

// The terminal's calls, again when a signal interrupts them, as a terminal
// must not stay in key mode because one came at the wrong moment.
bool SetMode(int descriptor, const termios &mode)
{
	while (tcsetattr(descriptor, TCSANOW, &mode) != 0) {
		if (errno != EINTR)
			return false;
	}
	return true;
}

bool GetMode(int descriptor, termios &mode)
{
	while (tcgetattr(descriptor, &mode) != 0) {
		if (errno != EINTR)
			return false;
	}
	return true;
}

bool EnterKeyMode(const Terminal &terminal)
{
	return SetMode(terminal.descriptor, KeyReadingMode(terminal.modeToPutBack));
}

void PutModeBack(const Terminal &terminal)
{
	(void)SetMode(terminal.descriptor, terminal.modeToPutBack);
}

// Stops the process as the signal does when nothing catches it. The signal
// is blocked so that the descriptor could read it; sent again and let
// through for a moment, it takes its default action before the unblocking
// returns, and the process goes on from there once it is continued. In an
// orphaned process group the kernel drops it, and the wait just goes on.
void StopAsTheSignalWould(int signal)
{
	sigset_t only;
	sigemptyset(&only);
	(void)sigaddset(&only, signal);
	(void)kill(getpid(), signal);
	(void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
	(void)sigprocmask(SIG_BLOCK, &only, nullptr);
}

// Follows a stop or a continue the way a shell expects of a program that
// changes the terminal's mode: on SIGTSTP, the terminal goes back to its
// mode before the process stops. Once continued, whatever stopped it, the
// shell has put its own mode back; that mode, with any change the user made
// meanwhile, is the one to put back at the end, and key mode comes again.
// SIGSTOP can't be caught, so after it only the SIGCONT is seen, and a
// terminal still in key mode needs nothing. False when key mode can't be
// had again.
bool FollowJobControl(Terminal &terminal, int signal)
{
	if (signal == SIGTSTP) {
		PutModeBack(terminal);
		StopAsTheSignalWould(SIGTSTP);
	}
	termios now{};
	if (!GetMode(terminal.descriptor, now))
		return false;
	if (signal == SIGCONT && SameMode(now, KeyReadingMode(now)))
		return true;
	terminal.modeToPutBack = now;
	return EnterKeyMode(terminal);
}

// Whether `signal`, as read from the descriptor, ends the program: not
// SIGTSTP or SIGCONT, which the wait follows, nor 0 for none read.
bool EndsTheProgram(int signal)
{
	return signal != 0 && signal != SIGTSTP && signal != SIGCONT;
}

// The next signal from the descriptor, or 0 when none could be read.
int ReadSignal(int signals)
{
	signalfd_siginfo arrived{};
	if (read(signals, &arrived, sizeof arrived) != static_cast<ssize_t>(sizeof arrived))
		return 0;
	return static_cast<int>(arrived.ssi_signo);
}

long long MonotonicMilliseconds()
{
	timespec now{};
	(void)clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads TERM's terminfo entry into `keys` in a child process, `reader`,
// waiting no longer than the deadline and watching the signals meanwhile,
// as the key read does: one that ends the process is returned at once,
// SIGTSTP stops it, and after a stop the terminal's mode as the shell left
// it is the one to put back. `keys` stays empty unless the whole entry
// came in time. The child is left to reap.
int ReadTerminalKeys(Terminal &terminal, int signals, TerminfoReader &reader, TerminalKeys &keys)
{
	if (!StartTerminfoReader(terminal.descriptor, reader))
		return 0;
	const long long deadline = MonotonicMilliseconds() + kEntryDeadlineMilliseconds;
	int endingSignal = 0;
	bool complete = false;
	while (!complete && endingSignal == 0) {
		const long long left = deadline - MonotonicMilliseconds();
		if (left <= 0)
			break;
		pollfd watched[2] = {{reader.results, POLLIN, 0}, {signals, POLLIN, 0}};
		const int ready = poll(watched, 2, static_cast<int>(left));
		if (ready < 0 && errno != EINTR)
			break;
		if (ready <= 0)
			continue;
		if ((watched[1].revents & POLLIN) != 0) {
			const int signal = ReadSignal(signals);
			if (signal == SIGTSTP)
				StopAsTheSignalWould(SIGTSTP);
			if (EndsTheProgram(signal))
				endingSignal = signal;
			else if (signal != 0)
				(void)GetMode(terminal.descriptor, terminal.modeToPutBack);
		}
		if (endingSignal == 0 && watched[0].revents != 0)
			complete = TakeTerminfoKeys(reader, keys);
	}
	if (!complete)
		keys = TerminalKeys{};
	StopTerminfoReader(reader);
	return endingSignal;
}

struct KeyRead {
	int code;
	int endingSignal; // nonzero when a signal that ends the process arrived instead
	bool hungUp;      // the terminal went away, or can't be read: no key can come
};

// Reads byte by byte until the bytes make one key press. One byte at a time
// keeps whatever was typed after that key in the terminal for the next
// program to read, as the console keeps its later records; what had to be
// read past the key to know it had ended stays in `pending`. The terminal
// is read without blocking: a byte that another reader of the terminal
// took first sends the wait back to poll, where signals are still seen.
// The entry's reader is reaped as it ends.
KeyRead ReadKey(Terminal &terminal, const TerminalKeys &keys, int signals, TerminfoReader &reader,
                PendingInput &pending)
{
	for (;;) {
		pollfd watched[3] = {{terminal.descriptor, POLLIN, 0},
		                     {signals, POLLIN, 0},
		                     {reader.ended, POLLIN, 0}};
		// Inside a key's bytes or a reply a pause decides; inside a paste it
		// does not.
		const bool pauseDecides = PauseDecides(pending);
		const int ready = poll(watched, 3, pauseDecides ? kKeyPauseMilliseconds : -1);
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			return {-1, 0, false};
		}
		if ((watched[2].revents & POLLIN) != 0)
			ReapEndedTerminfoReader(reader);

		if ((watched[1].revents & POLLIN) != 0) {
			const int signal = ReadSignal(signals);
			if (EndsTheProgram(signal))
				return {-1, signal, false};
			if (signal != 0) {
				if (!FollowJobControl(terminal, signal))
					return {-1, 0, false};
				continue;
			}
		}

		const bool inputPaused = ready == 0;
		if (!inputPaused && watched[0].revents == 0)
			continue; // only a signal that changes nothing
		if (!inputPaused) {
			if ((watched[0].revents & POLLIN) == 0)
				return {-1, 0, true}; // hung up, or an error with nothing to read
			const ssize_t got =
			    read(terminal.descriptor, pending.bytes + pending.length, 1);
			if (got < 0 && (errno == EINTR || errno == EAGAIN))
				continue;
			if (got <= 0)
				return {-1, 0, true};
			++pending.length;
		}

		const int code = TakeKeyPress(keys, pending, inputPaused);
		if (code >= 0)
			return {code, 0, false};
	}
}

// Puts `bytes`, read but not part of the key that ended the wait, back at
// the head of the terminal's input, ahead of what was typed after them, so
// that the next program reads them as typed. The kernel appends what
// TIOCSTI gives it, so what is queued now is read and given back behind
// them. The first byte goes first, alone: where the kernel refuses TIOCSTI
// (built without it, or dev.tty.legacy_tiocsti=0), nothing more is taken
// from the terminal, and only the bytes already read are lost. It runs in
// key mode, in which the bytes queued behind them were received too: so
// they join those as they were typed, not echoed, Enter not made a line
// feed, Ctrl+C not made a signal.
void GiveBack(int terminal, const unsigned char *bytes, size_t length)
{
	int queued = 0;
	if (length == 0 || ioctl(terminal, FIONREAD, &queued) != 0)
		return;
	if (ioctl(terminal, TIOCSTI, bytes) != 0)
		return;
	// Exactly what was queued before that byte, which now stands behind
	// it; the terminal's input holds 4095 bytes at most.
	unsigned char later[4096];
	const size_t toTake = std::min(static_cast<size_t>(queued), sizeof later);
	size_t taken = 0;
	while (taken < toTake) {
		const ssize_t got = read(terminal, later + taken, toTake - taken);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		taken += static_cast<size_t>(got);
	}
	for (size_t i = 1; i < length; ++i)
		(void)ioctl(terminal, TIOCSTI, bytes + i);
	for (size_t i = 0; i < taken; ++i)
		(void)ioctl(terminal, TIOCSTI, later + i);
}

// A terminal that hangs up sends SIGHUP to its session's leader, in a race
// with the read that finds it gone. Where SIGHUP is watched it is given the
// key pause to come, so that the program ends as that signal ends it
// whichever comes first; where none comes (a read that failed, a job whose
// session leader passes nothing on), the wait ends as a failed read ends
// it. Returns the signal that ends the program, or 0.
int AwaitHangUpSignal(int signals, const sigset_t &watchedSignals)
{
	if (sigismember(&watchedSignals, SIGHUP) != 1)
		return 0;
	const long long deadline = MonotonicMilliseconds() + kKeyPauseMilliseconds;
	for (;;) {
		const long long left = deadline - MonotonicMilliseconds();
		pollfd watched{signals, POLLIN, 0};
		const int ready = left > 0 ? poll(&watched, 1, static_cast<int>(left)) : 0;
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			return 0;
		// SIGCONT comes with the hang-up's SIGHUP, and is no end.
		const int signal = ReadSignal(signals);
		if (EndsTheProgram(signal))
			return signal;
	}
}

// Writes out what the C library still holds for standard output: the
// line, for a file or a pipe. Ending by a signal skips the normal exit that
// would write it, so it goes out here, before the signals are let through.
// Where the output has no room for it (a pipe its reader does not empty),
// the write waits for room with the signals watched, and one that would end
// the program ends the wait for room; once a signal is to end the program,
// the line goes out only if there is room for it now. Returns the signal
// that ends the program, or 0.
int WriteHeldOutput(int signals, int endingSignal)
{
	if (__fpending(stdout) == 0)
		return endingSignal;
	for (;;) {
		pollfd watched[2] = {{fileno(stdout), POLLOUT, 0}, {signals, POLLIN, 0}};
		const int ready = endingSignal != 0 ? poll(watched, 1, 0) : poll(watched, 2, -1);
		if (ready < 0 && errno == EINTR)
			continue;
		// Room, or an output that fails at once (closed, its reader gone).
		if (ready > 0 && watched[0].revents != 0) {
			(void)fflush(stdout);
			return endingSignal;
		}
		if (ready < 0 || endingSignal != 0)
			return endingSignal;
		const int signal = ReadSignal(signals);
		if (signal == SIGTSTP)
			StopAsTheSignalWould(SIGTSTP);
		if (EndsTheProgram(signal))
			endingSignal = signal;
	}
}

} // namespace

int WaitForKey(void)
{
	Terminal terminal{
	    AboveStandardStreams(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)), {}};
	if (terminal.descriptor < 0)
		return -1;
	if (!GetMode(terminal.descriptor, terminal.modeToPutBack)) {
		(void)close(terminal.descriptor);
		return -1;
	}

	// Without the descriptor the signals could not be seen to, and one that
	// ended the program would leave the terminal in key mode: no wait, as
	// with no terminal.
	const sigset_t watchedSignals = SignalsToWatch();
	sigset_t savedMask;
	(void)sigprocmask(SIG_BLOCK, &watchedSignals, &savedMask);
	const int signals = AboveStandardStreams(signalfd(-1, &watchedSignals, SFD_CLOEXEC));
	if (signals < 0) {
		(void)sigprocmask(SIG_SETMASK, &savedMask, nullptr);
		(void)close(terminal.descriptor);
		return -1;
	}

	TerminfoReader reader{-1, -1, -1, 0};
	TerminalKeys keys{};
	PendingInput pending{};
	KeyRead key{-1, ReadTerminalKeys(terminal, signals, reader, keys), false};
	if (key.endingSignal == 0) {
		if (EnterKeyMode(terminal)) {
			key = ReadKey(terminal, keys, signals, reader, pending);
			// What a reply or a paste left unfinished is theirs, not typed.
			if (pending.passage == Passage::None)
				GiveBack(terminal.descriptor, pending.bytes, pending.length);
		}
		PutModeBack(terminal);
	}
	if (key.hungUp)
		key.endingSignal = AwaitHangUpSignal(signals, watchedSignals);
	key.endingSignal = WriteHeldOutput(signals, key.endingSignal);

	ReapTerminfoReader(reader);
	(void)close(signals);
	(void)close(terminal.descriptor);
	(void)sigprocmask(SIG_SETMASK, &savedMask, nullptr);

	// The terminal is as it was; now end the way the signal ends a process.
	// As a PID namespace's first process (a container's init) the kernel
	// ignores it, and the status says it all the same, as a shell would.
	if (key.endingSignal != 0) {
		(void)raise(key.endingSignal);
		// raise returns where the kernel ignores the signal, as above.
		// cppcheck-suppress unreachableCode
		_exit(128 + key.endingSignal);
	}
	return key.code;
}
