/*
 * Opens, checks and closes the web page window on behalf of the main window. A request to show a
 * page goes from the start conditions or the menu through OpenDesktopApp to onShowUrlInRovanta,
 * which filters the URL, makes sure there is a controller, stores the URL and starts an internet
 * test. iUiFacade is the shared state: null means no controller, so it is tested before one is
 * made and again after calls that may drop it. CreateUiFacade wires a new controller to the window
 * and the core manager, and ClosePlugin undoes that wiring before the controller is deleted.
 */
#include "MainWindow.h"

#include "AppNotifier.h"
#include "ApplicationShell.h"
#include "ApplicationEvents.h"
#include "CaretakerConfiguration.h"
#include "CaretakerManager.h"
#include "CaretakerUpdater.h"
#include "CheckInternetRequest.h"
#include "ConfigurationItem.h"
#include "DefaultSettingsDialog.h"
#include "DeferredGraphics.h"
#include "DeviceMessageBox.h"
#include "DeviceNavInDashV2Detector.h"
#include "DeviceNavInDashV3Detector.h"
#include "DeviceNavMassStorageDetector.h"
#include "DeviceStatusInlineServer.h"
#include "FileInfoMac.h"
#include "FlashChannel.h"
#include "GarbageCollector.h"
#include "HttpCache.h"
#include "IniFile.h"
#include "Log.h"
#include "MainWindowUi.h"
#include "NavUnitManager.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "PlatformUtilities.h"
#include "PreferencesDialog.h"
#include "ProgramNames.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"
#include "SystemTrayIcon.h"
#include "TestDeviceServer.h"
#include "UiFacade.h"
#include "UiFacadeFactory.h"
#include "UnitController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QNetworkConfigurationManager>
#include <QNetworkInterface>
#include <QPushButton>
#include <QTranslator>

// The network configuration manager is the framework's bearer API, which
// the framework marks deprecated; the window follows its notices as required.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// --- web UI controller and its lifecycle ----------------------------------------

namespace
{
// Gives flags a short form for the log lines below.
QString Bit(bool aValue)
{
    return aValue ? QStringLiteral("1") : QStringLiteral("0");
}

// Only web pages reach the web UI: a URL of any other scheme (file, a custom
// scheme, javascript, ...) could make the web view open local files or run
// code.
bool IsWebUrl(const QString& aUrl)
{
    const QUrl url(aUrl);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}
} // namespace

