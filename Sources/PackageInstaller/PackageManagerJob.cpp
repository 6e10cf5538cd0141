#include "PackageManagerJob.h"

#include "JobProcesses.h"
#include "OutputFiles.h"
#include "ProcessWatch.h"
#include "SystemLog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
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

// The holder of a lock, aPid as LockHolder() gives it (not 0), as the job
// names it: "<name>, process <id>", or "another program" when the kernel does
// not name it.
QString HolderNamed(qint64 aPid)
{
    return aPid > 0 ? QStringLiteral("%1, process %2").arg(PackageManagerJob::ProcessName(aPid)).arg(aPid)
                    : QStringLiteral("another program");
}

} // namespace

// The program's output files as the job reads them while the program runs
// (on a thread of their own, OutputFiles::Follow): what it keeps of each,
// the lines in between sent to the system log; and its status channel, read
// on the job's own thread as it follows the program.
struct PackageManagerJob::Streams
{
    Streams(OutputFiles& aFiles, const Keeping& aKeeping, const QString& aProgram)
        : files(aFiles)
        , log(aKeeping.log, QByteArrayLiteral("PackageInstaller"), aKeeping.logBounds)
        , output(aKeeping.bounds, &log, QFile::encodeName(QFileInfo(aProgram).fileName()) + " output: ")
        , errors(aKeeping.bounds, &log, QFile::encodeName(QFileInfo(aProgram).fileName()) + " errors: ")
    {
        files.Follow(output, errors);
    }
    ~Streams() { files.Stop(); }
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;
    // What the program said on its status channel since the last look.
    void Drain() { files.ReadStatus(status); }
    // The last of it, and what is kept of it all.
    void Finish(Result& aResult)
    {
        files.Stop();
        Drain();
        output.Finish();
        errors.Finish();
        status.Finish();
        aResult.output = output.Kept();
        aResult.errorOutput = errors.Kept();
        aResult.status = status;
    }

    OutputFiles& files;
    SystemLog log;
    OutputKeeper output;
    OutputKeeper errors;
    PackageManagerStatus status;
};

// What the job watches while its program runs (Looked()): what the program
// writes, which processes are the job's, since when another program holds
// the package database (-1: none does) and whom the job told of, the step
// the package manager is at (the status channel's count of changes when the
// job last looked, since when it is at it, and when it is told next), and
// since when a stop signal came (-1: none came). Times in milliseconds on
// the watch's clock.
struct PackageManagerJob::Watch
{
    explicit Watch(Streams& aStreams)
        : streams(aStreams)
    {
        clock.start();
    }
    // The time another program held the package database, up to now, added
    // to what the job waited.
    void EndWait(Result& aResult)
    {
        if (waitingSince >= 0)
            aResult.waitedMs += clock.elapsed() - waitingSince;
        waitingSince = -1;
    }

    Streams& streams;
    JobProcesses processes;
    QElapsedTimer clock;
    qint64 waitingSince = -1;
    QStringList told;
    int changes = 0;
    qint64 stepSince = 0;
    qint64 nextTold = 0;
    qint64 stopSince = -1;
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

PackageManagerJob::Timings PackageManagerJob::SystemTimings()
{
    return Timings();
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
    // anything, dpkg marks its own close-on-exec) and runs the program. Each
    // of its words is quoted whole (a single quote in it closed, quoted in
    // double quotes and opened again), and the text holds no "$", which a
    // unit read back from its file after the manager re-executed itself
    // would get as "\$".
    const auto word = [](QString aWord) {
        return QLatin1Char('\'') + aWord.replace(QLatin1Char('\''), QLatin1String("'\"'\"'")) + QLatin1Char('\'');
    };
    QString script = QStringLiteral("exec %1>>%2 && exec").arg(kStatusFd).arg(word(StatusFile(aFolder, aId)));
    for (const QString& part : QStringList(aProgram) + aArguments)
        script += QLatin1Char(' ') + word(part);
    const QStringList locked{QStringLiteral("/usr/bin/flock"),
                             QStringLiteral("--shared"),
                             QStringLiteral("--close"),
                             aFolder,
                             QStringLiteral("/bin/sh"),
                             QStringLiteral("-c"),
                             script};
    if (!aRoad.systemd)
        return locked;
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
    return command << locked;
}

PackageManagerJob::PackageManagerJob(const QString& aProgram, const QStringList& aArguments,
                                     const QProcessEnvironment& aEnvironment, const QString& aFolder,
                                     const StopRequested& aStopRequested, const Waiting& aWaiting,
                                     const Unanswered& aUnanswered, const Working& aWorking, const Road& aRoad,
                                     const Manager& aManager, const Keeping& aKeeping, const Timings& aTimings,
                                     const QStringList& aLocks)
    : iProgram(aProgram)
    , iArguments(aArguments)
    , iEnvironment(aEnvironment)
    , iFolder(aFolder)
    , iStopRequested(aStopRequested)
    , iWaiting(aWaiting)
    , iUnanswered(aUnanswered)
    , iWorking(aWorking)
    , iRoad(aRoad)
    , iManager(aManager)
    , iKeeping(aKeeping)
    , iTimings(aTimings)
    , iLocks(aLocks)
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
    return HolderOf(DatabaseLocks());
}

