#pragma once

#include "ApplicationState.h"
#include "ConfigurationItem.h"
#include "DeviceException.h"
#include "DeviceState.h"
#include "IniFile.h"
#include "ProgressReport.h"
#include "VorlixCaretakerCoreExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

class AvailableLocales;
class CaretakerConfiguration;
class CaretakerUpdater;
class CheckForNewItems;
class CheckInternetRequest;
class DeviceNav;
class DownloadFileCache;
class ErrorReporter;
class IProxyPasswordStorage;
class IUserSettings;
class MacPowerChange;
class NavUnitManager;
class NetworkAccessManager;
class QAuthenticator;
class QNetworkProxy;
class QNetworkReply;
class QTimer;
class RegisteredTimer;
class ServerRequest;
class StatusThread;
class StoppedUpdateReport;

namespace RVL_GLOBALS
{
struct LastError;

// Where the user's cancel of downloads stands in its negotiation with the
// device; CaretakerManager::CancelDownloadsStatusToString names each value.
enum CancelDownloadsStatus
{
    CDNone = 0,              // "CD: none"
    CDCancelFromUser = 1,    // "CD: cancel from user"
    CDDeviceRequest = 2,     // "CD: device request"
    CDDeviceRequestSent = 3, // "CD: device request sent"
    CDDeviceConfirmed = 4,   // "CD: device confirmed"
    CDDeviceDenied = 5,      // "CD: device denied"
    CDDone = 6               // "CD: done"
};

// Key names of group "Environment" that other libraries write too.
extern VORLIXCARETAKERCORE_EXPORT const char* const gEnableLimitedLogging_Max; // "EnableLimitedLogging_Max"
extern VORLIXCARETAKERCORE_EXPORT const char* const gCFLastModified;           // "LastModified"
}

// The running-state bits of the program, listed in the order in which their
// texts appear in CaretakerManager::LastApplicationRunningState.
enum ReportedLastAppState
{
    AppStartingUp = 0x1,
    AppOpenglCheckDone = 0x2,
    AppStartUpComplete = 0x8,
    AppDaOpened = 0x4,
    AppDownloading = 0x10,
    AppDownloadFinished = 0x20,
    AppInstalling = 0x40,
    AppInstallFinished = 0x80,
    AppShuttingDown = 0x100,
    AppShutDown = 0x200
};

// The core manager: one per process, on the main thread. It reads and merges
// the preferences, starts the network access, the configuration feed, the
// download cache, the server-request timer, the status poller and the sleep
// listener (Start), follows the current device through its device manager,
// keeps the application state, and stops everything again (Stop).
//
// Its definition is split by concern over several sources:
//   CaretakerManager.cpp             object, seams, state names, small accessors
//   CaretakerManagerPreferences.cpp  preferences at start, changed settings,
//                                    limited logging
//   CaretakerManagerFeed.cpp         feed request, reading and answer, retries,
//                                    application-update check
//   CaretakerManagerStart.cpp        Start, Stop, restart, settings clean-up
//   CaretakerManagerInternet.cpp     internet tests, device/server environment
//   CaretakerManagerReports.cpp      page URL parameters, graphics, system and
//                                    crash reports
//   CaretakerManagerPower.cpp        sleep and wake
//   CaretakerManagerProxy.cpp        proxy credentials
//   CaretakerManagerSession.cpp      device session and application states
//   CaretakerManagerContent.cpp      content checks, downloads, cache control
//   CaretakerManagerInstallers.cpp   the application's own update and the
//                                    installers of the older products
//
// Ownership: the network access manager, the download cache, the status
// poller, the server-request timer, the error reporter, the updater, the
// sleep notifier and every timer are children of the manager. The
// configuration, the locales object, the proxy password storage and the
// power-change object have no parent; a new feed reading replaces the first
// two (the old ones are deleted later), Stop releases all four. The
// destructor stops and saves nothing (the main program calls Stop first);
// it deletes the configuration and the locales object that it still holds.
class VORLIXCARETAKERCORE_EXPORT CaretakerManager : public QObject
{
    Q_OBJECT
    // Tests read and set members through it (tests/support).
    friend class CaretakerManagerTestPeer;

public:
    // The kinds of graphics report (ReportGraphicsError).
    enum GraphicsCardError
    {
        AngleOpenGL = 0,
        SoftwareOpenGL = 1,
        GraphicsCrash = 2,
        QtDowngradeWarning = 3,
        NoOpenGL2 = 4,
        QtDowngradeError = 5
    };

