// The native program on pseudo-terminals and without one. The terminal's keys:
// TERM's terminfo entry, read in a child process, whatever the database holds
// or does.

#include <regex>

#include "terminal_program/support.h"

namespace {

// Waits until the entry's reader, the program's child, has started.
bool WaitForTheEntrysReader(const ProgramRun &run)
{
	return WaitUntil([&] { return !ChildrenOf(run.programPid).empty(); }, kPatience, 2);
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

// Each terminal's own keys, from its terminfo entry: where TERM names an
// SCO console, ESC [ M is F1 and ends the wait; where it names xterm, the
// same bytes begin a mouse report. With TERM unset or unknown, the
// sequences of the everyday terminals still end it.
TEST(TheTerminalsKeys, ReadsTheKeysOfTheTerminalThatTermNames)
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

// An entry's key whose bytes open a reply's string or begin a sequence,
// with keys behind it in one burst, is that key, never the start of a
// reply: vt52's F1 (ESC P) before a letter and an Escape, att4418's F1
// (ESC [ h) before a letter. What follows it is left.
TEST(TheTerminalsKeys, AnEntrysKeyThatOpensAStringEndsTheWaitInABurst)
{
	const struct {
		const char *terminal;
		std::string burst;
		std::string left;
	} cases[] = {{"vt52", "\x1BPa\x1B", "a\x1B"}, {"att4418", "\x1B[hq", "q"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.terminal);
		RunOptions options = OnTerminal();
		options.environment = {std::string("TERM=") + c.terminal};
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		ASSERT_TRUE(WaitForNoChild(run, kPatience));
		Type(run, c.burst);
		FinishExpectingTheKeysEnd(run, c.left);
	}
}

// A signal while the stalled entry is read, sent or typed, ends the
// program at once, well before the deadline the entry is given; once that
// has passed, the reader is killed and reaped and the wait begins with
// the keys the program frames itself. Either way nothing is left reading
// the entry.
TEST(TheTerminalsKeys, ADatabaseThatNeverAnswersHoldsNeitherTheWaitNorASignal)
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
TEST(TheTerminalsKeys, AReaderStuckInTheDatabaseEndsWithTheProgram)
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
TEST(TheTerminalsKeys, FollowsJobControlWhileTheEntryIsRead)
{
	RunOptions options = WithAStalledDatabase();
	options.job = Job{};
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

// Started in the background while the stalled entry is read, and ended
// there as `kill %1` ends a job, SIGTERM and then SIGCONT to its group: it
// ends by SIGTERM, never stopping for the terminal, and leaves nothing
// behind.
TEST(TheTerminalsKeys, EndsInTheBackgroundWhileTheEntryIsRead)
{
	RunOptions options = WithAStalledDatabase();
	options.job = Job{.start = Start::InTheBackground};
	ProgramRun run = StartProgram(options);
	ASSERT_GT(run.programPid, 0);
	ASSERT_TRUE(WaitForTheEntrysReader(run));
	kill(-run.programPid, SIGTERM);
	kill(-run.programPid, SIGCONT);
	EXPECT_TRUE(StatusIsSignal(WaitForExit(run, kPatience), SIGTERM));
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	EXPECT_TRUE(WaitForSessionToEnd(run.pid, 2000)) << "the entry's reader left behind";
}

// TERM's entry damaged so that the terminfo library crashes on it, or
// writes a warning of it, as ncurses' own tput shows: the program neither
// crashes nor shows anything but its line, and waits with the keys it
// frames itself.
TEST(TheTerminalsKeys, ADamagedEntryNeitherCrashesTheProgramNorShows)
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
TEST(TheTerminalsKeys, BeginsTheWaitAsSoonAsTheEntrysReaderCrashes)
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

// Where the caller ignores SIGCHLD, the kernel reaps the entry's reader
// itself as it ends: the program never signals its process ID after that,
// which may by then be another process's.
TEST(TheTerminalsKeys, NeverSignalsTheEntrysReaderOnceTheKernelHasReapedIt)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	// Also where the reader has ended before the program asks for its
	// pidfd, which strace holds back.
	for (const bool pidfdLate : {false, true}) {
		SCOPED_TRACE(pidfdLate ? "the pidfd asked for late"
		                       : "the pidfd asked for at once");
		const std::string log = OutputPath("signals-sent");
		RunOptions options =
		    UnderStrace("kill,tkill,tgkill,pidfd_send_signal,pidfd_open", "", log);
		if (pidfdLate)
			InjectUnderStrace(options, "pidfd_open", "delay_enter=300000");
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
}

// With the reader's pidfd refused (Linux before 5.3, or a seccomp profile)
// and SIGCHLD ignored by the caller, which has the kernel reap a child as it
// ends and free its process ID for another: the program signals its reader
// by that ID only while it is still the program's own child, one that it
// reaps after the signal, so that the signal can't reach another process.
TEST(TheTerminalsKeys, SignalsTheEntrysReaderByItsIDOnlyWhileItIsItsOwn)
{
	if (const std::string refusal = StraceRefusal(); !refusal.empty())
		GTEST_SKIP() << "strace can't trace here: " << refusal;
	const std::string log = OutputPath("signals-by-id");
	RunOptions options = UnderStrace("clone,kill,wait4,pidfd_open", "", log);
	InjectUnderStrace(options, "pidfd_open", "error=ENOSYS");
	options.ignoredSignals = {SIGCHLD};
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	// The reader has sent its table and ended by now.
	ASSERT_TRUE(WaitUntil(
	    [&run] {
		    const std::vector<ChildProcess> children = ChildrenOf(run.programPid);
		    return children.empty() || children[0].zombie;
	    },
	    kPatience, 2));
	Type(run, "k");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	Finish(run);
	// Each call on a line of its own, the first too.
	const std::string calls = "\n" + TraceOnceEnded(log);
	std::smatch forked;
	ASSERT_TRUE(std::regex_search(calls, forked, std::regex("\\nclone\\(.*\\) += ([0-9]+)\\n")))
	    << calls;
	const std::string reader = forked[1];
	const std::regex signalled("\\nkill\\(" + reader + ", SIGKILL\\) += 0(?=\\n)");
	const std::regex reaped("\\nwait4\\(" + reader + ", .*\\) += " + reader + "\\n");
	std::smatch kill;
	ASSERT_TRUE(std::regex_search(calls, kill, signalled)) << calls;
	EXPECT_TRUE(std::regex_search(kill.suffix().first, calls.cend(), reaped))
	    << "signalled once the kernel could have reaped it:\n"
	    << calls;
}

// The terminfo entry's reader, done once the table is sent, is reaped as
// it ends: no zombie of the program's stays while it waits.
TEST(TheTerminalsKeys, LeavesNoZombieWhileItWaits)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	EXPECT_TRUE(WaitForNoChild(run, 1000)) << "the entry's reader left a zombie";
	Type(run, "k");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	Finish(run);
}

} // namespace
