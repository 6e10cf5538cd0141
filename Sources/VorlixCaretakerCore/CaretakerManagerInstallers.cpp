// The application's own update and the installers of the older desktop
// products.
//
// What later runs with administrator rights is checked before it is unpacked
// or handed over: it must come over https from a host of the maker (the
// host test of the application-update description), the application's own
// installer only as a complete download validated against its checksum
// file, and its copy out of the cache is checked against that digest as it
// is made; archives are unpacked in-process by SafeZipExtractor into a new
// private folder, from the copy's open file; file names come from
// DownloadFileCache::InstallerTargetPath. The application's own package
// always goes to the updater (the copy beside the package; when there is
// none or it cannot be started, the application folder's), with the SHA-256
// of the bytes checked here. When no updater can be started, the user is
// told why and offered a retry, what the update made in the "Updates"
// folder goes, and the program keeps running.
#include "CaretakerManager.h"

#include "AdminRunner.h"
#include "CachedItem.h"
#include "CaretakerUpdater.h"
#include "DownloadFileCache.h"
#include "FileDownLoader.h"
#include "FileUtilities.h"
#include "IProxyPasswordStorage.h"
#include "IUserSettings.h"
#include "IniFile.h"
#include "Log.h"
#include "NavUnitManager.h"
#include "RegisteredTimer.h"
#include "SafeZipExtractor.h"
#include "StoppedUpdateReport.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char kUntrusted[] = "Installer does not come from a trusted source";
const char kInstallerKindProperty[] = "installerKind";
const char kPackageProperty[] = "package";

// True for an https address on a host that the application-update check
// accepts (the maker's domain, or this computer).
bool IsTrustedInstallerUrl(const QString& aUrl)
{
    const QUrl url(aUrl, QUrl::TolerantMode);
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return false;
    return !CaretakerUpdater::OfferedInstallerUrl(aUrl).isEmpty();
}

// A new private folder (mode 0700) in aParent whose name starts with aName.
QString NewPrivateFolder(const QString& aParent, const QString& aName)
{
    QTemporaryDir folder(QDir(aParent).filePath(aName + QStringLiteral(".XXXXXX")));
    if (!folder.isValid())
        return QString();
    folder.setAutoRemove(false);
    return folder.path();
}

// A regular file that is not a link.
bool IsPlainFile(const QString& aPath)
{
    const QFileInfo info(aPath);
    return info.isFile() && !info.isSymLink();
}

// The folder in each updater copy's folder of the "Updates" folder.
const char kUpdaterBundle[] = "RovantaDizidovUpdater.app";
// The updater program of the application folder.
const char kInstalledUpdater[] = "MacOS/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater";

// The user's "Updates" folder is the user's alone (mode 0700), changed
// through the opened folder itself: the package installer takes packages
// only from folders nobody else may write.
void MakePrivateFolder(const QString& aFolder)
{
    const int fd = ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        RD_WARNING_AS("CaretakerManager::StartApplicationUpdate", QStringLiteral("%1 could not be made private").arg(aFolder));
    ::close(fd);
}

// The private folder of an earlier application update: "<base>.XXXXXX", as
// NewPrivateFolder makes it, holding the package "<base>.deb".
bool IsUpdatePackageFolder(const QFileInfo& aEntry)
{
    const QString name = aEntry.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return aEntry.isDir() && !aEntry.isSymLink() && dot > 0 && name.size() - dot - 1 == 6
        && IsPlainFile(QDir(aEntry.filePath()).filePath(name.left(dot) + QStringLiteral(".deb")));
}

