#include "BaseWebViewDialog.h"

#include "CKUpdateSplashScreen.h"
#include "Logger.h"
#include "ServerRequest.h"
#include "SplashScreen.h"
#include "SystemConfig.h"

#include <QCloseEvent>
#include <QSettings>

namespace {

bool IsUpdateKind(UiFacadeDefs::ApplicationUpdate aKind)
{
    return aKind == UiFacadeDefs::NormalUpdate || aKind == UiFacadeDefs::CriticalUpdate
           || aKind == UiFacadeDefs::BetaUpdate;
}

} // namespace

BaseWebViewDialog::BaseWebViewDialog(WebKitDizidovion* aConnection, UiFacadeDefs::ApplicationUpdate aKind,
                                     int aRelaunchCount, QWidget* aParent)
    : QDialog(aParent)
    , iApplicationUpdate(aKind)
    , iPageLoadingStopped(false)
    , iDALaunched(false)
    , iWebDizidovion(aConnection)
    , iRelaunchCount(aRelaunchCount)
    , iErrorPageLoaded(false)
    , iCheckAfterFailedLoad(false)
    , iClosing(false)
{
    setWindowFlags(Qt::Window);
}

BaseWebViewDialog::~BaseWebViewDialog() = default;

void BaseWebViewDialog::ActiveDialog(QWidget* aWidget)
{
    if (!aWidget)
        return;
    aWidget->setFocusPolicy(Qt::StrongFocus);
    aWidget->activateWindow();
    aWidget->raise();
}

void BaseWebViewDialog::ShowSplashScreen(UiFacadeDefs::ApplicationUpdate aKind)
{
    if (iSplashScreen)
        return;
    BaseSplashScreen* screen = nullptr;
    if (IsUpdateKind(aKind)) {
        screen = new CKUpdateSplashScreen(aKind, this);
        connect(screen, &BaseSplashScreen::closeSplashScreen, this, &BaseWebViewDialog::onCloseApplicationUpdateScreen);
    } else {
        screen = new SplashScreen(this);
        connect(screen, &BaseSplashScreen::closeSplashScreen, this, &BaseWebViewDialog::onCloseSplashScreen);
    }
    iSplashScreen = screen;
    connect(screen, &BaseSplashScreen::closeDesktopApp, this, &BaseWebViewDialog::onCloseDesktopApp);
    connect(screen, &BaseSplashScreen::startInstallUpdate, this, &BaseWebViewDialog::onInstallUpdate);
    connect(screen, &BaseSplashScreen::opened, this, &BaseWebViewDialog::onSplashScreenOpened);
    screen->ShowAndFixGeometry(geometry());
    hide();
}

bool BaseWebViewDialog::CloseSplashScreen()
{
    if (!iSplashScreen)
        return false;
    BaseSplashScreen* screen = iSplashScreen;
    iSplashScreen = nullptr;
    disconnect(screen, nullptr, this, nullptr);
    disconnect(this, nullptr, screen, nullptr);
    screen->blockSignals(true);
    screen->hide();
    screen->close();
    screen->deleteLater();
    return true;
}

bool BaseWebViewDialog::CloseSplashScreenIfNotApplicationUpdate()
{
    if (!iSplashScreen)
        return true;
    RD_DEBUG(QStringLiteral("a screen of kind %1 is open").arg(iSplashScreen->ApplicationUpdateType()));
    return false;
}

void BaseWebViewDialog::CloseSplashScreenAndShowDA()
{
    CloseSplashScreen();
    ReloadPage();
    if (isHidden()) {
        show();
        ActiveDialog(this);
    }
}

bool BaseWebViewDialog::IsSplashScreenActive() const
{
    return !iSplashScreen.isNull();
}

bool BaseWebViewDialog::SplashScreenInRescueMode() const
{
    return iSplashScreen && iSplashScreen->SplashScreenInRescueMode();
}

void BaseWebViewDialog::BringSplashScreenToFront()
{
    ActiveDialog(iSplashScreen);
}

void BaseWebViewDialog::RemoveModalState()
{
    if (iSplashScreen)
        iSplashScreen->RemoveModalState();
}

void BaseWebViewDialog::SetRescueProgress(bool aShow, const QString& aMessage)
{
    if (!iSplashScreen && aShow)
        ShowSplashScreen(UiFacadeDefs::NoUpdate);
    if (iSplashScreen)
        iSplashScreen->SetRescueProgress(aShow, aMessage);
}

