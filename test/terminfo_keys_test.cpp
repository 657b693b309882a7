// The decoder with each terminal's own keys loaded, against every entry of
// the installed terminfo database: nobody here wrote that database, so it
// catches what a table of ours would share with the code.
#include <gtest/gtest.h>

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

KeyDecoding DecodeInOneChunk(const TerminalKeys &keys, const std::string &bytes)
{
	const KeyDecoding decoded = Decode(keys, bytes, false);
	return decoded.status == KeyDecodeStatus::NeedMore ? Decode(keys, bytes, true) : decoded;
}

TEST(TerminfoKeys, EveryKeyOfEveryInstalledTerminalEndsTheWaitWhole)
{
	const std::vector<std::string> entries = TerminfoEntryNames();
	ASSERT_GT(entries.size(), 1000U) << "is ncurses-term installed?";
	size_t checked = 0;
	size_t failures = 0;
	for (const std::string &entry : entries) {
		auto keys = std::make_unique<TerminalKeys>();
		ReadTerminfoKeys(entry.c_str(), STDERR_FILENO, *keys);
		for (const auto &[capability, bytes] : KeyStringsOf(entry)) {
			// kmous is only the start of a mouse report, no key press.
			if (capability == "kmous")
				continue;
			++checked;
			for (const bool oneChunk : {true, false}) {
				const KeyDecoding decoded = oneChunk
				                                ? DecodeInOneChunk(*keys, bytes)
				                                : DecodeAsTyped(*keys, bytes);
				const bool whole = decoded.consumed == bytes.size();
				const bool endsTheWait = decoded.status == KeyDecodeStatus::Key;
				if (whole && (endsTheWait || TakenEitherWay(capability)))
					continue;
				if (++failures <= 40) {
					ADD_FAILURE()
					    << entry << " " << capability << "=" << Printable(bytes)
					    << (oneChunk ? " in one chunk" : " byte by byte")
					    << ": " << (endsTheWait ? "a key" : "no key") << " of "
					    << decoded.consumed << " bytes";
				}
			}
		}
	}
	EXPECT_EQ(failures, 0U);
	EXPECT_GT(checked, 50000U) << "the database's keys were not read";
}

TEST(TerminfoKeys, AddsNothingWithoutAnEntry)
{
	for (const char *entry : {"no-such-terminal-here", ""}) {
		TerminalKeys keys{};
		ReadTerminfoKeys(entry, STDERR_FILENO, keys);
		EXPECT_EQ(keys.count, 0U) << entry;
	}
}

} // namespace
