// The platform services the program calls, by their own names: the Windows
// headers when building for Windows, the POSIX port's stand-ins elsewhere.
#ifndef WINUPTIME_PLATFORM_H
#define WINUPTIME_PLATFORM_H

#ifdef _WIN32
// <stdio.h> must come first. Any C++ runtime header switches MinGW-w64 to its
// own printf, which would replace the C runtime's text-mode stream and triple
// the size of the executable; declared first, printf stays msvcrt's.
#include <stdio.h>
#include <windows.h>
#include <conio.h>
#else
#include "posix/stdio.h"
#include "posix/kernel32.h"
#include "posix/conio.h"
#endif

#endif
