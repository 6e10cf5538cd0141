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

// --- links, web pages, graphics test and prepare-actions document ---------------

void MainWindow::onMemoryCleanup()
{
    EntryLine("onMemoryCleanup");
}

void MainWindow::onPreferencesLinkClicked(QString aLink)
{
    Q_UNUSED(aLink)
    EntryLine("onPreferencesLinkClicked");
}

void MainWindow::onLinkClicked(QString aLink, bool aDesktoptTarget)
{
    Q_UNUSED(aLink)
    Q_UNUSED(aDesktoptTarget)
    EntryLine("onLinkClicked");
}

void MainWindow::onUpdateApplication(QString aLink)
{
    Q_UNUSED(aLink)
    EntryLine("onUpdateApplication");
}

void MainWindow::onGenerateActions(QString aURL, bool aIsSkip, bool aIsNone)
{
    Q_UNUSED(aURL)
    Q_UNUSED(aIsSkip)
    Q_UNUSED(aIsNone)
    EntryLine("onGenerateActions");
}

void MainWindow::onShowWebPage(QString aURL)
{
    Q_UNUSED(aURL)
    EntryLine("onShowWebPage");
}

void MainWindow::onOpenPCMI(bool aChecked)
{
    Q_UNUSED(aChecked)
    EntryLine("onOpenPCMI");
}

void MainWindow::onShowRVLDownloadPage(bool aShowRetry, uint aErrorCode, QString aErrorString)
{
    Q_UNUSED(aShowRetry)
    Q_UNUSED(aErrorCode)
    Q_UNUSED(aErrorString)
    EntryLine("onShowRVLDownloadPage");
}

void MainWindow::ShowWebPageByKey(const QString& aKey)
{
    Q_UNUSED(aKey)
    EntryLine("ShowWebPageByKey");
}

QT_WARNING_POP
