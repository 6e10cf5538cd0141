// The main web-view window, its pages and its cookie watcher in the real web
// engine, on pages of local HTTP servers: the bridge offered to the start
// origin only and over the test port's web socket, the user agent, login
// cookies kept in and restored from the (fake) keychain, new windows to the
// system browser or the pop-up window, failed and stalled loads, render
// failures, console messages, the update bar and Basic authentication. The
// certificate questions are tested in tst_CertificateQuestion.
#include "AuthenticationDialog.h"
#include "CommonWebEnginePage.h"
#include "FakeKeychain.h"
#include "LogCapture.h"
#include "NetworkAccessManager.h"
#include "PlatformFactory.h"
#include "RecordingErrorReporter.h"
#include "RovantaWebEnginePage.h"
#include "RovantaWebEngineView.h"
#include "PrivateHome.h"
#include "RovantaWebViewDialog.h"
#include "RovantaWebViewFixture.h"
#include "ScreenTestSupport.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "UrlLineEdit.h"
#include "WebEngineCookieStore.h"
#include "WebKitDizidovion.h"
#include "WebPagePopupWindow.h"
#include "WebViewTestSupport.h"

#include <QDesktopServices>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include <signal.h>

class tst_RovantaWebViewDialog : public RovantaWebViewFixture
{
    Q_OBJECT

private slots:
    void bridgeOnlyForTheStartOrigin();
    void testPortBridgeOverWebSocket();
    void testPortCookie();
    void userAgentInRequests_data();
    void userAgentInRequests();
    void loginCookiesKeptAndRestored();
    void newWindows();
    void popupWindow();
    void failedLoadProbesThePage_data();
    void failedLoadProbesThePage();
    void stalledLoadShowsTheErrorPage();
    void renderFailure_data();
    void renderFailure();
    void consoleMessagesAndStoppedLoading();
    void updateBarResizesTheView();
    void updateLinkAsksForTheUpdate();
    void basicAuthenticationPage_data();
    void basicAuthenticationPage();
    void userAgentText_data();
    void userAgentText();
    void queryItemsPutBack();
};

// Without a test port the page gets the bridge in its own world while it
// shows a document of the start URL's origin; a page of another server gets
// none, and the start origin has it again on return.
void tst_RovantaWebViewDialog::bridgeOnlyForTheStartOrigin()
{
    RovantaWebViewDialog* dialog = Open();
    QSignalSpy launched(dialog, &BaseWebViewDialog::daLaunched);
    QVERIFY(!dialog->WebChannel()->registeredObjects().isEmpty());

    dialog->SetUrl(iServer->url(QStringLiteral("/app?lang=en")));
    QCOMPARE(HandshakeAnswer(dialog->Page()), QStringLiteral("131072"));
    QVERIFY(dialog->ChannelOfferedToPage());

    dialog->Page()->runJavaScript(
        QStringLiteral("location.href = '%1';").arg(iOther->url(QStringLiteral("/elsewhere")).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->Page()->url().port(), int(iOther->port()), 20000);
    QCOMPARE(HandshakeAnswer(dialog->Page()), QStringLiteral("no channel"));
    QVERIFY(!dialog->ChannelOfferedToPage());

    dialog->Page()->runJavaScript(QStringLiteral("history.back();"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->Page()->url().port(), int(iServer->port()), 20000);
    QCOMPARE(HandshakeAnswer(dialog->Page()), QStringLiteral("131072"));
    QVERIFY(dialog->ChannelOfferedToPage());

    // The first finished load of a launch cycle is announced once.
    QCOMPARE(launched.count(), 1);
    dialog->SetLastUrl();
    QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 2, 20000);
    QTest::qWait(200);
    QCOMPARE(launched.count(), 2);
}

// With a test port the page reaches the bridge over a web socket on
// 127.0.0.1 at that port, which it learns from the "VL_WEBSOCKET_PORT"
// cookie; Close ends it, and a second Close does nothing.
void tst_RovantaWebViewDialog::testPortBridgeOverWebSocket()
{
    const quint16 port = ClosedPort();
    QVERIFY(port);
    RovantaWebViewDialog* dialog = Open(port);
    QVERIFY(!dialog->ChannelOfferedToPage());
    dialog->SetUrl(iServer->url(QStringLiteral("/app")));
    QCOMPARE(HandshakeAnswer(dialog->Page()), QStringLiteral("131072"));
    QCOMPARE(Eval(dialog->Page(), QStringLiteral("rdPort")).toString(), QString::number(port));

    QSignalSpy launched(dialog, &BaseWebViewDialog::daLaunched);
    dialog->Close();
    dialog->Close();
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!probe.waitForConnected(2000));
    emit iConnection->sendMessage(1, QStringLiteral("PING"), QString());
    QTest::qWait(200);
    QCOMPARE(launched.count(), 0);
}

