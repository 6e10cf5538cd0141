#include "DebianPackage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {
const QByteArray kMagic = QByteArrayLiteral("!<arch>\ndebian-binary");
// What a failure shows of a tool's error output at most.
const int kMaxErrorLength = 2000;

// The tools' environment: root's own search path, no tool that asks, and
// the C language, whose lines the program reads (names stay bytes in it).
QProcessEnvironment ToolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    environment.insert(QStringLiteral("APT_LISTCHANGES_FRONTEND"), QStringLiteral("none"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    return environment;
}

// apt's lines, read only before dpkg ran: when it gave up waiting for the
// package database, one of the errors below; when it cannot read a package,
// "Could not read meta data from <file>" and "The package lists or status
// file could not be parsed or opened." (which says nothing of the package
// database then); its unmet dependencies follow "The following packages
// have unmet dependencies:", indented; its advice for them is the error
// "Unable to correct problems, you have held broken packages."; the packages
// it would remove follow "The following packages will be REMOVED:",
// indented, several to a line. Once it has resolved what to install, and
// before it downloads or unpacks anything, it sums up ("1 upgraded, 0 newly
// installed, 0 to remove and 3 not upgraded.", with "1 reinstalled, " before
// "0 to remove" when it reinstalls): an error of its own ("E: ...") without
// that line, or its refusal to remove a package, comes before it changed
// anything.
const QList<QByteArray> kLockErrors{QByteArrayLiteral("Unable to acquire the dpkg frontend lock"),
                                    QByteArrayLiteral("Unable to lock the administration directory"),
                                    QByteArrayLiteral("E: Could not get lock")};
const QByteArray kUnreadable = QByteArrayLiteral("Could not read meta data from");
const QByteArray kListsUnreadable = QByteArrayLiteral("The package lists or status file could not be parsed or opened");
// A lock another program took between the job's wait and the tool's own
// look: apt does not wait for the archives lock at all, dpkg for none.
const QList<QByteArray> kAptLockFailures{QByteArrayLiteral("/var/cache/apt/archives/lock"),
                                         QByteArrayLiteral("Unable to lock directory /var/cache/apt/archives")};
const QList<QByteArray> kDpkgLockFailures{QByteArrayLiteral("frontend lock was locked by another process"),
                                          QByteArrayLiteral("database is locked by another process")};
const QByteArray kUnmet = QByteArrayLiteral("The following packages have unmet dependencies");
const QRegularExpression
    kSummary(QStringLiteral("^\\d+ upgraded, \\d+ newly installed, (\\d+ reinstalled, )?(\\d+ downgraded, )?"
                            "\\d+ to remove and \\d+ not upgraded\\.$"),
             QRegularExpression::MultilineOption);
const QByteArray kRemoveDisabled = QByteArrayLiteral("Packages need to be removed but remove is disabled");
const QByteArray kRemovals = QByteArrayLiteral("The following packages will be REMOVED:");
const QByteArray kHeldBroken = QByteArrayLiteral("you have held broken packages");
// A line under the unmet dependencies: "<package> : <relation>: <target>
// [but <why>][ or]" (the package left out on the lines of its further
// relations), or a further alternative of the relation above: "<target> [but
// <why>][ or]". A version in the target is "(>= 2)".
const QRegularExpression kUnmetRelation(QStringLiteral(
    "^(?:(\\S+) : )?(Pre-?Depends|Depends|Breaks|Conflicts|Recommends|Suggests|Enhances|Replaces|Obsoletes): (.*)$"));
const QRegularExpression kUnmetTarget(QStringLiteral("^(\\S+(?: \\([^)]*\\))?)(?: but (.*?))?( or)?$"));
const QRegularExpression kToBeInstalled(QStringLiteral("^(\\S+) is to be installed$"));
const QRegularExpression kIsInstalled(QStringLiteral("^(\\S+) is installed$"));
// What apt says of a download that failed, read only where dpkg never ran.
const QList<QByteArray> kDownloadFailed{QByteArrayLiteral("Failed to fetch"),
                                        QByteArrayLiteral("Unable to fetch some archives")};
// dpkg's words on its status channel for a maintainer script that failed
// ("installed <name> package post-installation script subprocess returned
// error exit status 1", "... was killed by signal ..."), and for a package it
// left unconfigured because of its dependencies ("dependency problems -
// leaving unconfigured", "... - leaving triggers unprocessed").
const QString kScriptFailed = QStringLiteral(" script subprocess ");
const QString kDependencyProblems = QStringLiteral("dependency problems");
// dpkg's own error exit (a fatal error, such as a lock it could not take);
// a maintainer script that failed has it end with 1.
constexpr int kDpkgFatal = 2;
// dpkg's folder, its journal and its status.
const QString kDpkgFolder = QStringLiteral("/var/lib/dpkg");

bool HasAny(const QByteArray& aText, const QList<QByteArray>& aNeedles)
{
    for (const QByteArray& needle : aNeedles) {
        if (aText.contains(needle))
            return true;
    }
    return false;
}
} // namespace