    // The main window's graphics facts, as the reports quote them.
    struct GraphicsDetails
    {
        quint32 vendorId = 0;
        quint32 deviceId = 0;
        QString card;
        QString softwareVersion;
        QString openGL; // vendor, renderer and version joined by blanks
    };

    // Bits of iPendingRequests: server requests still running.
    enum PendingRequest
    {
        PackageListRequest = 1,
        NewItemsRequest = 2,
        PeekRequest = 4
    };

    // Every duration the manager waits for, in milliseconds. The defaults are
    // the production values; tests give shorter ones (SetTimings) and read
    // the armed durations back from the timers.
    struct Timings
    {
        int statusPollMs = 1000;              // the poller's interval at Start
        int waitForNetworkMs = 1000;          // crash report waiting for the network access
        int discoveryShortRetryMs = 30000;    // feed retry asked with the short delay
        int discoveryRetryMs = 300000;        // feed retries 1 to 5
        int discoveryLongRetryMs = 3600000;   // feed retries 6 to 8
        int internetRetestMs = 500;           // retests after a network adapter appeared
        int restartDelayMs = 1000;            // restart after the device's goodbye, and its retries
        int environmentDelayMs = 500;         // environment notice, protocol-3/4 devices
        int environmentOtherDelayMs = 1000;   // environment notice, every other device
        int allowSleepMs = 300000;            // delayed permission to sleep
        int triggerPendingMs = 1000;          // install trigger retry
        int installStartMs = 180000;          // the device's time to start installing
        int deviceStatusRefreshMs = 10000;    // refresh after a device-status change
        int refreshApplicationStateMs = 10000; // refresh after a finished job
        int updateDeviceStatusRefreshMs = 3000; // refresh after an UpdateDeviceStatus report
        int waitOnStateChangeMs = 30000;      // state waits 1 to 5
        int waitOnStateChangeLongMs = 120000; // state waits 6 to 8
        int peekWaitMs = 60000;               // wait for the peek's answers
        int autoDownloadsWaitMs = 40000;      // wait for the automatic-download answers
        int detectionPollMs = 5000;           // device-detection poll step
        int diskCheckMs = 60000;              // disk check after a full disk
        int deviceRebootMs = 180000;          // wait for a rebooting device
        int installCompletedMs = 500;         // delay of the install completion
        int resumeCachingMs = 200;            // resume of caching while requests run
        int interruptedRetryMs = 30000;       // restart of interrupted downloads
        int dmgMountedMs = 3000;              // wait for a mounted disk image
        int peekRequestTimeoutMs = 30000;     // first-answer time-out of the peek
    };

    // How the manager makes the objects it works with. Every entry has a
    // production default; a test replaces single entries (SetFactory) to
    // hand the manager recording fakes or objects with shortened time-outs.
    // Each entry returns a new object that the caller owns as described at
    // the member that keeps it.
    struct Factory
    {
        std::function<IProxyPasswordStorage*(const QString& aServiceName)> proxyPasswordStorage;
        std::function<NetworkAccessManager*(QObject* aParent)> networkAccess;
        std::function<DownloadFileCache*(NetworkAccessManager* aNetworkAccess, const QString& aFolder,
                                         QObject* aParent)>
            downloadCache;
        std::function<StatusThread*(QObject* aParent)> statusThread;
        std::function<CaretakerConfiguration*(const QString& aLocale, const QString& aVersion)> configuration;
        std::function<ErrorReporter*(NetworkAccessManager* aNetworkAccess, const QString& aReportUrl,
                                     const QString& aLocale, const QString& aVersion, const QString& aFeedUrl,
                                     const QString& aOsName, const QString& aOsVersion, const QString& aMUID,
                                     const QString& aSoftwareVersion, QObject* aParent)>
            errorReporter;
        std::function<AvailableLocales*(NetworkAccessManager* aNetworkAccess)> locales;
        std::function<CaretakerUpdater*(const QString& aLocale, const QString& aVersion, bool aSimulateLowerOS,
                                        QObject* aParent)>
            updater;
        // Server requests of the manager (feed, device type, peek, ...).
        std::function<ServerRequest*(bool aUseResponseCache, QObject* aParent)> serverRequest;
        // Internet tests; time-outs do not count as connected.
        std::function<CheckInternetRequest*(QObject* aParent)> internetTest;
        std::function<CheckForNewItems*(NetworkAccessManager* aNetworkAccess, const QString& aServiceUrl,
                                        const QString& aMUIDs, QObject* aParent)>
            newItems;
        // The device manager of a device record; null when none serves it.
        std::function<NavUnitManager*(const DeviceNav& aDevice, QObject* aParent)> deviceManager;
        // Told the path of the application update's installer copy once it
        // is made and checked, before it is unpacked or moved; by default
        // nobody (a test changes the file under that name there).
        std::function<void(const QString& aCopyPath)> installerCopied;
        // Told the path of the application update's updater copy (its
        // program) once it is made, before it is started; by default nobody
        // (a test changes the copy there).
        std::function<void(const QString& aUpdaterPath)> updaterCopied;
        // The look for an update run whose end the user was not told
        // (ReportStoppedUpdate), a child of aParent; by default one of the
        // user's "Updates" folder and the machine's dpkg.
        std::function<StoppedUpdateReport*(QObject* aParent)> stoppedUpdateReport;
    };

