/*
 * Runs the window around a web page: its saved geometry, the loading timeouts, the error page,
 * recovery from a failed renderer, and the splash or update screen that stands in for the window.
 * A load starts iPageTimer; either onLoadFinished ends it or its timeout leads to the error page.
 * iApplicationUpdate decides whether a finished load may close the screen, and
 * NotifyApplicationUpdate moves it from one kind to the next. Work on the page itself, such as
 * stopping, reloading or loading the error page, goes through methods that are not defined here.
 */
#include "BaseWebViewDialog.h"

#include "AuthenticationDialog.h"
#include "BaseSplashScreen.h"
#include "CKUpdateSplashScreen.h"
#include "ISecureStorage.h"
#include "IniFormat.h"
#include "Log.h"
#include "LogRedaction.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "ServerRequest.h"
#include "SplashScreen.h"
#include "SystemConfig.h"

#include <QAction>
#include <QAuthenticator>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace {

const char kWindowMetrics[] = "WindowMetrics";
const char kRestoreGeometry[] = "WebviewRestoreGeometry";
const char kOldSize[] = "Webview_size";
const char kOldX[] = "Webview_x";
const char kOldY[] = "Webview_y";
const char kEnvironment[] = "Environment";
const char kCrashRender[] = "CrashRender";
const char kCrashRenderXTimes[] = "CrashRenderXTimes";
const char kShowContextMenu[] = "ShowDesktopAppContextMenu";
const char kLoggedSystemDetails[] = "LoggedSystemDetails";
const char kNotifications[] = "Notifications";
const char kStartDesktopApp[] = "StartDesktopApp";

// Copied into each window by its constructor, so a change through SetDefaultTimings reaches only
// windows created later.
BaseWebViewDialog::Timings sDefaultTimings;

QString PrefsPath()
{
    return SystemConfig::GetPrefsIniPath();
}

// The three kinds that get a CKUpdateSplashScreen; the others get the plain SplashScreen.
bool IsUpdateKind(int aKind)
{
    return aKind == UiFacadeDefs::NormalUpdate || aKind == UiFacadeDefs::CriticalUpdate
        || aKind == UiFacadeDefs::BetaUpdate;
}

} // namespace

void BaseWebViewDialog::SetDefaultTimings(const Timings& aTimings)
{
    sDefaultTimings = aTimings;
}

BaseWebViewDialog::Timings BaseWebViewDialog::DefaultTimings()
{
    return sDefaultTimings;
}

// --- construction, geometry, activation, settings flags -----------

BaseWebViewDialog::BaseWebViewDialog(WebKitDizidovion* aConnection,
                                     UiFacadeDefs::ApplicationUpdate aApplicationUpdate, int aRelaunchCount,
                                     QWidget* aParent)
    : QDialog(aParent)
    , iApplicationUpdate(aApplicationUpdate)
    , iPageLoadingStopped(false)
    , iDALaunched(false)
    , iWebDizidovion(aConnection)
    , iApplicationMessage(UiFacadeDefs::HideMessage)
    , iSplashScreen(nullptr)
    , iPageTimer(nullptr)
    , iUsernameTimer(nullptr)
    , iErrorPageLoaded(false)
    , iAuthenticationCount(0)
    , iCheckInternet(false)
    , iRelaunchCount(aRelaunchCount)
    , iTimings(sDefaultTimings)
{
    setWindowFlags(Qt::Window);
}

BaseWebViewDialog::~BaseWebViewDialog()
{
    StopAllTimers();
}

bool BaseWebViewDialog::CookiesAccepted() const
{
    return false;
}

QString BaseWebViewDialog::UserAgent() const
{
    return QStringLiteral("BaseWebViewDialog::UserAgent not implemented");
}

NetworkAccessManager* BaseWebViewDialog::AccessManager() const
{
    return nullptr;
}

QUrl BaseWebViewDialog::Url() const
{
    return QUrl();
}

void BaseWebViewDialog::onLoadProgress(int aProgress)
{
    RD_TRACE(QStringLiteral("progress %1").arg(aProgress));
}

void BaseWebViewDialog::onUrlChanged(const QUrl& aUrl)
{
    RD_TRACE(QStringLiteral("url changed to %1").arg(LogRedaction::Url(aUrl)));
    iLastUrl = aUrl;
}

// Aims at 1366x768 and falls back to the available size less 100 where that is smaller. An area of
// 1920x1040 at 0,0 gives 1366x768 at 277,136; one of 1280x720 gives 1180x620 at 50,50. The area's
// own origin is added, so the result stays right beside a task bar or on an offset screen.
QRect BaseWebViewDialog::CentredDefaultGeometry(const QRect& aAvailable)
{
    const int height = aAvailable.height() < 768 ? aAvailable.height() - 100 : 768;
    const int width = aAvailable.width() < 1366 ? aAvailable.width() - 100 : 1366;
    const int x = aAvailable.x() + (aAvailable.width() - width) / 2;
    const int y = aAvailable.y() + (aAvailable.height() - height) / 2;
    return QRect(x, y, width, height);
}

