#include "MainWindow.h"

#include "AppNotifier.h"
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
    setWindowFlags(Qt::FramelessWindowHint);
    setFocusPolicy(Qt::StrongFocus);
    iUi->setupUi(this);
    if (iCaretakerManager)
        iCaretakerManager->setParent(this);

    connect(&iSingleClickTimer, &QTimer::timeout, this, &MainWindow::onStartDialogSingleClick);
    if (iCaretakerManager)
        ConnectManagerToWindow(iCaretakerManager);
    connect(iUi->pushButtonClose, SIGNAL(clicked()), this, SLOT(onExitApplication()));
}

void MainWindow::ConnectManagerToWindow(CaretakerManager* aManager)
{
    connect(aManager, SIGNAL(configurationFeedUpdated()), this, SLOT(onConfigurationFeedUpdated()));
    connect(aManager, SIGNAL(configurationFeedNotModified()), this, SLOT(onShowDesktopApp()));
    connect(aManager, &CaretakerManager::configurationFeedDownloadError, this, &MainWindow::onConfigurationDownloadError);
    connect(aManager, &CaretakerManager::showRVLDownloadPage, this, &MainWindow::onShowRVLDownloadPage);
    connect(aManager, SIGNAL(exitApp()), this, SLOT(onExitApplication()));
    connect(aManager, SIGNAL(localeChange()), this, SLOT(onLocaleChanged()));
    connect(aManager, SIGNAL(localeReady()), this, SLOT(onLocaleReady()));
    connect(aManager, SIGNAL(showWebPage(QString)), this, SLOT(onShowUrlInRovanta(QString)));
}

MainWindow::~MainWindow()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~MainWindow"), QStringLiteral("Enter."));
    if (iCurrentDialog)
        CloseAndDeleteDialog(false);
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
    for (QObject** member : {reinterpret_cast<QObject**>(&iPluginTranslator), reinterpret_cast<QObject**>(&iTranslator),
                             reinterpret_cast<QObject**>(&iGarbageCollector)}) {
        if (*member) {
            (*member)->deleteLater();
            *member = nullptr;
        }
    }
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
    if (aEvent && aEvent->type() == QEvent::LanguageChange) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "changeEvent"), QStringLiteral("language change"));
        if (iCaretakerManager)
            iCaretakerManager->UpdateUI();
        iUi->retranslateUi(this);
        if (iTrayIcon && iTrayIcon->contextMenu()) {
            iTrayIcon->contextMenu()->clear();
            AddActionsToMenu(iTrayIcon->contextMenu());
            SetPCMIVisible();
        }
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "changeEvent"), QStringLiteral("updating the desktop app url"));
        UpdateUrl(true);
    }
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
    timer->start(iTimings.startDelayMs);
}

