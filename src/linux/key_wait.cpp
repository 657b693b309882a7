// The key wait on a terminal, in its order (WaitOnTerminal):
// 1. TERM's entry read in a child process, for the terminal's own keys
//    (ReadTheEntry; see terminfo_keys.h);
// 2. key mode, once the terminal's foreground is the process's own group
//    (TakeTheTerminal);
// 3. one key press read from the terminal, never from standard input, and
//    decoded to the code the Windows console gives (ReadKey; see
//    key_decoder.h);
// 4. what the key began read to its end, and what was read past it given
//    back (GiveBackWhatWasReadPastTheKey; see give_back.h); or, where a
//    signal ends the wait, what the terminal was sending taken whole
//    (TakeWhatTheTerminalWasSending);
// 5. the caller's mode put back (see terminal_mode.h), and the line held
//    for a file or a pipe written (WriteHeldOutput);
// 6. the end, as the first signal that would end the program ends it.
// Every wait is one poll (Await); every signal meets one rule (Follow).
// Each part returns what it came to (Outcome), and WaitOnTerminal alone
// decides what comes next.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <time.h>
#include <unistd.h>

#include "linux/descriptors.h"
#include "linux/give_back.h"
#include "linux/job.h"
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
	// From the key read on to the end of what it began: a stop or SIGCONT
	// takes the terminal again.
	bool readingKeys;
	int endingSignal; // the first that would end the program, which it ends by
	int endingsSeen;  // how many have come, so that a later one is seen
};

// What a part of the wait came to.
struct Outcome {
	enum class Seen {
		Nothing, // all it was for, or as far as it goes: read on
		Key,     // a key press, `value` its code
		Ending,  // a signal that would end the program, `value`
		HungUp,  // the terminal went away, or can't be read
		Lost,    // the terminal is no longer the process's to hold in key mode, or
		         // can't be waited on
		Bound,   // its time ran out first
	};
	Seen seen;
	int value;
};
using Seen = Outcome::Seen;

constexpr Outcome kNothing{Seen::Nothing, 0};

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

// A signal that would end the program ends the wait (Ending), and the first
// is the one the program ends by; a stop (SIGTSTP, SIGTTIN, SIGTTOU) puts
// the mode back, then stops the process. The wait for the foreground takes
// only this much of the rule (Follow), as the rest would call it again.
Outcome EndOrStop(Wait &wait, int signal)
{
	if (EndsTheProgram(signal)) {
		if (wait.endingSignal == 0)
			wait.endingSignal = signal;
		++wait.endingsSeen;
		return {Seen::Ending, signal};
	}
	if (StopsTheProgram(signal)) {
		PutModeBack(wait.terminal);
		StopAsTheSignalWould(signal);
	}
	return kNothing;
}

// Follows every signal there is now, to one that would end the program
// (Ending). `continued` says whether SIGCONT came among them.
Outcome FollowTheSignalsThere(Wait &wait, bool &continued)
{
	while (Await(wait, kNothingElse, MonotonicMilliseconds()).signalled) {
		const int signal = ReadSignal(wait.signals.descriptor);
		const Outcome followed = EndOrStop(wait, signal);
		if (followed.seen != Seen::Nothing)
			return followed;
		if (signal == 0)
			break;
		continued = continued || signal == SIGCONT;
	}
	return kNothing;
}

bool InTheForeground(const Wait &wait)
{
	return ForegroundGroup(wait.terminal.descriptor) == getpgrp();
}

