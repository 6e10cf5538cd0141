/*
 * Ends, restarts and tears down the main window's part of the program. The ordinary exits meet in
 * ExitAfterGoodbye, which marks the window as exiting and reaches onGoodbyeExitApplication at
 * once, by the device's goodbye or by a timeout; that slot stops the window's helpers and leaves
 * the event loop. A restart shares the same Stop, but then makes a new core manager and calls
 * onStart instead of quitting. iRestartCount, shared with the internet tests, limits how often a
 * failed connection may cause such a restart.
 */
#include "MainWindow.h"

#include "AppNotifier.h"
#include "ApplicationEvents.h"
#include "ApplicationShell.h"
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

// --- exit, restart and shutdown -------------------------------------------------------

void MainWindow::onExitApplication(bool aChecked)
{
    Q_UNUSED(aChecked)
    EntryLine("onExitApplication");
    // This slot takes the longer route: the web view and the open dialog are closed before the
    // device is told goodbye. The overload without an argument leaves them until the goodbye is
    // over.
    CleanupAndExitApp();
}

void MainWindow::onExitApplication()
{
    // The core manager's exitApp and the Exit button: the goodbye first; the
    // web view and the dialog are closed by Stop.
    ExitAfterGoodbye();
}

// Ends the program: a connected device is told goodbye first, and the
// core manager's goodbye signal continues with onGoodbyeExitApplication. A
// device that does not say goodbye in time does not hold up the end: after
// goodbyeWaitMs the program ends all the same.
void MainWindow::ExitAfterGoodbye()
{
    // onGoodbyeExitApplication returns at once unless this is set, so it must be set before the
    // timer or the goodbye signal can call that slot.
    iExiting = true;
    // A later start no longer hands this one its request: it waits for the
    // end and runs itself.
    Platform::ApplicationShell::Create()->Quitting();
    if (iCaretakerManager) {
        iCaretakerManager->AddApplicationRunningState(AppShuttingDown);
        if (iCaretakerManager->Device().IsDizidoved()) {
            // Armed before the goodbye is sent: should the answer come back within that call, Stop
            // removes this timer with the others. Armed afterwards, it would outlive the teardown.
            RegisteredTimer::singleShot(iTimings.goodbyeWaitMs, this, SLOT(onGoodbyeExitApplication()));
            iCaretakerManager->SayGoodbyeToPND();
            return;
        }
    }
    // With no manager or no connected device there is no answer to wait for, so the last step runs
    // now, inside this call.
    onGoodbyeExitApplication();
}

void MainWindow::onDelayedExitApplication()
{
    EntryLine("onDelayedExitApplication");
    CleanupAndExitApp();
}

void MainWindow::ScheduleDelayedExit()
{
    // Only arms the timer and returns. The exit runs later from the event loop, and a Stop before
    // then removes the timer, so that the exit no longer comes.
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
    ExitAfterGoodbye();
}

void MainWindow::onPrepareExitApplication()
{
    // Shift turns this into a full exit. Without it the program keeps running and just the dialog
    // is closed; with neither Shift nor a visible tray icon the call does nothing.
    if (QApplication::keyboardModifiers() & Qt::ShiftModifier)
        onTotalExitApplication();
    else if (iTrayIcon && iTrayIcon->isVisible())
        CloseAndDeleteDialog(false);
}

void MainWindow::onHotFixExitApplication()
{
    CloseAndDeleteDialog(false);
    // This way out skips the goodbye and its wait, so it sets the exiting mark and tells the shell
    // itself. Without the mark the last call here would return with the program still running.
    iExiting = true;
    Platform::ApplicationShell::Create()->Quitting();
    onGoodbyeExitApplication();
}

void MainWindow::onGoodbyeExitApplication()
{
    // A goodbye that arrives when no exit was asked for must not end the program. During an exit
    // both the signal and the timeout may lead here; Stop destroys the pending timer, so whichever
    // comes first does the work.
    if (!iExiting)
        return;
    CloseAndDeleteDialog(false);
    if (iTrayIcon)
        iTrayIcon->hide();
    Stop();
    close();
    if (iAppNotifier)
        iAppNotifier->AppIsWaitingOnTermination();
    // This only asks the event loop to return, so control still comes back to the caller, which
    // must not use the helpers that Stop has set to null.
    QCoreApplication::exit(0);
}

