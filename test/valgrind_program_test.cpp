// The native program under Valgrind's memcheck: no memory errors, no block
// left allocated at exit, and no descriptor left open beyond the standard
// three. The terminfo library, and all it keeps once loaded, lives only in
// the short-lived child that reads the terminal's entry and ends by _exit;
// memcheck looks at the program alone, and nothing is suppressed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "program_run.h"

namespace {

constexpr int kValgrindPatience = 60000; // ms: memcheck starts slowly

std::string LogPath(const std::string &name)
{
	return testing::TempDir() + "winuptime-valgrind-" + std::to_string(getpid()) + "-" + name;
}

RunOptions UnderMemcheck(const std::string &log)
{
	RunOptions options;
	options.argv = {
	    WINUPTIME_VALGRIND,      "--error-exitcode=99",         "--leak-check=full",
	    "--show-leak-kinds=all", "--errors-for-leak-kinds=all", "--child-silent-after-fork=yes",
	    "--track-fds=yes",       "--log-file=" + log,           WINUPTIME_PROGRAM};
	return options;
}

void ExpectCleanRun(const std::optional<int> &status, const std::string &log)
{
	const std::string report = ReadFile(log);
	ASSERT_TRUE(status) << report;
	EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << report;
	EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
	const bool allFreed = report.find("All heap blocks were freed") != std::string::npos;
	bool nothingLeft = true;
	for (const char *kind :
	     {"definitely lost", "indirectly lost", "possibly lost", "still reachable"})
		nothingLeft =
		    nothingLeft &&
		    report.find(std::string(kind) + ": 0 bytes in 0 blocks") != std::string::npos;
	EXPECT_TRUE(allFreed || nothingLeft) << report;
	// Memcheck counts its own log among the open descriptors; the program
	// may leave none but the standard three.
	EXPECT_NE(report.find("FILE DESCRIPTORS: 4 open (3 std) at exit"), std::string::npos)
	    << report;
	EXPECT_NE(report.find("Open file descriptor 3: " + log + "\n"), std::string::npos)
	    << report;
	unlink(log.c_str());
}

TEST(Memcheck, CleanWithoutATerminal)
{
	const std::string log = LogPath("no-terminal");
	RunOptions options = UnderMemcheck(log);
	options.console = Console::None;
	options.output = Output::File;
	options.outputFile = LogPath("no-terminal-output");
	ProgramRun run = StartProgram(options);
	ExpectCleanRun(WaitForExit(run, kValgrindPatience), log);
	Finish(run);
	unlink(options.outputFile.c_str());
}

// The key wait with the terminal's terminfo entry read.
TEST(Memcheck, CleanThroughAKeyWaitOnATerminal)
{
	const std::string log = LogPath("terminal");
	RunOptions options = UnderMemcheck(log);
	options.environment = {"TERM=xterm-256color"};
	ProgramRun run = StartProgram(options);
	ASSERT_TRUE(WaitForKeyReadingMode(run, kValgrindPatience)) << ReadFile(log);
	Type(run, "\x1B[A");
	ExpectCleanRun(WaitForExit(run, kValgrindPatience), log);
	Finish(run);
}

} // namespace