// Why a detached start of aProgram failed. QProcess does not pass on the
// error the program's execution gave; this is that error for a program file
// that is missing, not a plain file or not executable, and a plain "cannot
// be executed" otherwise (a wrong format, a missing interpreter).
QString StartFailureReason(const QString& aProgram)
{
    const QByteArray path = QFile::encodeName(aProgram);
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return QString::fromLocal8Bit(std::strerror(EACCES));
    if (::access(path.constData(), X_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QStringLiteral("the program cannot be executed");
}

// Removes what an application update that could not be handed over made in
// the "Updates" folder: the package's private folder, and the updater copy
// with its folder aUpdaterFolder (a folder with something else in it stays,
// and so does a file or a link by that name).
void RemoveUnstartedUpdate(const QString& aUpdates, const QString& aPackageFolder, const QString& aUpdaterFolder)
{
    if (!aPackageFolder.isEmpty() && !QDir(aPackageFolder).removeRecursively())
        RD_WARNING_AS("CaretakerManager::StartApplicationUpdate",
                      QStringLiteral("the update's package could not be removed: %1").arg(aPackageFolder));
    if (aUpdaterFolder.isEmpty())
        return;
    const QFileInfo folder(QDir(aUpdates).filePath(aUpdaterFolder));
    if (!folder.isDir() || folder.isSymLink())
        return;
    const QFileInfo copy(QDir(folder.filePath()).filePath(QLatin1String(kUpdaterBundle)));
    bool removed = true;
    if (copy.isDir() && !copy.isSymLink())
        removed = QDir(copy.filePath()).removeRecursively();
    else if (copy.exists() || copy.isSymLink())
        removed = QFile::remove(copy.filePath());
    if (!removed)
        RD_WARNING_AS("CaretakerManager::StartApplicationUpdate",
                      QStringLiteral("the updater copy could not be removed: %1").arg(copy.filePath()));
    QDir(aUpdates).rmdir(aUpdaterFolder);
}

QString ApplicationIniSetting(const QString& aKey, const QString& aDefault)
{
    const IniFile application(SystemConfig::GetApplicationIniPath());
    QString value;
    if (!application.GetKeyValue(QStringLiteral("App"), aKey, value) || value.isEmpty())
        return aDefault;
    return value;
}
}

QString CaretakerManager::ApplicationPath() const
{
    return iApplicationPath.isEmpty() ? SystemConfig::GetApplicationPath() : iApplicationPath;
}

QString CaretakerManager::InstalledApplicationPath() const
{
    return iInstalledApplicationPath.isEmpty() ? SystemConfig::GetInstalledApplicationPath() : iInstalledApplicationPath;
}

QString CaretakerManager::ApplicationUpdateRefusal() const
{
    const QString installed = QDir::cleanPath(InstalledApplicationPath());
    const QString installer = QDir(installed).filePath(QStringLiteral("MacOS/PackageInstaller"));
    if (!Platform::AdminRunner::IsFixedProgram(installer))
        return QStringLiteral("Rovanta Dizidov is not installed: updates install into the installed application "
                              "(%1). Install its package first, then start the installed application.")
            .arg(QFileInfo(installed).path());
    const QString running = QFileInfo(ApplicationPath()).canonicalFilePath();
    if (running.isEmpty() || running != QFileInfo(installed).canonicalFilePath())
        return QStringLiteral("This copy of Rovanta Dizidov runs from %1, but updates install into the installed "
                              "application (%2). Start the installed application to update it.")
            .arg(QDir::cleanPath(ApplicationPath()), QFileInfo(installed).path());
    return QString();
}

// The updater, started detached with the package path alone; this program
// quits next, and names its process in the updater's environment
// (RD_QUITTING_PROGRAM_PID, UpdaterProgram.h): the updater asks for the
// administrator's approval once this process has ended, not after a fixed
// wait. Beside it, RD_PACKAGE_SHA256: the SHA-256 of the package's bytes
// (64 lowercase hex digits), which the updater and the package installer
// compare with their own copies before anything is installed.
static bool StartUpdaterForQuittingProgram(const QString& aUpdater, const QString& aPackage, const QByteArray& aSha256)
{
    QProcess process;
    process.setProgram(aUpdater);
    process.setArguments({aPackage});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RD_QUITTING_PROGRAM_PID"), QString::number(QCoreApplication::applicationPid()));
    environment.insert(QStringLiteral("RD_PACKAGE_SHA256"), QString::fromLatin1(aSha256));
    process.setProcessEnvironment(environment);
    return process.startDetached();
}

// --- application self-update -----------------------------------------------------

void CaretakerManager::StartApplicationUpdate(IUserSettings* aSettings)
{
    RD_TRACE(QStringLiteral("Enter."));
    // The settings object is released once, whichever way this ends.
    auto release = [&aSettings]() {
        if (aSettings) {
            aSettings->Release();
            aSettings = nullptr;
        }
    };
    if (!iUpdater || !iDownloadCache) {
        RD_TRACE(QStringLiteral("Updater or cached not set bailing out"));
        release();
        return;
    }
    // Said before anything is copied or the program quits: the updater
    // could only fail afterwards.
    const QString refusal = ApplicationUpdateRefusal();
    if (!refusal.isEmpty()) {
        RD_WARNING(QStringLiteral("the update is not started: %1").arg(refusal));
        release();
        emit applicationUpdateRefused(refusal);
        return;
    }
    const QString url = iUpdater->GetInstallerURL();
    const int slash = url.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        RD_ERROR(0x02000032, ErrorExtras::None(), QStringLiteral("URL is missing a slash: %1").arg(url));
        release();
        return;
    }
    if (url.mid(slash + 1).isEmpty()) {
        RD_ERROR(0x02000033, ErrorExtras::None(), QStringLiteral("URL is missing a name: %1").arg(url));
        release();
        return;
    }
    const QString updates = SystemConfig::GetUsersUpdatePath();
    const QFileInfo updatesInfo(updates);
    if (!updatesInfo.isDir() || updatesInfo.isSymLink()) {
        release();
        emit showRVLDownloadPage(true, 0x02000034,
                                 QStringLiteral("Failed to copy installer as update directory does not exist: %1").arg(updates));
        RD_TRACE(QStringLiteral("Done"));
        return;
    }
    const QString copyPath = DownloadFileCache::InstallerTargetPath(updates, url);
    if (copyPath.isEmpty()) {
        RD_ERROR(0x02000033, ErrorExtras::None(), QStringLiteral("URL is missing a name: %1").arg(url));
        release();
        return;
    }
    ResetReadonlyFlags(updates);
    MakePrivateFolder(updates);
    RD_DEBUG(QStringLiteral("the update path %1").arg(copyPath));
    if (QFileInfo::exists(copyPath))
        ResetReadonlyFlags(copyPath);

    // Only a complete download from a trusted host, validated against its
    // checksum file, is copied; any earlier copy goes first, so what is
    // unpacked is always the validated content.
    // (An item gone from the cache is reported by the copy below.)
    const CachedItem* item = iDownloadCache->GetCachedItem(url);
    const bool trusted = IsTrustedInstallerUrl(url) && (!item || (item->IsComplete() && item->Md5Validated()));
    QFile::remove(copyPath);
    if (!trusted) {
        RD_WARNING(QStringLiteral("installer refused: %1").arg(QString::fromLatin1(kUntrusted)));
        release();
        emit showRVLDownloadPage(true, 0x02000033,
                                 QStringLiteral("Failed to copy installer to location: %1 Error: %2")
                                     .arg(copyPath, QString::fromLatin1(kUntrusted)));
        RD_TRACE(QStringLiteral("Done"));
        return;
    }
    // The copy is checked against the MD5 digest that matched the maker's
    // checksum as it is made; it stays open, so that what is unpacked is
    // what was checked, whatever lies under its name afterwards.
    const QString fileName = QFileInfo(copyPath).fileName();
    const bool zip = fileName.endsWith(QLatin1String(".zip"));
    DownloadFileCache::CheckedCopy checked;
    checked.wantSha256 = !zip;
    if (!iDownloadCache->CopyContentData(url, copyPath, checked)) {
        release();
        emit showRVLDownloadPage(true, 0x02000033,
                                 QStringLiteral("Failed to copy installer to location: %1 Error: %2")
                                     .arg(copyPath, iDownloadCache->LastFileError()));
        RD_TRACE(QStringLiteral("Done"));
        return;
    }
    if (iFactory.installerCopied)
        iFactory.installerCopied(copyPath);

    // Only the final suffix of the file name changes.
    const int suffix = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = zip ? fileName.left(fileName.size() - 4) : suffix > 0 ? fileName.left(suffix) : fileName;
    // An earlier update's package (one that failed, kept for the user)
    // makes way for this one.
    for (const QFileInfo& entry : QDir(updates).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (IsUpdatePackageFolder(entry) && QDir(entry.filePath()).removeRecursively())
            RD_DEBUG(QStringLiteral("an earlier update's package is removed: %1").arg(entry.filePath()));
    }
    // The package goes into a private folder of its own, the only place the
    // updater takes it from. Updates are Debian packages here: the package
    // goes by the name a user recognises, also in the folder the updater
    // opens after a failure.
    const QString folder = NewPrivateFolder(updates, base);
    const QString debian = QDir(folder).filePath(base + QStringLiteral(".deb"));
    QString package;
    // The SHA-256 of the package's bytes as this program checked them: the
    // updater and the package installer install nothing else.
    QByteArray sha256;
    if (zip) {
        RD_TRACE(QStringLiteral("zip file located at %1, unzipping to %2").arg(copyPath, folder));
        QHash<QString, QByteArray> unpackedSha256;
        if (!folder.isEmpty()) {
            const SafeZipExtractor::Result unpacked = SafeZipExtractor::Extract(checked.file.get(), folder);
            if (!unpacked.ok())
                RD_WARNING(QStringLiteral("the installer cannot be unpacked: %1 %2")
                               .arg(SafeZipExtractor::ErrorText(unpacked.error), unpacked.entry.left(200)));
            unpackedSha256 = unpacked.sha256;
        }
        // The download stays in the cache: its copy here has served.
        checked.file.reset();
        QFile::remove(copyPath);
        package = QDir(folder).filePath(base + QStringLiteral(".mpkg"));
        if (folder.isEmpty() || !IsPlainFile(package))
            package = QDir(folder).filePath(base + QStringLiteral(".pkg"));
        sha256 = unpackedSha256.value(QFileInfo(package).fileName());
        if (folder.isEmpty() || !IsPlainFile(package) || sha256.isEmpty()) {
            RD_ERROR(0x02000035, ErrorExtras::None(), QStringLiteral("Install does not exist in location: %1").arg(package));
            if (!folder.isEmpty())
                QDir(folder).removeRecursively();
            release();
            return;
        }
        if (QFile::rename(package, debian))
            package = debian;
        else
            RD_WARNING(QStringLiteral("the package keeps its name %1").arg(package));
    } else {
        checked.file.reset();
        sha256 = checked.sha256Hex;
        package = debian;
        if (folder.isEmpty()
            || ::rename(QFile::encodeName(copyPath).constData(), QFile::encodeName(debian).constData()) != 0) {
            RD_ERROR(0x02000035, ErrorExtras::None(), QStringLiteral("Install does not exist in location: %1").arg(package));
            QFile::remove(copyPath);
            if (!folder.isEmpty())
                QDir(folder).removeRecursively();
            release();
            return;
        }
    }
    const QString packageName = QFileInfo(package).fileName();
    const QString updaterFolder = packageName.left(packageName.indexOf(QLatin1Char('.')));
    QString copy;
    const bool copied = CopyUpdater(updates, updaterFolder, copy);
    if (copied && iFactory.updaterCopied)
        iFactory.updaterCopied(copy);
    // The update is known now: mark it and sign the web view out just
    // before the hand-over.
    SetApplicationUpdate(true);
    if (iProxyPasswordStorage)
        iProxyPasswordStorage->RemoveLoginItems();
    // Every road goes through the updater, whose window says what became of
    // the update: its copy beside the package, and when there is none, or
    // it cannot be started (an "Updates" folder on a file system that runs
    // nothing, a copy that lost its run bit), the application folder's.
    const QString installed = QDir(ApplicationPath()).filePath(QLatin1String(kInstalledUpdater));
    QStringList updaters;
    if (copied)
        updaters << copy;
    else
        RD_WARNING(QStringLiteral("the updater could not be copied, the application's own is tried: %1").arg(installed));
    updaters << installed;
    if (aSettings)
        aSettings->AddUpdaterAppStrings();
    RD_TRACE(QStringLiteral("installer located at %1").arg(package));
    QString updater;
    QString reason;
    bool started = false;
    for (const QString& candidate : qAsConst(updaters)) {
        updater = candidate;
        RD_TRACE(QStringLiteral("updater located at %1").arg(updater));
        started = StartUpdaterForQuittingProgram(updater, package, sha256);
        if (started)
            break;
        reason = StartFailureReason(updater);
        RD_WARNING(QStringLiteral("the updater could not be started: %1 (%2)").arg(updater, reason));
    }
    if (!started) {
        // Nothing was handed over: the program keeps running, as before the
        // update, and the user is offered a retry. The package and the
        // updater copy go (the installer stays in the cache for the retry).
        RemoveUnstartedUpdate(updates, folder, updaterFolder);
        SetApplicationUpdate(false);
        release();
        emit showRVLDownloadPage(true, 0x02000036,
                                 QStringLiteral("Failed to start updater: %1 Error: %2").arg(updater, reason));
        RD_TRACE(QStringLiteral("Done"));
        return;
    }
    RD_DEBUG(QStringLiteral("About 'emit exitApp()'"));
    release();
    emit exitApp();
    RD_TRACE(QStringLiteral("Done"));
}

