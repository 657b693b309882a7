#include "linux/quiet_broken_pipes.h"

#include <unistd.h>

namespace {

// The kernel's own SIGPIPE does nothing: the write fails and ends nothing,
// whatever the buffering of standard output (`stdbuf -oL` has the line
// written before the wait). SIGPIPE sent with kill takes the default's
// action, here where the line waits for room; in the wait it is watched.
void WriteFailsQuietly(int signal, siginfo_t *sent, void * /*context*/)
{
	// A write to a pipe whose reader has gone raises SIGPIPE as though the
	// writer had sent it to itself.
	if (sent->si_code == SI_USER && sent->si_pid == getpid())
		return;
	// Sent from outside: sent again, it takes the default's action once
	// this handler returns, as it is blocked until then.
	struct sigaction byDefault {};
	byDefault.sa_handler = SIG_DFL;
	(void)sigaction(signal, &byDefault, nullptr);
	(void)kill(getpid(), signal);
}

// Whether the caller left SIGPIPE to its default: not blocked, and no
// handler; the quiet one is not set yet.
bool LeftToItsDefaultByTheCaller()
{
	sigset_t blocked;
	struct sigaction action {};
	return sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
	       sigismember(&blocked, SIGPIPE) == 0 && sigaction(SIGPIPE, nullptr, &action) == 0 &&
	       (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Before main, as the C library's start-up prepares the standard streams.
[[gnu::constructor]] void QuietBrokenPipes()
{
	if (!LeftToItsDefaultByTheCaller())
		return;
	struct sigaction quiet {};
	quiet.sa_sigaction = WriteFailsQuietly;
	quiet.sa_flags = SA_RESTART | SA_SIGINFO;
	sigemptyset(&quiet.sa_mask);
	(void)sigaction(SIGPIPE, &quiet, nullptr);
}

} // namespace

bool IsTheQuietBrokenPipeHandler(const struct sigaction &action)
{
	return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == WriteFailsQuietly;
}
