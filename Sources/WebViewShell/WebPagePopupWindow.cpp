/*
 * Builds a small browser window from an address field, a view and a private profile, and lets the
 * page's signals drive it. URL, title and icon changes flow into the window, geometry requests
 * place it, and a close request ends it. A click on the lock starts a separate HEAD request to the
 * page's URL; TLS errors are gathered on the reply and turned into text when it finishes. Visited
 * URLs are collected so that the destructor can remove their traces before view and profile go.
 */
#include "WebPagePopupWindow.h"

#include "Log.h"
#include "LogRedaction.h"
#include "PopupWebEnginePage.h"
#include "RovantaWebEngineView.h"
#include "UrlLineEdit.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace {
// Name of the dynamic property in which a reply carries its TLS error texts from sslErrors to
// onRequestFinished.
const char kTlsErrors[] = "rdTlsErrors";
}

WebPagePopupWindow::WebPagePopupWindow()
    : QWidget(nullptr)
    , iUrlLineEdit(new UrlLineEdit(this))
    , iView(new RovantaWebEngineView(this))
    , iOwnProfile(new QWebEngineProfile(this))
    , iCertificateAccess(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose, true);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(iUrlLineEdit);
    layout->addWidget(iView);

    // Set on the profile before the page is made, so the page starts out with local storage off.
    iOwnProfile->settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    auto* page = new PopupWebEnginePage(iOwnProfile, false, iView);
    iView->setPage(page);
    iView->setFocus();
    iView->ShowContextMenu(true);
    iUrlLineEdit->setReadOnly(true);

    connect(iUrlLineEdit, &UrlLineEdit::checkSSLCertificate, this, &WebPagePopupWindow::onCheckSSLCertificate);
    connect(iView, &QWebEngineView::titleChanged, this, &QWidget::setWindowTitle);
    connect(iView, &QWebEngineView::urlChanged, this, &WebPagePopupWindow::onSetUrl);
    connect(page, &QWebEnginePage::iconChanged, this, &WebPagePopupWindow::onIconChanged);
    connect(page, &QWebEnginePage::geometryChangeRequested, this, &WebPagePopupWindow::onGeometryChangeRequested);
    connect(page, &QWebEnginePage::windowCloseRequested, this, &WebPagePopupWindow::onClosePage);
    connect(page, &QWebEnginePage::renderProcessTerminated, this, &WebPagePopupWindow::onRenderViewProcessTerminated);
    connect(page, &QWebEnginePage::loadFinished, this, &WebPagePopupWindow::onLoadFinished);
    connect(iView, &QWebEngineView::loadProgress, this, &WebPagePopupWindow::onLoadProgress);
    connect(page, &QWebEnginePage::renderProcessTerminated, this, &WebPagePopupWindow::onRenderProcessTerminated);
}

WebPagePopupWindow::~WebPagePopupWindow()
{
    if (QWebEnginePage* page = iView->page()) {
        page->history()->clear();
        // Takes back the visited links recorded by onSetUrl, one URL at a time.
        for (const QUrl& url : qAsConst(iVisitedUrls))
            iOwnProfile->clearVisitedLinks({url});
    }
    // The page goes before its profile.
    delete iUrlLineEdit;
    delete iView;
    // Without a parent the profile is no longer deleted along with the window's children;
    // deleteLater leaves it to the event loop, after the view is gone.
    iOwnProfile->setParent(nullptr);
    iOwnProfile->deleteLater();
}

void WebPagePopupWindow::onSetUrl(const QUrl& url)
{
    RD_TRACE(QStringLiteral("url %1").arg(LogRedaction::Url(url)));
    iUrlLineEdit->SetUrl(url);
    iVisitedUrls.append(url);
}

void WebPagePopupWindow::onIconChanged(const QIcon& aIcon)
{
    // A page without an icon gets the default image back, so the icon of the previous page does
    // not stay.
    iUrlLineEdit->SetFavIcon(aIcon.isNull() ? QIcon(QStringLiteral(":images/defaulticon.png")) : aIcon);
}

