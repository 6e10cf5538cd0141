/*
 * Turns changes of the application and device state into what the user sees: the web UI, the tray
 * icon, the settings entry and an open preferences dialog. onApplicationStateChanged is the
 * centre; it compares the new state with iLastApplicationState, and the helpers it calls, such as
 * UpdateDesktopApp, read the same member, so the member is advanced only after they have run.
 * Update notices are worked out by GetApplicationUpdate from the core manager's current state.
 * iUiFacade may be null, and for some products it exists only while the device is in rescue mode.
 */
#include "MainWindow.h"

#include "AppNotifier.h"
#include "ApplicationEvents.h"
#include "CaretakerConfiguration.h"
#include "CaretakerManager.h"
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

// --- device and application state, update notices -------------------------------

UiFacadeDefs::ApplicationUpdate MainWindow::GetApplicationUpdate()
{
    CaretakerUpdater* updater = iCaretakerManager ? iCaretakerManager->Updater() : nullptr;
    if (!updater || !IsApplicationUpdateAvailable(updater))
        return UiFacadeDefs::NoUpdate;
    // A beta update with beta disabled does not count, so it ends as NoUpdate unless the updater
    // also reports a regular or critical one.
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
            // Callers that send notices skip UpdateIgnored, so the web UI keeps its last notice
            // while the state is unknown or the server is being contacted.
            return UiFacadeDefs::UpdateIgnored;
        default:
            // When the updater reports both kinds, the regular update wins.
            return updater->IsRegularUpdate() ? UiFacadeDefs::NormalUpdate : UiFacadeDefs::BetaUpdate;
        }
    }
    return updater->IsCriticalUpdate() ? UiFacadeDefs::CriticalUpdate : UiFacadeDefs::NoUpdate;
}

void MainWindow::onNotifyApplicationUpdate()
{
    EntryLine("onNotifyApplicationUpdate");
    // NoUpdate is passed on as well, which lets the web UI drop an earlier notice; only
    // UpdateIgnored is held back.
    const UiFacadeDefs::ApplicationUpdate update = GetApplicationUpdate();
    // The controller may have gone since the notice was scheduled.
    if (update != UiFacadeDefs::UpdateIgnored && iUiFacade)
        iUiFacade->NotifyApplicationUpdate(update);
}

void MainWindow::onApplicationUpdateIgnored()
{
    EntryLine("onApplicationUpdateIgnored");
    if (iCaretakerManager)
        iCaretakerManager->ApplicationUpdatesCancelled();
}

// Sets the rescue progress and the update bar for a transition from iLastApplicationState to
// aState. It must run before iLastApplicationState is advanced, or leaving a state could not be
// recognised.
void MainWindow::UpdateDesktopApp(ApplicationState aState)
{
    if (!iUiFacade || !iCaretakerManager)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "UpdateDesktopApp"),
                QStringLiteral("application state is %1, previous state is %2")
                    .arg(CaretakerManager::ApplicationStateToString(aState),
                         CaretakerManager::ApplicationStateToString(iLastApplicationState)));

    // Entering rescue mode shows the rescue progress, leaving it hides it.
    if (aState == DeviceInRescueMode || iLastApplicationState == DeviceInRescueMode) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "UpdateDesktopApp"),
                    QStringLiteral("The message text is %1").arg(iCaretakerManager->MessageAreaText()));
        // On entry the flag is true and on leaving it is false; a change between two other states
        // does not reach this call.
        iUiFacade->SetRescueProgress(aState == DeviceInRescueMode, iCaretakerManager->MessageAreaText());
    }

    // The update bar: a message of the state's own, or hidden when the
    // previous state had one.
    switch (aState) {
    case DeviceVLFSCorrupted:
        iUiFacade->SetMessageText(UiFacadeDefs::Message1, iCaretakerManager->MessageAreaText());
        return;
    case BusyCachingNoDiskSpace:
        iUiFacade->SetMessageText(UiFacadeDefs::Message2, iCaretakerManager->MessageAreaText());
        return;
    case InstallInterrupted:
        // Only an interruption that follows rescue mode gets a message here. The text is stored in
        // the core manager first and then read back for the bar. Coming from another state, the
        // method returns and leaves the bar as it was.
        if (iLastApplicationState == DeviceInRescueMode) {
            iCaretakerManager->SetMessageAreaText(
                Tr("Device recovery for your device with serial number %1 was interrupted. Please connect your "
                   "device to continue recovery.")
                    .arg(Wide(iCaretakerManager->Device().MUID())));
            iUiFacade->SetMessageText(UiFacadeDefs::Message3, iCaretakerManager->MessageAreaText());
        }
        return;
    default:
        break;
    }
    // Going from DeviceVLFSCorrupted to BusyInstalling, for example, hides the bar, while going
    // from BusyCaching to BusyInstalling does not touch it.
    if (iLastApplicationState == BusyCachingNoDiskSpace || iLastApplicationState == InstallInterrupted
        || iLastApplicationState == DeviceVLFSCorrupted)
        iUiFacade->SetMessageText(UiFacadeDefs::HideMessage, QString());
}