void MainWindow::SetAppNotifier(AppNotifier* aNotifier)
{
    iAppNotifier = aNotifier;
    if (iAppNotifier) {
        iAppNotifier->SetMainWindow(this);
        iAppNotifier->StartApplicationEvents();
    }
}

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
            bool ok = false;
            const qint64 seconds = lastShown.toLongLong(&ok);
            iLastTimeUpdatesShown = QDateTime::fromSecsSinceEpoch(ok ? seconds : 0, Qt::UTC);
        }
    }

    if (iTestDeviceServer || iUnitController) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onStart"), QStringLiteral("Already started"));
        if (iCaretakerManager) {
            iCaretakerManager->CheckForUpdates();
            iCaretakerManager->CheckLastDizidovedDevice(ProductTable::kLink);
        }
        return;
    }

    connect(iNetworkConfigurationManager, SIGNAL(configurationAdded(QNetworkConfiguration)), this,
            SLOT(onConfigurationAdded(QNetworkConfiguration)));
    connect(iNetworkConfigurationManager, SIGNAL(configurationChanged(QNetworkConfiguration)), this,
            SLOT(onConfigurationChanged(QNetworkConfiguration)));
    connect(iNetworkConfigurationManager, SIGNAL(configurationRemoved(QNetworkConfiguration)), this,
            SLOT(onConfigurationRemoved(QNetworkConfiguration)));

    iRestartPending = false;
    iLastApplicationState = ApplicationState(29);
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "onStart"), QStringLiteral("Starting"));

    CaretakerManager* manager = iCaretakerManager;
    if (manager) {
        connect(manager, SIGNAL(applicationStateChanged(ApplicationState)), this,
                SLOT(onApplicationStateChanged(ApplicationState)));
        connect(manager, &CaretakerManager::deviceStateChanged, this, &MainWindow::onDeviceStateChanged);
        connect(manager, SIGNAL(updateUI(DeviceNav, ApplicationState)), this, SLOT(onUpdateUI(DeviceNav, ApplicationState)));
        connect(manager, SIGNAL(restartApplication()), this, SLOT(onRestartApplication()));
        connect(manager, SIGNAL(goodbye()), this, SLOT(onGoodbyeExitApplication()));
        connect(manager, SIGNAL(resetUnitController()), this, SLOT(onResetUnitController()));
        connect(manager, SIGNAL(renewDHCPLease()), this, SLOT(onRenewDHCPLease()));
        connect(manager, SIGNAL(requestRestartApplication(bool)), this, SLOT(onCaretakerMgrRequestRestartApplication(bool)));
        connect(manager, &CaretakerManager::showNav2DeviceMessage, this, &MainWindow::onShowNav2DeviceMessage);
        connect(manager, &CaretakerManager::showInDashV3DeviceMessage, this, &MainWindow::onShowInDashV3DeviceMessage);
        connect(manager, &CaretakerManager::closeDeviceNotSupportedMessage, this,
                &MainWindow::onCloseDeviceNotSupportedMessage);
        connect(manager, SIGNAL(downloadError(QString)), this, SLOT(onDownloadError(QString)));
        connect(manager, SIGNAL(showReadOnlyMessage()), this, SLOT(onShowReadOnlyMessage()));
        connect(manager, SIGNAL(requestRestoreImage(QString)), this, SLOT(onRequestRestoreImage(QString)));
        connect(manager, SIGNAL(requestRestartInstallation()), this, SLOT(onRequestRestartInstallation()));
        connect(manager, SIGNAL(proxyAuthenticationRequired(QNetworkProxy, QAuthenticator*)), this,
                SLOT(onProxyAuthenticationRequired(QNetworkProxy, QAuthenticator*)));
        connect(manager, SIGNAL(authenticationRequired(QNetworkReply*, QAuthenticator*)), this,
                SLOT(onAuthenticationRequired(QNetworkReply*, QAuthenticator*)));

        DeviceStatusInlineServer::GetInstance()->Clear();
        manager->Start();

        IniFile preferences(manager->Preferences());
        QString option;
        if (preferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption"), option)) {
            bool ok = false;
            const int value = option.toInt(&ok, 10);
            if (ok && value != 0)
                preferences.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption"),
                                        QStringLiteral("0"));
        }
    }

    connect(this, SIGNAL(forcedSleepWhileInstalling()), this, SLOT(onForcedSleepWhileInstalling()), Qt::QueuedConnection);

    iUnitController = new UnitController(true, this);
    if (manager) {
        connect(iUnitController, SIGNAL(deviceAdded(DeviceNav)), manager, SLOT(onDeviceArrival(DeviceNav)));
        connect(iUnitController, SIGNAL(deviceUpdated(DeviceNav)), manager, SLOT(onDeviceArrival(DeviceNav)));
        connect(iUnitController, SIGNAL(deviceRemoved(DeviceNav)), manager, SLOT(onDeviceRemoval(DeviceNav)));
        connect(iUnitController, SIGNAL(internetAdapterAdded()), manager, SLOT(onInternetAdapterAdded()));
    }
    DeviceStatusInlineServer::GetInstance()->SetSupportedBrands(QStringLiteral("CK"), QStringList(QStringLiteral("Kestrin")));

    CreateTrayIcon();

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

    RegisteredTimer::singleShot(0, this, SLOT(onStartDetectionAndLocalServer()));
}

void MainWindow::onStartDetectionAndLocalServer()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStartDetectionAndLocalServer"), QString());
    if (iUnitController) {
        iUnitController->Add(new DeviceNavInDashV3Detector());
        iUnitController->Add(new DeviceNavMassStorageDetector());
        iUnitController->Add(new DeviceNavInDashV2Detector());
    }
    StartUnitDetection();

    CaretakerManager* manager = iCaretakerManager;
    QString value;
    if (manager && manager->Preferences().GetKeyValue(QStringLiteral("Ports"), QStringLiteral("TestDevice"), value)) {
        iTestDeviceServer = new TestDeviceServer(this);
        iTestDeviceServer->ListenOnLoopback(quint16(value.toInt(nullptr, 10)));
        connect(iTestDeviceServer, SIGNAL(trigger()), manager, SLOT(onExternalRequestTrigger()));
        connect(iTestDeviceServer, SIGNAL(deviceAdded(DeviceNav)), manager, SLOT(onDeviceArrival(DeviceNav)));
        connect(iTestDeviceServer, SIGNAL(deviceRemoved(DeviceNav)), manager, SLOT(onDeviceRemoval(DeviceNav)));
    }
    if (manager)
        manager->CheckLastDizidovedDevice(ProductTable::kLink);

    QString flash;
    if (manager && manager->Preferences().GetKeyValue(QStringLiteral("Environment"), QStringLiteral("EnableFlashMessaging"), flash)
        && IniFile::ToBool(flash)) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onStartDetectionAndLocalServer"), QStringLiteral("Testing Flash port."));
        iFlashChannel = new FlashChannel(this);
        connect(iFlashChannel, SIGNAL(testDone(quint16)), this, SLOT(onFlashPortTestDone(quint16)));
        iFlashChannel->Listen(ReadProtocolPort());
    } else {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStartDetectionAndLocalServer"), QStringLiteral("Flash port disabled."));
    }
    if (manager)
        connect(manager, SIGNAL(deviceAndCKEnvDiffers(QString)), this, SLOT(onDeviceAndCKEnvDiffers(QString)));
    RegisteredTimer::singleShot(iTimings.garbageCleanUpMs, this, SLOT(onGarbageCleanUp()));
    if (manager)
        manager->AddApplicationRunningState(AppStartUpComplete);
}