void BaseWebViewDialog::NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate aKind)
{
    RD_DEBUG(QStringLiteral("update kind %1 while %2").arg(aKind).arg(iApplicationUpdate));
    iApplicationUpdate = aKind;
}

void BaseWebViewDialog::SetMessageText(UiFacadeDefs::ApplicationMessage aKind, const QString& aText)
{
    RD_DEBUG(QStringLiteral("message %1 %2").arg(aKind).arg(aText));
}

bool BaseWebViewDialog::IsAuthenticaionDialogActive() const
{
    return false;
}

void BaseWebViewDialog::CloseAuthenticationDialog()
{
}

void BaseWebViewDialog::SetOriginalURL(const QUrl& aUrl)
{
    iUrl = aUrl;
    iPageLoadingStopped = true;
}

void BaseWebViewDialog::SetStartDesktopApp(bool aStart)
{
    QSettings settings(SystemConfig::GetPrefsIniPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Notifications/StartDesktopApp"), aStart);
}

bool BaseWebViewDialog::HasActiveWindowOrFocus() const
{
    return isActiveWindow() || hasFocus();
}

void BaseWebViewDialog::CheckForErrorPages(bool aAfterFailedLoad)
{
    const QUrl url = Url();
    if (url.isEmpty()) {
        RD_DEBUG(QStringLiteral("page does not have a url"));
        return;
    }
    iCheckAfterFailedLoad = aAfterFailedLoad;
    auto* request = new ServerRequest(this);
    request->AddUserAgent(UserAgent());
    connect(request, &ServerRequest::done, this, &BaseWebViewDialog::onErrorCallDone);
    connect(request, &ServerRequest::unresponsive, this, &BaseWebViewDialog::onErrorCallUnresponsive);
    request->SendRequest(AccessManager(), url, "text/plain", "head", QByteArray(), true);
}

void BaseWebViewDialog::onErrorCallDone()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        return;
    const int status = request->StatusCode();
    request->deleteLater();
    if (status == 503) {
        RD_WARNING(QStringLiteral("the page answers 503"));
        emit showOopsMessage();
    } else if (iCheckAfterFailedLoad) {
        emit checkInternetDizidovion();
    }
    iCheckAfterFailedLoad = false;
}

void BaseWebViewDialog::onErrorCallUnresponsive()
{
}

void BaseWebViewDialog::StopPageLoadTimer(bool aInternetUp)
{
    RD_DEBUG(QStringLiteral("internet up %1").arg(aInternetUp));
}

void BaseWebViewDialog::StopPageLoad()
{
    StopLoadingWebPage();
    StopTimer();
}

void BaseWebViewDialog::StopTimer()
{
}

void BaseWebViewDialog::StopAllTimers()
{
}

void BaseWebViewDialog::EmitShowOopsMessage()
{
    emit showOopsMessage();
}

bool BaseWebViewDialog::CookiesAccepted() const
{
    return false;
}

void BaseWebViewDialog::onLoadStarted()
{
}

void BaseWebViewDialog::onLoadFinished(bool aOk)
{
    if (iPageLoadingStopped) {
        StopTimer();
        return;
    }
    if (!IsUpdateKind(iApplicationUpdate) && !SplashScreenInRescueMode()) {
        CloseSplashScreen();
        show();
        ActiveDialog(this);
    }
    if (aOk && !iDALaunched) {
        iDALaunched = true;
        emit daLaunched();
    }
    StopTimer();
}

void BaseWebViewDialog::onInstallUpdate(const QString& aUrl)
{
    if (IsUpdateKind(iApplicationUpdate) && CloseSplashScreen())
        emit updateApplication(aUrl);
}

void BaseWebViewDialog::onCloseDesktopApp()
{
    if (CloseSplashScreen())
        emit closeDialog();
}

void BaseWebViewDialog::onUrlChanged(const QUrl& aUrl)
{
    iLastUrl = aUrl;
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

void BaseWebViewDialog::onCloseSplashScreen()
{
    CloseSplashScreenAndShowDA();
}

void BaseWebViewDialog::onCloseApplicationUpdateScreen()
{
    iApplicationUpdate = UiFacadeDefs::UserIgnoredMessage;
    CloseSplashScreenAndShowDA();
    emit applicationUpdateIgnored();
}

void BaseWebViewDialog::onSplashScreenOpened()
{
    CloseAuthenticationDialog();
    emit splashScreenOpened();
}

void BaseWebViewDialog::closeEvent(QCloseEvent* aEvent)
{
    QDialog::closeEvent(aEvent);
    if (!iClosing) {
        iClosing = true;
        emit resetDialog();
    }
}
