// The native program on pseudo-terminals and without one. Signals and jobs:
// the program ended, stopped and continued as a shell expects, the terminal
// always put back.

#include <sys/syscall.h>

#include "terminal_program/support.h"

namespace {

// How many ioctl calls the program makes from its start to a key, as strace
// counts them.
int IoctlCalls()
{
	const std::string log = OutputPath("ioctl-calls");
	ProgramRun run = StartProgram(UnderStrace("ioctl", "", log));
	const bool waited = WaitForKeyReadingMode(run, kPatience);
	Type(run, "k");
	const bool ended = EndedNormally(WaitForExit(run, kPatience));
	Finish(run);
	const std::string traced = TraceOnceEnded(log);
	int calls = 0;
	for (size_t at = traced.find("ioctl("); at != std::string::npos;
	     at = traced.find("ioctl(", at + 1))
		++calls;
	return waited && ended ? calls : 0;
}

// A job that reads keys, stopped by SIGSTOP, which it can't catch, and the
// terminal taken back, as a shell takes it when its job stops.
testing::AssertionResult StoppedBySigstop(ProgramRun &run)
{
	if (run.programPid <= 0)
		return testing::AssertionFailure() << "no job";
	if (!WaitForKeyReadingMode(run, kPatience))
		return testing::AssertionFailure() << "not reading keys";
	kill(run.programPid, SIGSTOP);
	if (!WaitForStopped(run, kPatience))
		return testing::AssertionFailure() << "not stopped";
	TellShell(run, ShellCommand::TakeTerminal);
	return testing::AssertionSuccess();
}

// `bg`, and the job stopped again for the terminal: the program has read
// the SIGCONT that continued it first.
testing::AssertionResult StoppedAgainAfterBg(ProgramRun &run)
{
	const long long before = BytesRead(run.programPid);
	TellShell(run, ShellCommand::Background);
	if (WaitUntil(
	        [&run, before] {
		        return BytesRead(run.programPid) > before && IsStopped(run.programPid);
	        },
	        kPatience, 1))
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "not stopped again in the background";
}

// Whether `process` waits in the kernel for room in a pipe it writes to.
bool WaitsToWriteToAPipe(pid_t process)
{
	return ReadFile("/proc/" + std::to_string(process) + "/wchan").find("pipe_write") !=
	       std::string::npos;
}

// Neither stopped nor ended.
bool RunsOn(pid_t process)
{
	return !IsStopped(process) && !HasEnded(process);
}

// 32 and 33 among them, which the C library keeps for its threads and
// will not name, but which end a program that has none as any other does.
TEST(SignalsAndJobs, PutsTheModeBackAndEndsByEachSignalThatEndsTheProgram)
{
	for (const int signal :
	     {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, 32, 33, SIGRTMIN + 3,
	      SIGRTMAX, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) {
		SCOPED_TRACE(strsignal(signal));
		ProgramRun run = StartProgram(OnTerminalWithFaultSignals());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		kill(run.pid, signal);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), signal));
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart))
		    << "terminal left in key mode";
		Finish(run);
	}
}

// A signal the caller ignores or blocks stays the caller's: under nohup,
// which ignores SIGHUP, the hang-up signal does not end the wait, nor does
// a SIGPIPE the caller ignores or a SIGTERM it holds off; a key still does.
TEST(SignalsAndJobs, LeavesASignalTheCallerIgnoresOrBlocksToIt)
{
	const struct {
		int signal;
		bool blocked; // else ignored
	} cases[] = {{SIGHUP, false}, {SIGPIPE, false}, {SIGTERM, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(strsignal(c.signal));
		RunOptions options = OnTerminal();
		(c.blocked ? options.blockedSignals : options.ignoredSignals) = {c.signal};
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		kill(run.pid, c.signal);
		EXPECT_TRUE(StillRunningAfter(run, 150)) << "ended by the caller's signal";
		Type(run, "k");
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// Where it can't watch its signals (no descriptor left for them), the
// program does not touch the terminal's mode, so that no signal can leave
// it in key mode: it writes its line and ends at once. With one descriptor
// more it waits, only without the terminal's entry, which it reads through
// a pipe.
TEST(SignalsAndJobs, DoesNotWaitWhereItCantWatchItsSignals)
{
	RunOptions options = OnTerminal();
	options.openFileLimit = 4; // the standard three and the terminal
	ProgramRun run = StartProgram(options);
	EXPECT_TRUE(EndedNormally(WaitForExit(run, 2000)));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	EXPECT_TRUE(ShownUptimeSeconds(run.shown, kUtf8Words, "\r\n")) << run.shown;
	Finish(run);

	// The mask as it was: with the line waiting for room in a pipe at the
	// exit, a signal ends the program as it would any other.
	options.output = Output::FullPipe;
	ProgramRun held = StartProgram(options);
	ASSERT_TRUE(WaitUntil([&held] { return WaitsToWriteToAPipe(held.pid); }, kPatience, 2));
	kill(held.pid, SIGTERM);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(held, kPatience), SIGTERM));
	Finish(held);

	options.output = Output::Terminal;
	options.openFileLimit = 5;
	ExpectEachKeyEndsTheWaitWhole(options, {{"\x1B[1;5A"}});
}

// Another program reading the same terminal takes the byte after the
// program's poll saw it and before its read: the read finds nothing, and
// the program waits on, still ended by SIGTERM.
TEST(SignalsAndJobs, StillEndsOnASignalWhenAnotherReaderTookTheByte)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	ProgramRun run = StartProgram(UnderStrace("poll", "delay_exit=300000"));
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	// The poll that the entry's reader's end wakes has returned, and the
	// next one waits for the key alone.
	ASSERT_TRUE(WaitForNoChild(run, kPatience));
	usleep(400000);
	Type(run, "x");
	// The program's poll has seen the byte, and is held back for 300 ms
	// before it returns.
	usleep(100000);
	ASSERT_EQ(TakeInput(run, 1, kPatience), "x") << "the other reader got nothing";
	// Well past the poll's return and a hang-up's wait: still waiting.
	EXPECT_TRUE(StillRunningAfter(run, 1000)) << "the wait ended with the byte taken";
	kill(run.pid, SIGTERM);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	Finish(run);
}

// Each of the program's ioctl calls in turn (those of the terminal's mode
// among them) fails once as a signal interrupting it would: the terminal is
// put back all the same.
TEST(SignalsAndJobs, PutsTheModeBackWhateverCallASignalInterrupts)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	const int calls = IoctlCalls();
	ASSERT_GE(calls, 4) << "the terminal's calls were not all seen";
	for (int call = 1; call <= calls; ++call) {
		SCOPED_TRACE("ioctl call " + std::to_string(call) + " of " + std::to_string(calls));
		ProgramRun run =
		    StartProgram(UnderStrace("ioctl", "error=EINTR:when=" + std::to_string(call)));
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		Type(run, "k");
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart)) << "left in key mode";
		Finish(run);
	}
}

