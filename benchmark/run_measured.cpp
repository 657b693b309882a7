// Runs two commands in turn, each with no terminal and its standard input
// and output on /dev/null, and prints the median of what each costs:
//
//   run_measured wall RUNS -- COMMAND_A... -- COMMAND_B...
//       wall-clock time of a run, in microseconds
//   run_measured written-memory RUNS -- COMMAND_A... -- COMMAND_B...
//       memory the program has written to, in KiB, as it exits, each run
//       with an empty environment
//
// It prints the two medians, A's first, on one line. The commands take
// turns run by run, after one unmeasured run of each, so that a machine
// growing busier or quieter weighs on both alike. A run that does not end
// with status 0 ends the measurement with status 1.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using Command = std::vector<char *>; // ends in a null pointer, for exec

bool EndedWell(int status, const Command &command)
{
	if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return true;
	fprintf(stderr, "run_measured: %s ended with wait status %d\n", command[0], status);
	return false;
}

long long NowMicroseconds()
{
	timespec now{};
	(void)clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// posix_spawn rather than fork, so that copying this process's page tables
// is not part of what is timed.
std::optional<long long> WallMicroseconds(const Command &command)
{
	posix_spawn_file_actions_t streams;
	(void)posix_spawn_file_actions_init(&streams);
	(void)posix_spawn_file_actions_addopen(&streams, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	(void)posix_spawn_file_actions_addopen(&streams, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	posix_spawnattr_t attributes;
	(void)posix_spawnattr_init(&attributes);
	(void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

	const long long start = NowMicroseconds();
	pid_t child = -1;
	const int error =
	    posix_spawnp(&child, command[0], &streams, &attributes, command.data(), environ);
	int status = 0;
	if (error == 0)
		(void)waitpid(child, &status, 0);
	const long long end = NowMicroseconds();
	(void)posix_spawn_file_actions_destroy(&streams);
	(void)posix_spawnattr_destroy(&attributes);
	if (error != 0) {
		fprintf(stderr, "run_measured: %s: %s\n", command[0], strerror(error));
		return std::nullopt;
	}
	if (!EndedWell(status, command))
		return std::nullopt;
	return end - start;
}

// Anonymous in /proc/PID/smaps_rollup: the pages of the process's own that
// it has written to, its copies of the files it maps among them. Unlike
// the resident set it leaves out the pages of shared libraries that it only
// reads, which come and go with the kernel's read-ahead; and unlike
// Private_Dirty it leaves out pages of the program's own file that the page
// cache has not written to disk yet, which a program just built has for
// half a minute, as many as the program is long.
std::optional<long long> ReadWrittenPages(pid_t process)
{
	const std::string path = "/proc/" + std::to_string(process) + "/smaps_rollup";
	FILE *rollup = fopen(path.c_str(), "r");
	if (rollup == nullptr)
		return std::nullopt;
	std::optional<long long> kibibytes;
	char line[256];
	while (fgets(line, sizeof line, rollup) != nullptr) {
		long long value = 0;
		if (sscanf(line, "Anonymous: %lld kB", &value) == 1)
			kibibytes = value;
	}
	(void)fclose(rollup);
	return kibibytes;
}

// The program's written memory, read as it exits, while the process is
// stopped there with everything it ever wrote still mapped. The kernel
// copies the environment onto the stack, so each machine's own would weigh
// on the figure: the program gets none.
std::optional<long long> WrittenMemoryKibibytes(const Command &command)
{
	char *const noEnvironment[] = {nullptr};
	const pid_t child = fork();
	if (child == 0) {
		const int devNull = open("/dev/null", O_RDWR);
		if (devNull < 0 || setsid() < 0 || dup2(devNull, STDIN_FILENO) < 0 ||
		    dup2(devNull, STDOUT_FILENO) < 0 ||
		    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) < 0)
			_exit(127);
		if (devNull > STDOUT_FILENO)
			(void)close(devNull);
		execvpe(command[0], command.data(), noEnvironment);
		_exit(127);
	}
	if (child < 0) {
		perror("run_measured: fork");
		return std::nullopt;
	}

	std::optional<long long> written;
	int status = 0;
	bool execStopSeen = false;
	while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
		int signalToPass = 0;
		if (!execStopSeen && WSTOPSIG(status) == SIGTRAP) {
			execStopSeen = true;
			(void)ptrace(PTRACE_SETOPTIONS, child, nullptr,
			             PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
		} else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
			written = ReadWrittenPages(child);
		} else {
			signalToPass = WSTOPSIG(status);
		}
		(void)ptrace(PTRACE_CONT, child, nullptr, signalToPass);
	}
	if (!EndedWell(status, command))
		return std::nullopt;
	if (!written)
		fprintf(stderr, "run_measured: no memory figure for %s\n", command[0]);
	return written;
}

long long Median(std::vector<long long> values)
{
	std::sort(values.begin(), values.end());
	const size_t middle = values.size() / 2;
	return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The two commands after the first and second "--", each ending in a null
// pointer; none when either is missing or empty.
std::optional<std::pair<Command, Command>> SplitCommands(int count, char **arguments)
{
	std::vector<Command> commands;
	for (int i = 0; i < count; ++i) {
		if (strcmp(arguments[i], "--") == 0)
			commands.emplace_back();
		else if (!commands.empty())
			commands.back().push_back(arguments[i]);
	}
	if (commands.size() != 2 || commands[0].empty() || commands[1].empty())
		return std::nullopt;
	for (Command &command : commands)
		command.push_back(nullptr);
	return std::make_pair(commands[0], commands[1]);
}

int Usage()
{
	fprintf(stderr,
	        "usage: run_measured wall|written-memory RUNS -- COMMAND_A... -- COMMAND_B...\n");
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3)
		return Usage();
	std::optional<long long> (*measure)(const Command &) = nullptr;
	if (strcmp(argv[1], "wall") == 0)
		measure = WallMicroseconds;
	else if (strcmp(argv[1], "written-memory") == 0)
		measure = WrittenMemoryKibibytes;
	const long runs = strtol(argv[2], nullptr, 10);
	const auto commands = SplitCommands(argc - 3, argv + 3);
	if (measure == nullptr || runs < 1 || !commands)
		return Usage();

	const Command *const inTurn[] = {&commands->first, &commands->second};
	std::vector<long long> figures[2];
	for (long run = -1; run < runs; ++run) {
		for (int which = 0; which < 2; ++which) {
			const std::optional<long long> figure = measure(*inTurn[which]);
			if (!figure)
				return 1;
			if (run >= 0)
				figures[which].push_back(*figure);
		}
	}
	printf("%lld %lld\n", Median(figures[0]), Median(figures[1]));
	return 0;
}
