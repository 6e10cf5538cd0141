/*
 * Hands out non-const references to a CaretakerManager's own fields, so one accessor serves both
 * to read a field and to assign it. Nothing is copied or cached: a value the manager changes later
 * shows through the same peer. An assignment only writes the field; it runs none of the manager's
 * methods, so a test has to set related fields itself.
 */
#pragma once

// CaretakerManagerTestPeer: the core manager's members as a test reads and
// sets them, without a public accessor in the class for each. The manager
// names it as a friend. Only tests use it.
//
//     CaretakerManager manager("Rovanta Dizidov");
//     CaretakerManagerTestPeer peer(manager);
//     peer.DeviceManager() = new RecordingNavUnitManager(*record, 0x564C, &manager);
//     peer.State() = BusyCaching;
//     QCOMPARE(peer.RetryCount(), 1);

#include "CaretakerManager.h"

// Friendship is not inherited, so a class derived from this one cannot reach the manager's private
// fields directly; a further field needs its accessor here.
class CaretakerManagerTestPeer
{
public:
    // The manager must outlive the peer, which keeps only a reference to it.
    explicit CaretakerManagerTestPeer(CaretakerManager& aManager)
        : m(aManager)
    {
    }

    // Objects the manager made or was given.
    CaretakerConfiguration*& Configuration() { return m.iConfiguration; }
    // A reference to the pointer itself: assigning swaps the object the manager uses and does not
    // delete the one it replaces. A test that needs the earlier object must save the pointer
    // first.
    NetworkAccessManager*& NetworkAccess() { return m.iNetworkAccess; }
    DownloadFileCache*& DownloadCache() { return m.iDownloadCache; }
    StatusThread*& Thread() { return m.iThread; }
    QTimer*& UpdateTimer() { return m.iUpdateTimer; }
    CaretakerUpdater*& Updater() { return m.iUpdater; }
    AvailableLocales*& Locales() { return m.iLocales; }
    ErrorReporter*& Reporter() { return m.iErrorReporter; }
    NavUnitManager*& DeviceManager() { return m.iDeviceManager; }
    NavUnitManager*& OldDeviceManager() { return m.iOldDeviceManager; }
    IProxyPasswordStorage*& ProxyPasswordStorage() { return m.iProxyPasswordStorage; }
    MacPowerChange*& PowerChange() { return m.iPowerChange; }
    // The object itself rather than a pointer, so there is no null case, and changes land in the
    // manager's own preferences.
    IniFile& Preferences() { return m.iPreferences; }

    // Timers; null when none runs.
    RegisteredTimer*& LoggingLimitTimer() { return m.iLoggingLimitTimer; }
    // Assigning null to a timer accessor only clears the field; it does not stop or delete the
    // timer.
    RegisteredTimer*& WaitForNetworkTimer() { return m.iWaitForNetworkTimer; }
    RegisteredTimer*& AllowSleepTimer() { return m.iAllowSleepTimer; }
    RegisteredTimer*& WaitOnStateChangeTimer() { return m.iWaitOnStateChangeTimer; }
    RegisteredTimer*& TriggerPendingTimer() { return m.iTriggerPendingTimer; }
    RegisteredTimer*& InstallStartTimer() { return m.iInstallStartTimer; }
    RegisteredTimer*& DeviceStatusRefreshTimer() { return m.iDeviceStatusRefreshTimer; }

