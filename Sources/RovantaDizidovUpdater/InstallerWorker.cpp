#include "InstallerWorker.h"

#include "Log.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// The real user id of a process, -1 when it is gone.
qint64 ProcessUser(qint64 aPid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}
} // namespace

InstallerWorker::InstallerWorker(const QString& aPackagePath, const Timings& aTimings)
    : iPackagePath(aPackagePath)
    , iTimings(aTimings)
{
}

InstallerWorker::~InstallerWorker() = default;

bool InstallerWorker::WaitForExit(qint64 aPid, int aMilliseconds)
{
    if (aPid <= 0)
        return true;
    // The descriptor holds on to this very process: a number used again
    // later is not mistaken for it.
    const int process = int(::syscall(SYS_pidfd_open, pid_t(aPid), 0));
    if (process < 0)
        return true;
    bool ended = ProcessUser(aPid) != qint64(::getuid());
    QElapsedTimer clock;
    clock.start();
    while (!ended) {
        // Readable once the process has ended.
        struct pollfd wait = {process, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(qMax<qint64>(0, aMilliseconds - clock.elapsed())));
        if (ready < 0 && errno == EINTR)
            continue;
        ended = ready != 0;
        break;
    }
    ::close(process);
    return ended;
}

void InstallerWorker::onInstall()
{
    const QByteArray name = Log::ClassFunction(this, "onInstall");
    RD_TRACE_AS(name.constData(), QStringLiteral("delaying start of install to allow RVL to stop"));
    if (iTimings.programPid > 0) {
        RD_TRACE_AS(name.constData(),
                    QStringLiteral("waiting up to %1 ms for the program (process %2) to end")
                        .arg(iTimings.programExitWaitMs)
                        .arg(iTimings.programPid));
        QElapsedTimer clock;
        clock.start();
        const bool ended = iTimings.waitForExit ? iTimings.waitForExit(iTimings.programPid, iTimings.programExitWaitMs)
                                                : WaitForExit(iTimings.programPid, iTimings.programExitWaitMs);
        if (ended)
            RD_TRACE_AS(name.constData(), QStringLiteral("the program has ended (%1 ms)").arg(clock.elapsed()));
        else
            RD_WARNING_AS(
                name.constData(),
                QStringLiteral("the program has not ended after %1 ms: installing all the same").arg(clock.elapsed()));
    }
    RD_TRACE_AS(name.constData(), QStringLiteral("delay finished"));
}