bool DebianPackage::IsDebianPackage(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) && file.read(kMagic.size()) == kMagic;
}

DebianPackage::Ran DebianPackage::RunTool(const QString& aProgram, const QStringList& aArguments, QString& aError)
{
    Ran ran;
    QProcess process;
    process.setProcessEnvironment(ToolEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(aProgram, aArguments, QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        aError = QStringLiteral("%1 cannot be started: %2").arg(aProgram, process.errorString());
        return ran;
    }
    process.waitForFinished(-1);
    ran.output = process.readAllStandardOutput();
    ran.errorOutput = process.readAllStandardError();
    ran.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ran.ok)
        return ran;
    aError = Text(ran.errorOutput).trimmed().right(kMaxErrorLength);
    if (aError.isEmpty())
        aError = QStringLiteral("%1 failed with status %2").arg(aProgram).arg(process.exitCode());
    return ran;
}

bool DebianPackage::Check(const QString& aPath, QString& aError)
{
    return RunTool(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--info"), aPath}, aError).ok;
}

bool DebianPackage::Field(const QString& aPath, const QString& aName, QString& aValue, QString& aError)
{
    const Ran ran = RunTool(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--field"), aPath, aName}, aError);
    aValue = Text(ran.output).trimmed();
    return ran.ok;
}

QString DebianPackage::SystemArchitecture()
{
    QString error;
    const Ran ran = RunTool(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--print-architecture")}, error);
    return ran.ok ? Text(ran.output).trimmed() : QString();
}

DebianPackage::State DebianPackage::Installed(const QString& aName)
{
    QString error;
    const Ran ran
        = RunTool(QStringLiteral("/usr/bin/dpkg-query"),
                  {QStringLiteral("--show"),
                   QStringLiteral("--showformat=${db:Status-Status}\\n${db:Status-Eflag}\\n${Version}"), aName},
                  error);
    State state;
    const QStringList lines = Text(ran.output).split(QLatin1Char('\n'));
    const QString status = lines.value(0).trimmed();
    if (!ran.ok || status.isEmpty() || status == QLatin1String("not-installed")
        || status == QLatin1String("config-files"))
        return state;
    state.status = status;
    state.reinstall
        = lines.value(1).trimmed() == QLatin1String("reinstreq") || status == QLatin1String("half-installed");
    state.version = lines.value(2).trimmed();
    return state;
}

QList<DebianPackage::State> DebianPackage::Unfinished(const QString& aExcept)
{
    QString error;
    const Ran ran = RunTool(
        QStringLiteral("/usr/bin/dpkg-query"),
        {QStringLiteral("--show"),
         QStringLiteral("--showformat=${binary:Package}\\t${db:Status-Status}\\t${db:Status-Eflag}\\t${Version}\\n")},
        error);
    QList<State> unfinished;
    for (const QString& line : Text(ran.output).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 4)
            continue;
        State state;
        // "<name>:<architecture>" where dpkg needs it to tell them apart.
        state.name = fields.at(0);
        state.status = fields.at(1);
        state.reinstall = fields.at(2) == QLatin1String("reinstreq") || state.status == QLatin1String("half-installed");
        state.version = fields.at(3);
        if (state.name.section(QLatin1Char(':'), 0, 0) == aExcept || state.status.isEmpty()
            || state.status == QLatin1String("not-installed") || state.status == QLatin1String("config-files")
            || state.IsReady())
            continue;
        unfinished << state;
    }
    return unfinished;
}

bool DebianPackage::JournalPending()
{
    // dpkg's own test: files whose names are digits alone.
    static const QRegularExpression kEntry(QStringLiteral("^[0-9]+$"));
    for (const QString& name : QDir(kDpkgFolder + QStringLiteral("/updates")).entryList(QDir::Files | QDir::System)) {
        if (kEntry.match(name).hasMatch())
            return true;
    }
    return false;
}

bool DebianPackage::CutOffWork()
{
    return PackageManagerJob::CurrentHolder().isEmpty() && JournalPending()
        && PackageManagerJob::CurrentHolder().isEmpty();
}

QString DebianPackage::Text(const QByteArray& aBytes)
{
    // The (data, size) form: the one for a QByteArray ends at a NUL.
    QString text = QString::fromUtf8(aBytes.constData(), aBytes.size());
    return text.replace(QChar(0), QLatin1Char('?'));
}

QList<DebianPackage::Entry> DebianPackage::Contents(const QString& aPath)
{
    // tar's listing: "<mode> <owner>/<group> <size> <date> <time> ./<path>",
    // a link's with " -> <target>", a hard link's with " link to <target>".
    QString error;
    const Ran ran = RunTool(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--contents"), aPath}, error);
    QList<Entry> entries;
    if (!ran.ok)
        return entries;
    static const QRegularExpression kLine(
        QStringLiteral("^([-dlhcbps])\\S*\\s+\\S+\\s+(\\d+)\\s+\\S+\\s+\\S+\\s+\\.(/.*?)(?: -> .*| link to .*)?$"));
    for (const QString& line : Text(ran.output).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = kLine.match(line);
        if (!match.hasMatch() || match.captured(3) == QLatin1String("/"))
            continue;
        Entry entry;
        entry.path = QDir::cleanPath(match.captured(3));
        entry.file = match.captured(1) == QLatin1String("-");
        entry.folder = match.captured(1) == QLatin1String("d");
        entry.size = entry.file ? match.captured(2).toLongLong() : 0;
        entries << entry;
    }
    return entries;
}

bool DebianPackage::IsOlder(const QString& aVersion, const QString& aOther)
{
    QString error;
    return RunTool(QStringLiteral("/usr/bin/dpkg"),
                   {QStringLiteral("--compare-versions"), aVersion, QStringLiteral("lt"), aOther}, error)
        .ok;
}

bool DebianPackage::IsSame(const QString& aVersion, const QString& aOther)
{
    QString error;
    return RunTool(QStringLiteral("/usr/bin/dpkg"),
                   {QStringLiteral("--compare-versions"), aVersion, QStringLiteral("eq"), aOther}, error)
        .ok;
}

QStringList DebianPackage::AptArguments(const QString& aPath, bool aReinstall)
{
    // "--no-remove": an update removes no other package unasked; without
    // "--allow-downgrades" apt installs no older version. A path (it holds a
    // "/" and ends in ".deb") is a local package to apt.
    QStringList arguments{QStringLiteral("install"), QStringLiteral("--yes"), QStringLiteral("--no-remove")};
    if (aReinstall)
        arguments << QStringLiteral("--reinstall");
    return arguments << QStringList{QStringLiteral("--quiet"),
                                    QStringLiteral("-o"),
                                    QStringLiteral("Dpkg::Use-Pty=0"),
                                    QStringLiteral("-o"),
                                    QStringLiteral("DPkg::Lock::Timeout=%WAIT%"),
                                    QStringLiteral("-o"),
                                    QStringLiteral("APT::Status-Fd=%1").arg(PackageManagerJob::kStatusFd),
                                    aPath};
}

void DebianPackage::ReadJob(const PackageManagerJob::Result& aJob, AptRun& aRun)
{
    aRun.dpkgRan = aJob.status.DpkgRan();
    aRun.errors = aJob.status.Errors();
    for (const PackageManagerStatus::Error& error : qAsConst(aRun.errors)) {
        // A package dpkg failed to unpack is named by its file's path.
        const QString name = error.package.startsWith(QLatin1Char('/')) ? error.package
                                                                        : error.package.section(QLatin1Char(':'), 0, 0);
        if (error.words.contains(kScriptFailed) && !aRun.scriptsFailed.contains(name))
            aRun.scriptsFailed << name;
        else if (error.words.contains(kDependencyProblems) && !aRun.leftUnconfigured.contains(name))
            aRun.leftUnconfigured << name;
    }
    // Both streams as the job kept them, but apt's advice for what it cannot
    // meet: nothing is held.
    QStringList account;
    for (const QByteArray& stream : {aJob.output, aJob.errorOutput}) {
        for (const QString& line : Text(stream).split(QLatin1Char('\n'))) {
            if (!line.contains(QLatin1String(kHeldBroken)))
                account << line;
        }
        while (!account.isEmpty() && account.last().trimmed().isEmpty())
            account.removeLast();
    }
    while (!account.isEmpty() && account.first().trimmed().isEmpty())
        account.removeFirst();
    aRun.account = account.join(QLatin1Char('\n'));
}

DebianPackage::AptRun DebianPackage::ReadApt(const PackageManagerJob::Result& aJob, const QString& aError)
{
    AptRun apt;
    apt.ok = aJob.ok;
    ReadJob(aJob, apt);
    if (apt.ok)
        return apt;
    if (apt.account.trimmed().isEmpty())
        apt.account = aError;
    // What apt refuses, gives up on or cannot read, it does before dpkg ran:
    // once it has, a maintainer script may have printed the same words (one
    // that runs apt itself, for one), and the failure is one of the run.
    if (apt.dpkgRan) {
        apt.problem = AptRun::Other;
        return apt;
    }
    const QByteArray& output = aJob.output;
    const QByteArray& errorOutput = aJob.errorOutput;
    const bool ownError = errorOutput.startsWith("E: ") || errorOutput.contains("\nE: ");
    if (HasAny(errorOutput, kLockErrors))
        apt.problem = AptRun::Busy;
    else if (errorOutput.contains(kUnreadable))
        apt.problem = AptRun::Unreadable;
    else if ((ownError && !kSummary.match(Text(output)).hasMatch()) || errorOutput.contains(kRemoveDisabled))
        apt.problem = AptRun::Refused;
    else
        apt.problem = AptRun::Other;
    if (apt.problem == AptRun::Other && HasAny(errorOutput, kDownloadFailed))
        apt.cause = AptRun::DownloadFailed;
    // Its words on the lists when it could not read the package would have
    // the user look for a damaged package database.
    if (apt.problem == AptRun::Unreadable) {
        QStringList account = apt.account.split(QLatin1Char('\n'));
        account.erase(std::remove_if(account.begin(), account.end(),
                                     [](const QString& aLine) {
                                         return aLine.contains(QLatin1String(kListsUnreadable));
                                     }),
                      account.end());
        apt.account = account.join(QLatin1Char('\n'));
    }
    if (apt.problem != AptRun::Refused)
        return apt;
    // The indented lines under the unmet dependencies, and under the
    // packages it would remove.
    QStringList unmet;
    enum { Elsewhere, InUnmet, InRemovals } under = Elsewhere;
    for (const QByteArray& line : output.split('\n')) {
        const bool indented = line.startsWith(' ') && !line.trimmed().isEmpty();
        if (line.startsWith(kUnmet)) {
            under = InUnmet;
        } else if (line.startsWith(kRemovals)) {
            under = InRemovals;
        } else if (under == InUnmet && indented) {
            unmet << Text(line).trimmed();
        } else if (under == InRemovals && indented) {
            for (QString name : Text(line).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                // A package it would purge is marked "*".
                if (name.endsWith(QLatin1Char('*')))
                    name.chop(1);
                if (!name.isEmpty() && !apt.removals.contains(name))
                    apt.removals << name;
            }
        } else {
            under = Elsewhere;
        }
    }
    apt.unmet = ReadUnmet(unmet);
    return apt;
}

QList<DebianPackage::AptRun::Unmet> DebianPackage::ReadUnmet(const QStringList& aLines)
{
    QList<AptRun::Unmet> unmet;
    QString package;
    bool alternative = false; // the line above ended in "or"
    for (const QString& line : aLines) {
        QString rest = line;
        if (!alternative) {
            const QRegularExpressionMatch relation = kUnmetRelation.match(line);
            if (!relation.hasMatch())
                continue;
            if (!relation.captured(1).isEmpty())
                package = relation.captured(1);
            AptRun::Unmet entry;
            entry.package = package;
            entry.relation = relation.captured(2);
            unmet << entry;
            rest = relation.captured(3);
        }
        const QRegularExpressionMatch target = kUnmetTarget.match(rest);
        alternative = target.hasMatch() && !target.captured(3).isEmpty();
        if (!target.hasMatch() || unmet.isEmpty())
            continue;
        AptRun::Unmet& entry = unmet.last();
        entry.targets << target.captured(1);
        // The first alternative's reason stands for the relation.
        if (entry.targets.size() > 1)
            continue;
        const QString why = target.captured(2);
        const QRegularExpressionMatch toBeInstalled = kToBeInstalled.match(why);
        const QRegularExpressionMatch isInstalled = kIsInstalled.match(why);
        if (why == QLatin1String("it is not installable")) {
            entry.why = AptRun::Unmet::NotInstallable;
        } else if (why == QLatin1String("it is not going to be installed")) {
            entry.why = AptRun::Unmet::NotGoingToBeInstalled;
        } else if (why == QLatin1String("it is a virtual package")) {
            entry.why = AptRun::Unmet::Virtual;
        } else if (toBeInstalled.hasMatch()) {
            entry.why = AptRun::Unmet::OtherVersionToInstall;
            entry.version = toBeInstalled.captured(1);
        } else if (isInstalled.hasMatch()) {
            entry.why = AptRun::Unmet::OtherVersionInstalled;
            entry.version = isInstalled.captured(1);
        }
    }
    return unmet;
}

PackageManagerJob::Result DebianPackage::RunJob(const QString& aProgram, const QStringList& aArguments,
                                                const QString& aFolder, const LockTaken& aLockTaken,
                                                const QDeadlineTimer& aDeadline,
                                                const PackageManagerJob::StopRequested& aStopRequested,
                                                const PackageManagerJob::Waiting& aWaiting,
                                                const PackageManagerJob::Unanswered& aUnanswered,
                                                const PackageManagerJob::Working& aWorking)
{
    const PackageManagerJob job(aProgram, aArguments, ToolEnvironment(), aFolder, aStopRequested, aWaiting, aUnanswered,
                                aWorking);
    qint64 waitedMs = 0;
    QString holder;
    for (;;) {
        PackageManagerJob::Result result = job.Run(aDeadline);
        waitedMs += result.waitedMs;
        if (!result.holder.isEmpty())
            holder = result.holder;
        const bool lockTaken = result.outcome == PackageManagerJob::Result::Ran && !result.ok && !result.lost
            && !result.endedFromOutside && aLockTaken(result);
        // Nothing began: a stop that came meanwhile ends the job as one
        // that came while it waited.
        if (lockTaken && result.stopCame) {
            result.outcome = PackageManagerJob::Result::Stopped;
            result.stopCame = false;
        }
        if (!lockTaken || result.outcome == PackageManagerJob::Result::Stopped || aDeadline.hasExpired()) {
            result.waitedMs = waitedMs;
            result.holder = holder;
            return result;
        }
        // Nothing began: the job waits for that lock too, and runs again.
        holder = PackageManagerJob::CurrentHolder();
    }
}

namespace {
// How the job's end is known: read, from outside, or left to run.
void CarryEnd(const PackageManagerJob::Result& aJob, DebianPackage::AptRun& aRun)
{
    aRun.lost = aJob.lost;
    aRun.startPending = aJob.startPending;
    aRun.leftHolder = aJob.leftHolder;
    aRun.leftHolds = aJob.leftHolds;
    aRun.leftRunning = aJob.leftRunning;
    aRun.leftAt = aJob.leftAt;
    aRun.endedFromOutside = aJob.endedFromOutside;
    aRun.unit = aJob.unit;
}

// What a job of the package manager that did not run to its end, or that
// waited, comes to.
DebianPackage::AptRun JobRun(const PackageManagerJob::Result& aJob)
{
    DebianPackage::AptRun run;
    run.holder = aJob.holder;
    run.waitedSeconds = int((aJob.waitedMs + 500) / 1000);
    run.stopCame = aJob.stopCame;
    CarryEnd(aJob, run);
    switch (aJob.outcome) {
    case PackageManagerJob::Result::Ran: break;
    case PackageManagerJob::Result::Busy: run.problem = DebianPackage::AptRun::Busy; break;
    case PackageManagerJob::Result::Stopped: run.problem = DebianPackage::AptRun::Stopped; break;
    case PackageManagerJob::Result::NotStarted:
        run.problem = DebianPackage::AptRun::NotStarted;
        run.account = aJob.error;
        break;
    }
    return run;
}
} // namespace

DebianPackage::AptRun DebianPackage::Install(const QString& aPath, bool aReinstall, const QString& aFolder,
                                             const QDeadlineTimer& aDeadline,
                                             const PackageManagerJob::StopRequested& aStopRequested,
                                             const PackageManagerJob::Waiting& aWaiting,
                                             const PackageManagerJob::Unanswered& aUnanswered,
                                             const PackageManagerJob::Working& aWorking)
{
    // apt's archives lock, which it takes after it has resolved what to
    // install, may be taken by another program in between; its words count
    // only while dpkg never ran.
    const LockTaken lockTaken = [](const PackageManagerJob::Result& aJob) {
        return !aJob.status.DpkgRan() && HasAny(aJob.errorOutput, kAptLockFailures);
    };
    const PackageManagerJob::Result job
        = RunJob(QStringLiteral("/usr/bin/apt-get"), AptArguments(aPath, aReinstall), aFolder, lockTaken, aDeadline,
                 aStopRequested, aWaiting, aUnanswered, aWorking);
    if (job.outcome != PackageManagerJob::Result::Ran)
        return JobRun(job);
    AptRun apt = ReadApt(job, QStringLiteral("apt-get failed with status %1").arg(job.exitCode));
    apt.signalled = !job.ok && job.Signalled() && !job.lost && !job.endedFromOutside;
    // Whom the job waited for, and how long, is its own look at the locks.
    apt.holder = job.holder;
    apt.waitedSeconds = int((job.waitedMs + 500) / 1000);
    apt.stopCame = job.stopCame;
    CarryEnd(job, apt);
    // apt gave up waiting for the package database: it began nothing.
    if (apt.problem == AptRun::Busy && apt.stopCame) {
        apt.problem = AptRun::Stopped;
        apt.stopCame = false;
    }
    if (apt.problem == AptRun::Busy && apt.holder.isEmpty())
        apt.holder = PackageManagerJob::CurrentHolder();
    if (apt.problem == AptRun::Busy && apt.holder.isEmpty())
        apt.holder = QStringLiteral("another program");
    return apt;
}

DebianPackage::AptRun DebianPackage::FinishPending(const QString& aFolder, const QDeadlineTimer& aDeadline,
                                                   const PackageManagerJob::StopRequested& aStopRequested,
                                                   const PackageManagerJob::Waiting& aWaiting,
                                                   const PackageManagerJob::Unanswered& aUnanswered,
                                                   const PackageManagerJob::Working& aWorking)
{
    // dpkg's words for a lock it could not take count with its own fatal
    // exit alone, and only while it said nothing on its status channel: then
    // no maintainer script can have printed them.
    const LockTaken lockTaken = [](const PackageManagerJob::Result& aJob) {
        return aJob.exitCode == kDpkgFatal && !aJob.status.DpkgRan() && HasAny(aJob.errorOutput, kDpkgLockFailures);
    };
    const PackageManagerJob::Result job
        = RunJob(QStringLiteral("/usr/bin/dpkg"),
                 {QStringLiteral("--status-fd=%1").arg(PackageManagerJob::kStatusFd), QStringLiteral("--configure"),
                  QStringLiteral("--pending")},
                 aFolder, lockTaken, aDeadline, aStopRequested, aWaiting, aUnanswered, aWorking);
    AptRun run = JobRun(job);
    if (job.outcome == PackageManagerJob::Result::Ran) {
        run.ok = job.ok;
        ReadJob(job, run);
        if (!job.ok)
            run.problem = !job.lost && !job.endedFromOutside && lockTaken(job) ? AptRun::Busy : AptRun::Other;
    }
    if (run.problem == AptRun::Busy && run.holder.isEmpty())
        run.holder = PackageManagerJob::CurrentHolder();
    if (run.problem == AptRun::Busy && run.holder.isEmpty())
        run.holder = QStringLiteral("another program");
    return run;
}

DebianPackage::AptRun DebianPackage::WaitForDatabase(const QDeadlineTimer& aDeadline,
                                                     const PackageManagerJob::StopRequested& aStopRequested,
                                                     const PackageManagerJob::Waiting& aWaiting)
{
    // A job's own wait, without a program to run after it.
    const PackageManagerJob job(QString(), QStringList(), ToolEnvironment(), QString(), aStopRequested, aWaiting);
    PackageManagerJob::Result waited;
    AptRun run;
    if (!job.WaitForDatabase(aDeadline, waited))
        run.problem = waited.outcome == PackageManagerJob::Result::Stopped ? AptRun::Stopped : AptRun::Busy;
    run.holder = waited.holder;
    run.waitedSeconds = run.holder.isEmpty() ? 0 : int((waited.waitedMs + 500) / 1000);
    return run;
}

void DebianPackage::RemoveEndedUnits(const QStringList& aIds)
{
    if (aIds.isEmpty())
        return;
    const PackageManagerJob job(QString(), QStringList(), ToolEnvironment(), QString(),
                                PackageManagerJob::StopRequested([](bool) { return false; }));
    job.RemoveEndedUnits(aIds);
}
