// The port probe: taken, free, other interfaces and host names; one done per
// StartTest.
#include "TestPort.h"
#include "TestProcess.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace
{
// A listener that records the connections it gets and whether any carried
// data.
class Listener : public QTcpServer
{
public:
    int connections = 0;
    QByteArray data;

protected:
    void incomingConnection(qintptr aDescriptor) override
    {
        ++connections;
        // The override does not call the base class, so it must adopt the descriptor itself.
        // Parenting the socket to the listener lets probe() find it with findChild.
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(aDescriptor);
        connect(socket, &QIODevice::readyRead, this, [this, socket] { data += socket->readAll(); });
    }
};
} // namespace

class tst_TestPort : public QObject
{
    Q_OBJECT
private slots:
    void probe_data();
    void probe();
    void probesReportIndependently();
};

void tst_TestPort::probe_data()
{
    QTest::addColumn<QString>("listenOn"); // empty: nothing listens
    QTest::addColumn<QString>("host");     // empty: the local host
    QTest::addColumn<bool>("free");
    QTest::newRow("taken on loopback") << "127.0.0.1" << "" << false;
    QTest::newRow("taken on all addresses") << "0.0.0.0" << "" << false;
    QTest::newRow("numeric host") << "127.0.0.1" << "127.0.0.1" << false;
    QTest::newRow("other interface only") << "127.0.0.2" << "" << true;
    QTest::newRow("refused") << "" << "" << true;
    // A listener holds the port here, yet the expected result is free: the probe reports a name
    // such as "localhost" as free without connecting, so no connection may arrive.
    QTest::newRow("host name, not looked up") << "127.0.0.1" << "localhost" << true;
    QTest::newRow("not an address") << "127.0.0.1" << "127.0.0.1; rm" << true;
}

void tst_TestPort::probe()
{
    QFETCH(QString, listenOn);
    QFETCH(QString, host);
    QFETCH(bool, free);
    Listener listener;
    // Rows without a listener probe the port ClosedPort gives. The others replace it below with
    // the one the system picked for port 0.
    ClosedPort closed;
    quint16 port = closed.port();
    if (!listenOn.isEmpty()) {
        QVERIFY2(listener.listen(QHostAddress(listenOn), 0), qPrintable(listener.errorString()));
        port = listener.serverPort();
    }
    // An empty host selects the constructor without a host, so the rows cover both constructors.
    std::unique_ptr<TestPort> probe(host.isEmpty() ? new TestPort(port, nullptr) : new TestPort(host, port, nullptr));
    QSignalSpy done(probe.get(), &TestPort::done);
    probe->StartTest();
    QCOMPARE(done.count(), 0); // never inside StartTest
    // wait() only sees a signal emitted while it runs, so the zero count checked just before is
    // what makes this wait meaningful.
    QVERIFY(done.wait(10000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toBool(), free);
    if (!free) {
        // One short connection that carried nothing.
        QTRY_COMPARE(listener.connections, 1);
        // findChild returns null until a connection has arrived, so the connection count has to be
        // awaited first.
        QTRY_COMPARE(listener.findChild<QTcpSocket*>()->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(listener.data.isEmpty());
    } else {
        QCOMPARE(listener.connections, 0);
    }
    // The probe's socket goes once it has reported.
    QTRY_VERIFY(probe->findChildren<QTcpSocket*>().isEmpty());
    // Another 50 ms of event loop would show a second done.
    QVERIFY(!done.wait(50));
}

void tst_TestPort::probesReportIndependently()
{
    Listener listener;
    QVERIFY(listener.listen(QHostAddress(QHostAddress::LocalHost), 0));
    TestPort probe(listener.serverPort(), nullptr);
    QSignalSpy done(&probe, &TestPort::done);
    probe.StartTest();
    // The event loop does not run between the two calls, so the second probe starts before the
    // first can report. Each must still give its own done and its own connection.
    probe.StartTest();
    QTRY_COMPARE(done.count(), 2);
    QVERIFY(!done.wait(50));
    QCOMPARE(done.at(0).at(0).toBool(), false);
    QCOMPARE(done.at(1).at(0).toBool(), false);
    QTRY_COMPARE(listener.connections, 2);
}

QTEST_GUILESS_MAIN(tst_TestPort)
#include "tst_TestPort.moc"
