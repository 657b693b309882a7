// Random scenarios for the key wait: a start and a list of steps, drawn
// from a seed, and what the manual page says each step does to the wait,
// as a model of the program's phase and of what is queued at the terminal.
// Nothing here comes from the program's sources: the model is written from
// the manual page alone, so that it can't share the program's mistakes.
#ifndef WINUPTIME_TEST_KEY_WAIT_SCENARIOS_SCENARIO_H
#define WINUPTIME_TEST_KEY_WAIT_SCENARIOS_SCENARIO_H

#include <stdint.h>

#include <string>
#include <vector>

// Where standard output goes.
enum class LineGoesTo {
	Terminal,
	File,
	PipeWithNoReader,
	FullPipe, // whose reader has stopped reading, until the scenario's end
};

struct ScenarioStart {
	bool inTheBackground; // started with &
	bool withPartner;     // a second process in the job, as in a pipeline
	int callerIgnores;    // a signal ignored as it starts, or 0
	int callerBlocks;     // a signal blocked as it starts, or 0
	LineGoesTo output;
};

enum class StepKind {
	TypeKey, // one key press, a terminal's bytes for it
	// A key and what is typed right after it, within the key pause, which
	// the wait must read past the key to know where the key ends.
	TypeKeyAndMore,
	TypeLine,   // printable letters, each a key press
	TypeEscape, // Escape alone, which the key pause decides
	SendReply,  // the terminal's reply or report, whole
	// A reply, a report or a paste that comes in two with a pause between,
	// longer than the key pause, as over a slow link; or a paste that never
	// closes.
	SendReplyInTwo,
	Pause,
	Signal,  // sent with kill to the program alone
	Suspend, // the job stopped with SIGTSTP, and the shell takes the terminal
	Foreground,
	Background,
	KillJob, // kill %1: SIGTERM, then SIGCONT, to the job
	HangUp,  // the terminal closed, as a window closes
	Room,    // the full pipe's reader reads again
	// Ctrl+C, Ctrl+Z or Ctrl+\ typed where the caller's mode is on the
	// terminal, which sends the job the signal and echoes the key.
	TypeInTheCallersMode,
};

// What the manual page makes of a passage that comes in two (SendReplyInTwo).
enum class CutShort {
	None,
	PasteGoesOn,       // a paste: the pause is shorter than its silence
	PasteFallsSilent,  // a paste that never closes: over after its silence
	NothingThenKeys,   // a report's sequence: nothing, and what follows is keys
	AltKeyThenTheRest, // a string's introducer and no end: Alt with it, a key
};

struct Step {
	StepKind kind;
	std::string bytes; // what is typed or sent
	std::string name;  // of the key or the reply
	std::string after; // with TypeKeyAndMore, what the manual leaves of it after the key
	int signal;
	int milliseconds;
	CutShort cut = CutShort::None; // with SendReplyInTwo
};

struct Scenario {
	uint64_t seed;
	ScenarioStart start;
	std::vector<Step> steps;
};

Scenario DrawScenario(uint64_t seed);
std::string Describe(const ScenarioStart &start);
std::string Describe(const Step &step);

// Where the model has the program.
enum class Phase {
	Waiting,          // running in the foreground, in key mode, all it was sent read
	StoppedInKeyMode, // stopped by SIGSTOP, which leaves the mode as it was
	StoppedModeBack,  // stopped with the caller's mode put back
	// The wait over, the line held for a full pipe, waiting for room.
	HoldsTheLine,
	StoppedHoldingTheLine,
	Ended,
};

// One thing at the terminal's input: a key press's bytes, or a reply's.
struct Queued {
	std::string bytes;
	bool keyPress;
};

struct Model {
	Phase phase;
	bool jobHasTerminal; // the job is the terminal's foreground
	int pendingEnding;   // the first signal that would end it, sent while stopped
	std::vector<Queued> queued;
	// What the terminal has echoed of what was typed in the caller's mode,
	// after the line where it shows it.
	std::string echoed;
	// Once ended:
	int endingSignal;  // 0 where a key ended the wait
	std::string left;  // for the next program, exactly
	bool hungUp;       // with no terminal left to look at
	bool holdsTheLine; // for a full pipe, once the wait is over but for a signal
};

Model StartingModel(const ScenarioStart &start);

// The bytes queued at the terminal's input, in all.
size_t QueuedBytes(const Model &model);

// Whether the step is one the model can say what comes of, in `model`'s
// phase: a step that is not is skipped, sent nowhere.
bool Applies(const Model &model, const Step &step);

// What the manual page says comes of the step.
void Apply(Model &model, const ScenarioStart &start, const Step &step);

const char *Describe(Phase phase);

// What the terminal echoes of bytes typed in the caller's mode: control
// bytes as ^ and a letter.
std::string Echoed(const std::string &bytes);

// A signal's name as kill takes it, SIGTERM's "TERM"; its number where it
// has no name (32 and 33, the C library's own).
std::string SignalName(int signal);

#endif
