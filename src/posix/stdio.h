// The C runtime's formatted write to standard output, for the POSIX port.
// The C library's own printf would do the same job, but its formatter alone
// touches some 300 KiB of the library's pages at every start, more than the
// rest of the program and its start-up together.
//
// Standard output behaves as the console runtime's stream does: on a
// terminal each formatted write is written out before it returns; to a
// file or a pipe the text is held in a buffer of 4096 bytes and written when
// the buffer fills or at the normal exit. A failed write is not reported
// beyond the result, and what it would have written is dropped.
#ifndef WINUPTIME_POSIX_STDIO_H
#define WINUPTIME_POSIX_STDIO_H

// Formats as FormatText does (see text_format.h). Returns the number of bytes
// formatted, or -1 when writing them out failed. Declared with C++ linkage,
// so it can't be mistaken for the C library's printf: a source that brings
// in both fails to compile instead.
int printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
