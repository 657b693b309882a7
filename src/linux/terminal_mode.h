// The controlling terminal's mode during the key wait: the input side of
// raw mode while a key is read, and the caller's mode put back after it.
#ifndef WINUPTIME_LINUX_TERMINAL_MODE_H
#define WINUPTIME_LINUX_TERMINAL_MODE_H

#include <termios.h>

struct Terminal {
	int descriptor;
	termios modeToPutBack; // as found, or as it was left while the process was stopped
	termios keyMode;       // as the terminal took it, with every flag
	bool inKeyMode;        // the process's key mode is on, and its to take off
};

// Whether the terminal's mode is still the key mode the process set, to
// the last flag, and no one has set another since.
bool StillInKeyMode(const Terminal &terminal);

// The terminal's calls, again when a signal interrupts them, as a terminal
// must not stay in key mode because one came at the wrong moment.
bool GetMode(int descriptor, termios &mode);
bool EnterKeyMode(Terminal &terminal);

// Puts `modeToPutBack` back where the process's key mode is still on.
// Where someone else has set a mode since (the shell, taking the terminal
// back while the process was stopped by SIGSTOP, which can't be caught),
// that mode stays. It never stops the process, as a group that is not the
// terminal's foreground would be stopped for it.
void PutModeBack(Terminal &terminal);

#endif
