#include "program_run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

long long NowMilliseconds()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// Takes in what the program has shown, waiting up to `milliseconds` for it.
void ReadShown(ProgramRun &run, int milliseconds)
{
	if (run.terminal < 0) {
		if (milliseconds > 0)
			usleep(static_cast<useconds_t>(milliseconds) * 1000);
		return;
	}
	pollfd readable{run.terminal, POLLIN, 0};
	if (poll(&readable, 1, milliseconds) <= 0 || (readable.revents & POLLIN) == 0)
		return;
	char buffer[4096];
	const ssize_t got = read(run.terminal, buffer, sizeof buffer);
	if (got > 0)
		run.shown.append(buffer, static_cast<size_t>(got));
}

// The fields of /proc/PID/stat after the command name in parentheses:
// state, parent, process group, session and the rest. Empty once the
// process is gone.
struct ProcessStatus {
	std::string state;
	long parent;
	long group;
	long session;
	long terminalsForeground; // the foreground group of its terminal
};

ProcessStatus StatusOf(const std::string &pid)
{
	const std::string stat = ReadFile("/proc/" + pid + "/stat");
	const size_t nameEnd = stat.rfind(") ");
	if (nameEnd == std::string::npos)
		return {"", 0, 0, 0, 0};
	std::istringstream fields(stat.substr(nameEnd + 2));
	ProcessStatus status{"", 0, 0, 0, 0};
	long terminal = 0;
	fields >> status.state >> status.parent >> status.group >> status.session >> terminal >>
	    status.terminalsForeground;
	return status;
}

// Every process there is now, by its ID, with its status.
std::vector<std::pair<pid_t, ProcessStatus>> EveryProcess()
{
	std::vector<std::pair<pid_t, ProcessStatus>> every;
	DIR *processes = opendir("/proc");
	if (processes == nullptr)
		return every;
	while (const dirent *entry = readdir(processes)) {
		if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
			every.emplace_back(static_cast<pid_t>(atol(entry->d_name)),
			                   StatusOf(entry->d_name));
	}
	closedir(processes);
	return every;
}

// True while a process other than a zombie, which holds nothing, is in
// the session.
bool SessionHasLiveProcess(pid_t session)
{
	for (const auto &[pid, status] : EveryProcess()) {
		if (status.session == session && status.state != "Z")
			return true;
	}
	return false;
}

bool Reaped(ProgramRun &run)
{
	if (run.waitStatus)
		return true;
	int status = 0;
	if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
		run.waitStatus = status;
		return true;
	}
	return false;
}

#if defined(__x86_64__)
constexpr __u32 kAuditArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 kAuditArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr __u32 kAuditArchitecture = 0;
#endif

// Makes ioctl(..., TIOCSTI, ...) fail with EIO for this process and what
// it runs from now on, every other call left alone. Returns errno, or 0.
int RefuseTiocsti()
{
	if (kAuditArchitecture == 0)
		return ENOSYS;
	sock_filter filter[] = {
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArchitecture, 1, 0),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 3),
	    // The request's low 32 bits, which are all of it.
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 0, 1),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
	                         filter};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
		return errno;
	return 0;
}

// Moves this process into a time namespace whose monotonic clock reads
// `milliseconds` past a whole second now. Returns errno, or 0.
int SetMonotonicClockPastASecond(int milliseconds)
{
	if (unshare(CLONE_NEWTIME) != 0)
		return errno;
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	const long wanted = static_cast<long>(milliseconds) * 1000000;
	const long offset = (wanted - now.tv_nsec + 1000000000L) % 1000000000L;
	char offsets[64];
	const int length = snprintf(offsets, sizeof offsets, "monotonic 0 %ld\n", offset);
	const int file = open("/proc/self/timens_offsets", O_WRONLY);
	const bool written =
	    file >= 0 && write(file, offsets, static_cast<size_t>(length)) == length;
	if (file >= 0)
		close(file);
	const int namespaceForChildren = open("/proc/self/ns/time_for_children", O_RDONLY);
	const bool entered =
	    written && namespaceForChildren >= 0 && setns(namespaceForChildren, CLONE_NEWTIME) == 0;
	const int error = entered ? 0 : errno;
	if (namespaceForChildren >= 0)
		close(namespaceForChildren);
	return error;
}