void CaretakerManager::RemoveUpdateLeftovers()
{
    // Not made here when it is missing: there is nothing to remove then.
    const QString updates = QDir(SystemConfig::GetUserDataPath()).filePath(QStringLiteral("Updates"));
    const QFileInfo info(updates);
    if (!info.isDir() || info.isSymLink())
        return;
    QDir folder(updates);
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QFileInfo copy(QDir(entry.filePath()).filePath(QLatin1String(kUpdaterBundle)));
        if (!copy.isDir() || copy.isSymLink())
            continue;
        if (QDir(copy.filePath()).removeRecursively())
            RD_DEBUG(QStringLiteral("a finished update's updater is removed: %1").arg(copy.filePath()));
        else
            RD_WARNING(QStringLiteral("a finished update's updater could not be removed: %1").arg(copy.filePath()));
        // Its folder goes with it when nothing else is in it.
        folder.rmdir(entry.fileName());
    }
}

void CaretakerManager::ReportStoppedUpdate()
{
    if (iStoppedUpdateLooked)
        return;
    iStoppedUpdateLooked = true;
    StoppedUpdateReport* report = iFactory.stoppedUpdateReport(this);
    connect(report, &StoppedUpdateReport::reported, this, &CaretakerManager::stoppedUpdateReported);
    connect(report, &StoppedUpdateReport::finished, report, &QObject::deleteLater);
    report->Start();
}

