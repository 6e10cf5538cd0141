#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;
class QSslError;
class QWebEngineProfile;
class RovantaWebEngineView;
class UrlLineEdit;

// The pop-up browser window for new windows of the page (prefs.ini
// [Environment] PaymentPrototype true): a read-only address field over a
// view, on an off-the-record profile of its own with local storage off, so
// it shares no cookies or stored data with the main view. It opens no
// further windows. The lock button names the issuer of the server's
// certificate when the connection had no TLS errors ("verified by ..."),
// otherwise "not verified: " with the errors. Deletes itself when closed;
// has no parent. GUI thread only.
class WebPagePopupWindow : public QWidget
{
    Q_OBJECT

public:
    WebPagePopupWindow();
    ~WebPagePopupWindow() override;

    RovantaWebEngineView* View() const { return iView; }
    UrlLineEdit* AddressField() const { return iUrlLineEdit; }
    QWebEngineProfile* Profile() const { return iOwnProfile; }
    const QList<QUrl>& VisitedUrls() const { return iVisitedUrls; }

    // The text of the certificate box for a finished reply.
    static QString CertificateText(QNetworkReply* aReply, const QStringList& aErrors);

signals:
    void pageClosed();

private slots:
    void onSetUrl(const QUrl& url);
    void onClosePage();
    void onGeometryChangeRequested(const QRect& aNewGeometry);
    void onIconChanged(const QIcon& aIcon);
    void onCheckSSLCertificate();
    void onRequestFinished();
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus terminationStatus, int exitCode);
    void onRenderViewProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus terminationStatus,
                                       int exitCode);
    void onLoadFinished(bool aOk);
    void onLoadProgress(int aProgress);

private:
    UrlLineEdit* iUrlLineEdit;
    RovantaWebEngineView* iView;
    QWebEngineProfile* iOwnProfile;
    QList<QUrl> iVisitedUrls;
    QNetworkAccessManager* iCertificateAccess;
};