// Tries the saved geometry first, then the older separate keys, and last the centred default. The
// window is moved and sized here as well; the returned rectangle tells the caller what was chosen.
QRect BaseWebViewDialog::SetWindowSize()
{
    RD_TRACE(QStringLiteral("Enter."));
    int x = 0;
    int y = 0;
    int width = -1;
    int height = -1;
    bool fromOlderKeys = false;
    {
        QSettings settings(PrefsPath(), IniFormat::Format());
        settings.beginGroup(QLatin1String(kWindowMetrics));
        const QByteArray saved = settings.value(QLatin1String(kRestoreGeometry)).toByteArray();
        if (!saved.isEmpty()) {
            // restoreGeometry applies the saved state to the window by itself, which is why no
            // setGeometry follows on this path. The position is taken from the normal geometry,
            // which for a maximized window is the place it returns to, while the size is the
            // current one.
            restoreGeometry(saved);
            const QRect normal = normalGeometry();
            x = normal.x();
            y = normal.y();
            width = geometry().width();
            height = geometry().height();
        } else {
            const QVariant size = settings.value(QLatin1String(kOldSize));
            // A missing size becomes -1x-1, which fails the check further down and so leads to the
            // centred default.
            const QSize oldSize = size.isValid() ? size.toSize() : QSize(-1, -1);
            width = oldSize.width();
            height = oldSize.height();
            x = settings.value(QLatin1String(kOldX), 0).toInt();
            y = settings.value(QLatin1String(kOldY), 0).toInt();
            // The older keys are read once and then removed. From then on the position survives
            // only through SaveWindowGeometry, which writes the newer key.
            settings.remove(QLatin1String(kOldSize));
            settings.remove(QLatin1String(kOldX));
            settings.remove(QLatin1String(kOldY));
            fromOlderKeys = true;
        }
        settings.endGroup();
    }

    // All four values have to be positive for the saved ones to be used. With nothing saved they
    // are 0, 0, -1 and -1, so a first start ends up here.
    if (x <= 0 || y <= 0 || width <= 0 || height <= 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Without a primary screen an area of 1366x868 is assumed, which gives 1366x768 at 0,50.
        const QRect chosen = CentredDefaultGeometry(screen ? screen->availableGeometry() : QRect(0, 0, 1366, 868));
        x = chosen.x();
        y = chosen.y();
        width = chosen.width();
        height = chosen.height();
        setGeometry(chosen);
    } else if (fromOlderKeys) {
        setGeometry(x, y, width, height);
    }
    RD_TRACE(QStringLiteral("window at %1,%2 size %3x%4, %5")
                 .arg(x).arg(y).arg(width).arg(height).arg(WindowStateToString()));
    return QRect(x, y, width, height);
}

void BaseWebViewDialog::SaveWindowGeometry()
{
    QSettings settings(PrefsPath(), IniFormat::Format());
    settings.beginGroup(QLatin1String(kWindowMetrics));
    settings.setValue(QLatin1String(kRestoreGeometry), saveGeometry());
    settings.endGroup();
}

QString BaseWebViewDialog::WindowStateToString() const
{
    switch (int(windowState())) {
    case 1: return QStringLiteral("Window Minimized");
    case 2: return QStringLiteral("Window Maximized");
    case 4: return QStringLiteral("Window FullScreen");
    case 8: return QStringLiteral("Window Active");
    default: return QStringLiteral("Window No State");
    }
}

void BaseWebViewDialog::UpdatePageGeomety()
{
}

void BaseWebViewDialog::SetWindowsGeometry()
{
}