void CaretakerManager::ApplicationUpdatesCancelled()
{
    RD_TRACE(QStringLiteral("Enter."));
    UpdateState(true);
}

void CaretakerManager::onRetryApplicationUpdate()
{
    RD_TRACE(QStringLiteral("Enter."));
    QTimer* timer = qobject_cast<QTimer*>(sender());
    if (iDeviceManager && iDeviceManager->State() != Installing) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        UpdateState(false);
        RD_TRACE(QStringLiteral("UpdateState done."));
    }
}

void CaretakerManager::ResetReadonlyFlags(const QString& aPath)
{
    const QFileInfo info(aPath);
    if (!info.isWritable()) {
        RD_DEBUG(QStringLiteral("file is not writable %1, resetting").arg(aPath));
        FileUtilities::SetReadOnlyFlag(aPath, false);
    }
    if (info.isFile()) {
        const QFile::Permissions permissions = QFile::permissions(aPath);
        RD_DEBUG(QStringLiteral("permissions %1").arg(int(permissions)));
        if (!(permissions & QFile::ReadOwner) || !(permissions & QFile::WriteOwner)) {
            RD_DEBUG(QStringLiteral("Setting file %1 read/write ").arg(aPath));
            QFile::setPermissions(aPath, QFile::Permissions(0x6444));
        }
    }
}

