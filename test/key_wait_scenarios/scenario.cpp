#include "key_wait_scenarios/scenario.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <random>

#include "key_decoder_cases.h"

namespace {

// The decoder's cases by name: the replies and reports a terminal sends
// unasked, or that a program before this one asked for.
constexpr const char *kReplyCases[] = {
    "focus in",
    "focus out",
    "SGR mouse press",
    "X10 mouse report",
    "cursor position report",
    "a device status reply",
    "a colour reply (OSC)",
    "a colour reply ended by BEL",
    "a setting reply (DCS)",
    "a version reply (DCS)",
    "a graphics reply (APC)",
    "the keyboard protocol's own report",
};

// What the scenarios queue at the terminal at the most: all its input
// holds, 4095 bytes, past which it holds back what is typed in a buffer of
// its own, which the caller's mode, once back, edits and echoes as a line.
constexpr size_t kMostQueued = 4095;

// Keys and what follows them within the key pause, and what the manual
// page leaves for the next program of what follows: the keys typed after
// the key, without the replies among them.
struct KeyAndMore {
	const char *name;
	const char *bytes;
	const char *after;
};
constexpr KeyAndMore kKeysAndMore[] = {
    {"Alt+], then letters", "\x1B]ab", "ab"},
    {"Alt+P, then letters", "\x1BPxy", "xy"},
    {"Alt+_, then letters and Up", "\x1B_ab\x1B[A", "ab\x1B[A"},
    {"Alt+[, then Enter", "\x1B[\r", "\r"},
    {"ESC [ [, then a letter", "\x1B[[a", "a"},
    {"st's Ctrl+Delete, then letters", "\x1B[Mab", "ab"},
    {"Alt+Escape, then a letter", "\x1B\x1Bq", "q"},
    {"Escape, then a focus report and a letter", "\x1B\x1B[Ix", "x"},
    {"Escape, then a paste", "\x1B\x1B[200~pasted\x1B[201~", ""},
    {"Escape, then a colour reply and a letter", "\x1B\x1B]11;rgb:0/0/0\x07z", "z"},
    // A string that never closes was typed: Alt with its introducer, and
    // keys.
    {"a colour reply that never closes", "\x1B]11;rgb:0/0/0", "11;rgb:0/0/0"},
    {"a setting reply that never closes", "\x1BP1$r0m", "1$r0m"},
};

// Passages that come in two, and what the manual page makes of them.
struct InTwo {
	const char *name;
	const char *first;
	const char *rest;
	CutShort cut;
};
constexpr InTwo kInTwo[] = {
    {"a paste", "\x1B[200~first ", "half\x1B[201~", CutShort::PasteGoesOn},
    {"a paste that never closes", "\x1B[200~never closed", "", CutShort::PasteFallsSilent},
    {"a cursor position report", "\x1B[12;40", "R", CutShort::NothingThenKeys},
    {"a mouse report", "\x1B[<0;12;", "5M", CutShort::NothingThenKeys},
    {"a focus report", "\x1B[", "I", CutShort::AltKeyThenTheRest},
    {"a colour reply", "\x1B]11;rgb:0000/", "0000/0000\x07", CutShort::AltKeyThenTheRest},
    {"a setting reply", "\x1BP1$r", "0m\x1B\\", CutShort::AltKeyThenTheRest},
};

// The keys that send the job a signal in the caller's mode.
struct SignalKey {
	const char *name;
	char byte;
	int signal;
};
constexpr SignalKey kSignalKeys[] = {
    {"Ctrl+C", '\x03', SIGINT},
    {"Ctrl+Z", '\x1A', SIGTSTP},
    {"Ctrl+\\", '\x1C', SIGQUIT},
};

// Whether `bytes` begin another case's bytes and are not all of them: a key
// that bytes after it could make into another, which a queue of keys
// typed one after another would change.
bool BeginsAnotherCase(std::string_view bytes)
{
	for (const KeyDecoderCase &other : kKeyDecoderCases) {
		if (other.bytes.size() > bytes.size() && other.bytes.starts_with(bytes))
			return true;
	}
	return false;
}

struct Named {
	std::string name;
	std::string bytes;
};

// The keys of the decoder's cases that are whole, and stay whatever is
// typed after them: each is one key press in any queue.
std::vector<Named> WholeKeys()
{
	std::vector<Named> keys;
	for (const KeyDecoderCase &c : kKeyDecoderCases) {
		if (c.status == KeyDecodeStatus::Key && c.consumed == c.bytes.size() &&
		    !BeginsAnotherCase(c.bytes))
			keys.push_back({c.what, std::string(c.bytes)});
	}
	return keys;
}

std::vector<Named> Replies()
{
	std::vector<Named> replies;
	for (const char *name : kReplyCases) {
		bool found = false;
		for (const KeyDecoderCase &c : kKeyDecoderCases) {
			if (strcmp(c.what, name) == 0) {
				replies.push_back({name, std::string(c.bytes)});
				found = true;
			}
		}
		if (!found) {
			fprintf(stderr, "no decoder case named \"%s\"\n", name);
			abort();
		}
	}
	return replies;
}

// The signals a user or a program sends with kill, the stops and SIGCONT
// more often than the rest; a fault's too, and 32 and 33.
constexpr int kSignalsSent[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGPIPE, SIGSEGV, SIGABRT, 32,      33,      SIGURG,  SIGSTOP,
                                SIGSTOP, SIGSTOP, SIGSTOP, SIGTSTP, SIGTSTP, SIGTTIN, SIGTTOU,
                                SIGCONT, SIGCONT, SIGCONT, SIGCHLD, SIGWINCH};

// Those whose default action ends a process.
bool EndsByDefault(int signal)
{
	constexpr int kNotEnding[] = {SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP,
	                              SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};
	for (const int other : kNotEnding) {
		if (signal == other)
			return false;
	}
	return true;
}

// The signals of faults, which the kernel hands over before any other.
bool IsFaultSignal(int signal)
{
	return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGTRAP ||
	       signal == SIGFPE || signal == SIGSYS;
}

// Of two signals that wait together, the one the kernel hands over first;
// `a` where `b` is none (0), and the other way round.
int HandedOverFirst(int a, int b)
{
	if (a == 0 || b == 0)
		return a == 0 ? b : a;
	if (IsFaultSignal(a) != IsFaultSignal(b))
		return IsFaultSignal(a) ? a : b;
	return a < b ? a : b;
}

bool IsStop(int signal)
{
	return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// A draw from 0 to `count` - 1, the same for a seed on every machine.
size_t Below(std::mt19937_64 &random, size_t count)
{
	return static_cast<size_t>(random() % count);
}

Step DrawStep(std::mt19937_64 &random)
{
	static const std::vector<Named> keys = WholeKeys();
	static const std::vector<Named> replies = Replies();
	// Weights, in the order of StepKind.
	constexpr int kWeights[] = {20, 8, 8, 5, 10, 5, 8, 25, 10, 8, 6, 8, 1, 2, 4};
	int total = 0;
	for (const int weight : kWeights)
		total += weight;
	int drawn = static_cast<int>(Below(random, static_cast<size_t>(total)));
	size_t kind = 0;
	while (drawn >= kWeights[kind])
		drawn -= kWeights[kind++];

	Step step{static_cast<StepKind>(kind), "", "", "", 0, 0};
	switch (step.kind) {
	case StepKind::TypeKey: {
		const Named &key = keys[Below(random, keys.size())];
		step.name = key.name;
		step.bytes = key.bytes;
		break;
	}
	case StepKind::TypeKeyAndMore: {
		const KeyAndMore &key = kKeysAndMore[Below(random, std::size(kKeysAndMore))];
		step.name = key.name;
		step.bytes = key.bytes;
		step.after = key.after;
		break;
	}
	case StepKind::TypeLine: {
		// Mostly short; now and then up to all the terminal's input holds.
		const size_t longest = Below(random, 6) == 0   ? kMostQueued
		                       : Below(random, 3) == 0 ? 200
		                                               : 20;
		const size_t length = 1 + Below(random, longest);
		for (size_t i = 0; i < length; ++i)
			step.bytes += static_cast<char>(' ' + Below(random, 95));
		break;
	}
	case StepKind::TypeEscape:
		step.bytes = "\x1B";
		break;
	case StepKind::SendReply: {
		const Named &reply = replies[Below(random, replies.size())];
		step.name = reply.name;
		step.bytes = reply.bytes;
		break;
	}
	case StepKind::SendReplyInTwo: {
		const InTwo &passage = kInTwo[Below(random, std::size(kInTwo))];
		step.name = passage.name;
		step.bytes = passage.first;
		step.after = passage.rest;
		step.cut = passage.cut;
		// Past the key pause, and well within the paste's silence.
		step.milliseconds = 150 + static_cast<int>(Below(random, 250));
		break;
	}
	case StepKind::TypeInTheCallersMode: {
		const SignalKey &key = kSignalKeys[Below(random, std::size(kSignalKeys))];
		step.name = key.name;
		step.bytes = std::string(1, key.byte);
		step.signal = key.signal;
		break;
	}
	case StepKind::Pause:
		// Up to a little past the paste's silence, a second.
		step.milliseconds = static_cast<int>(Below(random, 4) == 0 ? Below(random, 1200)
		                                                           : Below(random, 80));
		break;
	case StepKind::Signal:
		step.signal =
		    kSignalsSent[Below(random, sizeof kSignalsSent / sizeof kSignalsSent[0])];
		break;
	case StepKind::Suspend:
	case StepKind::Foreground:
	case StepKind::Background:
	case StepKind::KillJob:
	case StepKind::HangUp:
	case StepKind::Room:
		break;
	}
	return step;
}

// The wait over, by `signal` or, where 0, otherwise; where the line waits
// for room in a full pipe, the program ends only once it has some, or by a
// signal.
void End(Model &model, int signal, std::string left)
{
	model.phase = signal == 0 && model.holdsTheLine ? Phase::HoldsTheLine : Phase::Ended;
	model.endingSignal = signal;
	model.left = std::move(left);
	model.queued.clear();
}

std::string Concatenated(const std::vector<Queued> &queued, size_t from, bool keysOnly)
{
	std::string bytes;
	for (size_t i = from; i < queued.size(); ++i) {
		if (queued[i].keyPress || !keysOnly)
			bytes += queued[i].bytes;
	}
	return bytes;
}

// A signal the caller ignores stays ignored, and one it blocks stays
// blocked; SIGCONT continues a process all the same.
bool LeftAlone(const ScenarioStart &start, int signal)
{
	return signal != SIGCONT && (signal == start.callerIgnores || signal == start.callerBlocks);
}

bool EndsTheProgram(const ScenarioStart &start, int signal)
{
	return EndsByDefault(signal) && !LeftAlone(start, signal);
}

// With SIGTTOU ignored or blocked by the caller, it can't stop for the
// terminal in the background: there is no wait there.
bool CantStopForTheTerminal(const ScenarioStart &start)
{
	return start.callerIgnores == SIGTTOU || start.callerBlocks == SIGTTOU;
}

// Decided only by the byte after it: a lone Escape, told so from Alt with
// what follows, and a focus out report, ESC [ O, which terminology's Alt+F1
// begins.
bool DecidedByWhatFollows(const Queued &queued)
{
	return queued.bytes == "\x1B" || queued.bytes == "\x1B[O";
}

// What is left of `queued` once the key at `key` has ended the wait: all
// after it, but what the wait read past it to know where it ended. Of
// that, replies are taken, and keys go back where nothing is queued
// behind them; else they are lost whole.
std::string LeftAfterTheKey(const std::vector<Queued> &queued, size_t key)
{
	size_t next = key + 1;
	std::string keysReadPast;
	bool readOn = DecidedByWhatFollows(queued[key]);
	while (readOn && next < queued.size()) {
		const Queued &readPast = queued[next++];
		if (readPast.keyPress)
			keysReadPast += readPast.bytes;
		readOn = DecidedByWhatFollows(readPast);
	}
	return next == queued.size() ? keysReadPast : Concatenated(queued, next, false);
}

// Continued: a signal that would end it, sent while it was stopped, ends
// it at once; the keys typed meanwhile stay for the next program, without
// the replies among them where it reads them (in the foreground, its key
// mode still on), all that was queued where it does not. Else, in the
// background, it stops again for the terminal where it can, and its wait
// ends where it can't; in the foreground it reads what was queued, the
// first key press ending the wait and what came after it left as it is,
// but for what was read past it (LeftAfterTheKey).
void Continue(Model &model, const ScenarioStart &start)
{
	if (model.pendingEnding != 0) {
		const bool readsTheQueue =
		    model.jobHasTerminal && model.phase == Phase::StoppedInKeyMode;
		End(model, model.pendingEnding, Concatenated(model.queued, 0, readsTheQueue));
		return;
	}
	if (!model.jobHasTerminal && CantStopForTheTerminal(start)) {
		End(model, 0, Concatenated(model.queued, 0, false));
		return;
	}
	if (!model.jobHasTerminal) {
		model.phase = Phase::StoppedModeBack;
		return;
	}
	model.phase = Phase::Waiting;
	for (size_t i = 0; i < model.queued.size(); ++i) {
		if (model.queued[i].keyPress) {
			End(model, 0, LeftAfterTheKey(model.queued, i));
			return;
		}
	}
	model.queued.clear(); // replies, taken whole
}

bool IsStopped(const Model &model)
{
	return model.phase == Phase::StoppedInKeyMode || model.phase == Phase::StoppedModeBack;
}

// What a signal does while the line waits for room: it is followed as in
// the wait, but there is no terminal to take again.
void ApplySignalWhileHolding(Model &model, const ScenarioStart &start, int signal)
{
	if (EndsTheProgram(start, signal) && model.phase == Phase::HoldsTheLine) {
		model.phase = Phase::Ended;
		model.endingSignal = signal;
	} else if (EndsTheProgram(start, signal)) {
		model.pendingEnding = HandedOverFirst(model.pendingEnding, signal);
	} else if (signal == SIGSTOP || IsStop(signal)) {
		model.phase = Phase::StoppedHoldingTheLine;
	} else if (signal == SIGCONT && model.phase == Phase::StoppedHoldingTheLine) {
		model.phase = model.pendingEnding != 0 ? Phase::Ended : Phase::HoldsTheLine;
		if (model.pendingEnding != 0)
			model.endingSignal = model.pendingEnding;
	}
}

// A lone Escape queued last: a key typed after it would make it Alt with
// that key, one key press, so only what the terminal sends may follow.
bool EscapeQueuedLast(const Model &model)
{
	return !model.queued.empty() && model.queued.back().bytes == "\x1B";
}

// Whether the job has the terminal and the caller's mode is on it, where
// Ctrl+C, Ctrl+Z and Ctrl+\ send the job their signals.
bool CallersModeInTheForeground(const Model &model)
{
	return !model.hungUp && model.jobHasTerminal &&
	       (model.phase == Phase::StoppedModeBack || model.phase == Phase::HoldsTheLine ||
	        model.phase == Phase::StoppedHoldingTheLine);
}

// What a signal the program is sent does.
void ApplySignal(Model &model, const ScenarioStart &start, int signal)
{
	if (LeftAlone(start, signal))
		return;
	if (model.phase == Phase::HoldsTheLine || model.phase == Phase::StoppedHoldingTheLine) {
		ApplySignalWhileHolding(model, start, signal);
		return;
	}
	if (EndsTheProgram(start, signal)) {
		// Those sent while it is stopped come to it together, with no
		// order kept between them: the one handed over first ends it.
		if (model.phase == Phase::Waiting)
			End(model, signal, "");
		else
			model.pendingEnding = HandedOverFirst(model.pendingEnding, signal);
	} else if (signal == SIGSTOP && model.phase == Phase::Waiting) {
		model.phase = Phase::StoppedInKeyMode;
	} else if (IsStop(signal) && model.phase == Phase::Waiting) {
		model.phase = Phase::StoppedModeBack;
	} else if (signal == SIGCONT && IsStopped(model)) {
		// SIGCONT also clears the stops sent while it was stopped.
		Continue(model, start);
	}
}

} // namespace

Scenario DrawScenario(uint64_t seed)
{
	std::mt19937_64 random(seed);
	Scenario scenario{seed, {}, {}};
	ScenarioStart &start = scenario.start;
	start.inTheBackground = Below(random, 4) == 0;
	start.withPartner = Below(random, 3) == 0;
	constexpr int kIgnored[] = {0, 0, 0, 0, 0, 0, 0, SIGINT, SIGCHLD, SIGHUP, SIGTTOU, SIGPIPE};
	start.callerIgnores = kIgnored[Below(random, std::size(kIgnored))];
	constexpr int kBlocked[] = {0, 0, 0, 0, 0, 0, SIGCONT, SIGINT, SIGTTOU};
	start.callerBlocks = kBlocked[Below(random, std::size(kBlocked))];
	constexpr LineGoesTo kOutputs[] = {LineGoesTo::Terminal, LineGoesTo::Terminal,
	                                   LineGoesTo::File, LineGoesTo::PipeWithNoReader,
	                                   LineGoesTo::FullPipe};
	start.output = kOutputs[Below(random, std::size(kOutputs))];
	// Drawn against the model: a step it can say nothing of is drawn again,
	// and so, most of the time, is one that would end the wait early, so
	// that scenarios reach the meetings deep in a run, not only its first
	// key.
	const size_t steps = 1 + Below(random, 10);
	Model model = StartingModel(start);
	for (int draws = 0; draws < 200 && scenario.steps.size() < steps; ++draws) {
		const Step step = DrawStep(random);
		if (!Applies(model, step))
			continue;
		Model after = model;
		Apply(after, start, step);
		const bool endsEarly =
		    after.phase == Phase::Ended && scenario.steps.size() + 1 < steps;
		if (endsEarly && Below(random, 4) != 0)
			continue;
		model = after;
		scenario.steps.push_back(step);
	}
	return scenario;
}

std::string Describe(const ScenarioStart &start)
{
	std::string described =
	    start.inTheBackground ? "started with &" : "started in the foreground";
	if (start.withPartner)
		described += ", with a partner in its job";
	if (start.callerIgnores != 0)
		described += ", " + SignalName(start.callerIgnores) + " ignored";
	if (start.callerBlocks != 0)
		described += ", " + SignalName(start.callerBlocks) + " blocked";
	constexpr const char *kOutputs[] = {", output to the terminal", ", output to a file",
	                                    ", output to a pipe with no reader",
	                                    ", output to a full pipe"};
	described += kOutputs[static_cast<int>(start.output)];
	return described;
}

std::string Describe(const Step &step)
{
	switch (step.kind) {
	case StepKind::TypeKey:
	case StepKind::TypeKeyAndMore:
		return "type " + step.name + " (" + Printable(step.bytes) + ")";
	case StepKind::TypeLine:
		return "type \"" + Printable(step.bytes) + "\"";
	case StepKind::TypeEscape:
		return "type Escape alone";
	case StepKind::SendReply:
		return "the terminal sends " + step.name + " (" + Printable(step.bytes) + ")";
	case StepKind::SendReplyInTwo:
		if (step.after.empty())
			return "the terminal sends " + step.name + " (" + Printable(step.bytes) +
			       ")";
		return "the terminal sends " + step.name + " in two (" + Printable(step.bytes) +
		       ", then " + std::to_string(step.milliseconds) + " ms later " +
		       Printable(step.after) + ")";
	case StepKind::TypeInTheCallersMode:
		return "type " + step.name + " in the caller's mode";
	case StepKind::Pause:
		return "pause " + std::to_string(step.milliseconds) + " ms";
	case StepKind::Signal:
		return "kill -" + SignalName(step.signal);
	case StepKind::Suspend:
		return "the job stopped (kill -TSTP %1), the shell takes the terminal";
	case StepKind::Foreground:
		return "fg";
	case StepKind::Background:
		return "bg";
	case StepKind::KillJob:
		return "kill %1";
	case StepKind::HangUp:
		return "the terminal hangs up";
	case StepKind::Room:
		return "the pipe's reader reads again";
	}
	return "?";
}

std::string Echoed(const std::string &bytes)
{
	std::string echoed;
	for (const char byte : bytes) {
		if (byte == 0x7F || (static_cast<unsigned char>(byte) < 0x20 && byte != '\t')) {
			echoed += '^';
			echoed += static_cast<char>(byte ^ 0x40);
		} else {
			echoed += byte;
		}
	}
	return echoed;
}

std::string SignalName(int signal)
{
	const char *name = sigabbrev_np(signal);
	return name != nullptr ? name : std::to_string(signal);
}

const char *Describe(Phase phase)
{
	switch (phase) {
	case Phase::Waiting:
		return "waiting for a key in the foreground";
	case Phase::StoppedInKeyMode:
		return "stopped, the terminal in its key mode";
	case Phase::StoppedModeBack:
		return "stopped, the terminal's mode put back";
	case Phase::HoldsTheLine:
		return "holding the line for room, the terminal's mode put back";
	case Phase::StoppedHoldingTheLine:
		return "stopped holding the line, the terminal's mode put back";
	case Phase::Ended:
		return "ended";
	}
	return "?";
}

Model StartingModel(const ScenarioStart &start)
{
	Model model{};
	// In the background it stops for the terminal as it starts, where it
	// can; where it can't, there is no wait.
	model.phase = start.inTheBackground ? Phase::StoppedModeBack : Phase::Waiting;
	model.jobHasTerminal = !start.inTheBackground;
	model.holdsTheLine = start.output == LineGoesTo::FullPipe;
	if (start.inTheBackground && CantStopForTheTerminal(start))
		End(model, 0, "");
	return model;
}

size_t QueuedBytes(const Model &model)
{
	size_t queued = 0;
	for (const Queued &before : model.queued)
		queued += before.bytes.size();
	return queued;
}

bool Applies(const Model &model, const Step &step)
{
	switch (step.kind) {
	case StepKind::TypeLine:
		// Printable letters, which the caller's mode echoes and holds as a
		// line, and hands over as they came once a mode for keys is on.
		if (CallersModeInTheForeground(model))
			return QueuedBytes(model) + model.left.size() + step.bytes.size() <=
			       kMostQueued;
		[[fallthrough]];
	case StepKind::TypeKey:
	case StepKind::TypeEscape:
		if (EscapeQueuedLast(model))
			return false;
		[[fallthrough]];
	case StepKind::SendReply:
	case StepKind::SendReplyInTwo: {
		// Typed where only the program's mode is on the terminal: the
		// caller's would echo it and edit the line. No more than the
		// terminal's input holds, past which the terminal would wait.
		const size_t queued = QueuedBytes(model) + step.bytes.size() + step.after.size();
		// Stopped, a paste that never closes would take in all that
		// follows it.
		const bool stoppedAllowed = step.cut != CutShort::PasteFallsSilent;
		return (model.phase == Phase::Waiting ||
		        (model.phase == Phase::StoppedInKeyMode && stoppedAllowed)) &&
		       queued <= kMostQueued;
	}
	case StepKind::TypeInTheCallersMode:
		return CallersModeInTheForeground(model);
	case StepKind::TypeKeyAndMore:
		// Alone, or with what it is typed with: what it is queued next to,
		// stopped, would make it another key.
	case StepKind::HangUp:
		// Stopped, the kernel's SIGHUP and SIGCONT go to the session's
		// leader alone, and nothing would end it.
		return model.phase == Phase::Waiting;
	case StepKind::Room:
		return model.phase == Phase::HoldsTheLine;
	default:
		return model.phase != Phase::Ended;
	}
}

void Apply(Model &model, const ScenarioStart &start, const Step &step)
{
	switch (step.kind) {
	case StepKind::TypeKey:
	case StepKind::TypeEscape:
		if (model.phase == Phase::Waiting)
			End(model, 0, "");
		else
			model.queued.push_back({step.bytes, true});
		break;
	case StepKind::TypeKeyAndMore:
		End(model, 0, step.after);
		break;
	case StepKind::TypeLine:
		if (model.phase == Phase::Waiting) {
			End(model, 0, step.bytes.substr(1));
			break;
		}
		if (model.phase != Phase::StoppedInKeyMode)
			model.echoed += step.bytes; // the caller's mode
		if (IsStopped(model)) {
			for (const char letter : step.bytes)
				model.queued.push_back({std::string(1, letter), true});
		} else {
			model.left += step.bytes; // after what was left, the wait over
		}
		break;
	case StepKind::SendReply:
		if (model.phase != Phase::Waiting)
			model.queued.push_back({step.bytes, false});
		break;
	case StepKind::SendReplyInTwo:
		if (model.phase != Phase::Waiting) {
			// Both halves are queued by the time it reads them: one reply.
			model.queued.push_back({step.bytes + step.after, false});
		} else if (step.cut == CutShort::NothingThenKeys) {
			End(model, 0, step.after.substr(1));
		} else if (step.cut == CutShort::AltKeyThenTheRest) {
			// The rest comes once the program has ended, in the caller's
			// mode.
			End(model, 0, step.bytes.substr(2) + step.after);
			model.echoed += Echoed(step.after);
		}
		break;
	case StepKind::TypeInTheCallersMode:
		// The terminal also drops what is queued at its input.
		model.echoed += Echoed(step.bytes);
		model.queued.clear();
		model.left.clear();
		ApplySignal(model, start, step.signal);
		break;
	case StepKind::Pause:
		break;
	case StepKind::Signal:
		ApplySignal(model, start, step.signal);
		break;
	case StepKind::Suspend:
		// The shell sets its own mode as it takes the terminal.
		ApplySignal(model, start, SIGTSTP);
		if (model.phase == Phase::StoppedInKeyMode)
			model.phase = Phase::StoppedModeBack;
		model.jobHasTerminal = false;
		break;
	case StepKind::Foreground:
		model.jobHasTerminal = true;
		ApplySignal(model, start, SIGCONT);
		break;
	case StepKind::Background:
		ApplySignal(model, start, SIGCONT);
		break;
	case StepKind::KillJob:
		ApplySignal(model, start, SIGTERM);
		ApplySignal(model, start, SIGCONT);
		break;
	case StepKind::HangUp:
		// No SIGHUP comes to a job whose shell passes none on: the read
		// fails, and that ends the wait.
		End(model, 0, "");
		model.hungUp = true;
		break;
	case StepKind::Room:
		model.phase = Phase::Ended;
		break;
	}
}
