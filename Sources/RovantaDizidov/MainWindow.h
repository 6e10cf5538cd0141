#pragma once

#include "ApplicationState.h"
#include "CommonPreferencesDialog.h"
#include "DeviceNav.h"
#include "DeviceState.h"
#include "ProgressReport.h"
#include "RoundDialog.h"
#include "UiFacadeDefs.h"

#include <QDateTime>
#include <QNetworkConfiguration>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <string>

class AppNotifier;
class CaretakerManager;
class CaretakerUpdater;
class ConfigurationItem;
class FlashChannel;
class GarbageCollector;
class MainWindowUi;
class QAction;
class QAuthenticator;
class QMenu;
class QNetworkConfigurationManager;
class QNetworkReply;
class QTranslator;
class SystemTrayIcon;
class TestDeviceServer;
class UiFacade;
class UnitController;

// The program's hub: a hidden frameless dialog that owns the core manager,
// the device controller, the web UI controller, the tray icon, the optional
// browser channel and test-device server, and joins them with signals and
// slots. The program entry makes one, hands it the application notifier
// and starts it 500 ms later (onStart). Main thread only.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED // the bearer API's types (QNetworkConfiguration)

class MainWindow : public RoundDialog
{
    Q_OBJECT

public:
    // The seams of the window's own delays and of the core manager it makes
    // on a restart (production defaults; tests give their own).
    struct Timings
    {
        int startDelayMs = 500;
        int singleClickMs = 275;
        int lostFocusGuardMs = 500;
        int installCompletedDelayMs = 5000;
        int connectDeviceCheckMs = 5000;
        int garbageCleanUpMs = 3600000;
        int delayedExitMs = 1000;
        int goodbyeWaitMs = 3000; // the most an exit waits for the device's goodbye

        // web UI lifecycle, internet tests and authentication prompts
        int startDesktopAppRetryMs = 500;
        int relaunchWebViewMs = 100;
        int graphicsCheckMs = 4000;
        int internetRecheckMs = 30000;           // recheck after a failed internet test
        int internetTestTimeoutMs = 30000;       // the internet test's wait for the site
        int authenticationPromptGapMs = 180000;  // least time between two credentials prompts

        // device and application state, update texts, prompts, sleep and wake
        int updateNoticeDelayMs = 150;
        int wakeDeviceCheckMs = 200;
        int deviceMessageCheckMs = 5000; // a device question asks this often whether its device is still there

        // locale, first-run settings, preferences window and dialogs
        // (lostFocusGuardMs and delayedExitMs above serve this concern)

        // links, web pages, graphics test and prepare-actions document
    };
    using ManagerFactory = std::function<CaretakerManager*(QObject* aParent)>;