// The "VL_WEBSOCKET_PORT" cookie the window sets at construction has neither
// a domain nor an origin; the engine drops such a cookie. The copy set with
// the start URL's origin is the one the engine keeps, for that host, and
// the page's first request already carries it.
void tst_RovantaWebViewDialog::testPortCookie()
{
    const quint16 port = ClosedPort();
    QVERIFY(port);
    RovantaWebViewDialog* dialog = Open(port);
    QWebEngineCookieStore* store = dialog->Profile()->cookieStore();
    QList<QNetworkCookie> added;
    connect(store, &QWebEngineCookieStore::cookieAdded, dialog,
            [&added](const QNetworkCookie& aCookie) { added << aCookie; });
    auto named = [&added](const QByteArray& aName) {
        QList<QNetworkCookie> found;
        for (const QNetworkCookie& cookie : added) {
            if (cookie.name() == aName)
                found << cookie;
        }
        return found;
    };
    // The engine handles the cookies in the order they were set: once the
    // marker set after the window's own is reported, so would that one be.
    store->setCookie(QNetworkCookie("rd_marker", "1"), iOther->url(QStringLiteral("/")));
    QTRY_COMPARE_WITH_TIMEOUT(named("rd_marker").size(), 1, 20000);
    QVERIFY(named("VL_WEBSOCKET_PORT").isEmpty());

    iServer->setResponse(QStringLiteral("/plain"), TestHttpServer::Response::ok(kPlainPage, "text/html"));
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/plain")));
    QVERIFY(finished.wait(20000));
    const QByteArray expected = "VL_WEBSOCKET_PORT=" + QByteArray::number(port);
    QCOMPARE(Requests(*iServer, "GET", "/plain"), 1);
    const QByteArray sent = LastRequest(*iServer, "GET", "/plain").header("cookie");
    QVERIFY2(sent.contains(expected), sent.constData());
    const QList<QNetworkCookie> kept = named("VL_WEBSOCKET_PORT");
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.at(0).value(), QByteArray::number(port));
    QCOMPARE(kept.at(0).domain(), iServer->url(QStringLiteral("/")).host());
}

// The profile's user agent is the one every request of the page carries,
// with " squish" only for a test port.
void tst_RovantaWebViewDialog::userAgentInRequests_data()
{
    QTest::addColumn<bool>("testPort");
    QTest::newRow("no test port") << false;
    QTest::newRow("test port") << true;
}

void tst_RovantaWebViewDialog::userAgentInRequests()
{
    QFETCH(bool, testPort);
    const int port = testPort ? ClosedPort() : 0;
    RovantaWebViewDialog* dialog = Open(port);
    iServer->setResponse(QStringLiteral("/plain"), TestHttpServer::Response::ok(kPlainPage, "text/html"));
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/plain")));
    QVERIFY(finished.wait(20000));

    const QByteArray agent = LastRequest(*iServer, "GET", "/plain").header("user-agent");
    QCOMPARE(QString::fromLatin1(agent), CommonWebEnginePage::UserAgent(port));
    QCOMPARE(dialog->UserAgent(), QString::fromLatin1(agent));
    // Linux reports itself with the system facts the rest of the application uses.
    QVERIFY2(agent.startsWith("Mozilla/5.0 (Macintosh; Intel Mac OS X"), agent.constData());
    QCOMPARE(agent.endsWith(" squish"), testPort);
}

