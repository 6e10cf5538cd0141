// The certificate questions of the main web-view window's page in the real
// web engine, on https pages of local servers with throw-away authorities
// (TestCertificates): the question and its answers, the program's own
// authorities that settle it, an error that cannot be overridden, and the
// pop-up window's lock on such a page.
#include "CommonWebEnginePage.h"
#include "RovantaWebEnginePage.h"
#include "RovantaWebEngineView.h"
#include "RovantaWebViewDialog.h"
#include "RovantaWebViewFixture.h"
#include "SSLMessageBox.h"
#include "SystemConfig.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TlsTrust.h"
#include "UrlLineEdit.h"
#include "WebPagePopupWindow.h"
#include "WebViewTestSupport.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QWebEngineView>
#include <QtTest>

class tst_CertificateQuestion : public RovantaWebViewFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { InitTestCase(); }
    void init() { Init(); }
    void cleanup() { Cleanup(); }
    void cleanupTestCase() { CleanupTestCase(); }

    void certificateQuestion();
    void programAuthoritiesSettleTheQuestion_data();
    void programAuthoritiesSettleTheQuestion();
    void nonOverridableCertificateError();
    void popupOnHttps();
};

// A server certificate from an authority the engine does not know is asked
// about: No refuses the page without an error page, Yes loads it and is
// remembered for the same server and certificate.
void tst_CertificateQuestion::certificateQuestion()
{
    TestCertificates certificates;
    QVERIFY2(certificates.create(), qPrintable(certificates.errorText()));
    TestHttpServer secure;
    QVERIFY(secure.enableTls(certificates.serverCertificate(), certificates.serverKey()));
    QVERIFY(secure.listen());
    secure.setDefaultResponse(TestHttpServer::Response::ok(kPlainPage, "text/html"));
    const QUrl url = secure.url(QStringLiteral("/secure"));

    RovantaWebViewDialog* dialog = Open();
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    {
        Answerer<SSLMessageBox> refuse(nullptr, [](SSLMessageBox* aBox) { aBox->reject(); });
        dialog->SetUrl(url);
        QVERIFY(finished.wait(20000));
        QCOMPARE(refuse.Answered(), 1);
    }
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(Requests(secure, "GET", "/secure"), 0);
    QVERIFY(!dialog->ErrorPageLoaded());
    QVERIFY(iLog->Text().contains(QLatin1String("user did not accept the SSL error")));

    finished.clear();
    {
        Answerer<SSLMessageBox> accept(nullptr, [](SSLMessageBox* aBox) { aBox->YesButton()->click(); });
        dialog->SetUrl(url);
        QTRY_COMPARE_WITH_TIMEOUT(Requests(secure, "GET", "/secure"), 1, 20000);
        QCOMPARE(accept.Answered(), 1);
    }
    QCOMPARE(dialog->Page()->AcceptedErrors().size(), 1);
    QCOMPARE(dialog->Page()->AcceptedErrors().at(0).host, QStringLiteral("127.0.0.1"));
    QCOMPARE(dialog->Page()->AcceptedErrors().at(0).port, int(secure.port()));
    QVERIFY(!dialog->Page()->AcceptedErrors().at(0).leafDigest.isEmpty());
}

// The authorities the program's own requests trust settle an authority the
// engine does not know: one added to the system's list (as a company adds
// its own) or the shipped root in the resources folder, and the page loads
// without a question. An authority nobody trusts, a trusted one's
// certificate for another name, or one that names the host only in its
// subject (which the engine, too, reports as an unknown authority) is still
// asked about (and refused here); the question names the host and the real
// reason.
void tst_CertificateQuestion::programAuthoritiesSettleTheQuestion_data()
{
    QTest::addColumn<QString>("system");  // the authority the program takes for the system's
    QTest::addColumn<QString>("shipped"); // the shipped root, "" for none
    QTest::addColumn<QString>("server"); // the server's certificate (TestCertificates name)
    QTest::addColumn<QString>("reason"); // what the question says after the host; "" when not asked
    QTest::newRow("added to the system's authorities") << "ca"
                                                       << ""
                                                       << "server"
                                                       << "";
    QTest::newRow("the shipped root") << "other"
                                      << "ca"
                                      << "server"
                                      << "";
    QTest::newRow("an authority nobody trusts") << "other"
                                                << ""
                                                << "server"
                                                << "the server's certificate comes from \"RD Test Root CA\"";
    QTest::newRow("trusted authority, other name") << "ca"
                                                   << ""
                                                   << "named"
                                                   << "is not issued for 127.0.0.1";
    QTest::newRow("trusted authority, host only in the subject")
        << "ca"
        << ""
        << "cn-only"
        << "it names no host among its subject alternative names";
}

