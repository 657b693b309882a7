// Runs random scenarios of the key wait on the real program, each on a
// pseudo-terminal of its own, as a job under a stand-in shell, and checks
// after each step what the manual page promises (scenario.h). A failure
// prints the seed and the scenario cut down to the fewest steps that still
// fail it.
//
//   key_wait_scenarios                 the fixed seeds the tests run
//   key_wait_scenarios --seed=N        one seed, replayed
//   key_wait_scenarios --seed=N --steps=1,3
//                                      that seed with only the steps given
//   key_wait_scenarios --seconds=S [--from=N]
//                                      seeds from N on, for S seconds
//   --program=PATH                     another build of the program
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "key_decoder_cases.h"
#include "key_wait_scenarios/scenario.h"
#include "program_run.h"
#include "uptime_line.h"

namespace {

// The bound within which the program must come to what a step leads to:
// far past the manual's longest, the two seconds it may take to take what
// the terminal is sending after a signal, so that only a program that
// never comes to it fails, however busy the machine.
constexpr int kStepBound = 10000;

// The manual's promises a scenario is checked against, so that a scenario
// cut down is still failing the same one.
enum class Check { ItComesTo, Status, Mode, InputLeft, Line, NothingLeftBehind, NoOtherSignalled };

struct Failure {
	Check broken;      // cppcheck-suppress unusedStructMember
	std::string check; // cppcheck-suppress unusedStructMember
	std::string seen;  // cppcheck-suppress unusedStructMember
};

RunOptions OptionsFor(const ScenarioStart &start, const std::string &program,
                      const std::string &outputFile)
{
	RunOptions options;
	options.argv = {program};
	// The signals of faults are among those sent with kill.
	options.environment = {"TERM=xterm-256color", kSanitizersLeaveFaultSignals};
	options.job = RunOptions::Job{};
	options.job->start = start.inTheBackground ? RunOptions::Job::Start::InTheBackground
	                                           : RunOptions::Job::Start::InTheForeground;
	options.job->withPartner = start.withPartner;
	if (start.callerIgnores != 0)
		options.ignoredSignals = {start.callerIgnores};
	if (start.callerBlocks != 0)
		options.blockedSignals = {start.callerBlocks};
	if (start.output == LineGoesTo::File) {
		options.output = Output::File;
		options.outputFile = outputFile;
	} else if (start.output == LineGoesTo::PipeWithNoReader) {
		options.output = Output::BrokenPipe;
	} else if (start.output == LineGoesTo::FullPipe) {
		options.output = Output::FullPipe;
	}
	return options;
}

// In poll, with nothing read that a pause is still to decide: a poll
// without a timeout (a focus out report, ESC [ O, waits for the pause, as
// terminology's Alt+F1 begins with it).
bool InPollWithoutTimeout(const ProgramRun &run)
{
	const std::string call = ReadFile("/proc/" + std::to_string(run.programPid) + "/syscall");
	return call.starts_with(SystemCall(SYS_poll)) &&
	       call.find(" 0xffffffff ") != std::string::npos;
}

// Waiting in poll, for a key or a signal, with nothing left to read.
bool WaitsInPoll(const ProgramRun &run)
{
	return InPollWithoutTimeout(run) && QueuedInput(run) == 0;
}

std::string DescribeStatus(const std::optional<int> &status)
{
	if (!status)
		return "still running";
	if (WIFEXITED(*status))
		return "exit status " + std::to_string(WEXITSTATUS(*status));
	return "ended by SIG" + SignalName(WTERMSIG(*status));
}

std::string SeenNow(const ProgramRun &run)
{
	if (HasEnded(run.programPid))
		return "ended";
	std::string seen = IsStopped(run.programPid) ? "stopped" : "running";
	const termios mode = CurrentMode(run);
	seen += IsKeyReadingMode(mode)            ? ", the terminal in key mode"
	        : SameMode(mode, run.modeAtStart) ? ", the terminal in the caller's mode"
	                                          : ", the terminal in another mode";
	return seen;
}

// The bytes in quotes, control and 8-bit bytes in hex.
std::string Quoted(const std::string &bytes)
{
	return "\"" + Printable(bytes) + "\"";
}

// Reads what there is in the full pipe now, into `piped`.
void ReadThePipe(const ProgramRun &run, std::string &piped)
{
	char buffer[4096];
	ssize_t got = 0;
	while ((got = read(run.outputPipe, buffer, sizeof buffer)) > 0)
		piped.append(buffer, static_cast<size_t>(got));
}

// Typed while the program is stopped in its key mode, where the bytes wait
// at the terminal's input behind the `queued` there already.
void TypeAndWaitUntilQueued(ProgramRun &run, const std::string &bytes, size_t queued)
{
	Type(run, bytes);
	(void)WaitUntil([&] { return QueuedInput(run) >= static_cast<int>(queued + bytes.size()); },
	                kStepBound, 1);
}

// Typed in the caller's mode, which echoes it once it has taken it in,
// after what it has echoed already.
void TypeAndWaitForTheEcho(ProgramRun &run, const Model &model, const std::string &bytes)
{
	Type(run, bytes);
	(void)WaitForShown(run, model.echoed + Echoed(bytes), kStepBound);
}

// The first half, the pause, and the rest, once the program has come to what
// the first half leads to: where that ends the wait, once the caller's mode
// is back, where the rest then comes.
void PerformInTwo(ProgramRun &run, const Model &model, const Step &step)
{
	if (model.phase != Phase::Waiting) {
		TypeAndWaitUntilQueued(run, step.bytes, QueuedBytes(model));
		usleep(static_cast<useconds_t>(step.milliseconds) * 1000);
		TypeAndWaitUntilQueued(run, step.after, QueuedBytes(model) + step.bytes.size());
		return;
	}
	(void)TypeAndWaitUntilRead(run, step.bytes, kStepBound);
	usleep(static_cast<useconds_t>(step.milliseconds) * 1000);
	if (step.cut == CutShort::AltKeyThenTheRest)
		(void)WaitUntil(
		    [&] {
			    return HasEnded(run.programPid) ||
			           SameMode(CurrentMode(run), run.modeAtStart);
		    },
		    kStepBound, 2);
	else if (step.cut == CutShort::NothingThenKeys)
		(void)WaitUntil([&] { return WaitsInPoll(run); }, kStepBound, 2);
	if (step.after.empty())
		return;
	if (step.cut == CutShort::AltKeyThenTheRest)
		TypeAndWaitForTheEcho(run, model, step.after);
	else
		(void)TypeAndWaitUntilRead(run, step.after, kStepBound);
}

// Does the step, as a user, a terminal or a shell does it, where `model`
// has the program before it. The kernel hands what is typed to the
// program's side a moment after the write: what is typed is there, read by
// the program or queued for it, before the next step.
void Perform(ProgramRun &run, const Model &model, const Step &step, std::string &piped)
{
	switch (step.kind) {
	case StepKind::TypeKey:
	case StepKind::TypeKeyAndMore:
	case StepKind::TypeLine:
	case StepKind::TypeEscape:
	case StepKind::SendReply:
		if (model.phase == Phase::Waiting)
			(void)TypeAndWaitUntilRead(run, step.bytes, kStepBound);
		else if (model.phase == Phase::StoppedInKeyMode)
			TypeAndWaitUntilQueued(run, step.bytes, QueuedBytes(model));
		else
			TypeAndWaitForTheEcho(run, model, step.bytes);
		break;
	case StepKind::SendReplyInTwo:
		PerformInTwo(run, model, step);
		break;
	case StepKind::TypeInTheCallersMode:
		// The terminal sends the signal before it echoes the key.
		TypeAndWaitForTheEcho(run, model, step.bytes);
		break;
	case StepKind::Pause:
		usleep(static_cast<useconds_t>(step.milliseconds) * 1000);
		break;
	case StepKind::Signal:
		kill(run.programPid, step.signal);
		break;
	case StepKind::Suspend:
		kill(-run.programPid, SIGTSTP);
		(void)WaitForStopped(run, kStepBound);
		TellShell(run, ShellCommand::TakeTerminal);
		// As a shell does, it sets its own mode as it takes the terminal.
		SetMode(run, run.modeAtStart);
		break;
	case StepKind::Foreground:
		TellShell(run, ShellCommand::Foreground);
		break;
	case StepKind::Background:
		// What bg does, here at once, so that the next step comes after it.
		kill(-run.programPid, SIGCONT);
		break;
	case StepKind::KillJob:
		kill(-run.programPid, SIGTERM);
		kill(-run.programPid, SIGCONT);
		break;
	case StepKind::HangUp:
		// What it has shown is read first: a closed terminal keeps none.
		(void)WaitForShown(run, kLineEnd, 1000);
		close(run.terminal);
		run.terminal = -1;
		break;
	case StepKind::Room:
		ReadThePipe(run, piped);
		break;
	}
}

// What the run has come to, against the phase the model has it in: nothing
// where they agree, within the bound; and no signal of the program's has
// gone to the stand-in shell, where it would wait.
std::optional<Failure> CheckPhase(ProgramRun &run, const Model &model)
{
	const pid_t pid = run.programPid;
	bool reached = false;
	switch (model.phase) {
	case Phase::Waiting:
		reached = WaitUntil(
		    [&] {
			    return !HasEnded(pid) && !IsStopped(pid) &&
			           IsKeyReadingMode(CurrentMode(run)) && WaitsInPoll(run);
		    },
		    kStepBound, 2);
		break;
	case Phase::StoppedInKeyMode:
		reached =
		    WaitUntil([&] { return IsStopped(pid) && IsKeyReadingMode(CurrentMode(run)); },
		              kStepBound, 2);
		break;
	case Phase::StoppedModeBack:
	case Phase::StoppedHoldingTheLine:
		reached = WaitUntil(
		    [&] {
			    return IsStopped(pid) &&
			           (model.hungUp || SameMode(CurrentMode(run), run.modeAtStart));
		    },
		    kStepBound, 2);
		break;
	case Phase::HoldsTheLine:
		// A terminal that has hung up keeps no mode to put back.
		reached = WaitUntil(
		    [&] {
			    return !HasEnded(pid) && !IsStopped(pid) &&
			           (model.hungUp || SameMode(CurrentMode(run), run.modeAtStart)) &&
			           InPollWithoutTimeout(run);
		    },
		    kStepBound, 2);
		break;
	case Phase::Ended:
		// Seen before it is reaped, which a run that does not end would be.
		reached = WaitUntil([&] { return HasEnded(pid); }, kStepBound, 2) &&
		          WaitForExit(run, kStepBound).has_value();
		break;
	}
	if (!reached)
		return Failure{Check::ItComesTo,
		               std::string("it comes to be ") + Describe(model.phase),
		               SeenNow(run)};
	if (const std::vector<int> waiting = SignalsWaitingAtTheShell(run); !waiting.empty())
		return Failure{Check::NoOtherSignalled,
		               "no signal of the program's reaches the shell",
		               "SIG" + SignalName(waiting[0]) + " waits there"};
	return std::nullopt;
}

// The checks once it has ended: its status, the terminal's mode, what is
// left for the next program, and the line.
std::optional<Failure> CheckTheEnd(ProgramRun &run, const Model &model, const ScenarioStart &start,
                                   const std::string &outputFile, std::string &piped)
{
	const std::optional<int> status = run.waitStatus;
	const bool statusRight =
	    model.endingSignal == 0
	        ? status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0
	        : status && WIFSIGNALED(*status) && WTERMSIG(*status) == model.endingSignal;
	if (!statusRight)
		return Failure{Check::Status,
		               model.endingSignal == 0
		                   ? std::string("it exits with status 0")
		                   : std::string("it ends by SIG") + SignalName(model.endingSignal),
		               DescribeStatus(status)};
	// A terminal that has hung up holds neither.
	if (!model.hungUp && !SameMode(CurrentMode(run), run.modeAtStart))
		return Failure{Check::Mode, "the terminal's mode is the caller's", SeenNow(run)};
	const std::string left = model.hungUp ? "" : UnreadInput(run);
	if (left != model.left)
		return Failure{Check::InputLeft,
		               "what is left for the next program is " + Quoted(model.left),
		               Quoted(left)};
	// The line, once, where it goes, and nothing else on the terminal but
	// the echo of what was typed in the caller's mode.
	if (start.output == LineGoesTo::Terminal)
		(void)WaitForShown(run, kLineEnd, 1000);
	if (!model.echoed.empty())
		(void)WaitForShown(run, model.echoed, 1000);
	if (!run.shown.ends_with(model.echoed))
		return Failure{Check::Line, "the terminal echoes " + Quoted(model.echoed),
		               Quoted(run.shown)};
	const std::string shown = run.shown.substr(0, run.shown.size() - model.echoed.size());
	if (start.output == LineGoesTo::Terminal && !ShownUptimeSeconds(shown, kUtf8Words, "\r\n"))
		return Failure{Check::Line, "the terminal shows the line", Quoted(shown)};
	if (start.output != LineGoesTo::Terminal && !shown.empty())
		return Failure{Check::Line, "the terminal shows nothing", Quoted(shown)};
	const std::string written = ReadFile(outputFile);
	if (start.output == LineGoesTo::File && !ShownUptimeSeconds(written, kUtf8Words, "\n"))
		return Failure{Check::Line, "the file holds the line", Quoted(written)};
	// Behind what filled the pipe, the line where the wait ended with no
	// signal; else nothing, as the pipe had no room for it.
	ReadThePipe(run, piped);
	const std::string afterTheFilling =
	    piped.substr(std::min(piped.find_first_not_of('z'), piped.size()));
	if (start.output == LineGoesTo::FullPipe && model.endingSignal == 0 &&
	    !ShownUptimeSeconds(afterTheFilling, kUtf8Words, "\n"))
		return Failure{Check::Line, "the pipe gets the line", Quoted(afterTheFilling)};
	if (start.output == LineGoesTo::FullPipe && model.endingSignal != 0 &&
	    !afterTheFilling.empty())
		return Failure{Check::Line, "the pipe gets nothing", Quoted(afterTheFilling)};
	// Nothing of the program's runs on: the entry's reader has gone too.
	std::vector<pid_t> behind = LiveProcessesInGroup(run.programPid);
	std::erase(behind, run.partnerPid);
	if (!behind.empty())
		return Failure{Check::NothingLeftBehind, "nothing of the program's is left running",
		               std::to_string(behind.size()) + " process(es) in its group"};
	return std::nullopt;
}

struct Outcome {
	std::optional<Failure> failure;
	std::vector<bool> skipped;  // of each step
	std::vector<Step> toTheEnd; // the steps that gave it its end
};

// Runs the scenario on the program, step by step, and then gives it its
// end, a key in the foreground, checking what each step came to.
Outcome Run(const std::string &program, const Scenario &scenario)
{
	const std::string outputFile = "/tmp/winuptime-scenario-" + std::to_string(getpid());
	Outcome outcome;
	ProgramRun run = StartProgram(OptionsFor(scenario.start, program, outputFile));
	Model model = StartingModel(scenario.start);
	std::string piped;
	if (run.programPid <= 0) {
		outcome.failure = Failure{Check::ItComesTo, "it starts", "no program"};
		return outcome;
	}
	outcome.failure = CheckPhase(run, model);
	const Step toForeground{StepKind::Foreground, "", "", "", 0, 0};
	const Step key{StepKind::TypeKey, "q", "q", "", 0, 0};
	const Step room{StepKind::Room, "", "", "", 0, 0};
	for (size_t i = 0; !outcome.failure && i < scenario.steps.size() + 3; ++i) {
		const bool drawn = i < scenario.steps.size();
		if (!drawn && model.phase == Phase::Ended)
			break;
		const Step &step = drawn                                ? scenario.steps[i]
		                   : model.phase == Phase::Waiting      ? key
		                   : model.phase == Phase::HoldsTheLine ? room
		                                                        : toForeground;
		if (drawn)
			outcome.skipped.push_back(!Applies(model, step));
		else
			outcome.toTheEnd.push_back(step);
		if (!Applies(model, step))
			continue;
		Perform(run, model, step, piped);
		Apply(model, scenario.start, step);
		outcome.failure = CheckPhase(run, model);
		if (outcome.failure)
			outcome.failure->check =
			    "after \"" + Describe(step) + "\", " + outcome.failure->check;
	}
	if (!outcome.failure && model.phase != Phase::Ended && !model.queued.empty())
		outcome.failure =
		    Failure{Check::ItComesTo, "a key in the foreground ends it", SeenNow(run)};
	if (!outcome.failure)
		outcome.failure = CheckTheEnd(run, model, scenario.start, outputFile, piped);
	Finish(run);
	unlink(outputFile.c_str());
	return outcome;
}

void Report(const Scenario &scenario, const Outcome &outcome)
{
	printf("seed %llu: %s\n", static_cast<unsigned long long>(scenario.seed),
	       Describe(scenario.start).c_str());
	for (size_t i = 0; i < scenario.steps.size(); ++i) {
		const bool skipped = i < outcome.skipped.size() && outcome.skipped[i];
		printf("  %zu. %s%s\n", i + 1, Describe(scenario.steps[i]).c_str(),
		       skipped ? " (skipped: nothing the model can say)" : "");
	}
	for (const Step &step : outcome.toTheEnd)
		printf("  then, to end it: %s\n", Describe(step).c_str());
	if (outcome.failure)
		printf("  FAILED: %s\n    seen: %s\n", outcome.failure->check.c_str(),
		       outcome.failure->seen.c_str());
}

// The scenario cut down, one step at a time, to the fewest steps that
// still break the promise it broke; `kept` says which of the drawn steps
// are left.
Scenario Shrunk(const std::string &program, Scenario scenario, Check broken,
                std::vector<size_t> &kept)
{
	bool shorter = true;
	while (shorter) {
		shorter = false;
		for (size_t i = 0; i < scenario.steps.size(); ++i) {
			Scenario fewer = scenario;
			fewer.steps.erase(fewer.steps.begin() + static_cast<long>(i));
			const Outcome outcome = Run(program, fewer);
			if (outcome.failure && outcome.failure->broken == broken) {
				scenario = fewer;
				kept.erase(kept.begin() + static_cast<long>(i));
				shorter = true;
				break;
			}
		}
	}
	return scenario;
}

// Runs one seed, with only the steps `only` names where it names any;
// reports it where it fails, or where `shown`. True where it passes.
bool RunSeed(const std::string &program, uint64_t seed, const std::vector<size_t> &only, bool shown)
{
	Scenario scenario = DrawScenario(seed);
	if (!only.empty()) {
		std::vector<Step> steps;
		for (const size_t number : only) {
			if (number >= 1 && number <= scenario.steps.size())
				steps.push_back(scenario.steps[number - 1]);
		}
		scenario.steps = steps;
	}
	const Outcome outcome = Run(program, scenario);
	if (shown || outcome.failure)
		Report(scenario, outcome);
	if (!outcome.failure)
		return true;
	std::vector<size_t> kept;
	for (size_t i = 0; i < scenario.steps.size(); ++i)
		kept.push_back(only.empty() ? i + 1 : only[i]);
	const Scenario shrunk = Shrunk(program, scenario, outcome.failure->broken, kept);
	const Outcome shrunkOutcome = Run(program, shrunk);
	if (shrunkOutcome.failure && shrunk.steps.size() < scenario.steps.size()) {
		std::string steps;
		for (const size_t number : kept)
			steps += (steps.empty() ? "" : ",") + std::to_string(number);
		printf("cut down to steps %s (replay: --seed=%llu --steps=%s):\n", steps.c_str(),
		       static_cast<unsigned long long>(seed), steps.c_str());
		Report(shrunk, shrunkOutcome);
	}
	fflush(stdout);
	return false;
}

// The seeds the tests run: enough to meet each kind of step in each phase,
// and to catch a fault put into the wait's signal rule, its stop and
// continue, its give-back or its read to the end; a minute or two on two
// cores.
constexpr uint64_t kFixedSeeds = 150;

std::optional<unsigned long long> Option(const char *argument, const char *name)
{
	const size_t length = strlen(name);
	if (strncmp(argument, name, length) != 0)
		return std::nullopt;
	return strtoull(argument + length, nullptr, 10);
}

} // namespace

