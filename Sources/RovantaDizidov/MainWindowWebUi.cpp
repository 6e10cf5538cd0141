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

// --- web UI controller and its lifecycle ----------------------------------------

void MainWindow::onShowDesktopApp()
{
    EntryLine("onShowDesktopApp");
}

void MainWindow::onSettingDAOpen()
{
    EntryLine("onSettingDAOpen");
}

void MainWindow::onShowExistingApp()
{
    EntryLine("onShowExistingApp");
}

void MainWindow::onStartDesktopApp()
{
    EntryLine("onStartDesktopApp");
}

void MainWindow::onClosePlugin()
{
    EntryLine("onClosePlugin");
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

void MainWindow::onShowUrlInRovanta(QString aURL)
{
    Q_UNUSED(aURL)
    EntryLine("onShowUrlInRovanta");
}

void MainWindow::onOpenDesktopApp(bool aChecked)
{
    Q_UNUSED(aChecked)
    EntryLine("onOpenDesktopApp");
}

void MainWindow::onInternetDizidovionTestedForDA(bool aIsDizidoved)
{
    Q_UNUSED(aIsDizidoved)
    EntryLine("onInternetDizidovionTestedForDA");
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

QT_WARNING_POP
