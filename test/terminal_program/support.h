// What the tests of the native program share: the terminal most runs are
// on, the checks of how a run ended, and the ways of driving one.
#ifndef WINUPTIME_TEST_TERMINAL_PROGRAM_SUPPORT_H
#define WINUPTIME_TEST_TERMINAL_PROGRAM_SUPPORT_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "terminfo_database.h"
#include "uptime_line.h"

inline constexpr int kPatience = 5000; // ms: far more than any step should take

using Job = RunOptions::Job;
using Start = RunOptions::Job::Start;

inline std::string OutputPath(const std::string &name)
{
	return testing::TempDir() + "winuptime-" + std::to_string(getpid()) + "-" + name;
}

// On a terminal that says what most terminals say they are.
inline RunOptions OnTerminal()
{
	RunOptions options;
	options.argv = {WINUPTIME_PROGRAM};
	options.environment = {"TERM=xterm-256color"};
	return options;
}

inline testing::AssertionResult EndedNormally(const std::optional<int> &status)
{
	if (!status)
		return testing::AssertionFailure() << "still running";
	if (!WIFEXITED(*status))
		return testing::AssertionFailure() << "ended by signal " << WTERMSIG(*status);
	if (WEXITSTATUS(*status) != 0)
		return testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status);
	return testing::AssertionSuccess();
}

// The file the program's output went to holds its line, with a plain line
// feed, and nothing else.
inline testing::AssertionResult HoldsTheLine(const std::string &path)
{
	const std::string written = ReadFile(path);
	if (ShownUptimeSeconds(written, kUtf8Words, "\n"))
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "the line lost: " << testing::PrintToString(written);
}

// Waits until the program reads keys, and checks that it goes on waiting.
inline void ExpectWaitingForKey(ProgramRun &run)
{
	ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience)) << "shown: " << run.shown;
	EXPECT_TRUE(StillRunningAfter(run, 150));
}

inline testing::AssertionResult StatusIsSignal(const std::optional<int> &status, int signal)
{
	if (!status)
		return testing::AssertionFailure() << "still running";
	if (WIFEXITED(*status))
		return testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status);
	if (WTERMSIG(*status) != signal)
		return testing::AssertionFailure() << "ended by signal " << WTERMSIG(*status);
	return testing::AssertionSuccess();
}

// Types `key` in the parts given, as a slow link may split what a terminal
// sends for one key: within the pause, still one key. Each part goes once
// the program has read the one before and waits for more, so that the
// parts come apart but within the pause, however busy the machine.
inline void TypeInParts(ProgramRun &run, const std::vector<std::string> &parts)
{
	for (size_t i = 0; i + 1 < parts.size(); ++i)
		(void)TypeAndWaitUntilRead(run, parts[i], kPatience);
	if (!parts.empty())
		Type(run, parts.back());
}

// Ends the run once the key has ended the wait, expecting status 0, the
// terminal's mode as it was and `left` for the next reader.
inline void FinishExpectingTheKeysEnd(ProgramRun &run, const std::string &left)
{
	EXPECT_TRUE(EndedNormally(WaitForExit(run, kPatience)));
	EXPECT_EQ(UnreadInput(run), left) << "what the shell gets";
	EXPECT_TRUE(SameMode(CurrentMode(run), run.modeAtStart));
	Finish(run);
}

// One run for each key, which must end the wait with every byte taken.
inline void ExpectEachKeyEndsTheWaitWhole(const RunOptions &options,
                                          const std::vector<std::vector<std::string>> &keys)
{
	for (const std::vector<std::string> &key : keys) {
		SCOPED_TRACE(testing::PrintToString(key));
		ProgramRun run = StartProgram(options);
		ASSERT_TRUE(WaitForKeyReadingMode(run, kPatience));
		TypeInParts(run, key);
		FinishExpectingTheKeysEnd(run, "");
	}
}

// The signals of faults, sent from outside (kill, timeout -s, a watchdog),
// reach the program as they would any other; the sanitizers' own handlers
// for them are off, as they are in a program built without them.
inline RunOptions OnTerminalWithFaultSignals()
{
	RunOptions options = OnTerminal();
	options.environment.emplace_back(kSanitizersLeaveFaultSignals);
	return options;
}

// Has strace, in a run of UnderStrace, tamper with `syscall`, one of those
// it traces, as `injection` says: strace tampers only with calls it traces.
inline void InjectUnderStrace(RunOptions &options, const std::string &syscall,
                              const std::string &injection)
{
	options.argv.insert(options.argv.end() - 1, {"-e", "inject=" + syscall + ":" + injection});
}

// The program under strace, which logs its calls of `syscall` (one, or a
// list) to `log` and, where `injection` says so, tampers with them: holds
// each back, or fails one. -D keeps the program the child that the test
// runs.
inline RunOptions UnderStrace(const std::string &syscall, const std::string &injection,
                              const std::string &log = "/dev/null")
{
	RunOptions options = OnTerminal();
	options.argv = {WINUPTIME_STRACE, "-D", "-o", log, "-e", "trace=" + syscall,
	                WINUPTIME_PROGRAM};
	if (!injection.empty())
		InjectUnderStrace(options, syscall, injection);
	// LeakSanitizer, in the sanitizer build, can't work under a tracer.
	options.environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
	return options;
}

// The log strace wrote, once it has written the program's end: strace
// writes it as it sees the exit, after the test may have reaped the program.
inline std::string TraceOnceEnded(const std::string &log)
{
	(void)WaitUntil([&log] { return ReadFile(log).find("+++ ") != std::string::npos; },
	                kPatience, 2);
	std::string traced = ReadFile(log);
	unlink(log.c_str());
	return traced;
}

// Why strace can't trace here (it needs root, or a ptrace policy that lets
// it); empty where it can.
inline std::string StraceRefusal()
{
	return Refusal({WINUPTIME_STRACE, "-D", "-o", "/dev/null", "true"});
}

// What a user may do to the shell's mode while a job is stopped (`stty
// erase`), done to `shellMode` and the terminal.
inline void ChangeTheShellsMode(const ProgramRun &run, termios &shellMode)
{
	shellMode.c_cc[VERASE] = shellMode.c_cc[VERASE] == 0x08 ? 0x7F : 0x08;
	SetMode(run, shellMode);
}

// A terminfo database of the test's own, for TERMINFO.
inline std::string DatabasePath(const std::string &name)
{
	return OutputPath("terminfo-" + name);
}

// Options for a terminal whose TERM entry is a FIFO that nobody writes, as
// a database on a stalled network mount would be: the library's read of
// it never returns.
inline RunOptions WithAStalledDatabase()
{
	const std::string database = DatabasePath("stalled");
	const std::string fifo = database + "/x/xterm-256color";
	mkdir(database.c_str(), 0755);
	mkdir((database + "/x").c_str(), 0755);
	if (mkfifo(fifo.c_str(), 0644) != 0 && errno != EEXIST)
		ADD_FAILURE() << "no FIFO at " << fifo << ": " << strerror(errno);
	RunOptions options = OnTerminal();
	options.environment.push_back("TERMINFO=" + database);
	return options;
}

// All that is typed and unread now, however much, taken once the terminal
// has been quiet for a moment: what the kernel holds beyond its input
// queue comes as that is read.
inline std::string AllUnreadInput(const ProgramRun &run)
{
	return TakeInput(run, 1 << 20, 200);
}

#endif
