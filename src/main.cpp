#include "platform.h"

#ifndef _WIN32
#include <signal.h>
#endif

#include "uptime_clock.h"
#include "uptime_report.h"

int main(void)
{
#ifndef _WIN32
	// A reader that has gone away makes a failed write, as on Windows,
	// not the end of the process.
	(void)signal(SIGPIPE, SIG_IGN);
#endif

	const UptimeSplit uptime = SplitUptime(ReadUptimeMilliseconds());
	(void)printf(UptimeMessageFormat, uptime.hours, uptime.minutes, uptime.seconds);
	(void)WaitForKey();
	return 0;
}