    MainWindow(CaretakerManager* aCaretakerManager, bool aVersionChanged, QTranslator* aTranslator,
               QTranslator* aPluginTranslator, QWidget* aParent = nullptr);
    ~MainWindow() override;

    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }
    void SetManagerFactory(ManagerFactory aFactory) { iManagerFactory = std::move(aFactory); }

    // Start (program entry)
    void StartDelayed();
    void SetAppNotifier(AppNotifier* aNotifier);
    // Runs once, right before the web engine of the first page is loaded
    // (the notice that pages run without the engine's sandbox).
    void SetBeforeFirstPage(std::function<void()> aNotice) { iBeforeFirstPage = std::move(aNotice); }

    // Platform events (AppNotifier)
    void ShowExistingApp();
    void SleepSignal();
    void WakeSignal();
    void ScheduleDelayedExit();

    // Start sequence
    void StartUnitDetection();
    quint16 ReadProtocolPort();
    void FinishApplicationInitialization();

    // Tray icon
    void CreateTrayIcon();
    void SetTrayIconImage(const QString& aImagePath);
    void AddContextMenu();
    void ShowTrayIcon();
    void ShowDeviceNotSupportedScreen(UiFacadeDefs::DeviceNotSupported aKind);
    void ApplyThaiFont(QWidget* aWidget);
    void AddApplicationIconToDock();
    void RemoveApplicationIconFromDock();

    // Tray status
    void Update(const DeviceNav& aDevice, ApplicationState aState, bool aNotify, bool aDelayInDashCompletion);
    void UpdatePreferencesRestartOptions(const ApplicationState& aState);
    bool ShouldShowUpdates();
    bool UpdatesShownIntervalElapsed();

    // The menu's entries chosen from outside the program: the names the
    // desktop entry's actions give ("--<name>" starts the program with one).
    static const char* const kSettingsEntry; // "settings"
    static const char* const kQuitEntry; // "quit"
    static const char* const kCommunityEntry; // "community-content"
    // The entry of that name as the tray menu's entry of the same meaning
    // (Settings, Quit, the community-content entry) does it; the
    // community-content entry only while the menu shows it, the running
    // program's page (a second start's show) otherwise. Before the window
    // has started, the entry waits for the start. Unknown names are logged
    // and dropped.
    void ChooseMenuEntry(const QString& aEntry);

    // Tray tooltips, login state and menu
    bool IsUserLoggedIn();
    QString GetUserLoginToolTipText(ApplicationState aState, bool aLoggedIn, bool& aChanged);
    QString GetApplicationUpdateText(const QString& aName);
    void AddActionsToMenu(QMenu* aMenu);
    ConfigurationItem GetMyContentMenuItem();
    void UpdateContextMenu();
    void UpdateToolTip(bool aLoggedIn);
    static bool IsBetaEnabled();
    QString CommunicationFailureText() const;
    QString ToRichText(const QString& aText) const;

    // Update notices
    bool IsApplicationUpdateAvailable(CaretakerUpdater* aUpdater);
    void SetPCMIVisible();
    void SetPCMIVisible(bool aVisible);
    void UpdateUrl(bool aNotify);

    // Web UI (built by a later step; entry lines only)
    bool StartDesktopApp();
    void OpenDesktopApp();
    void CreateUiFacade();
    void AcitivateDialog();
    void CloseAndDeleteDialog(bool aNotify);
    void ShowWebPageByKey(const QString& aKey);
    bool IsApplicationBusy();

    // Exit, restart and shutdown
    void CleanupAndExitApp();
    void Stop();
    void RequestRestartApplication(bool aFromWebUi, int aErrorCode);
    UiFacadeDefs::ApplicationUpdate GetApplicationUpdate();

    // For tests and diagnostics
    CaretakerManager* Manager() const { return iCaretakerManager; }
    SystemTrayIcon* TrayIcon() const { return iTrayIcon; }
    UnitController* Controller() const { return iUnitController; }
    TestDeviceServer* DeviceServer() const { return iTestDeviceServer; }
    FlashChannel* BrowserChannel() const { return iFlashChannel; }
    GarbageCollector* Collector() const { return iGarbageCollector; }
    UiFacade* Facade() const { return iUiFacade; }
    void SetUiFacade(UiFacade* aFacade) { iUiFacade = aFacade; }
    RoundDialog* CurrentDialog() const { return iCurrentDialog; }
    void SetCurrentDialog(RoundDialog* aDialog) { iCurrentDialog = aDialog; }
    MainWindowUi* Form() const { return iUi; }
    QTimer& SingleClickTimer() { return iSingleClickTimer; }
    QTimer* InstallCompletedTimer() const { return iInstallCompletedTimer; }
    bool IsExiting() const { return iExiting; }
    bool IsStarted() const { return iStarted; }
    int RestartCount() const { return iRestartCount; }
    void SetRestartCount(int aCount) { iRestartCount = aCount; }
    ApplicationState LastApplicationState() const { return iLastApplicationState; }
    QDateTime LastTimeUpdatesShown() const { return iLastTimeUpdatesShown; }
    QDateTime LastRestartTime() const { return iLastRestartTime; }
    void SetLastRestartTime(const QDateTime& aTime) { iLastRestartTime = aTime; }
    bool ConfigurationReady() const { return iConfigurationReady; }
    bool ConfigurationFeedError() const { return iConfigurationFeedError; }
    bool RestartPending() const { return iRestartPending; }
    void SetRestartPending(bool aPending) { iRestartPending = aPending; }
    bool CloseOnLostFocus() const { return iCloseOnLostFocus; }
    void SetCloseOnLostFocus(bool aClose) { iCloseOnLostFocus = aClose; }
    bool DizidovPageBlocked() const { return iDizidovPageBlocked; }
    QNetworkConfigurationManager* NetworkConfigurationManager() const { return iNetworkConfigurationManager; }

