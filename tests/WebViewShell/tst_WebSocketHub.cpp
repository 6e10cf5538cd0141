// The local web-socket hub and its self-test client with real web-socket
// clients on the loopback address.
#include "CKWebSocketServer.h"
#include "FakeTcpPeerOwner.h"
#include "PlatformFactory.h"
#include "LogCapture.h"
#include "RecordingErrorReporter.h"
#include "StalledClient.h"
#include "SystemConfig.h"
#include "TestCertificates.h"
#include "TestProcess.h"
#include "TestWebSocketClient.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

namespace {

// A client of the hub that keeps what it receives, text and binary apart.
struct Client
{
    // An origin passed here goes out as the Origin header of the handshake, which is what
    // clientsAreAdmitted varies. Without one, QWebSocket gets an empty origin.
    explicit Client(const QString& aOrigin = QString())
        : socket(aOrigin)
        , texts(&socket, &QWebSocket::textMessageReceived)
        , binaries(&socket, &QWebSocket::binaryMessageReceived)
        , gone(&socket, &QWebSocket::disconnected)
    {
    }
    // True only when the socket ends up connected. The wait runs the event loop, so a hub living
    // in the same thread can answer the handshake meanwhile. A disconnect ends the wait early,
    // otherwise it lasts at most 5 seconds.
    bool Open(const QUrl& aUrl)
    {
        socket.open(aUrl);
        // The wait also ends when the socket has already disconnected, so the state is tested once
        // more to tell success from refusal.
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState || !gone.isEmpty(); },
                               5000)
               && socket.state() == QAbstractSocket::ConnectedState;
    }
    // Each entry of the spy is the argument list of one signal, and the message is its first
    // argument. The order of arrival is kept.
    QStringList Texts() const
    {
        QStringList list;
        for (const QList<QVariant>& arguments : texts)
            list << arguments.at(0).toString();
        return list;
    }
    // Declared before the spies because members are initialised in declaration order and each spy
    // connects to this socket in the constructor.
    QWebSocket socket;
    QSignalSpy texts;
    QSignalSpy binaries;
    QSignalSpy gone;
};

// The operating-system version the error reports carry.
QString OsVersion()
{
    QString os;
    QString version;
    QString architecture;
    // The call fills all three values; only the version goes into the report ids that the tests
    // compare.
    SystemConfig::GetSystemInfo(os, version, architecture);
    return version;
}

} // namespace

class tst_WebSocketHub : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void beforeListen();
    void fanOutReachesEveryClientIncludingTheSender();
    void closeWithoutClients();
    void closeWithClients();
    void aClientLeavingWhileListeningIsQuiet();
    void deletingTheHubEndsItsConnections();
    void aHubThatCannotListen();
    void clientsAreAdmitted_data();
    void clientsAreAdmitted();
    void tooLargeAMessageEndsItsSender();
    void selfTestAgainstTheHub();
    void selfTestEndsOnTextOnly();
    void selfTestAgainstADeadUrl();
    void selfTestWhenTheHubCloses();
    void secureHub();

private:
    // Made anew by init() for every test and data row, so the certificate files that secureHub()
    // puts there are not seen by another test.
    std::unique_ptr<QTemporaryDir> iUserData;
};

void tst_WebSocketHub::init()
{
    iUserData = std::make_unique<QTemporaryDir>();
    SystemConfig::SetTestPath(iUserData->path());
}

void tst_WebSocketHub::cleanup()
{
    // The endpoint is static and outlives the hub that used it. Without this reset, the fixed port
    // set by aHubThatCannotListen() would apply to the tests after it.
    CKWebSocketServer::SetEndpoint(CKWebSocketServer::Endpoint());
    // The path is dropped before the folder is removed, so that SystemConfig does not keep
    // pointing at a deleted folder.
    SystemConfig::SetTestPath(QString());
    iUserData.reset();
}

// A hub that has not been told to listen has port 0 and an empty address, and with no clients it
// may be deleted.
void tst_WebSocketHub::beforeListen()
{
    CKWebSocketServer hub(nullptr);
    QCOMPARE(hub.Port(), quint16(0));
    QVERIFY(hub.ServerUrl().isEmpty());
    QVERIFY(hub.CanDeleteServer());
    QVERIFY(!hub.IsListening());
}

