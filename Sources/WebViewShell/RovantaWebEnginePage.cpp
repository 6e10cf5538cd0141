/*
 * Ties a web page to the dialog that owns it. Requests from the engine (a new window, a
 * certificate question) are passed to the dialog found by a cast of the parent or of the given
 * widget, and are dropped when the cast fails. Separately, the page keeps the query and authority
 * handed to SetQuertyAndAuthority, against which CheckUrlForQuery measures later addresses.
 */
#include "RovantaWebEnginePage.h"

#include "Log.h"
#include "LogRedaction.h"
#include "RovantaWebViewDialog.h"
#include "UrlQueryManager.h"

#include <QUrlQuery>

RovantaWebEnginePage::RovantaWebEnginePage(QWebEngineProfile* aProfile, bool aOpenInSystemBrowser, QObject* aParent)
    : CommonWebEnginePage(aProfile, aOpenInSystemBrowser, aParent)
{
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &RovantaWebEnginePage::onRenderProcessTerminated);
    connect(this, &QWebEnginePage::scrollPositionChanged, this, &RovantaWebEnginePage::onScrollPositionChanged);
}

RovantaWebEnginePage::~RovantaWebEnginePage() = default;

void RovantaWebEnginePage::SetQuertyAndAuthority(const QString& aQuery, const QString& aAuthority)
{
    // An empty query splits into one empty item; that item has no "=", so CheckUrlForQuery passes
    // over it.
    iQueryItems = aQuery.split(QLatin1Char('&'));
    iAuthority = aAuthority;
}

bool RovantaWebEnginePage::CheckUrlForQuery(const QUrl& aUrl)
{
    // The authority includes user info and port, so the same host on another port is left alone.
    if (aUrl.authority() != iAuthority)
        return false;
    if (aUrl.path(QUrl::FullyDecoded).contains(QLatin1String("cache.html")))
        return false;
    const QUrlQuery given(aUrl.query());
    QUrl copy(aUrl);
    bool added = false;
    for (const QString& item : qAsConst(iQueryItems)) {
        const QStringList parts = item.split(QLatin1Char('='));
        // An item without "=" has no value part: nothing is made up for it.
        if (parts.size() < 2)
            continue;
        const QString& name = parts.at(0);
        RD_TRACE(QStringLiteral("query item %1").arg(name));
        // A value already in the URL wins, even if it differs. With "a=1&b=2" remembered, a URL
        // with "b=5" gets a=1 added and keeps b=5; one with both names is unchanged and the result
        // is false.
        if (!given.hasQueryItem(name)) {
            UrlQueryManager::AddQueryParameter(copy, name, parts.at(1));
            added = true;
        }
    }
    if (!added)
        return false;
    RD_DEBUG(QStringLiteral("corrected url %1").arg(LogRedaction::Url(copy)));
    emit reloadUrl(copy);
    return true;
}

QObject* RovantaWebEnginePage::createPlugin(const QString&, const QUrl&, const QStringList&, const QStringList&)
{
    return nullptr;
}

QWebEnginePage* RovantaWebEnginePage::createWindow(WebWindowType aType)
{
    RD_DEBUG(QStringLiteral("window type %1").arg(int(aType)));
    if (auto* dialog = qobject_cast<RovantaWebViewDialog*>(parent()))
        return dialog->CreateNewPage();
    // A null page tells the engine that no window is opened for the request.
    return nullptr;
}

void RovantaWebEnginePage::SuspendSplashAndTimer(QWidget* aParentWidget)
{
    if (auto* dialog = qobject_cast<RovantaWebViewDialog*>(aParentWidget))
        dialog->SuspendSplashAndTimer();
}

void RovantaWebEnginePage::RestartSplashAndTimer(QWidget* aParentWidget)
{
    if (auto* dialog = qobject_cast<RovantaWebViewDialog*>(aParentWidget))
        dialog->RestartSplashAndTimer();
}

void RovantaWebEnginePage::UserHasDeniedSSLErrors(QWidget* aParentWidget)
{
    if (auto* dialog = qobject_cast<RovantaWebViewDialog*>(aParentWidget))
        dialog->UserHasDeniedSSLErrors();
}

void RovantaWebEnginePage::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus aTerminationStatus,
                                                     int aExitCode)
{
    RD_DEBUG(QStringLiteral("status %1, exit code %2").arg(int(aTerminationStatus)).arg(aExitCode));
    // A normal end is no failure. A crash has status 2, so exit code 11 would be reported as
    // "render ended with status 2 exit code 11".
    if (aTerminationStatus == QWebEnginePage::NormalTerminationStatus)
        return;
    emit renderingFailed(QStringLiteral("render ended with status %1 exit code %2")
                             .arg(int(aTerminationStatus))
                             .arg(aExitCode));
}

void RovantaWebEnginePage::onScrollPositionChanged(const QPointF& aPosition)
{
    RD_TRACE(QStringLiteral("scroll position %1 %2").arg(aPosition.x()).arg(aPosition.y()));
}
