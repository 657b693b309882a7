#include <gtest/gtest.h>

#include <time.h>

#include "posix/kernel32.h"

namespace {

TEST(PosixKernel32, OffersOnlyTheSystemLibraryAndItsTickCounters)
{
	EXPECT_EQ(LoadLibraryW(L"USER32.DLL"), nullptr);
	EXPECT_EQ(LoadLibraryW(L"KERNEL32.DLL.EXTRA"), nullptr);

	// The name matches in either case, with or without its extension.
	for (const wchar_t *name : {L"KERNEL32.DLL", L"kernel32.dll", L"Kernel32"}) {
		HMODULE library = LoadLibraryW(name);
		ASSERT_NE(library, nullptr);
		EXPECT_NE(GetProcAddress(library, "GetTickCount64"), nullptr);
		EXPECT_NE(GetProcAddress(library, "GetTickCount"), nullptr);
		EXPECT_EQ(GetProcAddress(library, "GetTickCount128"), nullptr);
		EXPECT_NE(FreeLibrary(library), 0);
	}
	EXPECT_EQ(GetProcAddress(nullptr, "GetTickCount64"), nullptr);
}

TEST(PosixKernel32, CountsMillisecondsSinceBootIncludingSuspend)
{
	// The counter is read between two clock readings, which bound it without a guessed tolerance.
	timespec before{};
	clock_gettime(CLOCK_BOOTTIME, &before);
	const ULONGLONG ticks = GetTickCount64();
	const DWORD ticks32 = GetTickCount();
	timespec after{};
	clock_gettime(CLOCK_BOOTTIME, &after);

	const auto Milliseconds = [](const timespec &t) {
		return static_cast<ULONGLONG>(t.tv_sec) * 1000 +
		       static_cast<ULONGLONG>(t.tv_nsec) / 1000000;
	};
	EXPECT_GE(ticks, Milliseconds(before));
	EXPECT_LE(ticks, Milliseconds(after));
	// Unsigned subtraction survives a wrap between the two calls: 0 less 0xFFFFFFFF gives 1.
	EXPECT_LE(static_cast<DWORD>(ticks32 - static_cast<DWORD>(ticks)), 1000U)
	    << "the 32-bit counter is the low half of the same count";
}

} // namespace
