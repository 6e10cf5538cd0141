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

// --- device and application state, update notices -------------------------------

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

void MainWindow::onNotifyApplicationUpdate()
{
    EntryLine("onNotifyApplicationUpdate");
}

void MainWindow::onApplicationUpdateIgnored()
{
    EntryLine("onApplicationUpdateIgnored");
}

void MainWindow::onProgress(ProgressReport aReport)
{
    Q_UNUSED(aReport)
    EntryLine("onProgress");
}

bool MainWindow::IsApplicationBusy()
{
    EntryLine("IsApplicationBusy");
    return false;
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