int main(int argc, char **argv)
{
	std::optional<unsigned long long> seed;
	std::optional<unsigned long long> seconds;
	unsigned long long from = 1;
	std::vector<size_t> only;
	std::string program = WINUPTIME_PROGRAM;
	for (int i = 1; i < argc; ++i) {
		if (strncmp(argv[i], "--program=", 10) == 0)
			program = argv[i] + 10;
		else if (const auto value = Option(argv[i], "--seed="))
			seed = value;
		else if (const auto limit = Option(argv[i], "--seconds="))
			seconds = limit;
		else if (const auto first = Option(argv[i], "--from="))
			from = *first;
		else if (strncmp(argv[i], "--steps=", 8) == 0) {
			for (const char *at = argv[i] + 8; *at != '\0';) {
				char *end = nullptr;
				only.push_back(strtoul(at, &end, 10));
				at = *end == ',' ? end + 1 : end + strlen(end);
			}
		} else {
			fprintf(stderr,
			        "usage: %s [--seed=N [--steps=I,J...]] [--seconds=S [--from=N]] "
			        "[--program=PATH]\n",
			        argv[0]);
			return 2;
		}
	}
	if (seed)
		return RunSeed(program, *seed, only, true) ? 0 : 1;
	int failed = 0;
	unsigned long long ran = 0;
	const long long deadline =
	    seconds ? NowMilliseconds() + 1000LL * static_cast<long long>(*seconds) : 0;
	for (unsigned long long next = from;; ++next) {
		if (seconds ? NowMilliseconds() >= deadline : next >= from + kFixedSeeds)
			break;
		if (!RunSeed(program, next, {}, false))
			++failed;
		++ran;
	}
	printf("%llu scenarios, %d failed\n", ran, failed);
	return failed == 0 ? 0 : 1;
}
