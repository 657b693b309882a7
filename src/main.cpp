// <stdio.h> comes first: on Windows any C++ runtime header before it switches
// MinGW-w64 to a printf of its own, which replaces the C runtime's text-mode
// stream and triples the size of the executable.
#include <stdio.h>

#include "platform.h"
#include "uptime_report.h"

// On Linux, SIGPIPE gets a quiet handler before main, so that writing the
// line to a pipe whose reader has gone fails as on Windows
// (linux/quiet_broken_pipes.h).
int main(void)
{
	const UptimeSplit uptime = SplitUptime(ReadUptimeMilliseconds());
	(void)printf(UptimeMessageFormat, uptime.hours, uptime.minutes, uptime.seconds);
	(void)WaitForKey();
	return 0;
}