// The login cookies a page sets: signed in at once; with consent their full
// text goes to the keychain. A later window, on a profile emptied while no
// window watched, puts them back, and the next request carries them. A
// withdrawn consent removes the items.
void tst_RovantaWebViewDialog::loginCookiesKeptAndRestored()
{
    const TestHttpServer::HeaderList tokens = {
        {"Content-Type", "text/html"},
        {"Set-Cookie", "user_token_w=tw-secret-1; Path=/; Max-Age=3600"},
        {"Set-Cookie", "user_token_s=ts-secret-2; Path=/; Max-Age=3600"},
        {"Set-Cookie", "user_logged_in=1; Path=/; Max-Age=3600"},
        {"Set-Cookie", "username=alice; Path=/; Max-Age=3600"},
    };
    TestHttpServer::Response login = TestHttpServer::Response::ok(kPlainPage, "text/html");
    login.headers = tokens;
    iServer->setResponse(QStringLiteral("/login"), login);
    TestHttpServer::Response consent = TestHttpServer::Response::ok(kPlainPage, "text/html");
    consent.headers = {{"Content-Type", "text/html"},
                       {"Set-Cookie", "consent=version:2%2Caccepted:true%2Cmarketing:false; Path=/; Max-Age=3600"}};
    iServer->setResponse(QStringLiteral("/consent"), consent);
    TestHttpServer::Response withdrawn = consent;
    withdrawn.headers = {{"Content-Type", "text/html"},
                         {"Set-Cookie", "consent=version:2%2Caccepted:false; Path=/; Max-Age=3600"}};
    iServer->setResponse(QStringLiteral("/withdraw"), withdrawn);
    iServer->setResponse(QStringLiteral("/check"), TestHttpServer::Response::ok(kPlainPage, "text/html"));
    auto item = [this](int aNumber) { return iKeychain.Data(kService, SecureStorageFactory::LoginItemName(aNumber)); };

    RovantaWebViewDialog* dialog = Open();
    QSignalSpy status(dialog, &BaseWebViewDialog::loginStatus);
    dialog->SetUrl(iServer->url(QStringLiteral("/login")));
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 20000);
    QCOMPARE(status.at(0).at(0).toBool(), true);
    QVERIFY(SystemConfig::IsUserLoggedIn());
    QCOMPARE(iKeychain.Count(), 0);
    QVERIFY(!dialog->LoginCookieStore()->CookiesAccepted());

    dialog->SetUrl(iServer->url(QStringLiteral("/consent")));
    QTRY_COMPARE_WITH_TIMEOUT(iKeychain.Count(), 4, 20000);
    QVERIFY2(item(1).startsWith("user_token_w=tw-secret-1;"), item(1).constData());
    QVERIFY2(item(4).startsWith("username=alice;"), item(4).constData());
    QVERIFY(item(2).contains("expires="));
    QVERIFY(dialog->LoginCookieStore()->CookiesAccepted());
    QCOMPARE(status.count(), 1);

    // Empty the profile while nothing watches it.
    dialog->Close();
    QTest::qWait(50);
    QSignalSpy removed(dialog->Profile()->cookieStore(), &QWebEngineCookieStore::cookieRemoved);
    dialog->Profile()->cookieStore()->deleteAllCookies();
    QTRY_VERIFY_WITH_TIMEOUT(removed.count() >= 5, 20000);
    QCOMPARE(iKeychain.Count(), 4);
    Dispose();
    QVERIFY(SystemConfig::IsUserLoggedIn());

    dialog = Open();
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/check")));
    QVERIFY(finished.wait(20000));
    const QByteArray sent = LastRequest(*iServer, "GET", "/check").header("cookie");
    for (const char* cookie : {"user_token_w=tw-secret-1", "user_token_s=ts-secret-2", "user_logged_in=1", "username=alice"})
        QVERIFY2(sent.contains(cookie), sent.constData());

    // A withdrawn consent takes the items back out of the keychain.
    dialog->SetUrl(iServer->url(QStringLiteral("/consent")));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->LoginCookieStore()->CookiesAccepted(), 20000);
    dialog->SetUrl(iServer->url(QStringLiteral("/withdraw")));
    QTRY_COMPARE_WITH_TIMEOUT(iKeychain.Count(), 0, 20000);
    QVERIFY(SystemConfig::IsUserLoggedIn());
    // Without consent the window does not keep the user signed in.
    QVERIFY(!dialog->CookiesAccepted());
    QVERIFY(!SystemConfig::IsUserLoggedIn());
}