// Does in the job's parent what a shell does for `command`.
void ActAsTheShell(ShellCommand command, int terminal, pid_t job)
{
	switch (command) {
	case ShellCommand::Foreground:
		tcsetpgrp(terminal, job);
		kill(-job, SIGCONT);
		break;
	case ShellCommand::Background:
		kill(-job, SIGCONT);
		break;
	case ShellCommand::TakeTerminal:
	case ShellCommand::EndTheNestedShell: // once the nested shell has been ended
		tcsetpgrp(terminal, getpgrp());
		break;
	}
}

// A process of the job's that only waits, in `group`, until it is killed.
[[noreturn]] void BeAPartner(pid_t group)
{
	(void)setpgid(0, group);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	close_range(0, ~0U, 0);
	for (;;)
		pause();
}

// Ends this process by `signal`, as the job did. Through the kernel's own
// calls: the C library will neither reset nor unblock 32 and 33, and the
// test process comes to hold the C library's own handler for 33 partway
// through its tests, which a fork keeps.
[[noreturn]] void EndBy(int signal)
{
	// The kernel's struct sigaction, all of it zero: SIG_DFL, no flags, an
	// empty mask.
	const uint64_t byDefault[4] = {};
	const uint64_t none = 0;
	syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, sizeof none);
	syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
	kill(getpid(), signal);
	_exit(128 + signal);
}

// In the child: forks the program off as a job of this process, which then
// stands in for the shell: it reports the program's process ID on
// `reportPid` (and its partner's, where it has one), does what `commands`
// tells it until the program ends, and ends as it did. Returns only in the
// program's process, in a process group of its own, which is the
// terminal's foreground group unless it is started in the background.
void BecomeAJob(int terminal, int reportPid, int commands, const RunOptions &options)
{
	using Start = RunOptions::Job::Start;
	const Start start = options.job->start;
	const bool inBackground =
	    start == Start::InTheBackground || start == Start::InTheBackgroundOrphaned;
	const bool withPartner = options.job->withPartner;
	const bool orphaned = start == Start::InTheBackgroundOrphaned;
	const bool nested = start == Start::InTheForegroundOfANestedShell;
	// Giving the terminal to another group from outside the foreground
	// raises SIGTTOU unless it is held off, as shells do.
	sigset_t terminalOutput;
	sigemptyset(&terminalOutput);
	sigaddset(&terminalOutput, SIGTTOU);
	sigprocmask(SIG_BLOCK, &terminalOutput, nullptr);
	// An orphaned job: forked by a process that ends at once, so that its
	// parent is outside the session; or a nested shell's, which stays until
	// the outer shell ends it, and dies with it. This process, the
	// session's leader, stays until the test lets go, as a shell would, so
	// that the terminal stays the session's.
	if (orphaned || nested) {
		const pid_t middle = fork();
		if (middle > 0) {
			close(reportPid);
			if (orphaned)
				waitpid(middle, nullptr, 0);
			char command = 0;
			while (read(commands, &command, 1) > 0) {
				if (nested && static_cast<ShellCommand>(command) ==
				                  ShellCommand::EndTheNestedShell) {
					kill(middle, SIGKILL);
					waitpid(middle, nullptr, 0);
					ActAsTheShell(ShellCommand::EndTheNestedShell, terminal,
					              -1);
				}
			}
			_exit(0);
		}
		if (middle == 0 && nested)
			(void)prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (middle == 0 && fork() > 0) {
			if (orphaned)
				_exit(0);
			close_range(0, ~0U, 0);
			for (;;)
				pause();
		}
	}
	// A partner joins the group before the program runs: the program goes on
	// once told so.
	int partnerJoined[2] = {-1, -1};
	if (withPartner && pipe2(partnerJoined, O_CLOEXEC) != 0)
		_exit(127);
	const bool nobodysChild = orphaned || nested;
	const pid_t program = nobodysChild ? getpid() : fork();
	if (program == 0 || nobodysChild) {
		(void)setpgid(0, 0);
		if (withPartner) {
			close(partnerJoined[1]);
			char joined = 0;
			while (read(partnerJoined[0], &joined, 1) < 0 && errno == EINTR) {
			}
			close(partnerJoined[0]);
		}
		if (nobodysChild) {
			const pid_t self = getpid();
			const ssize_t reported = write(reportPid, &self, sizeof self);
			(void)reported;
		}
		if (!inBackground)
			tcsetpgrp(terminal, getpid());
		sigprocmask(SIG_UNBLOCK, &terminalOutput, nullptr);
		close(reportPid);
		close(commands);
		return;
	}
	if (program > 0)
		(void)setpgid(program, program);
	pid_t partner = -1;
	if (program > 0 && withPartner) {
		partner = fork();
		if (partner == 0)
			BeAPartner(program);
		if (partner > 0)
			(void)setpgid(partner, program);
		close(partnerJoined[0]);
		close(partnerJoined[1]);
	}
	// As the session's leader this process is sent SIGHUP when the
	// terminal hangs up; it stays to report how the job ended. Every signal
	// but SIGCHLD is held off, so that one the program sends here by
	// mistake waits to be seen (SignalsWaitingAtTheShell).
	signal(SIGHUP, SIG_IGN);
	sigset_t allButChild;
	sigfillset(&allButChild);
	sigdelset(&allButChild, SIGCHLD);
	sigprocmask(SIG_BLOCK, &allButChild, nullptr);
	const pid_t pids[2] = {program, partner};
	const ssize_t written = write(reportPid, pids, withPartner ? sizeof pids : sizeof pids[0]);
	(void)written;
	dup2(terminal, 0);
	dup2(commands, 1);
	close_range(2, ~0U, 0);
	const int ended = program > 0 ? pidfd_open(program, 0) : -1;
	pollfd watched[2] = {{1, POLLIN, 0}, {ended, POLLIN, 0}};
	while (ended >= 0) {
		if (poll(watched, 2, -1) < 0)
			continue;
		if ((watched[1].revents & POLLIN) != 0)
			break;
		if (watched[0].revents == 0)
			continue;
		char command = 0;
		if (read(1, &command, 1) == 1)
			ActAsTheShell(static_cast<ShellCommand>(command), 0, program);
		else
			watched[0].fd = -1; // the test has let go
	}
	int status = 0;
	while (program > 0 && waitpid(program, &status, 0) < 0 && errno == EINTR) {
	}
	using AfterTheJob = RunOptions::Job::AfterTheJob;
	if (options.job->afterTheJob != AfterTheJob::Ends) {
		tcsetpgrp(0, getpgrp());
		termios mode{};
		if (options.job->afterTheJob == AfterTheJob::SavesTheModeAndPrompts &&
		    tcgetattr(0, &mode) == 0) {
			usleep(100000);
			tcsetattr(0, TCSANOW, &mode);
		}
		const ssize_t prompted = write(0, kShellPrompt, sizeof kShellPrompt - 1);
		(void)prompted;
		char command = 0;
		while (watched[0].fd >= 0 && read(1, &command, 1) > 0) {
		}
	}
	if (program < 0 || WIFEXITED(status))
		_exit(program < 0 ? 127 : WEXITSTATUS(status));
	EndBy(WTERMSIG(status));
}

