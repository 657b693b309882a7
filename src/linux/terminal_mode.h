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

// Takes key mode over the mode the terminal has now, which becomes the one
// to put back; where the terminal is still in the process's key mode, to
// the last flag (continued after SIGSTOP, which can't be caught), there is
// nothing to take. The terminal's calls are made again when a signal
// interrupts them, as a terminal must not stay in key mode because one
// came at the wrong moment. False where the terminal refuses.
bool TakeKeyMode(Terminal &terminal);

// Whether the process's key mode is still on, to the last flag: not where
// someone else has set a mode since.
bool StillInKeyMode(const Terminal &terminal);

// Puts `modeToPutBack` back where the process's key mode is still on.
// Where someone else has set a mode since (the shell, taking the terminal
// back while the process was stopped by SIGSTOP, which can't be caught),
// that mode stays. It never stops the process, as a group that is not the
// terminal's foreground would be stopped for it.
void PutModeBack(Terminal &terminal);

#endif
