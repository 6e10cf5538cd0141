#include "DebianPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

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

// apt's lines: while it waits for the package database, once a second
// "Waiting for cache lock: Could not get lock <file>. It is held by process
// <pid> (<name>)..."; when it gave up waiting, one of the errors below
// (naming the holder, or not); when it cannot read a package, "Could not
// read meta data from <file>" and "The package lists or status file could
// not be parsed or opened." (which says nothing of the package database
// then); its unmet dependencies follow "The following packages have unmet
// dependencies:", indented; its advice for them is the error "Unable to
// correct problems, you have held broken packages." A name may hold any
// character, brackets too: it runs to the line's last ")". Once it has
// resolved what to install, and before it downloads or unpacks anything, it
// sums up ("1 upgraded, 0 newly installed, 0 to remove and 3 not
// upgraded.", with "1 reinstalled, " before "0 to remove" when it
// reinstalls): an error of its own ("E: ...") without that line, or its
// refusal to remove a package, comes before it changed anything.
const QByteArray kWaitingLine = QByteArrayLiteral("Waiting for cache lock");
const QRegularExpression kHolder(QStringLiteral("held by process (\\d+) \\((.*)\\)"));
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
// What apt says of a download that failed, read only where apt never
// handed anything to dpkg; and dpkg's words for a maintainer script that
// failed, which name the package ("new <name> package pre-installation
// script subprocess returned error exit status 3"; "<name>:<architecture>"
// where several architectures have it).
const QList<QByteArray> kDownloadFailed{QByteArrayLiteral("Failed to fetch"),
                                        QByteArrayLiteral("Unable to fetch some archives")};
const QRegularExpression kScriptFailed(
    QStringLiteral("(?:^|\\s)([a-z0-9][a-z0-9+.-]*)(?::[a-z0-9-]+)? package (?:pre|post)-(?:installation|removal) "
                   "script subprocess (?:returned error exit status|was killed by signal)"),
    QRegularExpression::MultilineOption);
// dpkg's own error exit (a fatal error, such as a lock it could not take);
// a maintainer script that failed has it end with 1.
constexpr int kDpkgFatal = 2;
// dpkg's folder, its journal and its status.
const QString kDpkgFolder = QStringLiteral("/var/lib/dpkg");
// The file apt's hook makes before it runs dpkg, in the job's folder.
const QString kInvokedName = QStringLiteral("dpkg-invoked");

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
    aError = QString::fromLocal8Bit(ran.errorOutput).trimmed().right(kMaxErrorLength);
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
    aValue = QString::fromUtf8(ran.output).trimmed();
    return ran.ok;
}