// Ends the program, and the parent of its job if it has one, and takes no
// wait status.
void KillAndReap(ProgramRun &run)
{
	for (const pid_t process : {run.programPid, run.pid}) {
		if (process > 0) {
			kill(-process, SIGKILL);
			kill(process, SIGKILL);
		}
	}
	if (run.pid > 0)
		waitpid(run.pid, nullptr, 0);
	run.waitStatus = std::nullopt;
	run.pid = run.programPid = -1;
}

void RedirectTo(const char *path, int flags, int descriptor)
{
	const int opened = open(path, flags, 0644);
	if (opened >= 0 && opened != descriptor) {
		dup2(opened, descriptor);
		close(opened);
	}
}

} // namespace

ProgramRun::ProgramRun(ProgramRun &&other) noexcept
    : pid(other.pid), programPid(other.programPid), partnerPid(other.partnerPid),
      partner(other.partner), terminal(other.terminal), terminalSlave(other.terminalSlave),
      shown(std::move(other.shown)), modeAtStart(other.modeAtStart), waitStatus(other.waitStatus),
      outputPipe(other.outputPipe), shell(other.shell)
{
	other.pid = other.programPid = other.partnerPid = other.partner = -1;
	other.terminal = other.terminalSlave = other.outputPipe = other.shell = -1;
}

ProgramRun::~ProgramRun()
{
	Finish(*this);
}

