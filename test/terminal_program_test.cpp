// The native program, run on pseudo-terminals and without one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "program_run.h"
#include "uptime_line.h"

namespace {

constexpr int kPatience = 5000; // ms: far more than any step should take
// The line's last word, and its line feed as the terminal shows it.
const std::string kLineEnd = std::string(kUtf8Words.seconds) + "\r\n";

std::string OutputPath(const std::string &name)
{
	return testing::TempDir() + "winuptime-" + std::to_string(getpid()) + "-" + name;
}

RunOptions OnTerminal()
{
	RunOptions options;
	options.argv = {WINUPTIME_PROGRAM};
	return options;
}

testing::AssertionResult EndedNormally(const std::optional<int> &status)
{
	if (!status)
		return testing::AssertionFailure() << "still running";
	if (!WIFEXITED(*status))
		return testing::AssertionFailure() << "ended by signal " << WTERMSIG(*status);
	if (WEXITSTATUS(*status) != 0)
		return testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status);
	return testing::AssertionSuccess();
}

// Waits until the program reads keys, and checks that it goes on waiting.
void ExpectWaitingForKey(ProgramRun &run)
{
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience)) << "shown: " << run.shown;
	EXPECT_TRUE(StillRunningAfter(run, 150));
}

TEST(TerminalProgram, ShowsTheUptimeThenWaitsAndEndsOnAKey)
{
	const long before = ClockSeconds(CLOCK_BOOTTIME);
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForShown(run, kLineEnd, kPatience)) << run.shown;
	const long after = ClockSeconds(CLOCK_BOOTTIME);

	const std::optional<long> shown = ShownUptimeSeconds(run.shown, kUtf8Words, "\r\n");
	ASSERT_TRUE(shown) << "not the line: " << run.shown;
	EXPECT_GE(*shown, before);
	EXPECT_LE(*shown, after);

	ExpectWaitingForKey(run);
	Type(run, "x");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart)) << "terminal mode not restored";
	EXPECT_EQ(UnreadInput(run), 0);
	Finish(run);
}

TEST(TerminalProgram, EachKindOfKeyEndsTheWaitAndIsReadWhole)
{
	const char *const keys[] = {
	    "\r",       "\x1B",       "\x1B[A",    "\x1BOB",  "\x1BOP",
	    "\x1B[15~", "\x1B[24;5~", "\x1B[1;5C", "\x1Bx",   "\xED\x95\x9C",
	    "\x03",     "\x1A",       "\x1C",      "\x1B[3~", "\x1B\x1B[D",
	};
	for (const char *key : keys) {
		SCOPED_TRACE(testing::PrintToString(std::string(key)));
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		Type(run, key);
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_EQ(UnreadInput(run), 0) << "part of the key left for the shell";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

TEST(TerminalProgram, ReportsAndUnknownSequencesDontEndTheWait)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	for (const char *report :
	     {"\x1B[I", "\x1B[O", "\x1B[<0;12;5M", "\x1B[<0;12;5m", "\x1B[200~"}) {
		Type(run, report);
		EXPECT_TRUE(StillRunningAfter(run, 100))
		    << testing::PrintToString(std::string(report));
	}
	Type(run, "q");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_EQ(UnreadInput(run), 0);
	Finish(run);
}

TEST(TerminalProgram, LeavesWhatWasTypedAfterTheKeyForTheShell)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	Type(run, "\x1B[Bls\r");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_EQ(UnreadInput(run), 3) << "\"ls\\r\" is the next program's";
	Finish(run);
}

TEST(TerminalProgram, AKeyTypedBeforeTheWaitEndsItAtOnce)
{
	RunOptions options = OnTerminal();
	options.typedAhead = "y";
	ProgramRun run = StartProgram(options);
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	// The terminal echoed the key as it came, before the program began.
	ASSERT_EQ(run.shown.substr(0, 1), "y");
	EXPECT_TRUE(ShownUptimeSeconds(run.shown.substr(1), kUtf8Words, "\r\n")) << run.shown;
	EXPECT_EQ(UnreadInput(run), 0);
	Finish(run);
}

TEST(TerminalProgram, ReadsTheTerminalNotARedirectedStandardInput)
{
	RunOptions options = OnTerminal();
	options.input = Input::DevNull;
	ProgramRun run = StartProgram(options);
	ExpectWaitingForKey(run);
	Type(run, " ");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	Finish(run);
}

TEST(TerminalProgram, WritesToAFileOnlyAfterTheKeyIgnoringArguments)
{
	RunOptions options = OnTerminal();
	options.argv.insert(options.argv.end(), {"--help", "-x", "extra"});
	options.output = Output::File;
	options.outputFile = OutputPath("after-key");
	ProgramRun run = StartProgram(options);
	ExpectWaitingForKey(run);
	EXPECT_EQ(ReadFile(options.outputFile), "") << "written before the key";

	Type(run, "k");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_TRUE(ShownUptimeSeconds(ReadFile(options.outputFile), kUtf8Words, "\n"))
	    << "not the line with a plain line feed: " << ReadFile(options.outputFile);
	EXPECT_EQ(run.shown, "") << "nothing else goes to the terminal";
	Finish(run);
	unlink(options.outputFile.c_str());
}

