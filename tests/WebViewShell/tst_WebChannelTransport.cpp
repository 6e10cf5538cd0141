// CKWebChannelTransport and CKWebSocketClient with real web-socket clients on
// the loopback address.
#include "CKWebChannelTransport.h"
#include "CKWebSocketClient.h"
#include "FakeTcpPeerOwner.h"
#include "PlatformFactory.h"
#include "LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

// Runs a real web-socket server and its clients in one process, and checks how connections become
// transports and how messages pass through them. Channel bundles the server, the CKWebSocketClient
// that accepts from it and a spy on the accepted transports; a test opens a QWebSocket as peer and
// gets the matching transport back from Connect. JSON then travels from peer to transport as
// messageReceived and back through sendMessage. Both ends share one event loop, so nothing arrives
// until a test waits, and the waiting macros are part of the logic.
Q_DECLARE_METATYPE(CKWebChannelTransport*)

namespace {

// A test channel as the web-view window runs it: a server on 127.0.0.1 with
// the client on it.
struct Channel
{
    // The order of the members matters: the client takes the server's address and the spy watches
    // the client, so they are built in that order and destroyed in reverse. The spy therefore
    // exists before the first connection can be accepted.
    Channel()
        : server(QStringLiteral("CK WebChannel Server"), QWebSocketServer::NonSecureMode)
        , client(&server, nullptr)
        , connected(&client, &CKWebSocketClient::clientDizidoved)
    {
        // Port 0 lets the system pick a free port, so runs side by side do not collide. Url reads
        // the chosen port afterwards and is useful only once listening has begun.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    }
    QUrl Url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())); }

    // A peer connected and accepted; its transport.
    CKWebChannelTransport* Connect(QWebSocket& aPeer)
    {
        // The count is taken before opening, so a second call waits for its own connection and is
        // not satisfied by an earlier one. After five seconds without success the result is null,
        // which callers must check.
        const int before = connected.count();
        aPeer.open(Url());
        // Both ends: the server's side is accepted before the peer has read
        // the handshake's answer.
        if (!QTest::qWaitFor([&] { return connected.count() > before && aPeer.state() == QAbstractSocket::ConnectedState; },
                             5000))
            return nullptr;
        // The newest emission belongs to this peer as long as connections are opened one after
        // another, as the tests do.
        return connected.last().at(0).value<CKWebChannelTransport*>();
    }

    QWebSocketServer server;
    CKWebSocketClient client;
    QSignalSpy connected;
};

} // namespace

class tst_WebChannelTransport : public QObject
{
    Q_OBJECT

private slots:
    // A signal spy stores arguments by their runtime type, so the pointer type is registered
    // before the first Channel creates its spy.
    void initTestCase() { qRegisterMetaType<CKWebChannelTransport*>(); }
    void incoming_data();
    void incoming();
    void outgoingIsCompactJson();
    void nothingIsSentAfterClose();
    void aTransportGoesWithItsConnection();
    void anOlderConnectionEndingKeepsTheLiveOne();
    void deletingTheClientEndsItsConnections();
    void clientsAreAdmitted_data();
    void clientsAreAdmitted();
    void tooLargeAMessageEndsTheConnection();
};

void tst_WebChannelTransport::incoming_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("warning");   // empty: one messageReceived
    QTest::newRow("object") << R"({"type":6,"id":2,"args":["a",1]})" << QString();
    QTest::newRow("array") << "[1,2]" << "|Warning|CKWebChannelTransport::onTextMessageReceived|Received JSON message that is not an object: [1,2]";
    // The expected text stops after "Error is ", so the wording of the JSON parser's own message
    // is not fixed by the test.
    QTest::newRow("no JSON") << "plain words" << "|Warning|CKWebChannelTransport::onTextMessageReceived|Failed to parse text message as JSON object: plain words Error is ";
    QTest::newRow("empty") << "" << "|Warning|CKWebChannelTransport::onTextMessageReceived|Failed to parse text message as JSON object:  Error is ";
}

void tst_WebChannelTransport::incoming()
{
    QFETCH(QString, text);
    QFETCH(QString, warning);
    LogCapture log;
    Channel channel;
    QWebSocket peer;
    CKWebChannelTransport* transport = channel.Connect(peer);
    QVERIFY(transport);
    QSignalSpy received(transport, &QWebChannelAbstractTransport::messageReceived);
    log.Text();
    peer.sendTextMessage(text);
    // A PING-like second message shows that the first one has been handled.
    peer.sendTextMessage(QStringLiteral("{\"marker\":true}"));
    // One web socket delivers messages in order, so once the marker has arrived the first text has
    // been either passed on or refused.
    QTRY_VERIFY(!received.isEmpty() && received.last().at(0).toJsonObject().contains(QStringLiteral("marker")));
    // A valid object gives two signals, the text and the marker. A refused text gives one, the
    // marker alone, which also shows that bad input does not end the connection.
    if (warning.isEmpty()) {
        QCOMPARE(received.count(), 2);
        QCOMPARE(received.at(0).at(0).toJsonObject(), QJsonDocument::fromJson(text.toUtf8()).object());
        // The signal names the transport it came from, which is how a web channel knows where to
        // send its answer.
        QCOMPARE(received.at(0).at(1).value<QWebChannelAbstractTransport*>(), transport);
        QVERIFY(!log.Text().contains(QLatin1String("|Warning|")));
    } else {
        QCOMPARE(received.count(), 1);
        QVERIFY2(log.Text().contains(warning), qPrintable(warning));
    }
}

