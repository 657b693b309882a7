// The native program on pseudo-terminals and without one. What is typed after
// the key: left for the next program, and what was read past the key given
// back.

#include "terminal_program/support.h"

namespace {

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

TEST(TypedAfterTheKey, LeavesWhatWasTypedAfterTheKeyForTheShell)
{
	ProgramRun run = StartProgram(OnTerminal());
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
	Type(run, "\x1B[Bls\r");
	FinishExpectingTheKeysEnd(run, "ls\r");
}

// What the program had to read past the key to know that the key had
// ended goes back to the terminal's input, not echoed, where nothing typed
// later is queued yet. Where something is, or the kernel refuses TIOCSTI
// (refused here to the program alone), those bytes are lost, a key they
// begin is taken whole, and all that follows reaches the next program as
// typed, however much of it there is.
TEST(TypedAfterTheKey, GivesBackWhatItReadPastTheKey)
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
	    // Escape, then within the pause a report, with no entry for it and
	    // with one: the Escape ends the wait, the report is taken.
	    {"xterm-256color", {"\x1B\x1B[I"}, "", ""},
	    {"xterm-256color", {"\x1B\x1B[<35;10;5M"}, "", ""},
	    {"xterm-1002", {"\x1B\x1B[I"}, "", ""},
	    // The byte that tells a focus-out report from terminology's Alt+F1
	    // is a key typed after the report: it goes back.
	    {"xterm-256color", {"\x1B\x1B[Ox"}, "x", ""},
	    // Escape, then a reply's string of any kind, at once or within the
	    // pause: the reply is taken whole, and the key after it is left.
	    {"xterm-256color", {"\x1B\x1B]11;rgb:0000/0000/0000\x07z"}, "z", "z"},
	    {"xterm-256color", {"\x1B", "\x1B]11;rgb:0000/0000/0000\x07z"}, "z", "z"},
	    {"xterm-256color", {"\x1B\x1B]11;rgb:0/0/0\x1B\\z"}, "z", "z"},
	    {"xterm-256color", {"\x1B\x1BP1$r0m\x1B\\z"}, "z", "z"},
	    {"xterm-256color", {"\x1B\x1B_Gi=1;OK\x1B\\z"}, "z", "z"},
	    {"xterm-256color", {"\x1B\x1B^x\x1B\\z"}, "z", "z"},
	    {"linux", {"\x1B\x1BXx\x07z"}, "z", "z"},
	    // Alt+] twice and a: the pause decides a part of what was read past.
	    {"xterm-256color", {"\x1B]\x1B]a"}, "\x1B]a", ""},
	    // A report before the key is no reason to drop what is read past it.
	    {"xterm-256color", {"\x1B[I", "\x1B]a"}, "a", ""},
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
TEST(TypedAfterTheKey, NeitherLosesNorMovesWhatArrivesAsItEnds)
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

} // namespace