QString PackageManagerJob::HolderOf(const QStringList& aLocks)
{
    for (const QString& lock : aLocks) {
        const qint64 pid = LockHolder(lock);
        if (pid != 0)
            return HolderNamed(pid);
    }
    return QString();
}

void PackageManagerJob::Pause(int aMs)
{
    // A stop signal ends the pause at once (EINTR).
    struct timespec wait = {aMs / 1000, long(aMs % 1000) * 1000000L};
    ::nanosleep(&wait, nullptr);
}

bool PackageManagerJob::WaitForDatabase(const QDeadlineTimer& aDeadline, Result& aResult) const
{
    QElapsedTimer waited;
    waited.start();
    bool waiting = false;
    for (;;) {
        if (iStopRequested(false)) {
            aResult.outcome = Result::Stopped;
            aResult.waitedMs = waiting ? waited.elapsed() : 0;
            return false;
        }
        const QString holder = HolderOf(iLocks);
        if (holder.isEmpty())
            break;
        if (!waiting || holder != aResult.holder) {
            aResult.holder = holder;
            if (iWaiting)
                iWaiting(holder, QString(), Holds::Database, false);
        }
        waiting = true;
        if (aDeadline.hasExpired()) {
            aResult.outcome = Result::Busy;
            aResult.waitedMs = waited.elapsed();
            return false;
        }
        Pause(int(qMin<qint64>(kLookIntervalMs, qMax<qint64>(1, aDeadline.remainingTime()))));
    }
    aResult.waitedMs = waiting ? waited.elapsed() : 0;
    return true;
}

