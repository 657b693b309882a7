// The console key read the program's key wait is built on, for systems whose
// console is a terminal.
#ifndef WINUPTIME_POSIX_CONIO_H
#define WINUPTIME_POSIX_CONIO_H

// Reads one key press from the controlling terminal, never from standard
// input, without echo and without waiting for Enter, and returns its code
// as the Windows console read would (see key_decoder.h). Returns -1 at once
// when the process has no terminal, and -1 when the terminal hangs up or a
// read fails. The terminal's mode is put back before it returns, and before
// the process ends by SIGINT, SIGTERM, SIGHUP or SIGQUIT during the read.
int _getch(void); // NOLINT(bugprone-reserved-identifier): the platform's own name

#endif