QString DebianPackage::SystemArchitecture()
{
    QString error;
    const Ran ran = RunTool(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--print-architecture")}, error);
    return ran.ok ? QString::fromUtf8(ran.output).trimmed() : QString();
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
    const QStringList lines = QString::fromUtf8(ran.output).split(QLatin1Char('\n'));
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
    for (const QString& line : QString::fromUtf8(ran.output).split(QLatin1Char('\n'))) {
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
    for (const QString& line : QString::fromUtf8(ran.output).split(QLatin1Char('\n'))) {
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

QStringList DebianPackage::AptArguments(const QString& aPath, bool aReinstall, const QString& aInvoked)
{
    // apt runs its hooks with the shell: the path quoted for it (a private
    // folder's own, which holds no quote anyway). The hook never fails, so
    // that apt never stops for it; it comes after the machine's own.
    QString quoted = aInvoked;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    const QString hook = QStringLiteral("DPkg::Pre-Invoke::=: > '%1' || :").arg(quoted);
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
                                    QStringLiteral("-o"),
                                    hook,
                                    aPath};
}

DebianPackage::AptRun DebianPackage::ReadApt(bool aOk, const QByteArray& aOutput, const QByteArray& aErrorOutput,
                                             const QString& aError, bool aDpkgInvoked)
{
    AptRun apt;
    apt.ok = aOk;
    apt.dpkgInvoked = aDpkgInvoked;
    const auto lines = [](const QByteArray& aText) {
        QByteArray text = aText;
        return text.replace('\r', '\n').split('\n');
    };
    // The holder apt named last, whatever its name; lines on which apt gave
    // up may name it too.
    for (const QByteArray& line : lines(aOutput) + lines(aErrorOutput)) {
        if (line.startsWith(kWaitingLine))
            ++apt.waitedSeconds;
        const QRegularExpressionMatch holder = kHolder.match(QString::fromUtf8(line));
        if (holder.hasMatch()) {
            apt.holder = QStringLiteral("%1, process %2")
                             .arg(PackageManagerJob::OneLine(holder.captured(2).left(100)), holder.captured(1));
        }
    }
    if (aOk)
        return apt;
    // What apt refuses, gives up on or cannot read, it does before it hands
    // anything to dpkg: once it has, a maintainer script may have printed
    // the same words (one that runs apt itself, for one), and the failure
    // is one of the run.
    const bool ownError = aErrorOutput.startsWith("E: ") || aErrorOutput.contains("\nE: ");
    if (aDpkgInvoked)
        apt.problem = AptRun::Other;
    else if (HasAny(aErrorOutput, kLockErrors))
        apt.problem = AptRun::Busy;
    else if (aErrorOutput.contains(kUnreadable))
        apt.problem = AptRun::Unreadable;
    else if ((ownError && !kSummary.match(QString::fromUtf8(aOutput)).hasMatch()) || aErrorOutput.contains(kRemoveDisabled))
        apt.problem = AptRun::Refused;
    else
        apt.problem = AptRun::Other;
    // The indented lines under the unmet dependencies, then the error lines
    // but apt's advice, and but its words on the lists when it could not
    // read the package: they would have the user look for a damaged package
    // database.
    QStringList account;
    bool unmet = false;
    for (const QByteArray& line : aOutput.split('\n')) {
        if (line.startsWith(kUnmet))
            unmet = true;
        else if (unmet && line.startsWith(' ') && !line.trimmed().isEmpty())
            account << QString::fromUtf8(line).trimmed();
        else
            unmet = false;
    }
    if (apt.problem == AptRun::Refused)
        apt.unmet = ReadUnmet(account);
    if (apt.problem == AptRun::Other && !aDpkgInvoked && HasAny(aErrorOutput, kDownloadFailed))
        apt.cause = AptRun::DownloadFailed;
    if (aDpkgInvoked) {
        for (const QByteArray& text : {aErrorOutput, aOutput}) {
            QRegularExpressionMatchIterator failed = kScriptFailed.globalMatch(QString::fromUtf8(text));
            while (failed.hasNext()) {
                const QString name = failed.next().captured(1);
                if (!apt.scriptsFailed.contains(name))
                    apt.scriptsFailed << name;
            }
        }
    }
    for (const QByteArray& line : aErrorOutput.split('\n')) {
        if (!line.trimmed().isEmpty() && !line.contains(kHeldBroken)
            && !(apt.problem == AptRun::Unreadable && line.contains(kListsUnreadable)))
            account << QString::fromUtf8(line).trimmed();
    }
    apt.account = account.join(QLatin1Char('\n')).right(kMaxErrorLength);
    if (apt.account.isEmpty())
        apt.account = aError;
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
                                                const QString& aInvoked, const QDeadlineTimer& aDeadline,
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
        if (!aInvoked.isEmpty())
            QFile::remove(aInvoked);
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
    // only while apt has not handed anything to dpkg.
    const QString invoked = aFolder + QLatin1Char('/') + kInvokedName;
    const LockTaken lockTaken = [invoked](const PackageManagerJob::Result& aJob) {
        return !QFileInfo::exists(invoked) && HasAny(aJob.errorOutput, kAptLockFailures);
    };
    const PackageManagerJob::Result job
        = RunJob(QStringLiteral("/usr/bin/apt-get"), AptArguments(aPath, aReinstall, invoked), aFolder, lockTaken,
                 invoked, aDeadline, aStopRequested, aWaiting, aUnanswered, aWorking);
    if (job.outcome != PackageManagerJob::Result::Ran)
        return JobRun(job);
    // A job left to run goes on: what it did is not known yet.
    const bool dpkgInvoked = !job.lost && QFileInfo::exists(invoked);
    AptRun apt = ReadApt(job.ok, job.output, job.errorOutput,
                         QStringLiteral("apt-get failed with status %1").arg(job.exitCode), dpkgInvoked);
    apt.signalled = !job.ok && job.Signalled() && !job.lost && !job.endedFromOutside;
    // The wait was the job's own and apt's.
    apt.waitedSeconds += int((job.waitedMs + 500) / 1000);
    apt.stopCame = job.stopCame;
    CarryEnd(job, apt);
    // apt gave up waiting for the package database: it began nothing.
    if (apt.problem == AptRun::Busy && apt.stopCame) {
        apt.problem = AptRun::Stopped;
        apt.stopCame = false;
    }
    if (apt.holder.isEmpty())
        apt.holder = job.holder;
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
    // exit alone: a maintainer script that prints them and fails has it end
    // otherwise.
    const LockTaken lockTaken = [](const PackageManagerJob::Result& aJob) {
        return aJob.exitCode == kDpkgFatal && HasAny(aJob.errorOutput, kDpkgLockFailures);
    };
    const PackageManagerJob::Result job
        = RunJob(QStringLiteral("/usr/bin/dpkg"),
                 {QStringLiteral("--status-fd=%1").arg(PackageManagerJob::kStatusFd), QStringLiteral("--configure"),
                  QStringLiteral("--pending")},
                 aFolder,
                 lockTaken, QString(), aDeadline, aStopRequested, aWaiting, aUnanswered, aWorking);
    AptRun run = JobRun(job);
    if (job.outcome == PackageManagerJob::Result::Ran) {
        run.ok = job.ok;
        run.dpkgInvoked = true;
        if (!job.ok) {
            run.problem = !job.lost && !job.endedFromOutside && lockTaken(job) ? AptRun::Busy : AptRun::Other;
            run.account = QString::fromLocal8Bit(job.errorOutput).trimmed().right(kMaxErrorLength);
        }
    }
    if (run.problem == AptRun::Busy && run.holder.isEmpty())
        run.holder = PackageManagerJob::CurrentHolder();
    if (run.problem == AptRun::Busy && run.holder.isEmpty())
        run.holder = QStringLiteral("another program");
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
