#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "key_decoder_cases.h"
#include "linux/key_decoder.h"

namespace {

// Tables of keys live on the heap: one is a few kilobytes.
std::unique_ptr<TerminalKeys> NoTerminalKeys()
{
	return std::make_unique<TerminalKeys>();
}

template <size_t count>
void ExpectEachDecodes(const TerminalKeys &keys, const KeyDecoderCase (&cases)[count])
{
	for (const KeyDecoderCase &c : cases) {
		const std::string input(c.bytes);
		SCOPED_TRACE(c.what + std::string(": ") + Printable(input));
		const KeyDecoding decoded = DecodeAsTyped(keys, input);
		EXPECT_EQ(decoded.status, c.status);
		EXPECT_EQ(decoded.code, c.code);
		EXPECT_EQ(decoded.consumed, c.consumed);
	}
}

TEST(DecodeKey, DecodesEachKeyPressAsTheConsoleWould)
{
	const auto keys = NoTerminalKeys();
	ExpectEachDecodes(*keys, kKeyDecoderCases);
}

TEST(DecodeKey, WaitsForTheRestOfAnUnfinishedKeyUntilTheInputPauses)
{
	const auto keys = NoTerminalKeys();
	for (const char *start :
	     {"\x1B", "\x1B[", "\x1B[1;5", "\x1BO", "\xED\x95", "\x1B\x1B", "\x1B[M", "\x1B[2"}) {
		SCOPED_TRACE(Printable(start));
		EXPECT_EQ(Decode(*keys, start, false).status, KeyDecodeStatus::NeedMore);
		EXPECT_NE(Decode(*keys, start, true).status, KeyDecodeStatus::NeedMore);
	}
}

// Keys as four kinds of terminal describe them, each where it disagrees
// with the sequences today's terminals send: an SCO console, whose F1 is
// the start of xterm's mouse report, whose Page Up is xterm's focus report,
// whose F3 is no key elsewhere and whose Ctrl+Shift+F6 the start of the
// Linux console's F1; PuTTY, whose Num Lock is xterm's F1; an old terminal
// whose F2 is Ctrl+A, 'A' and Enter; one whose Backspace and Left are both
// Ctrl+H; and one whose keypad centre is Alt+O.
std::unique_ptr<TerminalKeys> DescribedKeys()
{
	auto keys = std::make_unique<TerminalKeys>();
	const char *const described[][2] = {
	    {"kf1", "\x1B[M"},
	    {"kf11", "\x1B[W"},
	    {"kf3", "\x1B[N"},
	    {"kpp", "\x1B[I"},
	    {"kcuu1", "\x1B[A"},
	    {"kf2", "\x01"
	            "A\r"},
	    {"kbs", "\x08"},
	    {"kcub1", "\x08"},
	    {"kb2", "\x1B[E"},
	    {"kUP5", "\x1B[1;5A"},
	    {"kLFT3", "\x1B[1;3D"},
	    {"kmous", "\x1B[<"},
	    {"kxIN", "\x1BX"},
	    {"kent", "\x1BOM"},
	    {"kf26", "\x1B[1;5Q"},
	    {"kf0", "\x1B[10~"},
	    {"kf42", "\x1B[["},
	    {"kpNUM", "\x1BOP"},
	    {"kBEG", "\x1BO"},
	};
	for (const auto &key : described)
		AddTerminalKey(*keys, key[0], key[1]);
	return keys;
}

TEST(DecodeKey, TakesTheTerminalsOwnKeysFirst)
{
	const auto keys = DescribedKeys();
	const KeyDecoderCase cases[] = {
	    {"F1 where xterm would report the mouse, then the pause", "\x1B[M", kKey, 0x00, 3},
	    {"a mouse report that begins with that F1: the report", "\x1B[M !!", kSkip, -1, 6},
	    {"Ctrl+Shift+F6, then the pause", "\x1B[[", kKey, 0x00, 3},
	    {"Ctrl+Shift+F6, then a letter", "\x1B[[a", kKey, 0x00, 3},
	    {"F1 where xterm would report the mouse, then a letter", "\x1B[Ma", kKey, 0x00, 3},
	    {"the Linux console's F1, which begins with it", "\x1B[[A", kKey, 0x00, 4},
	    {"Num Lock's string, xterm's F1: the key", "\x1BOP", kKey, 0x00, 3},
	    {"a string of no key press, Alt+O alone before the pause: the key", "\x1BO", kKey, 0x00,
	     2},
	    {"F11", "\x1B[W", kKey, 0xE0, 3},
	    {"Page Up where xterm would report focus", "\x1B[I", kKey, 0xE0, 3},
	    {"an old terminal's F2, whole",
	     "\x01"
	     "A\r",
	     kKey, 0x00, 3},
	    {"Ctrl+A alone, once the input pauses", "\x01", kKey, 0x01, 1},
	    {"Ctrl+H, Backspace and Left at once: the character", "\x08", kKey, 0x08, 1},
	    {"the keypad's centre, taken whole", "\x1B[E", kSkip, -1, 3},
	    {"Ctrl+Up", "\x1B[1;5A", kKey, 0xE0, 6},
	    {"Alt+Left", "\x1B[1;3D", kKey, 0x00, 6},
	    {"Ctrl+F2 by number, twelve to a set", "\x1B[1;5Q", kKey, 0x00, 6},
	    {"F0", "\x1B[10~", kKey, 0x00, 5},
	    {"keypad Enter", "\x1BOM", kKey, 0x0D, 3},
	    {"a focus report the entry names, which is Alt+X", "\x1BX", kKey, 0x00, 2},
	    {"Escape, then a report the entry names", "\x1B\x1BX", kKey, 0x1B, 1},
	    {"Alt with a key of the entry", "\x1B\x1B[M", kKey, 0x00, 4},
	    {"Alt with a key that only the entry knows", "\x1B\x1B[N", kKey, 0x00, 4},
	    {"Alt with the old terminal's F2",
	     "\x1B\x01"
	     "A\r",
	     kKey, 0x00, 4},
	    {"no entry for the mouse: still a report", "\x1B[<0;1;1M", kSkip, -1, 9},
	    {"what the entry lacks goes to the framing", "\x1B[1;5C", kKey, 0xE0, 6},
	    {"Escape alone", "\x1B", kKey, 0x1B, 1},
	};
	ExpectEachDecodes(*keys, cases);
}

// A byte that no UTF-8 continuation follows is a key of its own at once,
// not at the pause: Latin-1 type-ahead, a lead byte cut short.
TEST(DecodeKey, DecidesALeadByteThatNothingContinuesAtOnce)
{
	const auto keys = NoTerminalKeys();
	const struct {
		std::string bytes;
		int code;
		size_t consumed;
	} cases[] = {{"\xF5"
	              "ab",
	              0xF5, 1},
	             {"\xC3"
	              "a",
	              0xC3, 1},
	             {"\xE2\x82x", 0xE2, 2}};
	for (const auto &c : cases) {
		SCOPED_TRACE(Printable(c.bytes));
		const KeyDecoding decoded = Decode(*keys, c.bytes, false);
		EXPECT_EQ(decoded.status, KeyDecodeStatus::Key);
		EXPECT_EQ(decoded.code, c.code);
		EXPECT_EQ(decoded.consumed, c.consumed);
	}
}

TEST(DecodeKey, WaitsWhileTheBytesBeginOneOfTheTerminalsKeys)
{
	const auto keys = DescribedKeys();
	EXPECT_EQ(Decode(*keys, "\x01", false).status, KeyDecodeStatus::NeedMore);
	EXPECT_EQ(Decode(*keys,
	                 "\x01"
	                 "A",
	                 false)
	              .status,
	          KeyDecodeStatus::NeedMore);
	const KeyDecoding paused = Decode(*keys,
	                                  "\x01"
	                                  "A",
	                                  true);
	EXPECT_EQ(paused.status, KeyDecodeStatus::Key);
	EXPECT_EQ(paused.consumed, 1U) << "Ctrl+A, then the A the shell gets";
}

TEST(AddTerminalKey, KeepsTheFirstKeyForAStringAndLeavesOutWhatNoReadHolds)
{
	TerminalKeys keys{};
	AddTerminalKey(keys, "kcuu1", "\x1B[A");
	AddTerminalKey(keys, "kf1", "\x1B[A");
	AddTerminalKey(keys, "kmous", "\x1B[M");
	AddTerminalKey(keys, "kf2", "");
	AddTerminalKey(keys, "kf3", std::string(kLongestKeySequence + 1, 'x').c_str());
	ASSERT_EQ(keys.count, 1U);
	EXPECT_EQ(keys.keys[0].meaning.kind, Kind::Cursor);

	// A full table takes no more, and nothing overruns it.
	for (int i = 0; keys.count < kMostTerminalKeys; ++i)
		AddTerminalKey(keys, "kf5", ("\x1B[" + std::to_string(i) + "z").c_str());
	AddTerminalKey(keys, "kf6", "\x1B[F6");
	EXPECT_EQ(keys.count, kMostTerminalKeys);

	// Nor does one whose bytes are all used.
	const auto full = std::make_unique<TerminalKeys>();
	for (size_t i = 0; full->bytesUsed < kTerminalKeyBytes; ++i) {
		std::string sent = "\x1B[" + std::to_string(i);
		sent.resize(kLongestKeySequence, '~');
		AddTerminalKey(*full, "kf5", sent.c_str());
	}
	ASSERT_EQ(full->bytesUsed, kTerminalKeyBytes);
	AddTerminalKey(*full, "kf6", "\x1B[F6");
	EXPECT_EQ(full->count, kTerminalKeyBytes / kLongestKeySequence);
	EXPECT_EQ(full->bytesUsed, kTerminalKeyBytes);
}

struct Fed {
	int code;
	size_t left;
};

// Feeds `chunks` in turn, byte by byte as the key read reads them, with the
// input pausing after each for a key's pause, or only after the last where
// they come in one burst, and returns the first key press and what input is
// left behind it.
Fed Feed(const TerminalKeys &keys, PendingInput &input, const std::vector<std::string> &chunks,
         bool oneBurst = false)
{
	for (size_t i = 0; i < chunks.size(); ++i) {
		for (const char byte : chunks[i]) {
			input.bytes[input.length++] = static_cast<unsigned char>(byte);
			const int code = TakeKeyPress(keys, input, false);
			if (code >= 0)
				return {code, input.length};
		}
		if (oneBurst && i + 1 < chunks.size())
			continue;
		// A pause as long as one inside a key, which decides what it
		// holds but a paste, which only a longer silence ends.
		const int code =
		    TakeKeyPress(keys, input, SilenceThatDecides(input) <= kKeyPauseMilliseconds);
		if (code >= 0)
			return {code, input.length};
	}
	return {-1, input.length};
}

TEST(TakeKeyPress, TakesABracketedPasteWholeWhateverItHoldsAndHowItArrives)
{
	const auto keys = NoTerminalKeys();
	const std::string longText(3 * kLongestKeySequence, 'p');
	const std::vector<std::vector<std::string>> arrivals = {
	    {"\x1B[200~hello\r\x1B[A\x1B[201~", "k"},
	    {"\x1B[200~", "hello", "\x1B[20", "1~", "k"},
	    {"\x1B[200~" + longText, "\x1B", "[201~k"},
	    {"\x1B[200~\x1B[201", "\x1B[201~k"},
	};
	for (const auto &chunks : arrivals) {
		SCOPED_TRACE(Printable(chunks[0]));
		PendingInput input{};
		const Fed fed = Feed(*keys, input, chunks);
		EXPECT_EQ(fed.code, 'k') << "a pasted byte taken for a key, or the paste not left";
		EXPECT_EQ(fed.left, 0U);
		EXPECT_EQ(input.passage, Passage::None);
	}
}

// Replies a terminal sends to what a shell or an editor asked of it, which
// may come late, while the wait runs: each taken whole, however long, and
// the key after it in the same burst ends the wait.
TEST(TakeKeyPress, TakesEveryReplyWholeWhateverItsLength)
{
	const auto keys = NoTerminalKeys();
	const std::string longTitle(5 * kLongestKeySequence, 't');
	for (const std::string &reply : {
	         std::string("\x1B]11;rgb:0000/0000/0000\x1B\\"),
	         std::string("\x1B]11;rgb:ffff/ffff/ffff\x07"),
	         std::string("\x1B]l") + longTitle + "\x1B\\",
	         // Its terminator across the end of a full read.
	         "\x1B]" + std::string(kLongestKeySequence - 3, 't') + "\x1B\\",
	         std::string("\x1BP>|xterm(379)\x1B\\"),
	         std::string("\x1BP1$r0m\x1B\\"),
	         std::string("\x1B_Gi=1;OK\x1B\\"),
	         std::string("\x1B^private\x1B\\"),
	         std::string("\x1BXstring\x1B\\"),
	         std::string("\x1BPcancelled\x18"),
	         std::string(kLongReport),
	         "\x1B[?" + std::string(3 * kLongestKeySequence, '1') + "c",
	     }) {
		SCOPED_TRACE(Printable(reply));
		PendingInput input{};
		const Fed fed = Feed(*keys, input, {reply, "k"}, true);
		EXPECT_EQ(fed.code, 'k');
		EXPECT_EQ(fed.left, 0U);
	}
}

// A terminal's reply comes in one burst with its terminator. A string that
// the pause or a key's Escape ends first was typed: Alt+P or the like, and
// then keys, which are left for the next reader; one longer than a read
// holds was no typist's, and ends there as a reply. BEL ends every kind of
// string; urxvt's lone ESC is a terminator.
TEST(TakeKeyPress, TakesAStringThatNoTerminatorEndsForWhatWasTyped)
{
	const auto keys = NoTerminalKeys();
	const std::string longText(2 * kLongestKeySequence, 't');
	const struct {
		std::vector<std::string> chunks; // the input pauses after each
		int code;
		std::string left;
	} cases[] = {
	    {{"\x1B]ab\x1B[A"}, 0x00, "ab\x1B["},
	    {{"\x1BPx", "k"}, 0x00, "x"},
	    {{"\x1B_x\x1B", "k"}, 'k', ""},
	    {{"\x1BPx\x07k"}, 'k', ""},
	    {{"\x1B]x\x07k"}, 'k', ""},
	    {{"\x1BP" + longText, "k"}, 'k', ""},
	    {{"\x1B]" + longText + "\x1B", "k"}, 'k', ""},
	    {{"\x1BX" + longText + "\x1B[A"}, 0xE0, ""},
	    {{"\x1BP" + longText + "\x1A", "k"}, 'k', ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(Printable(c.chunks[0]));
		PendingInput input{};
		const Fed fed = Feed(*keys, input, c.chunks);
		EXPECT_EQ(fed.code, c.code);
		EXPECT_EQ(std::string(reinterpret_cast<const char *>(input.bytes), input.length),
		          c.left);
	}
}

// A paste that falls silent for long is over, closed or not, and what it
// held goes with it: the key after it ends the wait.
TEST(TakeKeyPress, TakesTheKeyAfterAPasteThatFellSilent)
{
	const auto keys = NoTerminalKeys();
	for (const std::string opened :
	     {"\x1B[200~text", "\x1B[200~text\x1B", "\x1B[200~\x1B[20"}) {
		SCOPED_TRACE(Printable(opened));
		PendingInput input{};
		EXPECT_EQ(Feed(*keys, input, {opened, "k"}).code, -1) << "a pause ended the paste";
		input = PendingInput{};
		Feed(*keys, input, {opened});
		EXPECT_EQ(TakeKeyPress(*keys, input, true), -1) << "the paste's silence";
		const Fed fed = Feed(*keys, input, {"k"});
		EXPECT_EQ(fed.code, 'k');
		EXPECT_EQ(fed.left, 0U);
	}
}

// What goes back to the terminal's input after the key: key presses only,
// whole and in order. The decoder keeps their bytes as it takes them, and
// leaves out the replies, reports and pastes among them.
TEST(TakeKeyPress, KeepsTheKeyPressesAmongWhatItTakes)
{
	const auto keys = NoTerminalKeys();
	const struct {
		std::string bytes;
		std::string typed;
	} cases[] = {
	    {"", ""},
	    {"ls\r", "ls\r"},
	    {"a\x1B[A", "a\x1B[A"},
	    {"\x1B", "\x1B"}, // Escape, once the input has paused
	    {"\x1B[Ia", "a"},
	    {"a\x1B[<0;1;1M", "a"},
	    {"k\x1BP1$r0m\x1B\\j", "kj"},
	    {"x\x1B[200~pasted\x1B[201~y", "xy"},
	    {"\x1B]x\x07", ""},
	    {"\x1B\x1B[Ix", "\x1Bx"}, // Escape before a report, the report, x
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(Printable(c.bytes));
		PendingInput input{};
		memcpy(input.bytes, c.bytes.data(), c.bytes.size());
		input.length = c.bytes.size();
		while (input.length > 0 && TakeKeyPress(*keys, input, true) >= 0) {
		}
		EXPECT_TRUE(HoldsNothingUndecided(input));
		EXPECT_EQ(Printable(std::string(reinterpret_cast<const char *>(input.typed.bytes),
		                                input.typed.length)),
		          Printable(c.typed));
		EXPECT_FALSE(input.typed.overflowed);
	}
}

// Key presses past what a terminal's input holds are more than was ever
// typed and unread: the record says it overflowed rather than keep a part.
TEST(TakeKeyPress, SaysWhenTheKeyPressesOverflowWhatItKeeps)
{
	const auto keys = NoTerminalKeys();
	PendingInput input{};
	for (size_t typed = 0; typed < kTerminalInputQueueSize; ++typed) {
		input.bytes[0] = 'a';
		input.length = 1;
		ASSERT_EQ(TakeKeyPress(*keys, input, false), 'a');
	}
	EXPECT_FALSE(input.typed.overflowed);
	EXPECT_EQ(input.typed.length, kTerminalInputQueueSize);
	input.bytes[0] = 'b';
	input.length = 1;
	EXPECT_EQ(TakeKeyPress(*keys, input, false), 'b');
	EXPECT_TRUE(input.typed.overflowed);
}

TEST(TakeKeyPress, LeavesWhatFollowsTheKeyAndSkipsReportsBeforeIt)
{
	const auto keys = NoTerminalKeys();
	const std::string arrived = "\x1B[I\x1B[<0;1;1M\x1B[Bls";
	PendingInput input{};
	memcpy(input.bytes, arrived.data(), arrived.size());
	input.length = arrived.size();
	EXPECT_EQ(TakeKeyPress(*keys, input, false), 0xE0);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(input.bytes), input.length), "ls");
	EXPECT_EQ(TakeKeyPress(*keys, input, false), 'l');
}

} // namespace
