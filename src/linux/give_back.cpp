#include "linux/give_back.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

// Puts `bytes`, read but not part of the key that ended the wait, back at
// the head of the terminal's input, ahead of what was typed after them, so
// that the next program reads them as typed. The kernel appends what
// TIOCSTI gives it, so what is queued now is read and given back behind
// them. The first byte goes first, alone: where the kernel refuses TIOCSTI
// (built without it, or dev.tty.legacy_tiocsti=0), nothing more is taken
// from the terminal, and only the bytes already read are lost. It runs in
// key mode, in which the bytes queued behind them were received too: so
// they join those as they were typed, not echoed, Enter not made a line
// feed, Ctrl+C not made a signal.
void GiveBack(int terminal, const unsigned char *bytes, size_t length)
{
	int queued = 0;
	if (length == 0 || ioctl(terminal, FIONREAD, &queued) != 0)
		return;
	if (ioctl(terminal, TIOCSTI, bytes) != 0)
		return;
	// Exactly what was queued before that byte, which now stands behind
	// it; the terminal's input holds 4095 bytes at most.
	unsigned char later[4096];
	const size_t toTake = std::min(static_cast<size_t>(queued), sizeof later);
	size_t taken = 0;
	while (taken < toTake) {
		const ssize_t got = read(terminal, later + taken, toTake - taken);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		taken += static_cast<size_t>(got);
	}
	for (size_t i = 1; i < length; ++i)
		(void)ioctl(terminal, TIOCSTI, bytes + i);
	for (size_t i = 0; i < taken; ++i)
		(void)ioctl(terminal, TIOCSTI, later + i);
}
