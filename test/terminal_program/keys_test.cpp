// The native program on pseudo-terminals and without one. Keys: which bytes
// end the wait, read whole, and which end nothing.

#include "terminal_program/support.h"

namespace {

TEST(Keys, ShowsTheUptimeThenWaitsAndEndsOnAKey)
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

// Flow control (Ctrl+S, Ctrl+Q) and literal-next (Ctrl+V) are off while the
// program reads keys, so those are keys like any other.
TEST(Keys, EachKindOfKeyEndsTheWaitAndIsReadWhole)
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

TEST(Keys, ReportsAndUnknownSequencesDontEndTheWait)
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
	const struct {
		const char *terminal;
		const char *report;
	} entries[] = {{"xterm-1003", "\x1B[I"}, {"linux", "\x1B[?6c"}};
	for (const auto &c : entries) {
		SCOPED_TRACE(c.terminal);
		RunOptions options = OnTerminal();
		options.environment = {std::string("TERM=") + c.terminal};
		ProgramRun described = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(described, kPatience));
		Type(described, c.report);
		EXPECT_TRUE(StillRunningAfter(described, 100))
		    << "the entry's string ended the wait";
		Type(described, "q");
		FinishExpectingTheKeysEnd(described, "");
	}
}

// Alt with a string's introducer, and keys typed after it within the
// pause, as a fast typist's rollover or tmux's send-keys sends them: the
// Alt key ends the wait, and the keys after it are the shell's.
TEST(Keys, TakesAStringWithNoTerminatorForTheAltKeyTypedAndLeavesTheRest)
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
TEST(Keys, EndsAPasteThatFellSilentButNotOneThatPaused)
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

// Type-ahead from a terminal that sends Latin-1, not UTF-8, in one burst:
// the first byte, which no continuation follows, ends the wait at once,
// and the rest is left.
TEST(Keys, EndsOnTheFirstByteOfLatin1TypeAhead)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	Type(run, "\xF5"
	          "ab");
	FinishExpectingTheKeysEnd(run, "ab");
}

TEST(Keys, AKeyTypedBeforeTheWaitEndsItAtOnce)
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

TEST(Keys, ReadsTheTerminalNotARedirectedStandardInput)
{
	RunOptions options = OnTerminal();
	options.input = Input::DevNull;
	ProgramRun run = StartProgram(options);
	ExpectWaitingForKey(run);
	Type(run, " ");
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	Finish(run);
}

// Key mode reads the key whatever the caller's own mode holds, and what is
// typed after the key reaches the next program as the terminal received
// it: a line feed not made a carriage return under INLCR, capitals not
// lowered under IUCLC (which IEXTEN's processing applies), and a single key
// ends the wait where the caller's VMIN is 5. Where the terminal keeps a
// flag to itself (ECHO locked on), the mode comes back all the same.
TEST(Keys, ReadsTheKeyWhateverTheCallersOwnMode)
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

// Key mode changes only what reading one key as it was typed needs, as the
// manual page says: the input's translations and flow control, line
// editing, echo, the keys that raise signals and IEXTEN's processing, and
// how many bytes a read waits for. Every other flag stays the caller's,
// stty tostop (which stops a background job that writes) and IXOFF among
// them, and so do the output's and the line's.
TEST(Keys, KeyModeKeepsEveryFlagOfTheCallersItNeedsNot)
{
	constexpr tcflag_t kInputFlagsRead = ICRNL | INLCR | IGNCR | ISTRIP | IXON;
	constexpr tcflag_t kLocalFlagsRead = ICANON | ECHO | ISIG | IEXTEN;
	RunOptions options = OnTerminal();
	options.extraInputFlags = IXOFF;
	options.extraLocalFlags = TOSTOP;
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	const termios &caller = run.modeAtStart;
	ASSERT_NE(caller.c_lflag & TOSTOP, 0U);
	const termios keyMode = CurrentMode(run);
	EXPECT_EQ(keyMode.c_iflag & ~kInputFlagsRead, caller.c_iflag & ~kInputFlagsRead);
	EXPECT_EQ(keyMode.c_lflag & ~kLocalFlagsRead, caller.c_lflag & ~kLocalFlagsRead);
	EXPECT_EQ(keyMode.c_oflag, caller.c_oflag);
	EXPECT_EQ(keyMode.c_cflag, caller.c_cflag);
	for (size_t character = 0; character < NCCS; ++character) {
		if (character != VMIN && character != VTIME) {
			EXPECT_EQ(keyMode.c_cc[character], caller.c_cc[character]) << character;
		}
	}
	Type(run, "k");
	FinishExpectingTheKeysEnd(run, "");
}

// A lone Escape is the Escape key once the terminal's pause has passed,
// which is short: it ends the wait in well under a second.
TEST(Keys, ALoneEscapeEndsTheWaitAfterAShortPause)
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

// A slow link that splits a cursor key 35 ms apart, inside the pause of
// about 50 ms, still sends one key. The Escape is read alone before the
// rest is sent, and the gap is measured from before it was typed, which is
// before the program's pause began; where the machine was too busy to make
// it within 32 to 40 ms, the run decides nothing and is tried again.
TEST(Keys, AKeySplitInsideThePauseEndsTheWaitWhole)
{
	bool decided = false;
	for (int attempt = 1; attempt <= 5 && !decided; ++attempt) {
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		ASSERT_TRUE(WaitForNoChild(run, kPatience));
		const long long first = NowMilliseconds();
		ASSERT_TRUE(TypeAndWaitUntilRead(run, "\x1B", kPatience));
		const long long left = first + 35 - NowMilliseconds();
		if (left > 0)
			usleep(static_cast<useconds_t>(left * 1000));
		const long long gap = NowMilliseconds() - first;
		Type(run, "[A");
		if (gap < 32 || gap > 40) {
			Finish(run);
			continue;
		}
		decided = true;
		SCOPED_TRACE("a gap of " + std::to_string(gap) + " ms");
		FinishExpectingTheKeysEnd(run, "");
	}
	EXPECT_TRUE(decided) << "too busy to make the gap, every time";
}

// A key ends a passage longer than a read that has no end of its own, and
// the keys typed after it are the next program's: a string cut short by
// Up, and a report's parameters cut short by it.
TEST(Keys, AKeyEndsAPassageLongerThanARead)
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

// A pause ends a string or a report's parameters longer than a read that
// has no end of its own, as a terminal sends its replies in one burst: the
// next key ends the wait.
TEST(Keys, APauseEndsAPassageLongerThanARead)
{
	std::string report = "\x1B[";
	for (int field = 0; field < 40; ++field)
		report += "1;";
	for (const std::string &passage : {"\x1B]" + std::string(100, 'a'), report}) {
		SCOPED_TRACE(testing::PrintToString(passage.substr(0, 8)));
		ProgramRun run = StartProgram(OnTerminal());
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		ASSERT_TRUE(TypeAndWaitUntilRead(run, passage, kPatience));
		// The pause passes.
		EXPECT_TRUE(StillRunningAfter(run, 150));
		Type(run, "a");
		FinishExpectingTheKeysEnd(run, "");
	}
}

} // namespace
