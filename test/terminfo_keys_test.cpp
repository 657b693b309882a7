// The decoder with each terminal's own keys loaded, against every entry of
// the installed terminfo database: nobody here wrote that database, so it
// catches what a table of ours would share with the code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "key_decoder_cases.h"
#include "linux/key_decoder.h"
#include "linux/terminfo_keys.h"
#include "terminfo_database.h"

namespace {

// Taken whole, ending the wait or not: the keypad's centre (5 with Num Lock
// on, the Clear key the console read skips without), Num Lock, and focus
// reports.
const std::set<std::string> kEitherWay = {"kb2", "kbeg", "kBEG", "kp5", "kpNUM", "kxIN", "kxOUT"};

bool TakenEitherWay(const std::string &capability)
{
	const bool modifiedCentre = capability.size() == 5 && capability.compare(0, 4, "kBEG") == 0;
	return kEitherWay.count(capability) != 0 || modifiedCentre;
}

// `sent`, the bytes the entry's reader writes, as the program takes them:
// through a pipe, each pair added as it comes. Empty where the bytes are
// no whole table.
std::unique_ptr<TerminalKeys> TakenAsTheProgramTakesIt(const std::string &sent)
{
	auto taken = std::make_unique<TerminalKeys>();
	int ends[2];
	if (pipe2(ends, O_NONBLOCK) != 0) {
		ADD_FAILURE() << "no pipe";
		return taken;
	}
	EXPECT_EQ(write(ends[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
	close(ends[1]);
	TerminfoReader reader{.process = -1,
	                      .results = ends[0],
	                      .ended = -1,
	                      .complete = false,
	                      .part = {},
	                      .partLength = 0,
	                      .childSignalChanged = false,
	                      .childSignalBefore = {}};
	EXPECT_TRUE(ReceiveTerminfoKeys(reader, *taken)) << "the reading not over";
	close(ends[0]);
	return taken;
}

// What the entry's reader writes for `entry`.
std::string SentForEntry(const char *entry)
{
	int ends[2];
	if (pipe2(ends, O_NONBLOCK) != 0) {
		ADD_FAILURE() << "no pipe";
		return "";
	}
	EXPECT_TRUE(SendTerminfoKeys(entry, STDERR_FILENO, ends[1]));
	close(ends[1]);
	std::string sent;
	char buffer[4096];
	ssize_t got = 0;
	while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
		sent.append(buffer, static_cast<size_t>(got));
	close(ends[0]);
	return sent;
}

// `entry`'s keys as the program has them: sent by its reader, and taken
// from the pipe.
std::unique_ptr<TerminalKeys> KeysOfEntry(const std::string &entry)
{
	return TakenAsTheProgramTakesIt(SentForEntry(entry.c_str()));
}

// What `entry` gives `capability`, as infocmp shows it; empty where it has
// none.
std::string StringOf(const std::string &entry, const std::string &capability)
{
	for (const auto &[name, sent] : KeyStringsOf(entry)) {
		if (name == capability)
			return sent;
	}
	return "";
}

KeyDecoding DecodeInOneChunk(const TerminalKeys &keys, const std::string &bytes)
{
	const KeyDecoding decoded = Decode(keys, bytes, false);
	return decoded.status == KeyDecodeStatus::NeedMore ? Decode(keys, bytes, true) : decoded;
}

// kmous is only the start of a mouse report, no key press; a string that
// sends nothing (xterm-kitty's ka1, kund and others) is no key anyone can
// press, and the program leaves it out too.
bool IsKeyString(const std::string &capability, const std::string &bytes)
{
	return capability != "kmous" && !bytes.empty();
}

// Whether `bytes`, decoded with `keys` in one read and byte by byte, ends
// the wait whole, or is taken whole where `capability` may be taken either
// way; the answer says what it was otherwise.
testing::AssertionResult EndsTheWaitWhole(const TerminalKeys &keys, const std::string &capability,
                                          const std::string &bytes)
{
	for (const bool oneChunk : {true, false}) {
		const KeyDecoding decoded =
		    oneChunk ? DecodeInOneChunk(keys, bytes) : DecodeAsTyped(keys, bytes);
		const bool whole = decoded.consumed == bytes.size();
		const bool endsTheWait = decoded.status == KeyDecodeStatus::Key;
		if (!whole || !(endsTheWait || TakenEitherWay(capability)))
			return testing::AssertionFailure()
			       << capability << "=" << Printable(bytes)
			       << (oneChunk ? " in one chunk" : " byte by byte") << ": "
			       << (endsTheWait ? "a key" : "no key") << " of " << decoded.consumed
			       << " bytes";
	}
	return testing::AssertionSuccess();
}

// Each entry's table is taken as the program takes it, so that one the
// program's own check would refuse fails here too.
TEST(TerminfoKeys, EveryKeyOfEveryInstalledTerminalEndsTheWaitWhole)
{
	const std::vector<std::string> entries = TerminfoEntryNames();
	ASSERT_GT(entries.size(), 1000U) << "is ncurses-term installed?";
	size_t checked = 0;
	size_t failures = 0;
	for (const std::string &entry : entries) {
		const auto keys = KeysOfEntry(entry);
		for (const auto &[capability, bytes] : KeyStringsOf(entry)) {
			if (!IsKeyString(capability, bytes))
				continue;
			++checked;
			const testing::AssertionResult whole =
			    EndsTheWaitWhole(*keys, capability, bytes);
			if (!whole && ++failures <= 40)
				ADD_FAILURE() << entry << " " << whole.message();
		}
	}
	EXPECT_EQ(failures, 0U);
	EXPECT_GT(checked, 50000U) << "the database's keys were not read";
}

// The framing alone, with no entry loaded, against the entries of the
// terminals that people use today: each of their keys must end the wait
// whole by the framing's own rules, as it does where TERM is unset or names
// another terminal than the one in use. The few that only the entry can
// explain are listed, each with why.
TEST(TerminfoKeys, TheFramingAloneEndsEveryKeyOfTodaysTerminals)
{
	// SCO's consoles send CSI and a bare final byte for their function
	// keys and Page Up and Down, bytes that elsewhere are no key: xterm's
	// focus report (ESC [ I), the Linux console's keypad centre (ESC [ G),
	// the start of its function keys (ESC [ [), and cursor commands.
	std::set<std::string> onlyTheEntryExplains = {"scoansi kpp", "scoansi knp"};
	for (int number = 2; number <= 48; ++number)
		onlyTheEntryExplains.insert("scoansi kf" + std::to_string(number));
	const auto noKeys = std::make_unique<TerminalKeys>();
	size_t checked = 0;
	for (const char *entry : {"xterm",
	                          "xterm-256color",
	                          "linux",
	                          "rxvt-unicode",
	                          "rxvt-unicode-256color",
	                          "putty",
	                          "putty-256color",
	                          "screen",
	                          "screen-256color",
	                          "tmux",
	                          "tmux-256color",
	                          "xterm-kitty",
	                          "vt100",
	                          "vt220",
	                          "scoansi",
	                          "st-256color",
	                          "alacritty",
	                          "foot",
	                          "konsole",
	                          "gnome-256color",
	                          "mintty",
	                          "terminology",
	                          "xterm+pcc1"}) {
		const auto strings = KeyStringsOf(entry);
		EXPECT_FALSE(strings.empty()) << entry << " is not installed";
		for (const auto &[capability, bytes] : strings) {
			if (!IsKeyString(capability, bytes) ||
			    onlyTheEntryExplains.count(std::string(entry) + " " + capability) != 0)
				continue;
			++checked;
			EXPECT_TRUE(EndsTheWaitWhole(*noKeys, capability, bytes)) << entry;
		}
	}
	EXPECT_GT(checked, 1000U);
}

// One key, whoever tells of it: a key's string in a terminfo entry decodes
// to the code the framing gives for the same bytes, alone and with an
// Escape before it for Alt, and both are the code the console gives for
// that key: E0 for the cursor and editing keys and for F11 and F12, which
// keep it with Alt; 0 for the other function keys, and for every key with
// Alt but F11 and F12.
TEST(TerminfoKeys, AnEntrysKeyAndTheFramingsAreTheConsolesKey)
{
	const struct {
		const char *capability;
		int code;
		int withAlt;
	} cases[] = {
	    {"kcuu1", 0xE0, 0x00}, // Up
	    {"kUP5", 0xE0, 0x00},  // Ctrl+Up
	    {"kUP3", 0x00, 0x00},  // Alt+Up
	    {"kdch1", 0xE0, 0x00}, // Delete
	    {"khome", 0xE0, 0x00}, {"kf1", 0x00, 0x00},  {"kf10", 0x00, 0x00},
	    {"kf11", 0xE0, 0xE0},  {"kf12", 0xE0, 0xE0}, {"kf23", 0xE0, 0xE0}, // Shift+F11
	    {"kf59", 0xE0, 0xE0},                                              // Alt+F11
	    {"kf13", 0x00, 0x00},                                              // Shift+F1
	    {"kcbt", 0x00, 0x00},                                              // Shift+Tab
	};
	const auto entry = KeysOfEntry("xterm-256color");
	const auto none = std::make_unique<TerminalKeys>();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.capability);
		const std::string sent = StringOf("xterm-256color", c.capability);
		ASSERT_FALSE(sent.empty()) << "not in xterm-256color's entry";
		for (const bool alt : {false, true}) {
			SCOPED_TRACE(alt ? "with Alt" : "alone");
			const std::string bytes = (alt ? "\x1B" : "") + sent;
			const int expected = alt ? c.withAlt : c.code;
			EXPECT_EQ(DecodeInOneChunk(*entry, bytes).code, expected) << "by the entry";
			EXPECT_EQ(DecodeInOneChunk(*none, bytes).code, expected)
			    << "by the framing";
		}
	}
}

// The keypad's centre, which the console read skips, is no key press with
// a modifier either: the modifier digit of the entry's name for it (kitty's
// kBEG5, Ctrl) makes no key of it.
TEST(TerminfoKeys, TheKeypadsCentreIsNoKeyPressWithAModifierToo)
{
	const auto keys = KeysOfEntry("xterm-kitty");
	for (const char *capability : {"kBEG", "kBEG3", "kBEG5", "kBEG7"}) {
		SCOPED_TRACE(capability);
		const std::string sent = StringOf("xterm-kitty", capability);
		ASSERT_FALSE(sent.empty()) << "not in xterm-kitty's entry";
		const KeyDecoding decoded = DecodeInOneChunk(*keys, sent);
		EXPECT_EQ(decoded.status, KeyDecodeStatus::Skip);
		EXPECT_EQ(decoded.consumed, sent.size());
	}
}

// The table the entry's reader sends back, as the program takes it from
// the pipe: whole, or not at all, whatever a child that went wrong sent.
TEST(TerminfoReader, TakesOnlyAWholeTable)
{
	using namespace std::string_literals;
	const std::string intact = "kcuu1\0\x1B[A\0kb2\0\x1B[E\0\0"s;
	const struct {
		const char *what;
		std::string sent;
		size_t keys;
	} tables[] = {
	    {"intact", intact, 2},
	    {"empty", "\0"s, 0},
	    {"no end", "kcuu1\0\x1B[A\0"s, 0},
	    {"a pair cut short", "kcuu1\0\x1B[A"s, 0},
	    {"nothing", "", 0},
	    {"a name too long", std::string(kLongestCapabilityName + 1, 'k') + "\0x\0\0"s, 0},
	    {"a string too long", "kcuu1\0"s + std::string(kLongestKeyString + 1, 'x') + "\0\0"s,
	     0},
	    {"the longest name and string",
	     std::string(kLongestCapabilityName, 'k') + "\0"s +
	         std::string(kLongestKeyString, 'x') + "\0kcuu1\0\x1B[A\0\0"s,
	     1},
	    {"bytes after the end", intact + "x", 0},
	};
	for (const auto &table : tables) {
		SCOPED_TRACE(table.what);
		EXPECT_EQ(TakenAsTheProgramTakesIt(table.sent)->count, table.keys);
	}
}

TEST(TerminfoKeys, SendsAnEmptyTableWithoutAnEntry)
{
	for (const char *entry : {"no-such-terminal-here", ""}) {
		SCOPED_TRACE(entry);
		EXPECT_EQ(SentForEntry(entry), std::string(1, '\0'));
	}
}

} // namespace
