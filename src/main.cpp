// <stdio.h> comes first: on Windows any C++ runtime header before it switches
// MinGW-w64 to a printf of its own, which replaces the C runtime's text-mode
// stream and triples the size of the executable.
#include <stdio.h>
#include <signal.h>

#include "platform.h"
#include "uptime_report.h"

int main(void)
{
	const UptimeSplit uptime = SplitUptime(ReadUptimeMilliseconds());
	(void)printf(UptimeMessageFormat, uptime.hours, uptime.minutes, uptime.seconds);
	(void)WaitForKey();
#ifdef SIGPIPE
	// The line held for a file or a pipe is written as the program exits:
	// a reader that has gone away makes a failed write, as on Windows, not
	// the end of the process. Until now a SIGPIPE sent did what the caller
	// left it to do.
	(void)signal(SIGPIPE, SIG_IGN);
#endif
	return 0;
}