void tst_CertificateQuestion::programAuthoritiesSettleTheQuestion()
{
    QFETCH(QString, system);
    QFETCH(QString, shipped);
    QFETCH(QString, server);
    QFETCH(QString, reason);
    const bool asked = !reason.isEmpty();
    TestCertificates certificates;
    QVERIFY2(certificates.create(), qPrintable(certificates.errorText()));
    QVERIFY2(certificates.createNamedServer({QStringLiteral("site.localhost")}), qPrintable(certificates.errorText()));
    TestCertificates::Issued cnOnly;
    cnOnly.name = QStringLiteral("cn-only");
    cnOnly.extensions = QStringLiteral("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    QVERIFY2(certificates.createIssued(cnOnly), qPrintable(certificates.errorText()));
    const auto pem = [&certificates](const QString& aName) {
        return aName == QLatin1String("ca") ? certificates.caCertificate() : certificates.otherCaCertificate();
    };
    const QString resources = SystemConfig::GetResourcesPath();
    QVERIFY(QDir().mkpath(resources));
    if (!shipped.isEmpty())
        QVERIFY(QFile::copy(pem(shipped), QDir(resources).filePath(QLatin1String(TlsTrust::kRootCertificateFile))));
    TlsTrust::SystemAuthoritiesOverride systemSet(QSslCertificate::fromPath(pem(system)));

    TestHttpServer secure;
    QVERIFY(secure.enableTls(certificates.certificate(server), certificates.key(server)));
    QVERIFY(secure.listen());
    secure.setDefaultResponse(TestHttpServer::Response::ok(kPlainPage, "text/html"));

    RovantaWebViewDialog* dialog = Open();
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    QString question;
    Answerer<SSLMessageBox> refuse(nullptr, [&question](SSLMessageBox* aBox) {
        question = aBox->text();
        aBox->reject();
    });
    dialog->SetUrl(secure.url(QStringLiteral("/secure")));
    QVERIFY(finished.wait(20000));
    QCOMPARE(refuse.Answered(), asked ? 1 : 0);
    QCOMPARE(finished.at(0).at(0).toBool(), !asked);
    QCOMPARE(Requests(secure, "GET", "/secure"), asked ? 0 : 1);
    if (asked) {
        QVERIFY2(question.contains(QStringLiteral("The certificate of 127.0.0.1 was not trusted: ")),
                 qPrintable(question));
        QVERIFY2(question.contains(reason), qPrintable(question));
    }
    // Nothing is remembered: each new connection is checked again.
    QVERIFY(dialog->Page()->AcceptedErrors().isEmpty());
}

// An error that cannot be overridden is refused at once with its report.
void tst_CertificateQuestion::nonOverridableCertificateError()
{
    RovantaWebViewDialog* dialog = Open();
    const QWebEngineCertificateError error(int(QWebEngineCertificateError::CertificateRevoked),
                                           QUrl(QStringLiteral("https://127.0.0.1:1/")), false,
                                           QStringLiteral("revoked"));
    Answerer<SSLMessageBox> any(nullptr, [](SSLMessageBox* aBox) { aBox->reject(); });
    QVERIFY(!PageHooks::CertificateError(dialog->Page(), error));
    QCOMPARE(any.Answered(), 0);
    QVERIFY(dialog->Page()->AcceptedErrors().isEmpty());
    const QString log = iLog->Text();
    QVERIFY2(log.contains(QLatin1String("SSL error could not be ignored")), qPrintable(log.right(1000)));
}


// The pop-up window on an https page of an unknown authority: the lock turns
// secure, and the certificate box does not call the server verified.
void tst_CertificateQuestion::popupOnHttps()
{
    TestCertificates certificates;
    QVERIFY2(certificates.create(), qPrintable(certificates.errorText()));
    TestHttpServer secure;
    QVERIFY(secure.enableTls(certificates.serverCertificate(), certificates.serverKey()));
    QVERIFY(secure.listen());
    secure.setDefaultResponse(TestHttpServer::Response::ok(kPlainPage, "text/html"));

    auto* popup = new WebPagePopupWindow;
    QPointer<WebPagePopupWindow> guard(popup);
    popup->show();
    {
        Answerer<SSLMessageBox> accept(nullptr, [](SSLMessageBox* aBox) { aBox->YesButton()->click(); });
        popup->View()->setUrl(secure.url(QStringLiteral("/pay")));
        QTRY_COMPARE_WITH_TIMEOUT(Requests(secure, "GET", "/pay"), 1, 20000);
    }
    QTRY_VERIFY(popup->AddressField()->LockIsSecure());

    QString shown;
    {
        Answerer<QMessageBox> read(nullptr, [&shown](QMessageBox* aBox) {
            if (qobject_cast<SSLMessageBox*>(aBox))
                return;
            shown = aBox->text();
            aBox->accept();
        });
        popup->AddressField()->LockButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
    }
    QVERIFY2(shown.startsWith(QLatin1String("not verified: ")), qPrintable(shown));
    QVERIFY(!shown.contains(QLatin1String("verified by")));
    popup->close();
    QTRY_VERIFY(guard.isNull());
}

QTEST_MAIN(tst_CertificateQuestion)
#include "tst_CertificateQuestion.moc"
