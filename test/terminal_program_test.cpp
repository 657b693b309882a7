// The native program, run on pseudo-terminals and without one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program_run.h"
#include "terminfo_database.h"
#include "uptime_line.h"

namespace {

constexpr int kPatience = 5000; // ms: far more than any step should take
// The line's last word, and its line feed as the terminal shows it.
const std::string kLineEnd = std::string(kUtf8Words.seconds) + "\r\n";

std::string OutputPath(const std::string &name)
{
	return testing::TempDir() + "winuptime-" + std::to_string(getpid()) + "-" + name;
}

// On a terminal that says what most terminals say they are.
RunOptions OnTerminal()
{
	RunOptions options;
	options.argv = {WINUPTIME_PROGRAM};
	options.environment = {"TERM=xterm-256color"};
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
	EXPECT_EQ(UnreadInput(run), "");
	Finish(run);
}

testing::AssertionResult StatusIsSignal(const std::optional<int> &status, int signal)
{
	if (!status)
		return testing::AssertionFailure() << "still running";
	if (WIFEXITED(*status))
		return testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status);
	if (WTERMSIG(*status) != signal)
		return testing::AssertionFailure() << "ended by signal " << WTERMSIG(*status);
	return testing::AssertionSuccess();
}

// Types `key` in the parts given, 20 ms apart, as a slow link may split
// what a terminal sends for one key: within the pause, still one key.
void TypeInParts(ProgramRun &run, const std::vector<std::string> &parts)
{
	for (size_t i = 0; i < parts.size(); ++i) {
		if (i > 0)
			usleep(20000);
		Type(run, parts[i]);
	}
}

// One run for each key, which must end the wait with every byte taken.
void ExpectEachKeyEndsTheWaitWhole(const RunOptions &options,
                                   const std::vector<std::vector<std::string>> &keys)
{
	for (const std::vector<std::string> &key : keys) {
		SCOPED_TRACE(testing::PrintToString(key));
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		TypeInParts(run, key);
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_EQ(UnreadInput(run), "") << "part of the key left for the shell";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// Flow control (Ctrl+S, Ctrl+Q) and literal-next (Ctrl+V) are off while the
// program reads keys, so those are keys like any other.
TEST(TerminalProgram, EachKindOfKeyEndsTheWaitAndIsReadWhole)
{
	ExpectEachKeyEndsTheWaitWhole(
	    OnTerminal(),
	    {
	        {"\r"},       {"\x1B"},       {"\x1B[A"},     {"\x1BOB"},     {"\x1BOP"},
	        {"\x1B[15~"}, {"\x1B[24;5~"}, {"\x1B[1;5C"},  {"\x1Bx"},      {"\xED\x95\x9C"},
	        {"\x03"},     {"\x1A"},       {"\x1C"},       {"\x13"},       {"\x11"},
	        {"\x16"},     {"\x1B[3~"},    {"\x1B\x1B[D"}, {"\x1B", "[A"},
	    });
}

// Each terminal's own keys, from its terminfo entry: where TERM names an
// SCO console, ESC [ M is F1 and ends the wait; where it names xterm, the
// same bytes begin a mouse report. With TERM unset or unknown, the
// sequences of the everyday terminals still end it.
TEST(TerminalProgram, ReadsTheKeysOfTheTerminalThatTermNames)
{
	const char *const capabilities[] = {"kf1",   "kf12",  "kf13",  "kcuu1", "kLFT", "kRIT5",
	                                    "kich1", "kdch1", "khome", "kend",  "kpp",  "knp"};
	for (const char *terminal :
	     {"linux", "rxvt-unicode-256color", "putty-256color", "scoansi", "xterm-256color"}) {
		SCOPED_TRACE(terminal);
		RunOptions options = OnTerminal();
		options.environment = {std::string("TERM=") + terminal};
		std::vector<std::vector<std::string>> keys;
		for (const auto &[capability, bytes] : KeyStringsOf(terminal)) {
			for (const char *wanted : capabilities) {
				if (capability == wanted)
					keys.push_back({bytes});
			}
		}
		EXPECT_GE(keys.size(), 8U) << "the entry's keys were not found";
		ExpectEachKeyEndsTheWaitWhole(options, keys);
	}

	const std::vector<std::vector<std::string>> everyday = {
	    {"\x1B[A"}, {"\x1B[25~"}, {"\x1B[2$"}, {"\x1BOa"}, {"\x1B[1;5H"}, {"\x1B[[A"}};
	RunOptions unset = OnTerminal();
	unset.environment.clear();
	unset.unset = {"TERM"};
	ExpectEachKeyEndsTheWaitWhole(unset, everyday);
	RunOptions unknown = OnTerminal();
	unknown.environment = {"TERM=no-such-terminal"};
	ExpectEachKeyEndsTheWaitWhole(unknown, everyday);

	RunOptions sco = OnTerminal();
	sco.environment = {"TERM=scoansi"};
	ExpectEachKeyEndsTheWaitWhole(sco, {{"\x1B[M"}});
	ProgramRun xterm = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(xterm, kPatience));
	Type(xterm, "\x1B[M !!");
	EXPECT_TRUE(StillRunningAfter(xterm, 150)) << "a mouse report taken for a key";
	Finish(xterm);
}

TEST(TerminalProgram, ReportsAndUnknownSequencesDontEndTheWait)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	for (const char *report :
	     {"\x1B[I", "\x1B[O", "\x1B[<0;12;5M", "\x1B[<0;12;5m", "\x1B[200~pasted\r\x1B[201~"}) {
		Type(run, report);
		EXPECT_TRUE(StillRunningAfter(run, 100))
		    << testing::PrintToString(std::string(report));
	}
	Type(run, "q");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_EQ(UnreadInput(run), "");
	Finish(run);
}

