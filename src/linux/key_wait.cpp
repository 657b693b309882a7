// The key wait on a terminal: one key press read from the controlling
// terminal, never from standard input, without echo and without waiting for
// Enter, and decoded to the code the Windows console read gives for the same
// key (see key_decoder.h), matched against the terminal's own description
// (TERM's terminfo entry, read in a child process: see terminfo_keys.h)
// first. The terminal's mode is put back as it was found before the wait
// returns, before the process ends by a signal during the wait, and while
// it is stopped by SIGTSTP, wherever it is still in the wait's key mode
// (see terminal_mode.h); where the signals can't be watched, the mode is
// not changed at all; in the background it is not changed until the
// terminal is the process's own (see job_control.h). Nothing typed after
// the key is lost or moved: what had to be read past it goes back to the
// terminal's input where that can be done safely (see give_back.h).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>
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

// How long a paste may fall silent before it is over, closed or not: far
// longer than a terminal pauses inside one, and short enough that an
// opener no end follows (machine input, or text that holds the marker)
// leaves the keys after it deaf for a moment only.
constexpr int kPasteSilenceMilliseconds = 1000;

// How long the terminal's terminfo entry may take to read before the wait
// begins without it. Read from a local disk it takes a millisecond or two;
// a database on a stalled network mount would otherwise hold the wait back
// for good.
constexpr int kEntryDeadlineMilliseconds = 300;

// How long, once the program is to end, the key read may go on taking whole
// the passage or key it is inside of. A terminal sends a reply of hundreds
// of kilobytes well within it, read a byte at a time.
constexpr int kFinishingMilliseconds = 2000;

long long MonotonicMilliseconds()
{
	timespec now{};
	(void)clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads TERM's terminfo entry into `keys` in a child process, `reader`,
// waiting no longer than the deadline and watching the signals meanwhile,
// as the key read does: one that ends the process is returned at once,
// and one that stops it stops it. `keys` stays empty unless the whole entry came in
// time. The child is left to reap.
int AwaitTheEntrysKeys(int terminal, int signals, TerminfoReader &reader, TerminalKeys &keys)
{
	if (!StartTerminfoReader(terminal, reader))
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
			if (StopsTheProgram(signal))
				StopAsTheSignalWould(signal);
			if (EndsTheProgram(signal))
				endingSignal = signal;
		}
		if (endingSignal == 0 && watched[0].revents != 0)
			complete = ReceiveTerminfoKeys(reader, keys);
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

// Where the read may stop once the program is to end: nothing held that
// is undecided, and no passage open.
bool NothingUndecided(const PendingInput &pending)
{
	return pending.length == 0 && pending.passage == Passage::None;
}

// The signal the program ends by: the first that came, where one has.
int FirstSignal(int earlier, int later)
{
	return earlier != 0 ? earlier : later;
}

// The bytes read past the key that ended the wait, and those read after
// them to the end of the key they begin: what goes back to the terminal.
struct ReadPastTheKey {
	unsigned char bytes[2 * kLongestKeySequence];
	size_t length;
	bool overflowed; // more than a key's worth: no typist's, and not given back
};

void Record(ReadPastTheKey *past, const unsigned char *bytes, size_t length)
{
	if (past == nullptr)
		return;
	if (length > sizeof past->bytes - past->length) {
		past->overflowed = true;
		return;
	}
	memcpy(past->bytes + past->length, bytes, length);
	past->length += length;
}

// Reads byte by byte until the bytes make one key press. One byte at a time
// keeps whatever was typed after that key in the terminal for the next
// program to read, as the console keeps its later records; what had to be
// read past the key to know it had ended stays in `pending`. The terminal
// is read without blocking: a byte that another reader of the terminal
// took first sends the wait back to poll, where signals are still seen.
// The entry's reader is reaped as it ends.
//
// Once a signal is to end the program, or from the start where `finishing`
// says so, the read goes on only to take whole what it is inside of: a
// reply, a long report or a paste still coming, or a key whose first bytes
// it holds, so that nothing of it reaches the next reader, and never past
// that: the keys it already holds are taken before it reads again. It goes
// on no longer than kFinishingMilliseconds; a second signal that would end
// the program, or the terminal's hang-up, ends it at once, and the program
// ends by the first. Each byte it reads is recorded in `past`, where given.
KeyRead ReadKey(Terminal &terminal, const TerminalKeys &keys, const WatchedSignals &signals,
                TerminfoReader &reader, PendingInput &pending, bool finishing, ReadPastTheKey *past)
{
	int endingSignal = 0;
	long long finishBy = finishing ? MonotonicMilliseconds() + kFinishingMilliseconds : 0;
	for (;;) {
		if (finishBy != 0) {
			while (pending.length > 0 && TakeKeyPress(keys, pending, false) >= 0) {
			}
		}
		// Inside a key's bytes or a reply a pause decides; inside a paste
		// only a long silence does.
		int timeout = -1;
		bool silenceEndsPaste = false;
		if (PauseDecides(pending)) {
			timeout = kKeyPauseMilliseconds;
		} else if (pending.passage == Passage::Paste) {
			timeout = kPasteSilenceMilliseconds;
			silenceEndsPaste = true;
		}
		if (finishBy != 0) {
			const long long left = finishBy - MonotonicMilliseconds();
			if (NothingUndecided(pending) || left <= 0)
				return {-1, endingSignal, false};
			if (timeout < 0 || left < timeout) {
				timeout = static_cast<int>(left);
				silenceEndsPaste = false;
			}
		}
		pollfd watched[3] = {{terminal.descriptor, POLLIN, 0},
		                     {signals.descriptor, POLLIN, 0},
		                     {reader.ended, POLLIN, 0}};
		const int ready = poll(watched, 3, timeout);
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			return {-1, endingSignal, false};
		}
		if ((watched[2].revents & POLLIN) != 0)
			ReapEndedTerminfoReader(reader);

		if ((watched[1].revents & POLLIN) != 0) {
			const int signal = ReadSignal(signals.descriptor);
			if (EndsTheProgram(signal)) {
				if (finishBy != 0 || NothingUndecided(pending))
					return {-1, FirstSignal(endingSignal, signal), false};
				endingSignal = signal;
				finishBy = MonotonicMilliseconds() + kFinishingMilliseconds;
				continue;
			}
			if (signal != 0) {
				const TerminalAwaited followed =
				    FollowJobControl(terminal, signals, signal);
				if (!followed.ours)
					return {-1,
					        FirstSignal(endingSignal, followed.endingSignal),
					        false};
				continue;
			}
		}

		const bool inputPaused = ready == 0;
		if (inputPaused && silenceEndsPaste)
			EndSilentPaste(pending);
		if (!inputPaused && watched[0].revents == 0)
			continue; // only a signal that changes nothing
		if (!inputPaused) {
			// Hung up, or an error with nothing to read.
			if ((watched[0].revents & POLLIN) == 0)
				return {-1, endingSignal, true};
			const ssize_t got =
			    read(terminal.descriptor, pending.bytes + pending.length, 1);
			if (got < 0 && (errno == EINTR || errno == EAGAIN))
				continue;
			// Refused to a process the shell has taken the terminal from
			// while it ran, since the SIGTTIN that would stop it is
			// watched: followed as that signal.
			if (got < 0 && errno == EIO && !InTheForeground(terminal.descriptor)) {
				const TerminalAwaited followed =
				    FollowJobControl(terminal, signals, SIGTTIN);
				if (!followed.ours)
					return {-1,
					        FirstSignal(endingSignal, followed.endingSignal),
					        false};
				continue;
			}
			if (got <= 0)
				return {-1, endingSignal, true};
			Record(past, pending.bytes + pending.length, 1);
			++pending.length;
		}

		const int code = TakeKeyPress(keys, pending, inputPaused);
		if (code >= 0 && finishBy == 0)
			return {code, 0, false};
	}
}

