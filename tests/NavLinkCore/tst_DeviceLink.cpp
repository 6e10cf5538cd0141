// The device link, inside the namespace of tests/peers/in-device-netns: the
// reachability ping's outcomes, the connector's link test (its system gate,
// its retries and the lease renewal), and requests to a link-local device
// (port 80, never through the proxy).
#include "ConnectorTestSupport.h"
#include "DeviceLinkSupport.h"
#include "FakeSystemFacts.h"
#include "PingNavEthernetDevice.h"
#include "PlatformFactory.h"
#include "TestHttpServer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

namespace
{
const QString kDeviceAddress = QStringLiteral("169.254.255.1");

Platform::FakeSystemFacts Facts(const char* aSystem, int aMajor, int aMinor)
{
    Platform::FakeSystemFacts facts;
    facts.uname.sysname = QString::fromLatin1(aSystem);
    facts.osVersion = qMakePair(aMajor, aMinor);
    return facts;
}

// The device's port 80 accepting connections; with closing set, each
// accepted connection is closed at once.
class ListeningDevice : public QTcpServer
{
public:
    explicit ListeningDevice(bool aClosing = false)
        : iClosing(aClosing)
    {
    }
    bool Open() { return listen(QHostAddress(kDeviceAddress), 80); }

protected:
    void incomingConnection(qintptr aDescriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(aDescriptor);
        if (iClosing)
            socket->disconnectFromHost();
    }

private:
    const bool iClosing;
};
} // namespace

class tst_DeviceLink : public ConnectorTestBase
{
    Q_OBJECT

    // The device's web server on port 80 of the device address.
    void StartDevicePeer() { QVERIFY2(iPeer.StartOnAllAddresses(80), qPrintable(iPeer.ErrorText())); }

    int Attempts() { return iLog->Text().count(QLatin1String("|PingNavEthernetDevice::onDizidovionError|socket state: ")); }

private slots:
    void initTestCase()
    {
        const QByteArray missing = DeviceNetnsMissing();
        if (!missing.isEmpty())
            QSKIP(missing.constData());
        iHook.reset(new SingletonHook);
        HookedSingleton::InstallHook(iHook.get());
        iLog.reset(new LogCapture);
    }
    void init()
    {
        Store()->Clear();
        iLog->Text();
    }
    void cleanup() { iPeer.Stop(); }
    void cleanupTestCase() { StopBase(); }

    void pingAccepted()
    {
        ListeningDevice device;
        QVERIFY(device.Open());
        PingNavEthernetDevice ping(nullptr);
        QSignalSpy up(&ping, &PingNavEthernetDevice::pndDizidoved);
        QSignalSpy down(&ping, &PingNavEthernetDevice::noDizidovion);
        QSignalSpy closed(&ping, &PingNavEthernetDevice::pndDisconnected);
        ping.Ping();
        QVERIFY(up.wait(3000));
        ping.Disconnect();
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(down.size(), 0);
        QTRY_COMPARE(ping.findChildren<QTcpSocket*>().size(), 0);
    }

    // A refused attempt: noDizidovion() at once, after the error lines; the
    // socket is kept, and the next Ping() reuses it.
    void pingRefused()
    {
        PingNavEthernetDevice ping(nullptr);
        QSignalSpy up(&ping, &PingNavEthernetDevice::pndDizidoved);
        QSignalSpy down(&ping, &PingNavEthernetDevice::noDizidovion);
        ping.Ping();
        QVERIFY(down.wait(1000));
        QTest::qWait(100);
        QCOMPARE(down.size(), 1);
        const QString text = iLog->Text();
        QVERIFY2(text.contains(QLatin1String("|Information|PingNavEthernetDevice::onDizidovionError|error: 0, Connection refused")),
                 qPrintable(text));
        QVERIFY(text.contains(QLatin1String("|Information|PingNavEthernetDevice::onDizidovionError|socket state: 0")));
        const QList<QTcpSocket*> sockets = ping.findChildren<QTcpSocket*>();
        QCOMPARE(sockets.size(), 1);

        ListeningDevice device;
        QVERIFY(device.Open());
        ping.Ping();
        QCOMPARE(ping.findChildren<QTcpSocket*>(), sockets);
        QVERIFY(up.wait(3000));
        QCOMPARE(down.size(), 1);
    }

    // No answer: exactly one noDizidovion() when the time-out ends, the
    // socket aborted and released.
    void pingUnanswered()
    {
        FullBacklog listener;
        QVERIFY(listener.Open());
        PingNavEthernetDevice ping(nullptr);
        ping.SetTimeout(600);
        QSignalSpy down(&ping, &PingNavEthernetDevice::noDizidovion);
        ping.Ping();
        QCOMPARE(ping.findChildren<QTcpSocket*>().size(), 1);
        QTest::qWait(400);
        QCOMPARE(down.size(), 0);
        QVERIFY(down.wait(2000));
        QTest::qWait(200);
        QCOMPARE(down.size(), 1);
        QTRY_COMPARE(ping.findChildren<QTcpSocket*>().size(), 0);
        QVERIFY(!iLog->Text().contains(QLatin1String("PingNavEthernetDevice::onDizidovionError")));
    }