    // Keeps the name as the program name; creates no object.
    explicit CaretakerManager(const QString& aName, QObject* aParent = nullptr);
    ~CaretakerManager() override;

    // --- own virtual operations (this order) ------------------------------
    // The current local date and time: the manager's one clock.
    virtual QDateTime CurrentTime() const;

public slots:
    virtual void onRequestCancelDownload();
    virtual void onTrigger();
    virtual void onDeviceTypeDone();
    virtual void onJobListPeekDone();

public:
    // --- seams --------------------------------------------------------------
    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }
    const Timings& GetTimings() const { return iTimings; }
    // Replaces the entries of aFactory that are set; the others keep theirs.
    void SetFactory(const Factory& aFactory);
    const Factory& GetFactory() const { return iFactory; }
    // The source of CurrentTime (null restores the system clock).
    void SetClock(std::function<QDateTime()> aClock);
    // The source of RandomNumber (null restores the default generator).
    void SetRandomSource(std::function<int()> aRandom);
    // A pseudo-random non-negative number. The default generator is seeded
    // once, at its first use, with the seconds since midnight.
    int RandomNumber() const;
    // The application folder (the bundle's Contents folder) in which the
    // programs the manager starts are found: the updater and the package
    // installer. Empty (the default) means SystemConfig::GetApplicationPath().
    void SetApplicationPath(const QString& aPath) { iApplicationPath = aPath; }
    QString ApplicationPath() const;
    // The installed application's Contents folder, into which application
    // updates install. Empty (the default) means
    // SystemConfig::GetInstalledApplicationPath().
    void SetInstalledApplicationPath(const QString& aPath) { iInstalledApplicationPath = aPath; }
    QString InstalledApplicationPath() const;
    // Why this copy of the application cannot install an application update,
    // for the user; empty when it can. Updates install into the installed
    // application through its package installer: a copy that runs from
    // elsewhere (a build folder) would quit and leave itself unchanged.
    QString ApplicationUpdateRefusal() const;
    // Removes what finished application updates left in the user's "Updates"
    // folder: the updater copies (a folder holding "RovantaDizidovUpdater.app",
    // which goes with the copy when nothing else is in it). Called when the
    // program starts; the package of an update that failed stays for the
    // user until the next update replaces it.
    void RemoveUpdateLeftovers();
    // Looks, once per manager (Start calls it), for an application update
    // whose updater ended before it told the user how its run ended (the
    // note it leaves: StoppedUpdateReport), away from this thread; when
    // there was one, stoppedUpdateReported() says what happened and what is
    // installed now. Returns at once.
    void ReportStoppedUpdate();

    // --- object, names, small accessors -----------------------------------
    // The current device record; DeviceNav::NoDevice() without a device manager.
    const DeviceNav& Device() const;
    AvailableLocales* Locales() const { return iLocales; }
    int LastInternetDizidovionError() const { return iLastInternetDizidovionError; }
    // The name of a value, or "<n>: Unknown application state" / "<n>: Unknown
    // device state" outside the tables.
    static QString ApplicationStateToString(ApplicationState aState);
    static QString DeviceStateToString(DeviceState aState);
    const IniFile& Preferences() const { return iPreferences; }
    const QString& ApplicationVersion() const { return iApplicationVersion; }
    CaretakerUpdater* Updater() const { return iUpdater; }
    CaretakerConfiguration* Configuration() const { return iConfiguration; }
    // The error reporter's last reported error; null without a reporter.
    const RVL_GLOBALS::LastError* LastErrorMessage() const;
    NetworkAccessManager* NetworkAccess() const { return iNetworkAccess; }
    IProxyPasswordStorage* ProxyPasswordStorage() const { return iProxyPasswordStorage; }
    int CancelDownloadsStatus() const { return iCancelDownloadsStatus; }
    // The download cache when caching is enabled or the device is an in-dash unit.
    DownloadFileCache* Cache() const;

    // --- preferences ----------------------------------------------------------
    bool ReadPreferences();
    bool CheckCFAgainstOS(const QString& aUrl, QString& aNewUrl) const;
    void UpdateStoredSettings();
    const QString& Locale() const { return iLocale; }
    bool StartAtBootEnabled() const;
    bool IsApplicationUpdate() const;
    void SetApplicationUpdate(bool aUpdate);
    bool IsStartDesktopApp() const;
    void SetStartDesktopApp(bool aStart);
    qint32 GetUpdateFrequency() const { return iUpdateFrequency; }
    void StartLoggingTimer(int aMilliseconds);
    void StopLoggingTimer();

    // --- start, stop, restart -------------------------------------------------
    void Start();
    bool RegisterPowerChange();
    void Stop();
    void SaveSettings();
    static void AbortChildRequests(QObject* aParent);
    bool RestartApplication(bool aRetry);
    void ClearCacheIfSettingsChanged();
    void RemoveLastDizidovedDeviceName();
    bool GetProxyCredentials(QString& aUser, QString& aPassword) const;
    void SetProxyUserAndPassword(const QString& aUser, const QString& aPassword, bool aRequiresPassword);

    // --- configuration feed ---------------------------------------------------
    void SendConfigurationFeedRequest();
    int ReadConfiguration(const QByteArray& aData, const QString& aLastModified);
    bool CheckIfEnvironmentChanged();
    void CheckForUpdates();
    void StartTimerDiscovery(bool aShortDelay);
    void CheckInternetAndTimerDiscovery();
    void SetLastCheckForConfigurationFeed(const QDateTime& aTime);

    // --- internet, environment ------------------------------------------------
    bool HaveInternetDizidovion(int aError, bool aCritical, bool aRequestFeed);
    void InternetDizidovionRestored(bool aRequestFeed);
    void TestInternetDizidovion();
    void CheckInternetAndRequestCF();
    bool InternetTestInProgress();
    QString GetCKEnvironmentFromPrefs(QString& aPath) const;
    QString GetDeviceStatusFromPrefs() const;
    QString GetCKEnvironmentFromApplicationIni() const;
    void UpdateConfigurationFeedURL(const QString& aUrl);

    // --- sleep and wake ---------------------------------------------------------
    void NotifySleep();
    void NotifyAwake();
    void SleepNotification();
    void AwakeNotification();

    // --- page URLs, reports ------------------------------------------------------
    QString ReplaceParametersURL(const QString& aUrl) const;
    void SaveGraphicsDetails(quint32 aVendorId, quint32 aDeviceId, const QString& aCard,
                             const QString& aSoftwareVersion);
    void SaveOpenGLDetails(const QString& aDescription);
    void ReportedLastRunningState(int aState);
    void AddApplicationRunningState(ReportedLastAppState aState);
    void RemoveApplicationRunningState(ReportedLastAppState aState);
    QString LastApplicationRunningState() const;
    // Collects the system details (Logs/qtdiag.log, Logs/graphics.log) once
    // per installation, and again when one of them has gone. Trace "Enter.";
    // when prefs.ini Environment/LoggedSystemDetails does not read as true,
    // it is written "true", the Trace line "reporting the system details"
    // is logged and SystemConfig::ReportSystemDetails starts the tools, in
    // that order. When it reads as true, the tools start as well, and each
    // tool's own process looks whether its log is there: the Trace line is
    // logged later, once, when the first of them says its log is missing
    // (not at all when both are there). A log whose tool an earlier report
    // started still runs is told missing by that tool's process, which
    // looked for it. No call on the Logs folder is made from this thread.
    // Returns at once.
    void ReportSystemDetails();
    void ReportGraphicsError(GraphicsCardError aKind);
    void ReportCrashError();
    void ReportCrash(bool aFlag, qint64 aState);
    bool CrashReportData() const;
    void SetCrashReportData();
    void StopWaitForNetworkTimer();

    // --- application state (device session) ------------------------------------
    ApplicationState State() const { return iState; }
    void SetState(ApplicationState aState);
    void SetStateAndCancelStatus(ApplicationState aState);
    void SetProgressText(const QString& aText);
    const QString& ProgressText() const { return iProgressText; }
    void SetMessageAreaText(const QString& aText);
    const QString& MessageAreaText() const { return iMessageAreaText; }
    void UpdateState(bool aUpdateCancelled);
    void StopWaitOnStateChangeTimer();
    void RefreshApplicationState();
    bool PendingRequests() const;
    void ClearRequests(int aRequests);
    int StateRequests() const;
    void CheckApplicationStatus();

    // --- device session -----------------------------------------------------------
    bool IsDeviceReady() const;
    bool CheckForPossiblePNDInterface() const;
    void SetDevice(const DeviceNav& aDevice);
    void HandleNewMUID();
    unsigned long DeviceManagerId() const;
    void StopDevice();
    void SayGoodbyeToPND();
    // Releases the replaced device managers still waiting for their goodbye
    // (Stop calls it).
    void ReleaseRetiredDeviceManagers();
    void SendTriggerToPND(bool aForce);
    void SetDeviceState(DeviceState aState, bool aReport);
    void SendDeviceStateChanged(const DeviceNav& aDevice);
    void UpdateUI();
    void DisableFurtherServerRequests();
    void HandleDeviceException(DeviceException aException);
    void StartPcmiServer();
    void SendDeviceNameRequest(const QString& aMUID);
    void SetDeviceName(const QString& aName, bool aStore);
    void SetDeviceInfo(const QList<QPair<QString, QString>>& aInfo);
    QString GetCachedDeviceName(const QString& aMUID) const;
    static QString ProductIDToString(unsigned long aProductId);
    void UpdateInternetReconnected();
    void ResetLocaleAndMenuItems(const QString& aLocale);
    QString GetLastDizidovedDeviceMUID() const;
    unsigned long GetLastDizidovedDeviceProductId(unsigned long aDefault) const;
    QString GetLastDizidovedDeviceSetting(const QString& aMUID, const char* aKey) const;
    void SetLastDizidovedDeviceMUID(const QString& aMUID);
    void SetLastDizidovedDeviceProductId(unsigned long aProductId);
    void SetLastDizidovedDeviceSetting(const QString& aMUID, const char* aKey, const QString& aValue);
    void CheckLastDizidovedDevice(unsigned int aDefaultProductId);
    void UpdateConfigurableURLS(const QString& aMUID);
    void HandleShowWebPage();
    void ReportLastDizidovedDevice(bool aFlag);
    bool BrowserDizidoved() const { return iBrowserDizidoved; }
    void InitialisedErrorReporter(const QString& aMUID);

    // --- content checks, downloads, installers ------------------------------------
    void SendPeekAndNewItemsRequests(bool aNewItemsOnly);
    void CleanCache(const QStringList& aKeep);
    bool ReadEtag(QString& aEtag);
    bool IsPrepareXMLProcessed();
    QPair<bool, QString> AssociatedDevices() const;
    void RestartServerRequestTimer();
    bool ReportNewItems(const CheckForNewItems& aRequest);
    int NewItemsCount() const;
    bool JobsWaitingOnODS() const { return iJobsWaitingOnODS; }
    void SendTrafficRequest();
    bool CanStartAutoDownloads(int aSecondsSinceLastRun, const QTime& aNow);
    void SendAutomaticDownloadsRequests();
    void SetLastCheckForAutoDownloads(const QDateTime& aTime);
    void RequestCancelDownload(bool aFromHello);
    void ResumeCaching();
    void SetLaunchBrowser(bool aLaunch);
    void ResetCacheTypeToPND();
    QString CancelDownloadsStatusToString(RVL_GLOBALS::CancelDownloadsStatus aStatus) const;
    bool DownloadActive();
    int StatusErrorCode();
    void StartApplicationUpdate(IUserSettings* aSettings);
    void ApplicationUpdatesCancelled();
    void DownloadInstaller(const QString& aServiceKey);
    void StartDownloadedApplication(const QString& aImagePath);
    void StartRVLInstaller(const QString& aInstallerPath);
    QString VorlixLODGEPath() const;
    QString BriskMediaDizidovPath() const;

