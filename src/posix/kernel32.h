// The few KERNEL32 services the uptime clock calls, for systems that have no
// KERNEL32. Only what the clock relies on is offered: loading the one system
// library, looking up its tick counters by name, and the counters themselves.
#ifndef WINUPTIME_POSIX_KERNEL32_H
#define WINUPTIME_POSIX_KERNEL32_H

#include <stdint.h>

#define WINAPI

using BOOL = int;
using DWORD = uint32_t;
using ULONGLONG = uint64_t;
using LPCSTR = const char *;
using LPCWSTR = const wchar_t *;
// A loaded library is known by its address; what it holds is its name.
struct LoadedLibrary {
	const char *name;
};
using HMODULE = const LoadedLibrary *;
using FARPROC = intptr_t(WINAPI *)(void);

// Only "KERNEL32.DLL" (in any case, with or without ".DLL") can be loaded.
HMODULE LoadLibraryW(LPCWSTR name);

// Finds "GetTickCount64" and "GetTickCount"; anything else is missing.
FARPROC GetProcAddress(HMODULE library, LPCSTR name);

BOOL FreeLibrary(HMODULE library);

// Milliseconds since the system started, counting time spent suspended, as
// the Windows counters do. The 32-bit one wraps every 2^32 ms.
ULONGLONG WINAPI GetTickCount64(void);
DWORD WINAPI GetTickCount(void);

#endif
