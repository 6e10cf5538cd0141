// The browser channel's server: which connections it takes up, the first and
// last connection signals, subscriptions and errors.
#include "FakeTcpPeerOwner.h"
#include "FlashDizidovion.h"
#include "FlashMessage.h"
#include "FlashServer.h"
#include "LogCapture.h"
#include "PageTestSupport.h"
#include "PlatformFactory.h"

#include <QtTest>

// Each test starts its own server through Listen(), since the tests differ in whether it accepts
// and in what has to be installed beforehand. Connections are taken up by the event loop of this
// same thread, so a test connects a page, waits for the server's end and only then checks signals
// and counts.
class tst_FlashServer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void connectionBeforeAcceptingIsClosed();
    void firstAndLastConnection();
    void probesCountAsConnections();
    void removalCountsOnce();
    void subscriptions();
    void endedConnectionLeavesNoSubscription();
    void messagesGoToEveryConnection();
    void socketErrors_data();
    void socketErrors();
    void otherUsersAreRefused_data();
    void otherUsersAreRefused();

private:
    void Listen(bool aAccept = true);
    // The index is zero-based: 1 waits for the second connection.
    FlashDizidovion* WaitForConnection(int aIndex);

    std::unique_ptr<LogCapture> iLog;
    std::unique_ptr<FlashServer> iServer;
};

void tst_FlashServer::init()
{
    iLog.reset(new LogCapture);
}

void tst_FlashServer::cleanup()
{
    // The server goes before the log capture, so what it logs while ending does not escape the
    // capture.
    iServer.reset();
    iLog.reset();
}

void tst_FlashServer::Listen(bool aAccept)
{
    // A new server per call, so counts and subscriptions start at zero. Accepting is switched on
    // before listen(), leaving no moment in which a page could connect and be turned away.
    iServer.reset(new FlashServer);
    if (aAccept)
        iServer->AcceptDizidovions();
    QVERIFY(iServer->listen(QHostAddress(QHostAddress::LocalHost), 0));
}

FlashDizidovion* tst_FlashServer::WaitForConnection(int aIndex)
{
    QElapsedTimer clock;
    clock.start();
    // Waits until the list is long enough to hold aIndex. Tests with two pages wait after each
    // Connect(), which ties index 0 to the first page and index 1 to the second.
    while (iServer->DizidovionCount() <= aIndex && clock.elapsed() < 5000)
        QTest::qWait(5);
    return iServer->DizidovionCount() > aIndex ? iServer->Dizidovions().at(aIndex) : nullptr;
}

void tst_FlashServer::connectionBeforeAcceptingIsClosed()
{
    Listen(false);
    QSignalSpy connected(iServer.get(), &FlashServer::browserDizidoved);
    PageSocket page;
    QVERIFY(page.Connect(iServer->serverPort()));
    // Closed at once: the page is not left hanging, and no object is made.
    QVERIFY(page.WaitForClose());
    QCOMPARE(connected.count(), 0);
    QCOMPARE(iServer->findChildren<FlashDizidovion*>().size(), 0);
}

void tst_FlashServer::firstAndLastConnection()
{
    Listen();
    QSignalSpy connected(iServer.get(), &FlashServer::browserDizidoved);
    QSignalSpy disconnected(iServer.get(), &FlashServer::browserDisconnected);
    // Held by pointer so that the page can be destroyed in the middle of the test, while the
    // second one lives on.
    auto first = std::make_unique<PageSocket>();
    PageSocket second;
    QVERIFY(first->Connect(iServer->serverPort()));
    WaitForConnection(0);
    QVERIFY(second.Connect(iServer->serverPort()));
    WaitForConnection(1);
    // The signal marks the step from no connection to one; the second page adds nothing.
    QCOMPARE(connected.count(), 1);

    first.reset();
    QTRY_COMPARE(iServer->DizidovionCount(), 1);
    QCOMPARE(disconnected.count(), 0);
    // Ends the second page by an orderly disconnect, where the first was simply destroyed. Both
    // ways must be noticed.
    second.Socket().disconnectFromHost();
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(iServer->DizidovionCount(), 0);
    // The ended connections are deleted.
    QTRY_COMPARE(iServer->findChildren<FlashDizidovion*>().size(), 0);
}

