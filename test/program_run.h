// Runs a built program the way a user would: on a pseudo-terminal of its
// own that is its controlling terminal, or with no terminal at all, with
// standard input and output where a test wants them.
#ifndef WINUPTIME_TEST_PROGRAM_RUN_H
#define WINUPTIME_TEST_PROGRAM_RUN_H

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

enum class Console {
	Terminal, // a new session whose controlling terminal is a fresh pseudo-terminal
	None,     // a new session with no controlling terminal
};

enum class Input { Terminal, DevNull };
enum class Output {
	Terminal,
	File,
	Closed,
	DevFull,
	BrokenPipe,
	FullPipe, // a pipe with no room left, whose reading end the test holds
};

struct RunOptions {
	std::vector<std::string> argv;
	std::vector<std::string> environment; // NAME=value, in place of this process's NAME
	std::vector<std::string> unset;       // names of this process's variables left out
	std::vector<int> ignoredSignals;      // ignored as the program starts, as nohup does
	std::vector<int> blockedSignals;      // blocked as the program starts
	int openFileLimit = 0;                // the most descriptors it may have open, where not 0
	Console console = Console::Terminal;
	Input input = Input::Terminal;
	Output output = Output::Terminal;
	bool errorsClosed = false;      // standard error closed as the program starts
	std::string outputFile;         // with Output::File
	std::string typedAhead;         // typed at the terminal before the program starts
	tcflag_t extraInputFlags = 0;   // set in the terminal's mode before the program starts
	tcflag_t clearedInputFlags = 0; // cleared in it
	tcflag_t clearedLocalFlags = 0;
	tcflag_t extraLocalFlags = 0;
	cc_t minimumBytes = 0; // where not 0, the mode's VMIN before the program starts
	// Kept as the mode has them by TIOCSLCKTRMIOS, whatever the program
	// asks (needs CAP_SYS_ADMIN: see ModeLockRefusal).
	tcflag_t lockedLocalFlags = 0;
	// Where not negative: the program's monotonic clock, in a time namespace
	// of its own, reads this many milliseconds past a whole second as it
	// starts (needs root).
	int monotonicMillisecondsPastASecond = -1;
	// TIOCSTI refused to the program alone, as a kernel built without legacy
	// TIOCSTI refuses it (EIO), by a seccomp filter it inherits.
	bool refuseTiocsti = false;
	// With Console::Terminal: run as a job-control shell runs a job, in a
	// process group of its own that is the terminal's foreground group,
	// under a parent in the session that waits for it and ends as it does.
	// Only then does SIGTSTP stop it: the kernel does not stop a process on
	// SIGTSTP in a process group that no parent in the session looks after.
	// The parent outlives the terminal's hang-up and passes nothing on, and
	// stands in for the shell's job control (TellShell). Without a job, the
	// program leads the terminal's session itself.
	struct Job {
		enum class Start {
			InTheForeground,
			// As `&` does, the terminal's foreground left with the parent.
			InTheBackground,
			// In the background, in a group whose shell has gone, an
			// orphaned group, the program's parent not in its session. The
			// job's parent, the session's leader, stays until the run ends;
			// the program is nobody's to wait for here, so that only what
			// /proc says of it can be seen.
			InTheBackgroundOrphaned,
			// In the foreground, the job of a nested shell that the job's
			// parent, the outer shell, ran: ShellCommand::EndTheNestedShell
			// ends it, which leaves the job's group orphaned, and takes the
			// terminal back. The program is nobody's to wait for here.
			InTheForegroundOfANestedShell,
		};
		Start start = Start::InTheForeground;
		// A second process in the job's group, standing in for the other
		// end of a pipeline, that only waits; it outlives the program, so
		// that what was done to it can be seen, and ends with the run.
		bool withPartner = false;
		// What the job's parent does once the job has ended. Left alone, it
		// ends as the job did. Otherwise it goes on as a shell goes on to
		// its next command: it takes the terminal back, saves the mode it
		// finds there as its own where told (bash and zsh do, so that what
		// stty did lasts) and sets it again, writes kShellPrompt, and stays
		// until the test lets go.
		enum class AfterTheJob { Ends, Prompts, SavesTheModeAndPrompts };
		AfterTheJob afterTheJob = AfterTheJob::Ends;
	};
	std::optional<Job> job;
};