// As a job of a shell: stopped and continued, twice, the program keeps the
// terminal right. SIGTSTP can be caught, so the terminal is back in its
// mode while the program is stopped; SIGSTOP can't, and the shell puts its
// own mode back. Either way the shell's mode on SIGCONT, here with a change
// the user made meanwhile, is the one the program puts back at the end.
TEST(SignalsAndJobs, FollowsAStopAndAContinueAsAJob)
{
	// SIGCONT continues a process whatever its disposition or mask: one the
	// caller ignores or blocks is followed too.
	// SIGTTIN and SIGTTOU sent with kill stop it as SIGTSTP does.
	enum class Continue { Default, Ignored, Blocked };
	const struct {
		int stop;
		Continue continueBy;
	} cases[] = {{SIGTSTP, Continue::Default}, {SIGTTIN, Continue::Default},
	             {SIGTTOU, Continue::Default}, {SIGSTOP, Continue::Default},
	             {SIGSTOP, Continue::Ignored}, {SIGSTOP, Continue::Blocked},
	             {SIGTSTP, Continue::Blocked}};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(strsignal(c.stop)) +
		             (c.continueBy == Continue::Ignored ? ", SIGCONT ignored by the caller"
		              : c.continueBy == Continue::Blocked
		                  ? ", SIGCONT blocked by the caller"
		                  : ""));
		RunOptions options = OnTerminal();
		options.job = Job{};
		if (c.continueBy == Continue::Ignored)
			options.ignoredSignals = {SIGCONT};
		if (c.continueBy == Continue::Blocked)
			options.blockedSignals = {SIGCONT};
		ProgramRun run = StartProgram(options);
		ASSERT_GT(run.programPid, 0);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));

		termios shellMode = run.modeAtStart;
		for (int round = 1; round <= 2; ++round) {
			SCOPED_TRACE("round " + std::to_string(round));
			kill(run.programPid, c.stop);
			ASSERT_TRUE(WaitForStopped(run, kPatience));
			if (c.stop != SIGSTOP) {
				EXPECT_TRUE(SameMode(CurrentMode(run), shellMode))
				    << "left in key mode while stopped";
			}
			ChangeTheShellsMode(run, shellMode);

			kill(run.programPid, SIGCONT);
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience))
			    << "not reading keys again";
			EXPECT_TRUE(StillRunningAfter(run, 100));
		}
		Type(run, "k");
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_EQ(UnreadInput(run), "");
		EXPECT_TRUE(SameMode(CurrentMode(run), shellMode))
		    << "not the shell's mode at the end";
	}
}

// Started in the background (`winuptime &`), the program may not change
// the mode of a terminal that another group has: it stops as a job that
// needs the terminal does, leaving the mode alone, until `fg` gives it the
// terminal; then it waits for a key as ever. So it does where the caller
// blocks SIGCONT, and after a stop and `bg`, SIGSTOP's too, which leaves
// the terminal in key mode until the program puts it back; and where the
// shell takes the terminal while it waits, at the key's read.
TEST(SignalsAndJobs, StopsInTheBackgroundUntilBroughtToTheForeground)
{
	enum class Begin { InTheBackground, StoppedThenBg, TerminalTakenWhileWaiting };
	const struct {
		Begin start;
		int stop = SIGTSTP; // with StoppedThenBg
		bool continueBlocked = false;
		bool bgFirst = false; // with InTheBackground: `bg` once, which stops it again
	} cases[] = {
	    {.start = Begin::InTheBackground},
	    {.start = Begin::InTheBackground, .continueBlocked = true},
	    {.start = Begin::InTheBackground, .continueBlocked = true, .bgFirst = true},
	    {.start = Begin::StoppedThenBg, .continueBlocked = true},
	    {.start = Begin::StoppedThenBg, .stop = SIGSTOP, .continueBlocked = true},
	    {.start = Begin::StoppedThenBg, .stop = SIGSTOP},
	    {.start = Begin::TerminalTakenWhileWaiting},
	};
	for (const auto &c : cases) {
		const char *begun = c.start == Begin::InTheBackground ? "started with &"
		                    : c.start == Begin::StoppedThenBg ? "stopped, then bg"
		                                                      : "the terminal taken";
		SCOPED_TRACE(std::string(begun) + ", " + strsignal(c.stop) +
		             (c.continueBlocked ? ", SIGCONT blocked by the caller" : "") +
		             (c.bgFirst ? ", bg first" : ""));
		RunOptions options = OnTerminal();
		options.job =
		    Job{.start = c.start == Begin::InTheBackground ? Start::InTheBackground
		                                                   : Start::InTheForeground};
		if (c.continueBlocked)
			options.blockedSignals = {SIGCONT};
		ProgramRun run = StartProgram(options);
		ASSERT_GT(run.programPid, 0);
		if (c.bgFirst) {
			ASSERT_TRUE(WaitForStopped(run, kPatience));
			ASSERT_TRUE(StoppedAgainAfterBg(run));
		}
		if (c.start == Begin::StoppedThenBg) {
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
			kill(run.programPid, c.stop);
			ASSERT_TRUE(WaitForStopped(run, kPatience));
			TellShell(run, ShellCommand::TakeTerminal);
			ASSERT_TRUE(StoppedAgainAfterBg(run));
		}
		if (c.start == Begin::TerminalTakenWhileWaiting) {
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
			TellShell(run, ShellCommand::TakeTerminal);
			Type(run, "k");
		}
		ASSERT_TRUE(WaitForStopped(run, kPatience)) << "runs on in the background";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart))
		    << "the shell's terminal changed";
		TellShell(run, ShellCommand::Foreground);
		if (c.start != Begin::TerminalTakenWhileWaiting) {
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience))
			    << "not reading keys in the foreground";
			EXPECT_TRUE(StillRunningAfter(run, 100));
			Type(run, "k");
		}
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_EQ(UnreadInput(run), "");
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	}
}

// The stop in the background is for the terminal, SIGTTOU, as bash says of
// the job in its POSIX mode ("Stopped (tty output)" at its prompt).
TEST(SignalsAndJobs, StopsInTheBackgroundAsAShellSeesAStopForTheTerminal)
{
	RunOptions options = OnTerminal();
	options.argv = {"/bin/bash", "--posix", "-c",
	                "set -m; '" WINUPTIME_PROGRAM "' & "
	                "until [ -n \"$(jobs -s)\" ]; do sleep 0.01; done; jobs; kill -KILL %1"};
	ProgramRun run = StartProgram(options);
	EXPECT_TRUE(WaitForShown(run, "Stopped(", kPatience)) << run.shown;
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_NE(run.shown.find("Stopped(SIGTTOU)"), std::string::npos) << run.shown;
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
}