TEST(TerminalProgram, PutsTheModeBackAndEndsByTheSignalThatStopsIt)
{
	for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
		SCOPED_TRACE(strsignal(signal));
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		kill(run.pid, signal);
		const std::optional<int> status = WaitForExit(run, kPatience);
		ASSERT_TRUE(status);
		EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal);
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart))
		    << "terminal left in key mode";
		Finish(run);
	}
}

// As a job of a shell: stopped and continued, the program keeps the
// terminal right. SIGTSTP can be caught, so the terminal is back in its
// mode while the program is stopped; SIGSTOP can't, and the shell puts its
// own mode back. Either way the shell's mode on SIGCONT, here with a change
// the user made meanwhile, is the one the program puts back at the end.
TEST(TerminalProgram, FollowsAStopAndAContinueAsAJob)
{
	for (const int stop : {SIGTSTP, SIGSTOP}) {
		SCOPED_TRACE(strsignal(stop));
		RunOptions options = OnTerminal();
		options.asJob = true;
		ProgramRun run = StartProgram(options);
		ASSERT_GT(run.programPid, 0);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));

		kill(run.programPid, stop);
		ASSERT_TRUE(WaitForStopped(run, kPatience));
		if (stop == SIGTSTP) {
			EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart))
			    << "left in key mode while stopped";
		}
		termios shellMode = run.modeAtStart;
		shellMode.c_cc[VERASE] = shellMode.c_cc[VERASE] == 0x08 ? 0x7F : 0x08;
		SetMode(run, shellMode);

		kill(run.programPid, SIGCONT);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience)) << "not reading keys again";
		EXPECT_TRUE(StillRunningAfter(run, 100));
		Type(run, "k");
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_EQ(UnreadInput(run), 0);
		EXPECT_TRUE(SameMode(CurrentMode(run), shellMode))
		    << "not the shell's mode at the end";
		Finish(run);
	}
}

TEST(TerminalProgram, EndsWhenTheTerminalHangsUp)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	close(run.terminal);
	run.terminal = -1;
	const std::optional<int> status = WaitForExit(run, kPatience);
	ASSERT_TRUE(status) << "still waiting on a hung-up terminal";
	EXPECT_TRUE(WIFEXITED(*status) || WTERMSIG(*status) == SIGHUP);
	Finish(run);
}

TEST(ProgramWithoutTerminal, WritesItsLineAndEndsAtOnce)
{
	RunOptions options = OnTerminal();
	options.argv.emplace_back("ignored");
	options.console = Console::None;
	options.output = Output::File;
	options.outputFile = OutputPath("no-terminal");
	const long before = ClockSeconds(CLOCK_BOOTTIME);
	ProgramRun run = StartProgram(options);
	EXPECT_TRUE(EndedNormally(WaitForExit(run, 2000)));
	const long after = ClockSeconds(CLOCK_BOOTTIME);

	const std::optional<long> shown =
	    ShownUptimeSeconds(ReadFile(options.outputFile), kUtf8Words, "\n");
	ASSERT_TRUE(shown) << ReadFile(options.outputFile);
	EXPECT_GE(*shown, before);
	EXPECT_LE(*shown, after);
	Finish(run);
	unlink(options.outputFile.c_str());
}

TEST(ProgramWithoutTerminal, IgnoresAFailedWrite)
{
	for (const Output output : {Output::Closed, Output::DevFull, Output::BrokenPipe}) {
		SCOPED_TRACE(static_cast<int>(output));
		RunOptions options = OnTerminal();
		options.console = Console::None;
		options.output = output;
		ProgramRun run = StartProgram(options);
		EXPECT_TRUE(EndedNormally(WaitForExit(run, 2000)));
		Finish(run);
	}
}

// In a time namespace of its own the program's clocks can be moved on. The
// line follows the boot-time clock, which counts time suspended too, and
// not the monotonic one, which doesn't; hours stay hours, however many.
TEST(ProgramWithoutTerminal, ShowsTheBootTimeClockInWholeHours)
{
	const std::string refusal = TimeNamespaceRefusal(WINUPTIME_UNSHARE);
	if (!refusal.empty())
		GTEST_SKIP() << "no time namespace here: " << refusal;
	constexpr long kOffset = 100000L * 3600; // 100000 hours
	for (const char *clock : {"--boottime", "--monotonic"}) {
		SCOPED_TRACE(clock);
		const bool moved = std::string(clock) == "--boottime";
		RunOptions options = OnTerminal();
		options.argv = InTimeNamespace(WINUPTIME_UNSHARE, clock, kOffset, options.argv);
		options.console = Console::None;
		options.output = Output::File;
		options.outputFile = OutputPath("time-namespace");
		const long before = ClockSeconds(CLOCK_BOOTTIME);
		ProgramRun run = StartProgram(options);
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		const long after = ClockSeconds(CLOCK_BOOTTIME);

		const std::string written = ReadFile(options.outputFile);
		const std::optional<long> shown = ShownUptimeSeconds(written, kUtf8Words, "\n");
		ASSERT_TRUE(shown) << written;
		EXPECT_GE(*shown, before + (moved ? kOffset : 0));
		EXPECT_LE(*shown, after + (moved ? kOffset : 0));
		Finish(run);
		unlink(options.outputFile.c_str());
	}
}

} // namespace
