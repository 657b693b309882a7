#include "linux/terminfo_keys.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/descriptors.h"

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

// The pairs being sent, gathered so that they go in few writes.
struct Sending {
	int results;
	char bytes[4096];
	size_t length;
	bool failed;
};

void Flush(Sending &sending)
{
	size_t sent = 0;
	while (!sending.failed && sent < sending.length) {
		const ssize_t wrote =
		    write(sending.results, sending.bytes + sent, sending.length - sent);
		if (wrote < 0 && errno == EINTR)
			continue;
		sending.failed = wrote <= 0;
		if (wrote > 0)
			sent += static_cast<size_t>(wrote);
	}
	sending.length = 0;
}

// One field and its NUL.
void SendField(Sending &sending, const char *field, size_t length)
{
	if (sending.length + length + 1 > sizeof sending.bytes)
		Flush(sending);
	memcpy(sending.bytes + sending.length, field, length + 1);
	sending.length += length + 1;
}

void Send(Sending &sending, GetStringFunction tigetstr, const char *name)
{
	const char *sent = StringCapability(tigetstr, name);
	if (sent == nullptr || strlen(name) > kLongestCapabilityName ||
	    strlen(sent) > kLongestKeyString)
		return;
	SendField(sending, name, strlen(name));
	SendField(sending, sent, strlen(sent));
}

// Every key string of the entry setupterm made current.
void SendKeysOfCurrentEntry(Sending &sending, GetStringFunction tigetstr,
                            const char *const *standardNames)
{
	for (const char *const *name = standardNames; *name != nullptr; ++name) {
		if ((*name)[0] == 'k')
			Send(sending, tigetstr, *name);
	}
	for (const char *name : kOtherExtendedKeys)
		Send(sending, tigetstr, name);
	char name[8];
	for (const char *base : kModifiedKeyBases) {
		for (char modifier = '3'; modifier <= '8'; ++modifier) {
			(void)snprintf(name, sizeof name, "%s%c", base, modifier);
			Send(sending, tigetstr, name);
		}
	}
	for (int number = 1; number <= kHighestFunctionKey; ++number) {
		(void)snprintf(name, sizeof name, "kF%d", number);
		Send(sending, tigetstr, name);
	}
}

// The child's whole life: the entry read, the table written back, the end.
// It ends by _exit, so that the line the program still holds for a file or
// a pipe, which the child has a copy of, is not written a second time.
[[noreturn]] void RunTheEntrysReader(int terminal, int results, pid_t parent)
{
	// A child still in the library when the program ends, however it
	// ends, goes with it.
	(void)prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (getppid() != parent)
		_exit(1);
	// Whatever the library writes (warnings of a damaged entry) reaches
	// neither the terminal nor the program's output.
	const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (nowhere < 0 || dup2(nowhere, STDOUT_FILENO) < 0)
		(void)close(STDOUT_FILENO);
	if (nowhere < 0 || dup2(nowhere, STDERR_FILENO) < 0)
		(void)close(STDERR_FILENO);

	_exit(SendTerminfoKeys(nullptr, terminal, results) ? 0 : 1);
}

// The entry's pairs, as many as it has, or none.
void SendTheEntrysKeys(Sending &sending, const char *terminalName, int terminal)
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
		SendKeysOfCurrentEntry(sending, tigetstr, standardNames);
	(void)deleteTerminal(setCurrentTerminal(nullptr));
}

} // namespace

bool SendTerminfoKeys(const char *terminalName, int terminal, int results)
{
	Sending sending{.results = results, .bytes = {}, .length = 0, .failed = false};
	SendTheEntrysKeys(sending, terminalName, terminal);
	SendField(sending, "", 0); // the end of the table
	Flush(sending);
	return !sending.failed;
}

namespace {

// Where the kernel would reap an ended child itself (SIGCHLD ignored, or
// SA_NOCLDWAIT), SIGCHLD's action is set to its default, and `reader`
// keeps the caller's to put back.
void KeepAnEndedChildToReap(TerminfoReader &reader)
{
	reader.childSignalChanged = false;
	if (sigaction(SIGCHLD, nullptr, &reader.childSignalBefore) != 0)
		return;
	const bool reapedByTheKernel = (reader.childSignalBefore.sa_flags & SA_NOCLDWAIT) != 0 ||
	                               ((reader.childSignalBefore.sa_flags & SA_SIGINFO) == 0 &&
	                                reader.childSignalBefore.sa_handler == SIG_IGN);
	if (!reapedByTheKernel)
		return;
	struct sigaction atDefault {};
	atDefault.sa_handler = SIG_DFL;
	reader.childSignalChanged = sigaction(SIGCHLD, &atDefault, nullptr) == 0;
}

// The child reaped, never had, or let go of at the program's end: the
// caller's SIGCHLD again.
void Reaped(TerminfoReader &reader)
{
	reader.process = -1;
	if (reader.childSignalChanged)
		(void)sigaction(SIGCHLD, &reader.childSignalBefore, nullptr);
	reader.childSignalChanged = false;
}

} // namespace