signals:
    void forcedSleepWhileInstalling();
    void emptyCache();
    void prepareXML(QByteArray aXML);
    void browserDizidoved();
    void browserDisconnected();
    void downloadsPause();
    void downloadsResume();
    void removeModalState();

public slots:
    void onStart();
    void onStartDetectionAndLocalServer();
    void onChooseEntryAtStart();
    void iconActivated(QSystemTrayIcon::ActivationReason aReason);
    void showBalloon();
    void onBalloonClicked();
    void onEditPreferences();
    void onCloseDialog();
    void onCloseOnLostFocus();
    void onClosePreferencesDialog();
    void onPreferencesLinkClicked(QString aLink);
    void onGoodbyeExitApplication();
    void onHotFixExitApplication();
    void onUpdateUI(DeviceNav aDevice, ApplicationState aState);
    void onApplicationStateChanged(ApplicationState aState);
    void onDeviceStateChanged(DeviceNav aDevice, QString aChangedDate, QString aRSID, QString aVehicleInfo,
                              bool aCancelDownloadsSupported);
    void onStartDialogSingleClick();
    void onFlashPortTestDone(quint16 aPort);
    void onStorePreferences(CommonPreferencesDialog::RestartOptions aRestartApplication, QString aNewLocale);
    void onStoreDefaultSettings(CommonPreferencesDialog::RestartOptions aRestartApplication, QString aNewLocale);
    void onLocaleReady();
    void onConfigurationFeedUpdated();
    void onPrepareExitApplication();
    void onTotalExitApplication();
    void onExitApplication();
    void onLinkClicked(QString aLink, bool aDesktoptTarget);
    void onRestartApplication();
    void onHotfixInstall(QString aURL);
    void onHotfixCancel();
    void onDownloadHotfixInstaller();
    void onTimerDizidovDevice();
    void onShowDesktopApp();
    void onUpdateApplication(QString aLink);
    void onCustoreCareFromRestore(QString aLink);
    void onNotifyApplicationUpdate();
    void onCheckDizidovedDevice();
    void onShowNav2DeviceMessage();
    void onShowInDashV3DeviceMessage();
    void onCloseDeviceNotSupportedMessage();
    void onCloseDefaultDialog();
    void onLocaleClicked();
    void onTestInternetDizidovion(bool aIsDizidoved);
    void onRecheckInternet();
    void onConfigurationDownloadError();
    void onSettingDAOpen();
    void onShowExistingApp();
    void onWaitForHotfixInstall();
    void onHotfixFinished(int aExitCode, QProcess::ExitStatus aStatus);
    void onResetUnitController();
    void onDizidovDevice();
    void onDragAndDrop();
    void onGenerateActions(QString aURL, bool aIsSkip, bool aIsNone);
    void onDownloadError(QString aURL);
    void onDeviceAndCKEnvDiffers(QString aDeviceEnvironment);
    void onForcedSleepWhileInstalling();
    void onMemoryCleanup();
    void onShowWebPage(QString aURL);
    void onLocaleChanged();
    void onShowReadOnlyMessage();
    void onRequestRestoreImage(QString aDate);
    void onRestore();
    void onCloseRestoreDialog();
    void onRequestRestartInstallation();
    void onInstallCompletedDelayed();
    void onApplicationUpdateIgnored();
    void onProxyAuthenticationRequired(QNetworkProxy aProxy, QAuthenticator* aAuthenticator);
    void onAuthenticationRequired(QNetworkReply* aReply, QAuthenticator* aAuthenticator);
    void onTimerCloseOnLostFocus();
    void onStartDesktopApp();
    void onRequestRestartApplication();
    void onCaretakerMgrRequestRestartApplication(bool aNetworkSessionError);
    void onRequestRestartApplicationDA();
    void onShowUrlInRovanta(QString aURL);
    void onClosePlugin();
    void onGarbageCleanUp();
    void onAboutToQuit();
    void onRenewDHCPLease();
    void onOpenPreferences(bool aChecked);
    void onExitApplication(bool aChecked);
    void onDelayedExitApplication();
    void onOpenDesktopApp(bool aChecked);
    void onOpenPCMI(bool aChecked);
    void onLoginStatus(bool aUserLoggedin);
    void onProgress(ProgressReport aReport);
    void onConfigurationAdded(QNetworkConfiguration aConfig);
    void onConfigurationRemoved(QNetworkConfiguration aConfig);
    void onConfigurationChanged(QNetworkConfiguration aConfig);
    void onCheckInternetDizidovionForDA();
    void onInternetDizidovionTestedForDA(bool aIsDizidoved);
    void onProxyAuthenticationRequiredWebEngine(QUrl aURL, QAuthenticator* aAuthenticator, QString aProxyString);
    void onShowGraphicsCheck();
    void onRelaunchWebView();
    void onCloseAndLaunchWebView();
    void onDALaunched();
    void onShowRVLDownloadPage(bool aShowRetry, uint aErrorCode, QString aErrorString);
    // The core manager did not start an application update (this copy is not
    // the installed application): says why; the program keeps running.
    void onApplicationUpdateRefused(QString aReason);
    // The core manager found, at the start, an update whose updater ended
    // before it told the user how its run ended: a message box (not modal,
    // gone once closed) tells aMessage.
    void onStoppedUpdateReported(QString aMessage);
    void onSplashScreenOpened();
    void onClearAppCache();

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;

