#pragma once
// The fixture of the tests of the main web-view window in the real web
// engine, on pages of local HTTP servers: a private home for the named
// profile, the fake keychain, the URLs handed to the system browser, the
// log, two local servers that serve the bridge page, and one window at a
// time (Open), closed after every test function. A test class derives from
// RovantaWebViewFixture, whose slots initTestCase, init, cleanup and
// cleanupTestCase Qt Test calls for it.
#include "CommonWebEnginePage.h"
#include "FakeKeychain.h"
#include "LogCapture.h"
#include "NetworkAccessManager.h"
#include "PageDriver.h"
#include "PlatformFactory.h"
#include "PrivateHome.h"
#include "RovantaWebViewDialog.h"
#include "ScreenTestSupport.h"
#include "TestHttpServer.h"
#include "WebKitDizidovion.h"
#include "WebPagePopupWindow.h"
#include "WebViewTestSupport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

inline const QString kService = QStringLiteral("Vorlix Rovanta Dizidov");

// A page that reaches the published object: over the engine's transport,
// or, when the window told it a test port by cookie, over a web socket to
// 127.0.0.1 at that port. rdHandshake ends as Handshake()'s answer or the
// reason there was none.
inline const QByteArray kBridgePage = R"(<html><head><title>app</title><script src="/qwebchannel.js"></script></head>
<body>app<script>
var rdHandshake = null;
function rdCookie(name) {
    var match = document.cookie.match(new RegExp('(?:^|; )' + name + '=([^;]*)'));
    return match ? match[1] : null;
}
function rdChannel(channel) {
    channel.objects.WebKitDizidovion.Handshake(function (answer) { rdHandshake = answer; });
}
var rdPort = rdCookie('VL_WEBSOCKET_PORT');
if (rdPort) {
    var socket = new WebSocket('ws://127.0.0.1:' + rdPort);
    socket.onopen = function () { new QWebChannel(socket, rdChannel); };
    socket.onerror = function () { rdHandshake = 'socket error'; };
} else if (typeof qt === 'undefined' || !qt.webChannelTransport) {
    rdHandshake = 'no channel';
} else {
    new QWebChannel(qt.webChannelTransport, rdChannel);
}
</script></body></html>)";

inline const QByteArray kPlainPage = "<html><head><title>plain</title></head><body>plain page</body></html>";

// The result of a script in a page, or an invalid value after the timeout.
inline QVariant Eval(QWebEnginePage* aPage, const QString& aScript, int aTimeoutMs = 10000)
{
    return PageDriver(aPage).Eval(aScript, aTimeoutMs);
}

// Waits until the page's rdHandshake is set and returns it as text.
inline QString HandshakeAnswer(QWebEnginePage* aPage)
{
    QVariant answer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        answer = Eval(aPage, QStringLiteral("rdHandshake"), 2000);
        if (answer.isValid() && !answer.isNull())
            return answer.toString();
        QTest::qWait(20);
    }
    return QStringLiteral("(no answer)");
}

inline int Requests(const TestHttpServer& aServer, const QByteArray& aMethod, const QByteArray& aPath)
{
    int count = 0;
    for (const TestHttpServer::Request& request : aServer.requests())
        count += request.method == aMethod && request.path == aPath ? 1 : 0;
    return count;
}

inline TestHttpServer::Request LastRequest(const TestHttpServer& aServer, const QByteArray& aMethod, const QByteArray& aPath)
{
    const QList<TestHttpServer::Request> requests = aServer.requests();
    for (int i = requests.size() - 1; i >= 0; --i) {
        if (requests.at(i).method == aMethod && requests.at(i).path == aPath)
            return requests.at(i);
    }
    return TestHttpServer::Request();
}

// A port on 127.0.0.1 that nothing listens on.
inline quint16 ClosedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

inline WebPagePopupWindow* FindPopup()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<WebPagePopupWindow*>(widget))
            return found;
    }
    return nullptr;
}

