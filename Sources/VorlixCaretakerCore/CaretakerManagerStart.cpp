// Start and stop of the core manager, the restart of the application, and
// the clean-up after the settings window stored new values.
#include "CaretakerManager.h"

#include "AvailableLocales.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CheckForNewItems.h"
#include "DownloadFileCache.h"
#include "ErrorReporter.h"
#include "HttpCache.h"
#include "IProxyPasswordStorage.h"
#include "Logger.h"
#include "MacPowerChange.h"
#include "NavUnitManager.h"
#include "NetworkAccessManager.h"
#include "ProductTable.h"
#include "ProxyChain.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "ServerRequest.h"
#include "SleepNotifier.h"
#include "StatusThread.h"
#include "SystemConfig.h"

#include <QAuthenticator>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

#include <limits>

namespace
{
const QString kEnvironment = QStringLiteral("Environment");
const QString kCache = QStringLiteral("Cache");

// "No activity" as Stop writes it: the largest unsigned 32-bit number.
constexpr quint64 kNoTimeStamp = std::numeric_limits<quint32>::max();

// A time stamp key (whole seconds since 1970 UTC). Absent keys, texts that
// are no unsigned number and the "no activity" value leave the stamp as it
// was. Returns whether the stamp was taken.
bool ReadTimeStamp(const IniFile& aFile, const QString& aKey, QDateTime& aStamp)
{
    // The stamp is only touched once the text has passed every test, so a caller can hand in a
    // member and keep its old value on failure. Surrounding blanks are trimmed. The text "86400"
    // gives 2 January 1970, 00:00 UTC, "-5" and "abc" fail the conversion, and 4294967294 is the
    // largest value taken, because 4294967295 is kNoTimeStamp.
    QString text;
    if (!aFile.GetKeyValue(kEnvironment, aKey, text))
        return false;
    bool ok = false;
    const quint64 seconds = text.trimmed().toULongLong(&ok, 10);
    if (!ok || seconds >= kNoTimeStamp)
        return false;
    aStamp = QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
    return true;
}

// Stops a timer for good: no signal reaches anyone any more.
void DiscardTimer(QTimer*& aTimer, QObject* aParent, bool aLater)
{
    if (!aTimer)
        return;
    // Signals are blocked and connections cut before the timer is stopped, so no timeout slot runs
    // on a half-released manager. aLater picks who deletes the timer: the event loop through
    // deleteLater, or RegisteredTimer's clean-up together with the parent. The reference is
    // cleared in both cases, which makes a second call do nothing.
    aTimer->blockSignals(true);
    aTimer->disconnect();
    aTimer->stop();
    if (aLater)
        aTimer->deleteLater();
    else
        RegisteredTimer::CleanupTimer(aTimer, aParent);
    aTimer = nullptr;
}

template <class T>
void DiscardTimer(T*& aTimer, QObject* aParent, bool aLater)
{
    // A T*& cannot bind to a QTimer*&, so the pointer goes through a local of the base type. With
    // that local the non-template overload is the better match; without it this template would
    // call itself without end. A null pointer is caught by the overload.
    QTimer* timer = aTimer;
    DiscardTimer(timer, aParent, aLater);
    aTimer = nullptr;
}

// Each Release* below lets one object of a run go, for Stop and for a Start
// that follows a Start without Stop alike: its work ends, nothing of it
// reaches the manager any more, it is deleted later and the pointer cleared.
void ReleaseCache(DownloadFileCache*& aCache)
{
    if (!aCache)
        return;
    // The caller's pointer is cleared before the cache is stopped, so code reached while Stop runs
    // finds no cache instead of one that is on its way out.
    DownloadFileCache* cache = aCache;
    aCache = nullptr;
    cache->blockSignals(true);
    cache->disconnect();
    cache->Stop(false);
    cache->deleteLater();
}

void ReleaseErrorReporter(ErrorReporter*& aReporter)
{
    if (!aReporter)
        return;
    // Blocking comes before Stop, so whatever the reporter emits while stopping reaches nobody.
    aReporter->blockSignals(true);
    aReporter->Stop();
    aReporter->disconnect();
    aReporter->deleteLater();
    aReporter = nullptr;
}

void ReleaseLocales(AvailableLocales*& aLocales)
{
    if (!aLocales)
        return;
    aLocales->DisconnectDownload();
    aLocales->disconnect();
    aLocales->deleteLater();
    aLocales = nullptr;
}

void ReleaseUpdater(CaretakerUpdater*& aUpdater)
{
    if (!aUpdater)
        return;
    aUpdater->Stop();
    aUpdater->deleteLater();
    aUpdater = nullptr;
}

void ReleasePowerChange(MacPowerChange*& aPowerChange)
{
    if (!aPowerChange)
        return;
    // Listening ends before the object goes. It is let go through its own Delete and not through
    // deleteLater, unlike the other objects here.
    aPowerChange->StopListeningForSleep();
    aPowerChange->Delete();
    aPowerChange = nullptr;
}
} // namespace