void tst_FlashServer::probesCountAsConnections()
{
    Listen();
    QSignalSpy connected(iServer.get(), &FlashServer::browserDizidoved);
    QSignalSpy disconnected(iServer.get(), &FlashServer::browserDisconnected);
    PageSocket probe;
    QVERIFY(probe.Connect(iServer->serverPort()));
    probe.Send("GET /alive.js?callback=cb HTTP/1.1\r\n\r\n");
    QVERIFY(probe.WaitForClose());
    // The wait is for the disconnect signal because the page may see the close before the server
    // has removed the connection. By then the connect signal must have come as well.
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(connected.count(), 1);
}

void tst_FlashServer::removalCountsOnce()
{
    Listen();
    QSignalSpy disconnected(iServer.get(), &FlashServer::browserDisconnected);
    PageSocket page;
    QVERIFY(page.Connect(iServer->serverPort()));
    FlashDizidovion* connection = WaitForConnection(0);
    // With a subscription in place, the removal has to clear two lists, not one.
    iServer->AddSubscriber(connection, 5);
    iServer->removeDizidovion(connection);
    // The second call finds the connection no longer listed and must not emit browserDisconnected
    // again. The event loop does not run between the two calls.
    iServer->removeDizidovion(connection);
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(iServer->SubscriberCount(), 0);
    // The page sees the connection end; nothing more is reported.
    QVERIFY(page.WaitForClose());
    QCOMPARE(disconnected.count(), 1);
}

void tst_FlashServer::subscriptions()
{
    Listen();
    PageSocket first;
    PageSocket second;
    QVERIFY(first.Connect(iServer->serverPort()));
    FlashDizidovion* subscribed = WaitForConnection(0);
    QVERIFY(second.Connect(iServer->serverPort()));
    WaitForConnection(1);

    QList<QPair<FlashDizidovion*, quint32>> sent;
    // The lambda notes the receiver and the id of each status, so the comparison below shows who
    // was served and under which id.
    connect(iServer.get(), &FlashServer::sendStatus, this,
            [&sent](FlashDizidovion& aDizidovion, const QByteArray& aStatus, quint32 aID) {
                QCOMPARE(aStatus, QByteArray("<jobstatus/>"));
                sent.append(qMakePair(&aDizidovion, aID));
            });
    iServer->BroadcastStatus("<jobstatus/>");
    QVERIFY(sent.isEmpty());

    iServer->AddSubscriber(subscribed, 5);
    // A second subscription of the same connection neither adds an entry nor replaces the id: one
    // status goes out, with id 5 and not 9. The second page never subscribed and gets none.
    iServer->AddSubscriber(subscribed, 9);
    iServer->BroadcastStatus("<jobstatus/>");
    QCOMPARE(sent, (QList<QPair<FlashDizidovion*, quint32>>{qMakePair(subscribed, 5u)}));

    iServer->RemoveSubscriber(subscribed);
    // Emptied so that the check after the next broadcast cannot see the earlier status.
    sent.clear();
    iServer->BroadcastStatus("<jobstatus/>");
    QVERIFY(sent.isEmpty());
}

void tst_FlashServer::endedConnectionLeavesNoSubscription()
{
    Listen();
    auto page = std::make_unique<PageSocket>();
    QVERIFY(page->Connect(iServer->serverPort()));
    iServer->AddSubscriber(WaitForConnection(0), 3);
    QSignalSpy sent(iServer.get(), &FlashServer::sendStatus);
    // The page goes away without unsubscribing, so the server has to drop the subscription itself
    // when the connection ends.
    page.reset();
    QTRY_COMPARE(iServer->DizidovionCount(), 0);
    QCOMPARE(iServer->SubscriberCount(), 0);
    // A leftover entry would be served here, with a pointer to a connection that has ended.
    iServer->BroadcastStatus("<jobstatus/>");
    QCOMPARE(sent.count(), 0);
}

void tst_FlashServer::messagesGoToEveryConnection()
{
    Listen();
    FlashMessage message(QStringLiteral("LOGN"), 0);
    iServer->SendMessage(message); // nobody there: nothing happens
    PageSocket first;
    PageSocket second;
    QVERIFY(first.Connect(iServer->serverPort()));
    WaitForConnection(0);
    QVERIFY(second.Connect(iServer->serverPort()));
    WaitForConnection(1);
    iServer->SendMessage(message);
    // 20 bytes is the size of a frame without payload: four each for start magic, type, id, length
    // and end magic.
    QVERIFY(first.WaitForBytes(20));
    QVERIFY(second.WaitForBytes(20));
    QCOMPARE(first.Received(), Frame("LOGN", 0));
    QCOMPARE(second.Received(), Frame("LOGN", 0));
}

