#ifndef WINUPTIME_UPTIME_CLOCK_H
#define WINUPTIME_UPTIME_CLOCK_H

#include <stdint.h>

// Milliseconds since the operating system started, from one reading of the
// system's tick counter. 0 when no counter can be read.
uint64_t ReadUptimeMilliseconds(void);

#endif
