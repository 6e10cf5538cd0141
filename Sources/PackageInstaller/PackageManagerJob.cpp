#include "PackageManagerJob.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {
// A process started as the leader of a session of its own, its output and
// error output going to the given files, SIGPIPE handled as by default (the
// installer ignores it). A starter of a unit (aStarter) ignores the signals
// that ask to stop: sent to the caller's whole session (its cgroup, at a
// logout), they would end it while the unit runs on, and the installer
// would take that for the unit's end.
class SessionProcess : public QProcess
{
public:
    SessionProcess(int aOutput, int aErrors, bool aStarter)
        : iOutput(aOutput)
        , iErrors(aErrors)
        , iStarter(aStarter)
    {
    }

protected:
    void setupChildProcess() override
    {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
        if (iStarter) {
            for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
                ::signal(stop, SIG_IGN);
        }
        ::dup2(iOutput, STDOUT_FILENO);
        ::dup2(iErrors, STDERR_FILENO);
    }

private:
    int iOutput;
    int iErrors;
    bool iStarter;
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

void Pause(int aMs)
{
    // A stop signal ends the pause at once (EINTR).
    struct timespec wait = {aMs / 1000, long(aMs % 1000) * 1000000L};
    ::nanosleep(&wait, nullptr);
}

// What a file the job's program wrote holds.
QByteArray WrittenTo(QTemporaryFile& aFile)
{
    return aFile.seek(0) ? aFile.readAll() : QByteArray();
}
} // namespace

const QStringList& PackageManagerJob::DatabaseLocks()
{
    static const QStringList kLocks{QStringLiteral("/var/lib/dpkg/lock-frontend"), QStringLiteral("/var/lib/dpkg/lock"),
                                    QStringLiteral("/var/cache/apt/archives/lock")};
    return kLocks;
}

const QStringList& PackageManagerJob::UnitVariables()
{
    static const QStringList kVariables{QStringLiteral("PATH"), QStringLiteral("DEBIAN_FRONTEND"),
                                        QStringLiteral("APT_LISTCHANGES_FRONTEND"), QStringLiteral("LC_ALL")};
    return kVariables;
}

PackageManagerJob::Road PackageManagerJob::MachineRoad(const QString& aRunFolder)
{
    Road road;
    road.systemd = QFileInfo(aRunFolder + QStringLiteral("/systemd/system")).isDir();
    road.logind = QFileInfo::exists(aRunFolder + QStringLiteral("/systemd/seats"));
    return road;
}

QStringList PackageManagerJob::Command(const Road& aRoad, const QString& aProgram, const QStringList& aArguments,
                                       const QProcessEnvironment& aEnvironment)
{
    if (!aRoad.systemd)
        return QStringList(aProgram) + aArguments;
    // A service of the system's manager: the manager's own child, in a
    // cgroup of its own, whatever happens to the caller's session. --pipe
    // hands it this process's input, output and error output, --wait gives
    // its exit status, --collect unloads it also when it failed.
    QStringList command{QStringLiteral("/usr/bin/systemd-run"),
                        QStringLiteral("--wait"),
                        QStringLiteral("--pipe"),
                        QStringLiteral("--collect"),
                        QStringLiteral("--quiet"),
                        QStringLiteral("--service-type=exec"),
                        QStringLiteral("--description=The package manager, for an update of Rovanta Dizidov")};
    for (const QString& name : UnitVariables()) {
        if (aEnvironment.contains(name))
            command << QStringLiteral("--setenv=%1=%2").arg(name, aEnvironment.value(name));
    }
    command << QStringLiteral("--");
    // While the job runs, nothing shuts the machine down (an administrator
    // who insists aside).
    if (aRoad.logind)
        command << QStringLiteral("/usr/bin/systemd-inhibit") << QStringLiteral("--what=shutdown")
                << QStringLiteral("--mode=block") << QStringLiteral("--who=Rovanta Dizidov")
                << QStringLiteral("--why=An update of Rovanta Dizidov is being installed");
    return command << aProgram << aArguments;
}

PackageManagerJob::PackageManagerJob(const QString& aProgram, const QStringList& aArguments,
                                     const QProcessEnvironment& aEnvironment, const StopRequested& aStopRequested,
                                     const Waiting& aWaiting, const Road& aRoad)
    : iProgram(aProgram)
    , iArguments(aArguments)
    , iEnvironment(aEnvironment)
    , iStopRequested(aStopRequested)
    , iWaiting(aWaiting)
    , iRoad(aRoad)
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

PackageManagerJob::Result PackageManagerJob::Run(const QDeadlineTimer& aDeadline) const
{
    Result result;
    // The wait for the database; a stop before the program starts ends the
    // job with nothing started.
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

    QTemporaryFile output;
    QTemporaryFile errors;
    if (!output.open() || !errors.open()) {
        result.error = QStringLiteral("no file for the output of %1: %2")
                           .arg(iProgram, output.isOpen() ? errors.errorString() : output.errorString());
        return result;
    }
    QStringList arguments = iArguments;
    arguments.replaceInStrings(QStringLiteral("%WAIT%"), QString::number(qMax<qint64>(0, aDeadline.remainingTime() / 1000)));
    const QStringList command = Command(iRoad, iProgram, arguments, iEnvironment);
    SessionProcess process(output.handle(), errors.handle(), iRoad.systemd);
    process.setProcessEnvironment(iEnvironment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (iStopRequested()) {
        result.outcome = Result::Stopped;
        return result;
    }
    process.start(command.first(), command.mid(1), QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        result.error = QStringLiteral("%1 cannot be started: %2").arg(command.first(), process.errorString());
        return result;
    }
    // Started, it runs to its end whatever comes: nothing here ends it.
    process.waitForFinished(-1);
    result.stopCame = iStopRequested();
    result.output = WrittenTo(output);
    result.errorOutput = WrittenTo(errors);
    result.outcome = Result::Ran;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.ok = result.exitCode == 0;
    result.lost = iRoad.systemd && process.exitStatus() != QProcess::NormalExit;
    return result;
}
