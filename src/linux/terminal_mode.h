// The controlling terminal's mode during the key wait: the input side of
// raw mode while a key is read, and the caller's mode put back after it.
#ifndef WINUPTIME_LINUX_TERMINAL_MODE_H
#define WINUPTIME_LINUX_TERMINAL_MODE_H

#include <termios.h>

struct Terminal {
	int descriptor;
	termios modeToPutBack; // as found, or as it was left while the process was stopped
	bool inKeyMode;        // the process's key mode is on, and its to take off
};

// Whether `mode` is already the one a key is read in.
bool IsKeyReadingMode(const termios &mode);

// The terminal's calls, again when a signal interrupts them, as a terminal
// must not stay in key mode because one came at the wrong moment.
bool GetMode(int descriptor, termios &mode);
bool EnterKeyMode(Terminal &terminal);

// Puts `modeToPutBack` back where key mode is on. It never stops the
// process, as a group that is not the terminal's foreground would be
// stopped for it: the mode goes back whoever has the terminal now.
void PutModeBack(Terminal &terminal);

#endif