// New windows of the page go to the system browser (http and https only),
// and the page made for one is released once it handed its URL over.
void tst_RovantaWebViewDialog::newWindows()
{
    RovantaWebViewDialog* dialog = Open();
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/app")));
    QVERIFY(finished.wait(20000));

    const QUrl target = iOther->url(QStringLiteral("/shop?item=1"));
    dialog->Page()->runJavaScript(QStringLiteral("window.open('%1');").arg(target.toString()));
    QTRY_COMPARE_WITH_TIMEOUT(iBrowser.urls.size(), 1, 20000);
    QCOMPARE(iBrowser.urls.at(0), target);
    QTRY_COMPARE(dialog->findChildren<CommonWebEnginePage*>().size(), 1);
    QCOMPARE(Requests(*iOther, "GET", "/shop?item=1"), 0);

    dialog->Page()->runJavaScript(QStringLiteral("window.open('ftp://127.0.0.1/file');"));
    QTRY_COMPARE(dialog->findChildren<CommonWebEnginePage*>().size(), 1);
    QTest::qWait(300);
    QCOMPARE(iBrowser.urls.size(), 1);
    QVERIFY(!FindPopup());
}

// With the pop-up preference a new window opens in the pop-up window: an
// off-the-record profile without the main view's cookies and without local
// storage, a read-only address field, and on the page's window.close() one
// pageClosed() and the window's end.
void tst_RovantaWebViewDialog::popupWindow()
{
    iPrefs->Set(QStringLiteral("Environment/PaymentPrototype"), true);
    TestHttpServer::Response login = TestHttpServer::Response::ok(kPlainPage, "text/html");
    login.headers = {{"Content-Type", "text/html"}, {"Set-Cookie", "main_only=yes; Path=/; Max-Age=3600"}};
    iServer->setResponse(QStringLiteral("/login"), login);
    iServer->setResponse(QStringLiteral("/pay"), TestHttpServer::Response::ok(kPlainPage, "text/html"));

    RovantaWebViewDialog* dialog = Open();
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/login")));
    QVERIFY(finished.wait(20000));

    dialog->Page()->runJavaScript(QStringLiteral("window.open('/pay', 'pay', 'left=100,top=50,width=400,height=300');"));
    QTRY_VERIFY_WITH_TIMEOUT(FindPopup(), 20000);
    WebPagePopupWindow* popup = FindPopup();
    QPointer<WebPagePopupWindow> guard(popup);
    QTRY_COMPARE_WITH_TIMEOUT(Requests(*iServer, "GET", "/pay"), 1, 20000);
    QVERIFY(iBrowser.urls.isEmpty());
    QTRY_COMPARE(dialog->findChildren<CommonWebEnginePage*>().size(), 1);
    QVERIFY(!LastRequest(*iServer, "GET", "/pay").header("cookie").contains("main_only"));
    QVERIFY(popup->Profile()->isOffTheRecord());
    QVERIFY(popup->Profile() != dialog->Profile());
    QVERIFY(!popup->Profile()->settings()->testAttribute(QWebEngineSettings::LocalStorageEnabled));
    QVERIFY(popup->AddressField()->isReadOnly());
    QTRY_COMPARE(popup->AddressField()->text(), iServer->url(QStringLiteral("/pay")).toString());
    QVERIFY(!popup->AddressField()->LockIsSecure());
    // The requested position is the view's: the window sits above it by the
    // address field.
    QTRY_COMPARE(popup->View()->minimumSize(), QSize(400, 300));
    QCOMPARE(popup->pos(), QPoint(100, 50) - popup->View()->pos());

    QSignalSpy closed(popup, &WebPagePopupWindow::pageClosed);
    popup->View()->page()->runJavaScript(QStringLiteral("window.close();"));
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
    QCOMPARE(closed.count(), 1);
}

