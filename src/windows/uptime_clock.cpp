#include <windows.h>

#include "platform.h"

// GetTickCount64 exists only from Windows Vista on. Importing it would stop
// the program from loading on older systems, so it is looked up at run time.
using TickCount64Function = ULONGLONG(WINAPI *)(void);

uint64_t ReadUptimeMilliseconds(void)
{
	uint64_t milliseconds = 0;

	HMODULE kernel32 = LoadLibraryW(L"KERNEL32.DLL");
	if (kernel32 == nullptr)
		return milliseconds;

	FARPROC address = GetProcAddress(kernel32, "GetTickCount64");
	if (address != nullptr) {
		// Through void (*)(void), the one cast between function pointer
		// types that compilers accept without a warning.
		auto tickCount64 = reinterpret_cast<TickCount64Function>(
		    reinterpret_cast<void (*)(void)>(address));
		milliseconds = tickCount64();
	} else {
		// The 32-bit counter starts again from 0 every 2^32 ms (49.7 days).
		milliseconds = GetTickCount();
	}

	(void)FreeLibrary(kernel32);
	return milliseconds;
}
