#include "MainWindow.h"

#include "AppNotifier.h"
#include "ApplicationEvents.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CheckInternetRequest.h"
#include "ConfigurationItem.h"
#include "DeviceNavInDashV2Detector.h"
#include "DeviceNavInDashV3Detector.h"
#include "DeviceNavMassStorageDetector.h"
#include "DeviceStatusInlineServer.h"
#include "FileInfoMac.h"
#include "FlashChannel.h"
#include "GarbageCollector.h"
#include "HttpCache.h"
#include "IniFile.h"
#include "Logger.h"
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

namespace {
const char kMainWindowContext[] = "MainWindow";

QString Tr(const char* aText)
{
    return QCoreApplication::translate(kMainWindowContext, aText);
}

QString Wide(const std::wstring& aText)
{
    return SystemConfig::WStringToQString(aText);
}
} // namespace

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
    RegisteredTimer::singleShot(iTimings.startDelayMs, this, SLOT(onStart()));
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
            iCaretakerManager->CheckLastDizidovedDevice(0x564C);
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

    if (Logger::IsOn(LoggerDefs::Debug)) {
        const QByteArray name = Logger::ClassFunction(this, "onStart");
        if (manager && manager->NetworkAccess()) {
            const QString configuration = NetworkAccessManager::DefaultRouteInterface();
            Logger::LogDebug(name.constData(), QStringLiteral("network configuration %1").arg(configuration));
            const QNetworkInterface networkInterface = QNetworkInterface::interfaceFromName(configuration);
            for (const QNetworkAddressEntry& entry : networkInterface.addressEntries())
                Logger::LogDebug(name.constData(), QStringLiteral("IP address is %1").arg(entry.ip().toString()));
        }
        Logger::LogDebug(name.constData(),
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
        manager->CheckLastDizidovedDevice(0x564C);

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
    iUnitController->StartUnitDetection(iAppNotifier->GetEventDispatcher(), long(winId()));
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

// --- tray icon -------------------------------------------------------------------

QString MainWindow::TrayImage(const char* aName, bool aMaskStyle)
{
    const QString name = QLatin1String(aName);
    if (name == QLatin1String("busy"))
        return QLatin1String(SystemTrayIcon::kBusyMarker);
    if (aMaskStyle) {
        // The mask style has no image of its own for a broken device.
        return QStringLiteral(":/images/icons/%1.png").arg(name == QLatin1String("broken") ? QStringLiteral("attention") : name);
    }
    return QStringLiteral(":/images/icons/%1_mac_5_5.png").arg(name);
}

void MainWindow::CreateTrayIcon()
{
    EntryLine("CreateTrayIcon");
    const QByteArray function = Logger::ClassFunction(this, "CreateTrayIcon");
    const QPair<int, int> version = FileInfoMac::GetOSVersion();
    RD_DEBUG_AS(function.constData(), QStringLiteral("os version is %1.%2").arg(version.first).arg(version.second));
    const QString path = TrayImage("default", version.first == 10 && version.second >= 14);
    RD_DEBUG_AS(function.constData(), QStringLiteral("image icon is %1").arg(path));
    iTrayIcon = new SystemTrayIcon(path, this);
    connect(iTrayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(iconActivated(QSystemTrayIcon::ActivationReason)));
    connect(iTrayIcon, SIGNAL(messageClicked()), this, SLOT(onBalloonClicked()));
    AddContextMenu();
    const bool busyCaching = iCaretakerManager
                             && (iCaretakerManager->State() == BusyCaching || iCaretakerManager->State() == BusyAutoCaching);
    if (busyCaching)
        RD_DEBUG_AS(function.constData(), QStringLiteral("application is busy caching, so use busy icon"));
    iTrayIcon->setVisible(true);
    if (busyCaching) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("resetting system messages"));
        Update(iCaretakerManager->Device(), iCaretakerManager->State(), false, true);
    }
    SetTrayIconImage(busyCaching ? QLatin1String(SystemTrayIcon::kBusyMarker) : path);
}

void MainWindow::SetTrayIconImage(const QString& aImagePath)
{
    EntryLine("SetTrayIconImage");
    if (!iTrayIcon)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetTrayIconImage"), QStringLiteral("setting image path %1").arg(aImagePath));
    iTrayIcon->SetIcon(aImagePath);
}

void MainWindow::AddContextMenu()
{
    EntryLine("AddContextMenu");
    if (!iTrayIcon)
        return;
    auto* menu = new QMenu(this);
    AddActionsToMenu(menu);
    iTrayIcon->setContextMenu(menu);
}

void MainWindow::ShowTrayIcon()
{
    if (!iTrayIcon)
        return;
    const QByteArray function = Logger::ClassFunction(this, "ShowTrayIcon");
    const QIcon icon = iTrayIcon->icon();
    if (icon.isDetached())
        RD_DEBUG_AS(function.constData(), QStringLiteral("icon is detached"));
    if (icon.isNull())
        RD_DEBUG_AS(function.constData(), QStringLiteral("icon is null"));
    RD_DEBUG_AS(function.constData(), QStringLiteral("showing icon"));
    iTrayIcon->setVisible(true);
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason aReason)
{
    if (iCloseOnLostFocus)
        return;
    const QByteArray function = Logger::ClassFunction(this, "iconActivated");
    switch (aReason) {
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::MiddleClick:
        RD_TRACE_AS(function.constData(), QStringLiteral("MiddleClick:Context"));
        if (iCurrentDialog) {
            AcitivateDialog();
            OpenDesktopApp();
        }
        break;
    case QSystemTrayIcon::DoubleClick:
        RD_TRACE_AS(function.constData(), QStringLiteral("double click"));
        if (iSingleClickTimer.isActive()) {
            iSingleClickTimer.stop();
            OpenDesktopApp();
        }
        break;
    case QSystemTrayIcon::Trigger:
        RD_TRACE_AS(function.constData(), QStringLiteral("trigger"));
        if (!iSingleClickTimer.isActive()) {
            iSingleClickTimer.start(iTimings.singleClickMs);
            RD_INFO_AS(function.constData(), QStringLiteral("starting timer"));
        }
        break;
    default:
        break;
    }
}

void MainWindow::showBalloon()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "showBalloon"), QString());
    if (!iTrayIcon || !iTrayIcon->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable())
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "showBalloon"),
                    QStringLiteral("System tray icon is not yet visible delay start main dialog"));
}

void MainWindow::onBalloonClicked()
{
    if (!iCaretakerManager)
        return;
    switch (iCaretakerManager->State()) {
    case CriticalUpdateAvailable:
        iCaretakerManager->StartApplicationUpdate(nullptr);
        break;
    case NewItemsAvailable:
    case CoolItemsAvailable:
        ShowWebPageByKey(QStringLiteral("NewItemsPage"));
        break;
    default:
        break;
    }
}