// A page that fails to load is probed with HEAD, with the profile's user
// agent and Accept "text/plain": 503 shows the oops message only, another
// answer asks for one internet check.
void tst_RovantaWebViewDialog::failedLoadProbesThePage_data()
{
    QTest::addColumn<int>("headStatus");
    QTest::addColumn<int>("oops");
    QTest::addColumn<int>("internetChecks");
    QTest::newRow("503") << 503 << 1 << 0;
    QTest::newRow("404") << 404 << 0 << 1;
}

void tst_RovantaWebViewDialog::failedLoadProbesThePage()
{
    QFETCH(int, headStatus);
    QFETCH(int, oops);
    QFETCH(int, internetChecks);
    iServer->setHandler([headStatus](const TestHttpServer::Request& aRequest) {
        if (aRequest.method == "HEAD")
            return TestHttpServer::Response::withStatus(headStatus);
        return TestHttpServer::Response::withFault(TestHttpServer::Fault::CloseAtOnce);
    });
    RovantaWebViewDialog* dialog = Open();
    QSignalSpy oopsSpy(dialog, &BaseWebViewDialog::showOopsMessage);
    QSignalSpy checks(dialog, &BaseWebViewDialog::checkInternetDizidovion);
    QSignalSpy launched(dialog, &BaseWebViewDialog::daLaunched);
    dialog->SetUrl(iServer->url(QStringLiteral("/broken")));

    QTRY_VERIFY_WITH_TIMEOUT(Requests(*iServer, "HEAD", "/broken") >= 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(oopsSpy.count() + checks.count(), 1, 10000);
    QTest::qWait(200);
    QCOMPARE(oopsSpy.count(), oops);
    QCOMPARE(checks.count(), internetChecks);
    QCOMPARE(launched.count(), 0);
    const TestHttpServer::Request head = LastRequest(*iServer, "HEAD", "/broken");
    QCOMPARE(QString::fromLatin1(head.header("user-agent")), dialog->UserAgent());
    QCOMPARE(head.header("accept"), QByteArray("text/plain"));
}

// A page that never answers ends in the window's own error page once the
// page timer runs out; the error page escapes the address it names.
void tst_RovantaWebViewDialog::stalledLoadShowsTheErrorPage()
{
    iServer->setResponse(QStringLiteral("/stall"), TestHttpServer::Response::withFault(TestHttpServer::Fault::Stall));
    RovantaWebViewDialog* dialog = Open();
    BaseWebViewDialog::Timings timings = dialog->GetTimings();
    timings.pageLoadTimeoutMs = 800;
    dialog->SetTimings(timings);
    dialog->SetUrl(iServer->url(QStringLiteral("/stall")));
    // (The error-page flag holds only until that page has loaded: its text
    // is what tells.)
    QTRY_VERIFY_WITH_TIMEOUT(Eval(dialog->Page(), QStringLiteral("document.body ? document.body.innerText : ''"))
                                 .toString()
                                 .contains(QLatin1String("Server not found")),
                             20000);
    QVERIFY(!dialog->ChannelOfferedToPage());
    iServer->closeConnections();

    // Nothing of an address can end the markup or the link.
    const QString html = RovantaWebViewDialog::ErrorPageHtml(
        QUrl(QStringLiteral("http://user:pw@127.0.0.1:8080/\"><script>alert(1)</script>")));
    QVERIFY(!html.contains(QLatin1String("<script>")));
    QVERIFY(html.contains(QLatin1String("href=\"http://user:pw@127.0.0.1:8080/%22%3E%3Cscript%3E")));
    QVERIFY(!RovantaWebViewDialog::ErrorPageHtml(QUrl(QStringLiteral("javascript:alert(1)"))).contains(QLatin1String("href=")));
}

// A renderer that crashes or is killed: at relaunch count 0 the window asks
// for a relaunch and reports Error 0xa000046 with the termination.
void tst_RovantaWebViewDialog::renderFailure_data()
{
    QTest::addColumn<bool>("kill");
    QTest::addColumn<QString>("message");
    QTest::newRow("crashed") << false << QStringLiteral("render ended with status 2 exit code ");
    QTest::newRow("killed") << true << QStringLiteral("render ended with status 3 exit code ");
}

void tst_RovantaWebViewDialog::renderFailure()
{
    QFETCH(bool, kill);
    QFETCH(QString, message);
    iServer->setResponse(QStringLiteral("/plain"), TestHttpServer::Response::ok(kPlainPage, "text/html"));
    RovantaWebViewDialog* dialog = Open();
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    QSignalSpy relaunch(dialog, &BaseWebViewDialog::relaunchWebView);
    dialog->SetUrl(iServer->url(QStringLiteral("/plain")));
    QVERIFY(finished.wait(20000));
    RecordingErrorReporter reports;

    if (kill) {
        const qint64 pid = dialog->Page()->renderProcessPid();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    } else {
        dialog->View()->setUrl(QUrl(QStringLiteral("chrome://crash")));
    }
    QTRY_COMPARE_WITH_TIMEOUT(relaunch.count(), 1, 20000);
    // Logged once the Logs folder's diagnostics are read, off this thread.
    QTRY_COMPARE(reports.Ids(), QStringList{QStringLiteral("167772230")});
    const QString text = reports.Texts().first();
    const QRegularExpression expected(QStringLiteral("^") + QRegularExpression::escape(message)
                                      + QStringLiteral("\\d+ number of retries 0\n\r"));
    QVERIFY2(expected.match(text).hasMatch(), qPrintable(text));
}

// Console messages reach the log at Information or Warning; while loading is
// stopped the page navigates nowhere.
void tst_RovantaWebViewDialog::consoleMessagesAndStoppedLoading()
{
    iServer->setResponse(QStringLiteral("/plain"), TestHttpServer::Response::ok(kPlainPage, "text/html"));
    RovantaWebViewDialog* dialog = Open();
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/plain")));
    QVERIFY(finished.wait(20000));
    iLog->Text();

    Eval(dialog->Page(), QStringLiteral("console.info('hello info'); console.error('hello error'); 1"));
    const QString source = iServer->url(QStringLiteral("/plain")).toString();
    QString log;
    QTRY_VERIFY((log += iLog->Text()).contains(QLatin1String("hello error")));
    QVERIFY2(log.contains(QStringLiteral("|Information|CommonWebEnginePage::javaScriptConsoleMessage|console: hello info "
                                         "Line number: 1 Source ID: ")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("|Warning|CommonWebEnginePage::javaScriptConsoleMessage|console: hello error Line number: 1 Source ID: ")),
             qPrintable(log));

    QSignalSpy loading(dialog->Page(), &CommonWebEnginePage::loadingUrl);
    dialog->StopLoadingWebPage();
    dialog->Page()->runJavaScript(QStringLiteral("location.href = '/other';"));
    QTest::qWait(500);
    QCOMPARE(Requests(*iServer, "GET", "/other"), 0);
    QCOMPARE(loading.count(), 0);
    dialog->ReloadPage();
    QTRY_COMPARE_WITH_TIMEOUT(Requests(*iServer, "GET", "/plain"), 2, 20000);
    QCOMPARE(loading.count(), 1);
    QCOMPARE(loading.at(0).at(0).toUrl(), iServer->url(QStringLiteral("/plain")));
}

// The update bar takes its height from the view and gives it back.
void tst_RovantaWebViewDialog::updateBarResizesTheView()
{
    RovantaWebViewDialog* dialog = Open();
    dialog->HideApplicationUpdateFrame();
    QTRY_COMPARE(dialog->View()->height(), dialog->height());
    dialog->SetUpdateText(QStringLiteral("An update is ready."));
    dialog->ShowApplicationUpdateFrame(true);
    QVERIFY(dialog->UpdateFrameVisible());
    QTRY_VERIFY(dialog->UpdateFrame()->height() > 0);
    QCOMPARE(dialog->View()->height(), dialog->height() - dialog->UpdateFrame()->height());
    dialog->HideApplicationUpdateFrame();
    QCOMPARE(dialog->View()->height(), dialog->height());
}

// A click on the bar's update link asks for the application update with the
// link's address.
void tst_RovantaWebViewDialog::updateLinkAsksForTheUpdate()
{
    RovantaWebViewDialog* dialog = Open();
    dialog->SetUpdateText();
    dialog->ShowApplicationUpdateFrame(true);
    auto* link = dialog->UpdateFrame()->findChild<QLabel*>(QStringLiteral("labelUpdateLink"));
    QVERIFY(link);
    QTRY_VERIFY(link->isVisible() && link->width() > 0);
    QSignalSpy update(dialog, &BaseWebViewDialog::updateApplication);
    // The whole text is the link; clicks along its line reach it wherever the
    // font puts it.
    const QRect text = link->contentsRect();
    for (int x = text.left() + 2; x < text.right() && update.isEmpty(); x += 6)
        QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(x, text.center().y()));
    QCOMPARE(update.count(), 1);
    QCOMPARE(update.at(0).at(0).toString(), QStringLiteral("http://installupdate/"));
}

