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

// --- internet tests and authentication prompts ----------------------------------

void MainWindow::onRecheckInternet()
{
    EntryLine("onRecheckInternet");
}

void MainWindow::onTestInternetDizidovion(bool aIsDizidoved)
{
    Q_UNUSED(aIsDizidoved)
    EntryLine("onTestInternetDizidovion");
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

void MainWindow::onProxyAuthenticationRequiredWebEngine(QUrl aURL, QAuthenticator* aAuthenticator, QString aProxyString)
{
    Q_UNUSED(aURL)
    Q_UNUSED(aAuthenticator)
    Q_UNUSED(aProxyString)
    EntryLine("onProxyAuthenticationRequiredWebEngine");
}

QT_WARNING_POP
