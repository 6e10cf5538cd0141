/*
 * Drives the tray icon and what hangs on it: image, tooltip, context menu and the message and
 * progress texts handed to the core manager. CreateTrayIcon builds the icon and menu and then
 * replays the manager's present state through Update, which turns a state and a device into image
 * and texts. Login changes come in through onLoginStatus, which refreshes the first menu entry and
 * the tooltip without a full Update. The methods share iTrayIcon, iCaretakerManager,
 * iCurrentDialog and iUiFacade, each of which can be null. Menu entries are found by position, so
 * the order set in AddActionsToMenu binds the methods that look them up.
 */
#include "MainWindow.h"

#include "AppNotifier.h"
#include "ApplicationEvents.h"
#include "CaretakerConfiguration.h"
#include "CaretakerManager.h"
#include "CaretakerUpdater.h"
#include "CheckInternetRequest.h"
#include "CommonMainDialog.h"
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
#include "Log.h"
#include "MacNotificationDialog.h"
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

// --- tray icon -------------------------------------------------------------------

QString MainWindow::TrayImage(const char* aName, bool aMaskStyle)
{
    const QString name = QLatin1String(aName);
    // The busy image is a marker and not a resource path; Update compares against the same marker
    // to tell a busy icon from a still one.
    if (name == QLatin1String("busy"))
        return QLatin1String(SystemTrayIcon::kBusyMarker);
    if (aMaskStyle) {
        // The mask style has no image of its own for a broken device.
        return QStringLiteral(":/images/icons/%1.png").arg(name == QLatin1String("broken") ? QStringLiteral("attention") : name);
    }
    // The name is completed to a resource path. "broken" gives ":/images/icons/broken_mac_5_5.png"
    // here, while the mask style above turns it into ":/images/icons/attention.png".
    return QStringLiteral(":/images/icons/%1_mac_5_5.png").arg(name);
}

void MainWindow::CreateTrayIcon()
{
    EntryLine("CreateTrayIcon");
    const QByteArray function = Log::ClassFunction(this, "CreateTrayIcon");
    const QPair<int, int> version = FileInfoMac::GetOSVersion();
    RD_DEBUG_AS(function.constData(), QStringLiteral("os version is %1.%2").arg(version.first).arg(version.second));
    // Update makes the same version test; the two have to agree, or the icon would change its
    // style with the first state change.
    const QString path = TrayImage("default", version.first == 10 && version.second >= 14);
    RD_DEBUG_AS(function.constData(), QStringLiteral("image icon is %1").arg(path));
    iTrayIcon = new SystemTrayIcon(path, this);
    // Wired by their signature text, as the tray's contract spells them.
    connect(iTrayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(iconActivated(QSystemTrayIcon::ActivationReason)));
    connect(iTrayIcon, SIGNAL(messageClicked()), this, SLOT(onBalloonClicked()));
    // The menu has to be attached before the calls to Update below, because they refresh its first
    // entry through UpdateContextMenu, which does nothing while there is no menu.
    AddContextMenu();
    const bool busyCaching = iCaretakerManager
                             && (iCaretakerManager->State() == BusyCaching || iCaretakerManager->State() == BusyAutoCaching);
    if (busyCaching)
        RD_DEBUG_AS(function.constData(), QStringLiteral("application is busy caching, so use busy icon"));
    iTrayIcon->setVisible(true);
    if (busyCaching) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("resetting system messages"));
        // With aNotify false the state is replayed quietly: no preferences are read, an open
        // notification dialog stays and no notice follows.
        Update(iCaretakerManager->Device(), iCaretakerManager->State(), false, true);
    }
    // This must come before the last call to Update: the default image set here would otherwise
    // cover the image that belongs to the present state.
    SetTrayIconImage(busyCaching ? QLatin1String(SystemTrayIcon::kBusyMarker) : path);
    // A state the core manager reached before the icon existed (at start, an
    // application update already known from the stored feed) gives the new
    // icon its image and tooltip now: that state's change has been reported
    // already, and no other change may follow to bring them.
    if (!busyCaching && iCaretakerManager && iCaretakerManager->State() != UnknownState)
        Update(iCaretakerManager->Device(), iCaretakerManager->State(), false, true);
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
    // The window is the menu's parent and so owns it, since QSystemTrayIcon::setContextMenu takes
    // no ownership. It is filled before it is attached, so the icon does not get an empty menu.
    auto* menu = new QMenu(this);
    AddActionsToMenu(menu);
    iTrayIcon->setContextMenu(menu);
}

