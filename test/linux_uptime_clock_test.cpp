#include <gtest/gtest.h>

#include <time.h>

#include "platform.h"

namespace {

uint64_t BootTimeMilliseconds()
{
	timespec now{};
	clock_gettime(CLOCK_BOOTTIME, &now);
	return static_cast<uint64_t>(now.tv_sec) * 1000 +
	       static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// That it is the boot-time clock and not the monotonic one, which stops
// while the system sleeps, the end-to-end tests tell by moving each clock
// in a time namespace.
TEST(LinuxUptimeClock, ReadsMillisecondsSinceBoot)
{
	const uint64_t before = BootTimeMilliseconds();
	const uint64_t uptime = ReadUptimeMilliseconds();
	const uint64_t after = BootTimeMilliseconds();
	EXPECT_GE(uptime, before);
	EXPECT_LE(uptime, after);
}

} // namespace
