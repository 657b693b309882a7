// The native program, run on pseudo-terminals and without one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>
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

// The file the program's output went to holds its line, with a plain line
// feed, and nothing else.
testing::AssertionResult HoldsTheLine(const std::string &path)
{
	const std::string written = ReadFile(path);
	if (ShownUptimeSeconds(written, kUtf8Words, "\n"))
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "the line lost: " << testing::PrintToString(written);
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

// Types `key` in the parts given, as a slow link may split what a terminal
// sends for one key: within the pause, still one key. Each part goes once
// the program has read the one before and waits for more, so that the
// parts come apart but within the pause, however busy the machine.
void TypeInParts(ProgramRun &run, const std::vector<std::string> &parts)
{
	for (size_t i = 0; i + 1 < parts.size(); ++i)
		(void)TypeAndWaitUntilRead(run, parts[i], kPatience);
	if (!parts.empty())
		Type(run, parts.back());
}

// Ends the run once the key has ended the wait, expecting status 0, the
// terminal's mode as it was and `left` for the next reader.
void FinishExpectingTheKeysEnd(ProgramRun &run, const std::string &left)
{
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_EQ(UnreadInput(run), left) << "what the shell gets";
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	Finish(run);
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
		FinishExpectingTheKeysEnd(run, "");
	}
}

// Flow control (Ctrl+S, Ctrl+Q) and literal-next (Ctrl+V) are off while the
// program reads keys, so those are keys like any other.
TEST(TerminalProgram, EachKindOfKeyEndsTheWaitAndIsReadWhole)
{
	ExpectEachKeyEndsTheWaitWhole(OnTerminal(),
	                              {
	                                  {"\r"},
	                                  {"\x1B"},
	                                  {"\x1B[A"},
	                                  {"\x1BOB"},
	                                  {"\x1BOP"},
	                                  {"\x1B[15~"},
	                                  {"\x1B[24;5~"},
	                                  {"\x1B[1;5C"},
	                                  {"\x1Bx"},
	                                  {"\xED\x95\x9C"},
	                                  {"\x03"},
	                                  {"\x1A"},
	                                  {"\x1C"},
	                                  {"\x13"},
	                                  {"\x11"},
	                                  {"\x16"},
	                                  {"\x1B[3~"},
	                                  {"\x1B\x1B[D"},
	                                  {"\x1B", "[A"},
	                                  // UTF-8's old five-byte form at its highest lead.
	                                  {"\xFB\xBF\xBF\xBF\xBF"},
	                              });
	// Keys as kitty and xterm send them with their keyboard protocols left on.
	ExpectEachKeyEndsTheWaitWhole(
	    OnTerminal(), {{"\x1B[97;5u"}, {"\x1B[27u"}, {"\x1B[97;1:1u"}, {"\x1B[27;5;13~"}});
	// A caller's mode that strips the eighth bit does not cut a character
	// short.
	RunOptions stripping = OnTerminal();
	stripping.extraInputFlags = ISTRIP;
	ExpectEachKeyEndsTheWaitWhole(stripping, {{"\xED\x95\x9C"}, {"\xC3\xA9"}});
	// Nor does one that ignores carriage returns lose Enter.
	RunOptions ignoringReturns = OnTerminal();
	ignoringReturns.extraInputFlags = IGNCR;
	ExpectEachKeyEndsTheWaitWhole(ignoringReturns, {{"\r"}});
	// st's editing keys in its normal keypad mode, which its terminfo entry
	// does not describe; Alt with a string's introducer, typed alone.
	ExpectEachKeyEndsTheWaitWhole(OnTerminal(),
	                              {{"\x1B[4h"}, {"\x1B[2K"}, {"\x1B[M"}, {"\x1B]"}, {"\x1BP"}});
	// mintty's Ctrl+0 and Ctrl+Tab, xterm's Ctrl+Up and Shift+F1 with
	// modifyCursorKeys at 1, terminology's Alt+F1.
	ExpectEachKeyEndsTheWaitWhole(
	    OnTerminal(), {{"\x1B[1;5p"}, {"\x1B[1;5I"}, {"\x1B[5A"}, {"\x1B[2P"}, {"\x1B[O3P"}});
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

	// Where TERM names another terminal than the one in use, its entry
	// hides none of the everyday keys: the Linux console's F1 with an SCO
	// entry, whose Ctrl+Shift+F6 is its start, and xterm's F1 with a PuTTY
	// entry, whose Num Lock it is.
	RunOptions sco = OnTerminal();
	sco.environment = {"TERM=scoansi"};
	ExpectEachKeyEndsTheWaitWhole(sco, {{"\x1B[M"}, {"\x1B[[A"}});
	// Alt with a key that only the entry knows: SCO's F2, an old Wyse's F1.
	ExpectEachKeyEndsTheWaitWhole(sco, {{"\x1B\x1B[N"}});
	RunOptions wyse = OnTerminal();
	wyse.environment = {"TERM=wy50"};
	ExpectEachKeyEndsTheWaitWhole(wyse, {{"\x1B\x01@\r"}});
	RunOptions putty = OnTerminal();
	putty.environment = {"TERM=putty-256color"};
	ExpectEachKeyEndsTheWaitWhole(putty, {{"\x1BOP"}});
	ProgramRun xterm = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(xterm, kPatience));
	Type(xterm, "\x1B[M !!");
	EXPECT_TRUE(StillRunningAfter(xterm, 150)) << "a mouse report taken for a key";
	Finish(xterm);
}