PackageManagerJob::Result PackageManagerJob::Run(const QDeadlineTimer& aDeadline) const
{
    // A stop before the program starts ends the job with nothing started.
    Result result;
    if (!WaitForDatabase(aDeadline, result))
        return result;
    const bool waiting = !result.holder.isEmpty();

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
    Watch watch(streams);
    if (waiting)
        watch.told << result.holder;
    watch.processes = JobProcesses::Unit(UnitName(id));
    if (!iRoad.systemd || !RunUnit(command, UnitName(id), watch, result))
        RunChild(Command(Road(), iFolder, id, iProgram, arguments, iEnvironment), files.Output(), files.Errors(), watch,
                 result);
    watch.EndWait(result);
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

void PackageManagerJob::RunChild(const QStringList& aCommand, int aOutput, int aErrors, Watch& aWatch,
                                 Result& aResult) const
{
    // flock, which holds the job's folder's lock while it runs the program:
    // the leader of a session of its own, its output and error output the
    // job's files, no input, the signals this process handles or ignores
    // (SIGPIPE) handled as by default, none blocked. It is this process's
    // child, which nothing here ever signals or waits for without a bound:
    // a job that leaves it leaves it running.
    std::vector<QByteArray> strings;
    for (const QString& argument : aCommand)
        strings.push_back(QFile::encodeName(argument));
    const size_t arguments = strings.size();
    for (const QString& variable : iEnvironment.toStringList())
        strings.push_back(QFile::encodeName(variable));
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (size_t i = 0; i < strings.size(); ++i)
        (i < arguments ? argv : envp).push_back(strings[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, aOutput, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, aErrors, STDERR_FILENO);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGIO})
        sigaddset(&defaults, signal);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        aResult.error = QStringLiteral("%1 cannot be started: %2")
                            .arg(aCommand.first(), QString::fromLocal8Bit(std::strerror(failed)));
        return;
    }
    aWatch.processes = JobProcesses::Session(pid);
    // Its end wakes the wait between two looks at once (through a
    // descriptor of the process, where the kernel gives one); a stop signal
    // does too (EINTR).
    const int exitFd = Platform::ProcessWatch::OpenDescriptor(pid);
    const auto closeExitFd = qScopeGuard([exitFd] {
        if (exitFd >= 0)
            ::close(exitFd);
    });
    // Followed to its end, what it writes read as it comes, unless a stop
    // signal's grace passes first.
    int status = 0;
    bool known = true;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR) {
            // Reaped by someone else: how it ended is not known.
            known = false;
            break;
        }
        if (Looked(aWatch, aResult))
            return;
        if (exitFd >= 0) {
            struct pollfd exit = {exitFd, POLLIN, 0};
            ::poll(&exit, 1, kFollowIntervalMs);
        } else {
            Pause(kFollowIntervalMs);
        }
    }
    aResult.outcome = Result::Ran;
    // What flock started may go on without it (killed from outside, or by a
    // maintainer script: apt and dpkg go on), and so may dpkg after apt's
    // end: the job ends once nothing of its session holds the package
    // database.
    if (!WaitForWhatIsLeft(aWatch, QString(), aResult))
        return;
    aResult.endedFromOutside = !known || WIFSIGNALED(status);
    aResult.exitCode = known && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PackageManagerJob::Looked(Watch& aWatch, Result& aResult) const
{
    aWatch.streams.Drain();
    const qint64 now = aWatch.clock.elapsed();
    const PackageManagerStatus& status = aWatch.streams.status;
    // Until dpkg has run, a lock another program holds is one the program
    // waits for (apt for dpkg's locks, for as long as it was told).
    QString other;
    for (int i = 0; !status.DpkgRan() && other.isEmpty() && i < iLocks.size(); ++i) {
        const qint64 pid = LockHolder(iLocks.at(i));
        if (pid != 0 && !aWatch.processes.Contains(pid))
            other = HolderNamed(pid);
    }
    if (other.isEmpty()) {
        aWatch.EndWait(aResult);
    } else {
        if (aWatch.waitingSince < 0)
            aWatch.waitingSince = now;
        aResult.holder = other;
        if (!aWatch.told.contains(other)) {
            aWatch.told << other;
            if (iWaiting)
                iWaiting(other, QString(), Holds::Database, false);
        }
    }
    // What the package manager does, once it has stayed at one step for a
    // while, and again as the time grows.
    const auto work = [&aWatch, &status, now] {
        Work at;
        at.package = status.Package();
        at.step = status.CurrentStep();
        at.atStepMs = now - aWatch.stepSince;
        at.scriptMs = at.step == PackageManagerStatus::Step::None ? -1 : aWatch.processes.ScriptRunningMs(at.package);
        return at;
    };
    if (status.Changes() != aWatch.changes) {
        aWatch.changes = status.Changes();
        aWatch.stepSince = now;
        aWatch.nextTold = iTimings.stepNamedMs;
    } else if (status.CurrentStep() != PackageManagerStatus::Step::None && now - aWatch.stepSince >= aWatch.nextTold) {
        if (iWorking)
            iWorking(work());
        while (aWatch.nextTold <= now - aWatch.stepSince)
            aWatch.nextTold += qMax(1, iTimings.stepAgainMs);
    }
    // A stop signal: the program may end within the grace; else the job
    // leaves it to run, noting what it was at.
    if (aWatch.stopSince < 0 && iStopRequested(true))
        aWatch.stopSince = now;
    if (aWatch.stopSince < 0 || now - aWatch.stopSince < iTimings.stopGraceMs)
        return false;
    aWatch.EndWait(aResult);
    aResult.outcome = Result::Ran;
    aResult.lost = aResult.leftRunning = true;
    aResult.leftAt = work();
    return true;
}

bool PackageManagerJob::WaitForWhatIsLeft(Watch& aWatch, const QString& aUnit, Result& aResult) const
{
    // Who holds one of the package database's locks among the job's
    // processes, or the job's folder (flock: the unit's main process has
    // ended without it); told once for each.
    QString told;
    for (;;) {
        Holds holds = Holds::Database;
        QString holder;
        for (int i = 0; holder.isEmpty() && i < iLocks.size(); ++i) {
            const qint64 pid = LockHolder(iLocks.at(i));
            if (pid > 0 && aWatch.processes.Contains(pid))
                holder = HolderNamed(pid);
        }
        if (holder.isEmpty()) {
            const qint64 folder = FolderLockHolder(iFolder);
            holds = Holds::Folder;
            holder = folder == 0 ? QString() : HolderNamed(folder);
        }
        if (holder.isEmpty())
            return true;
        if (holder != told) {
            told = holder;
            if (iWaiting)
                iWaiting(holder, aUnit, holds, true);
        }
        if (iStopRequested(true)) {
            aResult.outcome = Result::Ran;
            aResult.lost = true;
            aResult.leftHolder = holder;
            aResult.leftHolds = holds;
            return false;
        }
        Pause(kFollowIntervalMs);
        aWatch.streams.Drain();
    }
}
