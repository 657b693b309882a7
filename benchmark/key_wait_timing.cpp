// Times what a user feels of the key wait, with the program on a
// pseudo-terminal of its own and TERM naming a terminal in the database:
//
//   key_wait_timing RUNS -- COMMAND...
//
// It prints three medians in microseconds, on one line: from the line shown
// on the terminal to the terminal in key mode (the terminfo entry read by
// then), from a letter typed to the program's end, and from an Escape typed
// alone to the program's end, which waits out the pause that tells Escape
// from the start of a key's sequence. Runs alternate between the letter and
// Escape; each gives a figure for the wait's start. A run that does not end
// with status 0 ends the measurement with status 1.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

long long NowMicroseconds()
{
	timespec now{};
	(void)clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Reads what the program shows until its line has ended; false past the
// time allowed.
bool WaitForLine(int terminal, long long deadline)
{
	std::string shown;
	while (shown.find("\r\n") == std::string::npos) {
		pollfd readable{terminal, POLLIN, 0};
		const long long left = (deadline - NowMicroseconds()) / 1000;
		if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0)
			return false;
		char buffer[256];
		const ssize_t got = read(terminal, buffer, sizeof buffer);
		if (got <= 0)
			return false;
		shown.append(buffer, static_cast<size_t>(got));
	}
	return true;
}

bool InKeyMode(int terminal)
{
	termios mode{};
	return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
}

// One run: sets how long the wait took to start and how long the program
// took to end once `key` was typed; false when it did not end well.
bool TimeOneRun(char **command, char key, long long &readyMicroseconds, long long &exitMicroseconds)
{
	int terminal = -1;
	int slave = -1;
	if (openpty(&terminal, &slave, nullptr, nullptr, nullptr) != 0) {
		perror("key_wait_timing: openpty");
		return false;
	}
	const pid_t child = fork();
	if (child == 0) {
		(void)close(terminal);
		if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0 ||
		    dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0 ||
		    dup2(slave, STDERR_FILENO) < 0)
			_exit(127);
		if (slave > STDERR_FILENO)
			(void)close(slave);
		execvp(command[0], command);
		_exit(127);
	}

	bool timed = false;
	const long long deadline = NowMicroseconds() + 5000000;
	if (child > 0 && WaitForLine(terminal, deadline)) {
		const long long lineShown = NowMicroseconds();
		while (!InKeyMode(slave) && NowMicroseconds() < deadline) {
		}
		const long long ready = NowMicroseconds();
		if (write(terminal, &key, 1) == 1) {
			const long long typed = NowMicroseconds();
			int status = 0;
			if (waitpid(child, &status, 0) == child && WIFEXITED(status) &&
			    WEXITSTATUS(status) == 0) {
				exitMicroseconds = NowMicroseconds() - typed;
				readyMicroseconds = ready - lineShown;
				timed = true;
			}
		}
	}
	if (child > 0 && !timed) {
		(void)kill(child, SIGKILL);
		(void)waitpid(child, nullptr, 0);
		fprintf(stderr, "key_wait_timing: %s did not wait for a key and end on it\n",
		        command[0]);
	}
	(void)close(terminal);
	(void)close(slave);
	return timed;
}

long long Median(std::vector<long long> values)
{
	std::sort(values.begin(), values.end());
	const size_t middle = values.size() / 2;
	return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
	const long runs = argc >= 4 ? strtol(argv[1], nullptr, 10) : 0;
	if (runs < 1 || strcmp(argv[2], "--") != 0) {
		fprintf(stderr, "usage: key_wait_timing RUNS -- COMMAND...\n");
		return 2;
	}
	std::vector<long long> ready;
	std::vector<long long> letter;
	std::vector<long long> escape;
	for (long run = 0; run < 2 * runs; ++run) {
		const bool typesEscape = run % 2 == 1;
		long long readyMicroseconds = 0;
		long long exitMicroseconds = 0;
		if (!TimeOneRun(argv + 3, typesEscape ? '\x1B' : 'k', readyMicroseconds,
		                exitMicroseconds))
			return 1;
		ready.push_back(readyMicroseconds);
		(typesEscape ? escape : letter).push_back(exitMicroseconds);
	}
	printf("%lld %lld %lld\n", Median(ready), Median(letter), Median(escape));
	return 0;
}