bool CaretakerManager::CopyUpdater(const QString& aUpdateFolder, const QString& aInstallerBaseName, QString& aUpdaterPath)
{
    const QString application = ApplicationPath();
    RD_DEBUG(QStringLiteral("appliction path is %1").arg(application));
    RD_DEBUG(QStringLiteral("update path is %1 installer name %2").arg(aUpdateFolder, aInstallerBaseName));
    const QString source = QDir(application).filePath(QStringLiteral("MacOS/RovantaDizidovUpdater.app"));
    const QString folder = QDir(aUpdateFolder).filePath(aInstallerBaseName);
    if (QFileInfo(folder).isSymLink())
        QFile::remove(folder);
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(QLatin1String(kUpdaterBundle));
    RD_DEBUG(QStringLiteral("new updater path is %1").arg(target));
    aUpdaterPath = QDir(target).filePath(QStringLiteral("Contents/MacOS/RovantaDizidovUpdater"));
    RD_TRACE(QStringLiteral("new updater app path is %1").arg(aUpdaterPath));
    // An earlier copy is never reused: its files may have been changed since.
    if (CheckExists(source, target))
        RD_DEBUG(QStringLiteral("an earlier updater copy is replaced"));
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        DeleteRecursiveFoldersAndFiles(target);
    return CopyRecursively(source, target);
}

bool CaretakerManager::CheckExists(const QString& aSource, const QString& aTarget)
{
    RD_TRACE(QStringLiteral("source file %1 checking if copy exists %2").arg(aSource, aTarget));
    if (!QFileInfo(aSource).isDir())
        return false;
    const QFileInfo target(aTarget);
    RD_DEBUG(QStringLiteral("checking if target exists %1\\%2").arg(target.absolutePath(), target.fileName()));
    if (!QDir(target.absolutePath()).exists(target.fileName()))
        return false;
    const QDir source(aSource);
    for (const QFileInfo& entry : source.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        const QString copy = QDir(aTarget).filePath(entry.fileName());
        RD_DEBUG(QStringLiteral("checking %1 if exists %2").arg(entry.filePath(), copy));
        if (entry.isDir() ? !CheckExists(entry.filePath(), copy) : !QFileInfo::exists(copy))
            return false;
    }
    return true;
}

