// The certificate questions of the main web-view window's page in the real
// web engine, on https pages of local servers with throw-away authorities
// (TestCertificates): the question and its answers, the program's own
// authorities that settle it, its exact text and reports, an error that
// cannot be overridden, the update screen it covers, and the pop-up
// window's lock on such a page.
#include "BaseSplashScreen.h"
#include "CertificateChainVerifier.h"
#include "CommonWebEnginePage.h"
#include "MakerNames.h"
#include "RecordingErrorReporter.h"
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
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QWebEngineView>
#include <QtTest>

namespace {

// The whole question for a description.
QString Question(const QString& aDescription)
{
    return QStringLiteral("SSL Errors:\n\n") + aDescription
        + QStringLiteral("\n\nDo you want to ignore these errors for this host?");
}

// An https server on 127.0.0.1 with the certificate aName of aCertificates
// that serves the plain page; whether it listens.
bool ServePlainPage(TestHttpServer& aServer, const TestCertificates& aCertificates,
                    const QString& aName = QStringLiteral("server"))
{
    if (!aServer.enableTls(aCertificates.certificate(aName), aCertificates.key(aName)) || !aServer.listen())
        return false;
    aServer.setDefaultResponse(TestHttpServer::Response::ok(kPlainPage, "text/html"));
    return true;
}

} // namespace

class tst_CertificateQuestion : public RovantaWebViewFixture
{
    Q_OBJECT

private slots:
    void certificateQuestion();
    void programAuthoritiesSettleTheQuestion_data();
    void programAuthoritiesSettleTheQuestion();
    void questionText_data();
    void questionText();
    void nonOverridableCertificateError();
    void updateScreenAfterQuestion_data();
    void updateScreenAfterQuestion();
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
    QVERIFY(ServePlainPage(secure, certificates));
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
// without a question, also for a host written with a dot at its end. An
// authority nobody trusts, a trusted one's certificate for another name, or
// one that names the host only in its subject (which the engine, too,
// reports as an unknown authority) is still asked about (and refused
// here); the question gives the program's own reason, which names nothing
// the certificate says.
void tst_CertificateQuestion::programAuthoritiesSettleTheQuestion_data()
{
    QTest::addColumn<QString>("system");  // the authority the program takes for the system's
    QTest::addColumn<QString>("shipped"); // the shipped root, "" for none
    QTest::addColumn<QString>("server");  // the server's certificate (TestCertificates name)
    QTest::addColumn<QString>("host");    // the page's host, "" for the server's address
    QTest::addColumn<QString>("reason");  // what the question gives; "" when not asked
    QTest::newRow("added to the system's authorities") << "ca" << "" << "server" << "" << "";
    QTest::newRow("the shipped root") << "other" << "ca" << "server" << "" << "";
    QTest::newRow("trusted authority, named host with a dot at its end")
        << "ca" << "" << "named" << "site.localhost." << "";
    QTest::newRow("an authority nobody trusts")
        << "other" << "" << "server" << ""
        << "the server's certificate comes from an authority the program does not trust";
    QTest::newRow("trusted authority, other name")
        << "ca" << "" << "named" << "" << "the server's certificate is not issued for 127.0.0.1";
    QTest::newRow("trusted authority, host only in the subject")
        << "ca" << "" << "cn-only" << ""
        << "the server's certificate is not issued for 127.0.0.1: it names no host among its subject alternative "
           "names, and a name in its subject alone is not accepted";
}

void tst_CertificateQuestion::programAuthoritiesSettleTheQuestion()
{
    QFETCH(QString, system);
    QFETCH(QString, shipped);
    QFETCH(QString, server);
    QFETCH(QString, host);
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
    QVERIFY(ServePlainPage(secure, certificates, server));
    QUrl url = secure.url(QStringLiteral("/secure"));
    if (!host.isEmpty())
        url.setHost(host);

    RovantaWebViewDialog* dialog = Open();
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    QString question;
    Answerer<SSLMessageBox> refuse(nullptr, [&question](SSLMessageBox* aBox) {
        question = aBox->text();
        aBox->reject();
    });
    dialog->SetUrl(url);
    QVERIFY(finished.wait(20000));
    QCOMPARE(question, asked ? Question(reason) : QString());
    QCOMPARE(refuse.Answered(), asked ? 1 : 0);
    QCOMPARE(finished.at(0).at(0).toBool(), !asked);
    QCOMPARE(Requests(secure, "GET", "/secure"), asked ? 0 : 1);
    // Nothing is remembered: each new connection is checked again.
    QVERIFY(dialog->Page()->AcceptedErrors().isEmpty());
}

// The question is exactly "SSL Errors:", the error's description and "Do
// you want to ignore these errors for this host?", nothing in front. It is
// reported (0xa000032) unless it names "vast" or one of the content hosts
// the web application embeds; the page's host is not in it, so that a
// page on such a host is reported like any other. A refusal is reported
// (0xa000033) with the question.
void tst_CertificateQuestion::questionText_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("reported");
    const QString domain = QLatin1String(RVL_GLOBALS::gMakerDomain);
    QTest::newRow("the engine's description")
        << "https://127.0.0.1:1/" << "The host name did not match any of the valid hosts for this certificate" << true;
    QTest::newRow("a content host's page")
        << "https://cdn." + domain + "/a.js" << "The certificate has expired." << true;
    QTest::newRow("a description naming vast") << "https://127.0.0.1:1/" << "vast ad video certificate expired" << false;
    QTest::newRow("a description naming a content host")
        << "https://127.0.0.1:1/" << "certificate of static." + domain + " expired" << false;
}