void MainWindow::ShowDeviceNotSupportedScreen(UiFacadeDefs::DeviceNotSupported aKind)
{
    if (!iUiFacade)
        CreateUiFacade();
    AddApplicationIconToDock();
    // The controller may still be missing (the plug-in did not load).
    if (iUiFacade)
        iUiFacade->ShowDeviceNotSupportedSplashScreen(aKind, this);
}

void MainWindow::ApplyThaiFont(QWidget* aWidget)
{
    if (!aWidget || !iCaretakerManager || iCaretakerManager->Locale() != QLatin1String("th_TH"))
        return;
    QFont font = aWidget->font();
    font.setFamily(QStringLiteral("Ayuthaya"));
    font.setPointSize(14);
    aWidget->setFont(font);
    for (QWidget* child : aWidget->findChildren<QWidget*>())
        child->setFont(font);
}

void MainWindow::AddApplicationIconToDock()
{
    ::AddApplicationIconToDock();
}

void MainWindow::RemoveApplicationIconFromDock()
{
    ::RemoveApplicationIconFromDock();
}

// --- tray status -------------------------------------------------------------------

void MainWindow::Update(const DeviceNav& aDevice, ApplicationState aState, bool aNotify, bool aDelayInDashCompletion)
{
    EntryLine("Update");
    CaretakerManager* manager = iCaretakerManager;
    if (!manager)
        return;
    const QByteArray function = Logger::ClassFunction(this, "Update");

    bool alertsOn = false;
    bool noticesAllowed = false;
    if (aNotify) {
        const IniFile& preferences = manager->Preferences();
        QString value;
        alertsOn = preferences.GetKeyValue(QStringLiteral("Notifications"), QStringLiteral("EnableAlerts"), value)
                   && IniFile::ToBool(value);
        value.clear();
        const bool disabled = preferences.GetKeyValue(QStringLiteral("Notifications"),
                                                      QStringLiteral("DisableAllNotifications"), value)
                              && IniFile::ToBool(value);
        noticesAllowed = !disabled;
    }

    const QPair<int, int> version = FileInfoMac::GetOSVersion();
    RD_DEBUG_AS(function.constData(), QStringLiteral("OS version is %1.%2").arg(version.first).arg(version.second));
    const bool mask = version.first == 10 && version.second >= 14;
    CaretakerUpdater* updater = manager->Updater();
    const bool jobsWaiting = manager->JobsWaitingOnODS();

    QString deviceName = Wide(aDevice.Name());
    if (deviceName.isEmpty())
        deviceName = manager->GetCachedDeviceName(Wide(aDevice.MUID()));
    if (deviceName.isEmpty())
        deviceName = Wide(aDevice.MUID()).toUpper();

    const bool connected = aDevice.IsDizidoved();
    const bool inDash = NavUnitManager::DeviceGroup(aDevice) == 0x1000;
    const DeviceState deviceState = aDevice.State();

    if (inDash && aDelayInDashCompletion) {
        if (aState == InstallCompleted) {
            if (!iInstallCompletedTimer)
                iInstallCompletedTimer = RegisteredTimer::singleShot(iTimings.installCompletedDelayMs, this,
                                                                     SLOT(onInstallCompletedDelayed()));
            return;
        }
        if (iInstallCompletedTimer) {
            RegisteredTimer::CleanupTimer(iInstallCompletedTimer, this);
            iInstallCompletedTimer = nullptr;
        }
    }

    QString image = TrayImage("default", mask);
    QString tooltip;
    QString message;
    QString progress;
    const auto loginLine = [&] {
        bool changed = false;
        return GetUserLoginToolTipText(aState, IsUserLoggedIn(), changed);
    };
    const QString connectYour = Tr("Please connect your %1.").arg(deviceName);
    const QString doNotDisconnect = Tr("Do not disconnect your device.");
    const QString checkInternet = Tr("Please check your internet connection.");

    switch (aState) {
    case UpdateAvailable:
    case DeviceIsUpToDate:
    case NewItemsFailed:
    case InstallCompleted:
    case UnknownState:
    case InternetReconnected:
        tooltip = loginLine();
        break;
    case CriticalUpdateAvailable:
        tooltip = GetApplicationUpdateText(ApplicationDisplayName());
        message = tooltip;
        break;
    case NoLastDizidovedDevice:
        if (deviceState == Disconnected || deviceState == Dizidov)
            tooltip = loginLine();
        break;
    case NewItemsAvailable:
        image = TrayImage("updates", mask);
        tooltip = loginLine();
        break;
    case ItemsToInstall:
        image = TrayImage("attention", mask);
        tooltip = Tr("New items waiting for installation.");
        if (!connected)
            tooltip += QStringLiteral("\r\n") + connectYour;
        break;
    case WaitOnStartInstall:
        image = TrayImage("busy", mask);
        tooltip = Tr("Busy...") + QStringLiteral("\r\n") + (connected ? doNotDisconnect : connectYour);
        break;
    case InstallFailedToStart:
        image = TrayImage("attention", mask);
        message = Tr("Please reboot and reconnect your device to start your installation");
        tooltip = message;
        break;
    case BusyInstalling:
        image = TrayImage("busy", mask);
        tooltip = Tr("Busy...");
        if (connected)
            tooltip += QStringLiteral("\r\n") + doNotDisconnect;
        else if (inDash)
            tooltip += QStringLiteral("\r\n") + Tr("Updating content to the local backup");
        progress = QStringLiteral("</span><br/>") + QStringLiteral("%1");
        break;
    case BusyCaching:
        image = TrayImage("busy", mask);
        if (updater && !jobsWaiting && updater->IsUpdateAvailable() && !updater->IsComplete()) {
            tooltip = Tr("Downloading software update for Rovanta Dizidov.");
        } else {
            tooltip = Tr("Downloading updates");
            progress = Tr("Downloading updates...") + QStringLiteral("<br/>") + QStringLiteral("%1");
        }
        break;
    case BusyAutoCaching:
        image = TrayImage("busy", mask);
        tooltip = Tr("Automatically downloading updates");
        progress = Tr("Automatically downloading updates...") + QStringLiteral("<br/>") + QStringLiteral("%1");
        break;
    case BusyCachingNoDiskSpace:
        image = TrayImage("attention", mask);
        tooltip = Tr("Please free up disk space on your computer to resume.");
        message = Tr("No disk space available on your computer for caching.") + QStringLiteral(" ")
                  + Tr("Please free up disk space to resume.");
        break;
    case CachingCancelled:
        image = TrayImage("attention", mask);
        message = Tr("Downloads have been cancelled...");
        tooltip = message;
        break;
    case DeviceNotResponsing:
        image = TrayImage("broken", mask);
        tooltip = CommunicationFailureText();
        break;
    case CheckInternetDizidovion:
        image = TrayImage("attention", mask);
        message = checkInternet;
        tooltip = message;
        break;
    case DownLoadCacheInterrupted:
        image = TrayImage("attention", mask);
        message = manager->DownloadActive()
                      ? Tr("Dizidovion with Vorlix server lost...") + QStringLiteral(" ") + checkInternet
                      : checkInternet;
        tooltip = message;
        break;
    case InstallInterrupted:
        image = TrayImage("broken", mask);
        tooltip = Tr("Installation interrupted.");
        message = tooltip;
        if (deviceState == Disconnected) {
            tooltip += QStringLiteral("\r\n") + Tr("Please reconnect your device.");
            if (inDash) {
                QString card;
                if (manager->StatusErrorCode() == 21000) {
                    card = Tr("The %QDECK% memory card was ejected while %APPNAME% was writing to the card.")
                           + QStringLiteral("\r\n") + Tr("%QDECK% will probably not recognize the memory card correctly.")
                           + QStringLiteral("\r\n") + Tr("Please reinsert the memory card to restart the update of content");
                    card.replace(QStringLiteral("%APPNAME%"), ApplicationDisplayName());
                } else {
                    card = Tr("Please reconnect your %QDECK% memory card.");
                }
                message += QStringLiteral("\r\n") + card;
            } else {
                message += QStringLiteral(" ") + Tr("Please reconnect your navigation device.");
            }
        }
        break;
    case PausedDownloads:
        image = TrayImage("attention", mask);
        message = Tr("Downloads paused...");
        tooltip = message;
        break;
    case ApplicationError:
        image = TrayImage("attention", mask);
        message = Tr("Rovanta Dizidov can not use the webconnector port %1.")
                      .arg(iFlashChannel ? iFlashChannel->GetPort() : quint16(4000))
                  + QStringLiteral(" ") + Tr("Please select another port via Settings");
        break;
    case ContactingVorlix:
        image = TrayImage("busy", mask);
        tooltip = loginLine();
        break;
    case DeviceInRescueMode:
        image = TrayImage("busy", mask);
        tooltip = Tr("Busy repairing your device.");
        message = Tr("Restoring your device");
        progress = Tr("Restoring your device") + QStringLiteral(" ") + QStringLiteral("%1. ") + doNotDisconnect;
        break;
    case DeviceVLFSCorrupted:
        image = TrayImage("broken", mask);
        if (inDash) {
            tooltip = Tr("This %QDECK% memory card has been corrupted.");
            message = tooltip + QStringLiteral("\r\n")
                      + Tr("Please insert the %QDECK% memory card into the navigation device in your car.")
                      + QStringLiteral("\r\n") + Tr("If the problem persists, contact Customer Care.");
        }
        break;
    case DeviceInRebootMode:
        image = TrayImage("busy", mask);
        tooltip = Tr("Busy...") + QStringLiteral("\r\n") + doNotDisconnect;
        break;
    case CoolItemsAvailable:
    case InstallFailed:
    default:
        break;
    }

    if (inDash) {
        const QString media = QStringLiteral("brisk Media-System");
        message.replace(QStringLiteral("%QDECK%"), media);
        tooltip.replace(QStringLiteral("%QDECK%"), media);
        progress.replace(QStringLiteral("%QDECK%"), media);
    }

    if (deviceState == Dizidoving && image != QLatin1String(SystemTrayIcon::kBusyMarker)) {
        if (iTrayIcon)
            iTrayIcon->SetPreviousImage(image);
    } else {
        SetTrayIconImage(image);
    }

    tooltip = tooltip.isEmpty() ? ApplicationDisplayName() : ApplicationDisplayName() + QStringLiteral("\r\n") + tooltip;
    if (iTrayIcon)
        iTrayIcon->SetTooltipText(tooltip, true);

    manager->SetMessageAreaText(message);
    manager->SetProgressText(progress);
    UpdatePreferencesRestartOptions(aState);
    UpdateContextMenu();

    if (!noticesAllowed || (iCurrentDialog && !iCurrentDialog->isHidden()))
        return;
    if (inDash) {
        showBalloon();
        return;
    }
    if (iRestartPending)
        return;
    if (aState == NoLastDizidovedDevice || aState == DownLoadCacheInterrupted) {
        showBalloon();
    } else if (aState == NewItemsAvailable && alertsOn) {
        if (connected
            && (!iLastRestartTime.isValid() || iLastRestartTime.secsTo(QDateTime::currentDateTimeUtc()) > 5000))
            showBalloon();
        else if (ShouldShowUpdates())
            showBalloon();
    }
}