// Builds the progress message from the core manager's text and passes it to the web UI, but only
// in rescue mode; in other states the message is just traced.
void MainWindow::onProgress(ProgressReport aReport)
{
    if (!iCaretakerManager || !iUiFacade) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onProgress"),
                    QStringLiteral("Caretaker Manager is %1 and Webview is %2, thus no progress")
                        .arg(iCaretakerManager ? 0 : 1)
                        .arg(iUiFacade ? 0 : 1));
        return;
    }
    const ApplicationState state = iCaretakerManager->State();
    const QString progressText = iCaretakerManager->ProgressText();
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onProgress"), QStringLiteral("State: %1, report type: %2")
                                                           .arg(CaretakerManager::ApplicationStateToString(state))
                                                           .arg(aReport.iType));
    // Only states with a progress text have a place for the percentage (the
    // application's own update, downloading, has none).
    const QString message =
        progressText.isEmpty() ? QString() : progressText.arg(QStringLiteral("%1%").arg(aReport.iProgress));
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onProgress"), QStringLiteral("the progress message: %1").arg(message));
    if (state == DeviceInRescueMode)
        iUiFacade->SetRescueProgress(aReport.iType == ProgressReport::kProxyStatusReport, message);
}

// Works on the two states passed in, so a caller can ask about a device other than the core
// manager's current one. Either is enough: a device that is Dizidoving makes the application busy
// in whatever state it is.
bool MainWindow::IsApplicationBusy(ApplicationState aState, DeviceState aDeviceState)
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsApplicationBusy"),
                QStringLiteral("Application state is %1, device state is %2")
                    .arg(CaretakerManager::ApplicationStateToString(aState),
                         CaretakerManager::DeviceStateToString(aDeviceState)));
    bool busy = aDeviceState == Dizidoving;
    switch (aState) {
    case WaitOnStartInstall:
    case BusyInstalling:
    case BusyCaching:
    case BusyAutoCaching:
    case ContactingVorlix:
    case DeviceInRescueMode:
    case DeviceInRebootMode:
        busy = true;
        break;
    default:
        break;
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsApplicationBusy"), QStringLiteral("Application is busy %1").arg(busy ? 1 : 0));
    return busy;
}

// Asks the same question for the core manager's current state and device; without a core manager
// the answer is false.
bool MainWindow::IsApplicationBusy()
{
    EntryLine("IsApplicationBusy");
    if (!iCaretakerManager)
        return false;
    const ApplicationState state = iCaretakerManager->State();
    const DeviceState deviceState = iCaretakerManager->Device().State();
    const bool busy = IsApplicationBusy(state, deviceState);
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "IsApplicationBusy"),
                QStringLiteral("Application state: %1, device state: %2, preferences allowed %3")
                    .arg(int(state))
                    .arg(int(deviceState))
                    .arg(busy ? 1 : 0));
    return busy;
}

// Finds the settings entry by its position, the third action of the tray menu, so the order in
// which that menu is built must be kept. A menu with fewer than three actions is left alone.
void MainWindow::EnableSettingsMenuEntry(bool aEnable)
{
    if (!iTrayIcon || !iTrayIcon->contextMenu())
        return;
    QMenu* menu = iTrayIcon->contextMenu();
    const QList<QAction*> actions = menu->actions();
    if (actions.size() <= 2)
        return;
    QAction* settings = actions.at(2);
    if (!settings)
        return;
    const bool wasEnabled = settings->isEnabled();
    settings->setEnabled(aEnable);
    // An open menu closes, so that it shows the entry as it is now.
    if (wasEnabled != aEnable)
        menu->hide();
}

