// The signals the key wait sees to itself, read from a signalfd, and how it
// follows job control: stopped, it leaves the terminal as the shell wants
// it; continued, it takes the terminal's mode again.
#ifndef WINUPTIME_LINUX_JOB_CONTROL_H
#define WINUPTIME_LINUX_JOB_CONTROL_H

#include <signal.h>

#include "linux/terminal_mode.h"

// Every signal that would end the process while it waits, and SIGTSTP and
// SIGCONT: each arriving is read from a descriptor instead, so that the
// terminal can be seen to first. Only those the caller left alone: one it
// blocks is the caller's to deal with, one it ignores (SIGHUP under nohup)
// stays ignored.
sigset_t SignalsToWatch();

// The next signal from the descriptor, or 0 when none could be read.
int ReadSignal(int signals);

// Whether `signal`, as read from the descriptor, ends the program: not
// SIGTSTP or SIGCONT, which the wait follows, nor 0 for none read.
bool EndsTheProgram(int signal);

// Stops the process as `signal` (SIGTSTP), blocked for the descriptor,
// does when nothing catches it; returns once the process is continued.
void StopAsTheSignalWould(int signal);

// How a wait for the terminal ended: with the terminal the process's to
// use (in key mode again, after FollowJobControl), with a signal that ends
// the program, or with neither where the terminal can't be had.
struct TerminalAwaited {
	bool ours;
	int endingSignal;
};

// Returns once the terminal's foreground is the process's own group, as
// the mode may be changed only from there. A job in the background stops
// as the kernel would stop it for the change, with SIGTTOU, so that `fg`
// brings it back as any job; every signal that would end the program,
// sent meanwhile, ends it once it is continued (kill and timeout send
// SIGCONT after their signal), with the terminal never touched. Where the
// process can't stop so (an orphaned group, SIGTTOU ignored or blocked by
// the caller) the terminal is not had.
TerminalAwaited AwaitTheForeground(int terminal, int signals);

// Follows SIGTSTP or SIGCONT, read from the descriptor, while the terminal
// is in key mode.
TerminalAwaited FollowJobControl(Terminal &terminal, int signals, int signal);

#endif
