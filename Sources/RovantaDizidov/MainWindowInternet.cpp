/*
 * Finds out whether the program has internet access and answers login challenges from proxies and
 * servers. Network configuration notices start a test while the core manager is in the no-internet
 * state; the result brings the web view back or shows the no-internet screen, sometimes with a
 * timed recheck. Challenges meet in AuthenticationRequired, which hands stored credentials to the
 * configured proxy or prompts the user. iRestartCount and iNetworkConfigurationChanged link the
 * tests to the restart logic, while iAuthenticationCount and iLastAuthenticationTime hold back
 * repeated hand-outs and prompts.
 */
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
#include "Log.h"
#include "MainWindowUi.h"
#include "NavUnitManager.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "PlatformUtilities.h"
#include "PreferencesDialog.h"
#include "ProxyDialog.h"
#include "ProgramNames.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"
#include "SystemTrayIcon.h"
#include "TestDeviceServer.h"
#include "UiFacade.h"
#include "UnitController.h"
#include "CaretakerManager.h"

#include <QAction>
#include <QAuthenticator>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QNetworkConfigurationManager>
#include <QNetworkInterface>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>

// The network configuration manager is the framework's bearer API, which
// the framework marks deprecated; the window follows its notices as required.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// --- internet tests and authentication prompts ----------------------------------

namespace
{
// The framework's catch-all network error: a failed test with it is retried.
constexpr int kRetriedNetworkError = 99;
// Hand-outs of the stored credentials to a challenge that already carries
// them, counted since the last prompt.
constexpr int kMaxStoredCredentialHandOuts = 6;
}

void MainWindow::onConfigurationAdded(QNetworkConfiguration aConfig)
{
    RD_DEBUG(QStringLiteral("configuration has added %1").arg(aConfig.name()));
    if (!iCaretakerManager)
        return;
    const ApplicationState state = iCaretakerManager->State();
    RD_TRACE(QStringLiteral("application state is %1").arg(CaretakerManager::ApplicationStateToString(state)));
    // Outside the no-internet state a new configuration starts no test, so a running session is
    // left alone.
    if (state != CheckInternetDizidovion)
        return;
    RD_DEBUG(QStringLiteral("new network configuration has been added and the current application state is "
                            "CheckInternetDizidov so checking internet connection"));
    // A notice counts as a fresh chance: the restart count goes back to 0, and the changed mark
    // lets a failed test be rechecked whatever its error code.
    StartInternetTest(true, true);
}

void MainWindow::onConfigurationRemoved(QNetworkConfiguration aConfig)
{
    Q_UNUSED(aConfig)
}

void MainWindow::onConfigurationChanged(QNetworkConfiguration aConfig)
{
    RD_DEBUG(QStringLiteral("configuration has changed %1").arg(aConfig.name()));
    if (!iCaretakerManager)
        return;
    const ApplicationState state = iCaretakerManager->State();
    RD_TRACE(QStringLiteral("application state is %1").arg(CaretakerManager::ApplicationStateToString(state)));
    if (state != CheckInternetDizidovion)
        return;
    RD_DEBUG(QStringLiteral("network configuration has been changed and the current application state is "
                            "CheckInternetDizidov so checking internet connection"));
    // Notices may follow each other quickly, and each one starts its own request; the result slots
    // tell the requests apart by sender().
    StartInternetTest(true, true);
}

void MainWindow::StartInternetTest(bool aResetRestartCount, bool aNetworkConfigurationChanged)
{
    // Both members are set before the test starts, because the result slots read them and may run
    // as soon as the test does.
    iNetworkConfigurationChanged = aNetworkConfigurationChanged;
    if (aResetRestartCount)
        iRestartCount = 0;
    auto* request = new CheckInternetRequest(true, this);
    request->SetSiteTimeout(iTimings.internetTestTimeoutMs);
    // Either slot finds the request through sender() and releases it with deleteLater. The window
    // is also its parent, so a request that never answers still goes with the window.
    connect(request, SIGNAL(internetDizidovion(bool)), this, SLOT(onTestInternetDizidovion(bool)));
    connect(request, SIGNAL(requestRestartApplication()), this, SLOT(onRequestRestartApplication()));
    request->TestDizidovion(iCaretakerManager ? iCaretakerManager->NetworkAccess() : nullptr, true);
}