ProgramRun StartProgram(const RunOptions &options)
{
	ProgramRun run;
	if (options.console == Console::Terminal) {
		if (openpty(&run.terminal, &run.terminalSlave, nullptr, nullptr, nullptr) != 0)
			return run;
		fcntl(run.terminal, F_SETFD, FD_CLOEXEC);
		fcntl(run.terminalSlave, F_SETFD, FD_CLOEXEC);
		tcgetattr(run.terminalSlave, &run.modeAtStart);
		run.modeAtStart.c_iflag |= options.extraInputFlags;
		run.modeAtStart.c_iflag &= ~options.clearedInputFlags;
		run.modeAtStart.c_lflag &= ~options.clearedLocalFlags;
		run.modeAtStart.c_lflag |= options.extraLocalFlags;
		if (options.minimumBytes != 0)
			run.modeAtStart.c_cc[VMIN] = options.minimumBytes;
		tcsetattr(run.terminalSlave, TCSANOW, &run.modeAtStart);
		if (options.lockedLocalFlags != 0) {
			termios locked{};
			locked.c_lflag = options.lockedLocalFlags;
			ioctl(run.terminalSlave, TIOCSLCKTRMIOS, &locked);
		}
		// Typed ahead, and echoed by the terminal before the program
		// starts, so that the echo can't come after the program's line.
		if (!options.typedAhead.empty()) {
			Type(run, options.typedAhead);
			WaitForShown(run, options.typedAhead, 2000);
		}
	}

	// Everything the child needs is made before fork: after it, only
	// calls that are safe there.
	std::vector<std::string> environment;
	const auto Replaced = [&](const std::string &variable) {
		const std::string name = variable.substr(0, variable.find('='));
		for (const std::string &given : options.environment) {
			if (given.compare(0, name.size() + 1, name + "=") == 0)
				return true;
		}
		for (const std::string &left : options.unset) {
			if (left == name)
				return true;
		}
		return false;
	};
	for (char **variable = environ; *variable != nullptr; ++variable) {
		if (!Replaced(*variable))
			environment.emplace_back(*variable);
	}
	environment.insert(environment.end(), options.environment.begin(),
	                   options.environment.end());
	std::vector<char *> envp;
	envp.reserve(environment.size() + 1);
	for (std::string &variable : environment)
		envp.push_back(variable.data());
	envp.push_back(nullptr);
	std::vector<std::string> arguments = options.argv;
	std::vector<char *> argv;
	argv.reserve(arguments.size() + 1);
	for (std::string &argument : arguments)
		argv.push_back(argument.data());
	argv.push_back(nullptr);
	const char *outputFile = options.outputFile.c_str();
	int fullPipe[2] = {-1, -1};
	if (options.output == Output::FullPipe) {
		if (pipe2(fullPipe, O_CLOEXEC | O_NONBLOCK) != 0)
			return run;
		const std::string filling(4096, 'z');
		while (write(fullPipe[1], filling.data(), filling.size()) > 0) {
		}
		// Full: the program's write blocks, as it does behind a reader that
		// has stopped reading.
		fcntl(fullPipe[1], F_SETFL, 0);
		run.outputPipe = fullPipe[0];
	}
	const bool asJob = options.job && run.terminalSlave >= 0;
	int jobReport[2] = {-1, -1};
	int shellCommands[2] = {-1, -1};
	if (asJob && (pipe2(jobReport, O_CLOEXEC) != 0 || pipe2(shellCommands, O_CLOEXEC) != 0))
		return run;

	run.pid = fork();
	if (run.pid != 0) {
		run.programPid = run.pid;
		if (fullPipe[1] >= 0)
			close(fullPipe[1]);
		if (asJob) {
			close(jobReport[1]);
			close(shellCommands[0]);
			run.shell = shellCommands[1];
			pid_t pids[2] = {-1, -1};
			const size_t wanted =
			    options.job->withPartner ? sizeof pids : sizeof pids[0];
			if (run.pid < 0 ||
			    read(jobReport[0], pids, wanted) != static_cast<ssize_t>(wanted))
				pids[0] = pids[1] = -1;
			run.programPid = pids[0];
			run.partnerPid = pids[1];
			if (run.partnerPid > 0)
				run.partner = static_cast<int>(pidfd_open(run.partnerPid, 0));
			close(jobReport[0]);
		}
		return run;
	}

	setsid();
	const int slave = run.terminalSlave;
	if (slave >= 0)
		ioctl(slave, TIOCSCTTY, 0);
	if (asJob)
		BecomeAJob(slave, jobReport[1], shellCommands[0], options);

	if (options.input == Input::Terminal && slave >= 0)
		dup2(slave, 0);
	else
		RedirectTo("/dev/null", O_RDONLY, 0);

	switch (options.output) {
	case Output::Terminal:
		if (slave >= 0)
			dup2(slave, 1);
		break;
	case Output::File:
		RedirectTo(outputFile, O_WRONLY | O_CREAT | O_TRUNC, 1);
		break;
	case Output::Closed:
		close(1);
		break;
	case Output::DevFull:
		RedirectTo("/dev/full", O_WRONLY, 1);
		break;
	case Output::FullPipe:
		dup2(fullPipe[1], 1);
		break;
	case Output::BrokenPipe: {
		int ends[2];
		if (pipe(ends) == 0) {
			close(ends[0]);
			dup2(ends[1], 1);
			close(ends[1]);
		}
		break;
	}
	}

	if (options.errorsClosed)
		close(2);
	else if (slave >= 0)
		dup2(slave, 2);
	else
		RedirectTo("/dev/null", O_WRONLY, 2);

	// Nothing of the test process carries over: no descriptor beyond the
	// three standard ones, no ignored or blocked signal but those asked for.
	close_range(3, ~0U, 0);
	// Only an ignored signal lasts through exec: a test run as an
	// asynchronous command of a script has SIGINT and SIGQUIT ignored.
	for (int signal = 1; signal < NSIG; ++signal) {
		struct sigaction action {};
		if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
			::signal(signal, SIG_DFL);
	}
	for (const int ignored : options.ignoredSignals)
		signal(ignored, SIG_IGN);
	sigset_t blocked;
	sigemptyset(&blocked);
	for (const int signal : options.blockedSignals)
		sigaddset(&blocked, signal);
	sigprocmask(SIG_SETMASK, &blocked, nullptr);
	// A program ended by a signal that dumps core leaves no core behind.
	const rlimit noCore{0, 0};
	setrlimit(RLIMIT_CORE, &noCore);
	if (options.openFileLimit > 0) {
		const auto most = static_cast<rlim_t>(options.openFileLimit);
		const rlimit descriptors{most, most};
		setrlimit(RLIMIT_NOFILE, &descriptors);
	}

	if (options.refuseTiocsti && RefuseTiocsti() != 0)
		_exit(126);
	if (options.monotonicMillisecondsPastASecond >= 0 &&
	    SetMonotonicClockPastASecond(options.monotonicMillisecondsPastASecond) != 0)
		_exit(126);
	execve(argv[0], argv.data(), envp.data());
	_exit(127);
}

