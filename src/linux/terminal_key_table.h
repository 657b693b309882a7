// The table of one terminal's own keys: the strings its terminfo entry
// gives for them (read by terminfo_keys.h), each with the key its
// capability names.
#ifndef WINUPTIME_LINUX_TERMINAL_KEY_TABLE_H
#define WINUPTIME_LINUX_TERMINAL_KEY_TABLE_H

#include <stddef.h>

#include "linux/key_codes.h"
#include "linux/key_press.h"

// Room for the keys of the largest terminfo entries (about 160 keys, a few
// bytes each), twice over.
constexpr size_t kMostTerminalKeys = 320;
constexpr size_t kTerminalKeyBytes = 4096;

struct TerminalKey {
	size_t offset; // of its bytes in TerminalKeys::bytes
	size_t length;
	// No key press (Kind::None) for the keypad's centre and focus reports:
	// taken whole, but no key press.
	KeyPress meaning;
};

// The strings one terminal sends for its keys, from its terminfo entry.
struct TerminalKeys {
	size_t count;
	size_t bytesUsed;
	TerminalKey keys[kMostTerminalKeys];
	unsigned char bytes[kTerminalKeyBytes];
};

// Adds the string `sent` that the terminal sends for the key its terminfo
// capability `capability` names ("kcuu1", "kf5", "kUP5"), with that key.
// A string already there keeps its first key, unless that one was no key
// press and this one is. kmous, only the start of a mouse report, and
// strings no read could hold are left out.
void AddTerminalKey(TerminalKeys &keys, const char *capability, const char *sent);

struct TerminalKeyMatch {
	const TerminalKey *longest; // the longest key whose bytes begin the input
	bool couldGrow;             // the input so far begins a longer key
};

// The terminal's keys that the `length` bytes at `bytes` begin with, or
// that begin with them.
TerminalKeyMatch MatchTerminalKey(const TerminalKeys &keys, const unsigned char *bytes,
                                  size_t length);

#endif
