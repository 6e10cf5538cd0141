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