bool StartTerminfoReader(int terminal, TerminfoReader &reader)
{
	int ends[2] = {-1, -1};
	if (pipe2(ends, O_CLOEXEC) != 0)
		return false;
	for (int &end : ends)
		end = AboveStandardStreams(end);
	if (ends[0] < 0 || ends[1] < 0) {
		for (const int end : ends)
			(void)close(end);
		return false;
	}
	// The program's end of the pipe never blocks, so that a signal or the
	// deadline is seen between its reads; the child's end blocks.
	pid_t child = -1;
	KeepAnEndedChildToReap(reader);
	if (fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0) {
		const pid_t parent = getpid();
		child = fork();
		if (child == 0) {
			(void)close(ends[0]);
			RunTheEntrysReader(terminal, ends[1], parent);
		}
	}
	(void)close(ends[1]);
	if (child < 0) {
		(void)close(ends[0]);
		Reaped(reader);
		return false;
	}
	reader.process = child;
	reader.results = ends[0];
	reader.ended = AboveStandardStreams(pidfd_open(child, 0));
	reader.complete = false;
	reader.partLength = 0;
	return true;
}

namespace {

// Adds the pairs whole in `reader.part` and keeps the start of the next.
// False where the bytes are no table: a field too long, or bytes after
// its end.
bool AddThePairsThere(TerminfoReader &reader, TerminalKeys &keys)
{
	char *part = reader.part;
	size_t at = 0;
	while (!reader.complete) {
		const size_t left = reader.partLength - at;
		const auto *nameEnd = static_cast<const char *>(memchr(part + at, '\0', left));
		if (nameEnd == nullptr)
			break;
		const size_t nameLength = static_cast<size_t>(nameEnd - (part + at));
		if (nameLength > kLongestCapabilityName)
			return false;
		if (nameLength == 0) {
			reader.complete = true;
			++at;
			break;
		}
		const char *sent = nameEnd + 1;
		const size_t sentLeft = left - nameLength - 1;
		const auto *sentEnd = static_cast<const char *>(memchr(sent, '\0', sentLeft));
		if (sentEnd == nullptr)
			break;
		if (static_cast<size_t>(sentEnd - sent) > kLongestKeyString)
			return false;
		AddTerminalKey(keys, part + at, sent);
		at = static_cast<size_t>(sentEnd + 1 - part);
	}
	reader.partLength -= at;
	memmove(part, part + at, reader.partLength);
	// A pair too long to be whole in the room there is, or bytes after the
	// end.
	return reader.partLength < sizeof reader.part &&
	       !(reader.complete && reader.partLength > 0);
}

} // namespace

bool ReceiveTerminfoKeys(TerminfoReader &reader, TerminalKeys &keys)
{
	for (;;) {
		const ssize_t got = read(reader.results, reader.part + reader.partLength,
		                         sizeof reader.part - reader.partLength);
		if (got > 0) {
			reader.partLength += static_cast<size_t>(got);
			if (!AddThePairsThere(reader, keys)) {
				reader.complete = false;
				keys = TerminalKeys{};
				return true;
			}
			if (reader.complete)
				return true;
			continue;
		}
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 && errno == EAGAIN)
			return false;
		// The child ended, or failed, before the table was whole.
		keys = TerminalKeys{};
		return true;
	}
}

namespace {

// Through its pidfd where there is one; else by its process ID, which
// stays the child's until it is reaped.
void KillUnreapedTerminfoReader(const TerminfoReader &reader)
{
	if (reader.process <= 0)
		return;
	if (reader.ended >= 0)
		(void)pidfd_send_signal(reader.ended, SIGKILL, nullptr, 0);
	else
		(void)kill(reader.process, SIGKILL);
}

} // namespace

void StopReceivingTerminfoKeys(TerminfoReader &reader)
{
	if (reader.results >= 0)
		(void)close(reader.results);
	reader.results = -1;
	if (!reader.complete)
		KillUnreapedTerminfoReader(reader);
}

void ReapTerminfoReaderAsItEnds(TerminfoReader &reader)
{
	if (reader.process > 0 && waitpid(reader.process, nullptr, WNOHANG) != 0)
		Reaped(reader);
	(void)close(reader.ended);
	reader.ended = -1;
}

void KillAndReapTerminfoReader(TerminfoReader &reader)
{
	KillUnreapedTerminfoReader(reader);
	if (reader.ended >= 0)
		(void)close(reader.ended);
	reader.ended = -1;
	if (reader.process <= 0)
		return;
	// A child that sent its table has only its exit left, but may be
	// stopped short of it, with the rest of the job, by the stop for the
	// background: killed, it ends whether stopped or not, and is waited
	// for. One that did not send it was killed already, and one that a
	// stalled file holds even against SIGKILL is left for the system to
	// reap with the program, not waited on.
	const int options = reader.complete ? 0 : WNOHANG;
	while (waitpid(reader.process, nullptr, options) < 0 && errno == EINTR) {
	}
	Reaped(reader);
}
