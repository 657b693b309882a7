#include "linux/terminal_mode.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

namespace {

// The input side of raw mode: every byte as typed, nothing echoed, the keys
// that raise signals or stop output (Ctrl+C, Ctrl+Z, Ctrl+\, Ctrl+S) read
// as the characters they are, and Enter as the carriage return it sends.
// Output processing is left alone.
termios KeyReadingMode(const termios &mode)
{
	termios keyMode = mode;
	keyMode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
	keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
	keyMode.c_cc[VMIN] = 1;
	keyMode.c_cc[VTIME] = 0;
	return keyMode;
}

bool SameMode(const termios &a, const termios &b)
{
	return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
	       a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool SetMode(int descriptor, const termios &mode)
{
	while (tcsetattr(descriptor, TCSANOW, &mode) != 0) {
		if (errno != EINTR)
			return false;
	}
	return true;
}

bool GetMode(int descriptor, termios &mode)
{
	while (tcgetattr(descriptor, &mode) != 0) {
		if (errno != EINTR)
			return false;
	}
	return true;
}

bool EnterKeyMode(Terminal &terminal)
{
	terminal.keyMode = KeyReadingMode(terminal.modeToPutBack);
	terminal.inKeyMode = SetMode(terminal.descriptor, terminal.keyMode);
	// What the terminal made of it, should it keep a flag to itself.
	if (terminal.inKeyMode)
		(void)GetMode(terminal.descriptor, terminal.keyMode);
	return terminal.inKeyMode;
}

} // namespace

bool StillInKeyMode(const Terminal &terminal)
{
	termios now{};
	return terminal.inKeyMode && GetMode(terminal.descriptor, now) &&
	       SameMode(now, terminal.keyMode);
}

bool TakeKeyMode(Terminal &terminal)
{
	if (StillInKeyMode(terminal))
		return true;
	termios now{};
	if (!GetMode(terminal.descriptor, now))
		return false;
	terminal.modeToPutBack = now;
	return EnterKeyMode(terminal);
}

void PutModeBack(Terminal &terminal)
{
	if (!StillInKeyMode(terminal)) {
		terminal.inKeyMode = false;
		return;
	}
	sigset_t terminalOutput;
	sigemptyset(&terminalOutput);
	(void)sigaddset(&terminalOutput, SIGTTOU);
	sigset_t before;
	(void)sigprocmask(SIG_BLOCK, &terminalOutput, &before);
	(void)SetMode(terminal.descriptor, terminal.modeToPutBack);
	// Unblocked only as it was: setting the whole mask again would unblock
	// what the C library can't name, and the wait has blocked.
	if (sigismember(&before, SIGTTOU) == 0)
		(void)sigprocmask(SIG_UNBLOCK, &terminalOutput, nullptr);
	terminal.inKeyMode = false;
}