// Stopped in the background, started there or sent there by `bg` after a
// stop, the program is ended by a signal followed by SIGCONT, as `kill %1`
// sends them to its group and `kill P; kill -CONT P` to it alone, with the
// terminal left as it was and nothing of it left behind, stopped or not.
// So it is after SIGTSTP, SIGTTIN or SIGTTOU sent with kill and the shell
// taking the terminal back, with no `bg`: continued in the background, it
// is never stopped again first by the stop it would send itself for the
// terminal, also where the caller blocks SIGCONT.
TEST(SignalsAndJobs, EndsByASignalWhileStoppedInTheBackground)
{
	enum class Stopped { StartedWithAmpersand, ByKillThenBg, ByKill };
	const struct {
		Stopped how;
		int stop = 0;           // the signal sent with kill that stopped it
		bool toItsGroup = true; // else to its process ID
		bool continueBlocked = false;
	} cases[] = {
	    {.how = Stopped::StartedWithAmpersand},
	    {.how = Stopped::ByKillThenBg, .stop = SIGTSTP},
	    {.how = Stopped::StartedWithAmpersand, .toItsGroup = false},
	    {.how = Stopped::ByKill, .stop = SIGTSTP},
	    {.how = Stopped::ByKill, .stop = SIGTTIN},
	    {.how = Stopped::ByKill, .stop = SIGTTOU},
	    {.how = Stopped::ByKill, .stop = SIGTSTP, .continueBlocked = true},
	    {.how = Stopped::ByKill, .stop = SIGTTIN, .continueBlocked = true},
	    {.how = Stopped::ByKill, .stop = SIGTTOU, .continueBlocked = true},
	};
	for (const auto &c : cases) {
		for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
			SCOPED_TRACE(
			    std::string(
			        c.how == Stopped::StartedWithAmpersand
			            ? "started with &, "
			            : std::string(strsignal(c.stop)) +
			                  (c.how == Stopped::ByKillThenBg ? ", bg, " : ", ")) +
			    (c.toItsGroup ? "to its group, " : "to its PID, ") +
			    (c.continueBlocked ? "SIGCONT blocked, " : "") + strsignal(signal));
			RunOptions options = OnTerminal();
			options.job = Job{.start = c.how == Stopped::StartedWithAmpersand
			                               ? Start::InTheBackground
			                               : Start::InTheForeground};
			if (c.continueBlocked)
				options.blockedSignals = {SIGCONT};
			ProgramRun run = StartProgram(options);
			ASSERT_GT(run.programPid, 0);
			if (c.how != Stopped::StartedWithAmpersand) {
				ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
				kill(run.programPid, c.stop);
				ASSERT_TRUE(WaitForStopped(run, kPatience));
				TellShell(run, ShellCommand::TakeTerminal);
			}
			if (c.how == Stopped::ByKillThenBg) {
				ASSERT_TRUE(StoppedAgainAfterBg(run));
			}
			ASSERT_TRUE(WaitForStopped(run, kPatience)) << "runs on in the background";
			EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
			const pid_t target = c.toItsGroup ? -run.programPid : run.programPid;
			kill(target, signal);
			kill(target, SIGCONT);
			EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), signal));
			EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
			EXPECT_TRUE(WaitForSessionToEnd(run.pid, kPatience)) << "left behind";
		}
	}
}

// Of two signals that would end it, sent while it is stopped, the one the
// kernel hands over first ends it, SIGPIPE before SIGTERM, also where it
// can't stop for the terminal once continued in the background (SIGTTOU
// blocked or ignored by the caller), and so has no wait left: the signals
// already there are read first, not left to take their actions as the
// mask is put back, where SIGPIPE's quiet handler would let SIGTERM by.
TEST(SignalsAndJobs, EndsByTheFirstOfTwoSignalsSentWhileStopped)
{
	const struct {
		const char *caller;
		std::vector<int> ignored, blocked;
	} callers[] = {
	    {"SIGTTOU left to its default", {}, {}},
	    {"SIGTTOU blocked", {}, {SIGTTOU}},
	    {"SIGTTOU ignored", {SIGTTOU}, {}},
	};
	const struct {
		int first, second, endsIt;
	} pairs[] = {
	    {SIGTERM, SIGPIPE, SIGPIPE},
	    {SIGPIPE, SIGTERM, SIGPIPE},
	    {SIGTERM, SIGINT, SIGINT},
	};
	for (const auto &caller : callers) {
		for (const auto &pair : pairs) {
			SCOPED_TRACE(std::string(caller.caller) + ", " + strsignal(pair.first) +
			             " then " + strsignal(pair.second));
			RunOptions options = OnTerminal();
			options.job = Job{};
			options.ignoredSignals = caller.ignored;
			options.blockedSignals = caller.blocked;
			ProgramRun run = StartProgram(options);
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
			kill(-run.programPid, SIGTSTP);
			ASSERT_TRUE(WaitForStopped(run, kPatience));
			TellShell(run, ShellCommand::TakeTerminal);
			kill(run.programPid, pair.first);
			kill(-run.programPid, pair.second);
			kill(-run.programPid, SIGCONT);
			EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), pair.endsIt));
			EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		}
	}
}

// A signal that would end the program, sent with SIGCONT as the program
// stops itself in the background for the terminal, after it has looked at
// the signals already there: the stop it sent itself waits behind that
// signal, and is dropped, so that it ends by the signal, not stopped.
// strace holds that kill back while both are sent; it runs in a group of
// its own (-DD), which the program's stop does not reach.
TEST(SignalsAndJobs, EndsByASignalThatComesAsItStopsItselfForTheTerminal)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	RunOptions options = UnderStrace("kill", "delay_enter=300000");
	options.argv[1] = "-DD";
	options.job = Job{.start = Start::InTheBackground};
	ProgramRun run = StartProgram(options);
	ASSERT_GT(run.programPid, 0);
	// Held at the entry of kill(0, SIGTTOU).
	ASSERT_TRUE(
	    WaitUntilInSystemCall(run.programPid, SystemCall(SYS_kill, {0, SIGTTOU}), kPatience));
	kill(run.programPid, SIGTERM);
	kill(run.programPid, SIGCONT);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	EXPECT_TRUE(WaitForSessionToEnd(run.pid, kPatience)) << "left behind";
}

// Another signal that would end the program, sent as the program ends by
// the first, after it has taken the signals there: it ends by the first,
// as it was to. strace holds the program's kill of itself back while the
// second is sent.
TEST(SignalsAndJobs, EndsByItsSignalThoughAnotherComesAsItEnds)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	ProgramRun run = StartProgram(UnderStrace("kill", "delay_enter=300000"));
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	ASSERT_TRUE(WaitForNoChild(run, kPatience));
	kill(run.pid, SIGTERM);
	// Held at the entry of kill(getpid(), SIGTERM).
	const auto self = static_cast<unsigned long>(run.pid);
	ASSERT_TRUE(
	    WaitUntilInSystemCall(run.pid, SystemCall(SYS_kill, {self, SIGTERM}), kPatience));
	kill(run.pid, SIGHUP);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
}