bool CaretakerManager::DeleteRecursiveFoldersAndFiles(const QString& aFolder)
{
    RD_TRACE_AS("DeleteRecursiveFoldersAndFiles", QStringLiteral("The folder path needs to be cleaned: %1").arg(aFolder));
    if (aFolder.isEmpty())
        return false;
    const QFileInfo folder(aFolder);
    // A link is removed itself; what it points to is never touched.
    if (folder.isSymLink())
        return QFile::remove(aFolder);
    if (!folder.isDir())
        return false;
    bool result = false;
    const QDir dir(aFolder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        RD_INFO_AS("DeleteRecursiveFoldersAndFiles", QStringLiteral("Removing folder/file: %1").arg(entry.filePath()));
        if (entry.isDir() && !entry.isSymLink()) {
            result = DeleteRecursiveFoldersAndFiles(entry.filePath());
        } else if (QFile::remove(entry.filePath())) {
            RD_INFO_AS("DeleteRecursiveFoldersAndFiles", QStringLiteral("Removed folder/file: %1").arg(entry.filePath()));
            RD_DEBUG_AS("DeleteRecursiveFoldersAndFiles",
                        QStringLiteral("%1 exists %2").arg(entry.filePath()).arg(QFileInfo::exists(entry.filePath()) ? 1 : 0));
        }
    }
    QDir parent(aFolder);
    if (parent.cdUp()) {
        result = parent.rmdir(folder.fileName());
        RD_DEBUG_AS("DeleteRecursiveFoldersAndFiles", QStringLiteral("The directory %1 is removed %2").arg(aFolder).arg(result ? 1 : 0));
    }
    return result;
}

bool CaretakerManager::CopyRecursively(const QString& aSource, const QString& aTarget)
{
    RD_TRACE(QStringLiteral("copying %1 to %2").arg(aSource, aTarget));
    if (!QFileInfo(aSource).isDir())
        return false;
    const QFileInfo target(aTarget);
    if (!QDir(target.absolutePath()).mkdir(target.fileName()))
        return false;
    const QDir source(aSource);
    for (const QFileInfo& entry : source.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        const QString copy = QDir(aTarget).filePath(entry.fileName());
        RD_DEBUG(QStringLiteral("copying %1 to %2").arg(entry.filePath(), copy));
        if (entry.isDir() ? !CopyRecursively(entry.filePath(), copy) : !QFile::copy(entry.filePath(), copy))
            return false;
    }
    return true;
}

// --- installers of the older desktop products ---------------------------------------

QString CaretakerManager::VorlixLODGEPath() const
{
    return ApplicationIniSetting(QStringLiteral("VorlixLODGEPath"), QStringLiteral("/Applications/Vorlix LODGE.app"));
}

QString CaretakerManager::BriskMediaDizidovPath() const
{
    return ApplicationIniSetting(QStringLiteral("BriskMediaDizidovPath"), QStringLiteral("/Applications/BriskMediaDizidov.app"));
}

// The file of an installer download, or empty (with a warning) when the
// address must not be used for something that runs with administrator rights.
static QString InstallerDownloadTarget(const QString& aUrl)
{
    if (!IsTrustedInstallerUrl(aUrl)) {
        RD_WARNING_AS("CaretakerManager::DownloadInstaller",
                      QStringLiteral("installer address refused: %1").arg(QString::fromLatin1(kUntrusted)));
        return QString();
    }
    const QString target = DownloadFileCache::InstallerTargetPath(SystemConfig::GetUsersUpdatePath(), aUrl);
    if (target.isEmpty())
        RD_WARNING_AS("CaretakerManager::DownloadInstaller", QStringLiteral("the installer address names no file"));
    return target;
}

// A downloaded image is reused only when it is still a whole, safe archive;
// anything else is removed so that it is downloaded again.
static bool ReusableImage(const QString& aTarget)
{
    if (QFileInfo(aTarget).isSymLink()) {
        QFile::remove(aTarget);
        return false;
    }
    if (!QFileInfo::exists(aTarget))
        return false;
    if (SafeZipExtractor::Check(aTarget, QFileInfo(aTarget).absolutePath()).ok())
        return true;
    RD_WARNING_AS("CaretakerManager::DownloadInstaller", QStringLiteral("the earlier download is damaged and is fetched again"));
    QFile::remove(aTarget);
    return false;
}