void tst_CertificateQuestion::questionText()
{
    QFETCH(QString, url);
    QFETCH(QString, description);
    QFETCH(bool, reported);
    RovantaWebViewDialog* dialog = Open();
    const QWebEngineCertificateError error(int(QWebEngineCertificateError::CertificateDateInvalid), QUrl(url), true,
                                           description);
    QString question;
    Answerer<SSLMessageBox> refuse(nullptr, [&question](SSLMessageBox* aBox) {
        question = aBox->text();
        aBox->reject();
    });
    RecordingErrorReporter reports;
    QVERIFY(!PageHooks::CertificateError(dialog->Page(), error));
    const QString expected = Question(description);
    QCOMPARE(question, expected);
    QCOMPARE(CommonWebEnginePage::Question(error, CertificateChainVerifier::Result()), expected);
    QStringList ids{QStringLiteral("167772211")};
    QStringList texts{expected + QStringLiteral(" user did not accept the SSL error")};
    if (reported) {
        ids.prepend(QStringLiteral("167772210"));
        texts.prepend(expected);
    }
    QStringList codes; // the ids without the system's version
    for (const QString& id : reports.Ids())
        codes << id.section(QLatin1Char('_'), 0, 0);
    QCOMPARE(codes, ids);
    QCOMPARE(reports.Texts(), texts);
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

// A question that comes while an update screen covers the window (the page
// behind it still loads parts of itself) hides the screen while it is
// asked; whatever the answer, the same screen is back on top, and the
// window stays behind it.
void tst_CertificateQuestion::updateScreenAfterQuestion_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("accept");
    QTest::newRow("Required Update!, No") << int(UiFacadeDefs::CriticalUpdate) << "Required Update!" << false;
    QTest::newRow("Required Update!, Yes") << int(UiFacadeDefs::CriticalUpdate) << "Required Update!" << true;
    QTest::newRow("an update, No") << int(UiFacadeDefs::NormalUpdate) << "New update released!" << false;
}

void tst_CertificateQuestion::updateScreenAfterQuestion()
{
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(bool, accept);
    RovantaWebViewDialog* dialog = Open();
    dialog->NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate(kind));
    const QPointer<BaseSplashScreen> screen = dialog->SplashScreenWidget();
    QVERIFY(screen);
    QTRY_VERIFY(screen->isVisible());
    QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("updateText"))->text(), title);
    QVERIFY(!dialog->isVisible());

    const QWebEngineCertificateError error(int(QWebEngineCertificateError::CertificateDateInvalid),
                                           QUrl(QStringLiteral("https://127.0.0.1:1/part.js")), true,
                                           QStringLiteral("The certificate has expired."));
    bool hiddenWhileAsked = false;
    Answerer<SSLMessageBox> answer(nullptr, [&](SSLMessageBox* aBox) {
        hiddenWhileAsked = screen && !screen->isVisible();
        if (accept)
            aBox->YesButton()->click();
        else
            aBox->reject();
    });
    QCOMPARE(PageHooks::CertificateError(dialog->Page(), error), accept);
    QCOMPARE(answer.Answered(), 1);
    QVERIFY(hiddenWhileAsked);

    QCOMPARE(dialog->SplashScreenWidget(), screen.data());
    QTRY_VERIFY(screen->isVisible());
    QVERIFY(!dialog->IsSplashScreenSuspended());
    QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("updateText"))->text(), title);
    QCOMPARE(dialog->CurrentApplicationUpdate(), UiFacadeDefs::ApplicationUpdate(kind));
    QVERIFY(!dialog->isVisible());
}

// The pop-up window on an https page of an unknown authority: the lock turns
// secure, and the certificate box does not call the server verified.
void tst_CertificateQuestion::popupOnHttps()
{
    TestCertificates certificates;
    QVERIFY2(certificates.create(), qPrintable(certificates.errorText()));
    TestHttpServer secure;
    QVERIFY(ServePlainPage(secure, certificates));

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