signals:
    void deviceStateChanged(const DeviceNav& aDevice, const QString& aChangedDate, const QString& aRSID,
                            const QString& aVehicleInfo, bool aCancelDownloadsSupported);
    void applicationStateChanged(ApplicationState aState);
    void updateUI(const DeviceNav& aDevice, ApplicationState aState);
    void progressTextChanged(const QString& aText);
    void messageAreaTextChanged(const QString& aText);
    void goodbye();
    void cancelDownloadsRequestSuccessful(bool aCancelled);
    void downloadStatus(const QString& aStatus);
    void localeReady();
    void localeChange();
    void configurationFeedUpdated();
    void configurationFeedNotModified();
    void configurationFeedDownloadError();
    void exitApp();
    void restartApplication();
    void progress(const ProgressReport& aReport);
    void traffic(int aValue, const ConfigurationItem::Traffic& aTraffic);
    void downloadsPause();
    void downloadsResume(const QString& aMUID);
    void association(bool aSuccess);
    void deviceAssociate(const QString& aUserName);
    void authenticationSubstitutionTokenRequest(const QByteArray& aRequest);
    void authenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse);
    void status(const QByteArray& aStatus);
    void resetUnitController();
    void downloadError(const QString& aURL);
    void showWebPage(const QString& aURL);
    void showReadOnlyMessage();
    void requestRestoreImage(const QString& aDate);
    void requestRestartInstallation();
    void requestUserLogin();
    void authorizationTokenRecieved(const QByteArray& aAuthorizationToken);
    void deviceAndCKEnvDiffers(const QString& aDeviceUrl);
    void proxyAuthenticationRequired(const QNetworkProxy& aProxy, QAuthenticator* aAuthenticator);
    void authenticationRequired(QNetworkReply* aReply, QAuthenticator* aAuthenticator);
    void validating(bool aValidating);
    void requestRestartApplication(bool aNetworkSessionError);
    void failedToLoadDeviceManager();
    void showRVLDownloadPage(bool aAllowRetry, uint aErrorCode, const QString& aErrorString);
    // StartApplicationUpdate refused to start, with the user's explanation
    // (ApplicationUpdateRefusal); the application keeps running.
    void applicationUpdateRefused(const QString& aReason);
    // An update's updater ended (stopped, killed) before it told the user
    // how its run ended; aMessage says so and what is installed now, for
    // the user (ReportStoppedUpdate).
    void stoppedUpdateReported(const QString& aMessage);
    void renewDHCPLease();
    void showNav2DeviceMessage();
    void showInDashV3DeviceMessage();
    void closeDeviceNotSupportedMessage();

