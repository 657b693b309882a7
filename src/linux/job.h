// What the key wait asks the kernel of the job the process is in.
#ifndef WINUPTIME_LINUX_JOB_H
#define WINUPTIME_LINUX_JOB_H

#include <sys/types.h>

// `winuptime &` in a script, or in a subshell at a prompt: a shell without
// job control runs it in the script's group, the terminal's foreground
// only while the script runs. Once the script ends the group is in the
// background, orphaned, with no signal to say so, and bash and zsh have
// saved the terminal's mode, key mode by then, as their own. POSIX starts
// such a command with SIGINT and SIGQUIT ignored and standard input from
// /dev/null, which tells it from a command run in the foreground.
bool StartedAsynchronouslyByAScript();

// The terminal's foreground process group, -1 where it has none.
pid_t ForegroundGroup(int terminal);

#endif