// The sanitizers' own handlers for the signals of faults off, so that
// those signals, sent from outside (kill, timeout -s, a watchdog), reach
// the program as they would one built without them.
inline constexpr char kSanitizersLeaveFaultSignals[] =
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
    "handle_abort=0";

// What the job's parent writes to the terminal as a shell prompts, once its
// job has ended (RunOptions::Job::afterTheJob).
inline constexpr char kShellPrompt[] = "\n$ ";

struct ProgramRun {
	pid_t pid = -1;         // the child of this process: the program, or the parent of its job
	pid_t programPid = -1;  // the program itself
	pid_t partnerPid = -1;  // with a job's partner, the other process in its job
	int partner = -1;       // its pidfd, which can't name another process once it is gone
	int terminal = -1;      // the pseudo-terminal's master side: what the user types and sees
	int terminalSlave = -1; // kept open here to read the terminal's mode and input queue
	std::string shown;      // everything the program has shown on the terminal so far
	termios modeAtStart{};
	std::optional<int> waitStatus;
	int outputPipe = -1; // with Output::FullPipe, its reading end
	int shell = -1;      // with a job, where its parent takes its commands

	// The run ends the program it started, and reaps it, however the test
	// that holds it ends: at a failed assertion too, which would otherwise
	// leave a stopped job and its parent behind.
	ProgramRun() = default;
	ProgramRun(ProgramRun &&other) noexcept;
	ProgramRun(const ProgramRun &) = delete;
	ProgramRun &operator=(const ProgramRun &) = delete;
	ProgramRun &operator=(ProgramRun &&) = delete;
	~ProgramRun();
};

ProgramRun StartProgram(const RunOptions &options);

// What a job-control shell does with a job, done by the parent of a job
// (RunOptions::job), in the order told.
enum class ShellCommand : char {
	// fg: the terminal's foreground given to the job, which is continued.
	Foreground = 'f',
	// bg: the job continued where it is.
	Background = 'b',
	// The terminal's foreground taken back, as a shell does when its job stops.
	TakeTerminal = 't',
	// The nested shell ended (RunOptions::Job::Start), and the terminal's
	// foreground taken back, as the outer shell does once its command ends.
	EndTheNestedShell = 'e',
};
void TellShell(const ProgramRun &run, ShellCommand command);

// `command` run by unshare(1) in a time namespace of its own, where `clock`
// ("--boottime" or "--monotonic") is `offsetSeconds` ahead of this one's.
std::vector<std::string> InTimeNamespace(const std::string &unshare, const char *clock,
                                         long offsetSeconds,
                                         const std::vector<std::string> &command);

struct CommandOutcome {
	bool succeeded; // ended with status 0
	std::string output;
};

// Runs `command` with no input and takes what it writes, its errors too
// when `withErrors` says so.
CommandOutcome RunCommand(const std::vector<std::string> &command, bool withErrors);

// Why `command` fails here, in its own words; empty where it succeeds.
std::string Refusal(const std::vector<std::string> &command);

// Why this machine can't make a time namespace with `unshare` (Linux before
// 5.6, or no right to: not root, no user namespaces, a seccomp profile that
// refuses it), in unshare's own words; empty where it can.
std::string TimeNamespaceRefusal(const std::string &unshare);

// Reads what the program shows until `text` has appeared or the time is up.
bool WaitForShown(ProgramRun &run, const std::string &text, int timeoutMilliseconds);

// Whether `mode` is one a program reads keys in: no echo, no line editing.
bool IsKeyReadingMode(const termios &mode);

// Waits until the terminal's mode says the program is reading keys.
bool WaitForKeyReadingMode(ProgramRun &run, int timeoutMilliseconds);

// Asks `holds` every `everyMilliseconds` until it says yes or the time is
// up; says which.
bool WaitUntil(const std::function<bool()> &holds, int timeoutMilliseconds, int everyMilliseconds);

// Types `keys`, then waits until the program has read them and waits in
// poll for more, or has ended. The kernel hands what the terminal sends to
// the program's side a moment after the write: the bytes the program has
// read are counted, not the queue.
bool TypeAndWaitUntilRead(ProgramRun &run, const std::string &keys, int timeoutMilliseconds);