// A job is often a pipeline: here another process in the job's group, which
// only waits. The program stops for the terminal as the kernel stops a job,
// the whole of it, started in the background or sent there by `bg`; it
// stops alone where only it is sent SIGTSTP; and where it can't stop, the
// caller ignoring SIGTTOU, it stops nothing and ends without a wait.
TEST(SignalsAndJobs, StopsAsTheWholeJobStopsAndNoMore)
{
	RunOptions options = OnTerminal();
	options.job = Job{.withPartner = true};
	{
		SCOPED_TRACE("started with &, then bg");
		RunOptions background = options;
		background.job->start = Start::InTheBackground;
		ProgramRun run = StartProgram(background);
		ASSERT_GT(run.partnerPid, 0);
		ASSERT_TRUE(WaitForStopped(run, kPatience));
		EXPECT_TRUE(WaitUntil([&run] { return IsStopped(run.partnerPid); }, kPatience, 2))
		    << "the rest of the job runs on";
		ASSERT_TRUE(StoppedAgainAfterBg(run));
		EXPECT_TRUE(WaitUntil([&run] { return IsStopped(run.partnerPid); }, kPatience, 2))
		    << "the rest of the job runs on after bg";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	}
	{
		SCOPED_TRACE("SIGTSTP to the program alone");
		ProgramRun run = StartProgram(options);
		ASSERT_GT(run.partnerPid, 0);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		kill(run.programPid, SIGTSTP);
		ASSERT_TRUE(WaitForStopped(run, kPatience));
		EXPECT_TRUE(RunsOn(run.partnerPid)) << "stopped with the program";
	}
	{
		SCOPED_TRACE("SIGTTOU blocked, SIGTSTP, then bg");
		RunOptions blocked = options;
		blocked.blockedSignals = {SIGTTOU};
		ProgramRun run = StartProgram(blocked);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		kill(run.programPid, SIGTSTP);
		ASSERT_TRUE(WaitForStopped(run, kPatience));
		TellShell(run, ShellCommand::TakeTerminal);
		TellShell(run, ShellCommand::Background);
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	}
	{
		SCOPED_TRACE("SIGTTOU ignored, started with &");
		RunOptions background = options;
		background.job->start = Start::InTheBackground;
		background.ignoredSignals = {SIGTTOU};
		ProgramRun run = StartProgram(background);
		ASSERT_GT(run.partnerPid, 0);
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		// A partner sent SIGTTOU has it pending, or has stopped for it, or
		// has been ended, as the kernel ends an orphaned group's stopped
		// processes, once the job's parent ended.
		EXPECT_TRUE(RunsOn(run.partnerPid)) << "the rest of the job stopped";
		EXPECT_FALSE(SignalPending(run.partnerPid, SIGTTOU))
		    << "the rest of the job sent SIGTTOU";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	}
}

// In a background group whose shell has gone (an orphaned group), which
// the kernel never stops and nobody could bring to the foreground, the
// program ends at once, without a wait.
TEST(SignalsAndJobs, EndsAtOnceInAnOrphanedGroup)
{
	RunOptions options = OnTerminal();
	options.job = Job{.start = Start::InTheBackgroundOrphaned};
	ProgramRun run = StartProgram(options);
	ASSERT_GT(run.programPid, 0);
	EXPECT_TRUE(WaitUntil([&run] { return HasEnded(run.programPid); }, 2000, 5))
	    << "still running";
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
}

// A job whose shell ends while it reads keys, a nested shell killed, say,
// and the outer shell taking the terminal back: the job's group is
// orphaned in the background, where the kernel refuses its read with EIO
// and drops the stop for it. The first key typed there ends the program at
// once, without taking the key, and the mode is put back.
TEST(SignalsAndJobs, EndsOnTheReadRefusedOnceItsShellHasGone)
{
	RunOptions options = OnTerminal();
	options.job = Job{.start = Start::InTheForegroundOfANestedShell};
	ProgramRun run = StartProgram(options);
	ASSERT_GT(run.programPid, 0);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	TellShell(run, ShellCommand::EndTheNestedShell);
	ASSERT_TRUE(WaitUntil([&run] { return tcgetpgrp(run.terminalSlave) != run.programPid; },
	                      kPatience, 5));
	EXPECT_TRUE(StillRunningAfter(run, 100)) << "ended before it read";
	Type(run, "x");
	EXPECT_TRUE(WaitUntil([&run] { return HasEnded(run.programPid); }, 2000, 5))
	    << "still running after its read was refused";
	EXPECT_EQ(UnreadInput(run), "x");
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
}

// `winuptime &` in a script, or in a subshell at a prompt: a shell without
// job control runs it in the script's group, the terminal's foreground
// only until the script ends. There the program shows its line and ends,
// the terminal's mode never touched, so that the shell's next command
// finds the mode it would have found, whether the shell saves the mode it
// finds as its job ends or not. Run in the script's foreground, it waits.
TEST(SignalsAndJobs, NeverTakesTheTerminalAsAScriptsAsynchronousCommand)
{
	using AfterTheJob = Job::AfterTheJob;
	const struct {
		const char *shell;
		AfterTheJob after;
	} cases[] = {
	    {"/bin/dash", AfterTheJob::Prompts},
	    {"/bin/dash", AfterTheJob::SavesTheModeAndPrompts},
	    {"/bin/bash", AfterTheJob::Prompts},
	    {"/bin/bash", AfterTheJob::SavesTheModeAndPrompts},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.shell) + (c.after == AfterTheJob::Prompts
		                                         ? ", a shell that saves no mode"
		                                         : ", a shell that saves the mode"));
		const std::string pidFile = OutputPath("asynchronous-pid");
		RunOptions options = OnTerminal();
		options.job = Job{.afterTheJob = c.after};
		options.argv = {c.shell, "-c",
		                "'" WINUPTIME_PROGRAM "' & echo $! > '" + pidFile + "'; sleep 0.5"};
		ProgramRun run = StartProgram(options);
		bool keyModeSeen = false;
		const long long until = NowMilliseconds() + kPatience;
		while (!WaitForShown(run, "$ ", 2) && NowMilliseconds() < until)
			keyModeSeen = keyModeSeen || !SameMode(CurrentMode(run), run.modeAtStart);
		EXPECT_FALSE(keyModeSeen) << "the terminal taken";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart))
		    << "not the mode the next command finds";
		EXPECT_NE(run.shown.find(kLineEnd), std::string::npos) << run.shown;
		const pid_t program = static_cast<pid_t>(atol(ReadFile(pidFile).c_str()));
		ASSERT_GT(program, 0);
		EXPECT_TRUE(WaitUntil([program] { return HasEnded(program); }, 2000, 5))
		    << "still waiting after the script";
		unlink(pidFile.c_str());
	}
	for (const char *shell : {"/bin/dash", "/bin/bash"}) {
		SCOPED_TRACE(std::string(shell) + ", in the script's foreground");
		RunOptions options = OnTerminal();
		options.job = Job{};
		options.argv = {shell, "-c", "'" WINUPTIME_PROGRAM "'; true"};
		ProgramRun run = StartProgram(options);
		ExpectWaitingForKey(run);
		Type(run, "k");
		FinishExpectingTheKeysEnd(run, "");
	}
}