void TellShell(const ProgramRun &run, ShellCommand command)
{
	const long long readBefore = ReadCalls(run.pid);
	const ssize_t written = write(run.shell, &command, 1);
	(void)written;
	// The parent does it in its own time: what the test does next (a key
	// typed, a signal sent) must come after all of it, the SIGCONT of `fg`
	// too, and find the terminal where it left it. It has done it once it
	// has read the command and waits for the next, or has ended.
	(void)WaitUntil(
	    [&run, readBefore] {
		    const bool waitsAgain = InSystemCall(run.pid, SystemCall(SYS_poll)) ||
		                            InSystemCall(run.pid, SystemCall(SYS_read));
		    return HasEnded(run.pid) || (ReadCalls(run.pid) > readBefore && waitsAgain);
	    },
	    5000, 1);
}

std::vector<std::string> InTimeNamespace(const std::string &unshare, const char *clock,
                                         long offsetSeconds,
                                         const std::vector<std::string> &command)
{
	std::vector<std::string> argv = {unshare};
	// Root makes the namespace itself; anyone else in a user namespace of
	// their own.
	if (geteuid() != 0)
		argv.emplace_back("--map-root-user");
	argv.insert(argv.end(), {"--time", clock, std::to_string(offsetSeconds)});
	argv.insert(argv.end(), command.begin(), command.end());
	return argv;
}

