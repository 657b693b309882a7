#include "posix/kernel32.h"

#include <string.h>
#include <time.h>
#include <wctype.h>

namespace {

// The one library there is. Loading it hands out its address; it is never
// written, so there is nothing to count or release.
constexpr LoadedLibrary kKernel32{"KERNEL32.DLL"};

bool SameNameIgnoringCase(LPCWSTR name, const char *expected)
{
	for (; *name != L'\0' && *expected != '\0'; ++name, ++expected) {
		if (towupper(static_cast<wint_t>(*name)) != static_cast<wint_t>(*expected))
			return false;
	}
	return *name == L'\0' && (*expected == '\0' || strcmp(expected, ".DLL") == 0);
}

FARPROC AsProcAddress(void (*function)(void))
{
	return reinterpret_cast<FARPROC>(function);
}

} // namespace

HMODULE LoadLibraryW(LPCWSTR name)
{
	if (name == nullptr || !SameNameIgnoringCase(name, kKernel32.name))
		return nullptr;
	return &kKernel32;
}

FARPROC GetProcAddress(HMODULE library, LPCSTR name)
{
	if (library != &kKernel32 || name == nullptr)
		return nullptr;
	if (strcmp(name, "GetTickCount64") == 0)
		return AsProcAddress(reinterpret_cast<void (*)(void)>(&GetTickCount64));
	if (strcmp(name, "GetTickCount") == 0)
		return AsProcAddress(reinterpret_cast<void (*)(void)>(&GetTickCount));
	return nullptr;
}

BOOL FreeLibrary(HMODULE library)
{
	return library == &kKernel32 ? 1 : 0;
}

ULONGLONG WINAPI GetTickCount64(void)
{
	// CLOCK_BOOTTIME, unlike CLOCK_MONOTONIC, goes on counting while the
	// system is suspended, which is what the Windows tick counter does.
	timespec now{};
	if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
		return 0;
	return static_cast<ULONGLONG>(now.tv_sec) * 1000U +
	       static_cast<ULONGLONG>(now.tv_nsec) / 1000000U;
}

DWORD WINAPI GetTickCount(void)
{
	return static_cast<DWORD>(GetTickCount64());
}