TEST(TerminalProgram, ReportsAndUnknownSequencesDontEndTheWait)
{
	// The features a terminal lists in reply to ESC [ c, longer than any
	// key's sequence.
	std::string longReport = "\x1B[?1";
	while (longReport.size() < 100)
		longReport += ";1";
	longReport += "c";
	// urxvt's colour replies, which it ends with a lone ESC: alone, and in
	// a burst with another terminal's and with window reports.
	const char *const urxvtColour = "\x1B]4;1;rgb:cdcd/0000/0000\x1B";
	const std::string urxvtBurst =
	    std::string(urxvtColour) +
	    "\x1B]4;1;rgb:cdcd/0000/0000\x07\x1B[8;24;80t\x1B[4;316;496t";
	// A reply whose terminator straddles the end of a full read.
	const std::string fullReadOsc = "\x1B]" + std::string(61, 't') + "\x1B\\";
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	// xterm's NUL for a mouse position past its limit, and a NUL button.
	const std::string pastTheLastColumn("\x1B[M \0*", 6);
	const std::string pastTheLastRow("\x1B[M#*\0", 6);
	const std::string nulButton("\x1B[M\0\"$", 6);
	const std::string pastTheLastColumnUtf8("\x1B[M \0\xC2\x80", 7);
	for (const std::string &report :
	     std::initializer_list<std::string>{"\x1B[I",
	                                        "\x1B[O",
	                                        "\x1B[<0;12;5M",
	                                        "\x1B[<0;12;5m",
	                                        "\x1B[200~pasted\r\x1B[201~",
	                                        "\x1B[97;1:3u",
	                                        "\x1B[57441;2u",
	                                        "\x1B]11;rgb:0000/0000/0000\x1B\\",
	                                        "\x1BP>|xterm(379)\x1B\\",
	                                        "\x1B_Gi=1;OK\x1B\\",
	                                        longReport,
	                                        urxvtColour,
	                                        urxvtBurst,
	                                        "\x1B[1;1R",
	                                        "\x1B[<35;-50;-100m",
	                                        "\x1B[1;20R",
	                                        "\x1BP\x1B\\",
	                                        "\x1B]\x1B\\",
	                                        "\x1B_\x1B\\",
	                                        "\x1B[M \xC2\x80!",
	                                        "\x1BPjunk\x07",
	                                        "\x1BXdata\x07",
	                                        "\x1B^data\x07",
	                                        "\x1B_data\x07",
	                                        "\x1BOE",
	                                        fullReadOsc,
	                                        pastTheLastColumn,
	                                        pastTheLastRow,
	                                        nulButton,
	                                        pastTheLastColumnUtf8}) {
		Type(run, report);
		EXPECT_TRUE(StillRunningAfter(run, 100)) << testing::PrintToString(report);
	}
	Type(run, "q");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_EQ(UnreadInput(run), "");
	Finish(run);

	// Strings that an entry holds but that are no key: xterm-1003's name
	// for the focus report, the Linux console's answer to a query.
	for (const auto &[terminal, report] :
	     {std::pair{"xterm-1003", "\x1B[I"}, std::pair{"linux", "\x1B[?6c"}}) {
		SCOPED_TRACE(terminal);
		RunOptions options = OnTerminal();
		options.environment = {std::string("TERM=") + terminal};
		ProgramRun described = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(described, kPatience));
		Type(described, report);
		EXPECT_TRUE(StillRunningAfter(described, 100))
		    << "the entry's string ended the wait";
		Type(described, "q");
		FinishExpectingTheKeysEnd(described, "");
	}
}

// Alt with a string's introducer, and keys typed after it within the
// pause, as a fast typist's rollover or tmux's send-keys sends them: the
// Alt key ends the wait, and the keys after it are the shell's.
TEST(TerminalProgram, TakesAStringWithNoTerminatorForTheAltKeyTypedAndLeavesTheRest)
{
	for (const char *altKey : {"\x1B]", "\x1BP", "\x1B_", "\x1BX", "\x1B^"}) {
		for (const unsigned gap : {0U, 30U}) {
			SCOPED_TRACE(testing::PrintToString(std::string(altKey)) + " then ab " +
			             std::to_string(gap) + " ms later");
			ProgramRun run = StartProgram(OnTerminal());
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
			Type(run, altKey);
			usleep(gap * 1000);
			Type(run, "ab");
			FinishExpectingTheKeysEnd(run, "ab");
		}
	}
}

// A paste's opener that no end follows leaves the keys after it deaf only
// until the paste has fallen silent for about a second; a paste that
// pauses as a terminal may, a few tenths of a second, goes on.
TEST(TerminalProgram, EndsAPasteThatFellSilentButNotOneThatPaused)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	Type(run, "\x1B[200~pasted");
	usleep(300000);
	Type(run, "\x1B\x03 and more\r\x1B[201~");
	EXPECT_TRUE(StillRunningAfter(run, 100)) << "a paste's pause ended it";
	Type(run, "\x1B[200~text that holds the opener");
	EXPECT_TRUE(StillRunningAfter(run, 300));
	Type(run, "\x1B");
	EXPECT_TRUE(StillRunningAfter(run, 1300)) << "Escape inside the paste ended the wait";
	Type(run, "q");
	FinishExpectingTheKeysEnd(run, "");
}

TEST(TerminalProgram, LeavesWhatWasTypedAfterTheKeyForTheShell)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	Type(run, "\x1B[Bls\r");
	FinishExpectingTheKeysEnd(run, "ls\r");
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

// The signals of faults, sent from outside (kill, timeout -s, a watchdog),
// reach the program as they would any other; the sanitizers' own handlers
// for them are off, as they are in a program built without them.
RunOptions OnTerminalWithFaultSignals()
{
	RunOptions options = OnTerminal();
	options.environment.emplace_back(
	    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
	    "handle_sigill=0:handle_abort=0");
	return options;
}

// 32 and 33 among them, which the C library keeps for its threads and
// will not name, but which end a program that has none as any other does.
TEST(TerminalProgram, PutsTheModeBackAndEndsByTheSignalThatStopsIt)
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