void MainWindow::onTestInternetDizidovion(bool aIsDizidoved)
{
    RD_TRACE(QStringLiteral("Enter."));
    // Null when the slot is not called by a request's signal; a failure then counts as error 0,
    // and a success as one without a timeout.
    auto* request = qobject_cast<CheckInternetRequest*>(sender());
    if (!iCaretakerManager || !iUiFacade) {
        RD_TRACE(QStringLiteral("no core manager or web UI controller"));
    } else {
        if (aIsDizidoved) {
            RD_TRACE(QStringLiteral("Internet connection available"));
            iNetworkConfigurationChanged = false;
            // Read before the restore below, which may change the state or drop the manager. The
            // reporting state and the desktop app are then updated from this earlier value.
            const ApplicationState state = iCaretakerManager->State();
            const bool inCheckInternet = state == CheckInternetDizidovion;
            if (inCheckInternet && request && request->LastErrorIsTimeout()) {
                // A site that did not answer in time is no proof that the
                // internet is back: keep the no-internet screen.
                iUiFacade->ShowNoInternetSplashScreen(this);
            } else {
                if (inCheckInternet)
                    iCaretakerManager->InternetDizidovionRestored(iCaretakerManager->IsDeviceReady());
                // The restored internet may have restarted or dropped either.
                if (iCaretakerManager && iUiFacade) {
                    TestOpenGLSupport();
                    iUiFacade->ShowWebView(iPendingUrl, iCaretakerManager->NetworkAccess(), GetApplicationUpdate(),
                                           ApplicationFullName(), false, iWebViewRelaunchCount, this);
                }
            }
            // Reached after a restored view and after a timed-out answer alike, so the steps from
            // here on do not depend on the web view being shown.
            if (iUiFacade)
                iUiFacade->SetReportingState(IsReportingState(state));
            UpdateDesktopApp(state);
            if (iCaretakerManager)
                iCaretakerManager->SetLaunchBrowser(true);
            // A test that reports success gives back the full number of restarts.
            iRestartCount = 0;
            emit browserDizidoved();
        } else {
            RD_TRACE(QStringLiteral("Internet connection failed"));
            iUiFacade->ShowNoInternetSplashScreen(this);
            iCaretakerManager->SetState(CheckInternetDizidovion);
            const int error = request ? request->LastError() : 0;
            // At most one recheck is pending at a time. After a configuration notice, a failure
            // with error 3 is rechecked once; the recheck clears the changed mark, so a second
            // error 3 ends the series. Error 99 keeps it going for as long as it comes back.
            if (!iRecheckInternetTimer && (iNetworkConfigurationChanged || error == kRetriedNetworkError)) {
                RD_TRACE(QStringLiteral("delaying a recheck on the internet connection, retest on failure %1, error code %2")
                             .arg(iNetworkConfigurationChanged ? 1 : 0)
                             .arg(error));
                iRecheckInternetTimer =
                    RegisteredTimer::singleShot(iTimings.internetRecheckMs, this, SLOT(onRecheckInternet()));
            }
        }
        if (qobject_cast<CommonPreferencesDialog*>(iCurrentDialog))
            emit removeModalState();
    }
    // No path returns earlier, so the request is released even when the manager or the facade is
    // gone. It is still emitting, hence deleteLater.
    if (request)
        request->deleteLater();
}