void MainWindow::ShowTrayIcon()
{
    if (!iTrayIcon)
        return;
    const QByteArray function = Log::ClassFunction(this, "ShowTrayIcon");
    const QIcon icon = iTrayIcon->icon();
    if (icon.isDetached())
        RD_DEBUG_AS(function.constData(), QStringLiteral("icon is detached"));
    // A null icon is logged and no more; the tray icon is made visible all the same.
    if (icon.isNull())
        RD_DEBUG_AS(function.constData(), QStringLiteral("icon is null"));
    RD_DEBUG_AS(function.constData(), QStringLiteral("showing icon"));
    iTrayIcon->setVisible(true);
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason aReason)
{
    if (iCloseOnLostFocus)
        return;
    const QByteArray function = Log::ClassFunction(this, "iconActivated");
    switch (aReason) {
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::MiddleClick:
        RD_TRACE_AS(function.constData(), QStringLiteral("MiddleClick:Context"));
        // On this platform the click that reports Context also opens the
        // icon's menu (drawn by the program or by the panel): a dialog or
        // window brought to the front now would cover that menu and catch
        // the click meant for one of its entries.
        if (aReason == QSystemTrayIcon::Context && iTrayIcon && iTrayIcon->contextMenu()) {
            RD_TRACE_AS(function.constData(), QStringLiteral("the icon's menu is open; nothing brought to the front"));
            break;
        }
        // Reached by a middle click, or by a Context click on an icon without a menu. With no
        // dialog open the click has no effect.
        if (iCurrentDialog) {
            AcitivateDialog();
            OpenDesktopApp();
        }
        break;
    case QSystemTrayIcon::DoubleClick:
        RD_TRACE_AS(function.constData(), QStringLiteral("double click"));
        // The first click of a pair arrives as Trigger and starts the timer, so a double click
        // counts while that timer still runs. Stopping it keeps the single-click timeout from
        // firing on top of the double click.
        if (iSingleClickTimer.isActive()) {
            iSingleClickTimer.stop();
            OpenDesktopApp();
        }
        break;
    case QSystemTrayIcon::Trigger:
        RD_TRACE_AS(function.constData(), QStringLiteral("trigger"));
        // A further Trigger while the timer runs does not restart it, so the waiting time is
        // measured from the first click.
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
    // The state is read at the moment of the click and not when the message was shown. If the
    // state has moved on since, the click follows the new state, or does nothing where that state
    // has no action.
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
    // The facade is created on first need. The dock icon below is added before the facade is
    // checked, so it appears even when creating the facade failed.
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
    // Starting from a copy of the widget's own font keeps its weight and other attributes; family
    // and size are all that changes. ToRichText leaves out its own font for the same locale, so
    // that this one shows.
    QFont font = aWidget->font();
    font.setFamily(QStringLiteral("Ayuthaya"));
    font.setPointSize(14);
    SetFontRecursively(aWidget, font);
}

// The leading colons reach the free function of the same name; without them the method would call
// itself without end. The same holds for the removal below.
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
    // Turns the state into image, tooltip, message and progress text, hands them out, and only
    // then decides about a notice. aNotify allows notices; aDelayInDashCompletion lets a finished
    // installation on an in-dash device wait for a timer before it is shown.
    EntryLine("Update");
    CaretakerManager* manager = iCaretakerManager;
    if (!manager)
        return;
    const QByteArray function = Log::ClassFunction(this, "Update");

    bool alertsOn = false;
    bool noticesAllowed = false;
    // Without aNotify both flags stay false, and the check after the texts are handed out ends the
    // method there.
    if (aNotify) {
        const IniFile& preferences = manager->Preferences();
        QString value;
        // A missing key counts as off. For EnableAlerts that means no alerts, while a missing
        // DisableAllNotifications leaves notices allowed.
        alertsOn = preferences.GetKeyValue(QStringLiteral("Notifications"), QStringLiteral("EnableAlerts"), value)
                   && IniFile::ToBool(value);
        value.clear();
        const bool disabled = preferences.GetKeyValue(QStringLiteral("Notifications"),
                                                      QStringLiteral("DisableAllNotifications"), value)
                              && IniFile::ToBool(value);
        noticesAllowed = !disabled;
        // A notice about the state before goes with the change.
        if (qobject_cast<MacNotificationDialog*>(iCurrentDialog))
            CloseAndDeleteDialog(false);
    }

    const QPair<int, int> version = FileInfoMac::GetOSVersion();
    RD_DEBUG_AS(function.constData(), QStringLiteral("OS version is %1.%2").arg(version.first).arg(version.second));
    const bool mask = version.first == 10 && version.second >= 14;
    CaretakerUpdater* updater = manager->Updater();
    const bool jobsWaiting = manager->JobsWaitingOnODS();

    // The name falls back in steps: the device's own name, then the name cached for its MUID, then
    // the MUID itself in upper case. The sentences built from it below thus have a blank only if
    // the MUID is empty too.
    QString deviceName = Wide(aDevice.Name());
    if (deviceName.isEmpty())
        deviceName = manager->GetCachedDeviceName(Wide(aDevice.MUID()));
    if (deviceName.isEmpty())
        deviceName = Wide(aDevice.MUID()).toUpper();

    const bool connected = aDevice.IsDizidoved();
    const bool inDash = NavUnitManager::DeviceGroup(aDevice) == ProductTable::kInDash;
    const DeviceState deviceState = aDevice.State();

    if (inDash && aDelayInDashCompletion) {
        if (aState == InstallCompleted) {
            // A repeated InstallCompleted keeps the timer that is already running, so the delay
            // counts from the first report. The return leaves image, texts and menu as the state
            // before set them.
            if (!iInstallCompletedTimer)
                iInstallCompletedTimer = RegisteredTimer::singleShot(iTimings.installCompletedDelayMs, this,
                                                                     SLOT(onInstallCompletedDelayed()));
            return;
        }
        // Another state has come in before the delay ran out, so the pending completion is dropped
        // and cannot replace the newer state. Clearing the pointer lets a later completion start a
        // new timer.
        if (iInstallCompletedTimer) {
            RegisteredTimer::CleanupTimer(iInstallCompletedTimer, this);
            iInstallCompletedTimer = nullptr;
        }
    }

    // These are the values for a state that sets nothing of its own: the default image, the
    // application name alone as tooltip, and empty message and progress texts.
    QString image = TrayImage("default", mask);
    QString tooltip;
    QString message;
    QString progress;
    // The line is chosen from aState itself, although the switch below runs on its display state.
    // For a state that has no login text the result is empty, and the tooltip is then the
    // application name alone.
    const auto loginLine = [&] {
        bool changed = false;
        return GetUserLoginToolTipText(aState, IsUserLoggedIn(), changed);
    };
    const QString connectYour = Tr("Please connect your %1.").arg(deviceName);
    const QString doNotDisconnect = Tr("Do not disconnect your device.");
    const QString checkInternet = Tr("Please check your internet connection.");

    // DisplayState may fold several states into one for display. The decisions on timers and
    // notices before and after this switch use the unmapped aState.
    switch (CommonMainDialog::DisplayState(aState)) {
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
        // For other device states the tooltip stays empty here and becomes the application name
        // alone.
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
        // Tooltip lines are joined with CR and LF, the same break that later separates the
        // application name from the first line.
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
        // The program's own update is being fetched when one is available but not yet complete and
        // no jobs are waiting. In that case no progress text is set; for content downloads the
        // progress text keeps an unfilled %1 as the place for the figure.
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
        // The sentence about the lost server goes in front only if a download is active; otherwise
        // the advice to check the connection stands alone.
        message = manager->DownloadActive()
                      ? Tr("Dizidovion with Vorlix server lost...") + QStringLiteral(" ") + checkInternet
                      : checkInternet;
        tooltip = message;
        break;
    case InstallInterrupted:
        image = TrayImage("broken", mask);
        tooltip = Tr("Installation interrupted.");
        // The message is copied before the advice is added, because the two grow apart from here:
        // the tooltip gets one short line, the message the longer advice for the kind of device.
        message = tooltip;
        if (deviceState == Disconnected) {
            tooltip += QStringLiteral("\r\n") + Tr("Please reconnect your device.");
            if (inDash) {
                QString card;
                // This status code selects the text about a card ejected during writing. %APPNAME%
                // is filled in on the spot because this is the one text that holds it, while
                // %QDECK% waits for the common replacement after the switch.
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
        // For a device that is not in-dash just the broken image is set: the tooltip falls back to
        // the application name and the message is empty.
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

    // The texts that hold %QDECK% are built for in-dash devices alone, so one replacement after
    // the switch covers them. Translations must keep the placeholder spelled exactly so, or it
    // would reach the user.
    if (inDash) {
        const QString media = QStringLiteral("brisk Media-System");
        message.replace(QStringLiteral("%QDECK%"), media);
        tooltip.replace(QStringLiteral("%QDECK%"), media);
        progress.replace(QStringLiteral("%QDECK%"), media);
    }

    // While the device is in the Dizidoving state, a still image is not set at once but handed
    // over as the icon's previous image. The busy marker is set directly in every device state.
    if (deviceState == Dizidoving && image != QLatin1String(SystemTrayIcon::kBusyMarker)) {
        if (iTrayIcon)
            iTrayIcon->SetPreviousImage(image);
    } else {
        SetTrayIconImage(image);
    }

    // The application name always leads. For a content download the tooltip is the name, a line
    // break and "Downloading updates"; with no text for the state it is the name alone.
    tooltip = tooltip.isEmpty() ? ApplicationDisplayName() : ApplicationDisplayName() + QStringLiteral("\r\n") + tooltip;
    if (iTrayIcon)
        iTrayIcon->SetTooltipText(tooltip, true);

    // Both texts are passed on even when empty, so that those of the state before are not left
    // standing. This, the preferences and the menu come before the notice checks, since the
    // returns below must not skip them.
    manager->SetMessageAreaText(message);
    manager->SetProgressText(progress);
    UpdatePreferencesRestartOptions(aState);
    UpdateContextMenu();

    // noticesAllowed is also false when aNotify was. A dialog that is on screen holds notices
    // back; a hidden one does not.
    if (!noticesAllowed || (iCurrentDialog && !iCurrentDialog->isHidden()))
        return;
    // In-dash devices leave here, so the pending restart, the state and the alert preference play
    // no part for them.
    if (inDash) {
        showBalloon();
        return;
    }
    if (iRestartPending)
        return;
    if (aState == NoLastDizidovedDevice || aState == DownLoadCacheInterrupted) {
        showBalloon();
    } else if (aState == NewItemsAvailable && alertsOn) {
        // A connected device passes if no restart is recorded or the last lies more than 5000
        // seconds back. After a restart 3600 seconds ago that fails and the interval in
        // ShouldShowUpdates decides; after 6000 seconds it passes, and the interval is neither
        // asked nor restarted.
        if (connected
            && (!iLastRestartTime.isValid() || iLastRestartTime.secsTo(QDateTime::currentDateTimeUtc()) > 5000))
            showBalloon();
        else if (ShouldShowUpdates())
            showBalloon();
    }
}

void MainWindow::UpdatePreferencesRestartOptions(const ApplicationState& aState)
{
    // The cast gives null both when no dialog is open and when the open one is of another kind, so
    // one test covers both.
    if (auto* preferences = qobject_cast<PreferencesDialog*>(iCurrentDialog))
        preferences->EnableApplicationRestartOptions(IsApplicationBusy(), aState == BusyAutoCaching);
}

bool MainWindow::ShouldShowUpdates()
{
    // A positive answer usually also records the present time, so asking is not free of effect:
    // call this only when the updates are about to be shown. With no time recorded yet the answer
    // is yes, and the interval starts now.
    if (iLastTimeUpdatesShown.isValid())
        return UpdatesShownIntervalElapsed();
    iLastTimeUpdatesShown = QDateTime::currentDateTimeUtc();
    // The time is stored as text holding whole seconds since the epoch, in the same key that
    // UpdatesShownIntervalElapsed writes. The two have to stay alike.
    IniFile(SystemConfig::GetPrefsIniPath())
        .SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastTimeUpdatesShown"),
                     QString::number(iLastTimeUpdatesShown.toSecsSinceEpoch()));
    return true;
}

bool MainWindow::UpdatesShownIntervalElapsed()
{
    // Expects iLastTimeUpdatesShown to be valid, which ShouldShowUpdates checks first. For an
    // invalid time secsTo gives 0, and the answer would be no for every frequency but 3.
    if (!iCaretakerManager)
        return false;
    const qint32 frequency = iCaretakerManager->GetUpdateFrequency();
    // Frequency 3 sets no limit and leaves the recorded time as it is.
    if (frequency == 3)
        return true;
    // "monthly" (2) is 210 days, as the service has always counted it.
    const qint64 interval = frequency == 1 ? 604800 : frequency == 2 ? 18144000 : 86400;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The interval must be exceeded, not just reached. With frequency 1 it is 604800 seconds, or 7
    // days: after 8 days (691200) the answer is yes, after exactly 7 it is no. A clock set back
    // gives a negative difference and also a no.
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
    const QByteArray function = Log::ClassFunction(this, "IsUserLoggedIn");
    bool loggedIn = SystemConfig::IsUserLoggedIn();
    RD_DEBUG_AS(function.constData(), QStringLiteral("User is logged in %1").arg(loggedIn ? 1 : 0));
    // Without a login, one case still counts as logged in: exactly one device is associated, and
    // it is the device the manager holds now.
    if (!loggedIn && iCaretakerManager) {
        const QPair<bool, QString> associated = iCaretakerManager->AssociatedDevices();
        if (associated.first)
            RD_DEBUG_AS(function.constData(), QStringLiteral("We have associated devices %1").arg(associated.second));
        if (!associated.second.isEmpty()) {
            const QStringList muids = associated.second.split(QLatin1Char(':'), Qt::KeepEmptyParts);
            // Empty parts are kept, so "A1:" makes two entries and does not count as a single
            // device. A lone entry cannot be empty, as the whole text was checked above, so a
            // device without a MUID does not match.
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
    const QByteArray function = Log::ClassFunction(this, "GetUserLoginToolTipText");
    RD_TRACE_AS(function.constData(), QStringLiteral("user login status %1").arg(aLoggedIn ? 1 : 0));
    // aChanged tells whether this state has a login-dependent text at all, not whether the text
    // differs from the last one. An empty text with aChanged true is a valid result and means the
    // application name alone.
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
        // The caller learns here that the tooltip of this state does not depend on the login, so
        // UpdateToolTip leaves it as it is.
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
    // The order ranks the kinds: a critical update is named first, then a regular one, then a
    // beta. If none applies the text is empty, and so is the message Update takes from it.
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
    // The numbers 0 to 3 follow the order in which the entries are added below.
    open->setData(0);
    const bool loggedIn = IsUserLoggedIn();
    SetOpenEntry(open, loggedIn);

    auto* community = new QAction(aMenu);
    community->setData(1);
    // The title is read from the feed's configuration while the menu is built; a title that
    // arrives later does not change an entry already made.
    QString title = GetMyContentMenuItem().title;
    if (title.isEmpty()) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "AddActionsToMenu"),
                    QStringLiteral("Manage commnunity content Menu Item not found, defaulting to english"));
        title = QStringLiteral("Manage community content");
    }
    community->setText(title);
    community->setIcon(QIcon(QStringLiteral(":/images/menu_icons_community.png")));
    // The entry starts hidden and keeps its place in the list; SetPCMIVisible shows it when device
    // and state allow.
    community->setVisible(false);

    auto* settings = new QAction(Tr("Settings"), aMenu);
    settings->setData(2);
    settings->setIcon(QIcon(QStringLiteral(":/images/menu_icons_settings.png")));

    auto* quit = new QAction(Tr("Quit"), aMenu);
    quit->setData(3);
    quit->setIcon(QIcon(QStringLiteral(":/images/menu_icons_exit.png")));

    // The order is relied on elsewhere: UpdateContextMenu takes the first action as the open
    // entry, and SetPCMIVisible and ChooseMenuEntry take the second as the community entry. A new
    // entry belongs after these two.
    for (QAction* action : {open, community, settings, quit}) {
        action->setCheckable(false);
        aMenu->addAction(action);
    }
    // The menu entries are wired by their signature text, as the menu's
    // contract spells them.
    connect(open, SIGNAL(triggered(bool)), this, SLOT(onOpenDesktopApp(bool)));
    connect(community, SIGNAL(triggered(bool)), this, SLOT(onOpenPCMI(bool)));
    connect(settings, SIGNAL(triggered(bool)), this, SLOT(onOpenPreferences(bool)));
    connect(quit, SIGNAL(triggered(bool)), this, SLOT(onExitApplication(bool)));
}

// ChooseMenuEntry compares with these names exactly, including case: "Quit" would be logged as
// unknown. Whoever passes an entry in has to use the same spelling.
const char* const MainWindow::kSettingsEntry = "settings";
const char* const MainWindow::kQuitEntry = "quit";
const char* const MainWindow::kCommunityEntry = "community-content";

// Where no tray icon can be shown, the desktop entry's actions (which the
// desktop shows on the program's launcher) reach the menu's entries this
// way.
void MainWindow::ChooseMenuEntry(const QString& aEntry)
{
    const QByteArray function = Log::ClassFunction(this, "ChooseMenuEntry");
    RD_DEBUG_AS(function.constData(), QStringLiteral("menu entry \"%1\" chosen from outside").arg(aEntry));
    // Until the window has started, the request is stored instead of carried out. There is room
    // for one, so a later request before the start replaces the earlier.
    if (!iStarted) {
        iEntryAtStart = aEntry;
        return;
    }
    // The slots are the ones the menu's own entries trigger, so both ways act alike. The false
    // stands for the checked flag, which is meaningless as the entries are not checkable.
    if (aEntry == QLatin1String(kSettingsEntry)) {
        onOpenPreferences(false);
    } else if (aEntry == QLatin1String(kQuitEntry)) {
        onExitApplication(false);
    } else if (aEntry == QLatin1String(kCommunityEntry)) {
        const QMenu* menu = iTrayIcon ? iTrayIcon->contextMenu() : nullptr;
        // Without an icon or a menu the list is empty, inMenu becomes false and the program is
        // shown. The size test also guards the access to the second action.
        const QList<QAction*> actions = menu ? menu->actions() : QList<QAction*>();
        const bool inMenu = actions.size() > 1 && actions.at(1)->isVisible();
        if (inMenu && !GetMyContentMenuItem().link.isEmpty()) {
            onOpenPCMI(false);
        } else {
            // The entry opens nothing where the feed names no page for it
            // (the default feed): the program is shown instead.
            RD_DEBUG_AS(function.constData(),
                        inMenu ? QStringLiteral("the community-content entry names no page yet; the program is shown")
                               : QStringLiteral("the community-content entry is not in the menu now; the program is shown"));
            ShowExistingApp();
        }
    } else {
        RD_WARNING_AS(function.constData(), QStringLiteral("no menu entry \"%1\"").arg(aEntry));
    }
}

ConfigurationItem MainWindow::GetMyContentMenuItem()
{
    EntryLine("GetMyContentMenuItem");
    // The first item whose id holds the marker wins. With no configuration or no match an empty
    // item is returned, so callers test its title or link before using it.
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

// The menu's first entry follows the login state and new items.
void MainWindow::SetOpenEntry(QAction* aOpen, bool aLoggedIn)
{
    // The login is asked first: new items that arrive while nobody is logged in still leave the
    // entry offering the login.
    if (!aLoggedIn) {
        aOpen->setText(Tr("Login to Rovanta Dizidov"));
        aOpen->setIcon(QIcon(QStringLiteral(":/images/menu_icons_login.png")));
    } else if (iCaretakerManager && iCaretakerManager->State() == NewItemsAvailable) {
        aOpen->setText(Tr("View updates"));
        aOpen->setIcon(QIcon(QStringLiteral(":/images/menu_icons_download.png")));
    } else {
        aOpen->setText(Tr("Open Rovanta Dizidov"));
        aOpen->setIcon(QIcon(QStringLiteral(":/images/menu_icons_open.png")));
    }
}

void MainWindow::UpdateContextMenu()
{
    EntryLine("UpdateContextMenu");
    // The check for an empty list is needed because first() may not be called on one.
    if (!iTrayIcon || !iTrayIcon->contextMenu() || iTrayIcon->contextMenu()->actions().isEmpty())
        return;
    QAction* open = iTrayIcon->contextMenu()->actions().first();
    const QByteArray function = Log::ClassFunction(this, "UpdateContextMenu");
    const bool loggedIn = IsUserLoggedIn();
    RD_TRACE_AS(function.constData(), loggedIn ? QStringLiteral("user logged in") : QStringLiteral("user logged out"));
    SetOpenEntry(open, loggedIn);
    RD_DEBUG_AS(function.constData(), QStringLiteral("menu entry %1").arg(open->text()));
}

void MainWindow::UpdateToolTip(bool aLoggedIn)
{
    EntryLine("UpdateToolTip");
    if (!iCaretakerManager)
        return;
    bool changed = false;
    // The login state comes from the caller and is not looked up again, so the tooltip follows the
    // status just reported, while the menu entry is set from IsUserLoggedIn.
    const QString line = GetUserLoginToolTipText(iCaretakerManager->State(), aLoggedIn, changed);
    // In BusyInstalling, for example, the tooltip says the program is busy whatever the login;
    // writing just the name here would wipe that out.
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
    // A missing key means no. The value has to be the word "true" in upper or lower case; "1" does
    // not count.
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
    // The pair CR and LF must be replaced first. Done the other way round, the single LF inside
    // each pair would match and leave a stray CR before the break.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("<br/>"));
    text.replace(QStringLiteral("\n"), QStringLiteral("<br/>"));
    // For Thai no font is written into the text, since an inline font would override the one
    // ApplyThaiFont sets on the widget. Without a manager the locale is unknown and the usual font
    // is used.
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
    // The update counts once it is complete and its version is newer than the running one. While
    // it is still being fetched the answer is no. The null test comes first because the calls
    // after it need an updater.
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
    if (!iCaretakerManager)
        return;
    const ApplicationState state = iCaretakerManager->State();
    const DeviceNav device = iCaretakerManager->Device();
    const DeviceState deviceState = device.State();
    const DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    // Three things have to hold: personal content is enabled for the device, the device is not in
    // rescue mode, and either an installation is waiting or running or the device is in the
    // Dizidoved state.
    const bool visible = store->IsPersonalContentEnabled(device) && !store->IsInRescueMode(device)
                         && (state == WaitOnStartInstall || state == BusyInstalling || deviceState == Dizidoved);
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetPCMIVisible"), QStringLiteral("PCMI Enabled %1").arg(visible ? 1 : 0));
    SetPCMIVisible(visible);
}

void MainWindow::SetPCMIVisible(bool aVisible)
{
    if (!iTrayIcon || !iTrayIcon->contextMenu())
        return;
    QMenu* menu = iTrayIcon->contextMenu();
    const QList<QAction*> actions = menu->actions();
    bool changed = false;
    if (actions.size() >= 2 && actions.at(1)) {
        // The old visibility is read before it is set, since the comparison decides whether an
        // open menu is closed. Repeating the same value therefore does not shut a menu the user is
        // just using.
        const bool wasVisible = actions.at(1)->isVisible();
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetPCMIVisible"), QStringLiteral("PCMI visible %1").arg(aVisible ? 1 : 0));
        actions.at(1)->setVisible(aVisible);
        changed = wasVisible != aVisible;
    }
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetPCMIVisible"), QStringLiteral("PCMI state changed %1").arg(changed ? 1 : 0));
    // An open menu closes, so that it shows the entries as they are now.
    if (changed)
        menu->hide();
}

void MainWindow::UpdateUrl(bool aNotify)
{
    EntryLine("UpdateUrl");
    if (!iCaretakerManager || !iCaretakerManager->Configuration()
        || iCaretakerManager->Configuration()->MenuItems().isEmpty())
        return;
    // The address is the link of the feed's first menu item with its parameters filled in. The
    // check for an empty list above is what allows first() here.
    const QUrl url(iCaretakerManager->ReplaceParametersURL(iCaretakerManager->Configuration()->MenuItems().first().link));
    // The facade is not created here: without one there is nothing to show the address, and the
    // notice is not scheduled either.
    if (!iUiFacade)
        return;
    // The address comes from the downloaded feed: only web addresses reach
    // the web UI.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "UpdateUrl"),
                      QStringLiteral("not a web address, dropped: %1").arg(url.toString()));
        return;
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "UpdateUrl"), QStringLiteral("updating DA with new url %1").arg(url.toString()));
    // The desktop application is brought to the present state before it gets the new address, and
    // the notice follows after a delay. An address dropped above skips all three steps.
    UpdateDesktopApp(iCaretakerManager->State());
    iUiFacade->SetUrl(url);
    if (aNotify)
        RegisteredTimer::singleShot(iTimings.updateNoticeDelayMs, this, SLOT(onNotifyApplicationUpdate()));
}

QT_WARNING_POP