// Ended by a signal, the program still writes the line it held for a file:
// closing the window (SIGHUP) loses nothing.
TEST(TerminalProgram, WritesTheHeldLineBeforeASignalEndsIt)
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
TEST(TerminalProgram, WritesTheLineToAPipeWithNoReaderQuietly)
{
	for (const int signal : {0, SIGTERM}) {
		SCOPED_TRACE(signal == 0 ? "a key" : strsignal(signal));
		RunOptions options = OnTerminal();
		options.output = Output::BrokenPipe;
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

// A signal the caller ignores or blocks stays the caller's: under nohup,
// which ignores SIGHUP, the hang-up signal does not end the wait, nor does
// a SIGPIPE the caller ignores or a SIGTERM it holds off; a key still does.
TEST(TerminalProgram, LeavesASignalTheCallerIgnoresOrBlocksToIt)
{
	for (const auto &[signal, blocked] :
	     {std::pair{SIGHUP, false}, std::pair{SIGPIPE, false}, std::pair{SIGTERM, true}}) {
		SCOPED_TRACE(strsignal(signal));
		RunOptions options = OnTerminal();
		(blocked ? options.blockedSignals : options.ignoredSignals) = {signal};
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		kill(run.pid, signal);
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
TEST(TerminalProgram, DoesNotWaitWhereItCantWatchItsSignals)
{
	RunOptions options = OnTerminal();
	options.openFileLimit = 4; // the standard three and the terminal
	ProgramRun run = StartProgram(options);
	EXPECT_TRUE(EndedNormally(WaitForExit(run, 2000)));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	EXPECT_TRUE(ShownUptimeSeconds(run.shown, kUtf8Words, "\r\n")) << run.shown;
	Finish(run);

	options.openFileLimit = 5;
	ExpectEachKeyEndsTheWaitWhole(options, {{"\x1B[1;5A"}});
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

// The log strace wrote, once it has written the program's end: strace
// writes it as it sees the exit, after the test may have reaped the program.
std::string TraceOnceEnded(const std::string &log)
{
	(void)WaitUntil([&log] { return ReadFile(log).find("+++ ") != std::string::npos; },
	                kPatience, 2);
	std::string traced = ReadFile(log);
	unlink(log.c_str());
	return traced;
}

// Why strace can't trace here (it needs root, or a ptrace policy that lets
// it); empty where it can.
std::string StraceRefusal()
{
	return Refusal({WINUPTIME_STRACE, "-D", "-o", "/dev/null", "true"});
}

// Another program reading the same terminal takes the byte after the
// program's poll saw it and before its read: the read finds nothing, and
// the program waits on, still ended by SIGTERM.
TEST(TerminalProgram, StillEndsOnASignalWhenAnotherReaderTookTheByte)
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

// What a user may do to the shell's mode while a job is stopped (`stty
// erase`), done to `shellMode` and the terminal.
void ChangeTheShellsMode(const ProgramRun &run, termios &shellMode)
{
	shellMode.c_cc[VERASE] = shellMode.c_cc[VERASE] == 0x08 ? 0x7F : 0x08;
	SetMode(run, shellMode);
}

// As a job of a shell: stopped and continued, twice, the program keeps the
// terminal right. SIGTSTP can be caught, so the terminal is back in its
// mode while the program is stopped; SIGSTOP can't, and the shell puts its
// own mode back. Either way the shell's mode on SIGCONT, here with a change
// the user made meanwhile, is the one the program puts back at the end.
TEST(TerminalProgram, FollowsAStopAndAContinueAsAJob)
{
	// SIGCONT continues a process whatever its disposition: one the caller
	// ignores is followed too.
	// SIGTTIN and SIGTTOU sent with kill stop it as SIGTSTP does.
	for (const auto &[stop, continueIgnored] :
	     {std::pair{SIGTSTP, false}, std::pair{SIGTTIN, false}, std::pair{SIGTTOU, false},
	      std::pair{SIGSTOP, false}, std::pair{SIGSTOP, true}}) {
		SCOPED_TRACE(std::string(strsignal(stop)) +
		             (continueIgnored ? ", SIGCONT ignored by the caller" : ""));
		RunOptions options = OnTerminal();
		options.asJob = true;
		if (continueIgnored)
			options.ignoredSignals = {SIGCONT};
		ProgramRun run = StartProgram(options);
		ASSERT_GT(run.programPid, 0);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));

		termios shellMode = run.modeAtStart;
		for (int round = 1; round <= 2; ++round) {
			SCOPED_TRACE("round " + std::to_string(round));
			kill(run.programPid, stop);
			ASSERT_TRUE(WaitForStopped(run, kPatience));
			if (stop != SIGSTOP) {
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

// Neither stopped nor ended.
bool RunsOn(pid_t process)
{
	return !IsStopped(process) && !HasEnded(process);
}

// Started in the background (`winuptime &`), the program may not change
// the mode of a terminal that another group has: it stops as a job that
// needs the terminal does, leaving the mode alone, until `fg` gives it the
// terminal; then it waits for a key as ever. So it does where the caller
// blocks SIGCONT, which then never comes, and after SIGTSTP and `bg`; and
// where the shell takes the terminal while it waits, at the key's read.
TEST(TerminalProgram, StopsInTheBackgroundUntilBroughtToTheForeground)
{
	enum class Start { InTheBackground, StoppedThenBg, TerminalTakenWhileWaiting };
	const struct {
		Start start;
		bool continueBlocked;
	} cases[] = {
	    {Start::InTheBackground, false},
	    {Start::InTheBackground, true},
	    {Start::StoppedThenBg, true},
	    {Start::TerminalTakenWhileWaiting, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(static_cast<int>(c.start)) +
		             (c.continueBlocked ? ", SIGCONT blocked by the caller" : ""));
		RunOptions options = OnTerminal();
		options.asJob = true;
		options.inBackground = c.start == Start::InTheBackground;
		if (c.continueBlocked)
			options.blockedSignals = {SIGCONT};
		ProgramRun run = StartProgram(options);
		ASSERT_GT(run.programPid, 0);
		if (c.start == Start::StoppedThenBg) {
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
			kill(run.programPid, SIGTSTP);
			ASSERT_TRUE(WaitForStopped(run, kPatience));
			TellShell(run, ShellCommand::TakeTerminal);
			ASSERT_TRUE(StoppedAgainAfterBg(run));
		}
		if (c.start == Start::TerminalTakenWhileWaiting) {
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
			TellShell(run, ShellCommand::TakeTerminal);
			Type(run, "k");
		}
		ASSERT_TRUE(WaitForStopped(run, kPatience)) << "runs on in the background";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart))
		    << "the shell's terminal changed";
		TellShell(run, ShellCommand::Foreground);
		if (c.start != Start::TerminalTakenWhileWaiting) {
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
TEST(TerminalProgram, StopsInTheBackgroundAsAShellSeesAStopForTheTerminal)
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
TEST(TerminalProgram, EndsByASignalWhileStoppedInTheBackground)
{
	for (const auto &[sentOnByBg, toItsGroup] :
	     {std::pair{false, true}, std::pair{true, true}, std::pair{false, false}}) {
		for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
			SCOPED_TRACE(
			    std::string(sentOnByBg ? "bg after a stop, " : "started with &, ") +
			    (toItsGroup ? "to its group, " : "to its PID, ") + strsignal(signal));
			RunOptions options = OnTerminal();
			options.asJob = true;
			options.inBackground = !sentOnByBg;
			ProgramRun run = StartProgram(options);
			ASSERT_GT(run.programPid, 0);
			if (sentOnByBg) {
				ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
				kill(run.programPid, SIGTSTP);
				ASSERT_TRUE(WaitForStopped(run, kPatience));
				TellShell(run, ShellCommand::TakeTerminal);
				TellShell(run, ShellCommand::Background);
				usleep(200000);
			}
			ASSERT_TRUE(WaitForStopped(run, kPatience)) << "runs on in the background";
			EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
			const pid_t target = toItsGroup ? -run.programPid : run.programPid;
			kill(target, signal);
			kill(target, SIGCONT);
			EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), signal));
			EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
			EXPECT_TRUE(WaitForSessionToEnd(run.pid, kPatience)) << "left behind";
		}
	}
}

// A job is often a pipeline: here another process in the job's group, which
// only waits. The program stops for the terminal as the kernel stops a job,
// the whole of it, started in the background or sent there by `bg`; it
// stops alone where only it is sent SIGTSTP; and where it can't stop, the
// caller ignoring SIGTTOU, it stops nothing and ends without a wait.
TEST(TerminalProgram, StopsAsTheWholeJobStopsAndNoMore)
{
	RunOptions options = OnTerminal();
	options.asJob = true;
	options.withPartner = true;
	{
		SCOPED_TRACE("started with &, then bg");
		RunOptions background = options;
		background.inBackground = true;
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
		background.inBackground = true;
		background.ignoredSignals = {SIGTTOU};
		ProgramRun run = StartProgram(background);
		ASSERT_GT(run.partnerPid, 0);
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		// A stopped partner would have been ended, as the kernel ends an
		// orphaned group's stopped processes, once the job's parent ended.
		EXPECT_TRUE(RunsOn(run.partnerPid)) << "the rest of the job stopped";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	}
}

// In a background group whose shell has gone (an orphaned group), which
// the kernel never stops and nobody could bring to the foreground, the
// program ends at once, without a wait.
TEST(TerminalProgram, EndsAtOnceInAnOrphanedGroup)
{
	RunOptions options = OnTerminal();
	options.asJob = true;
	options.inBackground = true;
	options.orphaned = true;
	ProgramRun run = StartProgram(options);
	ASSERT_GT(run.programPid, 0);
	EXPECT_TRUE(WaitUntil([&run] { return HasEnded(run.programPid); }, 2000, 5))
	    << "still running";
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
}

// `winuptime &` in a script, or in a subshell at a prompt: a shell without
// job control runs it in the script's group, the terminal's foreground
// only until the script ends. There the program shows its line and ends,
// the terminal's mode never touched, so that the shell's next command
// finds the mode it would have found, whether the shell saves the mode it
// finds as its job ends or not. Run in the script's foreground, it waits.
TEST(TerminalProgram, NeverTakesTheTerminalAsAScriptsAsynchronousCommand)
{
	using AfterTheJob = RunOptions::AfterTheJob;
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
		options.asJob = true;
		options.afterTheJob = c.after;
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
		options.asJob = true;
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
TEST(TerminalProgram, TellsAScriptsAsynchronousCommandByAllItsMarks)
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
TEST(TerminalProgram, SetsKeyModeAgainOverACallersModeThatSharesPartOfIt)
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
		options.asJob = true;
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

// Key mode reads the key whatever the caller's own mode holds, and what is
// typed after the key reaches the next program as the terminal received
// it: a line feed not made a carriage return under INLCR, capitals not
// lowered under IUCLC (which IEXTEN's processing applies), and a single key
// ends the wait where the caller's VMIN is 5. Where the terminal keeps a
// flag to itself (ECHO locked on), the mode comes back all the same.
TEST(TerminalProgram, ReadsTheKeyWhateverTheCallersOwnMode)
{
	const struct {
		const char *what;
		tcflag_t inputFlags;
		cc_t minimumBytes;
		const char *typed;
		const char *left;
	} cases[] = {
	    {"inlcr", INLCR, 0, "a\n", "\n"},
	    {"iuclc", IUCLC, 0, "aXY", "XY"},
	    {"min 5", 0, 5, "k", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		RunOptions options = OnTerminal();
		options.extraInputFlags = c.inputFlags;
		options.minimumBytes = c.minimumBytes;
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		Type(run, c.typed);
		FinishExpectingTheKeysEnd(run, c.left);
	}
	if (const std::string refusal = ModeLockRefusal(); !refusal.empty()) {
		std::cout << "Skipped with ECHO locked on: " << refusal << std::endl;
		return;
	}
	SCOPED_TRACE("ECHO locked on");
	RunOptions options = OnTerminal();
	options.lockedLocalFlags = ECHO;
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitUntil([&run] { return !SameMode(CurrentMode(run), run.modeAtStart); },
	                      kPatience, 2));
	Type(run, "k");
	FinishExpectingTheKeysEnd(run, "");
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
TEST(TerminalProgram, NeverOverwritesAModeSetWhileItWasStopped)
{
	for (const bool ttouIgnored : {false, true}) {
		SCOPED_TRACE(ttouIgnored ? "SIGTTOU ignored, then bg" : "SIGTERM, then bg");
		RunOptions options = OnTerminal();
		options.asJob = true;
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
		options.asJob = true;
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
		options.asJob = true;
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(StoppedBySigstop(run));
		termios shellMode = run.modeAtStart;
		ChangeTheShellsMode(run, shellMode);
		const pid_t target = toItsGroup ? -run.programPid : run.programPid;
		kill(target, SIGTERM);
		usleep(100000);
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
		options.asJob = true;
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
	options.asJob = true;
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
TEST(TerminalProgram, EndsWhenTimeoutEndsItFromAScript)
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

// A lone Escape is the Escape key once the terminal's pause has passed,
// which is short: it ends the wait in well under a second.
TEST(TerminalProgram, ALoneEscapeEndsTheWaitAfterAShortPause)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	const long long typed = NowMilliseconds();
	Type(run, "\x1B");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_LT(NowMilliseconds() - typed, 400) << "a long pause after the Escape";
	Finish(run);

	// A person's next key, 100 ms after the Escape, is no Alt with it.
	ProgramRun person = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(person, kPatience));
	ASSERT_TRUE(TypeAndWaitUntilRead(person, "\x1B", kPatience));
	usleep(100000);
	Type(person, "x");
	FinishExpectingTheKeysEnd(person, "x");
}

// Resizing the window sends SIGWINCH, which ends nothing: the wait goes on,
// as it does on the other signals that end nothing when nothing catches
// them.
TEST(TerminalProgram, AResizedWindowDoesNotEndTheWait)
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
TEST(TerminalProgram, EndsAsTheHangUpSignalDoesWhenTheTerminalHangsUp)
{
	enum class Run { SessionLeader, Job, UnderNohup };
	for (const Run how : {Run::SessionLeader, Run::Job, Run::UnderNohup}) {
		SCOPED_TRACE(static_cast<int>(how));
		RunOptions options = OnTerminal();
		options.asJob = how == Run::Job;
		if (how == Run::UnderNohup)
			options.ignoredSignals = {SIGHUP};
		options.output = Output::File;
		options.outputFile = OutputPath("hung-up");
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		close(run.terminal);
		run.terminal = -1;
		const std::optional<int> status = WaitForExit(run, kPatience);
		EXPECT_TRUE(how == Run::SessionLeader ? StatusIsSignal(status, SIGHUP)
		                                      : EndedNormally(status));
		EXPECT_TRUE(HoldsTheLine(options.outputFile));
		Finish(run);
		unlink(options.outputFile.c_str());
	}
}

// A signal that comes as the wait ends, after the key and before the
// program holds signals off no more, finds the line already written. Each
// change of the signal mask is held back by strace for a moment, and the
// signal is sent meanwhile.
TEST(TerminalProgram, WritesTheLineBeforeASignalAsTheWaitEndsCanEndIt)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	RunOptions options = UnderStrace("rt_sigprocmask", "delay_enter=300000");
	options.output = Output::File;
	options.outputFile = OutputPath("signal-at-the-end");
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	Type(run, "k");
	usleep(100000);
	kill(run.pid, SIGTERM);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
	EXPECT_TRUE(HoldsTheLine(options.outputFile));
	Finish(run);
	unlink(options.outputFile.c_str());
}

// A terminfo database of the test's own, for TERMINFO.
std::string DatabasePath(const std::string &name)
{
	return OutputPath("terminfo-" + name);
}

// Options for a terminal whose TERM entry is a FIFO that nobody writes, as
// a database on a stalled network mount would be: the library's read of
// it never returns.
RunOptions WithAStalledDatabase()
{
	const std::string database = DatabasePath("stalled");
	const std::string fifo = database + "/x/xterm-256color";
	mkdir(database.c_str(), 0755);
	mkdir((database + "/x").c_str(), 0755);
	if (mkfifo(fifo.c_str(), 0644) != 0 && errno != EEXIST)
		ADD_FAILURE() << "no FIFO at " << fifo << ": " << strerror(errno);
	RunOptions options = OnTerminal();
	options.environment.push_back("TERMINFO=" + database);
	return options;
}

// Waits until the entry's reader, the program's child, has started.
bool WaitForTheEntrysReader(const ProgramRun &run)
{
	return WaitUntil([&] { return !ChildrenOf(run.programPid).empty(); }, kPatience, 2);
}

// A signal while the stalled entry is read, sent or typed, ends the
// program at once, well before the deadline the entry is given; once that
// has passed, the reader is killed and reaped and the wait begins with
// the keys the program frames itself. Either way nothing is left reading
// the entry.
TEST(TerminalProgram, ADatabaseThatNeverAnswersHoldsNeitherTheWaitNorASignal)
{
	const RunOptions options = WithAStalledDatabase();
	for (const int signal : {SIGTERM, SIGINT}) {
		SCOPED_TRACE(strsignal(signal));
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForShown(run, kLineEnd, kPatience)) << run.shown;
		const long long sent = NowMilliseconds();
		if (signal == SIGINT)
			Type(run, "\x03"); // Ctrl+C, before the terminal is in key mode
		else
			kill(run.pid, signal);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), signal));
		EXPECT_LT(NowMilliseconds() - sent, 200) << "the signal waited for the deadline";
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		EXPECT_TRUE(WaitForSessionToEnd(run.pid, 2000)) << "the entry's reader left behind";
	}

	// The entry's time runs across a whole second of the program's
	// monotonic clock, where a deadline in the wrong unit would jump.
	RunOptions acrossASecond = options;
	if (geteuid() == 0 && TimeNamespaceRefusal(WINUPTIME_UNSHARE).empty())
		acrossASecond.monotonicMillisecondsPastASecond = 850;
	else
		std::cout << "The entry's time not set across a second: no time namespace here\n";
	const long long started = NowMilliseconds();
	ProgramRun run = StartProgram(acrossASecond);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	EXPECT_LT(NowMilliseconds() - started, 1000) << "the wait began late";
	EXPECT_GE(NowMilliseconds() - started, 300) << "the entry was not given its time";
	EXPECT_TRUE(WaitForNoChild(run, 1000)) << "the reader lives on into the wait";
	Type(run, "\x1B[A");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_EQ(UnreadInput(run), "");
	EXPECT_TRUE(WaitForSessionToEnd(run.pid, 2000)) << "the entry's reader left behind";
}

// Killed while its reader is stuck in the stalled entry, the program takes
// the reader with it: nothing is left of it, though it could see to
// nothing.
TEST(TerminalProgram, AReaderStuckInTheDatabaseEndsWithTheProgram)
{
	ProgramRun run = StartProgram(WithAStalledDatabase());
	ASSERT_TRUE(WaitForTheEntrysReader(run));
	kill(run.pid, SIGKILL);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGKILL));
	EXPECT_TRUE(WaitForSessionToEnd(run.pid, 2000))
	    << "the entry's reader outlived the program";
}