private:
    void ConnectManagerToWindow(CaretakerManager* aManager);
    void EntryLine(const char* aOperation) const;
    // The window's translated texts (context "MainWindow") and wide texts.
    static QString Tr(const char* aText);
    static QString Wide(const std::wstring& aText);
    static QString TrayImage(const char* aName, bool aMaskStyle);
    void SetOpenEntry(QAction* aOpen, bool aLoggedIn);
    void ExitAfterGoodbye();
    // Whether the feed names the page OpenDesktopApp opens: its first menu
    // entry with a link to a web page. The default feed a first start reads
    // lists its entries without links.
    bool HasDesktopAppPage() const;
    // The message shown when the program is asked to show itself before its
    // page can be shown; one at a time.
    void ShowNoPageMessage();

    MainWindowUi* iUi = nullptr;
    SystemTrayIcon* iTrayIcon = nullptr;
    RoundDialog* iCurrentDialog = nullptr;
    UnitController* iUnitController = nullptr;
    UiFacade* iUiFacade = nullptr;
    GarbageCollector* iGarbageCollector = nullptr;
    FlashChannel* iFlashChannel = nullptr;
    CaretakerManager* iCaretakerManager = nullptr;
    TestDeviceServer* iTestDeviceServer = nullptr;
    QTranslator* iTranslator = nullptr;
    QTranslator* iPluginTranslator = nullptr;
    bool iConfigurationReady = false;
    QString iPendingUrl;
    // The menu entry chosen from outside before the start, or the show
    // request (ApplicationShell::kShowRequest) of a start meanwhile.
    QString iEntryAtStart;
    QPointer<QMessageBox> iNoPageMessage;
    AppNotifier* iAppNotifier = nullptr;
    std::function<void()> iBeforeFirstPage;
    QTimer* iInstallCompletedTimer = nullptr;
    QTimer iSingleClickTimer;
    QTimer* iRecheckInternetTimer = nullptr;
    QDateTime iLastAuthenticationTime;
    QDateTime iLastTimeUpdatesShown;
    QDateTime iLastRestartTime;
    bool iVersionChanged = false;
    bool iDizidovPageHandled = false;
    bool iStarted = false;
    bool iDizidovPageBlocked = false;
    bool iExiting = false;
    bool iSleepWhileInstalling = false;
    bool iLocaleChanged = false;
    bool iRestartPending = false;
    ApplicationState iLastApplicationState = ApplicationState(29);
    qint32 iAuthenticationCount = 0;
    bool iCloseOnLostFocus = false;
    QNetworkConfigurationManager* iNetworkConfigurationManager = nullptr;
    qint32 iRestartCount = 0;
    bool iSleeping = false;
    bool iConfigurationFeedError = false;
    bool iNetworkConfigurationChanged = false;
    bool iOpenGLTestDone = false;
    qint32 iWebViewRelaunchCount = 0;
    bool iClearCacheOnExit = false;

    Timings iTimings;
    ManagerFactory iManagerFactory;

    // --- web UI lifecycle, internet tests and authentication prompts ---
public:
    QString PendingUrl() const { return iPendingUrl; }
    int WebViewRelaunchCount() const { return iWebViewRelaunchCount; }
    void SetStarted(bool aStarted) { iStarted = aStarted; }
    bool IsDeviceMessageBoxShown();
    void ClosePlugin();

