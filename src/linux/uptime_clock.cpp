#include <time.h>

#include "platform.h"

uint64_t ReadUptimeMilliseconds(void)
{
	// CLOCK_BOOTTIME, unlike CLOCK_MONOTONIC, goes on counting while the
	// system is suspended, as the Windows tick counter does.
	timespec now{};
	if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
		return 0;
	return static_cast<uint64_t>(now.tv_sec) * 1000U +
	       static_cast<uint64_t>(now.tv_nsec) / 1000000U;
}