// As a job, while the stalled entry is read: stopped by SIGTSTP, the
// program leaves the terminal as found; continued, or sent SIGCONT alone,
// it goes on, and waits for a key once the deadline has passed.
TEST(TerminalProgram, FollowsJobControlWhileTheEntryIsRead)
{
	RunOptions options = WithAStalledDatabase();
	options.asJob = true;
	for (const bool stopped : {true, false}) {
		SCOPED_TRACE(stopped ? "stopped and continued" : "continued alone");
		ProgramRun run = StartProgram(options);
		ASSERT_GT(run.programPid, 0);
		ASSERT_TRUE(WaitForTheEntrysReader(run));
		// The shell's mode, changed while the job is stopped, is the one to
		// put back.
		termios shellMode = run.modeAtStart;
		if (stopped) {
			kill(run.programPid, SIGTSTP);
			ASSERT_TRUE(WaitForStopped(run, kPatience));
			EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
			ChangeTheShellsMode(run, shellMode);
		}
		kill(run.programPid, SIGCONT);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience)) << "not waiting for a key";
		EXPECT_TRUE(StillRunningAfter(run, 100));
		Type(run, "\x1B[A");
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_TRUE(SameMode(CurrentMode(run), shellMode))
		    << "not the shell's mode at the end";
	}
}

