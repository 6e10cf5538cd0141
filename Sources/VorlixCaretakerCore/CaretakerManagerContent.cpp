// Content checks, downloads and installers of the core manager.
//
// Interim: trace lines only, until the content-check work completes this file.
#include "CaretakerManager.h"

#include "Logger.h"

void CaretakerManager::SendPeekAndNewItemsRequests(bool aNewItemsOnly)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onJobListPeekDone()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onNewDownloadPackageList()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onProcessedPrepareXML(bool aProcessed)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::CleanCache(const QStringList& aKeep)
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool CaretakerManager::ReadEtag(QString& aEtag)
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

bool CaretakerManager::IsPrepareXMLProcessed()
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

QPair<bool, QString> CaretakerManager::AssociatedDevices() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return qMakePair(false, QString());
}

void CaretakerManager::RestartServerRequestTimer()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onCheckNewItemsDone()
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool CaretakerManager::ReportNewItems(const CheckForNewItems& aRequest)
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::SendTrafficRequest()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTraffic()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTimerUpdate()
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool CaretakerManager::CanStartAutoDownloads(int aSecondsSinceLastRun, const QTime& aNow)
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::SendAutomaticDownloadsRequests()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onCheckAutoUpdatesDone()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onEmptyCache()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onPausingDownloads()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onAutoDownloadsCanceled()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTimerInstall()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SetLastCheckForAutoDownloads(const QDateTime& aTime)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onRequestCancelDownload()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::RequestCancelDownload(bool aFromHello)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onCacheReady()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::ResumeCaching()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTimeoutResumeCaching()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onCacheStarted(bool aAutoDownload)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDownloadsInterrupted()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDownloadsPaused()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDownloadsResume()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onStatusStart(int aInterval)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onProgressStart(int aInterval)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onBrowserDizidoved()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onBrowserDisconnected()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SetLaunchBrowser(bool aLaunch)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::ResetCacheTypeToPND()
{
    RD_TRACE(QStringLiteral("Enter."));
}

QString CaretakerManager::CancelDownloadsStatusToString(RVL_GLOBALS::CancelDownloadsStatus aStatus) const
{
    RD_TRACE(QStringLiteral("Enter."));
    return QString();
}

bool CaretakerManager::DownloadActive()
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

int CaretakerManager::StatusErrorCode()
{
    RD_TRACE(QStringLiteral("Enter."));
    return 0;
}

void CaretakerManager::StartApplicationUpdate(IUserSettings* aSettings)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::ApplicationUpdatesCancelled()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onRetryApplicationUpdate()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::ResetReadonlyFlags(const QString& aPath)
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool CaretakerManager::CopyUpdater(const QString& aUpdateFolder, const QString& aInstallerBaseName, QString& aUpdaterPath)
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

bool CaretakerManager::CheckExists(const QString& aSource, const QString& aTarget)
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

bool CaretakerManager::DeleteRecursiveFoldersAndFiles(const QString& aFolder)
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

bool CaretakerManager::CopyRecursively(const QString& aSource, const QString& aTarget)
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::onDownloadAndInstall()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDownloadedInstallerFile()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDMGMounted()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::DownloadInstaller(const QString& aServiceKey)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::StartDownloadedApplication(const QString& aImagePath)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::StartRVLInstaller(const QString& aInstallerPath)
{
    RD_TRACE(QStringLiteral("Enter."));
}

QString CaretakerManager::VorlixLODGEPath() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return QStringLiteral("/Applications/Vorlix LODGE.app");
}

QString CaretakerManager::BriskMediaDizidovPath() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return QStringLiteral("/Applications/BriskMediaDizidov.app");
}
