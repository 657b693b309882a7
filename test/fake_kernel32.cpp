#include "fake_kernel32.h"

#include "posix/kernel32.h"

namespace {

const LoadedLibrary kHandle{"KERNEL32.DLL"};

ULONGLONG WINAPI FakeGetTickCount64(void)
{
	++Kernel32Script().tickCount64Reads;
	return Kernel32Script().tickCount64;
}

} // namespace

FakeKernel32 &Kernel32Script()
{
	static FakeKernel32 script;
	return script;
}

HMODULE LoadLibraryW(LPCWSTR name)
{
	FakeKernel32 &script = Kernel32Script();
	++script.loads;
	script.loadedName.clear();
	for (; *name != L'\0'; ++name)
		script.loadedName.push_back(static_cast<char16_t>(*name));
	return script.libraryLoads ? &kHandle : nullptr;
}

FARPROC GetProcAddress(HMODULE library, LPCSTR name)
{
	FakeKernel32 &script = Kernel32Script();
	script.lookedUpName = name;
	if (library != &kHandle || !script.hasTickCount64 ||
	    script.lookedUpName != "GetTickCount64")
		return nullptr;
	return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&FakeGetTickCount64));
}

BOOL FreeLibrary(HMODULE library)
{
	FakeKernel32 &script = Kernel32Script();
	++script.frees;
	script.freedTheLoadedHandle = library == &kHandle;
	return 1;
}

// Never the answer when the lookup succeeds: a test that sees it read knows
// the clock called the import instead of the function it looked up.
ULONGLONG WINAPI GetTickCount64(void)
{
	return 0xDEADBEEFDEADBEEFULL;
}

DWORD WINAPI GetTickCount(void)
{
	++Kernel32Script().tickCountReads;
	return Kernel32Script().tickCount;
}