TEST(TerminalProgram, LeavesWhatWasTypedAfterTheKeyForTheShell)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	Type(run, "\x1B[Bls\r");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_EQ(UnreadInput(run), "ls\r") << "the next program's";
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
	EXPECT_EQ(UnreadInput(run), "");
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
	for (const int signal :
	     {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN + 3}) {
		SCOPED_TRACE(strsignal(signal));
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		kill(run.pid, signal);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), signal));
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart))
		    << "terminal left in key mode";
		Finish(run);
	}
}

// Ended by a signal, the program still writes the line it held for a file:
// closing the window (SIGHUP) loses nothing.
TEST(TerminalProgram, WritesTheHeldLineBeforeASignalEndsIt)
{
	for (const int signal : {SIGTERM, SIGHUP}) {
		SCOPED_TRACE(strsignal(signal));
		RunOptions options = OnTerminal();
		options.output = Output::File;
		options.outputFile = OutputPath("signalled");
		ProgramRun run = StartProgram(options);
		ExpectWaitingForKey(run);
		kill(run.pid, signal);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), signal));
		EXPECT_TRUE(ShownUptimeSeconds(ReadFile(options.outputFile), kUtf8Words, "\n"))
		    << "the line lost: " << testing::PrintToString(ReadFile(options.outputFile));
		Finish(run);
		unlink(options.outputFile.c_str());
	}
}

// Under nohup, which ignores SIGHUP, the hang-up signal does not end the
// wait; a key still does.
TEST(TerminalProgram, KeepsASignalTheCallerIgnoresIgnored)
{
	RunOptions options = OnTerminal();
	options.ignoredSignals = {SIGHUP};
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	kill(run.pid, SIGHUP);
	EXPECT_TRUE(StillRunningAfter(run, 150)) << "ended by an ignored SIGHUP";
	Type(run, "k");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	Finish(run);
}

// The program under strace, which logs its calls of `syscall` to `log` and,
// where `injection` says so, tampers with them: holds each back, or fails
// one. strace tampers only with calls it traces; -D keeps the program the
// child that the test runs.
RunOptions UnderStrace(const std::string &syscall, const std::string &injection,
                       const std::string &log = "/dev/null")
{
	RunOptions options = OnTerminal();
	options.argv = {WINUPTIME_STRACE, "-D", "-o", log, "-e", "trace=" + syscall};
	if (!injection.empty())
		options.argv.insert(options.argv.end(),
		                    {"-e", "inject=" + syscall + ":" + injection});
	options.argv.emplace_back(WINUPTIME_PROGRAM);
	// LeakSanitizer, in the sanitizer build, can't work under a tracer.
	options.environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
	return options;
}

// Another program reading the same terminal takes the byte after the
// program's poll saw it and before its read: the read finds nothing, and
// the program waits on, still ended by SIGTERM.
// Why strace can't trace here (it needs root, or a ptrace policy that lets
// it); empty where it can.
std::string StraceRefusal()
{
	return Refusal({WINUPTIME_STRACE, "-D", "-o", "/dev/null", "true"});
}

TEST(TerminalProgram, StillEndsOnASignalWhenAnotherReaderTookTheByte)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	ProgramRun run = StartProgram(UnderStrace("poll", "delay_exit=300000"));
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	Type(run, "x");
	// The program's poll has seen the byte, and is held back for 300 ms
	// before it returns.
	usleep(100000);
	ASSERT_EQ(TakeInput(run, 1, kPatience), "x") << "the other reader got nothing";
	usleep(400000);
	kill(run.pid, SIGTERM);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	Finish(run);
}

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
	const std::string traced = ReadFile(log);
	unlink(log.c_str());
	int calls = 0;
	for (size_t at = traced.find("ioctl("); at != std::string::npos;
	     at = traced.find("ioctl(", at + 1))
		++calls;
	return waited && ended ? calls : 0;
}

// Each of the program's ioctl calls in turn (those of the terminal's mode
// among them) fails once as a signal interrupting it would: the terminal is
// put back all the same.
TEST(TerminalProgram, PutsTheModeBackWhateverCallASignalInterrupts)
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
		EXPECT_EQ(UnreadInput(run), "");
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