// The installer image that application.ini "App"/aKey names: its address,
// its download target (empty when there is no usable address) and whether a
// good earlier download lies there already. The debug line names aFunction.
struct InstallerImage
{
    QString url;
    QString target;
    bool reuse = false;
};

static InstallerImage FindInstallerImage(const IniFile& aPreferences, const QString& aKey, const char* aFunction)
{
    InstallerImage image;
    if (aKey.isEmpty() || !aPreferences.GetKeyValue(QStringLiteral("App"), aKey, image.url) || image.url.isEmpty())
        return image;
    image.target = InstallerDownloadTarget(image.url);
    if (image.target.isEmpty())
        return image;
    image.reuse = ReusableImage(image.target);
    RD_DEBUG_AS(aFunction,
                QStringLiteral("%1: %2 to: %3")
                    .arg(image.reuse ? QStringLiteral("already downloaded") : QStringLiteral("download"), image.url,
                         image.target));
    return image;
}

void CaretakerManager::onDownloadAndInstall()
{
    RD_TRACE(QStringLiteral("Enter."));
    QString name;
    QString path;
    if (iNav2MessageShown) {
        name = QStringLiteral("Vorlix LODGE");
        path = VorlixLODGEPath();
    } else if (iInDashV3MessageShown) {
        name = QStringLiteral("Brisk Media Dizidov");
        path = BriskMediaDizidovPath();
    }
    RD_DEBUG(QStringLiteral("%1 path: %2").arg(name, path));
    RD_DEBUG(QStringLiteral("file path: %1").arg(path));
    RD_DEBUG(QStringLiteral("absolute file path: %1").arg(QFileInfo(path).absoluteFilePath()));
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        RD_DEBUG(QStringLiteral("open command: %1 %2 path: %3").arg(QStringLiteral("/usr/bin/open"), name, path));
        const QFileInfo program(path);
        if (!program.isFile() || !program.isExecutable() || !QProcess::startDetached(path, {}))
            RD_WARNING(QStringLiteral("%1 could not be started: %2").arg(name, path));
        return;
    }
    QString key;
    int kind = 3;
    if (iNav2MessageShown) {
        kind = 1;
        key = QStringLiteral("vllmac");
    } else if (iInDashV3MessageShown) {
        kind = 2;
        key = QStringLiteral("bmcmac");
    }
    if (kind != 3)
        iInstallerKind = kind;
    const InstallerImage image = FindInstallerImage(iPreferences, key, "CaretakerManager::onDownloadAndInstall");
    if (image.target.isEmpty())
        return;
    if (image.reuse) {
        StartDownloadedApplication(image.target);
        return;
    }
    FileDownLoader* download
        = new FileDownLoader(iNetworkAccess, QStringLiteral("en_GB"), image.url, image.target, QString(), this);
    download->setProperty(kInstallerKindProperty, kind);
    connect(download, &FileDownLoader::done, this, &CaretakerManager::onDownloadedInstallerFile);
    download->SendRequestForFileDownload();
}

void CaretakerManager::onDownloadedInstallerFile()
{
    RD_TRACE(QStringLiteral("Enter."));
    FileDownLoader* download = qobject_cast<FileDownLoader*>(sender());
    if (!download)
        return;
    const QString path = download->FileName();
    // Each download keeps the kind it was started for.
    const int kind = download->property(kInstallerKindProperty).toInt();
    RD_DEBUG(QStringLiteral("application path: %1").arg(path));
    if (download->ErrorCode() != 0 || download->StatusCode() != 200)
        RD_WARNING(QStringLiteral("the installer download failed: error %1, status %2").arg(download->ErrorCode()).arg(download->StatusCode()));
    download->deleteLater();
    if (kind == 1 || kind == 2) {
        iInstallerKind = kind;
        StartDownloadedApplication(path);
    } else if (kind == 0) {
        StartRVLInstaller(path);
        // The download set BusyCaching; derive the state again.
        UpdateState(false);
    }
}