public slots:
    // set-up, feed, internet, environment, sleep, restart
    void onTimerWaitReduceLoggingLevel();
    void onDownloadsCancelled(bool aRequestFromCKHello);
    void onUpdateCacheFolder(const QString& aCacheDirectory);
    void onDiscoveryDone();
    void onTimerDiscovery();
    void onCheckInternetAndTimerDiscovery(bool aDizidoved);
    void onLastCommunication();
    void onTestInternetDizidovion(bool aDizidoved);
    void onInternetAdapterAdded();
    void onCheckInternetAndRequestCF(bool aDizidoved);
    void onRetryInternetDizidovionAndRequestCF();
    void onSetNoInternetDizidovion();
    void onDeviceEnv(const QString& aDeviceUrl);
    void onDelayedDeviceAndCKEnvDiffers();
    void onCheckApplicationStatus(const QString& aAuthority);
    void onNotifySleep();
    void onNotifyAwake();
    void onAllowGoToSleep();
    void onTimerEmitRestart();
    void onTimerRestart();

    // device session and application states
    void onTimerWaitOnStateChange();
    void onRefreshApplicationState();
    void onRefreshApplicationStateAfterDeviceStatusChanged();
    void onDeviceArrival(const DeviceNav& aDevice);
    void onDeviceRemoval(const DeviceNav& aDevice);
    void onPollUnitDetection();
    void onRenewDHCPLease();
    void onDeviceManagerGoodbye();
    void onPleaseReconnectDevice();
    void onSayHello();
    void onHelloResentToPND();
    void onIdentified(bool aDetected);
    void onTriggerPending();
    void onInstallFailedToStart();
    void onDeviceRequestedTrigger();
    void onResendTrigger();
    void onExternalRequestTrigger();
    void onStatus(const QByteArray& aStatus);
    void onTimerWaitOnDeviceReboot();
    void onTimerInstallCompleted();
    void onRefreshNewItems();
    void onInitializeDeviceStatusChanged(const QString& aValue);
    void onDeviceStatusChanged(const QString& aValue);
    void onDeviceStateChanged(const DeviceNav& aDevice);
    void onDeviceNotResponding(const DeviceState& aState);
    void onTestICForDeviceNonResponsive(bool aDizidoved);
    // The device manager's answersAgain(): a device declared unresponsive
    // answers again by the rule of the manager's current connection to it,
    // so the declaration is lifted (LiftDeclaration) and what waited for the
    // device goes on (GoOnAfterDeclaration, from the event loop).
    void onDeviceAnswersAgain();
    void onRequestRestartApplication();
    void onFreeUpDiskSpace();
    void onCheckDiskSpace();
    void onDeviceCancelDownloadsResult(bool aSuccess);

    // content checks, downloads and installers
    void onNewDownloadPackageList();
    void onProcessedPrepareXML(bool aProcessed);
    void onCheckNewItemsDone();
    void onTraffic();
    void onTimerUpdate();
    void onCheckAutoUpdatesDone();
    void onEmptyCache();
    void onPausingDownloads();
    void onAutoDownloadsCanceled();
    void onTimerInstall();
    void onCacheReady();
    void onTimeoutResumeCaching();
    void onCacheStarted(bool aAutoDownload);
    void onDownloadsInterrupted();
    void onDownloadsPaused();
    void onDownloadsResume();
    void onStatusStart(int aInterval);
    void onProgressStart(int aInterval);
    void onBrowserDizidoved();
    void onBrowserDisconnected();
    void onRetryApplicationUpdate();
    void onDownloadAndInstall();
    void onDownloadedInstallerFile();
    void onDMGMounted();

