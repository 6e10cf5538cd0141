#include "ProcessWatch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
QByteArray ReadProcFile(qint64 aPid, const char* aName)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(aPid).arg(QLatin1String(aName)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool HasEnded(char aState)
{
    // A zombie waits only for its parent to collect its status.
    return aState == 'Z' || aState == 'X' || aState == 'x';
}

// Whether the descriptor says its process has ended: readable, or unusable.
bool DescriptorSaysEnded(int aDescriptor, int aTimeoutMs, bool& aFailed)
{
    aFailed = false;
    struct pollfd wait = {aDescriptor, POLLIN, 0};
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int left = int(qMax<qint64>(0, aTimeoutMs - clock.elapsed()));
        const int ready = ::poll(&wait, 1, left);
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR) {
            aFailed = true;
            return false;
        }
    }
}
} // namespace

int ProcessWatch::OpenDescriptor(qint64 aPid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(aPid), 0));
#else
    Q_UNUSED(aPid);
    errno = ENOSYS;
    return -1;
#endif
}

ProcessWatch::ProcessWatch(qint64 aPid, const Opener& aOpen)
    : iPid(aPid)
{
    if (aPid <= 0 || aPid > INT_MAX)
        return;
    errno = 0;
    iDescriptor = aOpen ? aOpen(aPid) : OpenDescriptor(aPid);
    if (iDescriptor < 0) {
        iDescriptor = -1;
        iDescriptorError = errno ? errno : ENOSYS;
    }
    Look look;
    iFound = LookAt(aPid, look) && look.user == qint64(::getuid()) && !HasEnded(look.state);
    iStartTime = look.startTime;
    // The descriptor holds the process that had the number when it was
    // opened: when that one has ended, /proc may have shown another.
    bool failed = false;
    if (iFound && iDescriptor >= 0 && DescriptorSaysEnded(iDescriptor, 0, failed))
        iFound = false;
    if (!iFound && iDescriptor >= 0) {
        ::close(iDescriptor);
        iDescriptor = -1;
    }
}

ProcessWatch::~ProcessWatch()
{
    if (iDescriptor >= 0)
        ::close(iDescriptor);
}

QString ProcessWatch::Road() const
{
    if (HasDescriptor())
        return QStringLiteral("through its process descriptor");
    return QStringLiteral("by its process id (no process descriptor: %1)").arg(qt_error_string(iDescriptorError));
}

bool ProcessWatch::LookAt(qint64 aPid, Look& aLook)
{
    aLook = Look();
    for (const QByteArray& line : ReadProcFile(aPid, "status").split('\n')) {
        if (line.startsWith("Uid:")) {
            bool number = false;
            aLook.user = line.mid(4).simplified().split(' ').value(0).toLongLong(&number);
            if (!number)
                aLook.user = -1;
            break;
        }
    }
    // "pid (name) state ppid ...": the name may hold blanks and brackets;
    // the start time is the 22nd field, the 20th after the name.
    const QByteArray stat = ReadProcFile(aPid, "stat");
    const int nameEnd = stat.lastIndexOf(')');
    if (aLook.user < 0 || nameEnd < 0)
        return false;
    const QList<QByteArray> fields = stat.mid(nameEnd + 1).simplified().split(' ');
    if (fields.size() < 20 || fields.at(0).size() != 1)
        return false;
    aLook.state = fields.at(0).at(0);
    bool number = false;
    aLook.startTime = fields.at(19).toULongLong(&number);
    return number;
}

bool ProcessWatch::RunningById() const
{
    // EPERM: a process of another user has the number now.
    if (::kill(pid_t(iPid), 0) != 0)
        return false;
    Look look;
    return LookAt(iPid, look) && look.user == qint64(::getuid()) && look.startTime == iStartTime
        && !HasEnded(look.state);
}

bool ProcessWatch::Running() const
{
    if (!iFound)
        return false;
    bool failed = false;
    if (iDescriptor >= 0) {
        const bool ended = DescriptorSaysEnded(iDescriptor, 0, failed);
        if (!failed)
            return !ended;
    }
    return RunningById();
}

bool ProcessWatch::WaitForEnd(int aMilliseconds) const
{
    if (!iFound)
        return true;
    QElapsedTimer clock;
    clock.start();
    if (iDescriptor >= 0) {
        bool failed = false;
        const bool ended = DescriptorSaysEnded(iDescriptor, qMax(0, aMilliseconds), failed);
        if (!failed)
            return ended;
        // An unusable descriptor: by the id for the time that is left.
    }
    for (;;) {
        if (!RunningById())
            return true;
        const qint64 left = aMilliseconds - clock.elapsed();
        if (left <= 0)
            return false;
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(kLookIntervalMs, left)));
    }
}
