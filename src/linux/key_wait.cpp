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
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include "linux/descriptors.h"
#include "linux/give_back.h"
#include "linux/job_control.h"
#include "linux/key_decoder.h"
#include "linux/terminal_mode.h"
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