void MainWindow::onUpdateUI(DeviceNav aDevice, ApplicationState aState)
{
    EntryLine("onUpdateUI");
    Update(aDevice, aState, false, true);
}

bool MainWindow::IsRescueWebUiProduct(const DeviceNav& aDevice)
{
    return ProductTable::IsRescueOnly(aDevice.ProductId());
}

// The device has left the rescue mode that opened the web UI: the web UI is
// closed and its plug-in unloaded; its signals are blocked first, so no
// close notice reaches the core manager.
void MainWindow::CloseRescueWebUi()
{
    RemoveApplicationIconFromDock();
    UiFacade* facade = iUiFacade;
    // The member is cleared before the web view closes, so code that runs during the closing finds
    // no web UI. The caller must have checked that it is not null, since the pointer is used here
    // without a test.
    iUiFacade = nullptr;
    facade->blockSignals(true);
    facade->CloseWebView(true);
    facade->disconnect();
    // Deletion waits for the event loop, so a call still running inside the object can return
    // first.
    facade->deleteLater();
}

// Differs from the busy test on purpose of use: interrupted, completed and failed installations
// are reported although they are not busy, while BusyAutoCaching, ContactingVorlix and rescue mode
// are busy but not reported.
bool MainWindow::IsReportingState(ApplicationState aState)
{
    switch (aState) {
    case WaitOnStartInstall:
    case BusyInstalling:
    case BusyCaching:
    case InstallInterrupted:
    case InstallCompleted:
    case InstallFailed:
    case DeviceInRebootMode:
        return true;
    default:
        return false;
    }
}

// Handles one transition of the application state. A repeat of the last state is dropped at the
// top, so the steps below run once per change.
void MainWindow::onApplicationStateChanged(ApplicationState aState)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onApplicationStateChanged"), QString());
    if (!iCaretakerManager || aState == iLastApplicationState)
        return;
    Update(iCaretakerManager->Device(), aState, true, true);

    const bool reporting = IsReportingState(aState);

    if (iUiFacade) {
        // Only a reconnect that follows the no-internet state closes that splash screen and opens
        // the web view; InternetReconnected reached from elsewhere skips this.
        if (aState == InternetReconnected && iLastApplicationState == CheckInternetDizidovion) {
            iCaretakerManager->UpdateInternetReconnected();
            iUiFacade->CloseNoInternetSplashScreen();
            TestOpenGLSupport();
            iUiFacade->ShowWebView(iPendingUrl, iCaretakerManager->NetworkAccess(), GetApplicationUpdate(),
                                   ApplicationFullName(), true, iWebViewRelaunchCount, this);
        }
        if (aState == CheckInternetDizidovion) {
            iUiFacade->ShowNoInternetSplashScreen(nullptr);
            const int error = iCaretakerManager->LastInternetDizidovionError();
            // A pending timer blocks a second one, so at most one recheck is waiting. It is
            // started only after a network configuration change or for error 99.
            if (!iRecheckInternetTimer && (iNetworkConfigurationChanged || error == 99)) {
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onApplicationStateChanged"),
                            QStringLiteral("delaying a recheck on the internet connection, retest on failure %1, error code %2")
                                .arg(iNetworkConfigurationChanged ? 1 : 0)
                                .arg(error));
                iRecheckInternetTimer =
                    RegisteredTimer::singleShot(iTimings.internetRecheckMs, this, SLOT(onRecheckInternet()));
            }
        }
        iUiFacade->SetReportingState(reporting);
        UpdateDesktopApp(aState);
        // iLastApplicationState still holds the previous state here. CloseRescueWebUi clears
        // iUiFacade, so it comes after the last use of the pointer in this branch.
        if (iLastApplicationState == DeviceInRescueMode && IsRescueWebUiProduct(iCaretakerManager->Device()))
            CloseRescueWebUi();
    } else if (aState == DeviceInRescueMode && IsRescueWebUiProduct(iCaretakerManager->Device())) {
        // These products have no web UI until rescue mode begins. Creation can leave the pointer
        // null, hence the test that follows.
        CreateUiFacade();
        if (iUiFacade) {
            iUiFacade->ShowWebView(iPendingUrl, iCaretakerManager->NetworkAccess(), GetApplicationUpdate(),
                                   ApplicationFullName(), false, iWebViewRelaunchCount, this);
            iUiFacade->SetReportingState(reporting);
            UpdateDesktopApp(aState);
        } else {
            RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onApplicationStateChanged"),
                          QStringLiteral("no web UI for the device in rescue mode"));
        }
    }

    // Completion counts only directly after BusyInstalling; arriving at InstallCompleted from
    // another state leaves the cache type alone.
    if (aState == InstallCompleted && iLastApplicationState == BusyInstalling)
        iCaretakerManager->ResetCacheTypeToPND();

    // From here on the previous state is gone; a step that compares old and new has to stand above
    // this line.
    iLastApplicationState = aState;

    // The cast gives null both when no dialog is open and when the open one is of another type, so
    // neither case needs its own test.
    if (auto* preferences = qobject_cast<PreferencesDialog*>(iCurrentDialog))
        preferences->SetNoInternetState(aState == CheckInternetDizidovion);

    // Tested again because the branches above may have created the web UI or closed it.
    if (iUiFacade) {
        if (qobject_cast<CommonPreferencesDialog*>(iCurrentDialog))
            emit removeModalState();
        const UiFacadeDefs::ApplicationUpdate update = GetApplicationUpdate();
        if (update != UiFacadeDefs::UpdateIgnored)
            iUiFacade->NotifyApplicationUpdate(update);
    }
}

