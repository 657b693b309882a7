// What the program needs of the system it runs on, in two calls that each
// platform's folder implements in its own terms: src/windows/ with KERNEL32
// and the C runtime's console read, src/linux/ with the kernel's clocks and
// the terminal.
#ifndef WINUPTIME_PLATFORM_H
#define WINUPTIME_PLATFORM_H

#include <stdint.h>

// Milliseconds since the operating system started, from one reading of its
// clock. 0 when no clock can be read.
uint64_t ReadUptimeMilliseconds(void);

// Blocks until one key is pressed at the console and returns its code, or
// returns -1 at once when there is no console to read a key from.
int WaitForKey(void);

#endif
