// The key strings of a terminal's own description in the terminfo
// database, read through the system's terminfo library.
#ifndef WINUPTIME_LINUX_TERMINFO_KEYS_H
#define WINUPTIME_LINUX_TERMINFO_KEYS_H

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

#include "linux/terminal_key_table.h"

// The longest capability name and key string the entry's reader sends.
// Longer ones are left out: no key's name is as long, and no read holds
// such a string (see AddTerminalKey).
constexpr size_t kLongestCapabilityName = 15;
constexpr size_t kLongestKeyString = 255;

// Writes to `results` every key string of the terminfo entry for
// `terminalName`, or for TERM when that is null: the standard key
// capabilities and the extended ones ncurses defines, each as its
// capability's name and its string, both ended by NUL, and then an empty
// name, which ends the table. `terminal` is the terminal's descriptor,
// which the library may ask its size. Where there is no such entry or no
// library the table is empty, and the decoder frames everything by itself.
// False where the writing fails.
bool SendTerminfoKeys(const char *terminalName, int terminal, int results);

// TERM's entry read by SendTerminfoKeys in a child process of its own, so
// that whatever the database holds or does (a file that never opens, a
// damaged entry that makes the library write warnings or crash) stays in
// that process, as does the memory the library keeps once loaded. The
// child sends the table on `results` and ends; the program adds each key
// as it comes, with AddTerminalKey.
//
// While the child lives, its process ID is the program's alone: where the
// caller ignores SIGCHLD, which has the kernel reap a child as it ends and
// free its ID for another process, SIGCHLD is at its default until the
// child is reaped, so that an ended child stays a zombie, still the
// program's to signal and to reap.
struct TerminfoReader {
	pid_t process; // -1 once it has been reaped
	int results;   // the pipe's reading end, -1 once closed
	// Readable once the child has ended (a pidfd), so that it is reaped as
	// it ends; -1 where the kernel has none (before Linux 5.3).
	int ended;
	bool complete; // the whole table has come
	// The start of a pair not whole yet.
	char part[kLongestCapabilityName + kLongestKeyString + 2];
	size_t partLength;
	bool childSignalChanged; // SIGCHLD's action is to be put back once it is reaped
	struct sigaction childSignalBefore;
};

// Starts the child; false where no pipe or process can be had.
bool StartTerminfoReader(int terminal, TerminfoReader &reader);

// Reads what has come on `results` into `keys`. True once the reading is
// over: the whole table has come, or the child ended without sending it,
// or sent what is no table, in which case `keys` is left empty.
bool ReceiveTerminfoKeys(TerminfoReader &reader, TerminalKeys &keys);

// Closes the pipe, and kills the child unless it sent the whole table.
void StopReceivingTerminfoKeys(TerminfoReader &reader);

// Reaps the child once `ended` has said it ended, so that it does not
// stay a zombie for the whole wait. Apart from StopReceivingTerminfoKeys, so that
// a child's exit, which can take a millisecond or two, does not hold back
// the wait's start.
void ReapTerminfoReaderAsItEnds(TerminfoReader &reader);

// Ends and reaps the child at the end of the wait, where it was not
// reaped as it ended: waits for it once it has sent its table, since only
// its exit is left, and otherwise takes it only if it has ended. No wait
// here blocks on a child that is stopped or stuck.
void KillAndReapTerminfoReader(TerminfoReader &reader);

#endif