// TERM's entry damaged so that the terminfo library crashes on it, or
// writes a warning of it, as ncurses' own tput shows: the program neither
// crashes nor shows anything but its line, and waits with the keys it
// frames itself.
TEST(TerminalProgram, ADamagedEntryNeitherCrashesTheProgramNorShows)
{
	for (const EntryDamage damage :
	     {EntryDamage::CrashesTheLibrary, EntryDamage::MakesTheLibraryWarn}) {
		const bool crashes = damage == EntryDamage::CrashesTheLibrary;
		SCOPED_TRACE(crashes ? "an entry the library crashes on" : "an entry it warns of");
		const std::string database = DatabasePath(crashes ? "crashing" : "warning");
		ASSERT_NE(WriteDamagedEntry(database, "xterm-256color", damage), "");
		const CommandOutcome tput = RunCommand(
		    {"env", "TERMINFO=" + database, "TERM=xterm-256color", "tput", "kUP5"}, true);
		if (crashes)
			ASSERT_FALSE(tput.succeeded)
			    << "tput does not crash on it: " << tput.output;
		else
			ASSERT_NE(tput.output.find("corrupt data"), std::string::npos)
			    << tput.output;

		RunOptions options = OnTerminal();
		options.environment.push_back("TERMINFO=" + database);
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience)) << run.shown;
		Type(run, "\x1B[1;5A");
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		EXPECT_TRUE(ShownUptimeSeconds(run.shown, kUtf8Words, "\r\n"))
		    << "more than the line: " << testing::PrintToString(run.shown);
		EXPECT_EQ(UnreadInput(run), "");
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// The entry's reader, its terminfo library crashing in setupterm, ends
// before it sends anything: the wait begins then, long before the deadline
// for a reader that does not answer, with the keys the program frames
// itself.
TEST(TerminalProgram, BeginsTheWaitAsSoonAsTheEntrysReaderCrashes)
{
	RunOptions options = OnTerminal();
	options.environment.emplace_back("LD_LIBRARY_PATH=" WINUPTIME_CRASHING_TERMINFO);
	ProgramRun run = StartProgram(options);
	// The reader starts once the line is out.
	ASSERT_TRUE(WaitForShown(run, kLineEnd, kPatience)) << run.shown;
	const long long shown = NowMilliseconds();
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	EXPECT_LT(NowMilliseconds() - shown, 250) << "key mode waited for the deadline";
	Type(run, "\x1B[1;5A");
	FinishExpectingTheKeysEnd(run, "");
}