// Callers make sure that iUiFacade is null first, as the pointer is overwritten here without a
// check. It can still be null on return, when the factory gives no controller, so callers that use
// it at once must test it.
void MainWindow::CreateUiFacade()
{
    EntryLine("CreateUiFacade");
    // The web engine comes with the plug-in and wants the shared graphics
    // context before it is loaded.
    DeferredGraphics::PrepareSharedContext();
    // The notice is moved out and the member cleared before the call, so it runs once, even if the
    // notice itself leads back here.
    if (iBeforeFirstPage) {
        const std::function<void()> notice = std::move(iBeforeFirstPage);
        iBeforeFirstPage = nullptr;
        notice();
    }
    iUiFacade = UiFacadeFactory::CreateController(UiFacadeFactory::kWebUIId, this);
    UiFacade* facade = iUiFacade;
    if (!facade)
        return;
    // The manager may be missing; the controller is then wired to the window alone.
    CaretakerManager* manager = iCaretakerManager;

    // The controller's rows are wired by their signature text (its notice
    // slots are reached by name in its meta-object); only the rows given as
    // member pointers below are typed.
    connect(facade, SIGNAL(unloadPlugin()), this, SLOT(onClosePlugin()));
    // The window's own signals to the core manager outlive the controller;
    // they are made once per manager, so a new controller does not double
    // them.
    if (manager) {
        connect(this, SIGNAL(browserDizidoved()), manager, SLOT(onBrowserDizidoved()), Qt::UniqueConnection);
        connect(this, SIGNAL(browserDisconnected()), manager, SLOT(onBrowserDisconnected()), Qt::UniqueConnection);
    }
    // This row needs no unique flag: it ends at the new controller, and ClosePlugin cuts the old
    // controller's rows.
    connect(this, SIGNAL(removeModalState()), facade, SLOT(onRemoveModalState()));
    if (manager) {
        connect(facade, SIGNAL(trigger()), manager, SLOT(onExternalRequestTrigger()));
        connect(facade, SIGNAL(refreshNewItems()), manager, SLOT(onRefreshNewItems()));
        connect(facade, SIGNAL(statusStart(int)), manager, SLOT(onStatusStart(int)));
        connect(facade, SIGNAL(progressStart(int)), manager, SLOT(onProgressStart(int)));
        connect(manager, &CaretakerManager::deviceStateChanged, facade, &UiFacade::onDeviceStateChanged);
    }
    connect(facade, &UiFacade::relaunchWebView, this, &MainWindow::onRelaunchWebView);
    connect(facade, &UiFacade::applicationUpdateIgnored, this, &MainWindow::onApplicationUpdateIgnored);
    if (manager) {
        connect(facade, SIGNAL(downloadsPause()), manager, SLOT(onPausingDownloads()));
        connect(this, SIGNAL(downloadsPause()), manager, SLOT(onDownloadsPaused()), Qt::UniqueConnection);
        connect(facade, SIGNAL(downloadsResume()), manager, SLOT(onDownloadsResume()));
        connect(this, SIGNAL(downloadsResume()), manager, SLOT(onDownloadsResume()), Qt::UniqueConnection);
        connect(manager, SIGNAL(status(QByteArray)), facade, SLOT(onStatus(QByteArray)));
        connect(manager, SIGNAL(association(bool)), facade, SLOT(onDeviceAssociation(bool)));
        // Signal to signal: the manager emits its own signal with the same argument, so whoever
        // listens to the manager need not know the controller.
        connect(facade, SIGNAL(deviceAssociate(QString)), manager, SIGNAL(deviceAssociate(QString)));
        connect(manager, SIGNAL(requestUserLogin()), facade, SLOT(onRequestUserLogin()));
        connect(facade, SIGNAL(authorizationTokenRecieved(QByteArray)), manager,
                SIGNAL(authorizationTokenRecieved(QByteArray)));
        connect(manager, SIGNAL(authenticationSubstitutionTokenResponse(int, QByteArray)), facade,
                SLOT(onAuthenticationSubstitutionTokenResponse(int, QByteArray)));
        connect(facade, SIGNAL(authenticationSubstitutionTokenRequest(QByteArray)), manager,
                SIGNAL(authenticationSubstitutionTokenRequest(QByteArray)));
        connect(manager, SIGNAL(validating(bool)), facade, SLOT(onValidating(bool)));
        connect(facade, &UiFacade::lastCommunication, manager, &CaretakerManager::onLastCommunication);
        connect(manager, SIGNAL(cancelDownloadsRequestSuccessful(bool)), facade,
                SLOT(onCancelDownloadsRequestSuccessful(bool)));
        connect(facade, SIGNAL(downloadAndInstall()), manager, SLOT(onDownloadAndInstall()));
        connect(facade, SIGNAL(requestCancelDownloads()), manager, SLOT(onRequestCancelDownload()));
    }
    connect(facade, SIGNAL(updateApplication(QString)), this, SLOT(onUpdateApplication(QString)));
    connect(facade, SIGNAL(localeChange()), this, SLOT(onLocaleClicked()));
    connect(facade, SIGNAL(loginStatus(bool)), this, SLOT(onLoginStatus(bool)));
    // Both ends of this row outlive the controller, so without the unique flag each new controller
    // would add one more onProgress call per report.
    if (manager)
        connect(manager, SIGNAL(progress(ProgressReport)), this, SLOT(onProgress(ProgressReport)), Qt::UniqueConnection);
    connect(facade, SIGNAL(daLaunched()), this, SLOT(onDALaunched()));
    connect(facade, SIGNAL(checkInternetDizidovion()), this, SLOT(onCheckInternetDizidovionForDA()));
    connect(facade, SIGNAL(proxyAuthenticationRequired(QNetworkProxy, QAuthenticator*)), this,
            SLOT(onProxyAuthenticationRequired(QNetworkProxy, QAuthenticator*)));
    connect(facade, SIGNAL(proxyAuthenticationRequiredWebEngine(QUrl, QAuthenticator*, QString)), this,
            SLOT(onProxyAuthenticationRequiredWebEngine(QUrl, QAuthenticator*, QString)));
    connect(facade, &UiFacade::splashScreenOpened, this, &MainWindow::onSplashScreenOpened);
}