// A page behind HTTP Basic authentication: the prompt's answer reaches the
// server; wrong answers are asked for at most five times, then the window
// shows its error page once.
void tst_RovantaWebViewDialog::basicAuthenticationPage_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<bool>("errorPage");
    QTest::newRow("right password") << QStringLiteral("typed-pw") << 1 << false;
    QTest::newRow("wrong password") << QStringLiteral("wrong-pw") << 5 << true;
}

void tst_RovantaWebViewDialog::basicAuthenticationPage()
{
    QFETCH(QString, password);
    QFETCH(int, prompts);
    QFETCH(bool, errorPage);
    const QByteArray expected = "Basic " + QByteArray("alice:typed-pw").toBase64();
    iServer->setHandler([expected](const TestHttpServer::Request& aRequest) {
        if (aRequest.header("authorization") == expected)
            return TestHttpServer::Response::ok(kPlainPage, "text/html");
        TestHttpServer::Response denied = TestHttpServer::Response::withStatus(401, "denied");
        denied.headers = {{"WWW-Authenticate", "Basic realm=\"rd\""}, {"Content-Type", "text/plain"}};
        return denied;
    });
    RovantaWebViewDialog* dialog = Open();
    QSignalSpy launched(dialog, &BaseWebViewDialog::daLaunched);
    Answerer<AuthenticationDialog> answerer(dialog, [password](AuthenticationDialog* aPrompt) {
        aPrompt->SetUsername(QStringLiteral("alice"));
        aPrompt->SetPassword(password);
        aPrompt->onCloseDialog();
    });
    dialog->SetUrl(iServer->url(QStringLiteral("/private")));
    if (errorPage) {
        QTRY_VERIFY_WITH_TIMEOUT(dialog->ErrorPageLoaded(), 30000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 30000);
        QCOMPARE(LastRequest(*iServer, "GET", "/private").header("authorization"), expected);
    }
    QTest::qWait(300);
    QCOMPARE(answerer.Answered(), prompts);
    QCOMPARE(dialog->ErrorPageLoaded(), errorPage);
    QVERIFY(!dialog->IsAuthenticaionDialogActive());
}