void tst_FlashServer::socketErrors_data()
{
    // The number is the QAbstractSocket error handed in; reported says whether the server passes
    // it on through its own error signal.
    QTest::addColumn<int>("socketError");
    QTest::addColumn<bool>("reported");
    QTest::newRow("remote host closed") << int(QAbstractSocket::RemoteHostClosedError) << false;
    QTest::newRow("time-out") << int(QAbstractSocket::SocketTimeoutError) << true;
    QTest::newRow("network") << int(QAbstractSocket::NetworkError) << true;
}

void tst_FlashServer::socketErrors()
{
    QFETCH(int, socketError);
    QFETCH(bool, reported);
    Listen();
    PageSocket page;
    QVERIFY(page.Connect(iServer->serverPort()));
    FlashDizidovion* connection = WaitForConnection(0);
    QSignalSpy errors(iServer.get(), &FlashServer::error);
    QSignalSpy disconnected(iServer.get(), &FlashServer::browserDisconnected);
    // The signal is emitted by hand, so no real network failure is needed. The socket itself stays
    // connected, and whatever changes below is the server's reaction to the signal alone.
    emit connection->errorOccurred(QAbstractSocket::SocketError(socketError));
    QCOMPARE(errors.count(), reported ? 1 : 0);
    if (reported)
        QCOMPARE(errors.at(0).at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::SocketError(socketError));
    // A reported error ends the connection; the closing of the remote host
    // waits for the disconnected signal.
    QCOMPARE(disconnected.count(), reported ? 1 : 0);
    // For a closing remote host the connection is still listed, as no real disconnect has taken
    // place.
    QCOMPARE(iServer->DizidovionCount(), reported ? 0 : 1);
}

void tst_FlashServer::otherUsersAreRefused_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<uint>("peerUid");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same user") << true << 1000u << true;
    QTest::newRow("other user") << true << 1001u << false;
    // An owner that cannot be found out counts as a stranger. The 0 is unused in this row, because
    // known is false.
    QTest::newRow("owner unknown") << false << 0u << false;
}

void tst_FlashServer::otherUsersAreRefused()
{
    QFETCH(bool, known);
    QFETCH(uint, peerUid);
    QFETCH(bool, accepted);
    // Shared with the factory, so the test can read afterwards what the server asked.
    auto owner = std::make_shared<Platform::FakeTcpPeerOwner>();
    owner->ownUid = 1000;
    owner->peerUid = known ? std::optional<uint>(peerUid) : std::nullopt;
    // Installed before Listen(), so that the server finds the fake from its first connection on.
    // The guard lasts until the end of the test function.
    Platform::ScopedFactory<Platform::TcpPeerOwner> guard(owner);
    Listen();
    QSignalSpy connected(iServer.get(), &FlashServer::browserDizidoved);
    PageSocket page;
    QVERIFY(page.Connect(iServer->serverPort()));
    // Read while the socket is connected; after the close localPort() gives 0.
    const quint16 pagePort = page.Socket().localPort();
    if (accepted) {
        WaitForConnection(0);
        QCOMPARE(connected.count(), 1);
        return;
    }
    QVERIFY(page.WaitForClose());
    QCOMPARE(connected.count(), 0);
    QCOMPARE(iServer->DizidovionCount(), 0);
    // The question named both ends of the page's connection.
    QCOMPARE(owner->questions.size(), 1);
    // Seen from the server, the page's local port is the peer port.
    QCOMPARE(owner->questions.at(0).peerPort, pagePort);
    QCOMPARE(owner->questions.at(0).peerAddress, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(owner->questions.at(0).localPort, iServer->serverPort());
    QVERIFY(iLog->Text().contains(QLatin1String("|Warning|FlashServer::incomingConnection|Refusing a connection from port")));
}

QTEST_GUILESS_MAIN(tst_FlashServer)
#include "tst_FlashServer.moc"