void tst_WebSocketHub::fanOutReachesEveryClientIncludingTheSender()
{
    CKWebSocketServer hub(nullptr);
    QVERIFY(hub.Listen(false));
    QCOMPARE(hub.ServerUrl(), QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(hub.Port())));
    Client a;
    Client b;
    Client c;
    QVERIFY(a.Open(hub.ServerUrl()));
    QVERIFY(b.Open(hub.ServerUrl()));
    QVERIFY(c.Open(hub.ServerUrl()));

    b.socket.sendTextMessage(QStringLiteral("from b"));
    // An empty text is still a message and must reach every client as one, not be dropped.
    b.socket.sendTextMessage(QString());
    // The length is given because the data starts with a zero byte: 00, ff, a blank and the five
    // letters of "bytes" make 8. Without it the array would end at the first byte and be empty.
    b.socket.sendBinaryMessage(QByteArray("\x00\xff bytes", 8));
    a.socket.sendTextMessage(QStringLiteral("from a, \u00e9\u4e2d"));
    for (Client* client : {&a, &b, &c}) {
        // Two texts from b and one from a make 3. Texts and binaries are recorded by separate
        // spies, so the order between the two kinds is not checked.
        QTRY_COMPARE(client->texts.count(), 3);
        QTRY_COMPARE(client->binaries.count(), 1);
        QCOMPARE(client->Texts(), (QStringList{"from b", "", "from a, \u00e9\u4e2d"}));
        QCOMPARE(client->binaries.at(0).at(0).toByteArray(), QByteArray("\x00\xff bytes", 8));
    }
    // The waits above return as soon as the counts are reached. This pause gives a message
    // delivered twice the time to show up before the counts are compared again.
    QTest::qWait(50);
    for (Client* client : {&a, &b, &c}) {
        QCOMPARE(client->texts.count(), 3);
        QCOMPARE(client->binaries.count(), 1);
    }
}

void tst_WebSocketHub::closeWithoutClients()
{
    CKWebSocketServer hub(nullptr);
    QVERIFY(hub.Listen(false));
    // Attached before Close(), so the signal is recorded whether it comes during the call or
    // later.
    QSignalSpy closed(&hub, &CKWebSocketServer::closed);
    hub.Close();
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(hub.CanDeleteServer());
    QVERIFY(!hub.IsListening());
}

// closed() comes while clients remain (CanDeleteServer false) and again once
// the last one is gone (true); the clients are closed with 1000.
void tst_WebSocketHub::closeWithClients()
{
    CKWebSocketServer hub(nullptr);
    QVERIFY(hub.Listen(false));
    Client a;
    QVERIFY(a.Open(hub.ServerUrl()));
    // This client does not leave by itself when the hub closes, so one connection remains after a
    // has gone, until Abort() below.
    StalledClient stalled(hub.Port());
    QVERIFY(stalled.IsConnected());
    QVERIFY(stalled.Feed(hub.ServerUrl()));
    QList<bool> canDelete;
    // Records what CanDeleteServer() says at the moment of each closed(), since asking afterwards
    // would show only the final state. The expected list is one or more false entries followed by
    // a single true.
    connect(&hub, &CKWebSocketServer::closed, &hub, [&] { canDelete << hub.CanDeleteServer(); });
    hub.Close();
    QTRY_COMPARE(a.gone.count(), 1);
    QCOMPARE(a.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    // Also needed for last() further down, which must not be called on an empty list.
    QVERIFY(!canDelete.isEmpty());
    QVERIFY(!canDelete.contains(true));
    QVERIFY(!hub.CanDeleteServer());
    stalled.Abort();
    QTRY_VERIFY(canDelete.last());
    // With one true in the list and the true one last, the hub announced just once that it may be
    // deleted.
    QCOMPARE(canDelete.count(true), 1);
    Client late;
    QVERIFY(!late.Open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(hub.Port()))));
}

void tst_WebSocketHub::aClientLeavingWhileListeningIsQuiet()
{
    CKWebSocketServer hub(nullptr);
    QVERIFY(hub.Listen(false));
    QSignalSpy closed(&hub, &CKWebSocketServer::closed);
    {
        Client a;
        QVERIFY(a.Open(hub.ServerUrl()));
        // The client can see itself connected before the hub has taken the connection up, hence
        // the wait rather than a plain check.
        QTRY_VERIFY(!hub.CanDeleteServer());
        a.socket.close();
        QTRY_VERIFY(hub.CanDeleteServer());
    }
    // Leaves time for a closed() that should not come: the signal belongs to Close(), not to the
    // last client leaving a hub that goes on listening.
    QTest::qWait(20);
    QCOMPARE(closed.count(), 0);
    QVERIFY(hub.IsListening());
}