void MainWindow::UpdatePreferencesRestartOptions(const ApplicationState& aState)
{
    if (auto* preferences = qobject_cast<PreferencesDialog*>(iCurrentDialog))
        preferences->EnableApplicationRestartOptions(IsApplicationBusy(), aState == BusyAutoCaching);
}

bool MainWindow::ShouldShowUpdates()
{
    if (iLastTimeUpdatesShown.isValid())
        return UpdatesShownIntervalElapsed();
    iLastTimeUpdatesShown = QDateTime::currentDateTimeUtc();
    IniFile(SystemConfig::GetPrefsIniPath())
        .SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastTimeUpdatesShown"),
                     QString::number(iLastTimeUpdatesShown.toSecsSinceEpoch()));
    return true;
}

bool MainWindow::UpdatesShownIntervalElapsed()
{
    if (!iCaretakerManager)
        return false;
    const qint32 frequency = iCaretakerManager->GetUpdateFrequency();
    if (frequency == 3)
        return true;
    // "monthly" (2) is 210 days, as the service has always counted it.
    const qint64 interval = frequency == 1 ? 604800 : frequency == 2 ? 18144000 : 86400;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (iLastTimeUpdatesShown.secsTo(now) <= interval)
        return false;
    iLastTimeUpdatesShown = now;
    IniFile(SystemConfig::GetPrefsIniPath())
        .SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastTimeUpdatesShown"),
                     QString::number(now.toSecsSinceEpoch()));
    return true;
}

// --- tooltips, login state and menu ---------------------------------------------------