void CaretakerManager::ReleaseLeftovers()
{
    // A Start that follows a Start without a Stop: the cache, the
    // server-request timer and the power listener of the earlier one go
    // first, so that no second cache opens on the same folder and no cache
    // outlives its network access manager; so do the requests, the error
    // reporter, the translations and the update description that use that
    // network access manager (the stored feed's reading makes them anew).
    ReleaseCache(iDownloadCache);
    DiscardTimer(iUpdateTimer, this, true);
    ReleasePowerChange(iPowerChange);
    // After a regular Stop this pointer is null and the rest is skipped, as Stop has already
    // released those objects.
    if (!iNetworkAccess)
        return;
    // Everything that sends through the old network access manager ends
    // before it goes: its replies go with it.
    AbortChildRequests(this);
    if (iErrorReporter) {
        // The logger lets go of the reporter first, so that lines logged during the release are
        // not handed to an object being torn down.
        Logger::SetErrorReporter(nullptr);
        ReleaseErrorReporter(iErrorReporter);
    }
    ReleaseLocales(iLocales);
    ReleaseUpdater(iUpdater);
}

// Builds a run in dependency order: old objects go, stored values are read, then the network
// access manager is made, then the cache that uses it, then the status thread whose ping goes to
// the cache. The thread is started only after its signals are connected. It may be called again
// without a Stop in between, which is why the first part releases what an earlier run left.
void CaretakerManager::Start()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iProxyPasswordStorage)
        iProxyPasswordStorage->Delete();
    iProxyPasswordStorage = iFactory.proxyPasswordStorage(iName);
    iStopped = false;

    // The status thread goes before the device manager and the cache, so it sends neither of them
    // anything while they are taken down.
    if (iThread) {
        iThread->disconnect();
        iThread->SetDeviceDizidoved(false);
        iThread->deleteLater();
        iThread = nullptr;
    }
    if (iDeviceManager) {
        NavUnitManager* manager = iDeviceManager;
        // The member is cleared before StopDevice, so code that runs during the stop and looks at
        // iDeviceManager sees that there is none.
        iDeviceManager = nullptr;
        manager->StopDevice(true);
        manager->disconnect();
        manager->deleteLater();
    }
    ReleaseLeftovers();
    // Must follow ReleaseLeftovers, which tests this pointer to decide whether requests, error
    // reporter, translations and updater still have to be released.
    if (iNetworkAccess) {
        iNetworkAccess->deleteLater();
        iNetworkAccess = nullptr;
    }

    // These stamps start empty in each run. iLastCheckForAutoDownloads and iLastCommunication are
    // not reset: if the preferences hold no usable value, they keep what they had before Start.
    iDeviceLastModified = QDateTime();
    iLastCheckForUpdates = QDateTime();
    if (ReadTimeStamp(iPreferences, QStringLiteral("LastCheckAutoDownloads"), iLastCheckForAutoDownloads))
        RD_DEBUG(QStringLiteral("Last check for autodownloads %1").arg(iLastCheckForAutoDownloads.toString(Qt::TextDate)));
    if (ReadTimeStamp(iPreferences, QStringLiteral("LastActivityTimeStamp"), iLastCommunication))
        RD_DEBUG(QStringLiteral("Reading last user activity from prefs: %1").arg(iLastCommunication.toString(Qt::TextDate)));
    if (iPreferences.GetKeyValue(kEnvironment, QStringLiteral("UrlQuery"), iUrlQuery))
        RD_DEBUG(QStringLiteral("Reading UrlQuery from prefs: %1").arg(iUrlQuery));
    if (iPreferences.GetKeyValue(kEnvironment, QStringLiteral("WebChannelPortQuery"), iWebChannelPortQuery))
        RD_DEBUG(QStringLiteral("Reading WebChannelPortQuery from prefs: %1").arg(iWebChannelPortQuery));
    iLastCheckForConfigurationFeed = QDateTime();
    iLastTrafficUpdate = QDateTime();
    iLastDizidovionDate = QDateTime();
    iWaitingStateSince = QDateTime();
    iStartTime = CurrentTime();

    // The proxy settings need the password storage made above, which is dereferenced here and so
    // must not be null. The chain is set before anything is sent, so the first request already
    // goes through the proxy.
    ProxyChain chain;
    chain.ReadSettings(iPreferences, *iProxyPasswordStorage);
    iNetworkAccess = iFactory.networkAccess(this);
    iNetworkAccess->SetChainedProxy(chain);
    connect(iNetworkAccess, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &CaretakerManager::proxyAuthenticationRequired);
    connect(iNetworkAccess, &QNetworkAccessManager::authenticationRequired, this,
            &CaretakerManager::authenticationRequired);

    ReportSystemDetails();
    ReportStoppedUpdate();
    // Comes after the network access manager is in place, because the objects made while the
    // stored feed is read send through it.
    ReadConfiguration(QByteArray(), QString());
    SendConfigurationFeedRequest();

    QString value;
    if (iPreferences.GetKeyValue(kCache, QStringLiteral("CacheEnabled"), value)) {
        iCacheEnabled = IniFile::ToBool(value);
        RD_DEBUG(QStringLiteral("Cache is enabled:%1").arg(iCacheEnabled ? 1 : 0));
    }
    if (iPreferences.GetKeyValue(kCache, QStringLiteral("AutoDownloadsEnabled"), value))
        iAutoDownloadsEnabled = IniFile::ToBool(value);

    // The user's cache path is the fallback. A stored folder is used only if it exists as a
    // directory at this moment. If it lies on a volume that is not mounted, the fallback is used
    // and also written back, so the earlier choice is not picked up again when the volume returns.
    QString folder = SystemConfig::GetUserCachePath();
    QString stored;
    if (iPreferences.GetKeyValue(kCache, QStringLiteral("CacheFolder"), stored)) {
        RD_DEBUG(QStringLiteral("Cache folder is %1").arg(stored));
        if (!stored.isEmpty() && QFileInfo(stored).isDir()) {
            folder = stored;
        } else {
            RD_DEBUG(QStringLiteral("New Cache folder is %1").arg(folder));
            iPreferences.SetKeyValue(kCache, QStringLiteral("CacheFolder"), folder);
        }
    } else {
        iPreferences.SetKeyValue(kCache, QStringLiteral("CacheFolder"), folder);
    }

    iDownloadCache = iFactory.downloadCache(iNetworkAccess, folder, this);
    connect(iDownloadCache, &DownloadFileCache::complete, this, &CaretakerManager::onCacheReady);
    connect(iDownloadCache, &DownloadFileCache::interrupted, this, &CaretakerManager::onDownloadsInterrupted);
    connect(iDownloadCache, &DownloadFileCache::cancelled, this, &CaretakerManager::onDownloadsCancelled);
    connect(iDownloadCache, &DownloadFileCache::paused, this, &CaretakerManager::onDownloadsPaused);
    connect(iDownloadCache, &DownloadFileCache::started, this, &CaretakerManager::onCacheStarted);
    // The cache's slots are reached by their signatures.
    connect(this, SIGNAL(downloadsPause()), iDownloadCache, SLOT(onDownloadsStop()));
    connect(this, SIGNAL(downloadsResume(QString)), iDownloadCache, SLOT(onDownloadsStart(QString)));
    connect(iDownloadCache, &DownloadFileCache::downloadStatus, this, &CaretakerManager::onStatus);
    connect(iDownloadCache, &DownloadFileCache::freeUpDiskSpace, this, &CaretakerManager::onFreeUpDiskSpace);
    // A failed write is handled by the same slot as a full disk.
    connect(iDownloadCache, &DownloadFileCache::cacheWriteError, this, &CaretakerManager::onFreeUpDiskSpace);
    connect(iDownloadCache, &DownloadFileCache::downloadError, this, &CaretakerManager::downloadError);
    connect(iDownloadCache, &DownloadFileCache::validating, this, &CaretakerManager::validating);
    connect(iDownloadCache, &DownloadFileCache::autoDownloadsCanceled, this, &CaretakerManager::onAutoDownloadsCanceled);
    connect(iDownloadCache, &DownloadFileCache::updateCacheFolder, this, &CaretakerManager::onUpdateCacheFolder);
    connect(iDownloadCache, &DownloadFileCache::showRVLDownloadPage, this, &CaretakerManager::showRVLDownloadPage);
    connect(iDownloadCache, &DownloadFileCache::requestRestartApplication, this,
            &CaretakerManager::requestRestartApplication);

    iUpdateTimer = new QTimer(this);
    connect(iUpdateTimer, &QTimer::timeout, this, &CaretakerManager::onTimerUpdate);
    iUpdateTimer->start(iShortIntervalUpdate);

    iThread = iFactory.statusThread(this);
    // The result is kept in the member, and a changed environment skips the update check at this
    // point.
    iEnvironmentChanged = CheckIfEnvironmentChanged();
    if (!iEnvironmentChanged)
        CheckForUpdates();

    connect(iThread, &StatusThread::jobstatus, this, &CaretakerManager::onStatus);
    connect(iThread, &StatusThread::progress, this, &CaretakerManager::onStatus);
    connect(iThread, &StatusThread::deviceStatusChanged, this, &CaretakerManager::onDeviceStatusChanged);
    connect(iThread, &StatusThread::initializeDeviceStatusChanged, this,
            &CaretakerManager::onInitializeDeviceStatusChanged);
    connect(iThread, &StatusThread::deviceRequestedTrigger, this, &CaretakerManager::onDeviceRequestedTrigger);
    // This form of connect is resolved at run time: after a rename of the signal or slot the code
    // still compiles, but the ping no longer arrives and only a warning is printed. The cache must
    // already exist here.
    connect(iThread, SIGNAL(cacheStatusPing()), iDownloadCache, SLOT(onCacheStatusPing()));
    iThread->Start(iTimings.statusPollMs);

    RegisterPowerChange();
}

