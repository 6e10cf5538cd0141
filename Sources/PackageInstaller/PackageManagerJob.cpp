#include "PackageManagerJob.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kDpkg = QStringLiteral("/usr/bin/dpkg");

// A process started as the leader of a session of its own.
class SessionProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::setsid(); }
};

// The process that holds the lock of the file aPath (0: none; -1: one the
// kernel does not name, such as an open file description's lock).
qint64 LockHolder(const QString& aPath)
{
    const int fd = ::open(QFile::encodeName(aPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    // This process holds no lock there: closing releases nothing.
    ::close(fd);
    if (!asked || lock.l_type == F_UNLCK)
        return 0;
    return lock.l_pid > 0 ? qint64(lock.l_pid) : -1;
}

// What /proc says of a process: its session, and its program (the link
// "exe", or its name when that cannot be read, as for a zombie).
struct Seen
{
    qint64 pid = -1;
    qint64 session = -1;
    char state = 0;
    QString program;
    QString name;
};

bool Look(qint64 aPid, Seen& aSeen)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(aPid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // "<pid> (<name>) <state> <ppid> <pgrp> <session> ..."
    const int close = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (close < 0 || fields.size() < 4)
        return false;
    aSeen.pid = aPid;
    aSeen.session = fields.at(3).toLongLong();
    aSeen.state = fields.at(0).isEmpty() ? 0 : fields.at(0).at(0);
    aSeen.program = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(aPid));
    aSeen.name = QString::fromUtf8(line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1));
    return true;
}

// The processes of the session aSession as /proc shows them now.
QList<Seen> InSession(pid_t aSession)
{
    QList<Seen> members;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        Seen seen;
        if (number && Look(pid, seen) && seen.session == aSession)
            members.append(seen);
    }
    return members;
}

// What dpkg's database looks like: its status file and its journal. dpkg
// writes its journal from its first change on.
QByteArray DatabaseStamp()
{
    QByteArray stamp;
    struct stat status = {};
    if (::stat("/var/lib/dpkg/status", &status) == 0)
        stamp = QByteArray::number(qint64(status.st_ino)) + ' ' + QByteArray::number(qint64(status.st_size)) + ' '
            + QByteArray::number(qint64(status.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(status.st_mtim.tv_nsec));
    const QStringList journal = QDir(QStringLiteral("/var/lib/dpkg/updates")).entryList(QDir::Files | QDir::Hidden);
    return stamp + '|' + journal.join(QLatin1Char(' ')).toUtf8();
}

void Pause(int aMs)
{
    // A stop signal ends the pause at once (EINTR).
    struct timespec wait = {aMs / 1000, long(aMs % 1000) * 1000000L};
    ::nanosleep(&wait, nullptr);
}
} // namespace

const QStringList& PackageManagerJob::DatabaseLocks()
{
    static const QStringList kLocks{QStringLiteral("/var/lib/dpkg/lock-frontend"), QStringLiteral("/var/lib/dpkg/lock"),
                                    QStringLiteral("/var/cache/apt/archives/lock")};
    return kLocks;
}

PackageManagerJob::PackageManagerJob(const QString& aProgram, const QStringList& aArguments,
                                     const QProcessEnvironment& aEnvironment, const StopRequested& aStopRequested,
                                     const Waiting& aWaiting)
    : iProgram(aProgram)
    , iArguments(aArguments)
    , iEnvironment(aEnvironment)
    , iStopRequested(aStopRequested)
    , iWaiting(aWaiting)
{
}

QString PackageManagerJob::ProcessName(qint64 aPid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(aPid));
    QByteArray name;
    if (aPid > 0 && comm.open(QIODevice::ReadOnly))
        name = comm.read(64);
    if (name.endsWith('\n'))
        name.chop(1);
    if (name.isEmpty())
        return QStringLiteral("another program");
    // Any bytes but NUL may make a name.
    return OneLine(QString::fromUtf8(name));
}

