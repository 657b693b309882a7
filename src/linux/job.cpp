/*
 * Queries signal dispositions, standard input's device and the terminal's foreground group,
 * changing none.
 */
#include "linux/job.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool IgnoredByTheCaller(int signal)
{
	struct sigaction action {};
	// With SA_SIGINFO set, sa_sigaction is the member in use, not sa_handler.
	return sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
	       action.sa_handler == SIG_IGN;
}

} // namespace

bool StartedAsynchronouslyByAScript()
{
	struct stat input {};
	// Character device 1:3 is /dev/null on Linux, whatever path opened it.
	return IgnoredByTheCaller(SIGINT) && IgnoredByTheCaller(SIGQUIT) &&
	       fstat(STDIN_FILENO, &input) == 0 && S_ISCHR(input.st_mode) &&
	       input.st_rdev == makedev(1, 3);
}

pid_t ForegroundGroup(int terminal)
{
	pid_t group = -1;
	// Any error but EINTR ends as -1.
	do {
		group = tcgetpgrp(terminal);
	} while (group < 0 && errno == EINTR);
	return group;
}