// Overwrites iPowerChange without looking at it, so an earlier listener has to be released first;
// Start does that in ReleaseLeftovers. If listening fails, the result is false but the object
// stays set until ReleasePowerChange. The notifier belongs to the manager as its child.
bool CaretakerManager::RegisterPowerChange()
{
    auto* notifier = new SleepNotifier(this);
    connect(notifier, &SleepNotifier::notifySleep, this, &CaretakerManager::onNotifySleep);
    connect(notifier, &SleepNotifier::notifyAwake, this, &CaretakerManager::onNotifyAwake);
    iPowerChange = new MacPowerChange(notifier);
    return iPowerChange->ListenForSleep();
}

void CaretakerManager::onDownloadsCancelled(bool aRequestFromCKHello)
{
    RD_DEBUG(QStringLiteral("downloads cancelled, from ck hello response %1").arg(aRequestFromCKHello ? 1 : 0));
    UpdateState(false);
    // A cancellation that came with the ck hello response sends no trigger back; any other one
    // does.
    if (!aRequestFromCKHello) {
        RD_TRACE(QStringLiteral("sending trigger to pnd"));
        SendTriggerToPND(false);
    }
}

void CaretakerManager::onUpdateCacheFolder(const QString& aCacheDirectory)
{
    RD_DEBUG(QStringLiteral("New Cache folder is %1").arg(aCacheDirectory));
    iPreferences.SetKeyValue(kCache, QStringLiteral("CacheFolder"), aCacheDirectory);
}