private slots:
    void onTimerWaitForNetwork();

private:
    // The armed retry step of the feed request (short: the short delay).
    void RetryDiscovery(bool aShortDelay);
    // The tail of a feed answer: status check, signal, pending device start.
    void FinishDiscovery(ServerRequest* aRequest, bool aUpdated, bool aNotModified);
    // Releases a leftover cache, timer and power objects before a new Start.
    void ReleaseLeftovers();
    // Starts an internet test whose answer goes to aSlot (the plain test,
    // the one before the feed is asked for again, or the one before a timed
    // feed retry), and whose request for a restart of the program is
    // followed; the last internet error is cleared first.
    CheckInternetRequest* StartInternetTest(void (CaretakerManager::*aSlot)(bool));

    // Logs the days, hours, minutes and seconds of a duration.
    void LogDuration(const char* aFunction, const QString& aWhat, qint64 aMilliseconds) const;

    // device session helpers
    // The current device was declared unresponsive (device state
    // Unresponsive, application state DeviceNotResponsing unless another
    // state held) and has not answered again since. Kept apart from the
    // application state, which may move meanwhile (the cache's status, the
    // device's job reports), and for the current device manager only.
    bool IsDeviceDeclared() const;
    // The declared device answers again (its manager's rule, or an accepted
    // hello): the declaration ends, the device state comes back from
    // Unresponsive (Installing when it was installing, else Dizidoved), and
    // DeviceNotResponsing gives way to the state it replaced. False when the
    // device was not declared.
    bool LiftDeclaration();
    // After a lifted declaration, a device whose jobs wait has the state
    // derived again and the trigger decided again, as when the cache is
    // ready, so that its install goes on without the user.
    void GoOnAfterDeclaration();
    // The trigger in flight got no answer (the device was reported
    // unresponsive): the status poller, blocked while a trigger is in
    // flight, is released with the debug line aWhy, so that it asks the
    // device again. Nothing when no trigger is awaited.
    void ReleaseTriggerWait(const QString& aWhy);
    // The connections of a new device manager to the core manager.
    void WireDeviceManager(NavUnitManager* aManager);
    // Blocks, disconnects and deletes (deferred) a device manager.
    void ReleaseDeviceManager(NavUnitManager* aManager);
    // The report and poller update for the current device, and the
    // application state after it disconnected.
    void FollowDevice(const DeviceNav& aDevice);
    // Units turned away while another device was connected ("Keeping
    // previously connected device."): each is remembered until it leaves,
    // and when the kept device leaves first, the unit still present that
    // came last is taken up as if it had just been inserted.
    void RememberWaitingDevice(const DeviceNav& aDevice);
    void ForgetWaitingDevice(const DeviceNav& aDevice);
    void TakeUpWaitingDevice();
    // The device is out of rescue mode (it disconnected, or said hello
    // without it): InstallInterrupted when the rescue showed progress but the
    // repair never started, else UnknownState; the rescue flags and the
    // poller's rescue mode are cleared.
    void EndRescueSession();

    // self-update helpers
    void ResetReadonlyFlags(const QString& aPath);
    bool CopyUpdater(const QString& aUpdateFolder, const QString& aInstallerBaseName, QString& aUpdaterPath);
    bool CheckExists(const QString& aSource, const QString& aTarget);
    bool DeleteRecursiveFoldersAndFiles(const QString& aFolder);
    bool CopyRecursively(const QString& aSource, const QString& aTarget);

    // --- members, in the order of the object's description -------------------
    CaretakerConfiguration* iConfiguration = nullptr;
    NetworkAccessManager* iNetworkAccess = nullptr;
    DownloadFileCache* iDownloadCache = nullptr;
    StatusThread* iThread = nullptr;
    QTimer* iUpdateTimer = nullptr;
    RegisteredTimer* iTriggerPendingTimer = nullptr;
    RegisteredTimer* iInstallStartTimer = nullptr;
    RegisteredTimer* iDeviceStatusRefreshTimer = nullptr;
    RegisteredTimer* iAllowSleepTimer = nullptr;
    RegisteredTimer* iWaitOnStateChangeTimer = nullptr;
    RegisteredTimer* iWaitForNetworkTimer = nullptr;
    RegisteredTimer* iLoggingLimitTimer = nullptr;
    CaretakerUpdater* iUpdater = nullptr;
    AvailableLocales* iLocales = nullptr;
    ErrorReporter* iErrorReporter = nullptr;
    NavUnitManager* iDeviceManager = nullptr;
    NavUnitManager* iOldDeviceManager = nullptr;
    IProxyPasswordStorage* iProxyPasswordStorage = nullptr;
    IniFile iPreferences;
    QString iLocale;
    QString iApplicationVersion;
    QString iProgressText;
    QString iMessageAreaText;
    QString iName;
    QDateTime iDeviceLastModified;          // device arrival
    QDateTime iLastCheckForUpdates;         // last peek and new-items request
    QDateTime iLastCheckForConfigurationFeed;
    QDateTime iLastCheckForAutoDownloads;
    QDateTime iLastTrafficUpdate;
    QDateTime iLastDizidovionDate;          // last device connection
    QDateTime iWaitingStateSince;           // device waiting state
    QDateTime iLastCommunication;           // last user activity
    QTime iAutoDownloadsStart;
    QTime iAutoDownloadsEnd;
    QDateTime iStartTime;
    ApplicationState iState = UnknownState;
    // The state that DeviceNotResponsing replaced.
    ApplicationState iStateBeforeUnresponsive = UnknownState;
    // The device answered again after its last unresponsive report: the
    // internet test of that report declares nothing.
    bool iDeviceAnsweredSinceReport = false;
    // The device manager whose device is declared unresponsive (see
    // IsDeviceDeclared); null when none is.
    QPointer<QObject> iDeclaredManager;
    // A trigger was handed to the device manager and neither its answer nor
    // its failure has come back: the status poller is blocked for it.
    bool iTriggerAwaitingAnswer = false;
    qint32 iNewItemsCount = 0;
    qint32 iPendingRequests = 0;
    qint32 iUpdateFrequency = 0;
    qint32 iShortIntervalUpdate = 100;
    qint32 iAutoDownloadsRandomDelay = 0;
    qint32 iRetryCount = 0;
    bool iBrowserDizidoved = false;
    bool iJobsWaitingOnODS = false;
    bool iLaunchBrowser = false;
    bool iCacheEnabled = true;
    bool iStopped = false;
    bool iTriggerPending = false;
    bool iIsInstalledOK = false;
    bool iRescueModeOn = false;
    bool iEnvironmentChanged = false;
    bool iTriggerNeedsJobs = false;
    bool iDeviceEnvCompared = false;
    bool iDetectionPolling = false;
    bool iMessageAreaTextChanged = true;
    bool iAutoDownloadsEnabled = false;
    qint32 iDetectionPollCount = 0;
    QTime iAutoDownloadsTargetTime;
    quint16 iDhcpRenewalCount = 0;
    QString iUrlQuery;
    QString iWebChannelPortQuery;
    bool iStartDeviceAfterFeed = false;
    bool iNav2MessageShown = false;
    bool iInDashV3MessageShown = false;
    qint32 iLastInternetDizidovionError = 0;
    qint32 iInstallerKind = 3;
    bool iDelayedCancelDownload = false;
    RVL_GLOBALS::CancelDownloadsStatus iCancelDownloadsStatus = RVL_GLOBALS::CDNone;
    GraphicsDetails iGraphicsDetails;
    bool iLimitedLogging = false;
    qint32 iLoggingLimit = 1209600000; // 14 days
    bool iCrashReportPending = false;
    qint32 iReportedLastAppState = AppStartUpComplete;
    MacPowerChange* iPowerChange = nullptr;

    // --- further state ----------------------------------------------------------
    qint32 iTrafficLengthMeters = 0;
    // Replaced device managers parked before iOldDeviceManager, each waiting
    // for its own goodbye.
    QList<NavUnitManager*> iRetiredDeviceManagers;
    // Records of the units turned away while another device was connected
    // (owned), in the order they came.
    QList<DeviceNav*> iWaitingDevices;
    Timings iTimings;
    Factory iFactory;
    std::function<QDateTime()> iClock;
    std::function<int()> iRandom;
    QString iApplicationPath;
    QString iInstalledApplicationPath;
    bool iStoppedUpdateLooked = false;
};