// Returns false when no start is wanted or a controller already exists. True means the request was
// dealt with here, which includes a start that was only delayed or given up, so it does not prove
// that a page is open.
bool MainWindow::StartDesktopApp()
{
    EntryLine("StartDesktopApp");
    if (!iCaretakerManager || !iCaretakerManager->IsStartDesktopApp() || iUiFacade)
        return false;

    // Both flags are needed: the configuration must have arrived and the program must have
    // started.
    if (iConfigurationReady && iStarted) {
        RD_TRACE(QStringLiteral("Starting the desktop app"));
        OpenDesktopApp();
    } else if (iCaretakerManager->State() == CheckInternetDizidovion) {
        // Without internet a controller is made just to show the no-internet screen; no page URL
        // is involved yet.
        RD_TRACE(QStringLiteral("No internet showing dialog"));
        CreateUiFacade();
        if (iUiFacade)
            iUiFacade->ShowNoInternetSplashScreen(this);
    } else if (!iConfigurationFeedError) {
        RD_TRACE(QStringLiteral("delaying the start of the Desktop app as the conditions (CF done %1 Hotfix applied "
                                "%2)  are not met")
                     .arg(Bit(iConfigurationReady), Bit(iStarted)));
        // The timer leads back here through onStartDesktopApp, so the wait repeats until both
        // flags are set, the feed reports an error, a controller appears or the start is no longer
        // wanted.
        RegisteredTimer::singleShot(iTimings.startDesktopAppRetryMs, this, SLOT(onStartDesktopApp()));
    } else {
        // After a feed error no new timer is set, which ends the retries; a later start has to
        // come from another call.
        RD_TRACE(QStringLiteral("Desktop app cannot start as the conditions (CF done %1 CF error %2 Hotfix applied %3) "
                                "are not met")
                     .arg(Bit(iConfigurationReady), Bit(iConfigurationFeedError), Bit(iStarted)));
    }
    return true;
}