void BaseWebViewDialog::ShowAndActiveWindow()
{
    show();
    activateWindow();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void BaseWebViewDialog::ActiveDialog(QWidget* aDialog)
{
    if (!aDialog)
        return;
    aDialog->setFocusPolicy(Qt::StrongFocus);
    aDialog->activateWindow();
    aDialog->raise();
}

bool BaseWebViewDialog::HasActiveWindowOrFocus() const
{
    // The cast is needed only because the recursive search takes a plain QObject pointer; the
    // search itself changes nothing.
    return isActiveWindow() || IsChildActiveOrHasFocus(const_cast<BaseWebViewDialog*>(this));
}

// Searches depth first and stops at the first hit. A widget counts when its window is the active
// one, an action when it is visible, and any other object is left to FrameIsActive. Null counts as
// inactive.
bool BaseWebViewDialog::IsChildActiveOrHasFocus(QObject* aObject) const
{
    if (!aObject)
        return false;
    if (QWidget* widget = qobject_cast<QWidget*>(aObject)) {
        if (widget->isActiveWindow())
            return true;
        const QObjectList children = widget->children();
        for (QObject* child : children) {
            if (IsChildActiveOrHasFocus(child))
                return true;
        }
        return false;
    }
    if (QAction* action = qobject_cast<QAction*>(aObject))
        return action->isVisible();
    return FrameIsActive(aObject);
}

// Does more than read the flag: each call also stores StartDesktopApp as false in the
// Notifications group. SetStartDesktopApp writes the same key.
bool BaseWebViewDialog::ShowContextMenu()
{
    QSettings settings(PrefsPath(), IniFormat::Format());
    settings.beginGroup(QLatin1String(kEnvironment));
    const bool show = settings.value(QLatin1String(kShowContextMenu), false).toBool();
    settings.endGroup();
    settings.beginGroup(QLatin1String(kNotifications));
    settings.setValue(QLatin1String(kStartDesktopApp), false);
    settings.endGroup();
    RD_DEBUG(QStringLiteral("show context menu %1").arg(show));
    return show;
}

void BaseWebViewDialog::SetStartDesktopApp(bool aStart)
{
    QSettings settings(PrefsPath(), IniFormat::Format());
    settings.beginGroup(QLatin1String(kNotifications));
    settings.setValue(QLatin1String(kStartDesktopApp), aStart);
    settings.endGroup();
}

// Of the values 0 to 6 only 5, which ApplicationUpdateToString calls "User ignored message",
// returns false.
bool BaseWebViewDialog::HideMessageBar() const
{
    switch (int(iApplicationUpdate)) {
    case 0: case 1: case 2: case 3: case 4: case 6: return true;
    default: return false;
    }
}

// Tells whether a render crash is to be provoked. With CrashRenderXTimes at 2 the answer is true
// for relaunch counts 0 and 1; at 2 the switch is turned off in the preferences and the answer is
// false.
bool BaseWebViewDialog::CrashRender()
{
    QSettings settings(PrefsPath(), IniFormat::Format());
    settings.beginGroup(QLatin1String(kEnvironment));
    if (!settings.value(QLatin1String(kCrashRender), false).toBool())
        return false;
    bool isNumber = false;
    int times = settings.value(QLatin1String(kCrashRenderXTimes), 0).toInt(&isNumber);
    // A count that is not a number becomes 0, so the switch goes off on this very call.
    if (!isNumber)
        times = 0;
    if (iRelaunchCount >= times) {
        settings.setValue(QLatin1String(kCrashRender), false);
        RD_DEBUG(QStringLiteral("render crash hook switched off after %1 relaunches").arg(iRelaunchCount));
        return false;
    }
    return true;
}

void BaseWebViewDialog::SetOriginalURL(const QUrl& aUrl)
{
    RD_DEBUG(QStringLiteral("url %1").arg(LogRedaction::Url(aUrl)));
    iUrl = aUrl;
    // While this is set, onLoadFinished only ends the page timer: it closes no screen and emits no
    // daLaunched.
    iPageLoadingStopped = true;
}

WebKitDizidovion* BaseWebViewDialog::WebDizidovion() const
{
    return iWebDizidovion;
}

// --- timers ------------------------------------------------------------------

void BaseWebViewDialog::EndPageTimer()
{
    if (iPageTimer) {
        QTimer* timer = iPageTimer;
        // The member is cleared before the timer is touched, so a nested call finds nothing left
        // to end. iPageTimer holds either the page-load timeout or the delayed internet check, and
        // both are ended here.
        iPageTimer = nullptr;
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
}

void BaseWebViewDialog::StopAllTimers()
{
    EndPageTimer();
    if (iUsernameTimer) {
        QTimer* timer = iUsernameTimer;
        iUsernameTimer = nullptr;
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
}

void BaseWebViewDialog::StopTimer()
{
    EndPageTimer();
}

// Leaves iPageTimer and iUsernameTimer as they are. A caller that passes one of them has to clear
// the member itself, or it would point to a timer already given up.
void BaseWebViewDialog::StopAndCleanupTimer(QTimer* aTimer)
{
    if (!aTimer)
        return;
    aTimer->stop();
    RegisteredTimer::CleanupTimer(aTimer, this);
}

void BaseWebViewDialog::StartTimer()
{
    RD_TRACE(QStringLiteral("internet check in %1 ms").arg(iTimings.internetCheckDelayMs));
    // Overwrites iPageTimer without a check, so an earlier timer has to be ended first; otherwise
    // it would run on with nothing left to stop it by.
    iPageTimer = RegisteredTimer::singleShot(iTimings.internetCheckDelayMs, this,
                                             SLOT(onWebPageTimeoutCheckInternet()));
}

// --- window events -----------------------------------------------------------

void BaseWebViewDialog::closeEvent(QCloseEvent* aEvent)
{
    // A window that is already hidden, for instance behind a splash screen, does not overwrite the
    // geometry saved earlier.
    if (testAttribute(Qt::WA_WState_Visible))
        SaveWindowGeometry();
    emit resetDialog();
    QDialog::closeEvent(aEvent);
}

void BaseWebViewDialog::changeEvent(QEvent* aEvent)
{
    // Forgetting the kind makes the next update notification count as a change. After a normal
    // update, a second NormalUpdate would otherwise be dropped as a repeat; now it opens a screen
    // in the new language.
    if (aEvent && aEvent->type() == QEvent::LanguageChange)
        iApplicationUpdate = UiFacadeDefs::NoUpdate;
    QDialog::changeEvent(aEvent);
}

void BaseWebViewDialog::keyReleaseEvent(QKeyEvent* aEvent)
{
    QDialog::keyReleaseEvent(aEvent);
}

// True for an ignored update (2) and for everything above BetaUpdate (3), such as installing
// content (4) or a dismissed message (5). False for the kinds 0, 1 and 3, whose screen must
// survive a page load.
bool BaseWebViewDialog::IsNoUpdateKind() const
{
    return iApplicationUpdate == UiFacadeDefs::UpdateIgnored || iApplicationUpdate > UiFacadeDefs::BetaUpdate;
}

// --- page loading, error pages, render failures -----------------------

void BaseWebViewDialog::onLoadStarted()
{
    RD_TRACE(QStringLiteral("Enter."));
    // A load that starts while a timer is running does not extend it, so a chain of loads shares
    // one limit. With the error page loaded no timeout is set, since its expiry would only bring
    // up the error page again.
    if (!iPageTimer && !iErrorPageLoaded)
        iPageTimer = RegisteredTimer::singleShot(iTimings.pageLoadTimeoutMs, this, SLOT(onWebPageTimeout()));
}

void BaseWebViewDialog::onLoadFinished(bool aOk)
{
    RD_TRACE(QStringLiteral("load finished %1").arg(aOk));
    if (iPageLoadingStopped) {
        EndPageTimer();
        return;
    }
    if (IsNoUpdateKind() && (!iSplashScreen || !iSplashScreen->SplashScreenInRescueMode())) {
        // The window is brought forward only if a screen was really closed. A later load in a
        // window already in use therefore does not take the focus.
        if (CloseSplashScreen())
            ShowAndActiveWindow();
    }
    // The first successful load is announced once in the window's life; failed loads before it do
    // not use up the signal.
    if (!iDALaunched && aOk) {
        iDALaunched = true;
        RD_DEBUG(QStringLiteral("first page load finished"));
        emit daLaunched();
    }
    // Cleared after any finished load, the error page's own included, so the next load gets its
    // timeout again.
    iErrorPageLoaded = false;
    EndPageTimer();
}

// Unlike onLoadFinished, this closes the screen without bringing the window forward itself. An
// update screen or one in rescue mode stays open while the error page loads behind it.
void BaseWebViewDialog::onWebPageTimeout()
{
    RD_DEBUG(QStringLiteral("the page did not load within %1 ms").arg(iTimings.pageLoadTimeoutMs));
    if (IsNoUpdateKind() && (!iSplashScreen || !iSplashScreen->SplashScreenInRescueMode()))
        CloseSplashScreen();
    EndPageTimer();
    ShowErrorWebPage(false);
}

// Second stage of the timer from StartTimer: the page has missed the short delay, so an internet
// check is requested and the page gets the full load timeout from now on. With a delay of 5 s and
// a timeout of 30 s, the error page would come after 35 s.
void BaseWebViewDialog::onWebPageTimeoutCheckInternet()
{
    RD_TRACE(QStringLiteral("Enter."));
    EndPageTimer();
    iPageTimer = RegisteredTimer::singleShot(iTimings.pageLoadTimeoutMs, this, SLOT(onWebPageTimeout()));
    // iCheckInternet marks a check as already requested, so the two paths that ask for one do not
    // both emit. StopPageLoadTimer and ShowOopsMessage clear it again.
    if (!iCheckInternet) {
        iCheckInternet = true;
        emit checkInternetDizidovion();
    }
}

void BaseWebViewDialog::onCheckInternetDizidovion()
{
    if (!iCheckInternet) {
        iCheckInternet = true;
        emit checkInternetDizidovion();
    }
}

bool BaseWebViewDialog::ShowErrorWebPage(bool aStopLoading)
{
    RD_DEBUG(QStringLiteral("stop loading %1").arg(aStopLoading));
    if (aStopLoading)
        StopLoadingWebPage();
    // Ended before the error page is loaded, as the pending timeout belongs to the page being
    // given up.
    EndPageTimer();
    iErrorPageLoaded = LoadErrorPage();
    return iErrorPageLoaded;
}

void BaseWebViewDialog::StopPageLoad()
{
    StopPageLoadTimer(false);
    StopLoadingWebPage();
}

// Even when the timer is kept, the check flag is cleared, so a new internet check can be requested
// during the same wait.
void BaseWebViewDialog::StopPageLoadTimer(bool aKeepTimer)
{
    RD_TRACE(QStringLiteral("keep timer %1").arg(aKeepTimer));
    iCheckInternet = false;
    if (!aKeepTimer)
        EndPageTimer();
}

// Asks the server for the current page again with a head request, because a finished load does not
// tell the status code. The answer arrives later in onErrorCallDone, where aCheckInternet, kept in
// iCheckInternet, decides whether a status other than 503 leads to an internet check.
void BaseWebViewDialog::CheckForErrorPages(bool aCheckInternet)
{
    const QUrl url = Url();
    if (url.isEmpty()) {
        RD_DEBUG(QStringLiteral("page does not have a url"));
        return;
    }
    iCheckInternet = aCheckInternet;
    RD_DEBUG(QStringLiteral("checking %1, internet check %2").arg(LogRedaction::Url(url)).arg(aCheckInternet));
    // A child of the window, so it goes with the window if no answer comes; otherwise the two
    // handlers release it.
    auto* request = new ServerRequest(this);
    connect(request, &ServerRequest::done, this, &BaseWebViewDialog::onErrorCallDone);
    connect(request, &ServerRequest::unresponsive, this, &BaseWebViewDialog::onErrorCallUnresponsive);
    request->AddUserAgent(UserAgent());
    request->SendRequest(AccessManager(), url, "text/plain", "head", QByteArray(), true);
}

void BaseWebViewDialog::onErrorCallDone()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        return;
    const int status = request->StatusCode();
    // The request is still emitting its signal, so it may only be scheduled for deletion here.
    request->deleteLater();
    if (ShowOopsMessage(status)) {
        RD_WARNING(QStringLiteral("Rovanta page return status code %1").arg(status));
        emit showOopsMessage();
    }
}

void BaseWebViewDialog::onErrorCallUnresponsive()
{
    if (QObject* request = sender())
        request->deleteLater();
}

// Judges the status and leaves the showing to the caller. 503 returns true; any other status, 200
// included, returns false and requests an internet check if one was wanted. The wish is cleared
// either way, so it is honoured once.
bool BaseWebViewDialog::ShowOopsMessage(int aStatus)
{
    const bool oops = aStatus == 503;
    if (!oops && iCheckInternet) {
        RD_DEBUG(QStringLiteral("status %1, asking for an internet check").arg(aStatus));
        emit checkInternetDizidovion();
    }
    iCheckInternet = false;
    return oops;
}

void BaseWebViewDialog::EmitShowOopsMessage()
{
    emit showOopsMessage();
}

void BaseWebViewDialog::onRenderingPageFailed(const QString& aMessage)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (IsNoUpdateKind() && (!iSplashScreen || !iSplashScreen->SplashScreenInRescueMode()))
        CloseSplashScreen();
    EndPageTimer();

    // A message box already open under this window, such as the reload question, is brought to the
    // front instead of a second one being opened. That failure is then neither reported nor
    // followed by a relaunch.
    if (QMessageBox* open = findChild<QMessageBox*>()) {
        open->setFocusPolicy(Qt::StrongFocus);
        open->setVisible(true);
        open->activateWindow();
        open->raise();
        open->setFocus(Qt::OtherFocusReason);
        return;
    }

    // Composed now because the error is logged from a callback that may outlive the window and so
    // must not use its members.
    const QString report = aMessage + QStringLiteral(" number of retries %1").arg(iRelaunchCount);
    auto removal = SystemConfig::ScriptRemoval::None;
    {
        QSettings settings(PrefsPath(), IniFormat::Format());
        settings.beginGroup(QLatin1String(kEnvironment));
        // The flag is kept in the preferences, so the system details are reported and the scripts
        // removed on the first failure only, across restarts too, for as long as the flag stays
        // set.
        if (!settings.value(QLatin1String(kLoggedSystemDetails), false).toBool()) {
            SystemConfig::ReportSystemDetails();
            settings.setValue(QLatin1String(kLoggedSystemDetails), true);
            removal = SystemConfig::ScriptRemoval::BeforeReading;
        }
        settings.endGroup();
    }

    // The first failure relaunches without asking. Once the window was created with a relaunch
    // count of 1 or more, the user is asked instead, which keeps a page that crashes each time
    // from relaunching in a loop.
    if (iRelaunchCount <= 0)
        emit relaunchWebView();
    else
        RegisteredTimer::singleShot(iTimings.renderQuestionDelayMs, this, SLOT(onShowRenderMessage()));

    // The diagnostics come from files of the Logs folder, which may not
    // answer (a network home): a process of the program's removes the
    // scripts and reads them, and the error is logged once they are read
    // (or their wait has passed), also when this window has gone by then.
    SystemConfig::ReadReportDiagnostics(removal, [report](const SystemConfig::ReportDiagnostics& aDiagnostics) {
        const QString separator = QStringLiteral("\n\r");
        QString text = report;
        if (!aDiagnostics.dxDialog.isEmpty())
            text += separator + aDiagnostics.dxDialog;
        // The Qt part is appended even when it is empty, whereas the other two are left out with
        // their separators.
        text += separator + aDiagnostics.qtDialog;
        if (!aDiagnostics.systemProfiler.isEmpty())
            text += separator + aDiagnostics.systemProfiler;
        // The method's name is given by hand because the line is written from inside a lambda.
        RD_ERROR_AS("BaseWebViewDialog::onRenderingPageFailed", 0xa000046, ErrorExtras::None(), text);
    });
}

void BaseWebViewDialog::onShowRenderMessage()
{
    // exec runs an event loop of its own, in which this window, and the box as its child, may be
    // deleted. The guarded pointer reveals that, and the method then returns without touching any
    // member.
    QPointer<QMessageBox> box = new QMessageBox(this);
    QPushButton* yes = box->addButton(tr("Yes"), QMessageBox::YesRole);
    box->addButton(tr("No"), QMessageBox::NoRole);
    box->setWindowTitle(QCoreApplication::applicationName());
    box->setIcon(QMessageBox::Warning);
    box->setDefaultButton(yes);
    box->setText(tr("Rendering engine has crashed, do you want to reload the page?"));
    box->setFocusPolicy(Qt::StrongFocus);
    activateWindow();
    box->show();
    box->activateWindow();
    box->raise();
    box->setFocus(Qt::OtherFocusReason);
    box->exec();
    if (!box)
        return;
    // Read before the box is deleted. Anything but Yes, closing the box included, means no reload.
    const bool reload = box->clickedButton() == yes;
    delete box;
    if (reload) {
        RD_DEBUG(QStringLiteral("the user asked for a reload"));
        emit relaunchWebView();
    }
}

// --- splash screens and application updates --------------------------

void BaseWebViewDialog::ShowSplashScreen(UiFacadeDefs::ApplicationUpdate aApplicationUpdate)
{
    RD_TRACE(QStringLiteral("kind %1").arg(ApplicationUpdateToString(aApplicationUpdate)));
    hide();
    BaseSplashScreen* screen = nullptr;
    if (IsUpdateKind(aApplicationUpdate))
        screen = new CKUpdateSplashScreen(aApplicationUpdate, this);
    else
        screen = new SplashScreen(this);
    // Replaces the pointer without closing an earlier screen. NotifyApplicationUpdate closes the
    // old one before it gets here, and SetRescueProgress calls only when there is none.
    iSplashScreen = screen;
    connect(screen, &BaseSplashScreen::startInstallUpdate, this, &BaseWebViewDialog::onInstallUpdate);
    connect(screen, &BaseSplashScreen::closeDesktopApp, this, &BaseWebViewDialog::onCloseDesktopApp);
    connect(screen, &BaseSplashScreen::opened, this, &BaseWebViewDialog::onSplashScreenOpened);
    // Closing a normal or beta update screen counts as the user ignoring the update. For a
    // critical update and for plain screens closing just returns to the page, and the recorded
    // kind stays.
    if (aApplicationUpdate == UiFacadeDefs::NormalUpdate || aApplicationUpdate == UiFacadeDefs::BetaUpdate)
        connect(screen, &BaseSplashScreen::closeSplashScreen, this, &BaseWebViewDialog::onCloseApplicationUpdateScreen);
    else
        connect(screen, &BaseSplashScreen::closeSplashScreen, this, &BaseWebViewDialog::onCloseSplashScreen);

    // Comes after the connections because Show emits opened() before the screen appears, and
    // onSplashScreenOpened has to hear it.
    screen->ShowAndFixGeometry(geometry());
}

// Returns true only if a screen was open, which callers use to make their follow-up step happen
// once.
bool BaseWebViewDialog::CloseSplashScreen()
{
    if (!iSplashScreen)
        return false;
    BaseSplashScreen* screen = iSplashScreen;
    // Cleared first, so a nested call during hide or close finds no screen and does nothing.
    iSplashScreen = nullptr;
    RD_TRACE(QStringLiteral("closing the splash screen"));
    disconnect(this, nullptr, screen, nullptr);
    // Silenced before it is closed, so that closing it cannot come back as a user's request
    // through one of its signals.
    screen->blockSignals(true);
    screen->disconnect();
    screen->hide();
    screen->close();
    // Deletion is deferred because the call may come from the screen's own signal: on Escape,
    // BaseSplashScreen::keyPressEvent emits closeDesktopApp and goes on using the screen
    // afterwards.
    screen->deleteLater();
    return true;
}

// Closes nothing: true says that no screen is open, and false that one is, with its kind written
// to the log.
bool BaseWebViewDialog::CloseSplashScreenIfNotApplicationUpdate()
{
    if (!iSplashScreen)
        return true;
    RD_DEBUG(QStringLiteral("a screen of kind %1 is open")
                 .arg(ApplicationUpdateToString(iSplashScreen->ApplicationUpdateType())));
    return false;
}

void BaseWebViewDialog::CloseSplashScreenAndShowDA()
{
    CloseSplashScreen();
    ReloadPage();
    if (isHidden())
        ShowAndActiveWindow();
}

// Not a mere question: when allowed, it closes the screen. False can mean that an update is
// pending, that a rescue is running or that no screen was open.
bool BaseWebViewDialog::CanCloseSplashScreen()
{
    if (IsUpdateKind(iApplicationUpdate))
        return false;
    if (iSplashScreen && iSplashScreen->SplashScreenInRescueMode())
        return false;
    return CloseSplashScreen();
}

bool BaseWebViewDialog::IsSplashScreenActive() const
{
    return iSplashScreen != nullptr;
}

bool BaseWebViewDialog::SplashScreenInRescueMode() const
{
    return iSplashScreen && iSplashScreen->SplashScreenInRescueMode();
}

void BaseWebViewDialog::SetRescueProgress(bool aShow, const QString& aText)
{
    RD_TRACE(QStringLiteral("show %1").arg(aShow));
    if (!iSplashScreen) {
        // Ending a rescue with no screen open needs nothing; a screen is created only to show
        // progress.
        if (!aShow)
            return;
        ShowSplashScreen(UiFacadeDefs::NoUpdate);
    }
    if (!isHidden())
        hide();
    iSplashScreen->SetRescueProgress(aShow, aText);
}

void BaseWebViewDialog::RemoveModalState()
{
    if (iSplashScreen)
        iSplashScreen->RemoveModalState();
}

void BaseWebViewDialog::BringSplashScreenToFront()
{
    if (iSplashScreen)
        ActiveDialog(iSplashScreen);
}

bool BaseWebViewDialog::SuspendSplashAndTimer()
{
    bool hidden = false;
    if (iSplashScreen) {
        iSplashScreen->hide();
        // Marks the screen as hidden on purpose; IsSplashScreenSuspended reads this mark and
        // RestartSplashAndTimer removes it.
        iSplashScreen->setProperty(gLockVisibility, true);
        hidden = true;
    }
    EndPageTimer();
    RD_TRACE(QStringLiteral("screen hidden %1").arg(hidden));
    return hidden;
}

// Counterpart of SuspendSplashAndTimer, which ended the earlier timer. The wait starts afresh with
// the short internet-check delay, not with the time that was left.
void BaseWebViewDialog::RestartSplashAndTimer()
{
    RD_TRACE(QStringLiteral("Enter."));
    iPageTimer = RegisteredTimer::singleShot(iTimings.internetCheckDelayMs, this,
                                             SLOT(onWebPageTimeoutCheckInternet()));
    if (iSplashScreen) {
        iSplashScreen->setProperty(gLockVisibility, false);
        iSplashScreen->show();
    }
}

bool BaseWebViewDialog::IsSplashScreenSuspended() const
{
    return iSplashScreen && iSplashScreen->property(gLockVisibility).toBool();
}

void BaseWebViewDialog::HideSplashScreen() const
{
    if (iSplashScreen) {
        // Hidden without the lock, so the screen does not count as suspended. The page timer runs
        // on, unlike in SuspendSplashAndTimer.
        iSplashScreen->setProperty(gLockVisibility, false);
        iSplashScreen->hide();
    }
}

void BaseWebViewDialog::SetVisibleSplashScreen()
{
    if (iSplashScreen) {
        iSplashScreen->setProperty(gLockVisibility, false);
        iSplashScreen->show();
    }
}

void BaseWebViewDialog::NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate aApplicationUpdate)
{
    // Kept apart because iApplicationUpdate may change below, while the decisions rest on the kind
    // held at entry.
    const UiFacadeDefs::ApplicationUpdate current = iApplicationUpdate;
    const UiFacadeDefs::ApplicationUpdate next = aApplicationUpdate;
    RD_DEBUG(QStringLiteral("from %1 to %2")
                 .arg(ApplicationUpdateToString(current), ApplicationUpdateToString(next)));
    if (next == current)
        return;

    bool openScreen = false;
    if (next == UiFacadeDefs::ContentInstalling || next == UiFacadeDefs::NoUpdate) {
        if (iSplashScreen) {
            // When a critical update is withdrawn or starts installing with its screen open, the
            // screen is closed and closeDialog is emitted. For other kinds the open screen stays.
            if (current == UiFacadeDefs::CriticalUpdate)
                onCloseDesktopApp();
        } else {
            HideApplicationUpdateFrame();
            if (next == UiFacadeDefs::NoUpdate) {
                // Stored directly, past the check further down, so with no screen open NoUpdate
                // also wipes out UserIgnoredMessage. After that a new update can open its screen
                // again.
                iApplicationUpdate = next;
                return;
            }
        }
    } else if (IsUpdateKind(next)
               && (current == UiFacadeDefs::UpdateIgnored || current == UiFacadeDefs::ContentInstalling
                   || current == UiFacadeDefs::NoUpdate)) {
        if (next == UiFacadeDefs::CriticalUpdate)
            hide();
        iApplicationUpdate = next;
        StopLoadingWebPage();
        // A screen that already shows this kind is kept, so it is not rebuilt. The page load has
        // been stopped by then and the new kind stored.
        if (iSplashScreen && iSplashScreen->ApplicationUpdateType() == next)
            return;
        CloseSplashScreen();
        openScreen = true;
    }

    // Once the user has dismissed an update, later kinds do not replace that state. With
    // UserIgnoredMessage held and NormalUpdate arriving, no branch above matches, no screen opens
    // and the state stays as it was.
    if (iApplicationUpdate != UiFacadeDefs::UserIgnoredMessage)
        iApplicationUpdate = next;

    // Opened only after the new kind is stored, so handlers that run while the screen appears
    // already see it.
    if (openScreen) {
        ShowSplashScreen(next);
        if (iSplashScreen && !isHidden())
            hide();
    }
}

