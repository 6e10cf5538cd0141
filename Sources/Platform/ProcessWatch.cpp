#include "ProcessWatch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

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

// Waits at most aTimeoutMs for one of the descriptors (-1: none) to become
// readable: 0 the first, 1 the second, -1 neither in time, -2 when poll
// failed.
int WaitReadable(int aFirst, int aSecond, int aTimeoutMs)
{
    struct pollfd wait[2] = {{aFirst, POLLIN, 0}, {aSecond, POLLIN, 0}};
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int left = int(qMax<qint64>(0, aTimeoutMs - clock.elapsed()));
        const int ready = ::poll(wait, 2, left);
        if (ready > 0) {
            // The process's end first: it is what was waited for.
            if (aFirst >= 0 && wait[0].revents != 0)
                return 0;
            if (aSecond >= 0 && wait[1].revents != 0)
                return 1;
            continue;
        }
        if (ready == 0)
            return -1;
        // A signal handler ran (the termination pipe's): the next round
        // sees what it wrote.
        if (errno != EINTR)
            return -2;
    }
}

// Whether the descriptor says its process has ended: readable, or unusable.
bool DescriptorSaysEnded(int aDescriptor, int aTimeoutMs, bool& aFailed)
{
    const int ready = WaitReadable(aDescriptor, -1, aTimeoutMs);
    aFailed = ready == -2;
    return ready == 0;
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
    Pick(aOpen, nullptr);
}

ProcessWatch::ProcessWatch(qint64 aPid, quint64 aStartTime, const Opener& aOpen)
    : iPid(aPid)
{
    Pick(aOpen, &aStartTime);
}

void ProcessWatch::Pick(const Opener& aOpen, const quint64* aStartTime)
{
    if (iPid <= 0 || iPid > INT_MAX)
        return;
    errno = 0;
    iDescriptor = aOpen ? aOpen(iPid) : OpenDescriptor(iPid);
    if (iDescriptor < 0) {
        iDescriptor = -1;
        iDescriptorError = errno ? errno : ENOSYS;
    }
    Look look;
    iFound = LookAt(iPid, look) && look.user == qint64(::getuid()) && !HasEnded(look.state)
        && (!aStartTime || look.startTime == *aStartTime);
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

QString ProcessWatch::Pin() const
{
    return iFound ? QStringLiteral("%1:%2").arg(iPid).arg(iStartTime) : QString();
}

bool ProcessWatch::ParsePin(const QString& aText, qint64& aPid, quint64& aStartTime)
{
    static const QRegularExpression form(QStringLiteral("^([1-9][0-9]{0,9}):([0-9]{1,20})$"));
    const QRegularExpressionMatch match = form.match(aText);
    bool pidNumber = false;
    bool timeNumber = false;
    const qint64 pid = match.hasMatch() ? match.captured(1).toLongLong(&pidNumber) : 0;
    const quint64 startTime = match.hasMatch() ? match.captured(2).toULongLong(&timeNumber) : 0;
    if (!pidNumber || !timeNumber || pid > INT_MAX)
        return false;
    aPid = pid;
    aStartTime = startTime;
    return true;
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
    return WaitForEnd(aMilliseconds, -1) == End::Ended;
}

ProcessWatch::End ProcessWatch::WaitForEnd(int aMilliseconds, int aInterrupt) const
{
    if (!iFound)
        return End::Ended;
    QElapsedTimer clock;
    clock.start();
    if (iDescriptor >= 0) {
        switch (WaitReadable(iDescriptor, aInterrupt, qMax(0, aMilliseconds))) {
        case 0:
            return End::Ended;
        case 1:
            return End::Interrupted;
        case -1:
            return End::TimedOut;
        default:
            break; // an unusable descriptor: by the id for the time that is left
        }
    }
    for (;;) {
        if (!RunningById())
            return End::Ended;
        const qint64 left = aMilliseconds - clock.elapsed();
        if (left <= 0)
            return End::TimedOut;
        // The pause between two looks ends early on the interrupt.
        if (WaitReadable(-1, aInterrupt, int(qMin<qint64>(kLookIntervalMs, left))) == 1)
            return End::Interrupted;
    }
}

} // namespace Platform
