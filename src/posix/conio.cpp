#include "posix/conio.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include "posix/key_decoder.h"

namespace {

// How long the terminal may pause inside one key's bytes. An Escape key
// press is a lone ESC; a cursor key sends ESC and the rest at once.
constexpr int kKeyPauseMilliseconds = 50;

// Signals that end the process while it waits. Any of them arriving is read
// from a descriptor instead, so that the terminal can be put back first.
sigset_t EndingSignalsToWatch()
{
	sigset_t blockedAlready;
	sigemptyset(&blockedAlready);
	(void)sigprocmask(SIG_BLOCK, nullptr, &blockedAlready);

	constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
	sigset_t watched;
	sigemptyset(&watched);
	for (const int signal : kEndingSignals) {
		// One the caller blocks is the caller's to deal with.
		if (sigismember(&blockedAlready, signal) == 0)
			(void)sigaddset(&watched, signal);
	}
	return watched;
}

// The input side of raw mode: every byte as typed, nothing echoed, the keys
// that raise signals or stop output (Ctrl+C, Ctrl+Z, Ctrl+\, Ctrl+S) read
// as the characters they are, and Enter as the carriage return it sends.
// Output processing is left alone.
termios KeyReadingMode(const termios &mode)
{
	termios keyMode = mode;
	keyMode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
	keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
	keyMode.c_cc[VMIN] = 1;
	keyMode.c_cc[VTIME] = 0;
	return keyMode;
}

struct KeyRead {
	int code;
	int endingSignal; // nonzero when a watched signal arrived instead
};

// Reads byte by byte until the bytes make one key press. One byte at a time
// keeps whatever was typed after that key in the terminal for the next
// program to read, as the console keeps its later records.
KeyRead ReadKey(int terminal, int signals)
{
	unsigned char pending[kLongestKeySequence];
	size_t length = 0;

	for (;;) {
		pollfd watched[2] = {{terminal, POLLIN, 0}, {signals, POLLIN, 0}};
		const nfds_t count = signals >= 0 ? 2 : 1;
		const int ready = poll(watched, count, length == 0 ? -1 : kKeyPauseMilliseconds);
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			return {-1, 0};
		}

		if (count == 2 && (watched[1].revents & POLLIN) != 0) {
			signalfd_siginfo arrived{};
			if (read(signals, &arrived, sizeof arrived) ==
			    static_cast<ssize_t>(sizeof arrived))
				return {-1, static_cast<int>(arrived.ssi_signo)};
		}

		const bool inputPaused = ready == 0;
		if (!inputPaused) {
			if ((watched[0].revents & POLLIN) == 0)
				return {-1, 0}; // hung up, or an error with nothing to read
			const ssize_t got = read(terminal, pending + length, 1);
			if (got < 0 && (errno == EINTR || errno == EAGAIN))
				continue;
			if (got <= 0)
				return {-1, 0};
			++length;
		}

		while (length > 0) {
			const KeyDecoding decoded =
			    DecodeKey(pending, length, inputPaused || length == sizeof pending);
			if (decoded.status == KeyDecodeStatus::NeedMore)
				break;
			if (decoded.status == KeyDecodeStatus::Key)
				return {decoded.code, 0};
			length -= decoded.consumed;
			memmove(pending, pending + decoded.consumed, length);
		}
	}
}

} // namespace

int _getch(void) // NOLINT(bugprone-reserved-identifier)
{
	const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (terminal < 0)
		return -1;

	termios savedMode{};
	if (tcgetattr(terminal, &savedMode) != 0) {
		(void)close(terminal);
		return -1;
	}

	const sigset_t endingSignals = EndingSignalsToWatch();
	sigset_t savedMask;
	(void)sigprocmask(SIG_BLOCK, &endingSignals, &savedMask);
	const int signals = signalfd(-1, &endingSignals, SFD_CLOEXEC);
	if (signals < 0) {
		// Without the descriptor the signals could only wait until the
		// key came; better that they end the process as they would.
		(void)sigprocmask(SIG_SETMASK, &savedMask, nullptr);
	}

	KeyRead key{-1, 0};
	const termios keyMode = KeyReadingMode(savedMode);
	if (tcsetattr(terminal, TCSANOW, &keyMode) == 0)
		key = ReadKey(terminal, signals);
	(void)tcsetattr(terminal, TCSANOW, &savedMode);

	if (signals >= 0)
		(void)close(signals);
	(void)close(terminal);
	(void)sigprocmask(SIG_SETMASK, &savedMask, nullptr);

	// The terminal is as it was; now end the way the signal ends a process.
	if (key.endingSignal != 0)
		(void)raise(key.endingSignal);
	return key.code;
}
