#include "PackageManagerJob.h"

#include "JobProcesses.h"
#include "SystemLog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// A process started as the leader of a session of its own, its output and
// error output going to the given descriptors (-1: to the pipes QProcess
// reads), SIGPIPE handled as by default (the installer ignores it). A tool
// that asks the system's manager (aStarter) ignores the signals that ask to
// stop: sent to the caller's whole session (its cgroup, at a logout), they
// would cut it short.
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
        if (iOutput >= 0)
            ::dup2(iOutput, STDOUT_FILENO);
        if (iErrors >= 0)
            ::dup2(iErrors, STDERR_FILENO);
    }

private:
    int iOutput;
    int iErrors;
    bool iStarter;
};

// How often a tool that asks the manager is looked at while it runs: a
// stop is heard within that much.
constexpr int kPollMs = 100;

// What systemd-run says when it could not reach the manager at all (its
// own socket nor the system's bus): it sent nothing, so nothing started.
const char kCannotConnect[] = "Failed to connect to bus";

// The exit statuses of a unit's main process that are the manager's own:
// it could not set the program up (its folder, its user, its namespaces,
// its program: systemd's EXIT_CHDIR to EXIT_CREDENTIALS), and the program
// never ran. A program of the job never ends with one (flock passes on the
// tools' own, or 128 + N for a signal).
constexpr int kFirstSetupFailure = 200;
constexpr int kLastSetupFailure = 243;

QByteArray ReadSmallFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
}