// What tells a script's asynchronous command: SIGINT and SIGQUIT ignored,
// and standard input /dev/null, all three; any one alone is a command run
// in the foreground, which waits.
TEST(SignalsAndJobs, TellsAScriptsAsynchronousCommandByAllItsMarks)
{
	const struct {
		std::vector<int> ignored;
		Input input;
		bool waits;
	} cases[] = {
	    {{SIGINT, SIGQUIT}, Input::DevNull, false},
	    {{SIGINT}, Input::DevNull, true},
	    {{SIGQUIT}, Input::DevNull, true},
	    {{SIGINT, SIGQUIT}, Input::Terminal, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.ignored) + (c.input == Input::DevNull
		                                                      ? ", from /dev/null"
		                                                      : ", from the terminal"));
		RunOptions options = OnTerminal();
		options.ignoredSignals = c.ignored;
		options.input = c.input;
		ProgramRun run = StartProgram(options);
		if (c.waits) {
			ExpectWaitingForKey(run);
			Type(run, "k");
		}
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_TRUE(ShownUptimeSeconds(run.shown, kUtf8Words, "\r\n")) << run.shown;
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// Continued after SIGSTOP, with the caller's mode put back by the shell
// meanwhile, the program sets key mode again, however much of it that mode
// shares: a key is then read unechoed, and Ctrl+S is a key, not a stop of
// the terminal's output.
TEST(SignalsAndJobs, SetsKeyModeAgainOverACallersModeThatSharesPartOfIt)
{
	const struct {
		tcflag_t clearedInput;
		tcflag_t clearedLocal;
		const char *key;
	} cases[] = {
	    {ICRNL | IXON, 0, "x"},
	    {0, ICANON | ECHO | ISIG | IEXTEN, "\x13"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(std::string(c.key)));
		RunOptions options = OnTerminal();
		options.job = Job{};
		options.clearedInputFlags = c.clearedInput;
		options.clearedLocalFlags = c.clearedLocal;
		ProgramRun run = StartProgram(options);
		ASSERT_GT(run.programPid, 0);
		// The caller's own mode may share the flags a key-mode check looks at.
		const auto inKeyMode = [&run] {
			return !SameMode(CurrentMode(run), run.modeAtStart);
		};
		ASSERT_TRUE(WaitUntil(inKeyMode, kPatience, 2));
		kill(run.programPid, SIGSTOP);
		ASSERT_TRUE(WaitForStopped(run, kPatience));
		SetMode(run, run.modeAtStart);
		kill(run.programPid, SIGCONT);
		ASSERT_TRUE(WaitUntil(inKeyMode, kPatience, 2)) << "key mode not set again";
		Type(run, c.key);
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_EQ(run.shown.find(c.key), std::string::npos) << "echoed";
		EXPECT_EQ(UnreadInput(run), "");
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// Stopped by SIGSTOP, which can't be caught, the program can't put the
// terminal back: the shell takes it back and sets its own mode. A signal
// that ends the program then, sent before SIGCONT (`kill %1` to the group,
// or by PID), leaves that mode as it is; so does one sent once `bg` has
// sent it on, to stop again, and another program has set its mode. Where
// the terminal is still in key mode, the program, in the background by
// then, puts the mode back without being stopped for it; and where it
// can't stop, SIGTTOU ignored, it ends without reading the shell's input.
// After SIGTSTP, which the program follows, it still has every signal it
// watches blocked: 32, which the C library won't name, ends it with the
// mode put back.
TEST(SignalsAndJobs, NeverOverwritesAModeSetWhileItWasStopped)
{
	for (const bool ttouIgnored : {false, true}) {
		SCOPED_TRACE(ttouIgnored ? "SIGTTOU ignored, then bg" : "SIGTERM, then bg");
		RunOptions options = OnTerminal();
		options.job = Job{};
		if (ttouIgnored)
			options.ignoredSignals = {SIGTTOU};
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(StoppedBySigstop(run));
		Type(run, "ls\r");
		if (!ttouIgnored)
			kill(run.programPid, SIGTERM);
		TellShell(run, ShellCommand::Background);
		if (ttouIgnored)
			EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		else
			EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		EXPECT_EQ(UnreadInput(run), "ls\r") << "the shell's input read";
	}
	{
		SCOPED_TRACE("bg, another program's mode, then SIGTERM and SIGCONT");
		RunOptions options = OnTerminal();
		options.job = Job{};
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(StoppedBySigstop(run));
		ASSERT_TRUE(StoppedAgainAfterBg(run));
		termios otherMode = run.modeAtStart;
		otherMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
		SetMode(run, otherMode);
		kill(-run.programPid, SIGTERM);
		kill(-run.programPid, SIGCONT);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
		EXPECT_TRUE(SameMode(CurrentMode(run), otherMode))
		    << "the other program's mode lost";
	}
	for (const bool toItsGroup : {false, true}) {
		SCOPED_TRACE(toItsGroup ? "to its group" : "to its PID");
		RunOptions options = OnTerminal();
		options.job = Job{};
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(StoppedBySigstop(run));
		termios shellMode = run.modeAtStart;
		ChangeTheShellsMode(run, shellMode);
		const pid_t target = toItsGroup ? -run.programPid : run.programPid;
		kill(target, SIGTERM);
		kill(target, SIGCONT);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
		EXPECT_TRUE(SameMode(CurrentMode(run), shellMode))
		    << "the shell's mode overwritten";
	}

	// Another program's mode that differs from key mode in one part only:
	// every field counts.
	for (const bool outputFlags : {true, false}) {
		SCOPED_TRACE(outputFlags ? "OPOST off alone" : "VINTR alone, to Ctrl+X");
		RunOptions options = OnTerminal();
		options.job = Job{};
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(StoppedBySigstop(run));
		termios otherMode = CurrentMode(run);
		if (outputFlags)
			otherMode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
		else
			otherMode.c_cc[VINTR] = 0x18;
		SetMode(run, otherMode);
		TellShell(run, ShellCommand::Foreground);
		ASSERT_TRUE(TypeAndWaitUntilRead(run, "k", kPatience));
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_TRUE(SameMode(CurrentMode(run), otherMode))
		    << "the other program's mode lost";
	}

	RunOptions options = OnTerminal();
	options.job = Job{};
	ProgramRun run = StartProgram(options);
	ASSERT_GT(run.programPid, 0);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	kill(run.programPid, SIGTSTP);
	ASSERT_TRUE(WaitForStopped(run, kPatience));
	kill(run.programPid, SIGCONT);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	kill(run.programPid, 32);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), 32));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart)) << "left in key mode";
}

// timeout(1) runs the program in a process group of its own, outside the
// terminal's foreground, and at its time sends the signal, then SIGCONT:
// from a script at a terminal, the program ends then, as timeout says.
TEST(SignalsAndJobs, EndsWhenTimeoutEndsItFromAScript)
{
	for (const char *signal : {"TERM", "INT", "PIPE"}) {
		SCOPED_TRACE(signal);
		RunOptions options = OnTerminal();
		options.argv = {"/bin/sh", "-c",
		                std::string("timeout -s ") + signal + " 1 '" WINUPTIME_PROGRAM "'"};
		const long long started = NowMilliseconds();
		ProgramRun run = StartProgram(options);
		const std::optional<int> status = WaitForExit(run, kPatience);
		ASSERT_TRUE(status && WIFEXITED(*status)) << "still running, or sh ended otherwise";
		EXPECT_EQ(WEXITSTATUS(*status), 124) << "not ended by timeout";
		EXPECT_LT(NowMilliseconds() - started, 3000);
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	}
}