// All that is typed and unread now, however much, taken once the terminal
// has been quiet for a moment: what the kernel holds beyond its input
// queue comes as that is read.
std::string AllUnreadInput(const ProgramRun &run)
{
	return TakeInput(run, 1 << 20, 200);
}

// `count` pieces of six bytes, each numbered, so that a lost or moved byte
// shows where.
std::string NumberedPieces(int count)
{
	std::string pieces;
	for (int piece = 0; piece < count; ++piece) {
		char numbered[8];
		snprintf(numbered, sizeof numbered, "%05d ", piece % 100000);
		pieces += numbered;
	}
	return pieces;
}

// What the program had to read past the key to know that the key had
// ended goes back to the terminal's input, not echoed, where nothing typed
// later is queued yet. Where something is, or the kernel refuses TIOCSTI
// (refused here to the program alone), those bytes are lost, a key they
// begin is taken whole, and all that follows reaches the next program as
// typed, however much of it there is.
TEST(TerminalProgram, GivesBackWhatItReadPastTheKey)
{
	const std::string flood = NumberedPieces(2500); // far more than the terminal's queue holds
	const struct {
		const char *terminal;
		std::vector<std::string> typed; // in parts, within the pause
		std::string left;               // where the kernel takes bytes back
		std::string leftWhereRefused;
	} cases[] = {
	    {"xterm-256color", {"\x1B\x1Bq"}, "q", ""},               // Alt+Escape, then q
	    {"xterm-256color", {"\x1B\x1B\x1B", "[A"}, "\x1B[A", ""}, // Alt+Escape, then Up
	    {"xterm-256color", {"\xE2\x82x"}, "x", ""},               // a UTF-8 character cut short
	    {"wy50", {"\x01", "l"}, "l", ""}, // Ctrl+A, which begins wy50's F1
	    // A key begun by the bytes read past: read to its end, and back whole.
	    {"xterm-256color", {"\x1B]", "\x1B[A"}, "\x1B[A", ""}, // Alt+], then Up
	    {"xterm-256color", {"\x1BP", "\x1B[A"}, "\x1B[A", ""},
	    {"xterm-256color", {"\x1B_", "\x1B[A"}, "\x1B[A", ""},
	    {"xterm-256color", {"\x1B^", "\x1B[A"}, "\x1B[A", ""},
	    {"xterm-256color", {"\x1BX", "\x1BOP"}, "\x1BOP", ""}, // Alt+X, then F1
	    {"xterm-256color", {"\x1B]", "a", "\x1B[A"}, "a\x1B[A", ""},
	    {"xterm-256color", {"\x1B\x1B\x1B[A"}, "\x1B[A", ""}, // Alt+Escape and Up at once
	    {"xterm-256color", {"\x1B\x1B\x1B[I"}, "", ""}, // a focus report: no key, not back
	    // Keys whose bytes begin a longer sequence: an SCO console's that
	    // begins the Linux console's F1, and st's Ctrl+Delete, which
	    // begins an X10 mouse report.
	    {"cons25", {"\x1B[[", "a"}, "a", ""},
	    {"st-256color", {"\x1B[M", "a"}, "a", ""},
	    {"st-256color", {"\x1B[M", "ab"}, "ab", ""},
	    // ESC [ [ before anything but A to E, a key of its own under any
	    // terminal: at once, or the next key within the pause.
	    {"xterm-256color", {"\x1B[[x"}, "x", ""},
	    {"linux", {"\x1B[[", "x"}, "x", ""},
	    {"dumb", {"\x1B[[", "x"}, "x", ""},
	    // Shift+Delete in vim's and neovim's terminals, whole at once.
	    {"xterm-256color", {std::string("\xFD\xBF\xBF\xBC\xAF\x96") + "a"}, "a", "a"},
	    // Typed at once behind the byte read past: nothing goes back.
	    {"xterm-256color", {"\x1B\x1Bls\r"}, "s\r", "s\r"},
	    {"xterm-256color", {"\x1B\x1B\x1B[Als"}, "ls", "ls"}, // Up taken whole
	    {"wy50", {"\x01", "ls\r"}, "\r", "\r"}, // never read past the keys it holds
	    {"xterm-256color", {"\x1B\x1B" + flood}, flood.substr(1), flood.substr(1)},
	};
	for (const bool refused : {false, true}) {
		SCOPED_TRACE(refused ? "TIOCSTI refused" : "TIOCSTI taken");
		if (const std::string refusal = refused ? TiocstiFilterRefusal() : TiocstiRefusal();
		    !refusal.empty()) {
			std::cout << "Skipped with "
			          << (refused ? "TIOCSTI refused" : "TIOCSTI taken") << ": "
			          << refusal << std::endl;
			continue;
		}
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.terminal) + " " +
			             testing::PrintToString(c.typed).substr(0, 80));
			RunOptions options = OnTerminal();
			options.environment = {std::string("TERM=") + c.terminal};
			options.refuseTiocsti = refused;
			ProgramRun run = StartProgram(options);
			ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
			// The terminal's write of a flood waits for room as it is read.
			std::thread terminal([&run, &c] { TypeInParts(run, c.typed); });
			EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
			EXPECT_EQ(AllUnreadInput(run), refused ? c.leftWhereRefused : c.left)
			    << "not what the next program reads";
			terminal.join();
			// What the terminal still sends once the mode is back, the
			// flood's end, it echoes, as after any program.
			if (c.typed.back().size() < flood.size()) {
				EXPECT_TRUE(ShownUptimeSeconds(run.shown, kUtf8Words, "\r\n"))
				    << "more than the line: " << testing::PrintToString(run.shown);
			}
			Finish(run);
		}
	}
}

