#include "ChildProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

ChildProcess::ChildProcess(QObject* aParent)
    : QProcess(aParent)
    , iParent(::getpid())
{
}

ChildProcess::~ChildProcess() = default;

void ChildProcess::KillGroup()
{
    if (state() == QProcess::NotRunning)
        return;
    const pid_t pid = pid_t(processId());
    if (pid <= 0)
        return;
    // The group is its own once the child has set it; before that only the
    // child itself is there.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

void ChildProcess::setupChildProcess()
{
    // Only calls that are safe between fork and exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program ended before the line above: nothing would kill this one.
    if (::getppid() != iParent)
        ::_exit(127);
}