// Nothing once the terminal's foreground is the process's own group, as
// the mode may be changed only from there. In the background the process
// stops as the kernel would stop it for the change, with SIGTTOU and its
// whole group, so that `fg` brings it back as any job. Ending where a
// signal that would end the program comes meanwhile (kill and timeout send
// SIGCONT after theirs); Lost where the process can't stop so: an orphaned
// group, or SIGTTOU ignored or blocked by the caller, and so not watched.
Outcome AwaitTheForeground(Wait &wait)
{
	for (;;) {
		// The signals already there first: one that would end the program,
		// sent while it was stopped (`kill %1` sends SIGTERM with the
		// SIGCONT that continued it), ends it whatever its number, before
		// the terminal is taken from the shell, before the stop this
		// process sends itself, and before the mask is put back where
		// there is no wait.
		bool continued = false;
		Outcome followed = FollowTheSignalsThere(wait, continued);
		if (followed.seen != Seen::Nothing)
			return followed;
		const pid_t group = ForegroundGroup(wait.terminal.descriptor);
		if (group == getpgrp())
			return kNothing;
		if (group < 0 || (wait.signals.watched & SignalBit(SIGTTOU)) == 0)
			return {Seen::Lost, 0};
		if (continued)
			continue;
		// The rest of the group stops at once; this process once it reads
		// its own SIGTTOU, by the rule.
		(void)kill(0, SIGTTOU);
		followed = FollowTheSignalsThere(wait, continued);
		if (followed.seen != Seen::Nothing)
			return followed;
		// `fg` gives the terminal before it continues the job. Otherwise
		// the stop was carried out only where SIGCONT came (`bg`, to stop
		// again): in an orphaned group the kernel drops it.
		if (!continued && !InTheForeground(wait))
			return {Seen::Lost, 0};
	}
}

// 2. Key mode, once the terminal's foreground is the process's own group:
// Nothing where it is held from then on.
Outcome TakeTheTerminal(Wait &wait)
{
	const Outcome foreground = AwaitTheForeground(wait);
	if (foreground.seen != Seen::Nothing)
		return foreground;
	return TakeKeyMode(wait.terminal) ? kNothing : Outcome{Seen::Lost, 0};
}

// The one rule for a signal, in every part of the wait: one that would end
// the program is returned, a stop is carried out (EndOrStop), and on the
// way back from a stop, or on SIGCONT, the terminal is taken again where
// the wait holds key mode, over the mode the shell left.
Outcome Follow(Wait &wait, int signal)
{
	const Outcome followed = EndOrStop(wait, signal);
	if (followed.seen == Seen::Nothing && wait.readingKeys &&
	    (StopsTheProgram(signal) || signal == SIGCONT))
		return TakeTheTerminal(wait);
	return followed;
}

// 1. TERM's entry, for no longer than its deadline; the keys stay empty
// unless the whole entry came in time. Ending where a signal that would
// end the program came meanwhile.
Outcome ReadTheEntry(Wait &wait)
{
	if (!StartTerminfoReader(wait.terminal.descriptor, wait.reader))
		return kNothing;
	const long long deadline = MonotonicMilliseconds() + kEntryDeadlineMilliseconds;
	Outcome read = kNothing;
	bool complete = false;
	while (!complete && read.seen == Seen::Nothing) {
		const Woken woken = Await(wait, {wait.reader.results, POLLIN, 0}, deadline);
		if (woken.timedOut || woken.failed)
			break;
		if (woken.signalled)
			read = Follow(wait, ReadSignal(wait.signals.descriptor));
		else
			complete = ReceiveTerminfoKeys(wait.reader, wait.keys);
	}
	if (!complete)
		wait.keys = TerminalKeys{};
	StopReceivingTerminfoKeys(wait.reader);
	return read;
}

// One byte of the terminal's, read into `pending`, without
// blocking: a byte that another reader of the terminal took first sends the
// wait back to poll, where signals are still seen. A read refused to a
// process the shell has taken the terminal from while it ran is what
// SIGTTIN would have been, as that signal is watched.
Outcome ReadAByte(Wait &wait, short events)
{
	if ((events & POLLIN) != 0) {
		PendingInput &pending = wait.pending;
		const ssize_t got =
		    read(wait.terminal.descriptor, pending.bytes + pending.length, 1);
		if (got == 1) {
			++pending.length;
			return kNothing;
		}
		if (got < 0 && (errno == EINTR || errno == EAGAIN))
			return kNothing;
		if (got < 0 && errno == EIO && !InTheForeground(wait))
			return Follow(wait, SIGTTIN);
	}
	return {Seen::HungUp, 0};
}

// When the silence that decides what is pending ends, or no deadline.
long long SilenceEnds(const PendingInput &pending)
{
	const int silence = SilenceThatDecides(pending);
	return silence < 0 ? kNoDeadline : MonotonicMilliseconds() + silence;
}