bool MainWindow::IsUserLoggedIn()
{
    const QByteArray function = Logger::ClassFunction(this, "IsUserLoggedIn");
    bool loggedIn = SystemConfig::IsUserLoggedIn();
    RD_DEBUG_AS(function.constData(), QStringLiteral("User is logged in %1").arg(loggedIn ? 1 : 0));
    if (!loggedIn && iCaretakerManager) {
        const QPair<bool, QString> associated = iCaretakerManager->AssociatedDevices();
        if (associated.first)
            RD_DEBUG_AS(function.constData(), QStringLiteral("We have associated devices %1").arg(associated.second));
        if (!associated.second.isEmpty()) {
            const QStringList muids = associated.second.split(QLatin1Char(':'), Qt::KeepEmptyParts);
            if (muids.size() == 1) {
                const QString connected = Wide(iCaretakerManager->Device().MUID());
                RD_DEBUG_AS(function.constData(),
                            QStringLiteral("Taskline device %1, Dizidoved device %2").arg(muids.first(), connected));
                if (muids.first().compare(connected, Qt::CaseInsensitive) == 0)
                    loggedIn = true;
            }
        }
    }
    return loggedIn;
}

QString MainWindow::GetUserLoginToolTipText(ApplicationState aState, bool aLoggedIn, bool& aChanged)
{
    const QByteArray function = Logger::ClassFunction(this, "GetUserLoginToolTipText");
    RD_TRACE_AS(function.constData(), QStringLiteral("user login status %1").arg(aLoggedIn ? 1 : 0));
    aChanged = true;
    const QString login = Tr("Please login to see items available.");
    QString text;
    switch (aState) {
    case UpdateAvailable:
        text = aLoggedIn ? GetApplicationUpdateText(ApplicationDisplayName()) : login;
        break;
    case NoLastDizidovedDevice:
    case UnknownState:
    case ContactingVorlix:
    case InternetReconnected:
        text = aLoggedIn ? QString() : login;
        break;
    case DeviceIsUpToDate:
    case NewItemsFailed:
        text = aLoggedIn ? Tr("There are no new items or updates available.") : login;
        break;
    case NewItemsAvailable:
        text = aLoggedIn ? Tr("There are new items available.") : login;
        break;
    case CachingCancelled:
        text = aLoggedIn ? Tr("Downloads have been cancelled...") : login;
        break;
    case InstallCompleted:
        text = aLoggedIn ? Tr("Finished working with your device.") : login;
        break;
    default:
        aChanged = false;
        return QString();
    }
    RD_DEBUG_AS(function.constData(), QStringLiteral("tool tip s %1, tool tip changed %2").arg(text).arg(aChanged ? 1 : 0));
    return text;
}

QString MainWindow::GetApplicationUpdateText(const QString& aName)
{
    CaretakerUpdater* updater = iCaretakerManager ? iCaretakerManager->Updater() : nullptr;
    if (!updater)
        return QString();
    if (updater->IsCriticalUpdate())
        return Tr("There is an important update available for %1").arg(aName);
    if (updater->IsRegularUpdate())
        return Tr("There is an update available for %1.").arg(aName);
    if (updater->IsBetaUpdate())
        return Tr("A new beta version is available for %1").arg(aName);
    return QString();
}

void MainWindow::AddActionsToMenu(QMenu* aMenu)
{
    EntryLine("AddActionsToMenu");
    if (!aMenu)
        return;
    // The entries belong to the menu, which goes with the tray icon.
    auto* open = new QAction(aMenu);
    open->setData(0);
    const bool loggedIn = IsUserLoggedIn();
    if (!loggedIn) {
        open->setText(Tr("Login to Rovanta Dizidov"));
        open->setIcon(QIcon(QStringLiteral(":/images/menu_icons_login.png")));
    } else if (iCaretakerManager && iCaretakerManager->State() == NewItemsAvailable) {
        open->setText(Tr("View updates"));
        open->setIcon(QIcon(QStringLiteral(":/images/menu_icons_download.png")));
    } else {
        open->setText(Tr("Open Rovanta Dizidov"));
        open->setIcon(QIcon(QStringLiteral(":/images/menu_icons_open.png")));
    }

    auto* community = new QAction(aMenu);
    community->setData(1);
    QString title = GetMyContentMenuItem().title;
    if (title.isEmpty()) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "AddActionsToMenu"),
                    QStringLiteral("Manage commnunity content Menu Item not found, defaulting to english"));
        title = QStringLiteral("Manage community content");
    }
    community->setText(title);
    community->setIcon(QIcon(QStringLiteral(":/images/menu_icons_community.png")));
    community->setVisible(false);

    auto* settings = new QAction(Tr("Settings"), aMenu);
    settings->setData(2);
    settings->setIcon(QIcon(QStringLiteral(":/images/menu_icons_settings.png")));

    auto* quit = new QAction(Tr("Quit"), aMenu);
    quit->setData(3);
    quit->setIcon(QIcon(QStringLiteral(":/images/menu_icons_exit.png")));

    for (QAction* action : {open, community, settings, quit}) {
        action->setCheckable(false);
        aMenu->addAction(action);
    }
    connect(open, SIGNAL(triggered(bool)), this, SLOT(onOpenDesktopApp(bool)));
    connect(community, SIGNAL(triggered(bool)), this, SLOT(onOpenPCMI(bool)));
    connect(settings, SIGNAL(triggered(bool)), this, SLOT(onOpenPreferences(bool)));
    connect(quit, SIGNAL(triggered(bool)), this, SLOT(onExitApplication(bool)));
}

ConfigurationItem MainWindow::GetMyContentMenuItem()
{
    EntryLine("GetMyContentMenuItem");
    if (iCaretakerManager && iCaretakerManager->Configuration()) {
        for (const ConfigurationItem& item : iCaretakerManager->Configuration()->MenuItems()) {
            if (item.id.contains(QLatin1String(":mycontent:"))) {
                RD_TRACE_AS(RD_CLASS_FUNCTION(this, "GetMyContentMenuItem"), QStringLiteral(":mycontent: menu item found"));
                return item;
            }
        }
    }
    return ConfigurationItem();
}

void MainWindow::UpdateContextMenu()
{
    EntryLine("UpdateContextMenu");
    if (!iTrayIcon || !iTrayIcon->contextMenu() || iTrayIcon->contextMenu()->actions().isEmpty())
        return;
    QAction* open = iTrayIcon->contextMenu()->actions().first();
    const QByteArray function = Logger::ClassFunction(this, "UpdateContextMenu");
    const bool loggedIn = IsUserLoggedIn();
    RD_TRACE_AS(function.constData(), loggedIn ? QStringLiteral("user logged in") : QStringLiteral("user logged out"));
    if (!loggedIn) {
        open->setText(Tr("Login to Rovanta Dizidov"));
        open->setIcon(QIcon(QStringLiteral(":/images/menu_icons_login.png")));
    } else if (iCaretakerManager && iCaretakerManager->State() == NewItemsAvailable) {
        open->setText(Tr("View updates"));
        open->setIcon(QIcon(QStringLiteral(":/images/menu_icons_download.png")));
    } else {
        open->setText(Tr("Open Rovanta Dizidov"));
        open->setIcon(QIcon(QStringLiteral(":/images/menu_icons_open.png")));
    }
    RD_DEBUG_AS(function.constData(), QStringLiteral("menu entry %1").arg(open->text()));
}