// The hub owns the connections it accepted: deleting it, as its owner does
// when it goes, ends those still open instead of leaving them behind.
void tst_WebSocketHub::deletingTheHubEndsItsConnections()
{
    // Held by pointer so that the hub can be destroyed while both clients are still alive to
    // notice it.
    auto hub = std::make_unique<CKWebSocketServer>(nullptr);
    QVERIFY(hub->Listen(false));
    Client a;
    Client b;
    QVERIFY(a.Open(hub->ServerUrl()));
    QVERIFY(b.Open(hub->ServerUrl()));
    // The text arriving at b proves that the hub has taken up both connections. Being connected on
    // the client side alone would not show that, and the deletion could then come too early.
    a.socket.sendTextMessage(QStringLiteral("joined"));
    QTRY_COMPARE(b.texts.count(), 1);
    hub.reset();
    QTRY_COMPARE(a.gone.count(), 1);
    QTRY_COMPARE(b.gone.count(), 1);
}

void tst_WebSocketHub::aHubThatCannotListen()
{
    LogCapture log;
    ClosedPort taken;
    QVERIFY(taken.port());
    // Set before the hub listens, so that Listen() tries the port held by taken and fails.
    CKWebSocketServer::SetEndpoint(CKWebSocketServer::Endpoint{taken.port()});
    CKWebSocketServer hub(nullptr);
    QVERIFY(!hub.Listen(false));
    QVERIFY(!hub.IsListening());
    QVERIFY(log.Text().contains(QLatin1String("|Debug|CKWebSocketServer::Listen|Websocket server failed to listen on port")));
}

void tst_WebSocketHub::clientsAreAdmitted_data()
{
    QTest::addColumn<bool>("sameUser");
    QTest::addColumn<QString>("origin");
    // An empty refusal means the client is admitted; otherwise it is the text expected in the
    // warning that the hub logs.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("no origin") << true << "" << "";
    QTest::newRow("the file server's page") << true << "http://127.0.0.1:4711" << "";
    QTest::newRow("the start page") << true << "https://ck.vorlix.com" << "";
    // The port is part of an origin: the allowed https address has none and so means 443, which
    // 8443 does not match.
    QTest::newRow("the start page on another port") << true << "https://ck.vorlix.com:8443"
                                                    << "Refusing a web socket client from origin https://ck.vorlix.com:8443";
    QTest::newRow("another site") << true << "http://evil.test" << "Refusing a web socket client from origin http://evil.test";
    QTest::newRow("another local page") << true << "http://127.0.0.1:4712"
                                        << "Refusing a web socket client from origin http://127.0.0.1:4712";
    // No origin is sent here, so the refusal can come only from the user id of the connecting
    // process.
    QTest::newRow("another user") << false << "" << "Refusing a web socket client of user 4242";
}

