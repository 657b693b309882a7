/*
 * Runs ReadUptimeMilliseconds against a scripted kernel32, checking both the value it returns and
 * the calls it makes to get it. Each test resets the shared script, sets the counters and what the
 * system offers, then calls the function and reads back the recorded loads, lookups, reads and
 * frees.
 */
#include <gtest/gtest.h>

#include "fake_kernel32.h"
#include "platform.h"

namespace {

// The script outlives a test, so without this reset one test's call counts would leak into the
// next.
FakeKernel32 &FreshSystem()
{
	FakeKernel32 &script = Kernel32Script();
	script = FakeKernel32{};
	return script;
}

TEST(ReadUptimeMilliseconds, UsesTheSixtyFourBitCounterWholeWhereTheSystemHasIt)
{
	FakeKernel32 &system = FreshSystem();
	system.tickCount64 = 50ULL * 24 * 3600 * 1000; // past 2^32 ms
	// Unlike the 64-bit value, so the result shows which counter was used.
	system.tickCount = 123;

	EXPECT_EQ(ReadUptimeMilliseconds(), 50ULL * 24 * 3600 * 1000);
	EXPECT_EQ(system.loadedName, u"KERNEL32.DLL");
	EXPECT_EQ(system.lookedUpName, "GetTickCount64");
	EXPECT_EQ(system.tickCount64Reads, 1);
	EXPECT_EQ(system.tickCountReads, 0);
	EXPECT_EQ(system.frees, 1);
	EXPECT_TRUE(system.freedTheLoadedHandle);
}

TEST(ReadUptimeMilliseconds, FallsBackToTheWrappedThirtyTwoBitCounter)
{
	FakeKernel32 &system = FreshSystem();
	system.hasTickCount64 = false;
	// 50 days after start the 32-bit counter has wrapped once.
	system.tickCount = static_cast<uint32_t>(50ULL * 24 * 3600 * 1000 - 0x100000000ULL);

	EXPECT_EQ(ReadUptimeMilliseconds(), 25032704U); // 6 h 57 min 12.704 s
	EXPECT_EQ(system.tickCountReads, 1);
	EXPECT_EQ(system.tickCount64Reads, 0);
	EXPECT_EQ(system.frees, 1);
	EXPECT_TRUE(system.freedTheLoadedHandle);

	system.tickCount = 0xFFFFFFFFU;
	// Sign extension would give 0xFFFFFFFFFFFFFFFF instead.
	EXPECT_EQ(ReadUptimeMilliseconds(), 0xFFFFFFFFULL) << "widened without sign";
}

TEST(ReadUptimeMilliseconds, GivesZeroWithoutReadingOrReleasingWhenTheLibraryWontLoad)
{
	FakeKernel32 &system = FreshSystem();
	system.libraryLoads = false;
	// Nonzero, so a zero result cannot have come from a counter.
	system.tickCount64 = 1234;
	system.tickCount = 1234;

	EXPECT_EQ(ReadUptimeMilliseconds(), 0U);
	EXPECT_EQ(system.loads, 1);
	EXPECT_TRUE(system.lookedUpName.empty());
	EXPECT_EQ(system.tickCount64Reads + system.tickCountReads, 0);
	EXPECT_EQ(system.frees, 0);
}

TEST(ReadUptimeMilliseconds, LooksUpAfreshOnEveryCall)
{
	FakeKernel32 &system = FreshSystem();
	system.tickCount64 = 7;
	EXPECT_EQ(ReadUptimeMilliseconds(), 7U);
	// Changed between calls without a reset: a remembered lookup would still give 7, and the
	// counts below cover both calls.
	system.hasTickCount64 = false;
	system.tickCount = 9;
	EXPECT_EQ(ReadUptimeMilliseconds(), 9U);
	EXPECT_EQ(system.loads, 2);
	EXPECT_EQ(system.frees, 2);
}

} // namespace