// A terminal sending on while the program ends, in pieces right behind
// the key: the next program reads every piece in order, short at most of
// the byte read past the key, however the pieces and the program's end
// cross.
TEST(TerminalProgram, NeitherLosesNorMovesWhatArrivesAsItEnds)
{
	const std::string pieces = NumberedPieces(1500);
	for (int round = 1; round <= 3; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		std::thread terminal([&run, &pieces] {
			Type(run, "\x1B\x1B"); // Alt+Escape
			for (size_t at = 0; at < pieces.size(); at += 6)
				Type(run, pieces.substr(at, 6));
		});
		EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
		const std::string left = AllUnreadInput(run);
		terminal.join();
		if (left != pieces) {
			EXPECT_EQ(left, pieces.substr(1)) << "not what was sent after the key";
		}
		Finish(run);
	}
}

// A signal that would end the program while a reply, a long report or a
// paste comes in still ends it, by that signal, once the rest of that
// passage has been taken: nothing of it is left for the shell, where a CR
// in its body would run a command, and what was typed after it is.
TEST(TerminalProgram, TakesAPassageWholeBeforeASignalEndsIt)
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
		std::thread terminal([&run, &c] { Type(run, c.passage + "ls\r"); });
		usleep(100000);
		kill(run.pid, c.signal);
		EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), c.signal));
		EXPECT_EQ(AllUnreadInput(run), "ls\r") << "not what was typed after the passage";
		terminal.join();
		EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
		Finish(run);
	}
}