CommandOutcome RunCommand(const std::vector<std::string> &command, bool withErrors)
{
	std::string line;
	for (const std::string &argument : command)
		line += "'" + argument + "' ";
	line += withErrors ? "2>&1 </dev/null" : "2>/dev/null </dev/null";
	CommandOutcome outcome{false, ""};
	FILE *said = popen(line.c_str(), "r");
	if (said == nullptr)
		return outcome;
	char buffer[256];
	size_t got = 0;
	while ((got = fread(buffer, 1, sizeof buffer, said)) > 0)
		outcome.output.append(buffer, got);
	const int status = pclose(said);
	outcome.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
	return outcome;
}

std::string Refusal(const std::vector<std::string> &command)
{
	const CommandOutcome outcome = RunCommand(command, true);
	if (outcome.succeeded)
		return "";
	return outcome.output.empty() ? command[0] + " failed" : outcome.output;
}

std::string TimeNamespaceRefusal(const std::string &unshare)
{
	return Refusal(InTimeNamespace(unshare, "--boottime", 1, {"true"}));
}

bool WaitForShown(ProgramRun &run, const std::string &text, int timeoutMilliseconds)
{
	const long long deadline = NowMilliseconds() + timeoutMilliseconds;
	while (run.shown.find(text) == std::string::npos) {
		const long long left = deadline - NowMilliseconds();
		if (left <= 0)
			return false;
		ReadShown(run, static_cast<int>(left < 20 ? left : 20));
	}
	return true;
}

bool IsKeyReadingMode(const termios &mode)
{
	return (mode.c_lflag & (ICANON | ECHO)) == 0;
}

bool WaitForKeyReadingMode(ProgramRun &run, int timeoutMilliseconds)
{
	const long long deadline = NowMilliseconds() + timeoutMilliseconds;
	for (;;) {
		if (IsKeyReadingMode(CurrentMode(run)))
			return true;
		if (NowMilliseconds() >= deadline || Reaped(run))
			return false;
		ReadShown(run, 2);
	}
}

bool WaitUntil(const std::function<bool()> &holds, int timeoutMilliseconds, int everyMilliseconds)
{
	const long long deadline = NowMilliseconds() + timeoutMilliseconds;
	for (;;) {
		if (holds())
			return true;
		if (NowMilliseconds() >= deadline)
			return false;
		usleep(static_cast<useconds_t>(everyMilliseconds) * 1000);
	}
}

bool WaitForStopped(const ProgramRun &run, int timeoutMilliseconds)
{
	return WaitUntil([&] { return IsStopped(run.programPid); }, timeoutMilliseconds, 2);
}

bool IsStopped(pid_t process)
{
	return StatusOf(std::to_string(process)).state == "T";
}

bool HasEnded(pid_t process)
{
	const std::string state = StatusOf(std::to_string(process)).state;
	return state.empty() || state[0] == 'Z' || state[0] == 'X';
}

namespace {

// One count of /proc's io file for `process`.
long long IoCount(pid_t process, const std::string &name)
{
	const std::string io = ReadFile("/proc/" + std::to_string(process) + "/io");
	const size_t at = io.find(name + ": ");
	return at == std::string::npos ? -1 : atoll(io.c_str() + at + name.size() + 2);
}

} // namespace

long long BytesRead(pid_t process)
{
	return IoCount(process, "rchar");
}

long long ReadCalls(pid_t process)
{
	return IoCount(process, "syscr");
}

bool WaitForNoChild(const ProgramRun &run, int timeoutMilliseconds)
{
	return WaitUntil([&] { return ChildrenOf(run.programPid).empty(); }, timeoutMilliseconds,
	                 1);
}

namespace {

// Waits until the program has read `count` bytes more than `before`, from
// any descriptor, and waits in poll again, or has ended.
bool WaitUntilReadPast(pid_t program, long long before, long long count, int timeoutMilliseconds)
{
	const std::string waitingIn = "/proc/" + std::to_string(program) + "/wchan";
	return WaitUntil(
	    [&] {
		    if (HasEnded(program))
			    return true;
		    return BytesRead(program) >= before + count &&
		           ReadFile(waitingIn) == "do_sys_poll";
	    },
	    timeoutMilliseconds, 1);
}

// What the program has read so far, once the entry's reader, whose reads
// the kernel adds to its parent's as it is reaped, has been reaped.
long long BytesReadOnceAlone(const ProgramRun &run, int timeoutMilliseconds)
{
	return WaitForNoChild(run, timeoutMilliseconds) ? BytesRead(run.programPid) : -1;
}

} // namespace

