/*
 * Checks the queue's length before each byte it pushes, stopping at the first mismatch.
 */
#include "linux/give_back.h"

#include <sys/ioctl.h>

bool GiveBack(int terminal, const unsigned char *bytes, size_t length)
{
	for (size_t given = 0; given < length; ++given) {
		// A failed look gives -1, which no count equals, so it stops too.
		if (QueuedInput(terminal) != static_cast<ssize_t>(given))
			return false;
		if (ioctl(terminal, TIOCSTI, bytes + given) != 0)
			return false;
	}
	return true;
}

ssize_t QueuedInput(int terminal)
{
	int queued = 0;
	if (ioctl(terminal, FIONREAD, &queued) != 0 || queued < 0)
		return -1;
	return queued;
}
