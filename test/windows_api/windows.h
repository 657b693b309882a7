// The few parts of the Windows API that the Windows uptime clock uses, so
// that its source builds on this machine against the scripted KERNEL32 of
// its tests. The types have the sizes and signs they have on 32-bit Windows;
// the calling convention does not matter here. GetTickCount64 is not
// declared, as the Windows 2000 headers the program is built with don't:
// the clock can only reach it by looking it up.
#ifndef WINUPTIME_TEST_WINDOWS_API_WINDOWS_H
#define WINUPTIME_TEST_WINDOWS_API_WINDOWS_H

#include <stdint.h>

#define WINAPI

using BOOL = int;
using DWORD = uint32_t;
using ULONGLONG = uint64_t;
using LPCSTR = const char *;
using LPCWSTR = const wchar_t *;

struct LoadedModule; // opaque: a module is known by its handle alone
using HMODULE = LoadedModule *;
using FARPROC = intptr_t(WINAPI *)(void);

HMODULE WINAPI LoadLibraryW(LPCWSTR name);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);
DWORD WINAPI GetTickCount(void);

#endif