// One step of the key read, until `bound` at the latest: waits for a byte
// of the terminal's or a signal, follows the signal, or reads the byte and
// takes what it decides. Where what is pending falls silent for as long as
// decides it, before the bound, that silence decides it.
Outcome ReadAStep(Wait &wait, long long bound)
{
	const long long silenceEnds = SilenceEnds(wait.pending);
	const bool silenceFirst =
	    silenceEnds != kNoDeadline && (bound == kNoDeadline || silenceEnds < bound);
	const Woken woken =
	    Await(wait, {wait.terminal.descriptor, POLLIN, 0}, silenceFirst ? silenceEnds : bound);
	if (woken.failed)
		return {Seen::Lost, 0};
	if (woken.timedOut && !silenceFirst)
		return {Seen::Bound, 0};
	if (woken.signalled)
		return Follow(wait, ReadSignal(wait.signals.descriptor));
	if (!woken.timedOut) {
		const Outcome read = ReadAByte(wait, woken.events);
		if (read.seen != Seen::Nothing)
			return read;
	}
	const int code = TakeKeyPress(wait.keys, wait.pending, woken.timedOut);
	return code >= 0 ? Outcome{Seen::Key, code} : kNothing;
}

// 3. Reads byte by byte until the bytes make one key press (Key, with its
// code): one byte at a time leaves what was typed after the key in the
// terminal. Else how the wait ends without a key: a signal that would end
// the program, the terminal gone, or the terminal no longer the process's.
Outcome ReadKey(Wait &wait)
{
	for (;;) {
		const Outcome step = ReadAStep(wait, kNoDeadline);
		if (step.seen != Seen::Nothing)
			return step;
	}
}

// 4. Reads on to the end of what the read is inside of: a reply, a long
// report or a paste still coming, or a key whose first bytes it holds, so
// that nothing of it reaches the next reader. It takes the keys it holds
// before it reads again, so never reads past them, and goes on no longer
// than `deadline`. Once a signal that would end the program has come
// after the first `endingsBefore`, it waits for nothing more, but still
// reads what has come, which holds the rest of a key begun, and decides
// what that leaves begun as the pause would. Nothing once all is decided;
// else what cut it short: the terminal gone or lost, or the deadline.
Outcome ReadToTheEndOfWhatWasBegun(Wait &wait, long long deadline, int endingsBefore)
{
	for (;;) {
		const bool hurried = wait.endingsSeen > endingsBefore;
		while (wait.pending.length > 0 &&
		       TakeKeyPress(wait.keys, wait.pending, false) >= 0) {
		}
		if (hurried && QueuedInput(wait.terminal.descriptor) == 0) {
			while (TakeKeyPress(wait.keys, wait.pending, true) >= 0) {
			}
		}
		if (HoldsNothingUndecided(wait.pending))
			return kNothing;
		const Outcome step = ReadAStep(wait, hurried ? MonotonicMilliseconds() : deadline);
		if (step.seen != Seen::Nothing && step.seen != Seen::Key &&
		    step.seen != Seen::Ending)
			return step;
	}
}

// From now on, the key presses taken are kept to be given back.
void KeepWhatIsTypedFromNow(Wait &wait)
{
	wait.pending.typed.length = 0;
	wait.pending.typed.overflowed = false;
}

// The key presses kept go back to the terminal, where the read that took
// them ended with all it began decided; else they are lost whole, never a
// part of a key.
void GiveBackWhatWasTyped(Wait &wait, const Outcome &read)
{
	const TypedInput &typed = wait.pending.typed;
	if (read.seen == Seen::Nothing && !typed.overflowed)
		(void)GiveBack(wait.terminal.descriptor, typed.bytes, typed.length);
}

// The key presses read past the key go back, all of them. Where their
// bytes begin a key, that key is read to its end first, and no further, so
// that it goes back whole; a reply or report among them is taken and never
// goes back. Where they can't go back (something is queued behind them, the
// kernel refuses), they are lost whole, and nothing queued behind them is
// ever taken. Returns what cut the read to the end short, where anything
// did.
Outcome GiveBackWhatWasReadPastTheKey(Wait &wait)
{
	KeepWhatIsTypedFromNow(wait);
	const Outcome read = ReadToTheEndOfWhatWasBegun(
	    wait, MonotonicMilliseconds() + kFinishingMilliseconds, wait.endingsSeen);
	GiveBackWhatWasTyped(wait, read);
	return read;
}