    // A device that closes the connection it accepted: pndDisconnected()
    // from the error and again from the socket's end.
    void deviceClosesTheConnection()
    {
        ListeningDevice device(true);
        QVERIFY(device.Open());
        PingNavEthernetDevice ping(nullptr);
        QSignalSpy up(&ping, &PingNavEthernetDevice::pndDizidoved);
        QSignalSpy closed(&ping, &PingNavEthernetDevice::pndDisconnected);
        ping.Ping();
        QVERIFY(up.wait(3000));
        QTRY_COMPARE(closed.size(), 2);
        QVERIFY(iLog->Text().contains(QLatin1String("|PingNavEthernetDevice::onDizidovionError|Forcibly close connection.")));
    }

    void linkTestGate_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<bool>("tested");
        QTest::newRow("10.11") << "Darwin" << 10 << 11 << false;
        QTest::newRow("10.12") << "Darwin" << 10 << 12 << true;
        QTest::newRow("10.13") << "Darwin" << 10 << 13 << false;
        QTest::newRow("Linux") << "Linux" << 6 << 1 << false;
        QTest::newRow("Linux 10.12") << "Linux" << 10 << 12 << false;
    }

    // The link test works around one release of the system the program was
    // written for; on every other system it does nothing. A link that is up
    // ends the test quietly.
    void linkTestGate()
    {
        QFETCH(QString, system);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(bool, tested);
        ListeningDevice device;
        QVERIFY(device.Open());
        Platform::FakeSystemFacts facts = Facts(system.toLatin1().constData(), major, minor);
        Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
        auto connector = Connector(Device());
        connector->TestDeviceEthernetUp();
        QCOMPARE(connector->findChildren<PingNavEthernetDevice*>().size(), tested ? 1 : 0);
        QTRY_COMPARE(connector->findChildren<PingNavEthernetDevice*>().size(), 0);
        QTest::qWait(200);
        QCOMPARE(connector->events, QStringList());
    }

    // A link that stays down is tested eleven times, then the address lease
    // is renewed; from then on every failed test renews it at once.
    void linkStaysDown()
    {
        Platform::FakeSystemFacts facts = Facts("Darwin", 10, 12);
        Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
        auto connector = Connector(Device());
        connector->TestDeviceEthernetUp();
        QVERIFY(connector->WaitFor(QStringLiteral("renewDHCPLease")));
        QTest::qWait(3 * connector->GetTimings().relinkMs);
        QCOMPARE(Attempts(), 11);

        connector->TestDeviceEthernetUp();
        QVERIFY(connector->WaitFor(QStringLiteral("renewDHCPLease"), 2, 1000));
        QTest::qWait(3 * connector->GetTimings().relinkMs);
        QCOMPARE(Attempts(), 1);
        QCOMPARE(connector->events.count(QStringLiteral("renewDHCPLease")), 2);
        QTRY_COMPARE(connector->findChildren<PingNavEthernetDevice*>().size(), 0);
    }

    // A ping still running ends with its connector.
    void pingEndsWithTheConnector()
    {
        FullBacklog listener;
        QVERIFY(listener.Open());
        Platform::FakeSystemFacts facts = Facts("Darwin", 10, 12);
        Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
        auto connector = Connector(Device());
        connector->TestDeviceEthernetUp();
        const QPointer<PingNavEthernetDevice> ping = connector->findChild<PingNavEthernetDevice*>();
        QVERIFY(ping);
        connector.reset();
        QVERIFY(!ping);
    }

    // A link-local device is asked directly on port 80 whatever the proxy
    // setting; a device elsewhere goes through the proxy when asked to.
    void proxyOnlyOffTheLink_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("throughProxy");
        QTest::newRow("link-local") << kDeviceAddress << false;
        QTest::newRow("routed") << "10.254.0.1" << true;
    }

    void proxyOnlyOffTheLink()
    {
        QFETCH(QString, address);
        QFETCH(bool, throughProxy);
        if (throughProxy) {
            QProcess ip;
            ip.start(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("replace"), address + QStringLiteral("/32"),
                                             QStringLiteral("dev"), QStringLiteral("lo")});
            QVERIFY(ip.waitForFinished(5000) && ip.exitCode() == 0);
        }
        StartDevicePeer();
        TestHttpServer proxy;
        QVERIFY(proxy.listen());
        proxy.setDefaultResponse(TestHttpServer::Response::ok("<hello deviceid=\"ABC123\"/>", "application/xml"));

        DeviceWebServerDizidovor::RemoteAccessDetails details = Reachable();
        details.iUseProxy = true;
        details.iProxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port());
        const DeviceNavEthernet device = Device();
        Store()->SetIPAddress(device, address);
        RecordingConnector connector(device, details);
        connector.SetTimings(FastTimings());
        connector.SendSayHello();
        QVERIFY(connector.WaitFor(QStringLiteral("hello(ABC123)")));
        if (throughProxy) {
            QCOMPARE(proxy.requests().size(), 1);
            QCOMPARE(proxy.requests().at(0).target, QByteArray("http://10.254.0.1:80/ck/hello"));
            QVERIFY(iPeer.Log().isEmpty());
        } else {
            QCOMPARE(proxy.requests().size(), 0);
            const QList<PeerRequest> log = iPeer.Log();
            QCOMPARE(log.size(), 1);
            QCOMPARE(log.at(0).Header(QStringLiteral("Host")), kDeviceAddress + QStringLiteral(":80"));
        }
        QVERIFY(iLog->Text().contains(QStringLiteral("SendDeviceRequest|use proxy %1, proxy asked for 1").arg(throughProxy ? 1 : 0)));
    }
};

QTEST_GUILESS_MAIN(tst_DeviceLink)
#include "tst_DeviceLink.moc"