void MainWindow::UpdateToolTip(bool aLoggedIn)
{
    EntryLine("UpdateToolTip");
    if (!iCaretakerManager)
        return;
    bool changed = false;
    const QString line = GetUserLoginToolTipText(iCaretakerManager->State(), aLoggedIn, changed);
    if (!changed)
        return;
    QString tooltip = ApplicationDisplayName();
    if (!line.isEmpty())
        tooltip += QStringLiteral("\r\n") + line;
    if (iTrayIcon)
        iTrayIcon->SetTooltipText(tooltip, true);
}

void MainWindow::onLoginStatus(bool aUserLoggedin)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onLoginStatus"), QStringLiteral("user login status is %1").arg(aUserLoggedin ? 1 : 0));
    UpdateContextMenu();
    UpdateToolTip(aUserLoggedin);
    SecureStorageFactory::ClearApplicationIdentity(aUserLoggedin);
}

bool MainWindow::IsBetaEnabled()
{
    QString value;
    return IniFile(SystemConfig::GetPrefsIniPath()).GetKeyValue(QStringLiteral("Environment"), QStringLiteral("Beta"), value)
           && value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString MainWindow::CommunicationFailureText() const
{
    return Tr("Communication failure with your device");
}

QString MainWindow::ToRichText(const QString& aText) const
{
    if (aText.isEmpty())
        return QString();
    QString text = aText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("<br/>"));
    text.replace(QStringLiteral("\n"), QStringLiteral("<br/>"));
    if (!iCaretakerManager || iCaretakerManager->Locale() != QLatin1String("th_TH"))
        text = QStringLiteral("<span style=\" font-family:'Arial'; font-size:12px; color:#262626;\">") + text
               + QStringLiteral("</span>");
    return QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
                          "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
                          "p, li { white-space: pre-wrap; }\n"
                          "</style></head><body >\n"
                          "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
                          "-qt-block-indent:0; text-indent:0px;\">")
           + text + QStringLiteral("</p></body></html>");
}

// --- update notices ----------------------------------------------------------------------

bool MainWindow::IsApplicationUpdateAvailable(CaretakerUpdater* aUpdater)
{
    const bool available = aUpdater && aUpdater->IsUpdateAvailable() && aUpdater->IsComplete()
                           && CaretakerUpdater::IsLatestVersionNewer(aUpdater->GetCurrentVersion(),
                                                                     aUpdater->GetLatestVersion());
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsApplicationUpdateAvailable"),
                QStringLiteral("The application update is available: %1").arg(available ? 1 : 0));
    return available;
}

void MainWindow::SetPCMIVisible()
{
    EntryLine("SetPCMIVisible");
}

void MainWindow::SetPCMIVisible(bool aVisible)
{
    if (iTrayIcon && iTrayIcon->contextMenu()) {
        for (QAction* action : iTrayIcon->contextMenu()->actions()) {
            if (action->data().toInt() == 1)
                action->setVisible(aVisible);
        }
    }
}

void MainWindow::UpdateUrl(bool aNotify)
{
    Q_UNUSED(aNotify)
    EntryLine("UpdateUrl");
}

// --- exit, restart and shutdown -------------------------------------------------------

void MainWindow::onExitApplication(bool aChecked)
{
    Q_UNUSED(aChecked)
    EntryLine("onExitApplication");
    CleanupAndExitApp();
}

void MainWindow::onExitApplication()
{
    // The core manager's exitApp and the Exit button: the goodbye first; the
    // web view and the dialog are closed by Stop.
    iExiting = true;
    if (iCaretakerManager) {
        iCaretakerManager->AddApplicationRunningState(AppShuttingDown);
        if (iCaretakerManager->Device().IsDizidoved()) {
            iCaretakerManager->SayGoodbyeToPND();
            return;
        }
    }
    onGoodbyeExitApplication();
}

void MainWindow::onDelayedExitApplication()
{
    EntryLine("onDelayedExitApplication");
    CleanupAndExitApp();
}

void MainWindow::ScheduleDelayedExit()
{
    RegisteredTimer::singleShot(iTimings.delayedExitMs, this, SLOT(onDelayedExitApplication()));
}

void MainWindow::CleanupAndExitApp()
{
    EntryLine("CleanupAndExitApp");
    if (iUiFacade) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "CleanupAndExitApp"), QStringLiteral("Close the Web View"));
        iUiFacade->CloseWebView(true);
    }
    onTotalExitApplication();
}

void MainWindow::onTotalExitApplication()
{
    CloseAndDeleteDialog(false);
    iExiting = true;
    if (iCaretakerManager) {
        iCaretakerManager->AddApplicationRunningState(AppShuttingDown);
        if (iCaretakerManager->Device().IsDizidoved()) {
            iCaretakerManager->SayGoodbyeToPND();
            return;
        }
    }
    onGoodbyeExitApplication();
}

void MainWindow::onPrepareExitApplication()
{
    if (QApplication::keyboardModifiers() & Qt::ShiftModifier)
        onTotalExitApplication();
    else if (iTrayIcon && iTrayIcon->isVisible())
        CloseAndDeleteDialog(false);
}

void MainWindow::onHotFixExitApplication()
{
    CloseAndDeleteDialog(false);
    iExiting = true;
    onGoodbyeExitApplication();
}

void MainWindow::onGoodbyeExitApplication()
{
    if (!iExiting)
        return;
    CloseAndDeleteDialog(false);
    if (iTrayIcon)
        iTrayIcon->hide();
    Stop();
    close();
    if (iAppNotifier)
        iAppNotifier->AppIsWaitingOnTermination();
    QCoreApplication::exit(0);
}