void tst_WebChannelTransport::outgoingIsCompactJson()
{
    Channel channel;
    QWebSocket peer;
    QSignalSpy texts(&peer, &QWebSocket::textMessageReceived);
    CKWebChannelTransport* transport = channel.Connect(peer);
    QVERIFY(transport);
    // Nested arrays and objects are included because those are what an indented format would
    // spread over several lines.
    const QJsonObject message{{QStringLiteral("type"), 3},
                              {QStringLiteral("data"), QJsonArray{1, QStringLiteral("two"), QJsonObject{{"x", true}}}}};
    transport->sendMessage(message);
    QTRY_COMPARE(texts.count(), 1);
    const QString text = texts.at(0).at(0).toString();
    QCOMPARE(text, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    QVERIFY(!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1String("  ")));
}

void tst_WebChannelTransport::nothingIsSentAfterClose()
{
    LogCapture log;
    Channel channel;
    QWebSocket peer;
    QSignalSpy texts(&peer, &QWebSocket::textMessageReceived);
    QSignalSpy gone(&peer, &QWebSocket::disconnected);
    CKWebChannelTransport* transport = channel.Connect(peer);
    QVERIFY(transport);
    QCOMPARE(channel.client.Transport(), transport);
    log.Text();
    channel.client.Close();
    // Still usable for the rest of this event: the send is dropped quietly.
    transport->sendMessage(QJsonObject{{QStringLiteral("late"), 1}});
    // Closing the transport after its client has already closed must be harmless; the peer still
    // sees a single disconnect.
    transport->Close();
    QTRY_COMPARE(gone.count(), 1);
    // A message that was wrongly sent could arrive a little later, so the test waits briefly
    // before it counts none.
    QTest::qWait(50);
    QCOMPARE(texts.count(), 0);
    QVERIFY(!log.Text().contains(QLatin1String("|Warning|")));
    // Closing the client also stops the server, so no new peer can connect afterwards.
    QVERIFY(!channel.server.isListening());
}

void tst_WebChannelTransport::aTransportGoesWithItsConnection()
{
    Channel channel;
    QWebSocket peer;
    QPointer<CKWebChannelTransport> transport = channel.Connect(peer);
    QVERIFY(transport);
    // The transport is a child of its socket, so watching the parent shows whether the whole
    // connection is released or only the transport.
    QPointer<QObject> socket = transport->parent();
    QVERIFY(socket);
    QCOMPARE(channel.connected.count(), 1);
    peer.close();
    // The waits are separate because the client's pointer, the transport and the socket need not
    // go in the same turn of the event loop.
    QTRY_VERIFY(!channel.client.Transport());
    QTRY_VERIFY(transport.isNull());
    // The connection's socket goes too.
    QTRY_VERIFY(socket.isNull());
    QCOMPARE(channel.connected.count(), 1);
}

// The client forgets its transport only when that transport's own
// connection ends.
void tst_WebChannelTransport::anOlderConnectionEndingKeepsTheLiveOne()
{
    Channel channel;
    QWebSocket older;
    QWebSocket newer;
    QPointer<CKWebChannelTransport> first = channel.Connect(older);
    QPointer<CKWebChannelTransport> second = channel.Connect(newer);
    QVERIFY(first && second);
    // A newer connection replaces the older one as the client's current transport, but both stay
    // open.
    QCOMPARE(channel.client.Transport(), second.data());
    older.close();
    QTRY_VERIFY(first.isNull());
    QCOMPARE(channel.client.Transport(), second.data());

    QSignalSpy texts(&newer, &QWebSocket::textMessageReceived);
    // Sending through the remaining transport shows that it still works, beyond the pointer being
    // unchanged.
    channel.client.Transport()->sendMessage(QJsonObject{{QStringLiteral("still"), true}});
    QTRY_COMPARE(texts.count(), 1);
    newer.close();
    QTRY_VERIFY(!channel.client.Transport());
}

// The client owns the connections it accepted, older ones included:
// deleting it, as the window does when it goes, ends those still open.
void tst_WebChannelTransport::deletingTheClientEndsItsConnections()
{
    // Held by pointer so that the test can choose the moment of destruction. The peers and their
    // spies live outside it and survive to see the disconnects.
    auto channel = std::make_unique<Channel>();
    QWebSocket older;
    QWebSocket newer;
    QVERIFY(channel->Connect(older));
    QVERIFY(channel->Connect(newer));
    QSignalSpy olderGone(&older, &QWebSocket::disconnected);
    QSignalSpy newerGone(&newer, &QWebSocket::disconnected);
    channel.reset();
    QTRY_COMPARE(olderGone.count(), 1);
    QTRY_COMPARE(newerGone.count(), 1);
}