void MainWindow::StartUnitDetection()
{
    EntryLine("StartUnitDetection");
    if (!iAppNotifier || !iUnitController)
        return;
    iUnitController->StopUnitDetection();
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartUnitDetection"), QStringLiteral("starting unit detection"));
    // A raster window: no graphics driver is loaded for it.
    iUnitController->StartUnitDetection(iAppNotifier->GetEventDispatcher(),
                                        long(DeferredGraphics::NativeWindowId(this)));
}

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
    if (manager && iFlashChannel && iFlashChannel->IsListening()) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onFlashPortTestDone"), QStringLiteral("Continue starting up"));
        iFlashChannel->disconnect();
        iFlashChannel->AcceptDizidovions();
        connect(iFlashChannel, SIGNAL(browserDizidoved()), manager, SLOT(onBrowserDizidoved()));
        connect(iFlashChannel, SIGNAL(browserDisconnected()), manager, SLOT(onBrowserDisconnected()));
        connect(manager, &CaretakerManager::deviceStateChanged, iFlashChannel, &FlashChannel::onDeviceStateChanged);
        connect(iFlashChannel, SIGNAL(trigger()), manager, SLOT(onExternalRequestTrigger()));
        connect(iFlashChannel, SIGNAL(refreshNewItems()), manager, SLOT(onRefreshNewItems()));
        connect(iFlashChannel, SIGNAL(statusStart(int)), manager, SLOT(onStatusStart(int)));
        connect(iFlashChannel, SIGNAL(progressStart(int)), manager, SLOT(onProgressStart(int)));
        connect(iFlashChannel, SIGNAL(downloadsPause()), manager, SIGNAL(downloadsPause()));
        connect(this, SIGNAL(downloadsPause()), manager, SIGNAL(downloadsPause()));
        connect(iFlashChannel, SIGNAL(downloadsResume()), manager, SLOT(onDownloadsResume()));
        connect(this, SIGNAL(downloadsResume()), manager, SLOT(onDownloadsResume()));
        connect(manager, SIGNAL(status(QByteArray)), iFlashChannel, SLOT(onStatus(QByteArray)));
        connect(manager, SIGNAL(association(bool)), iFlashChannel, SLOT(onDeviceAssociation(bool)));
        connect(manager, SIGNAL(requestUserLogin()), iFlashChannel, SLOT(onRequestUserLogin()));
        connect(iFlashChannel, SIGNAL(authorizationTokenRecieved(QByteArray)), manager,
                SIGNAL(authorizationTokenRecieved(QByteArray)));
        connect(manager, SIGNAL(authenticationSubstitutionTokenResponse(int, QByteArray)), iFlashChannel,
                SLOT(onAuthenticationSubstitutionTokenResponse(int, QByteArray)));
        connect(iFlashChannel, SIGNAL(authenticationSubstitutionTokenRequest(QByteArray)), manager,
                SIGNAL(authenticationSubstitutionTokenRequest(QByteArray)));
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
    if (!StartDesktopApp() && !iDizidovPageHandled)
        RegisteredTimer::singleShot(iTimings.connectDeviceCheckMs, this, SLOT(onTimerDizidovDevice()));
}

void MainWindow::onConfigurationFeedUpdated()
{
    EntryLine("onConfigurationFeedUpdated");
    if (iCaretakerManager && iCaretakerManager->Configuration()
        && !iCaretakerManager->Configuration()->MenuItems().isEmpty())
        iConfigurationReady = true;
    onShowDesktopApp();
}

void MainWindow::onConfigurationDownloadError()
{
    EntryLine("onConfigurationDownloadError");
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
    if (iCurrentDialog) {
        AcitivateDialog();
        OpenDesktopApp();
    }
}

void MainWindow::onResetUnitController()
{
    if (iUnitController)
        iUnitController->Refresh();
}

QT_WARNING_POP
