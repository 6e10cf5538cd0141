// The owner of the peer of a local TCP connection, from the kernel's socket
// tables and from its look-up of the one socket.
#include "ProcNetTcpPeerOwner.h"
#include "SockDiagTcpPeerOwner.h"

#include <QProcess>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

// Lets QHostAddress be the type of a test data column; kernelLookUp_data adds two such columns and
// kernelLookUp fetches them.
Q_DECLARE_METATYPE(QHostAddress)

namespace
{
// Lines as the kernel writes them on a little-endian machine: a listener on
// 127.0.0.1:4000, a client at :40000 owned by 1000 and the server's side of
// that connection owned by 0, a client at :40001 in time-wait (inode 0).
const QByteArray kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:0FA0 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 11111 1 0 100 0 0 10 0\n"
    "   1: 0100007F:9C40 0100007F:0FA0 01 00000000:00000000 00:00000000 00000000  1000        0 22222 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:0FA0 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 33333 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:9C41 0100007F:0FA0 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n"
    "   4: garbage\n"
    "   5: 0100007F:ZZZZ 0100007F:0FA0 01 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n";
// IPv6: an IPv4-mapped client and a ::1 client.
const QByteArray kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when "
    "retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9C42 0000000000000000FFFF00000100007F:0FA0 01 00000000:00000000 00:00000000 "
    "00000000  1001        0 44444 1 0\n"
    "   1: 00000000000000000000000001000000:9C43 00000000000000000000000001000000:0FA0 01 00000000:00000000 00:00000000 "
    "00000000  1002        0 55555 1 0\n";
} // namespace

// Checks which user owns the far end of a local TCP connection. The tables pair feeds fixed text
// to the parser, while the other tests open real connections on this machine and ask about the
// accepted socket. The kernel look-up and the table reader must give the same uid for one
// connection, and no uid once the client has gone. Each live test builds its own server and
// client, so the tests share no sockets.
class tst_TcpPeerOwner : public QObject
{
    Q_OBJECT
private slots:
    void tables_data();
    void tables();
    void ownConnection();
    void kernelLookUp_data();
    void kernelLookUp();
    void anotherUsersConnection();
};

void tst_TcpPeerOwner::tables_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("local");
    QTest::addColumn<int>("localPort");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("peerPort");
    QTest::addColumn<int>("uid"); // -1: unknown
    QTest::newRow("client") << kTcp << "127.0.0.1" << 4000 << "127.0.0.1" << 40000 << 1000;
    QTest::newRow("the server's own side") << kTcp << "127.0.0.1" << 40000 << "127.0.0.1" << 4000 << 0;
    QTest::newRow("time-wait has no owner") << kTcp << "127.0.0.1" << 4000 << "127.0.0.1" << 40001 << -1;
    QTest::newRow("not listed") << kTcp << "127.0.0.1" << 4000 << "127.0.0.1" << 40009 << -1;
    QTest::newRow("wrong local port") << kTcp << "127.0.0.1" << 4001 << "127.0.0.1" << 40000 << -1;
    QTest::newRow("other peer address") << kTcp << "127.0.0.1" << 4000 << "127.0.0.2" << 40000 << -1;
    // The query gives plain IPv4 addresses while the table holds them in mapped form, so both must
    // be brought to one form before comparing. 9C42 is port 40002.
    QTest::newRow("mapped IPv4") << kTcp6 << "127.0.0.1" << 4000 << "127.0.0.1" << 40002 << 1001;
    QTest::newRow("IPv6 loopback") << kTcp6 << "::1" << 4000 << "::1" << 40003 << 1002;
    QTest::newRow("empty table") << QByteArray() << "127.0.0.1" << 4000 << "127.0.0.1" << 40000 << -1;
}

void tst_TcpPeerOwner::tables()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, local);
    QFETCH(int, localPort);
    QFETCH(QString, peer);
    QFETCH(int, peerPort);
    QFETCH(int, uid);
    // The look-up takes the table as an argument, so these rows need neither a live socket nor a
    // particular machine state.
    const std::optional<uint> owner = Platform::ProcNetTcpPeerOwner::FindOwner(
        table, QHostAddress(local), quint16(localPort), QHostAddress(peer), quint16(peerPort));
    // Compared before the value is read, since an empty optional has none; -1 in the uid column
    // stands for an empty answer.
    QCOMPARE(owner.has_value(), uid >= 0);
    if (owner)
        QCOMPARE(int(*owner), uid);
}