// Admission needs both the right user and an acceptable origin: the last row has a loopback origin
// and is still refused. An absent origin is accepted, and the host must match as a whole, without
// regard to case, so a longer name beginning with the loopback address does not pass.
void tst_WebChannelTransport::clientsAreAdmitted_data()
{
    QTest::addColumn<QString>("owner");   // same, other, unknown
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("refusal"); // empty: admitted
    QTest::newRow("own user, no origin") << "same" << "" << "";
    QTest::newRow("own user, page on 127.0.0.1") << "same" << "http://127.0.0.1:8123" << "";
    QTest::newRow("own user, page on localhost") << "same" << "http://LocalHost" << "";
    QTest::newRow("own user, https on [::1]") << "same" << "https://[::1]:9000" << "";
    QTest::newRow("another site") << "same" << "http://evil.test" << "Refusing a web socket client from origin http://evil.test";
    QTest::newRow("a host that starts like loopback") << "same" << "http://127.0.0.1.evil.test" << "Refusing a web socket client from origin http://127.0.0.1.evil.test";
    QTest::newRow("opaque origin") << "same" << "null" << "Refusing a web socket client from origin null";
    QTest::newRow("file page") << "same" << "file://" << "Refusing a web socket client from origin file://";
    QTest::newRow("another user") << "other" << "" << "Refusing a web socket client of user 4242";
    QTest::newRow("user unknown") << "unknown" << "http://127.0.0.1" << "Refusing a web socket client whose user is unknown";
}

void tst_WebChannelTransport::clientsAreAdmitted()
{
    QFETCH(QString, owner);
    QFETCH(QString, origin);
    QFETCH(QString, refusal);
    auto peerOwner = std::make_shared<Platform::FakeTcpPeerOwner>();
    peerOwner->ownUid = 1000;
    if (owner == QLatin1String("other"))
        peerOwner->peerUid = 4242u;
    else if (owner == QLatin1String("unknown"))
        peerOwner->peerUid = std::nullopt;
    // The fake replaces the real lookup for the length of this test, and it is installed before
    // the Channel so that the client finds it.
    Platform::ScopedFactory<Platform::TcpPeerOwner> guard(peerOwner);
    LogCapture log;
    Channel channel;
    QWebSocket peer(origin);
    QSignalSpy gone(&peer, &QWebSocket::disconnected);
    QSignalSpy texts(&peer, &QWebSocket::textMessageReceived);
    peer.open(channel.Url());
    // Either state ends the wait, because a refused peer may complete its handshake first and be
    // disconnected right after.
    QTRY_VERIFY(peer.state() == QAbstractSocket::ConnectedState || !gone.isEmpty());
    if (refusal.isEmpty()) {
        QTRY_COMPARE(channel.connected.count(), 1);
        QVERIFY(channel.client.Transport());
        channel.client.Transport()->sendMessage(QJsonObject{{QStringLiteral("ok"), 1}});
        QTRY_COMPARE(texts.count(), 1);
        QVERIFY(!log.Text().contains(QLatin1String("|Warning|")));
    } else {
        QTRY_COMPARE(gone.count(), 1);
        // A refusal is a proper web-socket close with the policy code, so the peer can tell it
        // from a lost connection. No transport is ever announced.
        QCOMPARE(peer.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QCOMPARE(channel.connected.count(), 0);
        QVERIFY(!channel.client.Transport());
        QVERIFY2(log.Text().contains(QStringLiteral("|Warning|CKWebSocketClient::onHandleNewDizidovion|") + refusal),
                 qPrintable(refusal));
    }
    // The question was asked about this very connection.
    QVERIFY(!peerOwner->questions.isEmpty());
    QCOMPARE(peerOwner->questions.last().localPort, channel.server.serverPort());
}

void tst_WebChannelTransport::tooLargeAMessageEndsTheConnection()
{
    Channel channel;
    QWebSocket peer;
    QSignalSpy gone(&peer, &QWebSocket::disconnected);
    CKWebChannelTransport* transport = channel.Connect(peer);
    QVERIFY(transport);
    QSignalSpy received(transport, &QWebChannelAbstractTransport::messageReceived);
    // The wrapping adds eight characters, six before the filler and two after it, so the message
    // is just kMaxMessageBytes + 8 bytes long and exceeds the limit by little.
    const QString big = QStringLiteral("{\"a\":\"%1\"}").arg(QString(int(CKWebSocketClient::kMaxMessageBytes), QLatin1Char('x')));
    peer.sendTextMessage(big);
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 10000);
    // The text is valid JSON, so its size is the only reason for it not to be passed on.
    QCOMPARE(received.count(), 0);
}

// No widgets are involved, so a core application is enough; it supplies the event loop that the
// sockets need.
QTEST_GUILESS_MAIN(tst_WebChannelTransport)
#include "tst_WebChannelTransport.moc"