// Sends `signal` to the program, then waits until it has read it from its
// signal descriptor and waits in poll again, or has ended: the kernel
// hands over standard signals that are pending together lowest first, not
// in the order sent.
bool SignalAndWaitUntilRead(const ProgramRun &run, int signal, int timeoutMilliseconds);

// Waits until the program has no child left, zombies included.
bool WaitForNoChild(const ProgramRun &run, int timeoutMilliseconds);

// Waits until the program is stopped (by a signal, not ended).
bool WaitForStopped(const ProgramRun &run, int timeoutMilliseconds);

// Whether `process` is stopped (by a signal, not ended) now; whether it has
// ended (a zombie, or gone).
bool IsStopped(pid_t process);
bool HasEnded(pid_t process);

// Bytes `process` has read so far, from every descriptor; -1 where that
// can't be read.
long long BytesRead(pid_t process);

// Calls of read that `process` has made so far, failed ones among them; -1
// where that can't be read.
long long ReadCalls(pid_t process);

// The children of `parent`, zombies among them, with whether each is one.
struct ChildProcess {
	pid_t pid;
	bool zombie;
};
std::vector<ChildProcess> ChildrenOf(pid_t parent);

// The processes in process group `group` now, but for zombies.
std::vector<pid_t> LiveProcessesInGroup(pid_t group);

// Whether `signal` has been sent to `process` and waits to be taken, by it
// or by its group.
bool SignalPending(pid_t process, int signal);

// The signals waiting at the stand-in shell of a job, which holds off all
// but SIGCHLD: none but those the kernel sends it as the terminal hangs up
// are meant for it.
std::vector<int> SignalsWaitingAtTheShell(const ProgramRun &run);

// Bytes that have come to the terminal and that nothing has read yet; -1
// where that can't be told.
int QueuedInput(const ProgramRun &run);

// A system call as /proc/PID/syscall shows the one a process is blocked
// or held in: its number, then the arguments given, in hex.
std::string SystemCall(long number, std::initializer_list<unsigned long> arguments = {});

// Whether `process` is blocked or held in `call` (SystemCall) now.
bool InSystemCall(pid_t process, const std::string &call);

// Waits until `process` is in `call`, or the time is up.
bool WaitUntilInSystemCall(pid_t process, const std::string &call, int timeoutMilliseconds);

// Why this process can't refuse TIOCSTI to a program it starts
// (refuseTiocsti): no seccomp filter for this machine's architecture, or
// a kernel that takes none; empty where it can.
std::string TiocstiFilterRefusal();

// Why this process can't lock a terminal's mode with TIOCSLCKTRMIOS
// (lockedLocalFlags); empty where it can.
std::string ModeLockRefusal();

// Why the kernel refuses TIOCSTI on a process's own controlling terminal
// here (built without legacy TIOCSTI, or dev.tty.legacy_tiocsti=0 for a
// process without CAP_SYS_ADMIN), in its own words; empty where it takes it.
std::string TiocstiRefusal();

// Waits until no process but zombies is left in `session`, as the program,
// which leads a session of its own, and any process it started end.
bool WaitForSessionToEnd(pid_t session, int timeoutMilliseconds);

// True while the program is still running `milliseconds` from now.
bool StillRunningAfter(ProgramRun &run, int milliseconds);

void Type(ProgramRun &run, const std::string &keys);

// The wait status once the program has ended; kills it if it has not ended
// in time and returns nothing.
std::optional<int> WaitForExit(ProgramRun &run, int timeoutMilliseconds);

// Takes up to `most` bytes typed at the terminal that nobody has read, as
// another program reading the terminal would, waiting up to the time for
// them. Bytes without a line end count too: the terminal is read in key
// mode for the time, since in line mode it would hand over whole lines only.
std::string TakeInput(const ProgramRun &run, size_t most, int timeoutMilliseconds);

// All that is typed and unread now, taken.
std::string UnreadInput(const ProgramRun &run);

bool SameMode(const termios &a, const termios &b);
termios CurrentMode(const ProgramRun &run);
void SetMode(const ProgramRun &run, const termios &mode);

// Ends the program if it still runs and closes the terminal.
void Finish(ProgramRun &run);

std::string ReadFile(const std::string &path);

// The monotonic clock, in milliseconds.
long long NowMilliseconds();

#endif