// What was read past the key goes back, all of it: where it begins a key,
// that key is read to its end first, and no further, so that it goes back
// whole. Where that can't be done (something is queued behind it, the
// kernel refuses, the bytes hold a reply), it is lost whole, never a part
// of a key, and nothing queued behind it is ever taken.
void FinishWhatWasReadPastTheKey(Terminal &terminal, const TerminalKeys &keys,
                                 const WatchedSignals &signals, TerminfoReader &reader,
                                 PendingInput &pending, KeyRead &key)
{
	ReadPastTheKey past{};
	Record(&past, pending.bytes, pending.length);
	const KeyRead rest = ReadKey(terminal, keys, signals, reader, pending, true, &past);
	key.endingSignal = rest.endingSignal;
	key.hungUp = rest.hungUp;
	if (NothingUndecided(pending) && rest.endingSignal == 0 && !rest.hungUp &&
	    !past.overflowed && HoldsOnlyKeyPresses(keys, past.bytes, past.length))
		(void)GiveBack(terminal.descriptor, past.bytes, past.length);
}

// A terminal that hangs up sends SIGHUP to its session's leader, in a race
// with the read that finds it gone. Where SIGHUP is watched it is given the
// key pause to come, so that the program ends as that signal ends it
// whichever comes first; where none comes (a read that failed, a job whose
// session leader passes nothing on), the wait ends as a failed read ends
// it. Returns the signal that ends the program, or 0.
int AwaitHangUpSignal(const WatchedSignals &signals)
{
	if ((signals.watched & SignalBit(SIGHUP)) == 0)
		return 0;
	const long long deadline = MonotonicMilliseconds() + kKeyPauseMilliseconds;
	for (;;) {
		const long long left = deadline - MonotonicMilliseconds();
		pollfd watched{signals.descriptor, POLLIN, 0};
		const int ready = left > 0 ? poll(&watched, 1, static_cast<int>(left)) : 0;
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			return 0;
		// SIGCONT comes with the hang-up's SIGHUP, and is no end.
		const int signal = ReadSignal(signals.descriptor);
		if (EndsTheProgram(signal))
			return signal;
	}
}