// After the user has closed the message bar, iApplicationMessage is StickyMessage and Message1 to
// Message3 are ignored. HideMessage lifts that block, so a text sent after it is shown again.
void BaseWebViewDialog::SetMessageText(UiFacadeDefs::ApplicationMessage aMessage, const QString& aText)
{
    RD_TRACE(QStringLiteral("message %1").arg(int(aMessage)));
    if (aMessage == UiFacadeDefs::HideMessage) {
        HideApplicationUpdateFrame();
        iApplicationMessage = UiFacadeDefs::HideMessage;
    } else if (aMessage >= UiFacadeDefs::Message1 && aMessage <= UiFacadeDefs::Message3
               && iApplicationMessage != UiFacadeDefs::StickyMessage) {
        SetUpdateText(aText);
        ShowApplicationUpdateFrame(false);
        iApplicationMessage = aMessage;
    }
}

QString BaseWebViewDialog::ApplicationUpdateToString(UiFacadeDefs::ApplicationUpdate aApplicationUpdate)
{
    switch (int(aApplicationUpdate)) {
    case 0: return QStringLiteral("normal update");
    case 1: return QStringLiteral("critical update");
    case 2: return QStringLiteral("ignored");
    case 3: return QStringLiteral("beta update");
    case 4: return QStringLiteral("content is installing");
    case 5: return QStringLiteral("User ignored message");
    default: return QStringLiteral("None");
    }
}