// Calls the protected certificate hook of a page.
struct PageHooks : CommonWebEnginePage
{
    static bool CertificateError(CommonWebEnginePage* aPage, const QWebEngineCertificateError& aError)
    {
        return (aPage->*(&PageHooks::certificateError))(aError);
    }
};

// The URLs handed to the system browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& aUrl) { urls << aUrl; }
};

class RovantaWebViewFixture : public QObject
{
    Q_OBJECT

protected slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

protected:

    RovantaWebViewDialog* Open(int aTestPort = 0);
    void Dispose();
    void ServeBoth(TestHttpServer& aServer);

    PrivateHome iHome; // the named profile writes below the user's data folder
    Platform::FakeKeychain iKeychain;
    // The login items and credentials go to the fake for the whole run.
    Platform::ScopedFactory<Platform::IKeychain> iKeychainInstalled{iKeychain};
    UrlRecorder iBrowser;
    std::unique_ptr<LogCapture> iLog;
    std::unique_ptr<PrefsFolder> iPrefs;
    std::unique_ptr<RecordedLevels> iLevels;
    std::unique_ptr<TestHttpServer> iServer;
    std::unique_ptr<TestHttpServer> iOther;
    std::unique_ptr<NetworkAccessManager> iNetwork;
    std::unique_ptr<WebKitDizidovion> iConnection;
    QPointer<RovantaWebViewDialog> iDialog;
    QByteArray iChannelScript;
};

inline void RovantaWebViewFixture::initTestCase()
{
    QVERIFY(iHome.IsValid());

    QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    iChannelScript = script.readAll();

    BaseWebViewDialog::Timings timings = ShortTimings();
    timings.pageLoadTimeoutMs = 30000; // real pages; the stall test shortens it
    BaseWebViewDialog::SetDefaultTimings(timings);
    for (const char* scheme : {"http", "https", "ftp", "file"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &iBrowser, "open");
    iLog.reset(new LogCapture);
}

inline void RovantaWebViewFixture::cleanupTestCase()
{
    for (const char* scheme : {"http", "https", "ftp", "file"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

inline void RovantaWebViewFixture::ServeBoth(TestHttpServer& aServer)
{
    aServer.setResponse(QStringLiteral("/qwebchannel.js"),
                        TestHttpServer::Response::ok(iChannelScript, "application/javascript"));
    aServer.setDefaultResponse(TestHttpServer::Response::ok(kBridgePage, "text/html"));
}

inline void RovantaWebViewFixture::init()
{
    iPrefs.reset(new PrefsFolder);
    iLevels.reset(new RecordedLevels);
    iKeychain.Clear();
    iBrowser.urls.clear();
    iServer.reset(new TestHttpServer);
    QVERIFY(iServer->listen());
    ServeBoth(*iServer);
    iOther.reset(new TestHttpServer);
    QVERIFY(iOther->listen());
    ServeBoth(*iOther);
    iNetwork.reset(new NetworkAccessManager(nullptr));
    iConnection.reset(new WebKitDizidovion(nullptr, nullptr));
    iLog->Text();
}

inline void RovantaWebViewFixture::Dispose()
{
    if (!iDialog)
        return;
    iDialog->Close();
    delete iDialog;
    // The profile goes with deleteLater; the next window makes it anew.
    QTest::qWait(50);
}

inline void RovantaWebViewFixture::cleanup()
{
    Dispose();
    const QString log = iLog->Text();
    // Cookie values stay out of the log.
    for (const char* secret : {"tw-secret-1", "ts-secret-2"})
        QVERIFY2(!log.contains(QLatin1String(secret)), secret);
    iConnection.reset();
    iNetwork.reset();
    iOther.reset();
    iServer.reset();
    iLevels.reset();
    iPrefs.reset();
}

inline RovantaWebViewDialog* RovantaWebViewFixture::Open(int aTestPort)
{
    iDialog = new RovantaWebViewDialog(iConnection.get(), iNetwork.get(), UiFacadeDefs::NoUpdate, kService, aTestPort,
                                       0, nullptr);
    iDialog->show();
    return iDialog;
}