private:
    void CloseGraphicsMessage();
    // Who asks for credentials: the configured proxy gets the stored proxy
    // credentials; any other asker (a server's 401, a proxy of the web
    // engine that is not the configured one) gets only a prompt naming it.
    enum class Asker
    {
        ConfiguredProxy,
        Other
    };
    void StartInternetTest(bool aResetRestartCount, bool aNetworkConfigurationChanged);
    void AuthenticationRequired(QAuthenticator* aAuthenticator, Asker aAsker, const QString& aAskerName);
    bool IsConfiguredProxyHost(const QString& aHost, const QUrl& aUrl) const;

public:
    // For tests: the pending internet recheck and the prompt bookkeeping.
    QDateTime LastAuthenticationTime() const { return iLastAuthenticationTime; }
    void SetLastAuthenticationTime(const QDateTime& aTime) { iLastAuthenticationTime = aTime; }
    int AuthenticationCount() const { return iAuthenticationCount; }
    bool NetworkConfigurationChanged() const { return iNetworkConfigurationChanged; }

private:

    // --- device and application state, update texts, prompts, sleep and wake ---
public:
    bool IsApplicationBusy(ApplicationState aState, DeviceState aDeviceState);
    void EnableSettingsMenuEntry(bool aEnable);
    void UpdateDesktopApp(ApplicationState aState);
    bool IsSleeping() const { return iSleeping; }
    bool SleepWhileInstalling() const { return iSleepWhileInstalling; }
    QTimer* RecheckInternetTimer() const { return iRecheckInternetTimer; }
    void SetNetworkConfigurationChanged(bool aChanged) { iNetworkConfigurationChanged = aChanged; }

private:
    static bool IsRescueWebUiProduct(const DeviceNav& aDevice);
    // The states in which the web UI reports the installation's progress.
    static bool IsReportingState(ApplicationState aState);
    void CloseRescueWebUi();

public:
    // Shows a popup dialog next to the tray icon as the window's one current dialog.
    using RoundDialog::ShowDialogAndFixGeometry;
    void ShowDialogAndFixGeometry(QWidget* aDialog);
    // Sets the font on a widget and all its child widgets, depth first; a
    // widget limited to 20 pixels of height gets 40 for the taller font.
    static void SetFontRecursively(QWidget* aWidget, const QFont& aFont);

    // --- locale, first-run settings, preferences window and dialogs ---
public:
    QTranslator* Translator() const { return iTranslator; }
    QTranslator* PluginTranslator() const { return iPluginTranslator; }
    bool LocaleChanged() const { return iLocaleChanged; }
    bool ClearCacheOnExit() const { return iClearCacheOnExit; }
    // The folder ClearCache removes (the framework's per-user cache folder
    // of the application) and whether it may be removed as a whole: only a
    // folder that ends in the organization and application folders.
    static QString CacheFolder();
    static bool IsRemovableCacheFolder(const QString& aFolder);

private:
    void ReplaceTranslators(const QString& aLocale);
    void StoreSettings(CommonPreferencesDialog::RestartOptions aRestartApplication, bool aFromDefaultDialog,
                       const QString& aNewLocale);
    void ClearCache();

    // --- links, web pages, graphics test and prepare-actions document ---
public:
    // What the graphics probe found: a context was made that reports a major
    // version above 1, and whether it is an OpenGL ES context.
    struct OpenGLSupportResult
    {
        bool supported = false;
        bool es = false;
    };
    // Runs the graphics probe once per window, right before the web view is
    // shown; later calls do nothing. Always true.
    bool TestOpenGLSupport();
    // Probes the graphics stack with a throw-away context on aWidget's
    // window and hands the driver's description to the core manager.
    OpenGLSupportResult OpenGLSupport(QWidget* aWidget);

private:
    void ShowRVLDownloadPage(bool aQuitAfter);
    QString GetLocalizedItemLink(const QString& aPrefix);
    void ShowCustomerCarePage(const QString& aLink);
    void ShowWebPageInBrowser(const QString& aUrl);
    // Marks the shutdown and leaves after the device's goodbye, or at once
    // without a connected device.
    void QuitAfterDownloadPage();
    // Only http and https pages reach the web UI or the browser; any other
    // scheme (file, javascript, data, a relative link ...) is logged and
    // dropped.
    bool IsWebPage(const QUrl& aUrl, const char* aOperation) const;
};

QT_WARNING_POP