// Writes what the C library holds for standard output. A pipe whose
// reader has gone fails the write with SIGPIPE, held blocked here where
// the caller left it to its default: that one is the program's own, which
// the kernel queues for this thread alone (one sent with kill waits for
// the whole process), and it ends nothing, as a failed write ends nothing.
void FlushHeldOutput(SignalSet watched)
{
	if (fflush(stdout) == 0 || errno != EPIPE || (watched & SignalBit(SIGPIPE)) == 0)
		return;
	sigset_t brokenPipe;
	sigemptyset(&brokenPipe);
	(void)sigaddset(&brokenPipe, SIGPIPE);
	const timespec atOnce{0, 0};
	(void)sigtimedwait(&brokenPipe, nullptr, &atOnce);
}

// Writes out what the C library still holds for standard output: the
// line, for a file or a pipe. Ending by a signal skips the normal exit that
// would write it, so it goes out here, before the signals are let through.
// Where the output has no room for it (a pipe its reader does not empty),
// the write waits for room with the signals watched, and one that would end
// the program ends the wait for room; once a signal is to end the program,
// the line goes out only if there is room for it now. Returns the signal
// that ends the program, or 0.
int WriteHeldOutput(const WatchedSignals &signals, int endingSignal)
{
	if (__fpending(stdout) == 0)
		return endingSignal;
	for (;;) {
		pollfd watched[2] = {{fileno(stdout), POLLOUT, 0}, {signals.descriptor, POLLIN, 0}};
		const int ready = endingSignal != 0 ? poll(watched, 1, 0) : poll(watched, 2, -1);
		if (ready < 0 && errno == EINTR)
			continue;
		// Room, or an output that fails at once (closed, its reader gone).
		if (ready > 0 && watched[0].revents != 0) {
			FlushHeldOutput(signals.watched);
			return endingSignal;
		}
		if (ready < 0 || endingSignal != 0)
			return endingSignal;
		const int signal = ReadSignal(signals.descriptor);
		if (StopsTheProgram(signal))
			StopAsTheSignalWould(signal);
		if (EndsTheProgram(signal))
			endingSignal = signal;
	}
}

// The wait on the terminal, open as `descriptor`, to its end. Kept apart
// from WaitForKey and never inlined there, so that a run with no terminal,
// as services and scripts have, does not pay for this frame, which holds
// the entry's table: every frame is written at both ends.
[[gnu::noinline]] int WaitOnTerminal(int descriptor)
{
	Terminal terminal{
	    .descriptor = descriptor, .modeToPutBack = {}, .keyMode = {}, .inKeyMode = false};

	// Without the descriptor the signals could not be seen to, and one that
	// ended the program would leave the terminal in key mode: no wait, as
	// with no terminal.
	const SignalSet watchedSignals = SignalsToWatch();
	SignalSet savedMask = 0;
	const WatchedSignals signals{WatchSignals(watchedSignals, savedMask), watchedSignals};
	if (signals.descriptor < 0) {
		(void)close(terminal.descriptor);
		return -1;
	}

	TerminfoReader reader{.process = -1, .results = -1, .ended = -1, .received = 0};
	TerminalKeys keys{};
	PendingInput pending{};
	KeyRead key{-1, AwaitTheEntrysKeys(terminal.descriptor, signals.descriptor, reader, keys),
	            false};
	if (key.endingSignal == 0) {
		const TerminalAwaited keyMode = EnterKeyModeInTheForeground(terminal, signals);
		key.endingSignal = keyMode.endingSignal;
		if (keyMode.ours) {
			key = ReadKey(terminal, keys, signals, reader, pending, false, nullptr);
			if (key.code >= 0 && pending.length > 0)
				FinishWhatWasReadPastTheKey(terminal, keys, signals, reader,
				                            pending, key);
		}
		PutModeBack(terminal);
	}
	if (key.hungUp && key.endingSignal == 0)
		key.endingSignal = AwaitHangUpSignal(signals);
	key.endingSignal = WriteHeldOutput(signals, key.endingSignal);

	ReapTerminfoReader(reader);
	(void)close(signals.descriptor);
	(void)close(terminal.descriptor);
	SetSignalMask(savedMask);

	// The terminal is as it was; now end the way the signal ends a process.
	// As a PID namespace's first process (a container's init) the kernel
	// ignores it, and the status says it all the same, as a shell would.
	// (raise would refuse the C library's own signals, 32 and 33.)
	if (key.endingSignal != 0) {
		(void)kill(getpid(), key.endingSignal);
		// kill returns where the kernel ignores the signal, as above.
		// cppcheck-suppress unreachableCode
		_exit(128 + key.endingSignal);
	}
	return key.code;
}

} // namespace

int WaitForKey(void)
{
	const int terminal =
	    AboveStandardStreams(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
	if (terminal < 0)
		return -1;
	if (StartedAsynchronouslyByAScript()) {
		(void)close(terminal);
		return -1;
	}
	return WaitOnTerminal(terminal);
}