QString PackageManagerJob::OneLine(QString aText)
{
    for (QChar& character : aText) {
        if (character.category() == QChar::Other_Control || character.category() == QChar::Other_Format)
            character = QLatin1Char('?');
    }
    return aText;
}

QString PackageManagerJob::CurrentHolder()
{
    for (const QString& lock : DatabaseLocks()) {
        const qint64 pid = LockHolder(lock);
        if (pid > 0)
            return QStringLiteral("%1, process %2").arg(ProcessName(pid)).arg(pid);
        if (pid < 0)
            return QStringLiteral("another program");
    }
    return QString();
}

void PackageManagerJob::ResumeStopped(pid_t aSession)
{
    for (const Seen& seen : InSession(aSession)) {
        if (seen.state == 'T')
            ::kill(pid_t(seen.pid), SIGCONT);
    }
}

bool PackageManagerJob::EndedBeforeItBegan(pid_t aSession, const QByteArray& aStamp) const
{
    // Frozen, the session can start nothing new: a fork under way when the
    // signal comes starts over once the session goes on, and a child that
    // has not yet turned into dpkg never will.
    ::kill(-aSession, SIGSTOP);
    // dpkg has begun when it runs, or when it has changed its database
    // already (apt may run it more than once).
    bool began = iProgram == kDpkg || DatabaseStamp() != aStamp;
    if (!began) {
        for (const Seen& seen : InSession(aSession))
            began = began || seen.program == kDpkg || seen.name == QLatin1String("dpkg");
    }
    if (began) {
        ::kill(-aSession, SIGCONT);
        return false;
    }
    ::kill(-aSession, SIGKILL);
    return true;
}

PackageManagerJob::Result PackageManagerJob::Run(const QDeadlineTimer& aDeadline) const
{
    Result result;
    // The wait for the database.
    QElapsedTimer waited;
    waited.start();
    bool waiting = false;
    for (;;) {
        if (iStopRequested()) {
            result.outcome = Result::Stopped;
            result.waitedMs = waiting ? waited.elapsed() : 0;
            return result;
        }
        const QString holder = CurrentHolder();
        if (holder.isEmpty())
            break;
        if (!waiting || holder != result.holder) {
            result.holder = holder;
            if (iWaiting)
                iWaiting(holder);
        }
        waiting = true;
        if (aDeadline.hasExpired()) {
            result.outcome = Result::Busy;
            result.waitedMs = waited.elapsed();
            return result;
        }
        Pause(int(qMin<qint64>(kLookIntervalMs, qMax<qint64>(1, aDeadline.remainingTime()))));
    }
    result.waitedMs = waiting ? waited.elapsed() : 0;

    QStringList arguments = iArguments;
    arguments.replaceInStrings(QStringLiteral("%WAIT%"), QString::number(qMax<qint64>(0, aDeadline.remainingTime() / 1000)));
    const QByteArray stamp = DatabaseStamp();
    SessionProcess process;
    process.setProcessEnvironment(iEnvironment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(iProgram, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        result.error = QStringLiteral("%1 cannot be started: %2").arg(iProgram, process.errorString());
        return result;
    }
    const pid_t session = pid_t(process.processId());
    bool killed = false;
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(100)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (!killed && !result.stopCame && iStopRequested()) {
            killed = EndedBeforeItBegan(session, stamp);
            result.stopCame = !killed;
        }
        // A fork under way when the session was frozen may leave its child
        // stopped once the session went on (the SIGCONT passed it by): dpkg
        // would wait for it, and the database stay locked, for ever.
        if (result.stopCame)
            ResumeStopped(session);
    }
    result.output = process.readAllStandardOutput();
    result.errorOutput = process.readAllStandardError();
    if (killed) {
        result.outcome = Result::Stopped;
        return result;
    }
    result.outcome = Result::Ran;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.ok = result.exitCode == 0;
    return result;
}