void BaseWebViewDialog::onCloseSplashScreen()
{
    CloseSplashScreenAndShowDA();
}

void BaseWebViewDialog::onCloseApplicationUpdateScreen()
{
    // Set before the screen is closed and the page reloaded, so that IsNoUpdateKind holds when the
    // reload finishes and NotifyApplicationUpdate treats the update as dismissed.
    iApplicationUpdate = UiFacadeDefs::UserIgnoredMessage;
    CloseSplashScreenAndShowDA();
    emit applicationUpdateIgnored();
}

void BaseWebViewDialog::onSplashScreenOpened()
{
    // opened() is emitted before the screen is visible, so an open credentials prompt is gone by
    // the time it appears.
    CloseAuthenticationDialog();
    emit splashScreenOpened();
}

void BaseWebViewDialog::onInstallUpdate(const QString& aUrl)
{
    // The kind is tested first, so a screen of another kind is not closed. A second request finds
    // no screen and emits nothing.
    if (IsUpdateKind(iApplicationUpdate) && CloseSplashScreen())
        emit updateApplication(aUrl);
}

void BaseWebViewDialog::onCloseDesktopApp()
{
    // closeDialog follows only if a screen was open, so a repeated request does not emit it twice.
    if (CloseSplashScreen())
        emit closeDialog();
}

void BaseWebViewDialog::onCloseUpdateMessage()
{
    HideApplicationUpdateFrame();
    iApplicationUpdate = UiFacadeDefs::UserIgnoredMessage;
    // Makes the dismissal last: SetMessageText shows no further text until HideMessage arrives.
    iApplicationMessage = UiFacadeDefs::StickyMessage;
}