// Takes the run down with users before what they use. Settings and the application identity are
// saved while their sources still exist, the requests, error reporter, translations, cache and
// updater end before the network access manager, and the password storage goes after it.
void CaretakerManager::Stop()
{
    RD_TRACE(QStringLiteral("Enter."));
    iStopped = true;
    SaveSettings();
    Logger::SetErrorReporter(nullptr);
    if (iProxyPasswordStorage && SystemConfig::IsUserLoggedIn())
        SecureStorageFactory::SaveApplicationIdentity(iProxyPasswordStorage->ApplicationIdentity());
    if (iLoggingLimitTimer) {
        // Read before StopLoggingTimer, since a stopped timer has no remaining time. QTimer
        // reports -1 when inactive, and then the stored value is left alone. With 90 seconds to
        // go, 90000 is stored.
        const int remaining = iLoggingLimitTimer->remainingTime();
        if (remaining != -1)
            iPreferences.SetKeyValue(kEnvironment, QStringLiteral("LoggingLimitRemaining"), remaining);
        StopLoggingTimer();
    }
    StopWaitOnStateChangeTimer();
    StopWaitForNetworkTimer();
    AbortChildRequests(this);

    ReleaseErrorReporter(iErrorReporter);
    ReleaseLocales(iLocales);
    DiscardTimer(iUpdateTimer, this, true);
    DiscardTimer(iDeviceStatusRefreshTimer, this, true);
    DiscardTimer(iAllowSleepTimer, this, false);
    if (iThread) {
        iThread->blockSignals(true);
        iThread->disconnect();
        iThread->Stop(StatusThread::Awake);
        iThread->deleteLater();
        iThread = nullptr;
    }
    if (iDeviceManager) {
        NavUnitManager* manager = iDeviceManager;
        iDeviceManager = nullptr;
        manager->StopDevice(true);
        manager->blockSignals(true);
        manager->disconnect();
        manager->deleteLater();
    }
    // The replaced managers still waiting for their goodbye go as well.
    ReleaseRetiredDeviceManagers();
    ReleaseCache(iDownloadCache);
    ReleaseUpdater(iUpdater);
    if (iNetworkAccess) {
        iNetworkAccess->disconnect();
        iNetworkAccess->deleteLater();
        iNetworkAccess = nullptr;
    }
    if (iConfiguration) {
        iConfiguration->disconnect();
        iConfiguration->deleteLater();
        iConfiguration = nullptr;
    }
    DiscardTimer(iTriggerPendingTimer, this, false);
    DiscardTimer(iInstallStartTimer, this, false);
    if (iProxyPasswordStorage) {
        iProxyPasswordStorage->Delete();
        iProxyPasswordStorage = nullptr;
    }
    HttpCache::GetInstance();
    HttpCache::Cleanup();
    ReleasePowerChange(iPowerChange);
    RegisteredTimer::Cleanup(this, false);
    RD_TRACE(QStringLiteral("Done."));
}