void MainWindow::Stop()
{
    // Exit, restart and onAboutToQuit share this method, so it may run more than once: each helper
    // is tested and its pointer cleared, and a second call passes over it. Helpers go by
    // deleteLater because Stop may be running inside a slot called by one of them, and a sender
    // must outlive its own signal.
    CaretakerManager::AbortChildRequests(this);
    HttpCache::Cleanup();
    if (iInstallCompletedTimer) {
        iInstallCompletedTimer->stop();
        RegisteredTimer::CleanupTimer(iInstallCompletedTimer, this);
        iInstallCompletedTimer = nullptr;
    }
    iCloseOnLostFocus = false;
    // The null arguments drop whatever is connected to the window's own signals. Connections from
    // other objects to the window's slots stay, which is why helpers are disconnected separately
    // below.
    disconnect(this, nullptr, nullptr, nullptr);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "Stop"), QStringLiteral("MainWindow is about to Stop()."));
    CloseAndDeleteDialog(false);
    if (iUnitController) {
        // The unit controller stops before its connections are cut and before the manager goes, so
        // a slot run by its last signals still finds iCaretakerManager set.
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
        // Cleared before the manager stops, so window slots reached from the manager's Stop see no
        // manager and take their null branch instead of using one that is half shut down.
        iCaretakerManager = nullptr;
        manager->Stop();
        manager->disconnect();
        disconnect(manager, nullptr, this, nullptr);
        manager->deleteLater();
    }
    if (iUiFacade) {
        // Blocked first, so that closing the view sends no facade signal back into the window
        // during the teardown.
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
    // Comes last so that timers armed during the steps above go too. The goodbye wait, the delayed
    // exit and the garbage clean-up all have the window as receiver and end here.
    RegisteredTimer::Cleanup(this, true);
    // The cleanup destroyed the pending internet recheck with the other timers.
    iRecheckInternetTimer = nullptr;
}

void MainWindow::onAboutToQuit()
{
    EntryLine("onAboutToQuit");
    // After an ordinary exit the helpers are already gone and little is left to do. When the
    // application quits by another path, this is where they are stopped.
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
    // An invalid time means that no prompt was shown, so the first challenge after the restart may
    // prompt at once. This matters after newly typed proxy credentials, which set the time just
    // before causing this restart.
    iLastAuthenticationTime = QDateTime();

    // Stop has cleared the pointer, so a new manager is made here, by the factory when there is
    // one. The setParent call gives a manager from the factory the same owner as one made
    // directly.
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
    // The limit is tested before the count goes up: with two interfaces, counts 0 and 1 restart
    // and count 2 sets the no-internet state instead. A network session error passes the limit but
    // is still counted.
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
    // Here the count goes up before RequestRestartApplication compares it. With three interfaces
    // and a count of 0, the calls see 1, 2 and 3, and just the first two can restart; with one
    // interface none can.
    ++iRestartCount;
    iNetworkConfigurationChanged = false;
    RequestRestartApplication(false, request ? request->ErrorCode() : 0);
    // The request is still emitting the signal that led here, so it may only be deleted later.
    if (request)
        request->deleteLater();
}

void MainWindow::onRequestRestartApplicationDA()
{
    EntryLine("onRequestRestartApplicationDA");
    auto* request = qobject_cast<CheckInternetRequest*>(sender());
    ++iRestartCount;
    // Unlike onRequestRestartApplication, this leaves iNetworkConfigurationChanged as it is, and
    // it passes true so that the web UI is told when the attempt ends on the no-internet screen.
    RequestRestartApplication(true, request ? request->ErrorCode() : 0);
    if (request)
        request->deleteLater();
}

void MainWindow::RequestRestartApplication(bool aFromWebUi, int aErrorCode)
{
    EntryLine("RequestRestartApplication");
    const QByteArray function = Log::ClassFunction(this, "RequestRestartApplication");
    RD_TRACE_AS(function.constData(), QStringLiteral("Error code %1, Restarts %2").arg(aErrorCode).arg(iRestartCount));
    // Other codes, or a spent count, lead to the no-internet screen below. With two interfaces,
    // code 99 restarts at count 1 but not at count 2.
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
    // The timer that fired is disposed of here, since each round arms a new one. A call without a
    // timer as sender skips this.
    if (auto* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    // While a dialog is open the collector is left alone for this round. Otherwise the old one is
    // queued for deletion before its pointer is overwritten, so the window holds at most one.
    if (!iCurrentDialog) {
        if (iGarbageCollector)
            iGarbageCollector->deleteLater();
        iGarbageCollector = new GarbageCollector(this);
    }
    // Arming again in either case makes the single shot periodic; the chain ends when Stop
    // destroys the window's timers.
    RegisteredTimer::singleShot(iTimings.garbageCleanUpMs, this, SLOT(onGarbageCleanUp()));
}


// Declared for the window's meta-object; nothing connects them.
void MainWindow::onHotfixCancel()
{
}

void MainWindow::onDownloadHotfixInstaller()
{
}

void MainWindow::onWaitForHotfixInstall()
{
}

void MainWindow::onDizidovDevice()
{
}

void MainWindow::onDragAndDrop()
{
}

void MainWindow::onHotfixInstall(QString aURL)
{
    Q_UNUSED(aURL)
}

void MainWindow::onHotfixFinished(int aExitCode, QProcess::ExitStatus aStatus)
{
    Q_UNUSED(aExitCode)
    Q_UNUSED(aStatus)
}

QT_WARNING_POP
