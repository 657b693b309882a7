// The native program on pseudo-terminals and without one. Output: the line, to
// the terminal, a file or a pipe, and with no terminal at all.

#include <sys/syscall.h>

#include "terminal_program/support.h"

namespace {

// The program run by stdbuf(1) with its standard output's `buffering`
// (-oL, -o0) forced, as a caller may: the line is then written at once, in
// the program's printf. stdbuf preloads a library of its own, which the
// sanitizers would refuse ahead of theirs.
std::vector<std::string> LinedOrUnbuffered(const char *buffering, RunOptions &options)
{
	options.environment.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
	return {WINUPTIME_STDBUF, buffering, WINUPTIME_PROGRAM};
}

// All that can be read from `descriptor` until it ends, or the time is up.
std::string ReadToEnd(int descriptor, int timeoutMilliseconds)
{
	std::string got;
	const long long deadline = NowMilliseconds() + timeoutMilliseconds;
	for (;;) {
		const long long left = deadline - NowMilliseconds();
		pollfd readable{descriptor, POLLIN, 0};
		if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0)
			return got;
		char buffer[4096];
		const ssize_t read = ::read(descriptor, buffer, sizeof buffer);
		if (read <= 0)
			return got;
		got.append(buffer, static_cast<size_t>(read));
	}
}

TEST(Output, WritesToAFileOnlyAfterTheKeyIgnoringArguments)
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

// Ended by a signal, the program still writes the line it held for a file:
// closing the window (SIGHUP) loses nothing.
TEST(Output, WritesTheHeldLineBeforeASignalEndsIt)
{
	for (const int signal : {SIGTERM, SIGHUP, SIGSEGV}) {
		SCOPED_TRACE(strsignal(signal));
		RunOptions options = OnTerminalWithFaultSignals();
		options.output = Output::File;
		options.outputFile = OutputPath("signalled");
		ProgramRun run = StartProgram(options);
		ExpectWaitingForKey(run);
		kill(run.pid, signal);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), signal));
		EXPECT_TRUE(HoldsTheLine(options.outputFile));
		Finish(run);
		unlink(options.outputFile.c_str());
	}
}

// A pipe whose reader has gone fails the line's write quietly, as on
// Windows: a key ends the program with status 0, and a signal by that
// signal, not by the write's SIGPIPE.
TEST(Output, WritesTheLineToAPipeWithNoReaderQuietly)
{
	// Line-buffered, or unbuffered, the line is written before the wait;
	// under nohup the hang-up signal alone is the caller's.
	const struct {
		const char *buffering = nullptr;
		int signal = 0; // 0 for a key
		bool hangUpIgnored = false;
	} cases[] = {{},
	             {.signal = SIGTERM},
	             {.buffering = "-oL"},
	             {.buffering = "-oL", .signal = SIGTERM},
	             {.buffering = "-oL", .signal = SIGPIPE},
	             {.buffering = "-o0"},
	             {.hangUpIgnored = true}};
	for (const auto &c : cases) {
		const int signal = c.signal;
		SCOPED_TRACE(std::string(signal == 0 ? "a key" : strsignal(signal)) + ", " +
		             (c.buffering != nullptr ? c.buffering : "held") +
		             (c.hangUpIgnored ? ", SIGHUP ignored" : ""));
		RunOptions options = OnTerminal();
		options.output = Output::BrokenPipe;
		if (c.buffering != nullptr)
			options.argv = LinedOrUnbuffered(c.buffering, options);
		if (c.hangUpIgnored)
			options.ignoredSignals = {SIGHUP};
		ProgramRun run = StartProgram(options);
		ExpectWaitingForKey(run);
		if (signal == 0) {
			Type(run, "k");
			EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		} else {
			kill(run.pid, signal);
			EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), signal));
		}
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// A signal that comes as the wait ends, after the key and before the
// program holds signals off no more, finds the line already written. Each
// change of the signal mask is held back by strace for a moment, and the
// signal is sent meanwhile.
TEST(Output, WritesTheLineBeforeASignalAsTheWaitEndsCanEndIt)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	RunOptions options = UnderStrace("rt_sigprocmask", "delay_enter=300000");
	options.output = Output::File;
	options.outputFile = OutputPath("signal-at-the-end");
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	ASSERT_TRUE(WaitForNoChild(run, kPatience));
	const long long before = BytesRead(run.pid);
	Type(run, "k");
	// The key read: the changes of the mask after it are held back.
	ASSERT_TRUE(
	    WaitUntil([&run, before] { return BytesRead(run.pid) > before; }, kPatience, 1));
	kill(run.pid, SIGTERM);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
	EXPECT_TRUE(HoldsTheLine(options.outputFile));
	Finish(run);
	unlink(options.outputFile.c_str());
}

