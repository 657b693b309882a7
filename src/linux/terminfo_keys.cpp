#include "linux/terminfo_keys.h"

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

namespace {

// ncurses' terminfo library, by the name of its ABI. It is loaded only when
// the key wait begins: linked in, it would cost every start of the program,
// also the many that have no terminal and never wait.
constexpr const char kTerminfoLibrary[] = "libtinfo.so.6";

// Its calls, as terminfo(3X) gives them; a TERMINAL is only passed along.
using SetupTermFunction = int (*)(const char *, int, int *);
using GetStringFunction = char *(*)(const char *);
using SetCurrentTerminalFunction = void *(*)(void *);
using DeleteTerminalFunction = int (*)(void *);
constexpr int kOk = 0;

// Extended key names that ncurses' database defines beyond the standard
// ones: the cursor and editing keys with xterm's modifier digit (kUP5 is
// Ctrl+Up) and the Shift forms the standard set lacks (kUP, kDN); the
// keypad's keys; focus reports; and function keys named with a capital F.
constexpr const char *kModifiedKeyBases[] = {"kUP", "kDN", "kLFT", "kRIT", "kHOM", "kEND",
                                             "kIC", "kDC", "kNXT", "kPRV", "kBEG", "kFND"};
constexpr const char *kOtherExtendedKeys[] = {
    "kUP",   "kDN",   "ka2",   "kb1",   "kb3",   "kc2",  "kp1",   "kp2",   "kp3",
    "kp4",   "kp5",   "kp6",   "kp7",   "kp8",   "kp9",  "kpZRO", "kpADD", "kpSUB",
    "kpMUL", "kpDIV", "kpDOT", "kpCMA", "kpNUM", "kxIN", "kxOUT", "kcbt2"};
constexpr int kHighestFunctionKey = 63;

template <typename Function> Function Find(void *library, const char *name)
{
	return reinterpret_cast<Function>(dlsym(library, name));
}

// tigetstr's answer: the string, or null for a capability the entry lacks
// or that is no string (which tigetstr marks with -1).
const char *StringCapability(GetStringFunction tigetstr, const char *name)
{
	const char *value = tigetstr(name);
	if (reinterpret_cast<intptr_t>(value) == -1)
		return nullptr;
	return value;
}

void Add(TerminalKeys &keys, GetStringFunction tigetstr, const char *name)
{
	const char *sent = StringCapability(tigetstr, name);
	if (sent != nullptr)
		AddTerminalKey(keys, name, sent);
}

// Every key string of the entry setupterm made current.
void AddKeysOfCurrentEntry(TerminalKeys &keys, GetStringFunction tigetstr,
                           const char *const *standardNames)
{
	for (const char *const *name = standardNames; *name != nullptr; ++name) {
		if ((*name)[0] == 'k')
			Add(keys, tigetstr, *name);
	}
	for (const char *name : kOtherExtendedKeys)
		Add(keys, tigetstr, name);
	char name[8];
	for (const char *base : kModifiedKeyBases) {
		for (char modifier = '3'; modifier <= '8'; ++modifier) {
			(void)snprintf(name, sizeof name, "%s%c", base, modifier);
			Add(keys, tigetstr, name);
		}
	}
	for (int number = 1; number <= kHighestFunctionKey; ++number) {
		(void)snprintf(name, sizeof name, "kF%d", number);
		Add(keys, tigetstr, name);
	}
}

} // namespace

void ReadTerminfoKeys(const char *terminalName, int terminal, TerminalKeys &keys)
{
	// The library stays loaded: it keeps caches of its own, which only its
	// exit_terminfo frees, and unloading it would lose them.
	void *library = dlopen(kTerminfoLibrary, RTLD_LAZY | RTLD_LOCAL);
	if (library == nullptr)
		return;
	const auto setupterm = Find<SetupTermFunction>(library, "setupterm");
	const auto tigetstr = Find<GetStringFunction>(library, "tigetstr");
	const auto setCurrentTerminal = Find<SetCurrentTerminalFunction>(library, "set_curterm");
	const auto deleteTerminal = Find<DeleteTerminalFunction>(library, "del_curterm");
	// The standard capabilities' short names, a null-ended array.
	const auto *standardNames = static_cast<const char *const *>(dlsym(library, "strnames"));
	if (setupterm == nullptr || tigetstr == nullptr || setCurrentTerminal == nullptr ||
	    deleteTerminal == nullptr || standardNames == nullptr)
		return;

	// With somewhere to put its verdict, setupterm says nothing and never
	// ends the program over a missing entry. It may leave what it read of
	// an entry it refuses (a hardcopy or generic terminal) as the current
	// one, which goes as the entry it accepts does.
	int verdict = 0;
	if (setupterm(terminalName, terminal, &verdict) == kOk)
		AddKeysOfCurrentEntry(keys, tigetstr, standardNames);
	(void)deleteTerminal(setCurrentTerminal(nullptr));
}
