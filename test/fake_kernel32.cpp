/*
 * Defines KERNEL32 calls that answer from one shared script and record themselves in it.
 * LoadLibraryW gives out a fixed handle, which GetProcAddress and FreeLibrary compare with the one
 * they get. A refused lookup returns null, which sends the clock to GetTickCount.
 */
#include "fake_kernel32.h"

#include <windows.h>

struct LoadedModule {};

namespace {

LoadedModule kernel32; // its address is the handle

ULONGLONG WINAPI FakeGetTickCount64(void)
{
	++Kernel32Script().tickCount64Reads;
	return Kernel32Script().tickCount64;
}

} // namespace

FakeKernel32 &Kernel32Script()
{
	// Lives until the program ends, so counts carry over between tests unless reset.
	static FakeKernel32 script;
	return script;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR name)
{
	FakeKernel32 &script = Kernel32Script();
	++script.loads;
	script.loadedName.clear();
	for (; *name != L'\0'; ++name)
		script.loadedName.push_back(static_cast<char16_t>(*name));
	return script.libraryLoads ? &kernel32 : nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name)
{
	FakeKernel32 &script = Kernel32Script();
	script.lookedUpName = name;
	if (module != &kernel32 || !script.hasTickCount64 ||
	    script.lookedUpName != "GetTickCount64")
		return nullptr;
	return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&FakeGetTickCount64));
}

BOOL WINAPI FreeLibrary(HMODULE module)
{
	FakeKernel32 &script = Kernel32Script();
	++script.frees;
	// Overwritten on each call, so it tells of the last free alone.
	script.freedTheLoadedHandle = module == &kernel32;
	return 1;
}

DWORD WINAPI GetTickCount(void)
{
	++Kernel32Script().tickCountReads;
	return Kernel32Script().tickCount;
}