// Resizing the window sends SIGWINCH, which ends nothing: the wait goes on,
// as it does on the other signals that end nothing when nothing catches
// them.
TEST(SignalsAndJobs, AResizedWindowDoesNotEndTheWait)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	const winsize resized{40, 120, 0, 0};
	ASSERT_EQ(ioctl(run.terminal, TIOCSWINSZ, &resized), 0) << strerror(errno);
	EXPECT_TRUE(StillRunningAfter(run, 150)) << "ended by the resize";
	// SIGTSTP, SIGTTIN and SIGTTOU would stop a job; the program, as its
	// session's leader here, is a group the kernel does not stop, and the
	// wait goes on: the program never stops itself with SIGSTOP, which the
	// kernel would not drop.
	for (const int signal : {SIGURG, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
		kill(run.pid, signal);
		EXPECT_TRUE(StillRunningAfter(run, 150)) << "ended by " << strsignal(signal);
	}
	Type(run, "k");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
}

// A terminal that hangs up sends SIGHUP to its session's leader: the
// program, as the leader, ends as that signal ends it, whether it sees the
// signal or the terminal gone first, and the line held for a file is
// written. Where no SIGHUP comes (a job whose parent passes nothing on) or
// none is watched (nohup), it ends normally, there being no key to wait
// for.
TEST(SignalsAndJobs, EndsAsTheHangUpSignalDoesWhenTheTerminalHangsUp)
{
	// bash passes the hang-up on to its jobs, SIGHUP and then SIGCONT: the
	// job is held stopped across the hang-up so that both are there as it
	// wakes to find the terminal gone.
	enum class Run { SessionLeader, Job, JobOfAShellThatPassesItOn, UnderNohup };
	const struct {
		Run how;
		const char *what;
	} runs[] = {{Run::SessionLeader, "the session's leader"},
	            {Run::Job, "a job"},
	            {Run::JobOfAShellThatPassesItOn, "a job of a shell that passes it on"},
	            {Run::UnderNohup, "under nohup"}};
	for (const auto &c : runs) {
		const Run how = c.how;
		SCOPED_TRACE(c.what);
		const bool passedOn = how == Run::JobOfAShellThatPassesItOn;
		RunOptions options = OnTerminal();
		if (how == Run::Job || passedOn)
			options.job = Job{};
		if (how == Run::UnderNohup)
			options.ignoredSignals = {SIGHUP};
		options.output = Output::File;
		options.outputFile = OutputPath("hung-up");
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		if (passedOn) {
			kill(run.programPid, SIGSTOP);
			ASSERT_TRUE(WaitForStopped(run, kPatience));
		}
		close(run.terminal);
		run.terminal = -1;
		if (passedOn) {
			kill(-run.programPid, SIGHUP);
			kill(-run.programPid, SIGCONT);
		}
		const std::optional<int> status = WaitForExit(run, kPatience);
		EXPECT_TRUE(how == Run::SessionLeader || passedOn ? StatusIsSignal(status, SIGHUP)
		                                                  : EndedNormally(status));
		EXPECT_TRUE(HoldsTheLine(options.outputFile));
		Finish(run);
		unlink(options.outputFile.c_str());
	}
}

// bash passes the hang-up on to a running job too, SIGHUP and then SIGCONT,
// once it has found the terminal gone itself: here only after the program
// has found it gone, within the key pause that it gives SIGHUP to come. So
// also where the read after a key is still inside the next key, ESC [ [
// and then an Escape. A run where the machine was too busy to send SIGHUP
// well within that pause, or to hang up within the Escape's, decides
// nothing, and is tried again.
TEST(SignalsAndJobs, EndsByTheHangUpSignalAShellPassesOnToARunningJob)
{
	for (const std::string typed : {"", "\x1B[[\x1B"}) {
		SCOPED_TRACE(testing::PrintToString(typed));
		bool decided = false;
		for (int attempt = 1; attempt <= 5 && !decided; ++attempt) {
			RunOptions options = OnTerminal();
			options.job = Job{};
			ProgramRun run = StartProgram(options);
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
			ASSERT_TRUE(WaitForNoChild(run, kPatience));
			if (!typed.empty()) {
				ASSERT_TRUE(TypeAndWaitUntilRead(run, typed, kPatience));
			}
			const long long calls = ReadCalls(run.programPid);
			const long long typedAt = NowMilliseconds();
			if (HasEnded(run.programPid))
				continue; // the Escape's pause ran out first
			close(run.terminal);
			run.terminal = -1;
			ASSERT_TRUE(WaitUntil(
			    [&run, calls] {
				    return ReadCalls(run.programPid) > calls ||
				           HasEnded(run.programPid);
			    },
			    kPatience, 1));
			const long long seen = NowMilliseconds();
			kill(-run.programPid, SIGHUP);
			kill(-run.programPid, SIGCONT);
			const long long sent = NowMilliseconds();
			const std::optional<int> status = WaitForExit(run, kPatience);
			if (StatusIsSignal(status, SIGHUP)) {
				decided = true;
			} else if (sent - seen < 20 && seen - typedAt < 30) {
				decided = true;
				ADD_FAILURE() << "not ended by the SIGHUP passed on: "
				              << testing::PrintToString(status);
			}
			Finish(run);
		}
		EXPECT_TRUE(decided) << "too busy to decide, every time";
	}
}