bool TypeAndWaitUntilRead(ProgramRun &run, const std::string &keys, int timeoutMilliseconds)
{
	const long long before = BytesReadOnceAlone(run, timeoutMilliseconds);
	Type(run, keys);
	return before >= 0 &&
	       WaitUntilReadPast(run.programPid, before, static_cast<long long>(keys.size()),
	                         timeoutMilliseconds);
}

bool SignalAndWaitUntilRead(const ProgramRun &run, int signal, int timeoutMilliseconds)
{
	const long long before = BytesReadOnceAlone(run, timeoutMilliseconds);
	kill(run.programPid, signal);
	return before >= 0 && WaitUntilReadPast(run.programPid, before,
	                                        static_cast<long long>(sizeof(signalfd_siginfo)),
	                                        timeoutMilliseconds);
}

std::vector<pid_t> LiveProcessesInGroup(pid_t group)
{
	std::vector<pid_t> members;
	for (const auto &[pid, status] : EveryProcess()) {
		if (status.group == group && status.state != "Z")
			members.push_back(pid);
	}
	return members;
}

namespace {

// The signals waiting for the process, its own and its group's, one bit
// each, SIGHUP's lowest.
uint64_t PendingSignals(pid_t process)
{
	const std::string status = ReadFile("/proc/" + std::to_string(process) + "/status");
	uint64_t pending = 0;
	for (const char *field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
		const size_t at = status.find(field);
		if (at != std::string::npos)
			pending |= strtoull(status.c_str() + at + strlen(field), nullptr, 16);
	}
	return pending;
}

} // namespace

bool SignalPending(pid_t process, int signal)
{
	return ((PendingSignals(process) >> (signal - 1)) & 1) != 0;
}

std::vector<int> SignalsWaitingAtTheShell(const ProgramRun &run)
{
	const uint64_t pending = PendingSignals(run.pid);
	std::vector<int> waiting;
	for (int signal = 1; signal <= 64; ++signal) {
		// The kernel's own, as the terminal hangs up.
		if (signal != SIGHUP && signal != SIGCONT && ((pending >> (signal - 1)) & 1) != 0)
			waiting.push_back(signal);
	}
	return waiting;
}

int QueuedInput(const ProgramRun &run)
{
	int queued = 0;
	return ioctl(run.terminalSlave, FIONREAD, &queued) == 0 ? queued : -1;
}

std::string SystemCall(long number, std::initializer_list<unsigned long> arguments)
{
	std::string call = std::to_string(number) + " ";
	for (const unsigned long argument : arguments) {
		char hex[24];
		snprintf(hex, sizeof hex, "0x%lx ", argument);
		call += hex;
	}
	return call;
}

bool InSystemCall(pid_t process, const std::string &call)
{
	return ReadFile("/proc/" + std::to_string(process) + "/syscall").starts_with(call);
}

bool WaitUntilInSystemCall(pid_t process, const std::string &call, int timeoutMilliseconds)
{
	return WaitUntil([process, &call] { return InSystemCall(process, call); },
	                 timeoutMilliseconds, 1);
}

std::vector<ChildProcess> ChildrenOf(pid_t parent)
{
	std::vector<ChildProcess> children;
	for (const auto &[pid, status] : EveryProcess()) {
		if (status.parent == parent)
			children.push_back({pid, status.state == "Z"});
	}
	return children;
}

namespace {

// Why `attempt`, made in a child process, fails there, as `what` and the
// errno it returns; empty where it returns 0.
std::string RefusalInAChild(const char *what, const std::function<int()> &attempt)
{
	const pid_t child = fork();
	if (child == 0)
		_exit(attempt());
	int status = 0;
	waitpid(child, &status, 0);
	if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return "";
	return std::string(what) + ": " +
	       strerror(WIFEXITED(status) ? WEXITSTATUS(status) : EINVAL);
}

} // namespace

std::string TiocstiFilterRefusal()
{
	return RefusalInAChild("seccomp", RefuseTiocsti);
}

std::string ModeLockRefusal()
{
	int master = -1;
	int slave = -1;
	if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
		return strerror(errno);
	termios locked{};
	locked.c_lflag = ECHO;
	const int result = ioctl(slave, TIOCSLCKTRMIOS, &locked);
	const int error = errno;
	close(slave);
	close(master);
	return result == 0 ? "" : strerror(error);
}