// A paste that keeps coming after a signal holds the end no longer than a
// bound, about two seconds, not until the paste is over; a terminal that
// hangs up meanwhile cuts it short. Either way the program ends by the
// signal that came first, also as a job whose parent passes no SIGHUP on.
TEST(TerminalProgram, EndsByTheSignalInsideAPasteThatNeverCloses)
{
	enum class End { Bound, HangUp, HangUpOfAJob };
	for (const End end : {End::Bound, End::HangUp, End::HangUpOfAJob}) {
		SCOPED_TRACE(static_cast<int>(end));
		RunOptions options = OnTerminal();
		options.asJob = end == End::HangUpOfAJob;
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

// The first ending signal wins across a stop: SIGTERM inside a paste that
// never closes, then SIGTSTP, `bg` (the job stops again for the terminal),
// and SIGINT with SIGCONT to its group, as `kill -INT %1` sends them.
TEST(TerminalProgram, EndsByTheFirstSignalInsideAPasteAcrossAStop)
{
	RunOptions options = OnTerminal();
	options.asJob = true;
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

// A key ends a passage longer than a read that has no end of its own, and
// the keys typed after it are the next program's: a string cut short by
// Up, and a report's parameters cut short by it.
TEST(TerminalProgram, AKeyEndsAPassageLongerThanARead)
{
	const std::string after(100, 'b');
	std::string report = "\x1B[";
	for (int field = 0; field < 40; ++field)
		report += "1;";
	const struct {
		std::string typed;
		std::string left;
	} cases[] = {
	    {"\x1B]" + std::string(100, 'a') + "\x1B[A" + after, after},
	    {report + "\x1B[A", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.typed.substr(0, 8)));
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		Type(run, c.typed);
		FinishExpectingTheKeysEnd(run, c.left);
	}
}

// A signal that comes while a key's bytes are still coming ends the
// program by that signal, once the key is whole, and nothing of the key is
// left for the shell: Escape, whose pause is still running; the start of a
// sequence; a key whose read ran into the start of another (Alt+Escape,
// then ESC [). A reply that urxvt ends with a lone ESC is over at the
// pause, and the signal then ends the program at once, not at the bound
// for a passage still coming.
TEST(TerminalProgram, EndsByASignalThatComesInsideAKey)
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
	    {"\x1B\x1B\x1B[", {SIGTERM}, false, "", ""},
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

// Whether `process` holds a pidfd open.
bool HoldsAPidfd(pid_t process)
{
	const std::string folder = "/proc/" + std::to_string(process) + "/fd";
	DIR *descriptors = opendir(folder.c_str());
	if (descriptors == nullptr)
		return false;
	bool found = false;
	while (const dirent *entry = readdir(descriptors)) {
		char target[64] = {};
		const std::string link = folder + "/" + entry->d_name;
		if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
		    std::string(target) == "anon_inode:[pidfd]")
			found = true;
	}
	closedir(descriptors);
	return found;
}

// Where the caller ignores SIGCHLD, the kernel reaps the entry's reader
// itself as it ends: the program never signals its process ID after that,
// which may by then be another process's.
TEST(TerminalProgram, NeverSignalsTheEntrysReaderOnceTheKernelHasReapedIt)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	const std::string log = OutputPath("signals-sent");
	RunOptions options = UnderStrace("kill,tkill,tgkill,pidfd_send_signal", "", log);
	options.ignoredSignals = {SIGCHLD};
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	ASSERT_TRUE(WaitForNoChild(run, kPatience));
	// The program has seen the reader end: it holds its pidfd no more.
	ASSERT_TRUE(WaitUntil([&run] { return !HoldsAPidfd(run.pid); }, kPatience, 2));
	Type(run, "k");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	Finish(run);
	const std::string calls = TraceOnceEnded(log);
	EXPECT_NE(calls.find("+++ exited with 0"), std::string::npos) << "nothing traced";
	EXPECT_EQ(calls.find("kill("), std::string::npos) << calls;
	EXPECT_EQ(calls.find("pidfd_send_signal("), std::string::npos) << calls;
}

// A read of the terminal that fails, with no hang-up signal, ends the wait
// as no key to wait for does: status 0, the line written.
TEST(TerminalProgram, EndsNormallyWhenTheTerminalCantBeRead)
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

// Standard output a pipe with no room left, behind a reader that has
// stopped reading: after the key the line waits for room, with the
// terminal already as it was, and a signal still ends the program
// meanwhile. Once the reader reads again, the line comes and the program
// ends normally.
TEST(TerminalProgram, EndsOnASignalWhileTheLineWaitsForRoom)
{
	enum class Then { Signal, Stop, Read };
	for (const Then then : {Then::Signal, Then::Stop, Then::Read}) {
		SCOPED_TRACE(static_cast<int>(then));
		RunOptions options = OnTerminal();
		options.output = Output::FullPipe;
		options.asJob = then == Then::Stop;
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

// As the first process of a PID namespace, a container's init, the program
// can't end by a signal it raises on itself, which the kernel ignores
// there: it ends with the status a shell gives such an end, 128 and the
// signal's number.
TEST(TerminalProgram, EndsWithTheSignalsStatusAsAContainersInit)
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

// With standard output closed there is nowhere for the line to go, as on
// Windows without a usable standard output: nothing is shown, and the
// terminal the program opens for the key does not stand in for it.
TEST(TerminalProgram, ShowsNothingWithStandardOutputClosed)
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

// The terminfo entry's reader, done once the table is sent, is reaped as
// it ends: no zombie of the program's stays while it waits.
TEST(TerminalProgram, LeavesNoZombieWhileItWaits)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	EXPECT_TRUE(WaitForNoChild(run, 1000)) << "the entry's reader left a zombie";
	Type(run, "k");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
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