// A process other than this one that holds a lock (flock) of the folder
// aFolder, as /proc/locks lists them ("1: FLOCK ADVISORY READ <pid>
// <major>:<minor>:<inode> 0 EOF", the device's numbers hexadecimal); 0 when
// none does, -1 when the kernel does not name it.
qint64 FolderLockHolder(const QString& aFolder)
{
    struct stat folder = {};
    if (::stat(QFile::encodeName(aFolder).constData(), &folder) != 0)
        return 0;
    const QByteArray device = QByteArray::number(major(folder.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(folder.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(quint64(folder.st_ino));
    const QByteArray own = QByteArray::number(::getpid());
    for (const QByteArray& line : ReadSmallFile(QStringLiteral("/proc/locks")).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A lock that waits ("->") holds nothing yet.
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(5) != device)
            continue;
        if (fields.at(4) != own)
            return fields.at(4).toLongLong() > 0 ? fields.at(4).toLongLong() : -1;
    }
    return 0;
}

// The files that take the program's output and error output, made new in
// the job's folder; removed when the object goes, unless they are to stay.
class OutputFiles
{
public:
    OutputFiles(const QString& aFolder, const QString& aId)
        : iOutputName(QFile::encodeName(aId + QStringLiteral(".output")))
        , iErrorsName(QFile::encodeName(aId + QStringLiteral(".errors")))
        , iStatusName(QFile::encodeName(aId + QStringLiteral(".status")))
    {
        iFolder = ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (iFolder < 0) {
            iError = errno;
            return;
        }
        for (auto* file : {&iOutput, &iErrors, &iStatus}) {
            const QByteArray& name = file == &iOutput ? iOutputName : file == &iErrors ? iErrorsName : iStatusName;
            *file = ::openat(iFolder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (*file < 0) {
                iError = errno;
                return;
            }
        }
    }
    ~OutputFiles()
    {
        if (iFolder >= 0 && !iKept) {
            if (iOutput >= 0)
                ::unlinkat(iFolder, iOutputName.constData(), 0);
            if (iErrors >= 0)
                ::unlinkat(iFolder, iErrorsName.constData(), 0);
            if (iStatus >= 0)
                ::unlinkat(iFolder, iStatusName.constData(), 0);
        }
        for (const int fd : {iOutput, iErrors, iStatus, iFolder}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    bool IsOpen() const { return iStatus >= 0; }
    int Error() const { return iError; }
    int Output() const { return iOutput; }
    int Errors() const { return iErrors; }
    int Status() const { return iStatus; }
    // Hands aKeeper what the file aFd holds from aAt up to the size it has
    // now (a program left running may write on: it is not waited for), a
    // block at a time; aAt then points past it.
    template <typename Keeper>
    static void Read(int aFd, off_t& aAt, Keeper& aKeeper)
    {
        struct stat now = {};
        if (::fstat(aFd, &now) != 0)
            return;
        static thread_local char buffer[65536];
        while (aAt < now.st_size) {
            const ssize_t got = ::pread(aFd, buffer, size_t(qMin<off_t>(sizeof buffer, now.st_size - aAt)), aAt);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            aKeeper.Add(buffer, got);
            aAt += got;
        }
    }
    // The files stay when the object goes (a program that may still run
    // writes them).
    void Keep() { iKept = true; }

private:
    QByteArray iOutputName;
    QByteArray iErrorsName;
    QByteArray iStatusName;
    int iFolder = -1;
    int iOutput = -1;
    int iErrors = -1;
    int iStatus = -1;
    int iError = 0;
    bool iKept = false;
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

// The holder of a lock, aPid as LockHolder() gives it (not 0), as the job
// names it: "<name>, process <id>", or "another program" when the kernel does
// not name it.
QString HolderNamed(qint64 aPid)
{
    return aPid > 0 ? QStringLiteral("%1, process %2").arg(PackageManagerJob::ProcessName(aPid)).arg(aPid)
                    : QStringLiteral("another program");
}

} // namespace

// The program's output files as the job reads them while the program runs:
// what it keeps of each, the lines in between sent to the system log.
struct PackageManagerJob::Streams
{
    Streams(const OutputFiles& aFiles, const Keeping& aKeeping, const QString& aProgram)
        : files(aFiles)
        , log(aKeeping.log)
        , output(aKeeping.bounds, &log, QFile::encodeName(QFileInfo(aProgram).fileName()) + " output: ")
        , errors(aKeeping.bounds, &log, QFile::encodeName(QFileInfo(aProgram).fileName()) + " errors: ")
    {
    }
    // What the program wrote since the last look.
    void Drain()
    {
        OutputFiles::Read(files.Output(), outputAt, output);
        OutputFiles::Read(files.Errors(), errorsAt, errors);
        OutputFiles::Read(files.Status(), statusAt, status);
    }
    // The last of it, and what is kept of it all.
    void Finish(Result& aResult)
    {
        Drain();
        output.Finish();
        errors.Finish();
        status.Finish();
        aResult.output = output.Kept();
        aResult.errorOutput = errors.Kept();
        aResult.status = status;
    }

    const OutputFiles& files;
    SystemLog log;
    OutputKeeper output;
    OutputKeeper errors;
    PackageManagerStatus status;
    off_t outputAt = 0;
    off_t errorsAt = 0;
    off_t statusAt = 0;
};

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

PackageManagerJob::Road PackageManagerJob::MachineRoad(const QString& aRunFolder, const QString& aProcFolder)
{
    // Process 1 by its name, or by its program's (a link that names it
    // " (deleted)" once an upgrade replaced it).
    const QString init = aProcFolder + QStringLiteral("/1");
    bool systemd = ReadSmallFile(init + QStringLiteral("/comm")).trimmed() == "systemd";
    if (!systemd) {
        char target[4096];
        const ssize_t length
            = ::readlink(QFile::encodeName(init + QStringLiteral("/exe")).constData(), target, sizeof target - 1);
        QByteArray program = length > 0 ? QByteArray(target, int(length)) : QByteArray();
        if (program.endsWith(" (deleted)"))
            program.chop(10);
        systemd = program.endsWith("/systemd");
    }
    // A chroot sees other files than the manager's units would.
    struct stat initRoot = {};
    struct stat ownRoot = {};
    const bool sameRoot = ::stat(QFile::encodeName(init + QStringLiteral("/root")).constData(), &initRoot) != 0
        || ::stat("/", &ownRoot) != 0 || (initRoot.st_dev == ownRoot.st_dev && initRoot.st_ino == ownRoot.st_ino);
    Road road;
    road.systemd = systemd && sameRoot && QFileInfo(aRunFolder + QStringLiteral("/systemd/system")).isDir();
    road.logind = QFileInfo::exists(aRunFolder + QStringLiteral("/systemd/seats"));
    return road;
}

PackageManagerJob::Manager PackageManagerJob::SystemManager()
{
    return Manager();
}

PackageManagerJob::Keeping PackageManagerJob::SystemKeeping()
{
    return Keeping();
}

QString PackageManagerJob::UnitName(const QString& aId)
{
    return QStringLiteral("rd-package-manager-%1.service").arg(aId);
}

QString PackageManagerJob::OutputFile(const QString& aFolder, const QString& aId)
{
    return aFolder + QLatin1Char('/') + aId + QStringLiteral(".output");
}

QString PackageManagerJob::ErrorFile(const QString& aFolder, const QString& aId)
{
    return aFolder + QLatin1Char('/') + aId + QStringLiteral(".errors");
}

QString PackageManagerJob::StatusFile(const QString& aFolder, const QString& aId)
{
    return aFolder + QLatin1Char('/') + aId + QStringLiteral(".status");
}

QStringList PackageManagerJob::Command(const Road& aRoad, const QString& aFolder, const QString& aId,
                                       const QString& aProgram, const QStringList& aArguments,
                                       const QProcessEnvironment& aEnvironment)
{
    // The job's folder stays locked for as long as the program runs: flock
    // takes the lock, starts the program as its child without the lock's
    // descriptor (--close), so that nothing the program starts holds it,
    // waits for it and ends with its exit status.
    // Then the shell opens the status channel's file as the descriptor
    // kStatusFd (never inherited further: apt closes it before it runs
    // anything, dpkg marks its own close-on-exec) and runs the program; its
    // path is the shell's $0, never a part of the command text.
    const QStringList locked{QStringLiteral("/usr/bin/flock"),
                             QStringLiteral("--shared"),
                             QStringLiteral("--close"),
                             aFolder,
                             QStringLiteral("/bin/sh"),
                             QStringLiteral("-c"),
                             QStringLiteral("exec %1>>\"$0\" && exec \"$@\"").arg(kStatusFd),
                             StatusFile(aFolder, aId),
                             aProgram};
    if (!aRoad.systemd)
        return locked + aArguments;
    // A service of the system's manager: the manager's own child, in a
    // cgroup of its own, whatever happens to the caller's session. Started
    // without waiting for its end, which its own state tells: kept after
    // its end (--remain-after-exit; a failed unit stays anyway), until it
    // is read. Its removal, or a stop, ends its main process alone (what a
    // maintainer script started in the background lives on, and dpkg runs
    // to its end when someone stops apt). Its output goes to the job's
    // files, which the manager opens.
    QStringList command{QStringLiteral("/usr/bin/systemd-run"),
                        QStringLiteral("--unit=") + UnitName(aId),
                        QStringLiteral("--quiet"),
                        QStringLiteral("--service-type=exec"),
                        QStringLiteral("--remain-after-exit"),
                        QStringLiteral("--property=KillMode=process"),
                        QStringLiteral("--description=The package manager, for an update of Rovanta Dizidov"),
                        QStringLiteral("--property=StandardOutput=file:") + OutputFile(aFolder, aId),
                        QStringLiteral("--property=StandardError=file:") + ErrorFile(aFolder, aId)};
    for (const QString& name : UnitVariables()) {
        if (aEnvironment.contains(name))
            command << QStringLiteral("--setenv=%1=%2").arg(name, aEnvironment.value(name));
    }
    // The manager hands every unit the machine's locale (/etc/locale.conf,
    // /etc/default/locale), LANGUAGE too, which outranks LC_ALL for the
    // tools' messages: it goes unless the job's environment sets it.
    if (!aEnvironment.contains(QStringLiteral("LANGUAGE")))
        command << QStringLiteral("--property=UnsetEnvironment=LANGUAGE");
    command << QStringLiteral("--");
    // While the job runs, nothing shuts the machine down (an administrator
    // who insists aside). The inhibitor comes before flock, so that flock's
    // exit status (128 + N for a signal that ended the program) is the
    // unit's own: systemd-inhibit passes its child's exit status on, and
    // closes every other descriptor for it (the status channel is opened
    // after it).
    if (aRoad.logind)
        command << QStringLiteral("/usr/bin/systemd-inhibit") << QStringLiteral("--what=shutdown")
                << QStringLiteral("--mode=block") << QStringLiteral("--who=Rovanta Dizidov")
                << QStringLiteral("--why=An update of Rovanta Dizidov is being installed");
    return command << locked << aArguments;
}

PackageManagerJob::UnitState PackageManagerJob::ReadUnitState(const QByteArray& aShown)
{
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray& line : aShown.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).trimmed());
    }
    UnitState state;
    const QByteArray load = values.value("LoadState");
    if (load.isEmpty())
        return state;
    if (load != "loaded") {
        state.phase = UnitState::Gone;
        return state;
    }
    const QByteArray active = values.value("ActiveState");
    state.activeState = QString::fromUtf8(active);
    state.result = QString::fromUtf8(values.value("Result"));
    const bool ended
        = active == "inactive" || active == "failed" || (active == "active" && values.value("SubState") == "exited");
    // A unit whose start is still queued is inactive too.
    const bool queued = values.value("Job").toLongLong() > 0;
    bool known = false;
    const int code = values.value("ExecMainCode").toInt(&known);
    if (!ended || (queued && (!known || code == 0))) {
        state.phase = UnitState::Running;
        return state;
    }
    // CLD_EXITED, CLD_KILLED, CLD_DUMPED; none when it never ran. Kept
    // after its end (RemainAfterExit), a unit is inactive only once it was
    // stopped or its failure reset: it says nothing sure of its program's
    // end then (a stop's SIGTERM, or its own status before the stop).
    if (!known || code == 0) {
        state.phase = UnitState::NeverRan;
        return state;
    }
    bool number = false;
    const int status = values.value("ExecMainStatus").toInt(&number);
    if (code == CLD_EXITED && number && status >= kFirstSetupFailure && status <= kLastSetupFailure) {
        state.phase = UnitState::NeverRan;
        state.exitCode = status;
        return state;
    }
    if (active == "inactive") {
        state.phase = UnitState::Stopped;
        return state;
    }
    state.phase = UnitState::Ended;
    state.exitCode = code == CLD_EXITED && number ? status : -1;
    return state;
}

PackageManagerJob::PackageManagerJob(const QString& aProgram, const QStringList& aArguments,
                                     const QProcessEnvironment& aEnvironment, const QString& aFolder,
                                     const StopRequested& aStopRequested, const Waiting& aWaiting,
                                     const Unanswered& aUnanswered, const Road& aRoad, const Manager& aManager,
                                     const Keeping& aKeeping)
    : iProgram(aProgram)
    , iArguments(aArguments)
    , iEnvironment(aEnvironment)
    , iFolder(aFolder)
    , iStopRequested(aStopRequested)
    , iWaiting(aWaiting)
    , iUnanswered(aUnanswered)
    , iRoad(aRoad)
    , iManager(aManager)
    , iKeeping(aKeeping)
{
}

QString PackageManagerJob::ProcessName(qint64 aPid)
{
    const QString name = JobProcesses::Name(aPid);
    return name.isEmpty() ? QStringLiteral("another program") : name;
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
        if (pid != 0)
            return HolderNamed(pid);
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
        if (iStopRequested(false)) {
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
                iWaiting(holder, QString(), Holds::Database);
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

    // A name of its own for this start: its unit's, and its files'.
    const QString id = QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    OutputFiles files(iFolder, id);
    if (!files.IsOpen()) {
        result.error = QStringLiteral("no file for the output of %1 in %2: %3")
                           .arg(iProgram, iFolder, QString::fromLocal8Bit(std::strerror(files.Error())));
        return result;
    }
    QStringList arguments = iArguments;
    arguments.replaceInStrings(QStringLiteral("%WAIT%"), QString::number(qMax<qint64>(0, aDeadline.remainingTime() / 1000)));
    const QStringList command = Command(iRoad, iFolder, id, iProgram, arguments, iEnvironment);
    if (iStopRequested(false)) {
        result.outcome = Result::Stopped;
        return result;
    }
    // Where systemd-run finds no manager to connect to, it started nothing:
    // the program runs as a child then.
    Streams streams(files, iKeeping, iProgram);
    if (!iRoad.systemd || !RunUnit(command, UnitName(id), streams, result))
        RunChild(Command(Road(), iFolder, id, iProgram, arguments, iEnvironment), files.Output(), files.Errors(),
                 streams, result);
    if (result.outcome != Result::Ran)
        return result;
    result.stopCame = iStopRequested(false);
    streams.Finish(result);
    result.ok = result.exitCode == 0 && !result.lost && !result.endedFromOutside;
    // A program that may run still goes on writing them.
    if (result.lost)
        files.Keep();
    return result;
}

void PackageManagerJob::RunChild(const QStringList& aCommand, int aOutput, int aErrors, Streams& aStreams,
                                 Result& aResult) const
{
    // flock, which holds the job's folder's lock while it runs the program.
    SessionProcess process(aOutput, aErrors, false);
    process.setProcessEnvironment(iEnvironment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(aCommand.first(), aCommand.mid(1), QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        aResult.error = QStringLiteral("%1 cannot be started: %2").arg(aCommand.first(), process.errorString());
        return;
    }
    // Started, it runs to its end whatever comes: nothing here ends it. What
    // it writes is read as it comes.
    while (process.state() != QProcess::NotRunning) {
        if (!process.waitForFinished(kFollowIntervalMs))
            aStreams.Drain();
    }
    aResult.outcome = Result::Ran;
    aResult.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The manager's silence during a job: since when it has not answered
// (invalid while it answers), and whether the job said so.
struct PackageManagerJob::Silence
{
    QElapsedTimer since;
    bool told = false;
};

// What a tool that asks the system's manager (systemd-run, systemctl) did.
struct PackageManagerJob::Asked
{
    bool started = false;
    bool ran = false; // it was started and ended on its own
    bool left = false; // the job ended it: a stop came while the manager did not answer
    int exitCode = -1;
    QByteArray output;
    QByteArray errorOutput;
};

bool PackageManagerJob::RunUnit(const QStringList& aCommand, const QString& aUnit, Streams& aStreams,
                                Result& aResult) const
{
    Silence silence;
    QStringList start = aCommand;
    start.first() = iManager.run;
    // A stop came while the manager did not answer the start: the unit may
    // still be started once it answers.
    const auto leftPending = [&aResult, &aUnit] {
        aResult.outcome = Result::Ran;
        aResult.lost = aResult.startPending = true;
        aResult.unit = aUnit;
        return true;
    };
    UnitState state;
    for (int tries = 1;; ++tries) {
        const Asked started = Ask(start, silence, aUnit, true);
        if (started.left)
            return leftPending();
        if (!started.started) {
            aResult.error = QString::fromLocal8Bit(started.errorOutput);
            return true;
        }
        if (started.ran && started.exitCode == 0) {
            state.phase = UnitState::Running;
            break;
        }
        const QString said = QString::fromLocal8Bit(started.errorOutput).trimmed().right(2000);
        if (said.contains(QLatin1String(kCannotConnect)))
            return false;
        // systemd-run failed, or a signal ended it: its connection may have
        // broken once the manager had the unit, or before. Whether it did is
        // asked until the manager answers.
        bool left = false;
        state = LookUntilAnswered(aUnit, silence, true, left);
        if (left)
            return leftPending();
        if (state.phase != UnitState::Gone)
            break;
        if (tries >= iManager.startTries) {
            aResult.error = said.isEmpty()
                ? QStringLiteral("%1 failed with status %2").arg(iManager.run).arg(started.exitCode)
                : said;
            return true;
        }
    }
    aResult.unit = aUnit;
    Follow(aUnit, state, silence, aStreams, aResult);
    return true;
}

void PackageManagerJob::Follow(const QString& aUnit, UnitState aState, Silence& aSilence, Streams& aStreams,
                               Result& aResult) const
{
    // Followed by its own state to its end. A manager that cannot be asked
    // now (it re-executes itself) is asked again; a unit the manager no
    // longer has (twice, a moment apart) was removed from outside.
    int gone = 0;
    for (;;) {
        if (aState.phase == UnitState::Ended || aState.phase == UnitState::NeverRan
            || aState.phase == UnitState::Stopped)
            break;
        gone = aState.phase == UnitState::Gone ? gone + 1 : 0;
        if (gone >= 2)
            break;
        Pause(kFollowIntervalMs);
        aStreams.Drain();
        bool left = false;
        aState = Look(aUnit, aSilence, false, left);
        if (left) {
            aResult.outcome = Result::Ran;
            aResult.lost = true;
            return;
        }
    }
    // Its main process has ended; what it started may not have (dpkg, when
    // a stop from outside ended apt alone; a process a maintainer script
    // left, which takes dpkg's lock). Its end comes once nothing of it holds
    // the package database or the job's folder any more: who holds it is
    // told, once for each.
    QString told;
    for (;;) {
        Holds holds = Holds::Database;
        const QString holder = LeftHolder(aUnit, holds);
        if (holder.isEmpty())
            break;
        if (holder != told) {
            told = holder;
            if (iWaiting)
                iWaiting(holder, aUnit, holds);
        }
        if (iStopRequested(true)) {
            aResult.outcome = Result::Ran;
            aResult.lost = true;
            aResult.leftHolder = holder;
            aResult.leftHolds = holds;
            return;
        }
        Pause(kFollowIntervalMs);
        aStreams.Drain();
    }
    if (aState.phase != UnitState::Gone)
        Remove(aUnit, aState.activeState, aSilence);
    if (aState.phase == UnitState::NeverRan && aState.exitCode >= 0) {
        aResult.error = QStringLiteral("the system's manager could not set %1 up to run in the unit %2: it ended with "
                                       "its own exit status %3, and %1 never ran")
                            .arg(iProgram, aUnit)
                            .arg(aState.exitCode);
        return;
    }
    if (aState.phase == UnitState::NeverRan) {
        aResult.error = QStringLiteral("the unit %1 ended before %2 could be started (%3)")
                            .arg(aUnit, iProgram, aState.result.isEmpty() ? QStringLiteral("no result") : aState.result);
        return;
    }
    aResult.outcome = Result::Ran;
    aResult.endedFromOutside = aState.phase != UnitState::Ended;
    aResult.exitCode = aState.phase == UnitState::Ended ? aState.exitCode : -1;
}

QString PackageManagerJob::LeftHolder(const QString& aUnit, Holds& aHolds) const
{
    const JobProcesses processes = JobProcesses::Unit(aUnit);
    for (const QString& lock : DatabaseLocks()) {
        const qint64 pid = LockHolder(lock);
        if (pid > 0 && processes.Contains(pid)) {
            aHolds = Holds::Database;
            return HolderNamed(pid);
        }
    }
    const qint64 folder = FolderLockHolder(iFolder);
    if (folder == 0)
        return QString();
    aHolds = Holds::Folder;
    return HolderNamed(folder);
}

void PackageManagerJob::RemoveEndedUnits(const QStringList& aIds) const
{
    if (!iRoad.systemd)
        return;
    Silence silence;
    for (const QString& id : aIds) {
        const QString unit = UnitName(id);
        bool left = false;
        const UnitState state = Look(unit, silence, false, left);
        if (left)
            return;
        if (state.phase == UnitState::Ended || state.phase == UnitState::NeverRan)
            Remove(unit, state.activeState, silence);
    }
}

PackageManagerJob::Asked PackageManagerJob::Ask(const QStringList& aCommand, Silence& aSilence, const QString& aUnit,
                                                bool aStarting) const
{
    // The manager has not answered for a while: said once until it
    // answers again; a stop signal then ends the wait.
    const auto leaveNow = [this, &aSilence, &aUnit, aStarting] {
        if (aSilence.since.elapsed() < iManager.silenceMs)
            return false;
        if (!aSilence.told) {
            aSilence.told = true;
            if (iUnanswered)
                iUnanswered(aUnit, aStarting);
        }
        return iStopRequested(true);
    };
    Asked asked;
    if (!aSilence.since.isValid())
        aSilence.since.start();
    if (leaveNow()) {
        asked.left = true;
        return asked;
    }
    SessionProcess process(-1, -1, true);
    process.setProcessEnvironment(iEnvironment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(aCommand.first(), aCommand.mid(1), QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        asked.errorOutput
            = QStringLiteral("%1 cannot be started: %2").arg(aCommand.first(), process.errorString()).toLocal8Bit();
        return asked;
    }
    asked.started = true;
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(kPollMs)) {
        if (process.state() != QProcess::NotRunning && leaveNow()) {
            // It ignores the signals that ask to stop; it is this
            // process's own child.
            process.kill();
            process.waitForFinished(10 * kPollMs);
            asked.left = true;
            return asked;
        }
    }
    asked.ran = process.exitStatus() == QProcess::NormalExit;
    asked.exitCode = asked.ran ? process.exitCode() : -1;
    asked.output = process.readAllStandardOutput();
    asked.errorOutput = process.readAllStandardError();
    if (asked.ran && asked.exitCode == 0) {
        aSilence.since.invalidate();
        aSilence.told = false;
    }
    return asked;
}

PackageManagerJob::UnitState PackageManagerJob::Look(const QString& aUnit, Silence& aSilence, bool aStarting,
                                                     bool& aLeft) const
{
    const Asked shown = Ask({iManager.control, QStringLiteral("show"),
                             QStringLiteral("--property=LoadState,ActiveState,SubState,Result,ExecMainCode,"
                                            "ExecMainStatus,Job"),
                             aUnit},
                            aSilence, aUnit, aStarting);
    aLeft = shown.left;
    return shown.ran && shown.exitCode == 0 ? ReadUnitState(shown.output) : UnitState();
}

PackageManagerJob::UnitState PackageManagerJob::LookUntilAnswered(const QString& aUnit, Silence& aSilence,
                                                                  bool aStarting, bool& aLeft) const
{
    for (;;) {
        const UnitState state = Look(aUnit, aSilence, aStarting, aLeft);
        if (aLeft || state.phase != UnitState::Unknown)
            return state;
        Pause(kFollowIntervalMs);
    }
}

void PackageManagerJob::Remove(const QString& aUnit, const QString& aActiveState, Silence& aSilence) const
{
    // Stopped when it stays active after its end, its failure reset when it
    // failed: either way the manager then lets it go, at once or once what
    // its program left running has ended (it is inactive until then).
    QString active = aActiveState;
    for (int attempt = 0; attempt < kRemoveTries && active != QLatin1String("inactive"); ++attempt) {
        if (attempt > 0)
            Pause(kFollowIntervalMs);
        const QString how = active == QLatin1String("failed") ? QStringLiteral("reset-failed") : QStringLiteral("stop");
        if (Ask({iManager.control, how, aUnit}, aSilence, aUnit, false).left)
            return;
        bool left = false;
        const UnitState now = Look(aUnit, aSilence, false, left);
        if (left || now.phase == UnitState::Gone)
            return;
        if (now.phase != UnitState::Unknown)
            active = now.activeState;
    }
}