void MainWindow::Stop()
{
    CaretakerManager::AbortChildRequests(this);
    HttpCache::Cleanup();
    if (iInstallCompletedTimer) {
        iInstallCompletedTimer->stop();
        RegisteredTimer::CleanupTimer(iInstallCompletedTimer, this);
        iInstallCompletedTimer = nullptr;
    }
    iCloseOnLostFocus = false;
    disconnect(this, nullptr, nullptr, nullptr);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "Stop"), QStringLiteral("MainWindow is about to Stop()."));
    CloseAndDeleteDialog(false);
    if (iUnitController) {
        iUnitController->Stop();
        iUnitController->disconnect();
        iUnitController->deleteLater();
        iUnitController = nullptr;
    }
    if (iTestDeviceServer) {
        iTestDeviceServer->disconnect();
        iTestDeviceServer->close();
        iTestDeviceServer->deleteLater();
        iTestDeviceServer = nullptr;
    }
    if (iCaretakerManager) {
        CaretakerManager* manager = iCaretakerManager;
        iCaretakerManager = nullptr;
        manager->Stop();
        manager->disconnect();
        disconnect(manager, nullptr, this, nullptr);
        manager->deleteLater();
    }
    if (iUiFacade) {
        iUiFacade->blockSignals(true);
        iUiFacade->CloseWebView(false);
        iUiFacade->disconnect();
        iUiFacade->deleteLater();
        iUiFacade = nullptr;
    }
    if (iFlashChannel) {
        iFlashChannel->blockSignals(true);
        iFlashChannel->Stop();
        iFlashChannel->disconnect();
        iFlashChannel->deleteLater();
        iFlashChannel = nullptr;
    }
    if (iTrayIcon) {
        iTrayIcon->blockSignals(true);
        iTrayIcon->Stop();
        // The menu is the window's child: it goes with the icon, or every
        // restart would leave one behind (with its platform menu).
        QMenu* menu = iTrayIcon->contextMenu();
        iTrayIcon->setContextMenu(nullptr);
        iTrayIcon->disconnect();
        iTrayIcon->deleteLater();
        iTrayIcon = nullptr;
        if (menu) {
            // Entries removed while the menu is whole take their platform
            // menu items with them; entries deleted only after the menu
            // would leave those items behind.
            menu->clear();
            menu->deleteLater();
        }
    }
    if (iGarbageCollector) {
        iGarbageCollector->deleteLater();
        iGarbageCollector = nullptr;
    }
    RegisteredTimer::Cleanup(this, true);
}

void MainWindow::onAboutToQuit()
{
    EntryLine("onAboutToQuit");
    Stop();
}

void MainWindow::onRestartApplication()
{
    EntryLine("onRestartApplication");
    if (iNetworkConfigurationManager) {
        iNetworkConfigurationManager->deleteLater();
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onRestartApplication"), QStringLiteral("creating new network connfiguration Manager"));
        iNetworkConfigurationManager = new QNetworkConfigurationManager(this);
    }
    iConfigurationReady = false;
    if (iUiFacade) {
        RemoveApplicationIconFromDock();
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onRestartApplication"), QStringLiteral("closing web view"));
        iUiFacade->CloseWebView(false);
    }
    if (iTrayIcon)
        iTrayIcon->hide();
    Stop();
    iLastAuthenticationTime = QDateTime();

    iCaretakerManager = iManagerFactory ? iManagerFactory(this) : new CaretakerManager(ApplicationDisplayName(), this);
    iCaretakerManager->setParent(this);
    iCaretakerManager->ReadPreferences();
    // The constructor's connections, made again for the new manager.
    ConnectManagerToWindow(iCaretakerManager);
    iLastRestartTime = QDateTime::currentDateTimeUtc();
    onStart();
}

void MainWindow::onCaretakerMgrRequestRestartApplication(bool aNetworkSessionError)
{
    EntryLine("onCaretakerMgrRequestRestartApplication");
    auto* manager = qobject_cast<CaretakerManager*>(sender());
    if (!manager)
        manager = iCaretakerManager;
    if (!aNetworkSessionError && iRestartCount >= NetworkAccessManager::CountAvailableInterfaces()) {
        if (manager)
            manager->SetState(CheckInternetDizidovion);
        return;
    }
    ++iRestartCount;
    if (iUiFacade && iCaretakerManager)
        iCaretakerManager->SetStartDesktopApp(true);
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onCaretakerMgrRequestRestartApplication"), QStringLiteral("restarting application"));
    onRestartApplication();
}

void MainWindow::onRequestRestartApplication()
{
    EntryLine("onRequestRestartApplication");
    auto* request = qobject_cast<CheckInternetRequest*>(sender());
    ++iRestartCount;
    iNetworkConfigurationChanged = false;
    RequestRestartApplication(false, request ? request->ErrorCode() : 0);
    if (request)
        request->deleteLater();
}

void MainWindow::onRequestRestartApplicationDA()
{
    EntryLine("onRequestRestartApplicationDA");
    auto* request = qobject_cast<CheckInternetRequest*>(sender());
    ++iRestartCount;
    RequestRestartApplication(true, request ? request->ErrorCode() : 0);
    if (request)
        request->deleteLater();
}

void MainWindow::RequestRestartApplication(bool aFromWebUi, int aErrorCode)
{
    EntryLine("RequestRestartApplication");
    const QByteArray function = Logger::ClassFunction(this, "RequestRestartApplication");
    RD_TRACE_AS(function.constData(), QStringLiteral("Error code %1, Restarts %2").arg(aErrorCode).arg(iRestartCount));
    if ((aErrorCode == 8 || aErrorCode == 99) && iRestartCount < NetworkAccessManager::CountAvailableInterfaces()) {
        if (iUiFacade && iCaretakerManager)
            iCaretakerManager->SetStartDesktopApp(true);
        RD_TRACE_AS(function.constData(), QStringLiteral("restarting application"));
        onRestartApplication();
        return;
    }
    if (iCaretakerManager && iUiFacade) {
        RD_TRACE_AS(function.constData(), QStringLiteral("Internet connection failed"));
        iUiFacade->ShowNoInternetSplashScreen(this);
        iCaretakerManager->SetState(CheckInternetDizidovion);
        if (aFromWebUi)
            iUiFacade->SendInternetStatus(false);
    }
}