// Brings the preferences dialog, the settings entry and the tray icon in line with a new device
// state. The first two are updated even without a tray icon.
void MainWindow::onDeviceStateChanged(DeviceNav aDevice, QString aChangedDate, QString aRSID, QString aVehicleInfo,
                                      bool aCancelDownloadsSupported)
{
    Q_UNUSED(aChangedDate)
    Q_UNUSED(aRSID)
    Q_UNUSED(aVehicleInfo)
    Q_UNUSED(aCancelDownloadsSupported)
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceStateChanged"),
                QStringLiteral("new device state %1").arg(CaretakerManager::DeviceStateToString(aDevice.State())));
    if (!iCaretakerManager)
        return;
    const ApplicationState state = iCaretakerManager->State();
    SetPCMIVisible();
    const DeviceState deviceState = aDevice.State();

    // BusyAutoCaching is passed separately because it already counts as busy in the first
    // argument, and the dialog could not tell it apart otherwise.
    if (auto* preferences = qobject_cast<PreferencesDialog*>(iCurrentDialog))
        preferences->EnableApplicationRestartOptions(IsApplicationBusy(), state == BusyAutoCaching);
    EnableSettingsMenuEntry(!iLocaleChanged);

    if (!iTrayIcon)
        return;
    if (deviceState == Dizidoving) {
        SetTrayIconImage(QLatin1String(SystemTrayIcon::kBusyMarker));
    } else {
        // The earlier image returns only when neither the application nor this device is busy and
        // the tray still shows the busy one; a running installation therefore keeps its image.
        if (!IsApplicationBusy(state, deviceState) && iTrayIcon->IsBusy())
            iTrayIcon->ResetImageToPrevious();
        if (state != CheckInternetDizidovion && deviceState == Unresponsive) {
            iTrayIcon->SetTooltipText(ApplicationDisplayName() + QStringLiteral("\r\n") + CommunicationFailureText(),
                                      false);
            // Returning here keeps the failure text, which the call at the end would replace.
            // While the internet check has failed, an unresponsive device does not get this text.
            return;
        }
    }
    iTrayIcon->SetTooltipText(QString(), true);
}

void MainWindow::onInstallCompletedDelayed()
{
    EntryLine("onInstallCompletedDelayed");
    // The state may have moved on while the timer was waiting, and a newer state must not be
    // painted over with InstallCompleted.
    if (iCaretakerManager && iCaretakerManager->State() == InstallCompleted)
        Update(iCaretakerManager->Device(), InstallCompleted, true, false);
    // The timer is released whether or not the update ran, and the pointer is cleared so that it
    // does not refer to a timer already cleaned up.
    if (iInstallCompletedTimer) {
        RegisteredTimer::CleanupTimer(iInstallCompletedTimer, this);
        iInstallCompletedTimer = nullptr;
    }
}

QT_WARNING_POP
