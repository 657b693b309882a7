// The key wait on a terminal, in its order:
// 1. TERM's entry read in a child process, for the terminal's own keys
//    (see terminfo_keys.h);
// 2. key mode, once the terminal's foreground is the process's own group;
// 3. one key press read from the terminal, never from standard input, and
//    decoded to the code the Windows console gives (see key_decoder.h);
// 4. what the key began, or a signal came inside of, read to its end, and
//    what was read past the key given back (see give_back.h);
// 5. the caller's mode put back (see terminal_mode.h), and the line held
//    for a file or a pipe written;
// 6. the end, as the first signal that would end the program ends it.
// Every wait is one poll (Await); every signal meets one rule
// (FollowSignal).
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
#include "linux/key_decoder.h"
#include "linux/signals.h"
#include "linux/terminal_mode.h"
#include "linux/terminfo_keys.h"
#include "platform.h"

namespace {

// How long the terminal's entry may take to read before the wait begins
// without it: a millisecond or two from a local disk, for good from a
// stalled network mount.
constexpr int kEntryDeadlineMilliseconds = 300;

// How long, once the program is to end or the key has been read, the read
// may go on taking whole what it is inside of. A terminal sends a reply of
// hundreds of kilobytes well within it, read a byte at a time.
constexpr int kFinishingMilliseconds = 2000;

long long MonotonicMilliseconds()
{
	timespec now{};
	(void)clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// All one wait on the terminal holds.
struct Wait {
	Terminal terminal;
	WatchedSignals signals;
	TerminfoReader reader;
	TerminalKeys keys;
	PendingInput pending;
	int endingSignal;  // the first signal that would end the program, or 0
	bool holdsKeyMode; // key mode taken, the terminal the process's own
	bool hungUp;       // the terminal went away, or can't be read
};

// What one wait saw.
struct Woken {
	bool signalled; // a signal is there to read
	short events;   // of the descriptor waited on
	bool timedOut;
	bool failed;
};

constexpr pollfd kNothingElse{-1, 0, 0};
constexpr long long kNoDeadline = 0;

// Waits for `what`, a signal or, while it runs, the entry's reader's end,
// which is reaped as it comes, until `deadline` (on the monotonic clock)
// has passed; one already past polls once. An interrupted poll waits again
// for the time left.
Woken Await(Wait &wait, pollfd what, long long deadline)
{
	for (;;) {
		int timeout = -1;
		if (deadline != kNoDeadline) {
			const long long left = deadline - MonotonicMilliseconds();
			timeout = left > 0 ? static_cast<int>(left) : 0;
		}
		pollfd watched[3] = {
		    what, {wait.signals.descriptor, POLLIN, 0}, {wait.reader.ended, POLLIN, 0}};
		const int ready = poll(watched, 3, timeout);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready < 0)
			return {.signalled = false, .events = 0, .timedOut = false, .failed = true};
		if ((watched[2].revents & POLLIN) != 0) {
			ReapTerminfoReaderAsItEnds(wait.reader);
			if (ready == 1)
				continue;
		}
		return {.signalled = (watched[1].revents & POLLIN) != 0,
		        .events = watched[0].revents,
		        .timedOut = ready == 0,
		        .failed = false};
	}
}

// The one rule for a signal, in every part of the wait:
// 1. one that would end the program is kept, the first that came;
// 2. one that stops it (SIGTSTP, SIGTTIN, SIGTTOU): the mode put back,
//    then the stop it would make, as a shell expects;
// 3. after a stop, or on SIGCONT, the key read takes the terminal again
//    (see FollowSignalInTheKeyRead). True where that is due.
bool Follow(Wait &wait, int signal)
{
	if (EndsTheProgram(signal)) {
		if (wait.endingSignal == 0)
			wait.endingSignal = signal;
		return false;
	}
	if (StopsTheProgram(signal)) {
		PutModeBack(wait.terminal);
		StopAsTheSignalWould(signal);
	}
	return StopsTheProgram(signal) || signal == SIGCONT;
}

// Reads the signal there is and follows it; returns it, or 0 for none.
int FollowSignal(Wait &wait)
{
	const int signal = ReadSignal(wait.signals.descriptor);
	(void)Follow(wait, signal);
	return signal;
}

bool InTheForeground(const Wait &wait)
{
	return ForegroundGroup(wait.terminal.descriptor) == getpgrp();
}

// True once the terminal's foreground is the process's own group, as the
// mode may be changed only from there. In the background the process stops
// as the kernel would stop it for the change, with SIGTTOU and its whole
// group, so that `fg` brings it back as any job. False where a signal that
// would end the program comes meanwhile (kill and timeout send SIGCONT
// after theirs), or where the process can't stop so: an orphaned group, or
// SIGTTOU ignored or blocked by the caller, and so not watched.
bool AwaitTheForeground(Wait &wait)
{
	for (;;) {
		const pid_t group = ForegroundGroup(wait.terminal.descriptor);
		if (group == getpgrp())
			return true;
		if (group < 0 || (wait.signals.watched & SignalBit(SIGTTOU)) == 0)
			return false;
		// The rest of the group stops at once; this process once it reads
		// its own SIGTTOU, by the rule.
		(void)kill(0, SIGTTOU);
		bool continued = false;
		while (Await(wait, kNothingElse, MonotonicMilliseconds()).signalled) {
			const int signal = FollowSignal(wait);
			if (EndsTheProgram(signal))
				return false;
			if (signal == 0)
				break;
			continued = continued || signal == SIGCONT;
		}
		// `fg` gives the terminal before it continues the job. Otherwise
		// the stop was carried out only where SIGCONT came (`bg`, to stop
		// again): in an orphaned group the kernel drops it.
		if (!continued && !InTheForeground(wait))
			return false;
	}
}

// Key mode, once the terminal's foreground is the process's own group.
// Held from then on, or nothing where the terminal can't be had.
void TakeTheTerminal(Wait &wait)
{
	wait.holdsKeyMode = AwaitTheForeground(wait) && TakeKeyMode(wait.terminal);
}

// The rule's third step, in the key read, which alone holds key mode: the
// foreground and key mode again, over the mode the shell left, after a
// stop or on SIGCONT. Returns the signal read, or 0 for none.
int FollowSignalInTheKeyRead(Wait &wait)
{
	const int signal = ReadSignal(wait.signals.descriptor);
	if (Follow(wait, signal))
		TakeTheTerminal(wait);
	return signal;
}

// 1. TERM's entry, for no longer than its deadline; the keys stay empty
// unless the whole entry came in time.
void ReadTheEntry(Wait &wait)
{
	if (!StartTerminfoReader(wait.terminal.descriptor, wait.reader))
		return;
	const long long deadline = MonotonicMilliseconds() + kEntryDeadlineMilliseconds;
	bool complete = false;
	while (!complete && wait.endingSignal == 0) {
		const Woken woken = Await(wait, {wait.reader.results, POLLIN, 0}, deadline);
		if (woken.timedOut || woken.failed)
			break;
		if (woken.signalled)
			(void)FollowSignal(wait);
		else
			complete = ReceiveTerminfoKeys(wait.reader, wait.keys);
	}
	if (!complete)
		wait.keys = TerminalKeys{};
	StopReceivingTerminfoKeys(wait.reader);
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

// One byte of the terminal's, read into `pending` without blocking: a byte
// that another reader of the terminal took first sends the wait back to
// poll, where signals are still seen. False where none can come: the
// terminal hung up or failed, or is no longer the process's.
bool ReadAByte(Wait &wait, short events, ReadPastTheKey *past)
{
	if ((events & POLLIN) != 0) {
		PendingInput &pending = wait.pending;
		const ssize_t got =
		    read(wait.terminal.descriptor, pending.bytes + pending.length, 1);
		if (got == 1) {
			Record(past, pending.bytes + pending.length, 1);
			++pending.length;
			return true;
		}
		if (got < 0 && (errno == EINTR || errno == EAGAIN))
			return true;
		// Refused to a process the shell has taken the terminal from while
		// it ran, as SIGTTIN is watched: followed as that signal.
		if (got < 0 && errno == EIO && !InTheForeground(wait)) {
			if (Follow(wait, SIGTTIN))
				TakeTheTerminal(wait);
			return wait.holdsKeyMode;
		}
	}
	wait.hungUp = true;
	return false;
}

// What one step of the key read came to.
struct Step {
	int code;          // of the key the step completed, or -1
	int signal;        // the one it followed, or 0
	bool boundReached; // no byte came before the step's bound
	bool gone;         // the terminal went away, or is no longer the process's
};

// When the silence that decides what is pending ends, or no deadline.
long long SilenceEnds(const PendingInput &pending)
{
	const int silence = SilenceThatDecides(pending);
	return silence < 0 ? kNoDeadline : MonotonicMilliseconds() + silence;
}

// One step of the key read, until `bound` at the latest: waits for a byte
// of the terminal's or a signal, follows the signal, or reads the byte
// (recorded in `past`, where given) and takes what it decides. Where what
// is pending falls silent for as long as decides it, before the bound, that
// silence decides it.
Step ReadAStep(Wait &wait, long long bound, ReadPastTheKey *past)
{
	const long long silenceEnds = SilenceEnds(wait.pending);
	const bool silenceFirst =
	    silenceEnds != kNoDeadline && (bound == kNoDeadline || silenceEnds < bound);
	const Woken woken =
	    Await(wait, {wait.terminal.descriptor, POLLIN, 0}, silenceFirst ? silenceEnds : bound);
	Step step{.code = -1,
	          .signal = 0,
	          .boundReached = woken.timedOut && !silenceFirst,
	          .gone = woken.failed};
	if (woken.failed || step.boundReached)
		return step;
	if (woken.signalled) {
		step.signal = FollowSignalInTheKeyRead(wait);
		return step;
	}
	if (!woken.timedOut && !ReadAByte(wait, woken.events, past)) {
		step.gone = true;
		return step;
	}
	step.code = TakeKeyPress(wait.keys, wait.pending, woken.timedOut);
	return step;
}

// 3. Reads byte by byte until the bytes make one key press, and returns its
// code: one byte at a time leaves what was typed after the key in the
// terminal. -1 where the wait ends without a key: a signal that would end
// the program, the terminal gone, or the terminal no longer the process's.
int ReadKey(Wait &wait)
{
	for (;;) {
		if (wait.endingSignal != 0 || !wait.holdsKeyMode)
			return -1;
		const Step step = ReadAStep(wait, kNoDeadline, nullptr);
		if (step.gone)
			return -1;
		if (step.code >= 0)
			return step.code;
	}
}

// 4. Reads on to the end of what the read is inside of: a reply, a long
// report or a paste still coming, or a key whose first bytes it holds, so
// that nothing of it reaches the next reader. It takes the keys it holds
// before it reads again, so never reads past them, and goes on no longer
// than kFinishingMilliseconds; a signal that would end the program, or the
// terminal gone, ends it at once. What it reads goes to `past`, where given.
void ReadToTheEndOfWhatWasBegun(Wait &wait, ReadPastTheKey *past)
{
	const long long deadline = MonotonicMilliseconds() + kFinishingMilliseconds;
	for (;;) {
		while (wait.pending.length > 0 &&
		       TakeKeyPress(wait.keys, wait.pending, false) >= 0) {
		}
		if (HoldsNothingUndecided(wait.pending) || !wait.holdsKeyMode)
			return;
		const Step step = ReadAStep(wait, deadline, past);
		if (step.gone || EndsTheProgram(step.signal) || step.boundReached)
			return;
	}
}

// What was read past the key goes back, all of it: where it begins a key,
// that key is read to its end first, and no further, so that it goes back
// whole. Where that can't be done (something is queued behind it, the
// kernel refuses, it holds a reply), it is lost whole, never a part of a
// key, and nothing queued behind it is ever taken.
void GiveBackWhatWasReadPastTheKey(Wait &wait)
{
	ReadPastTheKey past{};
	Record(&past, wait.pending.bytes, wait.pending.length);
	wait.pending.tookOtherThanKeys = false;
	ReadToTheEndOfWhatWasBegun(wait, &past);
	if (HoldsNothingUndecided(wait.pending) && !wait.pending.tookOtherThanKeys &&
	    wait.endingSignal == 0 && !wait.hungUp && wait.holdsKeyMode && !past.overflowed)
		(void)GiveBack(wait.terminal.descriptor, past.bytes, past.length);
}

// 4, where a signal ends the wait: what the key read began is read to its
// end, and then what the terminal had sent already, should the signal and
// its bytes have come together, for no longer than kFinishingMilliseconds.
// Replies, reports and pastes at its front are taken whole, each as the
// key read takes it; from the first typed key on, all that is queued is
// read and given back whole, as what is read past a key is, so that none
// of it is moved.
void TakeWhatTheTerminalWasSending(Wait &wait)
{
	ReadToTheEndOfWhatWasBegun(wait, nullptr);
	const long long deadline = MonotonicMilliseconds() + kFinishingMilliseconds;
	ReadPastTheKey keys{};
	bool keysBegun = false;
	// Only from the terminal's foreground: what a shell that has taken the
	// terminal meanwhile holds is its own.
	while (HoldsNothingUndecided(wait.pending) && wait.holdsKeyMode && !keys.overflowed &&
	       MonotonicMilliseconds() < deadline && InTheForeground(wait) &&
	       QueuedInput(wait.terminal.descriptor) > 0) {
		if (!keysBegun)
			keys = ReadPastTheKey{};
		wait.pending.tookOtherThanKeys = false;
		if (!ReadAByte(wait, POLLIN, &keys))
			return;
		ReadToTheEndOfWhatWasBegun(wait, &keys);
		keysBegun = keysBegun || (keys.length > 0 && !wait.pending.tookOtherThanKeys);
	}
	if (keysBegun && HoldsNothingUndecided(wait.pending) && !wait.hungUp && wait.holdsKeyMode &&
	    !keys.overflowed)
		(void)GiveBack(wait.terminal.descriptor, keys.bytes, keys.length);
}

// A terminal that hangs up sends SIGHUP to its session's leader, racing the
// read that finds it gone. Where SIGHUP is watched it is given the key
// pause to come, so that the program ends as that signal ends it whichever
// comes first; where none comes (a read that failed, a job whose session
// leader passes nothing on), the wait ends as a failed read ends it.
void AwaitTheHangUpSignal(Wait &wait)
{
	if ((wait.signals.watched & SignalBit(SIGHUP)) == 0)
		return;
	const long long deadline = MonotonicMilliseconds() + kKeyPauseMilliseconds;
	while (wait.endingSignal == 0 && Await(wait, kNothingElse, deadline).signalled)
		(void)FollowSignal(wait);
}

// 5. The line still held for a file or a pipe: ending by a signal skips
// the exit that would write it. Where the output has no room for it (a
// pipe its reader does not empty), the write waits for room, and a signal
// that would end the program ends that wait; once one has come, the line
// goes out only if there is room for it now.
void WriteHeldOutput(Wait &wait)
{
	if (__fpending(stdout) == 0)
		return;
	for (;;) {
		const long long deadline =
		    wait.endingSignal != 0 ? MonotonicMilliseconds() : kNoDeadline;
		const Woken woken = Await(wait, {fileno(stdout), POLLOUT, 0}, deadline);
		// Room, or an output that fails at once (closed, its reader gone).
		// A pipe whose reader has gone fails the write quietly (see
		// signals.h).
		if (woken.events != 0) {
			(void)fflush(stdout);
			return;
		}
		if (!woken.signalled)
			return;
		(void)FollowSignal(wait);
	}
}

// The wait on the terminal, open as `descriptor`, to its end. Never inlined
// into WaitForKey, so that a run with no terminal, as services and scripts
// make, does not write this frame, which holds the entry's table.
[[gnu::noinline]] int WaitOnTerminal(int descriptor)
{
	Wait wait{
	    .terminal = {.descriptor = descriptor,
	                 .modeToPutBack = {},
	                 .keyMode = {},
	                 .inKeyMode = false},
	    .signals = {.descriptor = -1, .watched = SignalsToWatch()},
	    .reader = {.process = -1,
	               .results = -1,
	               .ended = -1,
	               .received = 0,
	               .childSignalChanged = false,
	               .childSignalBefore = {}},
	    .keys = {},
	    .pending = {},
	    .endingSignal = 0,
	    .holdsKeyMode = false,
	    .hungUp = false,
	};
	// Without the descriptor the signals could not be seen to, and one that
	// ended the program would leave the terminal in key mode: no wait, as
	// with no terminal.
	SignalSet savedMask = 0;
	wait.signals.descriptor = WatchSignals(wait.signals.watched, savedMask);
	if (wait.signals.descriptor < 0) {
		(void)close(descriptor);
		return -1;
	}

	int code = -1;
	ReadTheEntry(wait);
	if (wait.endingSignal == 0) {
		TakeTheTerminal(wait);
		code = ReadKey(wait);
		if (code >= 0 && wait.pending.length > 0)
			GiveBackWhatWasReadPastTheKey(wait);
		else if (code < 0 && wait.endingSignal != 0)
			TakeWhatTheTerminalWasSending(wait);
		PutModeBack(wait.terminal);
	}
	if (wait.hungUp && wait.endingSignal == 0)
		AwaitTheHangUpSignal(wait);
	WriteHeldOutput(wait);

	KillAndReapTerminfoReader(wait.reader);
	(void)close(wait.signals.descriptor);
	(void)close(descriptor);
	SetSignalMask(savedMask);

	// 6. The terminal is as it was; now end the way the signal ends a
	// process.
	if (wait.endingSignal != 0)
		EndAsTheSignalWould(wait.endingSignal);
	return code;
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