void CaretakerManager::StartDownloadedApplication(const QString& aImagePath)
{
    RD_TRACE(QStringLiteral("file path: %1").arg(aImagePath));
    RD_TRACE(QStringLiteral("download file type: %1").arg(iInstallerKind));
    if (!IsPlainFile(aImagePath)) {
        RD_WARNING(QStringLiteral("file path: %1 does not exist").arg(aImagePath));
        return;
    }
    QString volume;
    QString package;
    if (iInstallerKind == 1) {
        volume = QStringLiteral("Vorlix LODGE");
        package = QStringLiteral("MacLatest.pkg");
    } else if (iInstallerKind == 2) {
        volume = QStringLiteral("BriskMediaDizidov");
        package = QStringLiteral("BriskMediaDizidov.mpkg");
    } else {
        RD_WARNING(QStringLiteral("unsupported installer type found %1").arg(iInstallerKind));
        return;
    }
    // The image is an archive: it is checked and unpacked into a new private
    // folder named after its volume.
    RD_DEBUG(QStringLiteral("open command: %1 Vorlix LODGE path: %2").arg(QStringLiteral("/usr/bin/hdiutil"), aImagePath));
    const QString folder = NewPrivateFolder(SystemConfig::GetUsersUpdatePath(), volume);
    const SafeZipExtractor::Result unpacked =
        folder.isEmpty() ? SafeZipExtractor::Result{SafeZipExtractor::WriteFailed, QString(), 0, 0, {}}
                         : SafeZipExtractor::Extract(aImagePath, folder);
    if (!unpacked.ok()) {
        RD_WARNING(QStringLiteral("the disk image cannot be used: %1").arg(SafeZipExtractor::ErrorText(unpacked.error)));
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
        QFile::remove(aImagePath);
        return;
    }
    RegisteredTimer* timer = RegisteredTimer::singleShot(iTimings.dmgMountedMs, this, SLOT(onDMGMounted()));
    timer->setProperty(kPackageProperty, QDir(folder).filePath(package));
    timer->setProperty(kInstallerKindProperty, iInstallerKind);
}

void CaretakerManager::onDMGMounted()
{
    RD_TRACE_AS("CaretakerManager::onDMGMounded", QStringLiteral("Enter."));
    QTimer* timer = qobject_cast<QTimer*>(sender());
    QString package;
    int kind = iInstallerKind;
    if (timer) {
        package = timer->property(kPackageProperty).toString();
        kind = timer->property(kInstallerKindProperty).toInt();
        timer->blockSignals(true);
        timer->disconnect();
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    if (kind != 1 && kind != 2) {
        RD_WARNING_AS("CaretakerManager::onDMGMounded", QStringLiteral("unsupported installer type found %1").arg(kind));
        return;
    }
    const QString application = ApplicationPath();
    RD_DEBUG_AS("CaretakerManager::onDMGMounded", QStringLiteral("application path is %1").arg(application));
    const QString updater =
        QDir(application).filePath(QStringLiteral("MacOS/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater"));
    RD_DEBUG_AS("CaretakerManager::onDMGMounded", QStringLiteral("updater located at %1").arg(updater));
    if (package.isEmpty() || !IsPlainFile(package)) {
        RD_WARNING_AS("CaretakerManager::onDMGMounded", QStringLiteral("no installer package %1: nothing started").arg(package));
        return;
    }
    if (!QProcess::startDetached(updater, {package}))
        RD_WARNING_AS("CaretakerManager::onDMGMounded", QStringLiteral("the updater could not be started: %1").arg(updater));
}

void CaretakerManager::DownloadInstaller(const QString& aServiceKey)
{
    RD_TRACE(QStringLiteral("Enter."));
    const InstallerImage image = FindInstallerImage(iPreferences, aServiceKey, "CaretakerManager::DownloadInstaller");
    if (image.target.isEmpty())
        return;
    if (image.reuse) {
        StartRVLInstaller(image.target);
        return;
    }
    SetState(BusyCaching);
    FileDownLoader* download
        = new FileDownLoader(iNetworkAccess, QStringLiteral("en_GB"), image.url, image.target, QString(), this);
    download->setProperty(kInstallerKindProperty, 0);
    connect(download, &FileDownLoader::done, this, &CaretakerManager::onDownloadedInstallerFile);
    iInstallerKind = 0;
    download->SendRequestForFileDownload();
}

void CaretakerManager::StartRVLInstaller(const QString& aInstallerPath)
{
    RD_TRACE(QStringLiteral("Enter."));
    RD_DEBUG(QStringLiteral("file path: %1").arg(aInstallerPath));
    if (!QFileInfo::exists(aInstallerPath))
        RD_WARNING(QStringLiteral("file path: %1 does not exist").arg(aInstallerPath));
}