// A signal that would end the program while a reply, a long report or a
// paste comes in still ends it, by that signal, once the rest of that
// passage has been taken: nothing of it is left for the shell, where a CR
// in its body would run a command, and what was typed after it is.
TEST(SignalsAndJobs, TakesAPassageWholeBeforeASignalEndsIt)
{
	const std::string body(100000, 'a');
	std::string report = "\x1B[?1";
	while (report.size() < body.size())
		report += ";1";
	const struct {
		const char *name;
		std::string passage;
		int signal;
	} cases[] = {
	    {"DCS", "\x1BP" + body + "\r\x1B\\", SIGTERM},
	    {"OSC", "\x1B]11;" + body + "\r\x07", SIGTERM},
	    {"long report", report + "c", SIGTERM},
	    {"paste", "\x1B[200~" + body + "\r\x1B[201~", SIGINT},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		ASSERT_TRUE(WaitForNoChild(run, kPatience));
		const long long before = BytesRead(run.pid);
		std::thread terminal([&run, &c] { Type(run, c.passage + "ls\r"); });
		// Inside the passage.
		EXPECT_TRUE(WaitUntil([&run, before] { return BytesRead(run.pid) > before + 8; },
		                      kPatience, 1));
		kill(run.pid, c.signal);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), c.signal));
		EXPECT_EQ(AllUnreadInput(run), "ls\r") << "not what was typed after the passage";
		terminal.join();
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// Replies that keep coming once a signal that would end the program has
// come, whole ones one after another, or the rest of one begun before it
// and then whole ones, hold the end for two seconds at the most, all
// told; then the program ends by the signal. The terminal sends focus
// reports as fast as the program takes them, so that its input is never
// empty.
TEST(SignalsAndJobs, EndsWithinItsBoundWhileRepliesKeepComing)
{
	std::string reports;
	while (reports.size() < 300)
		reports += "\x1B[I";
	const struct {
		const char *name;
		std::string begun; // before the signal, its text for a while after it
	} cases[] = {
	    {"whole reports, one after another", ""},
	    {"the rest of a reply begun before the signal, then whole reports", "\x1B]11;rgb:"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		ASSERT_TRUE(WaitForNoChild(run, kPatience));
		const long long before = BytesRead(run.pid);
		std::atomic<bool> begunEnds{c.begun.empty()};
		std::atomic<bool> stop{false};
		std::atomic<bool> stopped{false};
		Type(run, c.begun);
		std::thread terminal([&] {
			// The begun reply's text for more than a second, each byte
			// inside its silence, then its end.
			while (!begunEnds && !stop) {
				Type(run, "0");
				usleep(10000);
			}
			if (!c.begun.empty())
				Type(run, "\x07");
			while (!stop)
				Type(run, reports);
			stopped = true;
		});
		// The wait is taking them.
		EXPECT_TRUE(WaitUntil([&run, before] { return BytesRead(run.pid) > before + 20; },
		                      kPatience, 1));
		kill(run.pid, SIGTERM);
		const long long signalled = NowMilliseconds();
		if (!c.begun.empty()) {
			usleep(1200000);
			begunEnds = true;
		}
		const std::optional<int> status = WaitForExit(run, 8000);
		const long long took = NowMilliseconds() - signalled;
		stop = true;
		while (!stopped) {
			tcflush(run.terminalSlave, TCIFLUSH);
			usleep(1000);
		}
		terminal.join();
		EXPECT_TRUE(StatusIsSignal(status, SIGTERM));
		EXPECT_LT(took, 2700) << "held past its bound";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// A signal that comes with the terminal's bytes, before the program has
// read any of them: a reply, a report or a paste at their front is taken
// whole, and typed keys are the shell's, whole and in their order, however
// many, up to all the terminal's input holds; the replies, reports and
// pastes among them are taken. The program is held stopped while the bytes
// are queued and the signal sent, so that both are there as it wakes.
TEST(SignalsAndJobs, TakesAReplyThatCameWithTheSignal)
{
	const std::string line = "echo a line longer than any key, typed while the program was "
	                         "stopped, which a shell would run whole, not in part, all\r";
	const std::string letters(300, 'q');
	std::string queueFull;
	while (queueFull.size() < 4000)
		queueFull += std::to_string(queueFull.size()) + " ";
	const struct {
		const char *name;
		std::string queued;
		std::string left;
		// A second signal sent with SIGTERM, lower-numbered, so handed over
		// first; the other comes while what was queued is taken.
		int alsoSent = 0;
	} cases[] = {
	    {"DECRQSS reply", "\x1BP1$r0;1m\x1B\\", ""},
	    {"a paste", "\x1B[200~x\r\x1B[201~", ""},
	    {"a focus report and an SGR mouse report, then typed keys",
	     "\x1B[I\x1B[<35;10;5M"
	     "ls\r",
	     "ls\r"},
	    {"typed keys, then a report", "ab\x1B[A\x1B[I", "ab\x1B[A"},
	    {"a typed line", line, line},
	    {"300 letters", letters, letters},
	    {"nearly all the terminal's input holds", queueFull, queueFull},
	    {"a key, then a DECRQSS reply", "k\x1BP1$r0m\x1B\\", "k"},
	    {"a key, then a focus report", "x\x1B[I", "x"},
	    {"a key, a paste, a key", "x\x1B[200~" + letters + "\x1B[201~y", "xy"},
	    // The Escape before a report or a paste was typed: it goes back
	    // beside the key after it, as the two would have been queued.
	    {"Escape, a focus report, a key", "\x1B\x1B[Ix", "\x1Bx"},
	    {"Escape, a paste, a key", "\x1B\x1B[200~p\x1B[201~x", "\x1Bx"},
	    {"a cursor key and a line, with SIGHUP", "\x1B[1;6Ials\r", "\x1B[1;6Ials\r", SIGHUP},
	    {"a typed line, with SIGUSR2", line, line, SIGUSR2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		ASSERT_TRUE(WaitForNoChild(run, kPatience));
		kill(run.pid, SIGSTOP);
		ASSERT_TRUE(WaitForStopped(run, kPatience));
		Type(run, c.queued);
		ASSERT_TRUE(WaitUntil(
		    [&run, &c] { return QueuedInput(run) == static_cast<int>(c.queued.size()); },
		    kPatience, 1));
		kill(run.pid, SIGTERM);
		if (c.alsoSent != 0)
			kill(run.pid, c.alsoSent);
		kill(run.pid, SIGCONT);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience),
		                           c.alsoSent != 0 ? c.alsoSent : SIGTERM));
		EXPECT_EQ(AllUnreadInput(run), c.left) << "what the shell gets";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// Stopped by SIGSTOP, which leaves the program's mode on, with keys typed;
// the shell takes the terminal and sets its own mode; a signal that would
// end the program, then `fg`. In the shell's mode the terminal hands over
// lines, not keys: the program reads nothing there, and all that was
// queued stays as it came, a report among it too. So also with a signal
// numbered above SIGCONT, which the program reads after it: it ends the
// program before the terminal is taken again.
TEST(SignalsAndJobs, LeavesWhatWasQueuedWhereTheShellSetItsModeWhileStopped)
{
	for (const int signal : {SIGTERM, SIGVTALRM, 33}) {
		SCOPED_TRACE(signal);
		RunOptions options = OnTerminal();
		options.job = Job{};
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		ASSERT_TRUE(WaitForNoChild(run, kPatience));
		kill(run.programPid, SIGSTOP);
		ASSERT_TRUE(WaitForStopped(run, kPatience));
		kill(run.programPid, signal);
		const std::string typed = "16bOwej&F;jXK\x1B[I";
		Type(run, typed);
		ASSERT_TRUE(WaitUntil(
		    [&run, &typed] { return QueuedInput(run) == static_cast<int>(typed.size()); },
		    kPatience, 1));
		kill(-run.programPid, SIGTSTP);
		TellShell(run, ShellCommand::TakeTerminal);
		SetMode(run, run.modeAtStart);
		TellShell(run, ShellCommand::Foreground);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), signal));
		EXPECT_EQ(AllUnreadInput(run), typed) << "what the shell gets";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// A paste that keeps coming after a signal holds the end no longer than a
// bound, about two seconds, not until the paste is over; a terminal that
// hangs up meanwhile cuts it short. Either way the program ends by the
// signal that came first, also as a job whose parent passes no SIGHUP on.
TEST(SignalsAndJobs, EndsByTheSignalInsideAPasteThatNeverCloses)
{
	enum class End { Bound, HangUp, HangUpOfAJob, HangUpPassedOnToAJob };
	const struct {
		End end;
		const char *what;
	} ends[] = {{End::Bound, "the bound"},
	            {End::HangUp, "a hang-up"},
	            {End::HangUpOfAJob, "a hang-up, as a job"},
	            {End::HangUpPassedOnToAJob, "a hang-up passed on to a job"}};
	for (const auto &c : ends) {
		const End end = c.end;
		SCOPED_TRACE(c.what);
		RunOptions options = OnTerminal();
		if (end == End::HangUpOfAJob || end == End::HangUpPassedOnToAJob)
			options.job = Job{};
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		ASSERT_TRUE(TypeAndWaitUntilRead(run, "\x1B[200~pasted, and no end", kPatience));
		// The paste goes on, far longer than the bound, until the program
		// has ended.
		std::atomic<bool> ended = false;
		std::atomic<bool> pasteOver = false;
		std::thread paste([&run, &ended, &pasteOver] {
			const long long until = NowMilliseconds() + 8000;
			while (!ended && NowMilliseconds() < until) {
				Type(run, "p");
				usleep(20000);
			}
			pasteOver = true;
		});
		const long long sent = NowMilliseconds();
		// The signal seen inside the paste, then the hang-up.
		(void)SignalAndWaitUntilRead(run, SIGTERM, kPatience);
		if (end != End::Bound) {
			if (ioctl(run.terminalSlave, TIOCVHANGUP) != 0) {
				const int error = errno;
				ended = true;
				paste.join();
				GTEST_SKIP()
				    << "can't hang the terminal up here: " << strerror(error);
			}
		}
		if (end == End::HangUpPassedOnToAJob) {
			kill(-run.programPid, SIGHUP);
			kill(-run.programPid, SIGCONT);
		}
		const std::optional<int> status = WaitForExit(run, 2 * kPatience);
		const long long took = NowMilliseconds() - sent;
		EXPECT_FALSE(pasteOver) << "held until the paste was over";
		ended = true;
		paste.join();
		EXPECT_TRUE(StatusIsSignal(status, SIGTERM));
		if (end == End::Bound) {
			EXPECT_GE(took, 1500) << "the paste not taken whole for the bound";
			EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		} else {
			EXPECT_LT(took, 1900) << "the hang-up did not cut the paste short";
		}
		Finish(run);
	}
}

// A second signal that would end the program, inside a paste that never
// closes, cuts the read to the paste's end short: the program ends at once,
// by the first, not once the paste has fallen silent.
TEST(SignalsAndJobs, EndsAtASecondSignalInsideAPaste)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	ASSERT_TRUE(TypeAndWaitUntilRead(run, "\x1B[200~abc", kPatience));
	ASSERT_TRUE(SignalAndWaitUntilRead(run, SIGTERM, kPatience));
	const long long sent = NowMilliseconds();
	kill(run.programPid, SIGINT);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
	EXPECT_LT(NowMilliseconds() - sent, 500) << "held until the paste fell silent";
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
}

// The first ending signal wins across a stop: SIGTERM inside a paste that
// never closes, then SIGTSTP, `bg` (the job stops again for the terminal),
// and SIGINT with SIGCONT to its group, as `kill -INT %1` sends them.
TEST(SignalsAndJobs, EndsByTheFirstSignalInsideAPasteAcrossAStop)
{
	RunOptions options = OnTerminal();
	options.job = Job{};
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	ASSERT_TRUE(TypeAndWaitUntilRead(run, "\x1B[200~pasted, and no end", kPatience));
	ASSERT_TRUE(SignalAndWaitUntilRead(run, SIGTERM, kPatience));
	kill(run.programPid, SIGTSTP);
	ASSERT_TRUE(WaitForStopped(run, kPatience));
	TellShell(run, ShellCommand::TakeTerminal);
	ASSERT_TRUE(StoppedAgainAfterBg(run));
	kill(-run.programPid, SIGINT);
	kill(-run.programPid, SIGCONT);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
}

// A signal that comes while a key's bytes are still coming ends the
// program by that signal, once the key is whole, and nothing of the key is
// left for the shell: Escape, whose pause is still running; the start of a
// sequence; a key whose read ran into the start of another (Alt+Escape,
// then ESC [, which the signal decides as the pause would, Alt+[, and
// which goes back whole as what was typed after the key). A reply that
// urxvt ends with a lone ESC is over at the pause, and the signal then
// ends the program at once, not at the bound for a passage still coming.
TEST(SignalsAndJobs, EndsByASignalThatComesInsideAKey)
{
	const struct {
		std::string typed;
		std::vector<int> signals;
		bool atOnce;
		std::string typedAfter; // once the first signal has come
		std::string left;
	} cases[] = {
	    {"\x1B", {SIGTERM}, false, "", ""},
	    {"\x1B[", {SIGTERM, SIGINT}, false, "", ""},
	    {"\x1B\x1B\x1B[", {SIGTERM}, false, "", "\x1B["},
	    {"\x1B]4;1;rgb:" + std::string(100, 'c') + "\x1B", {SIGTERM}, true, "", ""},
	    // st's Ctrl+Delete, cut short by Ctrl+A: both are held whole, and the
	    // read goes no further.
	    {"\x1B[M", {SIGTERM}, false, "\x01zz", "zz"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.typed));
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		ASSERT_TRUE(TypeAndWaitUntilRead(run, c.typed, kPatience));
		// Held still while the first signal is sent, so that the key's
		// pause can't pass before it comes, however busy the machine.
		kill(run.pid, SIGSTOP);
		ASSERT_TRUE(WaitForStopped(run, kPatience));
		const long long sent = NowMilliseconds();
		kill(run.pid, c.signals.front());
		Type(run, c.typedAfter);
		ASSERT_TRUE(SignalAndWaitUntilRead(run, SIGCONT, kPatience));
		for (size_t next = 1; next < c.signals.size(); ++next)
			(void)SignalAndWaitUntilRead(run, c.signals[next], kPatience);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
		if (c.atOnce) {
			EXPECT_LT(NowMilliseconds() - sent, 1500) << "held for the passage's bound";
		}
		EXPECT_EQ(AllUnreadInput(run), c.left) << "not what the shell gets";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// A read of the terminal that fails, with no hang-up signal, ends the wait
// as no key to wait for does: status 0, the line written.
TEST(SignalsAndJobs, EndsNormallyWhenTheTerminalCantBeRead)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	RunOptions options = UnderStrace("read", "error=EIO");
	// Only the reads of the terminal: none of the loader's or the pipe's.
	options.argv.insert(options.argv.begin() + 1, {"-P", "/dev/tty"});
	options.output = Output::File;
	options.outputFile = OutputPath("read-fails");
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	Type(run, "k");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	EXPECT_TRUE(HoldsTheLine(options.outputFile));
	Finish(run);
	unlink(options.outputFile.c_str());
}

// As the first process of a PID namespace, a container's init, the program
// can't end by a signal it raises on itself, which the kernel ignores
// there: it ends with the status a shell gives such an end, 128 and the
// signal's number.
TEST(SignalsAndJobs, EndsWithTheSignalsStatusAsAContainersInit)
{
	std::vector<std::string> inNamespace = {WINUPTIME_UNSHARE, "--pid", "--fork"};
	if (geteuid() != 0)
		inNamespace.insert(inNamespace.begin() + 1, {"--user", "--map-root-user"});
	std::vector<std::string> probe = inNamespace;
	probe.emplace_back("true");
	if (const std::string refusal = Refusal(probe); !refusal.empty())
		GTEST_SKIP() << "no PID namespace here: " << refusal;
	RunOptions options = OnTerminal();
	options.argv = inNamespace;
	options.argv.emplace_back(WINUPTIME_PROGRAM);
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	const std::vector<ChildProcess> init = ChildrenOf(run.pid);
	ASSERT_EQ(init.size(), 1U) << "the program not found under unshare";
	kill(init[0].pid, SIGTERM);
	const std::optional<int> status = WaitForExit(run, kPatience);
	ASSERT_TRUE(status && WIFEXITED(*status)) << "unshare ended otherwise";
	EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	Finish(run);
}

} // namespace