// 4, where a signal ends the wait: what the key read began is read to its
// end, and then what the terminal had sent already (the signal and its
// bytes may come together), for kFinishingMilliseconds in all. Replies,
// reports and pastes at its front are taken; from the first typed key on,
// all that is queued is read and its key presses given back, as after a
// key, so that none is lost or moved and no reply reaches the next
// program. Only from the foreground, and only in the process's own key
// mode: what a shell that took the terminal meanwhile holds is its own,
// and in a shell's mode the terminal hands over lines, not keys. Returns
// what cut it short, where anything did.
Outcome TakeWhatTheTerminalWasSending(Wait &wait)
{
	if (!StillInKeyMode(wait.terminal))
		return kNothing;
	const long long deadline = MonotonicMilliseconds() + kFinishingMilliseconds;
	// Only a signal after the one the program ends by hurries the read.
	const int endingsBefore = wait.endingsSeen;
	Outcome read = ReadToTheEndOfWhatWasBegun(wait, deadline, endingsBefore);
	bool keysBegun = false;
	while (read.seen == Seen::Nothing && !wait.pending.typed.overflowed &&
	       MonotonicMilliseconds() < deadline && InTheForeground(wait) &&
	       QueuedInput(wait.terminal.descriptor) > 0) {
		if (!keysBegun) // what was taken is the terminal's own
			KeepWhatIsTypedFromNow(wait);
		read = ReadAByte(wait, POLLIN);
		if (read.seen == Seen::Nothing)
			read = ReadToTheEndOfWhatWasBegun(wait, deadline, endingsBefore);
		keysBegun = keysBegun || wait.pending.typed.length > 0;
	}
	if (keysBegun)
		GiveBackWhatWasTyped(wait, read);
	return read;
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
		(void)Follow(wait, ReadSignal(wait.signals.descriptor));
}

// 5. The line still held for a file or a pipe: ending by a signal skips
// the exit that would write it. Where the output has no room for it (a
// pipe its reader does not empty), the write waits for room, and a signal
// that would end the program ends that wait; where one has come already,
// the line goes out only if there is room for it now.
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
		// quiet_broken_pipes.h).
		if (woken.events != 0) {
			(void)fflush(stdout);
			return;
		}
		if (!woken.signalled)
			return;
		(void)Follow(wait, ReadSignal(wait.signals.descriptor));
	}
}

// The wait on the terminal, open as `descriptor`, to its end: the one
// place that decides, from what each part came to, what comes next. Never
// inlined into WaitForKey, so that a run with no terminal, as services and
// scripts make, does not write this frame, which holds the entry's table.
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
	               .complete = false,
	               .part = {},
	               .partLength = 0,
	               .childSignalChanged = false,
	               .childSignalBefore = {}},
	    .keys = {},
	    .pending = {},
	    .readingKeys = false,
	    .endingSignal = 0,
	    .endingsSeen = 0,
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
	bool hungUp = false;
	Outcome read = ReadTheEntry(wait);
	if (read.seen == Seen::Nothing) {
		read = TakeTheTerminal(wait);
		wait.readingKeys = read.seen == Seen::Nothing;
		if (wait.readingKeys)
			read = ReadKey(wait);
		Outcome after = kNothing;
		if (read.seen == Seen::Key) {
			code = read.value;
			if (wait.pending.length > 0)
				after = GiveBackWhatWasReadPastTheKey(wait);
		} else if (read.seen == Seen::Ending) {
			after = TakeWhatTheTerminalWasSending(wait);
		}
		hungUp = read.seen == Seen::HungUp || after.seen == Seen::HungUp;
		wait.readingKeys = false;
		PutModeBack(wait.terminal);
	}
	if (hungUp && wait.endingSignal == 0)
		AwaitTheHangUpSignal(wait);
	WriteHeldOutput(wait);

	KillAndReapTerminfoReader(wait.reader);
	(void)close(wait.signals.descriptor);
	(void)close(descriptor);

	// 6. The terminal is as it was; now end the way the signal ends a
	// process, every other signal still held off: one still pending (a
	// stop, the one this process sent itself for the background among
	// them) or one coming now must not stop or end it first.
	if (wait.endingSignal != 0)
		EndAsTheSignalWould(wait.endingSignal);
	SetSignalMask(savedMask);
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
