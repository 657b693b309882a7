// The program's own descriptors, kept clear of standard input, output and
// error: where one of those is closed, the next descriptor opened would
// take its number, and standard output would then write the line held for
// it to the terminal or a pipe of the program's own.
#ifndef WINUPTIME_LINUX_DESCRIPTORS_H
#define WINUPTIME_LINUX_DESCRIPTORS_H

#include <fcntl.h>
#include <unistd.h>

// `descriptor`, or a copy of it above 2 (close-on-exec, as every one of
// the program's own is) in its place; -1 where there was none or no copy
// can be had.
inline int AboveStandardStreams(int descriptor)
{
	if (descriptor < 0 || descriptor > STDERR_FILENO)
		return descriptor;
	const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
	(void)close(descriptor);
	return moved;
}

#endif