void MainWindow::onGarbageCleanUp()
{
    if (auto* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    if (!iCurrentDialog) {
        if (iGarbageCollector)
            iGarbageCollector->deleteLater();
        iGarbageCollector = new GarbageCollector(this);
    }
    RegisteredTimer::singleShot(iTimings.garbageCleanUpMs, this, SLOT(onGarbageCleanUp()));
}

UiFacadeDefs::ApplicationUpdate MainWindow::GetApplicationUpdate()
{
    CaretakerUpdater* updater = iCaretakerManager ? iCaretakerManager->Updater() : nullptr;
    if (!updater || !IsApplicationUpdateAvailable(updater))
        return UiFacadeDefs::NoUpdate;
    const bool beta = updater->IsBetaUpdate() && IsBetaEnabled();
    if (updater->IsRegularUpdate() || beta) {
        switch (iCaretakerManager->State()) {
        case WaitOnStartInstall:
        case BusyInstalling:
        case BusyCaching:
        case DeviceInRescueMode:
        case DeviceInRebootMode:
            return UiFacadeDefs::ContentInstalling;
        case UnknownState:
        case ContactingVorlix:
            return UiFacadeDefs::UpdateIgnored;
        default:
            return updater->IsRegularUpdate() ? UiFacadeDefs::NormalUpdate : UiFacadeDefs::BetaUpdate;
        }
    }
    return updater->IsCriticalUpdate() ? UiFacadeDefs::CriticalUpdate : UiFacadeDefs::NoUpdate;
}

// --- operations of the later steps: their entry line for now ------------------------

void MainWindow::onEditPreferences()
{
    EntryLine("onEditPreferences");
}

void MainWindow::onCloseDialog()
{
    EntryLine("onCloseDialog");
}

void MainWindow::onCloseOnLostFocus()
{
    EntryLine("onCloseOnLostFocus");
}

void MainWindow::onClosePreferencesDialog()
{
    EntryLine("onClosePreferencesDialog");
}

void MainWindow::onLocaleReady()
{
    EntryLine("onLocaleReady");
}

void MainWindow::onHotfixCancel()
{
    EntryLine("onHotfixCancel");
}

void MainWindow::onDownloadHotfixInstaller()
{
    EntryLine("onDownloadHotfixInstaller");
}

void MainWindow::onTimerDizidovDevice()
{
    EntryLine("onTimerDizidovDevice");
}

void MainWindow::onShowDesktopApp()
{
    EntryLine("onShowDesktopApp");
}

void MainWindow::onNotifyApplicationUpdate()
{
    EntryLine("onNotifyApplicationUpdate");
}

void MainWindow::onCheckDizidovedDevice()
{
    EntryLine("onCheckDizidovedDevice");
}

void MainWindow::onShowNav2DeviceMessage()
{
    EntryLine("onShowNav2DeviceMessage");
}

void MainWindow::onShowInDashV3DeviceMessage()
{
    EntryLine("onShowInDashV3DeviceMessage");
}

void MainWindow::onCloseDeviceNotSupportedMessage()
{
    EntryLine("onCloseDeviceNotSupportedMessage");
}

void MainWindow::onCloseDefaultDialog()
{
    EntryLine("onCloseDefaultDialog");
}

void MainWindow::onLocaleClicked()
{
    EntryLine("onLocaleClicked");
}

void MainWindow::onRecheckInternet()
{
    EntryLine("onRecheckInternet");
}

void MainWindow::onSettingDAOpen()
{
    EntryLine("onSettingDAOpen");
}

void MainWindow::onShowExistingApp()
{
    EntryLine("onShowExistingApp");
}

void MainWindow::onWaitForHotfixInstall()
{
    EntryLine("onWaitForHotfixInstall");
}

void MainWindow::onDizidovDevice()
{
    EntryLine("onDizidovDevice");
}

void MainWindow::onDragAndDrop()
{
    EntryLine("onDragAndDrop");
}

void MainWindow::onForcedSleepWhileInstalling()
{
    EntryLine("onForcedSleepWhileInstalling");
}

void MainWindow::onMemoryCleanup()
{
    EntryLine("onMemoryCleanup");
}

void MainWindow::onLocaleChanged()
{
    EntryLine("onLocaleChanged");
}

void MainWindow::onShowReadOnlyMessage()
{
    EntryLine("onShowReadOnlyMessage");
}

void MainWindow::onRestore()
{
    EntryLine("onRestore");
}

void MainWindow::onCloseRestoreDialog()
{
    EntryLine("onCloseRestoreDialog");
}

void MainWindow::onRequestRestartInstallation()
{
    EntryLine("onRequestRestartInstallation");
}

void MainWindow::onApplicationUpdateIgnored()
{
    EntryLine("onApplicationUpdateIgnored");
}

void MainWindow::onTimerCloseOnLostFocus()
{
    EntryLine("onTimerCloseOnLostFocus");
}

void MainWindow::onStartDesktopApp()
{
    EntryLine("onStartDesktopApp");
}

void MainWindow::onClosePlugin()
{
    EntryLine("onClosePlugin");
}

void MainWindow::onRenewDHCPLease()
{
    EntryLine("onRenewDHCPLease");
}

void MainWindow::onCheckInternetDizidovionForDA()
{
    EntryLine("onCheckInternetDizidovionForDA");
}

void MainWindow::onShowGraphicsCheck()
{
    EntryLine("onShowGraphicsCheck");
}

void MainWindow::onRelaunchWebView()
{
    EntryLine("onRelaunchWebView");
}

void MainWindow::onCloseAndLaunchWebView()
{
    EntryLine("onCloseAndLaunchWebView");
}

void MainWindow::onDALaunched()
{
    EntryLine("onDALaunched");
}

void MainWindow::onSplashScreenOpened()
{
    EntryLine("onSplashScreenOpened");
}

void MainWindow::onClearAppCache()
{
    EntryLine("onClearAppCache");
}

void MainWindow::OpenDesktopApp()
{
    EntryLine("OpenDesktopApp");
}

void MainWindow::CreateUiFacade()
{
    EntryLine("CreateUiFacade");
}

void MainWindow::AcitivateDialog()
{
    EntryLine("AcitivateDialog");
}

void MainWindow::SleepSignal()
{
    EntryLine("SleepSignal");
}

void MainWindow::WakeSignal()
{
    EntryLine("WakeSignal");
}

void MainWindow::onPreferencesLinkClicked(QString aLink)
{
    Q_UNUSED(aLink)
    EntryLine("onPreferencesLinkClicked");
}

void MainWindow::onStorePreferences(CommonPreferencesDialog::RestartOptions aRestartApplication, QString aNewLocale)
{
    Q_UNUSED(aRestartApplication)
    Q_UNUSED(aNewLocale)
    EntryLine("onStorePreferences");
}

void MainWindow::onStoreDefaultSettings(CommonPreferencesDialog::RestartOptions aRestartApplication, QString aNewLocale)
{
    Q_UNUSED(aRestartApplication)
    Q_UNUSED(aNewLocale)
    EntryLine("onStoreDefaultSettings");
}

void MainWindow::onLinkClicked(QString aLink, bool aDesktoptTarget)
{
    Q_UNUSED(aLink)
    Q_UNUSED(aDesktoptTarget)
    EntryLine("onLinkClicked");
}

void MainWindow::onHotfixInstall(QString aURL)
{
    Q_UNUSED(aURL)
    EntryLine("onHotfixInstall");
}

void MainWindow::onUpdateApplication(QString aLink)
{
    Q_UNUSED(aLink)
    EntryLine("onUpdateApplication");
}

void MainWindow::onCustoreCareFromRestore(QString aLink)
{
    Q_UNUSED(aLink)
    EntryLine("onCustoreCareFromRestore");
}

void MainWindow::onTestInternetDizidovion(bool aIsDizidoved)
{
    Q_UNUSED(aIsDizidoved)
    EntryLine("onTestInternetDizidovion");
}

void MainWindow::onHotfixFinished(int aExitCode, QProcess::ExitStatus aStatus)
{
    Q_UNUSED(aExitCode)
    Q_UNUSED(aStatus)
    EntryLine("onHotfixFinished");
}

void MainWindow::onGenerateActions(QString aURL, bool aIsSkip, bool aIsNone)
{
    Q_UNUSED(aURL)
    Q_UNUSED(aIsSkip)
    Q_UNUSED(aIsNone)
    EntryLine("onGenerateActions");
}

void MainWindow::onDownloadError(QString aURL)
{
    Q_UNUSED(aURL)
    EntryLine("onDownloadError");
}

void MainWindow::onDeviceAndCKEnvDiffers(QString aDeviceEnvironment)
{
    Q_UNUSED(aDeviceEnvironment)
    EntryLine("onDeviceAndCKEnvDiffers");
}

void MainWindow::onShowWebPage(QString aURL)
{
    Q_UNUSED(aURL)
    EntryLine("onShowWebPage");
}

void MainWindow::onRequestRestoreImage(QString aDate)
{
    Q_UNUSED(aDate)
    EntryLine("onRequestRestoreImage");
}

void MainWindow::onProxyAuthenticationRequired(QNetworkProxy aProxy, QAuthenticator* aAuthenticator)
{
    Q_UNUSED(aProxy)
    Q_UNUSED(aAuthenticator)
    EntryLine("onProxyAuthenticationRequired");
}

void MainWindow::onAuthenticationRequired(QNetworkReply* aReply, QAuthenticator* aAuthenticator)
{
    Q_UNUSED(aReply)
    Q_UNUSED(aAuthenticator)
    EntryLine("onAuthenticationRequired");
}

void MainWindow::onShowUrlInRovanta(QString aURL)
{
    Q_UNUSED(aURL)
    EntryLine("onShowUrlInRovanta");
}

void MainWindow::onOpenPreferences(bool aChecked)
{
    Q_UNUSED(aChecked)
    EntryLine("onOpenPreferences");
}

void MainWindow::onOpenDesktopApp(bool aChecked)
{
    Q_UNUSED(aChecked)
    EntryLine("onOpenDesktopApp");
}

void MainWindow::onOpenPCMI(bool aChecked)
{
    Q_UNUSED(aChecked)
    EntryLine("onOpenPCMI");
}

void MainWindow::onProgress(ProgressReport aReport)
{
    Q_UNUSED(aReport)
    EntryLine("onProgress");
}

void MainWindow::onConfigurationAdded(QNetworkConfiguration aConfig)
{
    Q_UNUSED(aConfig)
    EntryLine("onConfigurationAdded");
}

void MainWindow::onConfigurationRemoved(QNetworkConfiguration aConfig)
{
    Q_UNUSED(aConfig)
    EntryLine("onConfigurationRemoved");
}

void MainWindow::onConfigurationChanged(QNetworkConfiguration aConfig)
{
    Q_UNUSED(aConfig)
    EntryLine("onConfigurationChanged");
}

void MainWindow::onInternetDizidovionTestedForDA(bool aIsDizidoved)
{
    Q_UNUSED(aIsDizidoved)
    EntryLine("onInternetDizidovionTestedForDA");
}

void MainWindow::onProxyAuthenticationRequiredWebEngine(QUrl aURL, QAuthenticator* aAuthenticator, QString aProxyString)
{
    Q_UNUSED(aURL)
    Q_UNUSED(aAuthenticator)
    Q_UNUSED(aProxyString)
    EntryLine("onProxyAuthenticationRequiredWebEngine");
}

void MainWindow::onShowRVLDownloadPage(bool aShowRetry, uint aErrorCode, QString aErrorString)
{
    Q_UNUSED(aShowRetry)
    Q_UNUSED(aErrorCode)
    Q_UNUSED(aErrorString)
    EntryLine("onShowRVLDownloadPage");
}

void MainWindow::ShowExistingApp()
{
    EntryLine("ShowExistingApp");
}

bool MainWindow::StartDesktopApp()
{
    EntryLine("StartDesktopApp");
    return false;
}

void MainWindow::ShowWebPageByKey(const QString& aKey)
{
    Q_UNUSED(aKey)
    EntryLine("ShowWebPageByKey");
}

bool MainWindow::IsApplicationBusy()
{
    EntryLine("IsApplicationBusy");
    return false;
}

void MainWindow::CloseAndDeleteDialog(bool aNotify)
{
    Q_UNUSED(aNotify)
    if (!iCurrentDialog)
        return;
    RoundDialog* dialog = iCurrentDialog;
    iCurrentDialog = nullptr;
    dialog->disconnect(this);
    dialog->close();
    dialog->deleteLater();
}

// The tray step of the state slots (the web-UI step follows with the web UI).
void MainWindow::onUpdateUI(DeviceNav aDevice, ApplicationState aState)
{
    EntryLine("onUpdateUI");
    if (iTrayIcon)
        Update(aDevice, aState, false, true);
}

void MainWindow::onApplicationStateChanged(ApplicationState aState)
{
    EntryLine("onApplicationStateChanged");
    Q_UNUSED(aState)
    if (iTrayIcon && iCaretakerManager)
        Update(iCaretakerManager->Device(), iCaretakerManager->State(), true, true);
    iLastApplicationState = aState;
}

void MainWindow::onDeviceStateChanged(DeviceNav aDevice, QString aChangedDate, QString aRSID, QString aVehicleInfo,
                                      bool aCancelDownloadsSupported)
{
    Q_UNUSED(aDevice)
    Q_UNUSED(aChangedDate)
    Q_UNUSED(aRSID)
    Q_UNUSED(aVehicleInfo)
    Q_UNUSED(aCancelDownloadsSupported)
    EntryLine("onDeviceStateChanged");
}

void MainWindow::onInstallCompletedDelayed()
{
    EntryLine("onInstallCompletedDelayed");
    iInstallCompletedTimer = nullptr;
    if (iCaretakerManager && iCaretakerManager->State() == InstallCompleted)
        Update(iCaretakerManager->Device(), InstallCompleted, true, false);
}

QT_WARNING_POP