void WebPagePopupWindow::onGeometryChangeRequested(const QRect& aNewGeometry)
{
    RD_TRACE(QStringLiteral("geometry %1,%2 %3x%4")
                 .arg(aNewGeometry.x()).arg(aNewGeometry.y()).arg(aNewGeometry.width()).arg(aNewGeometry.height()));
    // The requested rectangle is meant for the view, not the window. For 800x600 at 100,200 with
    // the view 28 pixels below the window's top, the window moves to 100,172. The resize to 0,0 is
    // held at the layout's minimum, about 800x628, so the window shrinks or grows to fit the view.
    iView->setMinimumSize(aNewGeometry.width(), aNewGeometry.height());
    move(aNewGeometry.topLeft() - iView->pos());
    resize(0, 0);
    show();
}

void WebPagePopupWindow::onClosePage()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Emitted before close(), because closing also schedules the deletion of this window.
    emit pageClosed();
    close();
}

void WebPagePopupWindow::onCheckSSLCertificate()
{
    // Made at the first click and reused afterwards; as a child it goes with the window.
    if (!iCertificateAccess)
        iCertificateAccess = new QNetworkAccessManager(this);
    const QUrl url = iView->page() ? iView->page()->url() : QUrl();
    RD_TRACE(QStringLiteral("certificate of %1").arg(LogRedaction::Url(url)));
    QNetworkReply* reply = iCertificateAccess->head(QNetworkRequest(url));
    // The reply is the lambda's context, so the connection ends with it. Texts are appended since
    // the signal can come more than once for a reply. Nothing is ignored here, so a request with
    // TLS errors fails, and finished still follows.
    connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>& aErrors) {
        QStringList texts = reply->property(kTlsErrors).toStringList();
        for (const QSslError& error : aErrors)
            texts.append(error.errorString());
        reply->setProperty(kTlsErrors, texts);
    });
    connect(reply, &QNetworkReply::finished, this, &WebPagePopupWindow::onRequestFinished);
}

QString WebPagePopupWindow::CertificateText(QNetworkReply* aReply, const QStringList& aErrors)
{
    // A null reply is treated like one without a certificate. With neither certificate nor errors,
    // as for a plain http page, the text is empty; with errors they are listed whether or not a
    // certificate came; only a certificate without errors names its issuer.
    const QSslCertificate certificate = aReply ? aReply->sslConfiguration().peerCertificate() : QSslCertificate();
    if (certificate.isNull())
        return aErrors.isEmpty() ? QString() : QStringLiteral("not verified: ") + aErrors.join(QStringLiteral("; "));
    if (!aErrors.isEmpty())
        return QStringLiteral("not verified: ") + aErrors.join(QStringLiteral("; "));
    return QStringLiteral("verified by ") + certificate.issuerInfo(QSslCertificate::Organization).join(QString());
}

void WebPagePopupWindow::onRequestFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // A direct call has no sender and ends here.
    if (!reply)
        return;
    // The deletion waits for the event loop, so the reply can still be read for the text below.
    reply->deleteLater();
    const QString text = CertificateText(reply, reply->property(kTlsErrors).toStringList());
    RD_TRACE(QStringLiteral("certificate text %1").arg(text));
    QMessageBox box;
    box.setText(text);
    // exec() runs a loop of its own, and the slot returns only after the user has closed the box.
    box.exec();
}

void WebPagePopupWindow::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus terminationStatus,
                                                   int exitCode)
{
    RD_TRACE(QStringLiteral("status %1, exit code %2").arg(int(terminationStatus)).arg(exitCode));
}

void WebPagePopupWindow::onRenderViewProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus terminationStatus,
                                                       int exitCode)
{
    RD_TRACE(QStringLiteral("view status %1, exit code %2").arg(int(terminationStatus)).arg(exitCode));
}

void WebPagePopupWindow::onLoadFinished(bool aOk)
{
    RD_TRACE(QStringLiteral("load finished %1").arg(aOk));
}

void WebPagePopupWindow::onLoadProgress(int aProgress)
{
    RD_TRACE(QStringLiteral("progress %1").arg(aProgress));
}
