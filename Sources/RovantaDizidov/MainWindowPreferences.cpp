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

// --- locale, first-run settings, preferences window and dialogs -----------------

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

void MainWindow::onCloseDefaultDialog()
{
    EntryLine("onCloseDefaultDialog");
}

void MainWindow::onLocaleClicked()
{
    EntryLine("onLocaleClicked");
}

void MainWindow::onLocaleChanged()
{
    EntryLine("onLocaleChanged");
}

void MainWindow::onTimerCloseOnLostFocus()
{
    EntryLine("onTimerCloseOnLostFocus");
}

void MainWindow::onClearAppCache()
{
    EntryLine("onClearAppCache");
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

void MainWindow::onOpenPreferences(bool aChecked)
{
    Q_UNUSED(aChecked)
    EntryLine("onOpenPreferences");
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

QT_WARNING_POP