// Two signals that would end the program, both while the line waits for
// room after the key: the first decides how it ends, in either order.
// strace holds back the program's read of the first (only reads of its
// signal descriptor are traced), and the second is sent meanwhile, so that
// the program sees it while the first is being followed.
TEST(Output, EndsByTheFirstOfTwoSignalsWhileTheLineWaitsForRoom)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	const int orders[][2] = {{SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
	for (const auto &order : orders) {
		SCOPED_TRACE(std::string(strsignal(order[0])) + ", then " + strsignal(order[1]));
		RunOptions options = UnderStrace("read", "delay_exit=300000");
		options.argv.insert(options.argv.end() - 1, {"-P", "anon_inode:[signalfd]"});
		options.output = Output::FullPipe;
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		// The entry's reader gone, so that no SIGCHLD of its is being read.
		ASSERT_TRUE(WaitForNoChild(run, kPatience));
		Type(run, "k");
		// The mode is put back before the line waits, in poll.
		ASSERT_TRUE(WaitUntil(
		    [&run] { return SameMode(CurrentMode(run), run.modeAtStart); }, kPatience, 1));
		ASSERT_TRUE(StillRunningAfter(run, 100)) << "the line did not wait for room";
		ASSERT_TRUE(WaitUntilInSystemCall(run.pid, SystemCall(SYS_poll), kPatience));
		kill(run.pid, order[0]);
		ASSERT_TRUE(WaitUntilInSystemCall(run.pid, SystemCall(SYS_read), kPatience))
		    << "the signal's read was not held";
		kill(run.pid, order[1]);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), order[0]));
		Finish(run);
	}
}

// Standard output a pipe with no room left, behind a reader that has
// stopped reading: after the key the line waits for room, with the
// terminal already as it was, and a signal still ends the program
// meanwhile. Once the reader reads again, the line comes and the program
// ends normally.
TEST(Output, EndsOnASignalWhileTheLineWaitsForRoom)
{
	enum class Then { Signal, Stop, Read };
	const struct {
		Then then;
		const char *what;
	} cases[] = {{Then::Signal, "a signal"},
	             {Then::Stop, "Ctrl+Z"},
	             {Then::Read, "the reader reads again"}};
	for (const auto &c : cases) {
		const Then then = c.then;
		SCOPED_TRACE(c.what);
		RunOptions options = OnTerminal();
		options.output = Output::FullPipe;
		if (then == Then::Stop)
			options.job = Job{};
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		Type(run, "k");
		EXPECT_TRUE(StillRunningAfter(run, 200)) << "the line did not wait for room";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		if (then == Then::Stop) {
			// Ctrl+Z, as the terminal sends SIGTSTP to the job.
			kill(-run.programPid, SIGTSTP);
			EXPECT_TRUE(WaitForStopped(run, kPatience)) << "the job did not stop";
		} else if (then == Then::Signal) {
			kill(run.pid, SIGTERM);
			EXPECT_TRUE(StatusIsSignal(WaitForExit(run, 1000), SIGTERM));
		} else {
			const std::string written = ReadToEnd(run.outputPipe, kPatience);
			EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
			const size_t line = written.find_first_not_of('z');
			ASSERT_NE(line, std::string::npos) << "the line never came";
			EXPECT_TRUE(ShownUptimeSeconds(written.substr(line), kUtf8Words, "\n"))
			    << testing::PrintToString(written.substr(line));
		}
		Finish(run);
	}
}

