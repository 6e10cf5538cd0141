#include "PackageInstallation.h"

#include "CallerFile.h"
#include "DebianPackage.h"
#include "InstallCause.h"
#include "PrivateFolder.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using Platform::CallerFile;

namespace {
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void OnStopSignal(int aSignal)
{
    gStopSignal = aSignal;
}

// The notice that the package's read lease is being broken (SIGIO, whose
// default would end the program): the lease is checked after the copy.
extern "C" void OnLeaseBreak(int)
{
}

// While it lives, the signals that ask the program to stop only note that
// they came: the run stops at its next step and removes its copy, or, once
// the package manager has begun, reports the stop when it has ended. They
// do not restart what they interrupt, so that a copy stops at once. The
// programs the run starts get the default handling back.
class StopSignals
{
public:
    StopSignals()
    {
        gStopSignal = 0;
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i) {
            action.sa_handler = kSignals[i] == SIGIO ? OnLeaseBreak : OnStopSignal;
            ::sigaction(kSignals[i], &action, &iOld[i]);
        }
    }
    ~StopSignals()
    {
        for (size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &iOld[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr std::array<int, 5> kSignals{{SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGIO}};
    std::array<struct sigaction, 5> iOld{};
};

// A resource limit the caller may pass on through pkexec, and what the
// installation needs of it at least.
struct Limit
{
    int resource;
    const char* name;
    const char* text;
    rlim_t needed;
};
const Limit kLimits[] = {
    {RLIMIT_FSIZE, "RLIMIT_FSIZE", "the size of a file", RLIM_INFINITY},
    {RLIMIT_CPU, "RLIMIT_CPU", "the processor time", RLIM_INFINITY},
    {RLIMIT_DATA, "RLIMIT_DATA", "the size of a program's data", RLIM_INFINITY},
    {RLIMIT_AS, "RLIMIT_AS", "the size of a program's memory", RLIM_INFINITY},
    {RLIMIT_STACK, "RLIMIT_STACK", "the size of a program's stack", rlim_t(8) << 20},
    {RLIMIT_NOFILE, "RLIMIT_NOFILE", "the number of open files", 1024},
};

QString LimitValue(rlim_t aValue)
{
    return aValue == RLIM_INFINITY ? QStringLiteral("unlimited") : QString::number(quint64(aValue));
}

QString SystemError(int aErrno)
{
    return QString::fromLocal8Bit(std::strerror(aErrno));
}

// Copies at most aLimit bytes that the descriptor reads into a new file
// aName of the folder aFolder, adding them to aHash as they are copied;
// aCopied counts them. False with the reason in aError, also when a stop
// came (aStopCame, asked before each block).
bool CopyDescriptor(int aSource, int aFolder, const char* aName, qint64 aLimit, QCryptographicHash& aHash,
                    qint64& aCopied, const std::function<bool()>& aStopCame, QString& aError)
{
    aCopied = 0;
    const int target = ::openat(aFolder, aName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
        aError = SystemError(errno);
        return false;
    }
    static char buffer[1 << 20];
    bool ok = true;
    while (ok && aCopied < aLimit) {
        if (aStopCame()) {
            aError = QStringLiteral("stopped");
            ok = false;
            break;
        }
        const ssize_t got
            = ::pread(aSource, buffer, size_t(qMin<qint64>(sizeof buffer, aLimit - aCopied)), off_t(aCopied));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            aError = SystemError(errno);
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(target, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                aError = put < 0 ? SystemError(errno) : QStringLiteral("nothing written");
                ok = false;
                break;
            }
            done += put;
        }
        aHash.addData(buffer, int(got));
        aCopied += got;
    }
    if (::close(target) != 0 && ok) {
        aError = SystemError(errno);
        ok = false;
    }
    return ok;
}

// The copy's name in the private folder: a path ending in ".deb" is a
// local package to apt.
const char kCopyName[] = "package.deb";

// Copies the opened package into the folder aFolder (kCopyName; its path
// aPath) when it fits into the folder's free space, adding what it copies
// to aHash and counting it in aCopied; false with the reason in aError, also
// when a stop came (aStopCame).
bool CopyIntoFolder(const CallerFile& aPackage, int aFolder, const QString& aPath, QCryptographicHash& aHash,
                    qint64& aCopied, const std::function<bool()>& aStopCame, QString& aError)
{
    struct statvfs space = {};
    const qint64 available = ::fstatvfs(aFolder, &space) == 0 ? qint64(space.f_bavail) * qint64(space.f_frsize) : -1;
    if (available < 0) {
        aError = QStringLiteral("the free space in %1 is not known: %2").arg(aPath, SystemError(errno));
        return false;
    }
    if (available < aPackage.Size()) {
        aError = QStringLiteral("the package (%1 bytes) is larger than the free space in %2 (%3 bytes)")
                     .arg(aPackage.Size())
                     .arg(QFileInfo(aPath).path())
                     .arg(available);
        return false;
    }
    if (!CopyDescriptor(aPackage.Descriptor(), aFolder, kCopyName, aPackage.Size(), aHash, aCopied, aStopCame,
                        aError)) {
        aError = QStringLiteral("the package could not be copied: %1").arg(aError);
        return false;
    }
    return true;
}

// Whether two looks at a file find the same size, modification time and
// change time: whatever writes it, truncates it or changes its metadata
// changes one of them.
bool SameFile(const struct stat& aOne, const struct stat& aOther)
{
    return aOne.st_size == aOther.st_size && aOne.st_mtim.tv_sec == aOther.st_mtim.tv_sec
        && aOne.st_mtim.tv_nsec == aOther.st_mtim.tv_nsec && aOne.st_ctim.tv_sec == aOther.st_ctim.tv_sec
        && aOne.st_ctim.tv_nsec == aOther.st_ctim.tv_nsec;
}
} // namespace

PackageInstallation::PackageInstallation(const QByteArray& aPackage, const QByteArray& aSha256, uid_t aCaller,
                                         int aLockWait, const QString& aDebianPackageName)
    : iPackage(aPackage)
    , iSha256(aSha256.toLower())
    , iShown(QFile::decodeName(aPackage))
    , iCaller(aCaller)
    , iLockWait(aLockWait)
    , iDebianPackageName(aDebianPackageName)
    , iCopiesFolder(CopiesFolder())
{
}

QString PackageInstallation::CopiesFolder()
{
    return QStringLiteral("/var/lib/" RD_PACKAGE_NAME);
}

QString PackageInstallation::DebianPackageName()
{
    return QStringLiteral(RD_PACKAGE_NAME);
}

bool PackageInstallation::IsSha256(const QByteArray& aText)
{
    if (aText.size() != 64)
        return false;
    for (const char digit : aText) {
        if (!std::isxdigit(static_cast<unsigned char>(digit)))
            return false;
    }
    return true;
}

bool PackageInstallation::CallingUser(uid_t& aCaller)
{
    aCaller = ::getuid();
    if (!qEnvironmentVariableIsSet("PKEXEC_UID"))
        return true;
    const QByteArray text = qgetenv("PKEXEC_UID");
    bool number = false;
    const uint uid = text.toUInt(&number);
    if (!number || text.startsWith('+') || text.startsWith('-') || uid == uint(-1))
        return false;
    aCaller = uid_t(uid);
    return true;
}

bool PackageInstallation::ResetLimits(QString& aError)
{
    // Files the installation and its maintainer scripts make get the modes
    // a package manager gives them, whatever the caller's umask.
    ::umask(022);
    for (const Limit& limit : kLimits) {
        struct rlimit value = {};
        if (::getrlimit(limit.resource, &value) != 0)
            continue;
        const auto below = [&limit](rlim_t aValue) { return aValue != RLIM_INFINITY && (limit.needed == RLIM_INFINITY || aValue < limit.needed); };
        if (!below(value.rlim_cur) && !below(value.rlim_max))
            continue;
        const rlim_t before = value.rlim_cur;
        value.rlim_cur = below(value.rlim_cur) ? limit.needed : value.rlim_cur;
        value.rlim_max = below(value.rlim_max) ? limit.needed : value.rlim_max;
        if (::setrlimit(limit.resource, &value) != 0) {
            aError = QStringLiteral("the limit on %1 (%2) that the caller set, %3, cannot be raised to %4, which the "
                                    "installation needs: %5")
                         .arg(QLatin1String(limit.text), QLatin1String(limit.name), LimitValue(before),
                              LimitValue(limit.needed), SystemError(errno));
            return false;
        }
    }
    return true;
}

PackageInstallation::ExitCode PackageInstallation::Fail(ExitCode aCode, const QString& aText, const QString& aAccount)
{
    // A stop signal that came before the package manager began is why the
    // step failed, whatever the step (it ends the tools it reaches, it breaks
    // off a call): the run was interrupted. So is a run whose caller has
    // gone: nobody waits for what it would say.
    if (!iInstalling && StopCame())
        return Stopped();
    iErrorText = aText;
    iAccountText = Account(aAccount);
    return aCode;
}

QString PackageInstallation::Account(const QString& aAccount) const
{
    QStringList lines;
    for (const QString& part : {iRepairAccount, aAccount}) {
        if (!part.trimmed().isEmpty())
            lines << part.trimmed();
    }
    return Shown(lines.join(QLatin1Char('\n')));
}

bool PackageInstallation::StopCame()
{
    return gStopSignal != 0 || (!iInstalling && iCallerInput.Gone());
}

PackageInstallation::ExitCode PackageInstallation::Stopped()
{
    iStopSignal = int(gStopSignal);
    iErrorText = StopCause() + QStringLiteral(" before the installation began: nothing was installed");
    return Interrupted;
}

QString PackageInstallation::StopCause() const
{
    // A signal is told as such (the program then ends by it); else the
    // caller went.
    return iStopSignal != 0 ? QStringLiteral("stopped by signal %1").arg(iStopSignal)
                            : QStringLiteral("the program that asked for the installation has ended");
}

PackageInstallation::ExitCode PackageInstallation::StoppedAfter(const QString& aJob, const QString& aVersion)
{
    iStopSignal = int(gStopSignal);
    // The version it was installing is what dpkg has installed now: the
    // update is done, whatever stopped the program.
    const bool updated = IsReadyNow(aVersion);
    iErrorText = QStringLiteral("stopped by signal %1 while the package manager was %2: it was let finish, so that "
                                "nothing is left half done%3.\n%4")
                     .arg(QString::number(iStopSignal), aJob,
                          updated ? QStringLiteral(", and the update is installed") : QString(), InstalledNow());
    iAccountText = Account(QString());
    return Interrupted;
}

PackageInstallation::ExitCode PackageInstallation::Lost(const QString& aJob, const DebianPackage::AptRun& aRun,
                                                        const QString& aVersion)
{
    // What it reads and writes in the private folder stays.
    iCopyKept = true;
    iStopSignal = int(gStopSignal);
    QString left;
    // Where the job left the package manager at work (its main process
    // runs on, or what it started goes on without it): what to do once it
    // has finished.
    QString toDo;
    if (aRun.leftRunning || (!aRun.leftHolder.isEmpty() && aRun.unit.isEmpty())) {
        if (aVersion.isEmpty())
            toDo = QStringLiteral("\nOnce the package manager has finished, updating Rovanta Dizidov again installs "
                                  "the update.");
        else if (!IsReadyNow(aVersion))
            toDo = QStringLiteral("\nOnce the package manager has finished, updating Rovanta Dizidov again finishes "
                                  "the installation.");
    }
    if (aRun.leftRunning)
        left = QStringLiteral("%1 while the package manager was %2: the package manager goes on without it%3.")
                   .arg(StopCause(), aJob, DoingSaid(aRun.leftAt));
    else if (aRun.startPending)
        left = QStringLiteral("%1 while the system's service manager, which does not answer, was to start the package "
                              "manager %2 in a service of its own: it may still start it once it answers.")
                   .arg(StopCause(), aJob);
    else if (!aRun.leftHolder.isEmpty() && aRun.unit.isEmpty())
        // Its main process has ended: what goes on is a process it started.
        left = QStringLiteral("%1 while the package manager was %2: its main process has ended, but a process it "
                              "started (%3) still holds %4, and the update does not wait for it.")
                   .arg(StopCause(), aJob, aRun.leftHolder, HeldSaid(aRun.leftHolds));
    else if (!aRun.leftHolder.isEmpty())
        // The service has ended: what goes on is a program it left.
        left = QStringLiteral("%1 while the package manager was %2: its service has ended, but a program it left (%3) "
                              "still holds %4, and the update does not wait for it.")
                   .arg(StopCause(), aJob, aRun.leftHolder, HeldSaid(aRun.leftHolds));
    else
        left = QStringLiteral("%1 while the package manager was %2: it goes on in its service, whose end the update "
                              "does not wait for.")
                   .arg(StopCause(), aJob);
    iErrorText = left + QStringLiteral(" The copy of the update stays for it; a later update removes it.\n")
        + InstalledNow() + toDo;
    return Interrupted;
}

PackageInstallation::ExitCode PackageInstallation::EndedFromOutside(const QString& aJob,
                                                                    const DebianPackage::AptRun& aRun,
                                                                    const QString& aVersion)
{
    // Nothing of it runs any more; whether the update is installed is
    // dpkg's word alone. Without a service, its main process (flock) was
    // ended, by a signal from outside or by a maintainer script.
    const QString ended = (aRun.unit.isEmpty()
                               ? QStringLiteral("package manager's main process was ended from outside while the "
                                                "package manager was %1, before its end could be read.\n%2")
                               : QStringLiteral("package manager's service was stopped from outside while the package "
                                                "manager was %1, before its end could be read.\n%2"))
                              .arg(aJob, InstalledNow());
    if (gStopSignal) {
        iStopSignal = int(gStopSignal);
        iErrorText = StopCause() + QStringLiteral(", and the ") + ended;
        return Interrupted;
    }
    if (IsReadyNow(aVersion)) {
        iOutputText = QStringLiteral("The ") + ended;
        return Installed;
    }
    return Fail(InstallFailed, QStringLiteral("the ") + ended);
}

void PackageInstallation::Say(const QString& aLine)
{
    const QByteArray line = (aLine + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString PackageInstallation::Shown(const QString& aText) const
{
    QString text = aText;
    return iCopy.isEmpty() ? text : text.replace(iCopy, iShown);
}

bool PackageInstallation::IsReadyNow(const QString& aVersion) const
{
    const DebianPackage::State state = DebianPackage::Installed(iDebianPackageName);
    const bool ready = !aVersion.isEmpty() && state.IsReady() && DebianPackage::IsSame(state.version, aVersion);
    iReadyState = ready ? state : DebianPackage::State();
    return ready;
}

PackageInstallation::ExitCode PackageInstallation::Run(bool aRequireAdministrator)
{
    const ExitCode code = Steps(aRequireAdministrator);
    // Once the package manager had begun, the end is written to the system
    // log too: the caller may have gone before it, and what dpkg holds then
    // is known.
    if (iInstalling)
        LogEnd(code);
    return code;
}

PackageInstallation::ExitCode PackageInstallation::Steps(bool aRequireAdministrator)
{
    iErrorText.clear();
    iAccountText.clear();
    iOutputText.clear();
    iRepairFailed = false;
    iRepairChanged = false;
    iJournalTakenUp = false;
    iWaitedFor.clear();
    iWaitedSeconds = 0;
    iRepairAccount.clear();
    iCopy.clear();
    iFolder.clear();
    iStopSignal = 0;
    iInstalling = false;
    iCopyKept = false;
    const StopSignals stopSignals;
    if (!iPackage.startsWith('/'))
        return Fail(MissingPackage, QStringLiteral("no package at %1").arg(iShown));
    if (aRequireAdministrator && geteuid() != 0)
        return Fail(NotAdministrator, QStringLiteral("administrator rights are needed"));

    // Without the SHA-256 the caller checked, who could have put the
    // package there is all that decides: no overlay file system then.
    CallerFile package;
    switch (package.Open(iPackage, iCaller, iSha256.isEmpty() ? CallerFile::Checksum::None : CallerFile::Checksum::Given)) {
    case CallerFile::Opened: break;
    case CallerFile::Missing: return Fail(MissingPackage, package.ErrorText());
    case CallerFile::NotCallers: return Fail(NotCallersPackage, package.ErrorText());
    }
    if (package.Size() > MaxPackageSize)
        return Fail(PackageTooLarge,
                    QStringLiteral("%1 is refused: its %2 bytes are far more than any package of "
                                   "Rovanta Dizidov (at most %3 bytes)")
                        .arg(iShown, QString::number(package.Size()), QString::number(MaxPackageSize)));

    // The file as it was judged: a copy of other bytes (its owner may
    // truncate it with open(O_TRUNC), which breaks no read lease) is refused.
    struct stat judged = {};
    if (::fstat(package.Descriptor(), &judged) != 0)
        return Fail(CopyFailed, QStringLiteral("%1 cannot be read: %2").arg(iShown, SystemError(errno)));

    // The run's own folder in root's folder for the copies, mode 0700.
    PrivateFolder privateFolder(iCopiesFolder);
    // Kept when the package manager may still read the copy (Lost()).
    struct KeptWhenLost
    {
        PrivateFolder& folder;
        const bool& kept;
        ~KeptWhenLost()
        {
            if (kept)
                folder.Keep();
        }
    } keptWhenLost{privateFolder, iCopyKept};
    QString error;
    const bool made = privateFolder.Make(error, [this] { return StopCame(); });
    // What stays of what earlier runs left (a mount point) is said at once,
    // whatever the run's end.
    for (const QString& line : privateFolder.LeftBehind())
        Say(line);
    if (!made)
        return Fail(CopyFailed, error);
    iFolder = privateFolder.Path();
    // What a killed run left loaded in the system's manager goes with its
    // folder.
    DebianPackage::RemoveEndedUnits(privateFolder.LeftJobs());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 copied = 0;
    if (!CopyIntoFolder(package, privateFolder.Descriptor(), iFolder, hash, copied, [this] { return StopCame(); },
                        error)
        || StopCame())
        return Fail(CopyFailed, error);
    // Whoever opened the package for writing while it was copied may have
    // changed what was copied.
    if (!package.LeaseHeld())
        return Fail(NotCallersPackage,
                    QStringLiteral("%1 is refused: another program opened it for writing while it was copied").arg(iShown));
    if (copied != package.Size())
        return Fail(NotCallersPackage, QStringLiteral("%1 is refused: it changed while it was copied (%2 of the %3 bytes "
                                                      "it had when it was opened could be read)")
                                           .arg(iShown, QString::number(copied), QString::number(package.Size())));
    struct stat after = {};
    if (::fstat(package.Descriptor(), &after) != 0 || judged.st_size != package.Size() || !SameFile(judged, after))
        return Fail(NotCallersPackage, QStringLiteral("%1 is refused: it changed while it was copied (its size, "
                                                      "modification time or change time is not what it was when it "
                                                      "was opened)")
                                           .arg(iShown));
    // The bytes themselves: those the caller's program downloaded and
    // checked, when it says which.
    const QByteArray sha256 = hash.result().toHex();
    if (!iSha256.isEmpty() && sha256 != iSha256)
        return Fail(NotCallersPackage,
                    QStringLiteral("%1 is refused: it is not the package that Rovanta Dizidov downloaded and checked "
                                   "(its SHA-256 is %2, not %3)")
                        .arg(iShown, QString::fromLatin1(sha256), QString::fromLatin1(iSha256)));
    // The copy is all that is used from here on: the caller's file is let go.
    package.Close();
    iCopy = iFolder + QLatin1Char('/') + QLatin1String(kCopyName);
    const QString copy = iCopy;

    if (!DebianPackage::IsDebianPackage(copy))
        return Fail(NotDebianPackage, QStringLiteral("%1 is not a Debian package").arg(iShown));
    QString name;
    QString version;
    QString architecture;
    const bool read = DebianPackage::Check(copy, error)
        && DebianPackage::Field(copy, QStringLiteral("Package"), name, error)
        && DebianPackage::Field(copy, QStringLiteral("Version"), version, error)
        && DebianPackage::Field(copy, QStringLiteral("Architecture"), architecture, error);
    if (!read)
        return Fail(BadPackage,
                    QStringLiteral("the package %1 is damaged: the package manager cannot read it, and nothing was "
                                   "installed.")
                        .arg(iShown),
                    error);
    // A field is quoted only as one printable line of its own: one with
    // further lines would add sentences of its own to the program's.
    if (name != iDebianPackageName)
        return Fail(BadPackage, Quotable(name).isEmpty()
                        ? QStringLiteral("the package is not an update of Rovanta Dizidov: it installs another package")
                        : QStringLiteral("the package is not an update of Rovanta Dizidov: it installs \"%1\"")
                              .arg(Quotable(name)));
    // Only this computer's own architecture: apt would take another one for
    // a package of a foreign architecture and ask for its libraries.
    const QString system = DebianPackage::SystemArchitecture();
    if (architecture != QLatin1String("all") && architecture != system)
        return Fail(BadPackage,
                    Quotable(architecture).isEmpty()
                        ? QStringLiteral("the package is not built for this computer's architecture, \"%1\"").arg(system)
                        : QStringLiteral("the package is built for the architecture \"%1\", this computer's is \"%2\"")
                              .arg(Quotable(architecture), system));
    // As messages show it; the package's own for what dpkg compares.
    const QString shownVersion = version.left(kQuotedLength);

    // What an earlier run left half done (a stop that cut dpkg off before
    // this program let it finish, a power cut) is finished first, before
    // the version installed is judged: apt installs nothing while dpkg's
    // journal holds it. A package dpkg left half-installed stays so until
    // it is installed again: it counts at the version dpkg holds (never an
    // older one is installed), and apt reinstalls it from the copy.
    const QDeadlineTimer deadline(qint64(iLockWait) * 1000);
    DebianPackage::State installed = DebianPackage::Installed(iDebianPackageName);
    // dpkg's journal while a program holds the package database is the
    // work of a dpkg at work (the machine's unattended upgrades): it is
    // waited for, and looked at again once it has ended. Nothing is waited
    // for when the version handed is installed already.
    const bool installedAlready = installed.IsReady() && DebianPackage::IsSame(version, installed.version);
    if (!installedAlready && DebianPackage::JournalPending() && !DebianPackage::CutOffWork()) {
        const DebianPackage::AptRun waited = DebianPackage::WaitForDatabase(deadline, StopRequested(), WaitingSaid());
        if (waited.problem == DebianPackage::AptRun::Stopped)
            return Stopped();
        if (waited.problem == DebianPackage::AptRun::Busy)
            return Busy(waited, version, QString());
        AddWait(waited);
        installed = DebianPackage::Installed(iDebianPackageName);
    }
    // So is what dpkg's journal holds of another package's run that was cut
    // off, as the machine's unattended upgrades do: apt refuses everything
    // until dpkg has taken it up.
    QString unfinished;
    if ((installed.IsInstalled() && !installed.IsReady()) || DebianPackage::CutOffWork()) {
        const ExitCode repaired = Repair(installed, version, deadline, unfinished);
        if (repaired != Installed)
            return repaired;
        installed = DebianPackage::Installed(iDebianPackageName);
    }
    if (installed.IsInstalled() && DebianPackage::IsOlder(version, installed.version)) {
        const QString held = installed.IsReady()
            ? QStringLiteral("the installed version %1").arg(installed.version)
            : QStringLiteral("version %1, which the package manager has").arg(installed.version);
        const QString refused = QStringLiteral("the package holds version %1 of Rovanta Dizidov, older than %2: an "
                                               "update never installs an older version.")
                                    .arg(shownVersion, held);
        if (unfinished.isEmpty() && installed.IsReady())
            return Fail(Downgrade, refused + QStringLiteral(" Version %1 stays installed.").arg(installed.version));
        if (installed.IsReady())
            return Fail(Downgrade, refused + QStringLiteral(" Version %1 stays installed.\n%2")
                                                 .arg(installed.version, Repaired(unfinished)));
        return Fail(Downgrade, refused + QLatin1Char('\n') + Repaired(unfinished) + InstalledNow());
    }
    // The version handed is installed as dpkg means it, with nothing to
    // reinstall: apt has nothing to do.
    if (installed.IsReady() && DebianPackage::IsSame(version, installed.version)) {
        QStringList said;
        if (unfinished.isEmpty() && !iJournalTakenUp)
            said << QStringLiteral("Version %1 of Rovanta Dizidov is installed already: nothing was changed.")
                        .arg(installed.version);
        else
            said << Repaired(unfinished) + InstalledNow();
        if (iWaitedSeconds > 0)
            said << Waited(Wait());
        iOutputText = said.join(QLatin1Char('\n'));
        return Installed;
    }
    return Install(version, installed.reinstall, unfinished, deadline);
}

void PackageInstallation::AddWait(const DebianPackage::AptRun& aRun)
{
    if (!aRun.holder.isEmpty())
        iWaitedFor = aRun.holder;
    iWaitedSeconds += aRun.waitedSeconds;
}

DebianPackage::AptRun PackageInstallation::Wait() const
{
    DebianPackage::AptRun wait;
    wait.holder = iWaitedFor;
    wait.waitedSeconds = iWaitedSeconds;
    return wait;
}

PackageInstallation::ExitCode PackageInstallation::Repair(const DebianPackage::State& aInstalled,
                                                          const QString& aVersion, const QDeadlineTimer& aDeadline,
                                                          QString& aUnfinished)
{
    // The application's package half done, or only what dpkg's journal
    // holds.
    const bool ours = aInstalled.IsInstalled() && !aInstalled.IsReady();
    const QString job = ours ? QStringLiteral("finishing an earlier installation of Rovanta Dizidov")
                             : QStringLiteral("finishing its own earlier work");
    const DebianPackage::AptRun pending
        = DebianPackage::FinishPending(iFolder, aDeadline, StopRequested(), WaitingSaid(), UnansweredSaid(),
                                       WorkingSaid());
    if (pending.problem == DebianPackage::AptRun::Stopped)
        return Stopped();
    if (pending.problem == DebianPackage::AptRun::Busy)
        return Busy(pending, aVersion, QString());
    iInstalling = true;
    AddWait(pending);
    if (pending.lost)
        return Lost(job, pending);
    if (pending.endedFromOutside)
        return EndedFromOutside(job, pending, QString());
    if (gStopSignal)
        return StoppedAfter(job);
    // What dpkg cannot finish (a maintainer script that fails again) the
    // update's own scripts may: the run goes on, and says so if it fails.
    iRepairFailed = !pending.ok;
    iRepairAccount = pending.ok ? QString() : pending.account;
    // dpkg changed a package's state: its status channel says so (taking
    // up its journal alone changes none).
    iRepairChanged = pending.dpkgRan;
    if (ours)
        aUnfinished = QStringLiteral("An earlier installation of Rovanta Dizidov had been left unfinished (the package "
                                     "manager had version %1 as \"%2\")")
                          .arg(aInstalled.version, aInstalled.status);
    else
        iJournalTakenUp = true;
    return Installed;
}

PackageManagerJob::StopRequested PackageInstallation::StopRequested()
{
    // Asked before a job starts (its wait for the package database too) and
    // once it has ended; only a signal counts once it ran (Install, Repair),
    // or while it runs.
    return [this](bool aStarted) { return aStarted ? gStopSignal != 0 : StopCame(); };
}

PackageManagerJob::Unanswered PackageInstallation::UnansweredSaid()
{
    // The service's name (a unit's, with a number of its own) says nothing
    // to a user.
    return [](const QString&, bool aStarting) {
        Say(aStarting ? QStringLiteral("The system's service manager does not answer: the update waits for it to start "
                                       "the package manager's service.")
                      : QStringLiteral("The system's service manager does not answer: the update waits for it to tell "
                                       "the end of the package manager's service."));
    };
}

QString PackageInstallation::HeldSaid(PackageManagerJob::Holds aHolds)
{
    return aHolds == PackageManagerJob::Holds::Folder ? QStringLiteral("the folder of the update's copy")
                                                      : QStringLiteral("the package database");
}

PackageManagerJob::Waiting PackageInstallation::WaitingSaid() const
{
    const int lockWait = iLockWait;
    return [lockWait](const QString& aHolder, const QString& aUnit, PackageManagerJob::Holds aHolds, bool aLeft) {
        if (!aLeft)
            Say(QStringLiteral("Waiting for the package manager, which another program (%1) is using: the update "
                               "waits up to %2 s for it.")
                    .arg(aHolder)
                    .arg(lockWait));
        else if (aUnit.isEmpty())
            Say(QStringLiteral("The package manager's main process has ended, but a process it started (%1) still "
                               "holds %2: the update waits until it lets it go.")
                    .arg(aHolder, HeldSaid(aHolds)));
        else
            Say(QStringLiteral("The package manager's service has ended, but a program it left (%1) still holds "
                               "%2: the update waits until it lets it go.")
                    .arg(aHolder, HeldSaid(aHolds)));
    };
}

PackageInstallation::ExitCode PackageInstallation::Busy(const DebianPackage::AptRun& aRun, const QString& aVersion,
                                                        const QString& aUnfinished)
{
    const QString shown = aVersion.left(kQuotedLength);
    // dpkg's state first: the version handed may be installed now all the
    // same (a repair finished it, or another program installed it).
    if (IsReadyNow(aVersion)) {
        iOutputText = Repaired(aUnfinished)
            + QStringLiteral("The package manager was in use by another program (%1) for all the %2 s the update "
                             "waited for it, but version %3 of Rovanta Dizidov is installed now.")
                  .arg(aRun.holder, QString::number(iLockWait), shown);
        return Installed;
    }
    return Fail(InstallFailed,
                QStringLiteral("version %1 of Rovanta Dizidov was not installed: the package manager was in use "
                               "by another program (%2) for all the %3 s the update waited for it%4.\n%5%6\nUpdating "
                               "again once that program has finished installs the update.")
                    .arg(shown, aRun.holder, QString::number(iLockWait), NothingChanged(), Repaired(aUnfinished),
                         InstalledNow()),
                aRun.account);
}

PackageInstallation::ExitCode PackageInstallation::Install(const QString& aVersion, bool aReinstall,
                                                           const QString& aUnfinished, const QDeadlineTimer& aDeadline)
{
    // As messages show it.
    const QString shown = aVersion.left(kQuotedLength);
    DebianPackage::AptRun apt = DebianPackage::Install(iCopy, aReinstall, iFolder, aDeadline, StopRequested(),
                                                       WaitingSaid(), UnansweredSaid(), WorkingSaid());
    // The waits before apt's job count with its own.
    apt.waitedSeconds += iWaitedSeconds;
    if (apt.holder.isEmpty())
        apt.holder = iWaitedFor;
    if (apt.problem == DebianPackage::AptRun::Stopped) {
        if (aUnfinished.isEmpty())
            return Stopped();
        iStopSignal = int(gStopSignal);
        iErrorText = QStringLiteral("%1 before version %2 of Rovanta Dizidov was installed.\n%3%4")
                         .arg(StopCause(), shown, Repaired(aUnfinished), InstalledNow());
        return Interrupted;
    }
    // From here on the package manager may have changed the system: a stop
    // is told as one that came while it ran.
    iInstalling = true;
    if (apt.lost)
        return Lost(QStringLiteral("installing version %1 of Rovanta Dizidov").arg(shown), apt, aVersion);
    if (apt.endedFromOutside)
        return EndedFromOutside(QStringLiteral("installing version %1 of Rovanta Dizidov").arg(shown), apt, aVersion);
    // A stop signal that came while it ran; a caller that went meanwhile
    // changes nothing of what is reported.
    if (gStopSignal)
        return StoppedAfter(QStringLiteral("installing version %1 of Rovanta Dizidov").arg(shown), aVersion);
    // apt's end is not the end state: its success takes a package dpkg holds
    // half-installed for installed, for one, and its failure may be another
    // package's (one whose script fails, which apt configures too) or its
    // own end after dpkg's. The update is installed when dpkg has its
    // version "install ok installed", whatever apt said of other packages.
    const bool ran = apt.ok || apt.problem == DebianPackage::AptRun::Other
        || apt.problem == DebianPackage::AptRun::Refused;
    if (ran && IsReadyNow(aVersion)) {
        QStringList said;
        if (!aUnfinished.isEmpty())
            said << aUnfinished + QStringLiteral(": it is finished now.");
        if (iJournalTakenUp)
            said << JournalSaid();
        if (apt.waitedSeconds > 0)
            said << Waited(apt);
        if (!apt.ok)
            said << OthersSaid(DebianPackage::Unfinished(iDebianPackageName));
        said.removeAll(QString());
        iOutputText = said.join(QLatin1Char('\n'));
        return Installed;
    }
    if (apt.ok)
        return Fail(InstallFailed,
                    QStringLiteral("the package manager ended without an error, but version %1 of Rovanta Dizidov "
                                   "is not installed.\n%2%3")
                        .arg(shown, Repaired(aUnfinished), InstalledNow()));
    switch (apt.problem) {
    case DebianPackage::AptRun::Busy: return Busy(apt, aVersion, aUnfinished);
    case DebianPackage::AptRun::Unreadable:
        return Fail(BadPackage,
                    QStringLiteral("the package manager cannot read the package%1.\n%2%3")
                        .arg(NothingChanged(), Repaired(aUnfinished), InstalledNow()),
                    apt.account);
    case DebianPackage::AptRun::Refused: {
        // apt installs nothing while a package it cannot reinstall is half
        // installed, whatever the package sources offer.
        QList<DebianPackage::State> reinstall = DebianPackage::Unfinished(iDebianPackageName);
        reinstall.erase(std::remove_if(reinstall.begin(), reinstall.end(),
                                       [](const DebianPackage::State& aOther) { return !aOther.reinstall; }),
                        reinstall.end());
        if (!reinstall.isEmpty())
            return Fail(InstallFailed, MustReinstall(reinstall, shown, aUnfinished), apt.account);
        // Packages apt would have to remove stand in the update's way; unmet
        // dependencies none of which is the update's are other packages'
        // trouble.
        if (!apt.removals.isEmpty())
            return Fail(DependenciesUnmet, StandsInTheWay(apt.removals, shown, aUnfinished), apt.account);
        const bool updates = std::any_of(apt.unmet.cbegin(), apt.unmet.cend(),
                                         [this](const DebianPackage::AptRun::Unmet& aUnmet) {
                                             return PackageManagerStatus::Is(aUnmet.package, iDebianPackageName);
                                         });
        if (!apt.unmet.isEmpty() && !updates)
            return Fail(DependenciesUnmet, OthersLack(apt.unmet, shown, aUnfinished), apt.account);
        const QString unmet = UnmetSaid(apt.unmet);
        return Fail(DependenciesUnmet,
                    QStringLiteral("version %1 of Rovanta Dizidov was not installed: the package manager cannot "
                                   "install it with the packages it needs from this computer's package sources%2."
                                   "\n%3%4%5\nOnce this computer's package sources offer what it needs, updating "
                                   "again installs it.")
                        .arg(shown, NothingChanged(), unmet.isEmpty() ? QString() : unmet + QLatin1Char('\n'),
                             Repaired(aUnfinished), InstalledNow()),
                    apt.account);
    }
    case DebianPackage::AptRun::NotStarted:
        return Fail(InstallFailed,
                    QStringLiteral("the package manager could not be started to install version %1 of Rovanta "
                                   "Dizidov.\n%2%3")
                        .arg(shown, Repaired(aUnfinished), InstalledNow()),
                    apt.account);
    default: break;
    }
    DebianPackage::AptRun judged = apt;
    judged.cause = InstallCause::Judge(apt, iDebianPackageName, aVersion, iCopy);
    return Fail(InstallFailed, Failed(judged, shown, aUnfinished), apt.account);
}