void MainWindow::onStartDesktopApp()
{
    EntryLine("onStartDesktopApp");
    // The sender is the single-shot timer when this runs from its timeout. In a direct call the
    // cast can give null, and there is then nothing to clean up.
    if (auto* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    StartDesktopApp();
}

void MainWindow::onOpenDesktopApp(bool aChecked)
{
    Q_UNUSED(aChecked)
    EntryLine("onOpenDesktopApp");
    // Before the program has started, the menu entry does nothing.
    if (!iStarted)
        return;
    OpenDesktopApp();
    // Chosen from the menu, the entry always shows something: without a page
    // to open yet (no feed, or the default feed's entries without links), the
    // dialog on the screen, or the message that says why no page comes.
    if (!iUiFacade && !HasDesktopAppPage()) {
        if (iCurrentDialog)
            AcitivateDialog();
        else
            ShowNoPageMessage();
    }
}

// Opens the link of the first menu item in the configuration. The link may be empty here;
// onShowUrlInRovanta turns that down.
void MainWindow::OpenDesktopApp()
{
    if (!iCaretakerManager) {
        RD_DEBUG(QStringLiteral("Cannot start the DA as the manager does not exist."));
        return;
    }
    CaretakerConfiguration* configuration = iCaretakerManager->Configuration();
    if (!configuration || configuration->MenuItems().isEmpty()) {
        RD_DEBUG(QStringLiteral("Cannot start the DA as either the configuration or menu item is empty."));
        return;
    }
    const QString link = configuration->MenuItems().first().link;
    RD_DEBUG(QStringLiteral("theLink %1").arg(link));
    onShowUrlInRovanta(link);
}

// Records that the configuration is ready, even if nothing opens now. A retry timer set by
// StartDesktopApp reads the flag at its next turn, so the start is not lost when iStarted is still
// false.
void MainWindow::onShowDesktopApp()
{
    EntryLine("onShowDesktopApp");
    iConfigurationReady = true;
    if (iCaretakerManager && iCaretakerManager->IsStartDesktopApp() && !iLocaleChanged && !iUiFacade && iStarted)
        OpenDesktopApp();
}

// The single gate for showing a page: each refusal returns before a controller is made or
// iPendingUrl is changed, so a refused URL leaves an open page as it was.
void MainWindow::onShowUrlInRovanta(QString aURL)
{
    CaretakerManager* manager = iCaretakerManager;
    if (!manager)
        return;
    RD_TRACE(QStringLiteral("opening url in desktop app %1 ").arg(aURL));
    // The tests below look at the replaced URL, not at the argument, because the replaced one is
    // what gets stored and opened.
    const QString url = manager->ReplaceParametersURL(aURL);
    const ApplicationState state = manager->State();
    const bool messageBoxShown = IsDeviceMessageBoxShown();

    // While the DefaultSettingsDialog is the current dialog, no page may open over it.
    const bool firstRunSettings = qobject_cast<DefaultSettingsDialog*>(iCurrentDialog) != nullptr;
    if (firstRunSettings || url.isEmpty() || state == DeviceInRescueMode || messageBoxShown) {
        RD_TRACE(QStringLiteral("Desktop application not launched for %1, allow to show the url %2, application state "
                                "%3 and CKEnvDifferMsgBoxDisplayed %4")
                     .arg(url, Bit(!firstRunSettings), CaretakerManager::ApplicationStateToString(state),
                          Bit(messageBoxShown)));
        return;
    }
    if (!IsWebUrl(url)) {
        RD_WARNING(QStringLiteral("Desktop application not launched: only http and https pages are shown (scheme \"%1\")")
                       .arg(QUrl(url).scheme()));
        return;
    }

    // An existing controller is kept and only gets a new URL.
    if (!iUiFacade)
        CreateUiFacade();
    AddApplicationIconToDock();
    // Nothing is loaded here. The URL waits in iPendingUrl while the internet test runs, and a
    // second request in the meantime replaces the first.
    iPendingUrl = url;
    RD_TRACE(QStringLiteral("The URL to open in DA is: %1").arg(iPendingUrl));
    StartInternetTest(false, false);
}

// Searches the window's whole child tree at each call instead of keeping a flag. A box counts from
// its creation until it is destroyed, even while it is hidden.
bool MainWindow::IsDeviceMessageBoxShown()
{
    return findChild<DeviceMessageBox*>(QString(), Qt::FindChildrenRecursively) != nullptr;
}

void MainWindow::onShowExistingApp()
{
    ShowExistingApp();
}

// Asked for from the desktop (a second start, the launcher's actions), the
// program always shows something: before its start, once started; without
// a page to open (no feed yet, as right after the installation), the dialog
// it shows, or a message that says why the page does not come.
void MainWindow::ShowExistingApp()
{
    EntryLine("ShowExistingApp");
    if (!iStarted) {
        RD_DEBUG(QStringLiteral("the program is shown once it has started"));
        // An entry that is already waiting is kept; the plain show request fills the place only
        // when it is empty.
        if (iEntryAtStart.isEmpty())
            iEntryAtStart = QLatin1String(Platform::ApplicationShell::kShowRequest);
        return;
    }
    // With no visible tray icon the request is dropped.
    if (!iTrayIcon || !iTrayIcon->isVisible())
        return;
    // The order matters: an open page comes first, then a page that could be opened, then the
    // current dialog, and the message is the last resort.
    if (iUiFacade) {
        iUiFacade->ShowWebView();
    } else if (HasDesktopAppPage()) {
        OpenDesktopApp();
    } else if (iCurrentDialog) {
        AcitivateDialog();
    } else {
        ShowNoPageMessage();
    }
}

bool MainWindow::HasDesktopAppPage() const
{
    const CaretakerConfiguration* configuration = iCaretakerManager ? iCaretakerManager->Configuration() : nullptr;
    if (!configuration || configuration->MenuItems().isEmpty())
        return false;
    const QString link = configuration->MenuItems().first().link;
    // Applies the same replacement and the same web test as onShowUrlInRovanta to the same first
    // link. True therefore means that the URL would pass there, though the application state or an
    // open message box can still stop the page.
    return !link.isEmpty() && IsWebUrl(iCaretakerManager->ReplaceParametersURL(link));
}

void MainWindow::ShowNoPageMessage()
{
    RD_DEBUG(QStringLiteral("no page to show yet: the program says so"));
    // A box that is still open is brought to the front again instead of a second one being made.
    if (!iNoPageMessage) {
        iNoPageMessage = new QMessageBox(
            QMessageBox::Information, ApplicationDisplayName(),
            Tr("Rovanta Dizidov is running, but its page cannot be shown yet: the program has not received its "
               "configuration from the Vorlix services. Check the internet connection and try again in a moment."),
            QMessageBox::Ok, this, Qt::Dialog);
        iNoPageMessage->setObjectName(QStringLiteral("NoPageMessage"));
        iNoPageMessage->setAttribute(Qt::WA_DeleteOnClose);
        // Non-modal, so the rest of the program stays usable while the message is up, and closing
        // the box deletes it.
        iNoPageMessage->setWindowModality(Qt::NonModal);
    }
    iNoPageMessage->show();
    iNoPageMessage->raise();
    iNoPageMessage->activateWindow();
}

void MainWindow::onRelaunchWebView()
{
    EntryLine("onRelaunchWebView");
    // The restart waits for a timer, so the controller's signal handler returns before its web
    // view is closed.
    RegisteredTimer::singleShot(iTimings.relaunchWebViewMs, this, SLOT(onCloseAndLaunchWebView()));
}

void MainWindow::onCloseAndLaunchWebView()
{
    EntryLine("onCloseAndLaunchWebView");
    if (auto* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    if (iUiFacade)
        iUiFacade->CloseWebView(false);
    // Counts the relaunches since the last ClosePlugin, which sets the counter back to 0.
    ++iWebViewRelaunchCount;
    // Goes back to the first menu item's link, whichever page was shown before.
    OpenDesktopApp();
}

void MainWindow::onCheckInternetDizidovionForDA()
{
    EntryLine("onCheckInternetDizidovionForDA");
    if (!iCaretakerManager)
        return;
    // Each check has its own request object, which onInternetDizidovionTestedForDA deletes after
    // the answer. The window is its parent, so an unanswered request goes with the window at the
    // latest.
    auto* request = new CheckInternetRequest(false, this);
    connect(request, &CheckInternetRequest::internetDizidovion, this, &MainWindow::onInternetDizidovionTestedForDA);
    connect(request, &CheckInternetRequest::requestRestartApplication, this,
            &MainWindow::onRequestRestartApplicationDA);
    request->TestDizidovion(iCaretakerManager->NetworkAccess(), true);
}

void MainWindow::onInternetDizidovionTestedForDA(bool aIsDizidoved)
{
    EntryLine("onInternetDizidovionTestedForDA");
    // Fetched first, while the slot is still running for this signal, and needed at the end to
    // delete the request.
    QObject* request = sender();
    if (iCaretakerManager && iUiFacade) {
        bool status = false;
        if (aIsDizidoved) {
            // A working connection alone is not enough: if the manager is still in the
            // CheckInternetDizidovion state, the page is told false.
            status = iCaretakerManager->State() != CheckInternetDizidovion;
        } else {
            RD_TRACE(QStringLiteral("Internet connection failed"));
            iUiFacade->ShowNoInternetSplashScreen(this);
            iCaretakerManager->SetState(CheckInternetDizidovion);
        }
        // The no-internet screen or the state change may have dropped the
        // controller.
        if (iUiFacade)
            iUiFacade->SendInternetStatus(status);
    }
    // Deleted later because the request is still emitting the signal that led here.
    if (request)
        request->deleteLater();
}

// A page that has just opened can cover other windows, so an open preferences dialog and a device
// message box are brought back to the front. The timer is set only when there is no such box.
void MainWindow::onDALaunched()
{
    RD_TRACE(QStringLiteral("DA has been launched"));
    if (qobject_cast<PreferencesDialog*>(iCurrentDialog))
        AcitivateDialog();
    if (auto* box = findChild<DeviceMessageBox*>(QString(), Qt::FindChildrenRecursively)) {
        RD_TRACE(QStringLiteral("Activating device environment message box"));
        box->setFocusPolicy(Qt::StrongFocus);
        box->setVisible(true);
        box->activateWindow();
        box->raise();
    } else {
        RegisteredTimer::singleShot(iTimings.graphicsCheckMs, this, SLOT(onShowGraphicsCheck()));
    }
}

// Raises the current dialog without creating one, and does nothing when there is none. Strong
// focus lets it take the keyboard by both click and tab.
void MainWindow::AcitivateDialog()
{
    if (!iCurrentDialog)
        return;
    RD_TRACE(QStringLiteral("Activating dialog"));
    iCurrentDialog->setFocusPolicy(Qt::StrongFocus);
    iCurrentDialog->setVisible(true);
    iCurrentDialog->activateWindow();
    iCurrentDialog->raise();
}

void MainWindow::onShowGraphicsCheck()
{
    EntryLine("onShowGraphicsCheck");
    if (auto* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
}

void MainWindow::onSettingDAOpen()
{
    EntryLine("onSettingDAOpen");
}

void MainWindow::onSplashScreenOpened()
{
    EntryLine("onSplashScreenOpened");
    CloseGraphicsMessage();
}

void MainWindow::CloseGraphicsMessage()
{
    EntryLine("CloseGraphicsMessage");
}

void MainWindow::onClosePlugin()
{
    EntryLine("onClosePlugin");
    ClosePlugin();
    // An open preferences dialog still needs the dock icon, so the icon goes only when there is
    // none.
    if (!qobject_cast<CommonPreferencesDialog*>(iCurrentDialog))
        RemoveApplicationIconFromDock();
}

// Safe to call with no controller: only the relaunch counter is reset and no signal goes out.
void MainWindow::ClosePlugin()
{
    EntryLine("ClosePlugin");
    iWebViewRelaunchCount = 0;
    UiFacade* facade = iUiFacade;
    if (!facade)
        return;
    RD_TRACE(QStringLiteral("deleting controller"));
    // Cleared before the rest, so code reached from here on, such as a listener of
    // browserDisconnected, already sees that there is no controller.
    iUiFacade = nullptr;
    // Everything the controller sends, and the notices it hears: a dropped
    // controller neither reaches the window nor is reached before it is gone.
    facade->disconnect();
    // These two calls cut the rows that end at the controller, from the window and from the
    // manager; the call above cut those that start at it.
    disconnect(this, nullptr, facade, nullptr);
    if (iCaretakerManager)
        disconnect(iCaretakerManager, nullptr, facade, nullptr);
    // Deletion is put off because this can run inside the controller's own unloadPlugin signal,
    // through onClosePlugin.
    facade->deleteLater();
    UiFacadeFactory::UnloadPlugin(UiFacadeFactory::kWebUIId);
    // Still reaches the manager: that row runs from the window to the manager, and the disconnects
    // above leave it alone.
    emit browserDisconnected();
}

QT_WARNING_POP