    // State.
    ApplicationState& State() { return m.iState; }
    // Plain auto or QString takes a copy of the value at that moment; auto& or QString& keeps
    // following the manager's field.
    QString& Locale() { return m.iLocale; }
    QString& UrlQuery() { return m.iUrlQuery; }
    QString& WebChannelPortQuery() { return m.iWebChannelPortQuery; }
    // Being a reference it also works with operators: after RetryCount() = 3, ++RetryCount()
    // leaves 4 in the manager.
    qint32& RetryCount() { return m.iRetryCount; }
    qint32& ShortIntervalUpdate() { return m.iShortIntervalUpdate; }
    qint32& UpdateFrequency() { return m.iUpdateFrequency; }
    qint32& LoggingLimit() { return m.iLoggingLimit; }
    qint32& PendingRequests() { return m.iPendingRequests; }
    qint32& NewItemsCount() { return m.iNewItemsCount; }
    // A plain integer, unlike State(), which is an ApplicationState; the two types differ when a
    // test compares them.
    qint32& ReportedLastAppState() { return m.iReportedLastAppState; }
    qint32& InstallerKind() { return m.iInstallerKind; }
    qint32& AutoDownloadsRandomDelay() { return m.iAutoDownloadsRandomDelay; }
    // A default-constructed QTime is null and invalid, while QTime(0, 0) is a valid midnight; use
    // QTime() to stand for no time.
    QTime& AutoDownloadsTargetTime() { return m.iAutoDownloadsTargetTime; }
    // Holds 0 to 65535; one increment past 65535 wraps to 0.
    quint16& DhcpRenewalCount() { return m.iDhcpRenewalCount; }
    bool& Stopped() { return m.iStopped; }
    bool& CacheEnabled() { return m.iCacheEnabled; }
    bool& AutoDownloadsEnabled() { return m.iAutoDownloadsEnabled; }
    bool& LimitedLogging() { return m.iLimitedLogging; }
    bool& EnvironmentChanged() { return m.iEnvironmentChanged; }
    bool& StartDeviceAfterFeed() { return m.iStartDeviceAfterFeed; }
    bool& DeviceEnvCompared() { return m.iDeviceEnvCompared; }
    bool& JobsWaitingOnODS() { return m.iJobsWaitingOnODS; }
    bool& MessageAreaTextChanged() { return m.iMessageAreaTextChanged; }
    bool& CrashReportPending() { return m.iCrashReportPending; }
    // The accessor has the same name as its type, so the type is written with its RVL_GLOBALS
    // qualifier.
    RVL_GLOBALS::CancelDownloadsStatus& CancelDownloadsStatus() { return m.iCancelDownloadsStatus; }

    // Device session.
    QList<NavUnitManager*>& RetiredDeviceManagers() { return m.iRetiredDeviceManagers; }
    QString& ProgressText() { return m.iProgressText; }
    QString& MessageAreaText() { return m.iMessageAreaText; }
    // This flag and the two after it are independent fields; setting one leaves the others as they
    // were, so a test must set the whole combination it wants.
    bool& TriggerPending() { return m.iTriggerPending; }
    bool& TriggerNeedsJobs() { return m.iTriggerNeedsJobs; }
    bool& TriggerAwaitingAnswer() { return m.iTriggerAwaitingAnswer; }
    // The manager whose device is declared unresponsive; null when none is.
    QPointer<QObject>& DeclaredManager() { return m.iDeclaredManager; }
    // Not updated by assigning State(); a test that builds the unresponsive case by hand sets
    // both.
    ApplicationState& StateBeforeUnresponsive() { return m.iStateBeforeUnresponsive; }
    bool& IsInstalledOK() { return m.iIsInstalledOK; }
    bool& RescueModeOn() { return m.iRescueModeOn; }
    bool& DetectionPolling() { return m.iDetectionPolling; }
    qint32& DetectionPollCount() { return m.iDetectionPollCount; }
    bool& Nav2MessageShown() { return m.iNav2MessageShown; }
    bool& InDashV3MessageShown() { return m.iInDashV3MessageShown; }
    bool& DelayedCancelDownload() { return m.iDelayedCancelDownload; }
    bool& BrowserDizidoved() { return m.iBrowserDizidoved; }
    bool& LaunchBrowser() { return m.iLaunchBrowser; }
    qint32& LastInternetDizidovionError() { return m.iLastInternetDizidovionError; }
    // Returns the whole structure by reference, so a test can change a single member of it in
    // place.
    CaretakerManager::GraphicsDetails& Graphics() { return m.iGraphicsDetails; }

    // Time stamps.
    QDateTime& DeviceLastModified() { return m.iDeviceLastModified; }
    // Lets a test age a stamp without waiting: assigning
    // QDateTime::currentDateTimeUtc().addSecs(-3600) makes it one hour old, and QDateTime() makes
    // it invalid.
    QDateTime& LastCheckForUpdates() { return m.iLastCheckForUpdates; }
    QDateTime& LastCheckForConfigurationFeed() { return m.iLastCheckForConfigurationFeed; }
    QDateTime& LastCheckForAutoDownloads() { return m.iLastCheckForAutoDownloads; }
    QDateTime& LastTrafficUpdate() { return m.iLastTrafficUpdate; }
    QDateTime& LastDizidovionDate() { return m.iLastDizidovionDate; }
    QDateTime& WaitingStateSince() { return m.iWaitingStateSince; }
    QDateTime& LastCommunication() { return m.iLastCommunication; }
    QDateTime& StartTime() { return m.iStartTime; }
    // A time of day without a date: with a start of 23:00 and an end of 02:00 the end compares as
    // earlier, and start.secsTo(end) is -75600.
    QTime& AutoDownloadsStart() { return m.iAutoDownloadsStart; }
    QTime& AutoDownloadsEnd() { return m.iAutoDownloadsEnd; }

private:
    // As a reference it cannot be bound to another manager later; copies of a peer act on the same
    // one.
    CaretakerManager& m;
};