void tst_WebSocketHub::clientsAreAdmitted()
{
    QFETCH(bool, sameUser);
    QFETCH(QString, origin);
    QFETCH(QString, refusal);
    auto owner = std::make_shared<Platform::FakeTcpPeerOwner>();
    owner->peerUid = sameUser ? owner->ownUid : 4242u;
    // While guard lives, the hub gets this fake when it asks who owns a connection. It has to be
    // in place before the first client connects.
    Platform::ScopedFactory<Platform::TcpPeerOwner> guard(owner);
    LogCapture log;
    CKWebSocketServer hub(nullptr);
    // Whole page addresses are passed in, with path and query, and the hub has to reduce them to
    // origins itself.
    hub.AllowOrigin(QUrl(QStringLiteral("http://127.0.0.1:4711/index.html")));
    hub.AllowOrigin(QUrl(QStringLiteral("https://ck.vorlix.com/en_GB/start?x=1")));
    QVERIFY(hub.Listen(false));
    Client member;
    // Open() stands first so that it runs in every row. Its result counts only for the same user,
    // since in the row with user 4242 the member is refused as well.
    QVERIFY(member.Open(hub.ServerUrl()) || !sameUser);
    Client candidate(origin);
    // The result is ignored: a refusal comes as a close frame after the handshake, so a refused
    // client may have been connected for a moment.
    candidate.Open(hub.ServerUrl());
    if (refusal.isEmpty()) {
        candidate.socket.sendTextMessage(QStringLiteral("hello"));
        QTRY_COMPARE(member.texts.count(), 1);
        QTRY_COMPARE(candidate.texts.count(), 1);
        QVERIFY(!log.Text().contains(QLatin1String("|Warning|")));
    } else {
        QTRY_COMPARE(candidate.gone.count(), 1);
        QCOMPARE(candidate.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QVERIFY2(log.Text().contains(QStringLiteral("|Warning|CKWebSocketServer::onNewDizidovion|") + refusal),
                 qPrintable(refusal));
        // A refusal must leave admitted clients alone. With another user the member was turned
        // away too, so there is nobody to ask.
        if (sameUser) {
            member.socket.sendTextMessage(QStringLiteral("still here"));
            QTRY_COMPARE(member.texts.count(), 1);
        }
        // By now the member's text has made its round, so a candidate still in the hub's list
        // would have been sent it.
        QCOMPARE(candidate.texts.count(), 0);
    }
}

void tst_WebSocketHub::tooLargeAMessageEndsItsSender()
{
    CKWebSocketServer hub(nullptr);
    QVERIFY(hub.Listen(false));
    Client sender;
    Client other;
    QVERIFY(sender.Open(hub.ServerUrl()));
    QVERIFY(other.Open(hub.ServerUrl()));
    // One byte above the limit, the smallest size that has to be refused.
    sender.socket.sendBinaryMessage(QByteArray(int(CKWebSocketServer::kMaxMessageBytes) + 1, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(sender.gone.count(), 1, 10000);
    QCOMPARE(sender.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    other.socket.sendTextMessage(QStringLiteral("after"));
    // Once this text has arrived, the binary count below is meaningful: the oversized message was
    // sent earlier and was not passed on.
    QTRY_COMPARE(other.texts.count(), 1);
    QCOMPARE(other.binaries.count(), 0);
}

// Against the hub: one greeting, echoed to all; the client closes with 1000
// on the echo and reports closed once.
void tst_WebSocketHub::selfTestAgainstTheHub()
{
    RecordingErrorReporter reports;
    CKWebSocketServer hub(nullptr);
    QVERIFY(hub.Listen(false));
    // The watcher joins before the self-test starts, so the greeting cannot pass unseen.
    Client watcher;
    QVERIFY(watcher.Open(hub.ServerUrl()));
    TestWebSocketClient test(hub.ServerUrl(), nullptr);
    // The spy comes after the constructor has started the connection, but the socket makes
    // progress only in the event loop, which first runs in the wait below.
    QSignalSpy closed(&test, &TestWebSocketClient::closed);
    QTRY_COMPARE(closed.count(), 1);
    QTRY_VERIFY(hub.CanDeleteServer() == false);   // the watcher is still in
    QTest::qWait(50);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(watcher.Texts(), QStringList{QStringLiteral("CK say hello")});
    QVERIFY(reports.Ids().isEmpty());
}

void tst_WebSocketHub::selfTestEndsOnTextOnly()
{
    // A peer that answers binary first, then text.
    QWebSocketServer peer(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    QPointer<QWebSocket> side;
    QSignalSpy greeting(&peer, &QWebSocketServer::newConnection);
    QStringList received;
    connect(&peer, &QWebSocketServer::newConnection, &peer, [&] {
        side = peer.nextPendingConnection();
        // Handed over without a parent: the peer server keeps it.
        side->setParent(&peer);
        // Connected as soon as the connection is handed over, before the greeting is read, so that
        // the greeting is not missed.
        connect(side, &QWebSocket::textMessageReceived, &peer, [&](const QString& aText) { received << aText; });
    });
    TestWebSocketClient test(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(peer.serverPort())), nullptr);
    QSignalSpy closed(&test, &TestWebSocketClient::closed);
    QTRY_COMPARE(received, QStringList{QStringLiteral("CK say hello")});
    side->sendBinaryMessage("binary");
    // The binary message must not end the self-test, and only a pause can show that nothing
    // happens.
    QTest::qWait(100);
    QCOMPARE(closed.count(), 0);
    QSignalSpy peerGone(side.data(), &QWebSocket::disconnected);
    side->sendTextMessage(QStringLiteral("anything"));
    QTRY_COMPARE(closed.count(), 1);
    QTRY_COMPARE(peerGone.count(), 1);
    // The code received from the self-test client: it closed the connection normally after the
    // text, although that text was not its own greeting.
    QCOMPARE(side->closeCode(), QWebSocketProtocol::CloseCodeNormal);
}

void tst_WebSocketHub::selfTestAgainstADeadUrl()
{
    LogCapture log;
    RecordingErrorReporter reports;
    ClosedPort dead;
    TestWebSocketClient test(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(dead.port())), nullptr);
    QSignalSpy closed(&test, &TestWebSocketClient::closed);
    QTRY_COMPARE(closed.count(), 1);
    QTest::qWait(50);
    QCOMPARE(closed.count(), 1);
    // arg() writes the number in decimal, so 0xa00003d gives an id of the form 167772221_ followed
    // by the system version.
    QCOMPARE(reports.Ids(), QStringList{QStringLiteral("%1_%2").arg(0xa00003d).arg(OsVersion())});
    const QString text = log.Text();
    // The compared text stops before the reason, whose wording comes from Qt and the system.
    QVERIFY(text.contains(QStringLiteral("|%1|Error|TestWebSocketClient::TestWebSocketClient|Test websocket failed error: %2 reason ")
                              .arg(0xa00003d).arg(QAbstractSocket::ConnectionRefusedError)));
    QCOMPARE(text.count(QLatin1String("|Error|")), 1);
}

void tst_WebSocketHub::selfTestWhenTheHubCloses()
{
    // A peer that keeps the greeting to itself, then goes.
    QWebSocketServer peer(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    QSignalSpy arrived(&peer, &QWebSocketServer::newConnection);
    TestWebSocketClient test(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(peer.serverPort())), nullptr);
    QSignalSpy closed(&test, &TestWebSocketClient::closed);
    QTRY_COMPARE(arrived.count(), 1);
    // Taken over by the test. Being declared after peer, it is destroyed before the server it came
    // from.
    std::unique_ptr<QWebSocket> side(peer.nextPendingConnection());
    QVERIFY(side);
    QTest::qWait(100);
    QCOMPARE(closed.count(), 0);   // no timer: it waits
    // This time the peer ends the connection, and the client must still report closed() exactly
    // once.
    side->close(QWebSocketProtocol::CloseCodeGoingAway);
    QTRY_COMPARE(closed.count(), 1);
    QTest::qWait(50);
    QCOMPARE(closed.count(), 1);
}

// Secure mode takes the user's own certificate and key; a key that others
// may read is refused. The self-test accepts the hub's own self-signed
// certificate and nothing else.
void tst_WebSocketHub::secureHub()
{
    TestCertificates certificates;
    QVERIFY2(certificates.createSelfSigned(QStringLiteral("rvlwss")), qPrintable(certificates.errorText()));
    const QString crt = iUserData->filePath(QStringLiteral("localhost.crt"));
    const QString key = iUserData->filePath(QStringLiteral("localhost.key"));
    QVERIFY(QFile::copy(certificates.selfSignedCertificate(), crt));
    QVERIFY(QFile::copy(certificates.selfSignedKey(), key));

    // With the key readable by group and others, Listen(true) must fail. The certificate itself is
    // valid, so the permissions are the only obstacle.
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    {
        LogCapture log;
        CKWebSocketServer hub(nullptr);
        QVERIFY(!hub.Listen(true));
        QVERIFY(log.Text().contains(QLatin1String("|Warning|CKWebSocketServer::Listen|the key")));
    }
    // setPermissions() replaces the whole set, which takes the two extra read rights away again.
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
    RecordingErrorReporter reports;
    CKWebSocketServer hub(nullptr);
    QVERIFY(hub.Listen(true));
    QCOMPARE(hub.ServerUrl().scheme(), QStringLiteral("wss"));
    QSignalSpy joined(&hub, &CKWebSocketServer::closed);
    TestWebSocketClient test(hub.ServerUrl(), nullptr);
    QSignalSpy closed(&test, &TestWebSocketClient::closed);
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
    QVERIFY2(reports.Ids().isEmpty(), qPrintable(reports.Texts().join(QLatin1Char('\n'))));

    // The hub presenting another certificate than the user's own: the
    // self-test refuses it.
    TestCertificates other;
    QVERIFY(other.createSelfSigned(QStringLiteral("other")));
    // QFile::copy() does not overwrite, so the old certificate has to be removed first. The hub is
    // not restarted, and only the file that the self-test compares with changes.
    QVERIFY(QFile::remove(crt));
    QVERIFY(QFile::copy(other.selfSignedCertificate(), crt));
    TestWebSocketClient refused(hub.ServerUrl(), nullptr);
    QSignalSpy refusedClosed(&refused, &TestWebSocketClient::closed);
    QTRY_COMPARE_WITH_TIMEOUT(refusedClosed.count(), 1, 10000);
    // The list was empty after the first self-test, so this one report belongs to the refused one.
    QCOMPARE(reports.Ids().count(), 1);
}

// No test here needs a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(tst_WebSocketHub)
#include "tst_WebSocketHub.moc"
