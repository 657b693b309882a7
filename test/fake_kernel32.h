// A scripted KERNEL32 for the uptime clock: each test says what the system
// offers, then reads back which calls the clock made.
#ifndef WINUPTIME_TEST_FAKE_KERNEL32_H
#define WINUPTIME_TEST_FAKE_KERNEL32_H

#include <stdint.h>

#include <string>

struct FakeKernel32 {
	// What the system offers.
	bool libraryLoads = true;
	bool hasTickCount64 = true;
	uint64_t tickCount64 = 0;
	uint32_t tickCount = 0;

	// What the clock did.
	int loads = 0;
	std::u16string loadedName;
	std::string lookedUpName;
	int tickCount64Reads = 0;
	int tickCountReads = 0;
	int frees = 0;
	bool freedTheLoadedHandle = false;
};

// The fake the KERNEL32 calls of this test program answer from.
FakeKernel32 &Kernel32Script();

#endif