std::string TiocstiRefusal()
{
	int master = -1;
	int slave = -1;
	if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
		return std::string("no pseudo-terminal: ") + strerror(errno);
	std::string refusal = RefusalInAChild("TIOCSTI", [slave] {
		setsid();
		ioctl(slave, TIOCSCTTY, 0);
		const char byte = 'x';
		return ioctl(slave, TIOCSTI, &byte) == 0 ? 0 : errno;
	});
	close(master);
	close(slave);
	return refusal;
}

bool WaitForSessionToEnd(pid_t session, int timeoutMilliseconds)
{
	return WaitUntil([session] { return !SessionHasLiveProcess(session); }, timeoutMilliseconds,
	                 10);
}

bool StillRunningAfter(ProgramRun &run, int milliseconds)
{
	const long long deadline = NowMilliseconds() + milliseconds;
	while (NowMilliseconds() < deadline) {
		if (Reaped(run))
			return false;
		ReadShown(run, 10);
	}
	return !Reaped(run);
}

void Type(ProgramRun &run, const std::string &keys)
{
	// One write, as a terminal sends the bytes of one key press.
	const ssize_t written = write(run.terminal, keys.data(), keys.size());
	(void)written;
}

std::optional<int> WaitForExit(ProgramRun &run, int timeoutMilliseconds)
{
	const long long deadline = NowMilliseconds() + timeoutMilliseconds;
	while (!Reaped(run)) {
		if (NowMilliseconds() >= deadline) {
			KillAndReap(run);
			return std::nullopt;
		}
		ReadShown(run, 5);
	}
	ReadShown(run, 0);
	return run.waitStatus;
}

std::string TakeInput(const ProgramRun &run, size_t most, int timeoutMilliseconds)
{
	const termios mode = CurrentMode(run);
	termios keyMode = mode;
	keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
	keyMode.c_cc[VMIN] = 0;
	keyMode.c_cc[VTIME] = 0;
	SetMode(run, keyMode);
	std::string taken;
	pollfd readable{run.terminalSlave, POLLIN, 0};
	const long long deadline = NowMilliseconds() + timeoutMilliseconds;
	while (taken.size() < most) {
		const long long left = deadline - NowMilliseconds();
		if (poll(&readable, 1, static_cast<int>(left > 0 ? left : 0)) <= 0)
			break;
		char buffer[256];
		const size_t wanted = std::min(sizeof buffer, most - taken.size());
		const ssize_t got = read(run.terminalSlave, buffer, wanted);
		if (got <= 0)
			break;
		taken.append(buffer, static_cast<size_t>(got));
	}
	SetMode(run, mode);
	return taken;
}

std::string UnreadInput(const ProgramRun &run)
{
	return TakeInput(run, 4096, 0);
}

bool SameMode(const termios &a, const termios &b)
{
	return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
	       a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios CurrentMode(const ProgramRun &run)
{
	termios mode{};
	tcgetattr(run.terminalSlave, &mode);
	return mode;
}

void SetMode(const ProgramRun &run, const termios &mode)
{
	tcsetattr(run.terminalSlave, TCSANOW, &mode);
}

void Finish(ProgramRun &run)
{
	if (run.pid > 0 && !Reaped(run))
		KillAndReap(run);
	// Whatever the run started and a fault left behind, an entry's reader
	// stuck in a stalled database among them, ends with it.
	if (run.pid > 0) {
		for (const auto &[pid, status] : EveryProcess()) {
			if (status.session == run.pid && status.state != "Z")
				kill(pid, SIGKILL);
		}
	}
	if (run.partner >= 0) {
		pidfd_send_signal(run.partner, SIGKILL, nullptr, 0);
		close(run.partner);
	}
	run.partner = run.partnerPid = -1;
	run.pid = run.programPid = -1;
	if (run.terminal >= 0)
		close(run.terminal);
	if (run.terminalSlave >= 0)
		close(run.terminalSlave);
	for (const int descriptor : {run.outputPipe, run.shell}) {
		if (descriptor >= 0)
			close(descriptor);
	}
	run.terminal = run.terminalSlave = run.outputPipe = run.shell = -1;
}

std::string ReadFile(const std::string &path)
{
	std::ifstream file(path, std::ios::binary);
	std::ostringstream contents;
	contents << file.rdbuf();
	return contents.str();
}