void CaretakerManager::SaveSettings()
{
    // Counterpart of ReadTimeStamp. The seconds are held between 0 and 4294967295: a time before
    // 1970 is written as 0, and one beyond the upper end becomes 4294967295, which reads back as
    // "no activity", just like an invalid stamp.
    const quint64 seconds = iLastCommunication.isValid()
        ? quint64(qBound<qint64>(0, iLastCommunication.toSecsSinceEpoch(), qint64(kNoTimeStamp)))
        : kNoTimeStamp;
    iPreferences.SetKeyValue(kEnvironment, QStringLiteral("LastActivityTimeStamp"), QString::number(seconds));
}

void CaretakerManager::AbortChildRequests(QObject* aParent)
{
    RD_TRACE_AS("CaretakerManager::AbortChildRequests", QStringLiteral("Enter."));
    if (!aParent)
        return;
    // The loop runs over a copy, because aborting a request can change the parent's list of
    // children. Deletion is left to the event loop, so no entry is deleted by this loop while it
    // runs. Only direct children are looked at.
    const QObjectList children = aParent->children();
    for (QObject* child : children) {
        if (auto* request = qobject_cast<ServerRequest*>(child)) {
            request->Abort();
            request->deleteLater();
        } else if (auto* series = qobject_cast<CheckForNewItems*>(child)) {
            series->Stop();
            series->deleteLater();
        }
    }
}

