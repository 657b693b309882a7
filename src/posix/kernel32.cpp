#include "posix/kernel32.h"

#include <string.h>
#include <time.h>

namespace {

// The one library there is. Loading it hands out its address; it is never
// written, so there is nothing to count or release.
constexpr LoadedLibrary kKernel32{"KERNEL32.DLL"};

// Only ASCII letters are folded: the one name there is to match is ASCII,
// and towupper would read the C library's locale tables for it, a cost paid
// in memory at every start.
wchar_t AsciiUpperCase(wchar_t character)
{
	return character >= L'a' && character <= L'z' ? character - L'a' + L'A' : character;
}

bool SameNameIgnoringCase(LPCWSTR name, const char *expected)
{
	for (; *name != L'\0' && *expected != '\0'; ++name, ++expected) {
		if (AsciiUpperCase(*name) != static_cast<wchar_t>(*expected))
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
