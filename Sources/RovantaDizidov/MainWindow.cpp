/*
 * Ties the program's parts together around the main window: the manager, the unit controller, the
 * optional local servers and the platform notifier. The constructor connects what must be heard
 * before the start; StartDelayed leads to onStart, which makes the remaining manager connections,
 * starts the manager and creates the unit controller, then posts onStartDetectionAndLocalServer
 * for detectors and servers. Unit detection also needs the notifier, so SetAppNotifier has to come
 * before that step. Configuration results arrive as signals and set flags before the desktop
 * application is tried. The destructor disconnects the parts and takes them down, device sources
 * before the manager.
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
#include "DeferredGraphics.h"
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
#include "ProductTable.h"
#include "ProgramNames.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"
#include "SystemTrayIcon.h"
#include "TestDeviceServer.h"
#include "UiFacade.h"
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

// --- texts ---------------------------------------------------------------------

QString MainWindow::Tr(const char* aText)
{
    // A translation is found only if the text is filed under the same context, "MainWindow";
    // otherwise the text comes back as given.
    return QCoreApplication::translate("MainWindow", aText);
}

QString MainWindow::Wide(const std::wstring& aText)
{
    return SystemConfig::WStringToQString(aText);
}


// --- construction ------------------------------------------------------------

MainWindow::MainWindow(CaretakerManager* aCaretakerManager, bool aVersionChanged, QTranslator* aTranslator,
                       QTranslator* aPluginTranslator, QWidget* aParent)
    : RoundDialog(false, false, false, aParent)
    , iUi(new MainWindowUi)
    , iCaretakerManager(aCaretakerManager)
    , iTranslator(aTranslator)
    , iPluginTranslator(aPluginTranslator)
    , iVersionChanged(aVersionChanged)
{
    iNetworkConfigurationManager = new QNetworkConfigurationManager(this);
    iSingleClickTimer.setSingleShot(true);
    // Replaces the whole set of window flags instead of adding one to those the base class has
    // set.
    setWindowFlags(Qt::FramelessWindowHint);
    setFocusPolicy(Qt::StrongFocus);
    iUi->setupUi(this);
    // The window becomes the manager's parent and so its owner.
    if (iCaretakerManager)
        iCaretakerManager->setParent(this);

    connect(&iSingleClickTimer, &QTimer::timeout, this, &MainWindow::onStartDialogSingleClick);
    // Connected here and not in onStart, so that feed and locale signals raised before the delayed
    // start are heard.
    if (iCaretakerManager)
        ConnectManagerToWindow(iCaretakerManager);
    connect(iUi->pushButtonClose, &QPushButton::clicked, this, qOverload<>(&MainWindow::onExitApplication));
}

// Meant to run once for a manager: a second call would make every connection twice and run each
// slot twice per signal.
void MainWindow::ConnectManagerToWindow(CaretakerManager* aManager)
{
    connect(aManager, &CaretakerManager::configurationFeedUpdated, this, &MainWindow::onConfigurationFeedUpdated);
    connect(aManager, &CaretakerManager::configurationFeedNotModified, this, &MainWindow::onShowDesktopApp);
    connect(aManager, &CaretakerManager::configurationFeedDownloadError, this, &MainWindow::onConfigurationDownloadError);
    connect(aManager, &CaretakerManager::showRVLDownloadPage, this, &MainWindow::onShowRVLDownloadPage);
    connect(aManager, &CaretakerManager::applicationUpdateRefused, this, &MainWindow::onApplicationUpdateRefused);
    connect(aManager, &CaretakerManager::stoppedUpdateReported, this, &MainWindow::onStoppedUpdateReported);
    connect(aManager, &CaretakerManager::exitApp, this, qOverload<>(&MainWindow::onExitApplication));
    connect(aManager, &CaretakerManager::localeChange, this, &MainWindow::onLocaleChanged);
    connect(aManager, &CaretakerManager::localeReady, this, &MainWindow::onLocaleReady);
    connect(aManager, &CaretakerManager::showWebPage, this, &MainWindow::onShowUrlInRovanta);
}

MainWindow::~MainWindow()
{
    // Parts are disconnected before they are stopped, so that their last signals do not reach a
    // window that is half taken down. deleteLater waits for the event loop; a part that is still a
    // child when the window's base destructor runs is deleted there, and its pending request is
    // dropped.
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~MainWindow"), QStringLiteral("Enter."));
    if (iCurrentDialog)
        CloseAndDeleteDialog(false);
    // The test server and the unit controller go before the manager, because their device signals
    // end in the manager's slots.
    if (iTestDeviceServer) {
        iTestDeviceServer->blockSignals(true);
        iTestDeviceServer->disconnect();
        iTestDeviceServer->close();
        iTestDeviceServer->deleteLater();
        iTestDeviceServer = nullptr;
    }
    if (iUnitController) {
        iUnitController->blockSignals(true);
        iUnitController->disconnect();
        iUnitController->Stop();
        iUnitController->deleteLater();
        iUnitController = nullptr;
    }
    if (iUiFacade) {
        iUiFacade->disconnect();
        iUiFacade->deleteLater();
        iUiFacade = nullptr;
    }
    if (iCaretakerManager) {
        iCaretakerManager->blockSignals(true);
        iCaretakerManager->disconnect();
        iCaretakerManager->Stop();
        iCaretakerManager->deleteLater();
        iCaretakerManager = nullptr;
    }
    if (iNetworkConfigurationManager) {
        iNetworkConfigurationManager->disconnect();
        iNetworkConfigurationManager->deleteLater();
        iNetworkConfigurationManager = nullptr;
    }
    PerfInfo::GetInstance();
    PerfInfo::Cleanup();
    // The casts treat pointers of different types as QObject pointers. That holds only while the
    // QObject part sits at the very start of each object, so a class added to this list must have
    // QObject as its first base.
    for (QObject** member : {reinterpret_cast<QObject**>(&iPluginTranslator), reinterpret_cast<QObject**>(&iTranslator),
                             reinterpret_cast<QObject**>(&iGarbageCollector)}) {
        if (*member) {
            (*member)->deleteLater();
            *member = nullptr;
        }
    }
    // Ends what SetAppNotifier began. The notifier is not deleted, only forgotten, since the
    // window does not own it.
    if (iAppNotifier) {
        iAppNotifier->StopApplicationEvents();
        iAppNotifier = nullptr;
    }
    delete iUi;
    iUi = nullptr;
    // Once more, after the web engine has closed its cache files.
    if (iClearCacheOnExit)
        ClearCache();
}

void MainWindow::EntryLine(const char* aOperation) const
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, aOperation), QStringLiteral("Enter."));
}

void MainWindow::changeEvent(QEvent* aEvent)
{
    // Qt sends this event when a translator is installed or removed. Texts already set in widgets
    // do not change by themselves, so the form's texts are set again and the tray menu is rebuilt.
    if (aEvent && aEvent->type() == QEvent::LanguageChange) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "changeEvent"), QStringLiteral("language change"));
        if (iCaretakerManager)
            iCaretakerManager->UpdateUI();
        iUi->retranslateUi(this);
        if (iTrayIcon && iTrayIcon->contextMenu()) {
            // clear deletes the actions that belong to the menu, so no pointer to one of them may
            // be kept across this. SetPCMIVisible follows the refill because it needs the new
            // actions in place.
            iTrayIcon->contextMenu()->clear();
            AddActionsToMenu(iTrayIcon->contextMenu());
            SetPCMIVisible();
        }
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "changeEvent"), QStringLiteral("updating the desktop app url"));
        UpdateUrl(true);
    }
    // Every event goes on to the base class, the language change included.
    RoundDialog::changeEvent(aEvent);
}

void MainWindow::closeEvent(QCloseEvent* aEvent)
{
    EntryLine("closeEvent");
    RoundDialog::closeEvent(aEvent);
}

// --- start ---------------------------------------------------------------------

void MainWindow::StartDelayed()
{
    // A coarse timer of this length may fire up to 5 % late: the delay is
    // meant as given.
    RegisteredTimer* timer = RegisteredTimer::singleShot(iTimings.startDelayMs, this, SLOT(onStart()));
    timer->setTimerType(Qt::PreciseTimer);
    // A changed timer type counts only from the next start, so the timer is started again with the
    // same length.
    timer->start(iTimings.startDelayMs);
}

void MainWindow::SetAppNotifier(AppNotifier* aNotifier)
{
    iAppNotifier = aNotifier;
    if (iAppNotifier) {
        // The notifier learns its window before events start, so that the first event already has
        // a receiver.
        iAppNotifier->SetMainWindow(this);
        iAppNotifier->StartApplicationEvents();
    }
}

// Can run more than once. Each run renews the garbage collector and the time of the last update
// notice; the connections, the manager's start and the unit controller belong to the first run.
void MainWindow::onStart()
{
    iStarted = true;
    if (iGarbageCollector)
        iGarbageCollector->deleteLater();
    iGarbageCollector = new GarbageCollector(this);

    if (iCaretakerManager) {
        QString lastShown;
        if (iCaretakerManager->Preferences().GetKeyValue(QStringLiteral("Environment"),
                                                         QStringLiteral("LastTimeUpdatesShown"), lastShown)) {
            RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStart"), QStringLiteral("the last update check is %1").arg(lastShown));
            // The stored text is a number of seconds since the epoch. Text that is no number
            // counts as 0, the epoch itself; a missing key leaves the member untouched.
            bool ok = false;
            const qint64 seconds = lastShown.toLongLong(&ok);
            iLastTimeUpdatesShown = QDateTime::fromSecsSinceEpoch(ok ? seconds : 0, Qt::UTC);
        }
    }

    // Either object shows that an earlier run got this far. Such a run must leave here, because
    // going on would double the connections and create a second unit controller.
    if (iTestDeviceServer || iUnitController) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onStart"), QStringLiteral("Already started"));
        if (iCaretakerManager) {
            iCaretakerManager->CheckForUpdates();
            iCaretakerManager->CheckLastDizidovedDevice(ProductTable::kLink);
        }
        return;
    }

    connect(iNetworkConfigurationManager, &QNetworkConfigurationManager::configurationAdded, this,
            &MainWindow::onConfigurationAdded);
    connect(iNetworkConfigurationManager, &QNetworkConfigurationManager::configurationChanged, this,
            &MainWindow::onConfigurationChanged);
    connect(iNetworkConfigurationManager, &QNetworkConfigurationManager::configurationRemoved, this,
            &MainWindow::onConfigurationRemoved);

    iRestartPending = false;
    iLastApplicationState = ApplicationState(29);
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "onStart"), QStringLiteral("Starting"));

    CaretakerManager* manager = iCaretakerManager;
    if (manager) {
        connect(manager, &CaretakerManager::applicationStateChanged, this, &MainWindow::onApplicationStateChanged);
        connect(manager, &CaretakerManager::deviceStateChanged, this, &MainWindow::onDeviceStateChanged);
        connect(manager, &CaretakerManager::updateUI, this, &MainWindow::onUpdateUI);
        connect(manager, &CaretakerManager::restartApplication, this, &MainWindow::onRestartApplication);
        connect(manager, &CaretakerManager::goodbye, this, &MainWindow::onGoodbyeExitApplication);
        connect(manager, &CaretakerManager::resetUnitController, this, &MainWindow::onResetUnitController);
        connect(manager, &CaretakerManager::renewDHCPLease, this, &MainWindow::onRenewDHCPLease);
        connect(manager, &CaretakerManager::requestRestartApplication, this,
                &MainWindow::onCaretakerMgrRequestRestartApplication);
        connect(manager, &CaretakerManager::showNav2DeviceMessage, this, &MainWindow::onShowNav2DeviceMessage);
        connect(manager, &CaretakerManager::showInDashV3DeviceMessage, this, &MainWindow::onShowInDashV3DeviceMessage);
        connect(manager, &CaretakerManager::closeDeviceNotSupportedMessage, this,
                &MainWindow::onCloseDeviceNotSupportedMessage);
        connect(manager, &CaretakerManager::downloadError, this, &MainWindow::onDownloadError);
        connect(manager, &CaretakerManager::showReadOnlyMessage, this, &MainWindow::onShowReadOnlyMessage);
        connect(manager, &CaretakerManager::requestRestoreImage, this, &MainWindow::onRequestRestoreImage);
        connect(manager, &CaretakerManager::requestRestartInstallation, this,
                &MainWindow::onRequestRestartInstallation);
        connect(manager, &CaretakerManager::proxyAuthenticationRequired, this,
                &MainWindow::onProxyAuthenticationRequired);
        connect(manager, &CaretakerManager::authenticationRequired, this, &MainWindow::onAuthenticationRequired);

        DeviceStatusInlineServer::GetInstance()->Clear();
        // Started after the connections, so that signals raised during Start are heard. The unit
        // controller does not exist yet, so a resetUnitController signal arriving now does
        // nothing.
        manager->Start();

        IniFile preferences(manager->Preferences());
        QString option;
        // A stored number other than 0 is set back to 0, but only after Start, during which the
        // old value was still in place. Text that is no number stays as it is.
        if (preferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption"), option)) {
            bool ok = false;
            const int value = option.toInt(&ok, 10);
            if (ok && value != 0)
                preferences.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption"),
                                        QStringLiteral("0"));
        }
    }

    // Queued, so the slot runs from the event loop after the code that emitted the signal has
    // returned, and not in the middle of it.
    connect(this, &MainWindow::forcedSleepWhileInstalling, this,
            &MainWindow::onForcedSleepWhileInstalling, Qt::QueuedConnection);

    // Created and connected here, but detection begins only in onStartDetectionAndLocalServer, so
    // the first device found already has its receiver.
    iUnitController = new UnitController(true, this);
    if (manager) {
        connect(iUnitController, &UnitController::deviceAdded, manager, &CaretakerManager::onDeviceArrival);
        // Updates go to the same slot as arrivals, so onDeviceArrival has to cope with a device it
        // has already been told about.
        connect(iUnitController, &UnitController::deviceUpdated, manager, &CaretakerManager::onDeviceArrival);
        connect(iUnitController, &UnitController::deviceRemoved, manager, &CaretakerManager::onDeviceRemoval);
        connect(iUnitController, &UnitController::internetAdapterAdded, manager,
                &CaretakerManager::onInternetAdapterAdded);
    }
    DeviceStatusInlineServer::GetInstance()->SetSupportedBrands(QStringLiteral("CK"), QStringList(QStringLiteral("Kestrin")));

    CreateTrayIcon();
    // An entry chosen from outside before the start, once the start is done.
    if (!iEntryAtStart.isEmpty())
        RegisteredTimer::singleShot(0, this, SLOT(onChooseEntryAtStart()));

    // Asking for the level first spares the search through the network interfaces when the lines
    // would not be written.
    if (Log::IsOn(LoggerDefs::Debug)) {
        const QByteArray name = Log::ClassFunction(this, "onStart");
        if (manager && manager->NetworkAccess()) {
            const QString configuration = NetworkAccessManager::DefaultRouteInterface();
            Log::Debug(name.constData(), QStringLiteral("network configuration %1").arg(configuration));
            const QNetworkInterface networkInterface = QNetworkInterface::interfaceFromName(configuration);
            for (const QNetworkAddressEntry& entry : networkInterface.addressEntries())
                Log::Debug(name.constData(), QStringLiteral("IP address is %1").arg(entry.ip().toString()));
        }
        Log::Debug(name.constData(),
                         QStringLiteral("tray icon visible %1").arg(iTrayIcon && iTrayIcon->isVisible() ? 1 : 0));
    }

    // The zero delay lets onStart return to the event loop before detectors and servers are set
    // up.
    RegisteredTimer::singleShot(0, this, SLOT(onStartDetectionAndLocalServer()));
}

void MainWindow::onChooseEntryAtStart()
{
    // The sender is the timer when the slot was run by one; a direct call has no sender and skips
    // the clean-up.
    if (auto* timer = qobject_cast<QTimer*>(sender()))
        RegisteredTimer::CleanupTimer(timer, this);
    // Copied and cleared before it is acted on, so that a second call, even one from within the
    // chosen action, finds nothing left to do.
    const QString entry = iEntryAtStart;
    iEntryAtStart.clear();
    // This value is not a menu entry: it asks for the running application to be shown.
    if (entry == QLatin1String(Platform::ApplicationShell::kShowRequest))
        ShowExistingApp();
    else if (!entry.isEmpty())
        ChooseMenuEntry(entry);
}

void MainWindow::onStartDetectionAndLocalServer()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStartDetectionAndLocalServer"), QString());
    // The detectors are handed over before StartUnitDetection below, so that detection begins with
    // all three. The window keeps no pointers to them.
    if (iUnitController) {
        iUnitController->Add(new DeviceNavInDashV3Detector());
        iUnitController->Add(new DeviceNavMassStorageDetector());
        iUnitController->Add(new DeviceNavInDashV2Detector());
    }
    StartUnitDetection();

    CaretakerManager* manager = iCaretakerManager;
    QString value;
    // The test server exists only when the [Ports] section has a TestDevice key; without it this
    // part is skipped silently.
    if (manager && manager->Preferences().GetKeyValue(QStringLiteral("Ports"), QStringLiteral("TestDevice"), value)) {
        iTestDeviceServer = new TestDeviceServer(this);
        iTestDeviceServer->ListenOnLoopback(quint16(value.toInt(nullptr, 10)));
        connect(iTestDeviceServer, &TestDeviceServer::trigger, manager, &CaretakerManager::onExternalRequestTrigger);
        connect(iTestDeviceServer, &TestDeviceServer::deviceAdded, manager, &CaretakerManager::onDeviceArrival);
        connect(iTestDeviceServer, &TestDeviceServer::deviceRemoved, manager, &CaretakerManager::onDeviceRemoval);
    }
    if (manager)
        manager->CheckLastDizidovedDevice(ProductTable::kLink);

    QString flash;
    // The key has to be there and also read as true; a missing key leaves the channel off.
    if (manager && manager->Preferences().GetKeyValue(QStringLiteral("Environment"), QStringLiteral("EnableFlashMessaging"), flash)
        && IniFile::ToBool(flash)) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onStartDetectionAndLocalServer"), QStringLiteral("Testing Flash port."));
        iFlashChannel = new FlashChannel(this);
        // Connected before Listen, so that a port test that ends at once is not missed.
        connect(iFlashChannel, &FlashChannel::testDone, this, &MainWindow::onFlashPortTestDone);
        iFlashChannel->Listen(ReadProtocolPort());
    } else {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStartDetectionAndLocalServer"), QStringLiteral("Flash port disabled."));
    }
    if (manager)
        connect(manager, &CaretakerManager::deviceAndCKEnvDiffers, this, &MainWindow::onDeviceAndCKEnvDiffers);
    RegisteredTimer::singleShot(iTimings.garbageCleanUpMs, this, SLOT(onGarbageCleanUp()));
    // Reported last, after detection and the servers have been set going. The port test may still
    // be under way then; its outcome arrives in onFlashPortTestDone.
    if (manager)
        manager->AddApplicationRunningState(AppStartUpComplete);
}

void MainWindow::StartUnitDetection()
{
    EntryLine("StartUnitDetection");
    // Detection needs the notifier's event dispatcher as well as the controller, so without either
    // of them the call does nothing.
    if (!iAppNotifier || !iUnitController)
        return;
    // Stopping first lets the method be called again without two detections running side by side.
    iUnitController->StopUnitDetection();
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartUnitDetection"), QStringLiteral("starting unit detection"));
    // A raster window: no graphics driver is loaded for it.
    iUnitController->StartUnitDetection(iAppNotifier->GetEventDispatcher(),
                                        long(DeferredGraphics::NativeWindowId(this)));
}

// Falls back to 4000 when the key is missing, is no number or exceeds 65535: "70000" parses but
// still gives 4000, and "-1" does not parse as unsigned. Only a missing key is logged.
quint16 MainWindow::ReadProtocolPort()
{
    QString value;
    if (!iCaretakerManager
        || !iCaretakerManager->Preferences().GetKeyValue(QStringLiteral("Ports"), QStringLiteral("FlashDizidovion"), value)) {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "ReadProtocolPort"), QStringLiteral("Flash-protocol port missing."));
        return 4000;
    }
    bool ok = false;
    const uint port = value.toUInt(&ok, 10);
    return ok && port <= 0xFFFF ? quint16(port) : quint16(4000);
}

void MainWindow::onFlashPortTestDone(quint16 aPort)
{
    Q_UNUSED(aPort)
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onFlashPortTestDone"), QString());
    CaretakerManager* manager = iCaretakerManager;
    // The outcome is read from the channel itself, not from the port passed in. Without a manager
    // the channel is not put to use even if it listens.
    if (manager && iFlashChannel && iFlashChannel->IsListening()) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onFlashPortTestDone"), QStringLiteral("Continue starting up"));
        // Drops every connection to the channel's signals, including the one that leads to this
        // slot, so the connections below are not made twice. It has to stand before them, or it
        // would remove them as well.
        iFlashChannel->disconnect();
        iFlashChannel->AcceptDizidovions();
        connect(iFlashChannel, &FlashChannel::browserDizidoved, manager, &CaretakerManager::onBrowserDizidoved);
        connect(iFlashChannel, &FlashChannel::browserDisconnected, manager, &CaretakerManager::onBrowserDisconnected);
        connect(manager, &CaretakerManager::deviceStateChanged, iFlashChannel, &FlashChannel::onDeviceStateChanged);
        connect(iFlashChannel, &FlashChannel::trigger, manager, &CaretakerManager::onExternalRequestTrigger);
        connect(iFlashChannel, &FlashChannel::refreshNewItems, manager, &CaretakerManager::onRefreshNewItems);
        connect(iFlashChannel, &FlashChannel::statusStart, manager, &CaretakerManager::onStatusStart);
        connect(iFlashChannel, &FlashChannel::progressStart, manager, &CaretakerManager::onProgressStart);
        connect(iFlashChannel, &FlashChannel::downloadsPause, manager, &CaretakerManager::downloadsPause);
        // The window's own pause and resume signals go to the same places in the manager as the
        // channel's.
        connect(this, &MainWindow::downloadsPause, manager, &CaretakerManager::downloadsPause);
        connect(iFlashChannel, &FlashChannel::downloadsResume, manager, &CaretakerManager::onDownloadsResume);
        connect(this, &MainWindow::downloadsResume, manager, &CaretakerManager::onDownloadsResume);
        connect(manager, &CaretakerManager::status, iFlashChannel, &FlashChannel::onStatus);
        connect(manager, &CaretakerManager::association, iFlashChannel, &FlashChannel::onDeviceAssociation);
        connect(manager, &CaretakerManager::requestUserLogin, iFlashChannel, &FlashChannel::onRequestUserLogin);
        connect(iFlashChannel, &FlashChannel::authorizationTokenRecieved, manager,
                &CaretakerManager::authorizationTokenRecieved);
        connect(manager, &CaretakerManager::authenticationSubstitutionTokenResponse, iFlashChannel,
                &FlashChannel::onAuthenticationSubstitutionTokenResponse);
        connect(iFlashChannel, &FlashChannel::authenticationSubstitutionTokenRequest, manager,
                &CaretakerManager::authenticationSubstitutionTokenRequest);
        iFlashChannel->SetApplicationVersion(manager->ApplicationVersion());
    } else if (iFlashChannel) {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onFlashPortTestDone"), QStringLiteral("Port %1 not available").arg(iFlashChannel->GetPort()));
    } else {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onFlashPortTestDone"), QStringLiteral("bail out"));
    }
}

void MainWindow::FinishApplicationInitialization()
{
    EntryLine("FinishApplicationInitialization");
    // StartDesktopApp is tried in any case, since it stands first in the condition. The device
    // check is timed only when that attempt fails and the page has not been handled yet.
    if (!StartDesktopApp() && !iDizidovPageHandled)
        RegisteredTimer::singleShot(iTimings.connectDeviceCheckMs, this, SLOT(onTimerDizidovDevice()));
}

void MainWindow::onConfigurationFeedUpdated()
{
    EntryLine("onConfigurationFeedUpdated");
    // A configuration without menu items does not count as ready. The flag is only ever raised
    // here, not lowered, and the desktop application is asked for either way.
    if (iCaretakerManager && iCaretakerManager->Configuration()
        && !iCaretakerManager->Configuration()->MenuItems().isEmpty())
        iConfigurationReady = true;
    onShowDesktopApp();
}

void MainWindow::onConfigurationDownloadError()
{
    EntryLine("onConfigurationDownloadError");
    // The error is noted first and taken back when a configuration with menu items is at hand: the
    // program then goes on with that one in spite of the failed download. Without such items the
    // error stays and iConfigurationReady keeps its earlier value.
    iConfigurationFeedError = true;
    if (iCaretakerManager && iCaretakerManager->Configuration()
        && !iCaretakerManager->Configuration()->MenuItems().isEmpty()) {
        iConfigurationReady = true;
        iConfigurationFeedError = false;
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onConfigurationDownloadError"),
                QStringLiteral("configuration ready %1").arg(iConfigurationReady ? 1 : 0));
    StartDesktopApp();
}

void MainWindow::onStartDialogSingleClick()
{
    // The dialog may have been closed while the timer ran; the click then has no effect.
    if (iCurrentDialog) {
        AcitivateDialog();
        OpenDesktopApp();
    }
}

void MainWindow::onResetUnitController()
{
    // The controller is missing until onStart has created it, and a request before that is
    // dropped.
    if (iUnitController)
        iUnitController->Refresh();
}

QT_WARNING_POP