// Standard output a pipe with no room, the line held for it: a signal sent
// with kill ends the program at once, the line that can't go out holding
// nothing up. Line-buffered or unbuffered, the line's write waits before
// the wait, and SIGPIPE too ends the program there, where the caller left
// it to its default, as it would have without the quiet handler for a
// pipe whose reader has gone. Held for the exit, the line waits for no
// room while the key wait runs.
TEST(Output, EndsAtOnceOnASignalWithTheLineHeldForAFullPipe)
{
	const struct {
		const char *buffering; // nullptr: held for the exit
		int signal;
	} cases[] = {{"-oL", SIGPIPE},
	             {"-oL", SIGTERM},
	             {"-o0", SIGPIPE},
	             {"-o0", SIGTERM},
	             {nullptr, SIGTERM}};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.buffering != nullptr ? c.buffering : "held") + ", " +
		             strsignal(c.signal));
		RunOptions options = OnTerminal();
		options.output = Output::FullPipe;
		if (c.buffering != nullptr)
			options.argv = LinedOrUnbuffered(c.buffering, options);
		ProgramRun run = StartProgram(options);
		if (c.buffering != nullptr) {
			ASSERT_TRUE(WaitUntil(
			    [&run] {
				    return ReadFile("/proc/" + std::to_string(run.pid) + "/wchan")
				               .find("pipe_write") != std::string::npos;
			    },
			    kPatience, 1))
			    << "the line's write does not wait for room";
		} else {
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		}
		kill(run.pid, c.signal);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, 1000), c.signal));
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// With standard output closed there is nowhere for the line to go, as on
// Windows without a usable standard output: nothing is shown, and the
// terminal the program opens for the key does not stand in for it.
TEST(Output, ShowsNothingWithStandardOutputClosed)
{
	RunOptions options = OnTerminal();
	options.output = Output::Closed;
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	Type(run, "k");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_EQ(run.shown, "");
	Finish(run);

	// With standard error closed too, the entry's table still reaches the
	// wait: wy50's F1, Ctrl+A, @ and Enter in one burst, is one key.
	options.errorsClosed = true;
	options.environment = {"TERM=wy50"};
	ProgramRun wyse = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(wyse, kPatience));
	Type(wyse, "\x01@\r");
	FinishExpectingTheKeysEnd(wyse, "");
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

// With no terminal, nothing of the terminal's is paid for: no child for
// the entry and no terminfo library, so a database that never answers (a
// FIFO nobody writes, for TERM's entry) holds nothing back.
TEST(ProgramWithoutTerminal, PaysForNothingThatOnlyATerminalNeeds)
{
	const std::string stalledDatabase = WithAStalledDatabase().environment.back();
	RunOptions options = OnTerminal();
	options.console = Console::None;
	options.environment.push_back(stalledDatabase);
	options.output = Output::File;
	options.outputFile = OutputPath("no-terminal-stalled");
	const long long started = NowMilliseconds();
	ProgramRun run = StartProgram(options);
	EXPECT_TRUE(EndedNormally(WaitForExit(run, 2000)));
	EXPECT_LT(NowMilliseconds() - started, 250) << "held back";
	EXPECT_TRUE(HoldsTheLine(options.outputFile));
	Finish(run);
	unlink(options.outputFile.c_str());

	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	const std::string log = OutputPath("no-terminal-calls");
	RunOptions traced = UnderStrace("clone,clone3,fork,vfork,open,openat", "", log);
	traced.console = Console::None;
	traced.output = Output::Closed;
	traced.environment.push_back(stalledDatabase);
	ProgramRun tracedRun = StartProgram(traced);
	EXPECT_TRUE(EndedNormally(WaitForExit(tracedRun, kPatience)));
	Finish(tracedRun);
	const std::string calls = TraceOnceEnded(log);
	EXPECT_NE(calls.find("openat("), std::string::npos) << "nothing traced";
	EXPECT_EQ(calls.find("clone"), std::string::npos) << calls;
	EXPECT_EQ(calls.find("fork"), std::string::npos) << calls;
	EXPECT_EQ(calls.find("libtinfo"), std::string::npos) << calls;
}

TEST(ProgramWithoutTerminal, IgnoresAFailedWrite)
{
	const struct {
		Output output;
		const char *what;
		const char *buffering = nullptr;
	} cases[] = {{Output::Closed, "closed"},
	             {Output::DevFull, "/dev/full"},
	             {Output::BrokenPipe, "a pipe with no reader"},
	             {Output::BrokenPipe, "a pipe with no reader", "-oL"},
	             {Output::BrokenPipe, "a pipe with no reader", "-o0"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.what) + " " +
		             (c.buffering != nullptr ? c.buffering : ""));
		RunOptions options = OnTerminal();
		options.console = Console::None;
		options.output = c.output;
		if (c.buffering != nullptr)
			options.argv = LinedOrUnbuffered(c.buffering, options);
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