void MainWindow::onRecheckInternet()
{
    RD_TRACE(QStringLiteral("Enter."));
    // The pointer is cleared before the new test, since onTestInternetDizidovion arms another
    // recheck only while it is null.
    if (iRecheckInternetTimer) {
        QTimer* timer = iRecheckInternetTimer;
        iRecheckInternetTimer = nullptr;
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    // A recheck is no fresh chance: the restart count stays as it is, so timed retries cannot win
    // extra restarts.
    StartInternetTest(false, false);
}

void MainWindow::onProxyAuthenticationRequired(QNetworkProxy aProxy, QAuthenticator* aAuthenticator)
{
    RD_TRACE(QStringLiteral("Enter."));
    // The challenge of the proxy the program's own network access uses.
    AuthenticationRequired(aAuthenticator, Asker::ConfiguredProxy, aProxy.hostName());
}

void MainWindow::onAuthenticationRequired(QNetworkReply* aReply, QAuthenticator* aAuthenticator)
{
    RD_TRACE(QStringLiteral("Enter."));
    // A server's challenge never gets the stored proxy credentials.
    AuthenticationRequired(aAuthenticator, Asker::Other, aReply ? aReply->url().host() : QString());
}

void MainWindow::onProxyAuthenticationRequiredWebEngine(QUrl aURL, QAuthenticator* aAuthenticator, QString aProxyString)
{
    RD_TRACE(QStringLiteral("Enter."));
    // The proxy is known here only by name, so the name must match the configuration before stored
    // credentials may be used. An unmatched name is treated as another asker: the user is
    // prompted, and what is typed is not kept.
    const Asker asker = IsConfiguredProxyHost(aProxyString, aURL) ? Asker::ConfiguredProxy : Asker::Other;
    AuthenticationRequired(aAuthenticator, asker, aProxyString);
}

bool MainWindow::IsConfiguredProxyHost(const QString& aHost, const QUrl& aUrl) const
{
    // An empty name is turned away first, because it could otherwise equal an empty host name in
    // the configuration.
    if (aHost.isEmpty() || !iCaretakerManager || !iCaretakerManager->NetworkAccess())
        return false;
    const ProxyChain chain = iCaretakerManager->NetworkAccess()->ChainedProxy();
    switch (chain.Method()) {
    case ProxyChain::kManual:
    case ProxyChain::kAutomatic:
        // The port only has to be set; it is not compared with the asker's. Case is ignored, so
        // PROXY1 matches proxy1.
        return chain.Port() != 0 && aHost.compare(chain.Hostname(), Qt::CaseInsensitive) == 0;
    case ProxyChain::kAutoDetect: {
        // The system's proxy configuration: the proxies it names for the page.
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(aUrl));
        // The system may name several proxies for one page, and one match is enough. NoProxy
        // entries mean a direct connection, so they cannot be the asker.
        for (const QNetworkProxy& proxy : proxies) {
            if (proxy.type() != QNetworkProxy::NoProxy && aHost.compare(proxy.hostName(), Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void MainWindow::AuthenticationRequired(QAuthenticator* aAuthenticator, Asker aAsker, const QString& aAskerName)
{
    // Tries three things in turn: stored credentials for the configured proxy, silence if a prompt
    // is open or was recent, and at last a modal prompt. A return before the authenticator is
    // filled leaves it as it came, and the challenge goes unanswered.
    if (!iCaretakerManager) {
        RD_WARNING(QStringLiteral(
            "recieved proxyAuthenticationRequired/authenticationRequired signal with no manager created"));
        return;
    }
    if (!aAuthenticator)
        return;

    QString user;
    QString password;
    if (aAsker == Asker::ConfiguredProxy && iCaretakerManager->GetProxyCredentials(user, password)) {
        RD_DEBUG(QStringLiteral("Setting password from current proxy chain"));
        // A challenge that already carries the stored user or password has
        // had them rejected: hand them out again only a few times.
        const bool repeated = aAuthenticator->user() == user || aAuthenticator->password() == password;
        // Starting from 0, a first challenge with an empty authenticator raises the count to 1,
        // and repeats at counts 1 to 5 are served too. The seventh challenge finds 6 and falls
        // through to the prompt. A challenge that does not carry the stored values is served
        // whatever the count.
        if (!repeated || iAuthenticationCount < kMaxStoredCredentialHandOuts) {
            aAuthenticator->setPassword(password);
            aAuthenticator->setUser(user);
            if (iUiFacade)
                iUiFacade->SetProxyUsernameAndPassword(user, password);
            ++iAuthenticationCount;
            return;
        }
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The 0 for an invalid time is just for the log. The test below checks validity itself, so a
    // first challenge is not mistaken for a recent one.
    const qint64 sinceLast = iLastAuthenticationTime.isValid() ? iLastAuthenticationTime.msecsTo(now) : 0;
    RD_DEBUG(QStringLiteral("milliseconds since last call %1").arg(sinceLast));

    const bool dialogOpen = qobject_cast<PreferencesDialog*>(iCurrentDialog) || qobject_cast<ProxyDialog*>(iCurrentDialog);
    // Were the gap 5000, a challenge 3000 ms after the recorded time would be dropped and one
    // after 5001 ms would prompt. This keeps a page with many failing requests from opening one
    // prompt after another.
    if (dialogOpen || (iLastAuthenticationTime.isValid() && sinceLast <= iTimings.authenticationPromptGapMs)) {
        RD_DEBUG(QStringLiteral("User previously cancelled proxy authentication Request"));
        return;
    }

    // Credentials typed now start with a full set of hand-outs; with the old count their first
    // repeat would prompt again.
    iAuthenticationCount = 0;
    // Guarded, because the modal prompt runs its own event loop, in which the dialog may be closed
    // and deleted, for example by a Stop. The pointer then turns null.
    QPointer<ProxyDialog> dialog = new ProxyDialog(this);
    if (aAsker == Asker::Other)
        dialog->SetAsker(aAskerName);
    iLastAuthenticationTime = now;
    iCurrentDialog = dialog;
    // Modal: the authenticator must be filled before the signal returns.
    // Signals arriving meanwhile find the prompt current and show no other.
    const int result = dialog->ShowDialogAndFixGeometry();
    // A dialog that was deleted meanwhile can no longer give its fields, so it counts as cancelled
    // whatever the result says.
    const bool accepted = result == QDialog::Accepted && dialog;
    if (accepted) {
        const QString newUser = dialog->Username();
        const QString newPassword = dialog->Password();
        RD_TRACE(QStringLiteral("Username is %1").arg(newUser));
        aAuthenticator->setUser(newUser);
        aAuthenticator->setPassword(newPassword);
        // Manager and facade are tested again, as both may have gone while the prompt was open.
        // The restart that follows is queued with a zero timer, so that it begins only after this
        // challenge has been answered and its sender is no longer in use.
        if (aAsker == Asker::ConfiguredProxy) {
            if (iCaretakerManager)
                iCaretakerManager->SetProxyUserAndPassword(newUser, newPassword, true);
            if (iUiFacade)
                iUiFacade->SetProxyUsernameAndPassword(newUser, newPassword);
        }
    } else {
        // The gap is measured from the cancelling, not from the opening, so a prompt that stood
        // open for long still holds back the next one for the full time.
        iLastAuthenticationTime = QDateTime::currentDateTimeUtc();
        RD_DEBUG(QStringLiteral("User cancelled proxy authentication Request"));
        // In this state a later configuration notice starts a new internet test, which gives a
        // cancelled login a way back.
        if (iCaretakerManager)
            iCaretakerManager->SetState(CheckInternetDizidovion);
    }
    // Whoever closed or replaced the prompt meanwhile has set the current dialog.
    if (dialog && iCurrentDialog == dialog.data())
        iCurrentDialog = nullptr;
    if (dialog)
        dialog->deleteLater();
    // New proxy credentials take effect with a restart in process; the
    // credentials typed for another asker were only for that request.
    if (accepted && aAsker == Asker::ConfiguredProxy)
        RegisteredTimer::singleShot(0, this, SLOT(onRestartApplication()));
}

QT_WARNING_POP
