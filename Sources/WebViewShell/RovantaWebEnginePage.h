#pragma once

#include "CommonWebEnginePage.h"

#include <QPointF>
#include <QStringList>

// The main page of the web-view window and the pages the window makes for
// new windows of the page.
// - Remembers the query and authority of the URL the window loads
//   (SetQuertyAndAuthority) and can put missing query items back on a URL of
//   that authority (CheckUrlForQuery, emitting reloadUrl).
// - New windows go to the window's CreateNewPage (pop-up window or system
//   browser); with another parent no window opens.
// - A renderer that ends abnormally, crashes or is killed is reported as
//   renderingFailed("render ended with status %1 exit code %2").
// - The certificate hooks reach the web-view window's
//   SuspendSplashAndTimer, RestartSplashAndTimer and UserHasDeniedSSLErrors.
class RovantaWebEnginePage : public CommonWebEnginePage
{
    Q_OBJECT

public:
    RovantaWebEnginePage(QWebEngineProfile* aProfile, bool aOpenInSystemBrowser, QObject* aParent);
    ~RovantaWebEnginePage() override;

    void SetQuertyAndAuthority(const QString& aQuery, const QString& aAuthority);
    bool CheckUrlForQuery(const QUrl& aUrl);
    QObject* createPlugin(const QString& aClassId, const QUrl& aUrl, const QStringList& aNames,
                          const QStringList& aValues);

    QStringList QueryItems() const { return iQueryItems; }
    QString Authority() const { return iAuthority; }

signals:
    void renderingFailed(const QString& aMessage);

protected:
    QWebEnginePage* createWindow(WebWindowType aType) override;
    void SuspendSplashAndTimer(QWidget* aParentWidget) override;
    void RestartSplashAndTimer(QWidget* aParentWidget) override;
    void UserHasDeniedSSLErrors(QWidget* aParentWidget) override;

private slots:
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus aTerminationStatus, int aExitCode);
    void onScrollPositionChanged(const QPointF& aPosition);

private:
    QStringList iQueryItems;
    QString iAuthority;
};