void tst_TcpPeerOwner::ownConnection()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port, which serverPort() then reports to the client.
    QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    // The server is the parent of the socket it hands out. Being declared later, this pointer is
    // destroyed first and takes the socket out of the server's children, so it isn't deleted
    // twice.
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    const std::shared_ptr<Platform::TcpPeerOwner> owner = Platform::TcpPeerOwner::Create();
    QCOMPARE(owner->OwnUid(), uint(geteuid()));
    // Both ends belong to this process, so the peer's uid must be its own effective uid.
    QCOMPARE(owner->SocketPeerUid(*accepted), std::optional<uint>(uint(geteuid())));
    QVERIFY(owner->IsSameUser(*accepted));

    // A peer that went is nobody's.
    client.abort();
    // No event loop has run since the abort, so Qt still reports the socket as connected. The
    // empty answer below therefore can't come from Qt's state.
    QCOMPARE(accepted->state(), QAbstractSocket::ConnectedState);
    QVERIFY(!owner->SocketPeerUid(*accepted).has_value());
    accepted->abort();
    // With its own end closed too, the socket has no peer left, and an unknown owner must not pass
    // for the same user.
    QVERIFY(!owner->IsSameUser(*accepted));
}

void tst_TcpPeerOwner::kernelLookUp_data()
{
    QTest::addColumn<QHostAddress>("listen");
    QTest::addColumn<QHostAddress>("connect");
    QTest::newRow("IPv4") << QHostAddress(QHostAddress::LocalHost) << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("IPv6") << QHostAddress(QHostAddress::LocalHostIPv6) << QHostAddress(QHostAddress::LocalHostIPv6);
    // A dual-stack listener sees the IPv4 client in its IPv4-mapped form.
    QTest::newRow("IPv4 to a dual-stack listener") << QHostAddress(QHostAddress::Any)
                                                   << QHostAddress(QHostAddress::LocalHost);
}

void tst_TcpPeerOwner::kernelLookUp()
{
    QFETCH(QHostAddress, listen);
    QFETCH(QHostAddress, connect);
    QTcpServer server;
    // Listening can fail where an address family is absent, as ::1 does without IPv6; that row is
    // skipped, not failed.
    if (!server.listen(listen, 0))
        QSKIP("this address cannot be listened on here");
    QTcpSocket client;
    client.connectToHost(connect, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    // Asks anew on each call, with the ends as the accepted socket sees them, so the same question
    // can be put before and after the client goes.
    const auto kernel = [&accepted]() {
        return Platform::SockDiagTcpPeerOwner::KernelPeerUid(accepted->localAddress(), accepted->localPort(),
                                                             accepted->peerAddress(), accepted->peerPort());
    };
    QCOMPARE(kernel(), std::optional<uint>(uint(geteuid())));
    // The same answer as the table's.
    QCOMPARE(Platform::ProcNetTcpPeerOwner().SocketPeerUid(*accepted), kernel());
    // The server's own side is not the peer: the ends matter.
    QVERIFY(!Platform::SockDiagTcpPeerOwner::KernelPeerUid(accepted->peerAddress(), accepted->peerPort(),
                                                           accepted->localAddress(), accepted->localPort() + 1)
                 .has_value());
    // A peer that went is nobody's.
    client.abort();
    QVERIFY(!kernel().has_value());
    QVERIFY(!Platform::SockDiagTcpPeerOwner().SocketPeerUid(*accepted).has_value());
}

void tst_TcpPeerOwner::anotherUsersConnection()
{
    // Only a privileged process may start a client under another uid, so an ordinary run skips
    // this test.
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
        QSKIP("connecting as another user needs root and setpriv");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
    // A client owned by nobody that holds its connection until told.
    QProcess client;
    // The client connects and then blocks reading its standard input, which keeps the socket open
    // and owned during the look-ups.
    client.start(QStringLiteral("/usr/bin/setpriv"),
                 {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                  QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                  QStringLiteral("import socket,sys; s=socket.create_connection(('127.0.0.1', %1)); sys.stdin.readline()")
                      .arg(server.serverPort())});
    QVERIFY(client.waitForStarted(10000));
    // A failed check returns from the function early, so the client is ended from a guard. The
    // newline or the closed input ends its read; if it hasn't exited after ten seconds it is
    // killed and waited for.
    const auto stop = qScopeGuard([&client] {
        client.write("\n");
        client.closeWriteChannel();
        if (!client.waitForFinished(10000))
            client.kill();
        client.waitForFinished(10000);
    });
    QVERIFY(server.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    const std::shared_ptr<Platform::TcpPeerOwner> owner = Platform::TcpPeerOwner::Create();
    // The number given to --reuid above; the test itself runs as uid 0 here, so the same-user
    // check below must say no.
    QCOMPARE(owner->SocketPeerUid(*accepted), std::optional<uint>(65534u));
    QVERIFY(!owner->IsSameUser(*accepted));
    QCOMPARE(Platform::ProcNetTcpPeerOwner().SocketPeerUid(*accepted), std::optional<uint>(65534u));
}

QTEST_GUILESS_MAIN(tst_TcpPeerOwner)
#include "tst_TcpPeerOwner.moc"