// The result tells the caller whether the matter is still open. With aRetry a timer is armed here;
// without it the caller, onTimerRestart, rearms its own timer when it gets true. Missing
// translations give false, which ends the retries.
bool CaretakerManager::RestartApplication(bool aRetry)
{
    if (!iLocales) {
        RD_INFO(QStringLiteral("aborting; locales not initialised"));
        return false;
    }
    if (iLocales->CanRestart()) {
        RD_INFO(QStringLiteral("restarting"));
        const DeviceNav& device = Device();
        if (device.IsDizidoved() && NavUnitManager::DeviceGroup(device) == ProductTable::kLink) {
            // A connected device of the link group is told goodbye first, and the restart follows
            // after the delay. With aRetry false the result is false, so onTimerRestart drops its
            // timer and does not ask for a second restart.
            SayGoodbyeToPND();
            RegisteredTimer::singleShot(iTimings.restartDelayMs, this, SLOT(onTimerEmitRestart()));
            return aRetry;
        }
        onTimerEmitRestart();
        return false;
    }
    RD_INFO(QStringLiteral("delay restarting"));
    if (aRetry)
        RegisteredTimer::singleShot(iTimings.restartDelayMs, this, SLOT(onTimerRestart()));
    return true;
}

void CaretakerManager::onTimerEmitRestart()
{
    RD_TRACE(QStringLiteral("About 'emit restartApplication'"));
    emit restartApplication();
}

void CaretakerManager::onTimerRestart()
{
    auto* timer = qobject_cast<QTimer*>(sender());
    if (RestartApplication(false)) {
        if (timer)
            timer->start(iTimings.restartDelayMs);
    } else if (timer) {
        RegisteredTimer::CleanupTimer(timer, this);
    }
}

void CaretakerManager::ClearCacheIfSettingsChanged()
{
    if (!iDownloadCache)
        return;
    // A missing switch is the default (enabled), a missing or empty folder
    // the folder in use: neither empties the user's cache.
    QString value;
    const bool enabled = !iPreferences.GetKeyValue(kCache, QStringLiteral("CacheEnabled"), value) || IniFile::ToBool(value);
    RD_TRACE(QStringLiteral("Cache should be cleaned: %1").arg(enabled ? 0 : 1));
    QString folder;
    iPreferences.GetKeyValue(kCache, QStringLiteral("CacheFolder"), folder);
    if (folder.isEmpty())
        folder = iDownloadCache->CacheFolder();
    // The second argument is true only if the switch is stored and reads as off.
    if (iDownloadCache->CleanCacheFolder(folder, !enabled))
        RD_TRACE(QStringLiteral("Old Cache has been deleted"));
}

void CaretakerManager::RemoveLastDizidovedDeviceName()
{
    QString locale;
    iPreferences.GetKeyValue(kEnvironment, QStringLiteral("Locale"), locale);
    RD_TRACE(QStringLiteral("Existing locale: %1").arg(iLocale));
    RD_TRACE(QStringLiteral("New locale: %1").arg(locale));
    // An absent or empty key is no new language (and no switch to none).
    if (locale.isEmpty() || locale.compare(iLocale, Qt::CaseInsensitive) == 0)
        return;
    // Without a device manager the MUID of the last device is used. For a MUID of 42 the key
    // removed is "42.name"; an empty MUID removes nothing, but the name in use is still cleared.
    QString muid = iDeviceManager ? iDeviceManager->MUID() : GetLastDizidovedDeviceMUID();
    if (!muid.isEmpty())
        iPreferences.RemoveKey(QStringLiteral("LastDizidovedDevice"), QStringLiteral("%1.%2").arg(muid, QStringLiteral("name")));
    SetDeviceName(QString(), false);
    // Taken over last, so the next call with the same setting returns early.
    iLocale = locale;
}