// The user agent from the system facts, exactly.
void tst_RovantaWebViewDialog::userAgentText_data()
{
    QTest::addColumn<QStringList>("facts"); // system, version, processor, platform, application version
    QTest::addColumn<int>("testPort");
    QTest::addColumn<QString>("expected");
    const QString tail = QStringLiteral(" AppleWebKit/538.1 (KHTML, like Gecko) Chrome/53.0.2785.148 WebEngine/5.8 LODGE3/");
    QTest::newRow("this platform")
        << QStringList{"MacOSX", "10.9", "intel_x86_64", "xcb", "4.2.1"} << 0
        << QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10.9; x86_64)") + tail + QStringLiteral("4.2.1 Safari/538.1");
    QTest::newRow("test port")
        << QStringList{"MacOSX", "10.9", "intel_x86_64", "xcb", "4.2.1"} << 8123
        << QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10.9; x86_64)") + tail
            + QStringLiteral("4.2.1 Safari/538.1 squish");
    QTest::newRow("windows, 64-bit")
        << QStringList{"Windows", "10.0", "x64", "windows", "1"} << 0
        << QStringLiteral("Mozilla/5.0 (Windows NT 10.0; WOW64)") + tail + QStringLiteral("1 Safari/538.1");
    QTest::newRow("other system under X11, no version")
        << QStringList{"Linux", "", "intel_i686", "xcb", "1"} << 0
        << QStringLiteral("Mozilla/5.0 (X11;  Linux; i686)") + tail + QStringLiteral("1 Safari/538.1");
    QTest::newRow("other system, other platform, other processor")
        << QStringList{"Linux", "6.1", "arm64", "offscreen", "1"} << -1
        << QStringLiteral("Mozilla/5.0 (Unknown;  Linux 6.1)") + tail + QStringLiteral("1 Safari/538.1");
}

