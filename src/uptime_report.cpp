#include "uptime_report.h"

UptimeSplit SplitUptime(uint64_t milliseconds)
{
	// Whole seconds, kept to their low 32 bits as a signed count: past 2^31
	// seconds (68 years) the count turns negative and so do the fields.
	const auto totalSeconds = static_cast<int32_t>(static_cast<uint32_t>(milliseconds / 1000));

	UptimeSplit split{};
	split.hours = totalSeconds / 3600;
	split.minutes = (totalSeconds - split.hours * 3600) / 60;
	split.seconds = totalSeconds - (totalSeconds / 60) * 60;
	return split;
}