void tst_RovantaWebViewDialog::userAgentText()
{
    QFETCH(QStringList, facts);
    QFETCH(int, testPort);
    QFETCH(QString, expected);
    QCOMPARE(CommonWebEnginePage::UserAgentFor(facts.at(0), facts.at(1), facts.at(2), facts.at(3), facts.at(4), testPort),
             expected);
}

// Stored query items are put back on an address of the same authority; an
// item without "=" has nothing to put back.
void tst_RovantaWebViewDialog::queryItemsPutBack()
{
    RovantaWebViewDialog* dialog = Open();
    RovantaWebEnginePage* page = dialog->Page();
    QSignalSpy reload(page, &RovantaWebEnginePage::reloadUrl);
    page->SetQuertyAndAuthority(QStringLiteral("lang=en&flag&region=eu=x&&"), QStringLiteral("app.example:8080"));

    QVERIFY(page->CheckUrlForQuery(QUrl(QStringLiteral("http://app.example:8080/start?lang=de"))));
    QCOMPARE(reload.count(), 1);
    QCOMPARE(reload.at(0).at(0).toUrl().query(), QStringLiteral("lang=de&region=eu"));

    for (const char* unchanged : {"http://other.example:8080/start", "http://app.example:8080/cache.html",
                                  "http://app.example:8080/start?lang=de&region=us"})
        QVERIFY2(!page->CheckUrlForQuery(QUrl(QLatin1String(unchanged))), unchanged);
    QCOMPARE(reload.count(), 1);
}

QTEST_MAIN(tst_RovantaWebViewDialog)
#include "tst_RovantaWebViewDialog.moc"
