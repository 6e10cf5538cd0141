// The relay agent on a thread of its own against the scripted device peer:
// the control link (keep-alive, no proxy, the three ways it ends, nothing
// written on it), relayed links opened per 0x01 and closed again (200 at
// once, over several rounds, without leaks), the cap on open links and the
// requests that wait behind it, thousands of requests in a row all answered,
// a link that cannot be opened, the busy state and the proxy status.
#include "DevicePeer.h"
#include "LogCapture.h"
#include "Logger.h"
#include "MakerNames.h"
#include "OpenDescriptors.h"
#include "PerfInfo.h"
#include "ProxyChannel.h"
#include "ProxyRequest.h"
#include "RelayAgent.h"
#include "RelayHarness.h"
#include "RelayProxy.h"
#include "RelayTargetPolicy.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The busy signal follows a round trip through the scripted device peer (a
// separate interpreter); on a loaded machine that can take longer than the
// default five seconds of a signal wait.
constexpr int kBusyWaitMs = 20000;

qint64 ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Keep-alive on and idle time of a socket descriptor.
QPair<int, int> KeepAlive(qintptr aDescriptor)
{
    int on = -1;
    int idle = -1;
    socklen_t size = sizeof(on);
    ::getsockopt(int(aDescriptor), SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    size = sizeof(idle);
    ::getsockopt(int(aDescriptor), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    return qMakePair(on, idle);
}

QJsonObject TunnelThatStaysOpen(quint16 aPort)
{
    const QByteArray head = QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(aPort).toLatin1();
    return QJsonObject{{QStringLiteral("steps"),
                        QJsonArray{QJsonObject{{QStringLiteral("send"), QString::fromLatin1(head)}},
                                   QJsonObject{{QStringLiteral("read_head"), true}}}},
                       {QStringLiteral("read"), QStringLiteral("all")}};
}

// The objects of relayed links under the agent.
int RelayObjects(RelayHarness& aHarness)
{
    int count = 0;
    aHarness.run([&count](RelayAgent* aAgent) {
        count = aAgent->findChildren<RelayProxy*>().size() + aAgent->findChildren<ProxyChannel*>().size()
            + aAgent->findChildren<ProxyRequest*>().size();
    });
    return count;
}
} // namespace

class tst_RelayAgent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void controlLinkEnds_data();
    void controlLinkEnds();
    void controlLinkTimesOut();
    void connectionRequests();
    void keepAliveOnEveryLink();
    void manyLinksComeAndGo();
    void openLinksAreCapped();
    void thousandsOfRequestsAllAnswered();
    void finishedLinksCloseAtOnce();
    void linkThatCannotOpenEnds();
    void deviceServiceCallMakesBusy();
    void proxyStatusWithoutLinks();

private:
    std::unique_ptr<RelayTargetPolicy::Scoped> iPolicy;
};

void tst_RelayAgent::initTestCase()
{
    // The process's logger lives on the main thread, as in the program.
    Logger::GetInstance();
    // The tunnels' upstream is the test's own server on 127.0.0.1.
    iPolicy.reset(new RelayTargetPolicy::Scoped([](const QHostAddress&) { return true; }));
}

void tst_RelayAgent::init()
{
    PerfInfo::Cleanup();
}

void tst_RelayAgent::controlLinkEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("remoteClosed");
    QTest::addColumn<bool>("refused");
    QTest::newRow("refused") << "refused" << false << true;
    QTest::newRow("device closes") << "device closes" << true << false;
}

void tst_RelayAgent::controlLinkEnds()
{
    QFETCH(QString, how);
    QFETCH(bool, remoteClosed);
    QFETCH(bool, refused);
    DevicePeer device;
    ClosedPort closed;
    quint16 port = closed.port();
    if (how != QLatin1String("refused")) {
        QVERIFY2(device.start(), qPrintable(device.errorText()));
        port = device.reversePort();
    }
    RelayHarness relay(QStringLiteral("127.0.0.1"), port, nullptr, ProxyChain());
    QSignalSpy up(&relay, &RelayHarness::reverseServerDizidov);
    QSignalSpy lost(&relay, &RelayHarness::reverseServerDisconnect);
    relay.start();
    if (how == QLatin1String("device closes")) {
        QVERIFY(up.wait());
        QVERIFY(PerfInfo::GetInstance()->toString().contains(QLatin1String("Revinetd:1C,")));
        QVERIFY(device.closeControl());
    }
    // (Waiting for the peer's answer runs the event loop: the report may
    // already be in.)
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 10000);
    QTest::qWait(800); // longer than the state poll: still one report
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.first().at(0).toBool(), remoteClosed);
    QCOMPARE(lost.first().at(1).toBool(), false);
    QCOMPARE(lost.first().at(2).toBool(), refused);
    QVERIFY(PerfInfo::GetInstance()->toString().contains(QLatin1String("Revinetd:1N,")));
    if (how != QLatin1String("refused"))
        QCOMPARE(device.state().value(QStringLiteral("control")).toObject().value(QStringLiteral("received_hex")).toString(),
                 QString());
}

void tst_RelayAgent::controlLinkTimesOut()
{
    // A listener whose queue is full never completes a new connection.
    QTcpServer full;
    QVERIFY(full.listen(QHostAddress::LocalHost));
    full.setMaxPendingConnections(0);
    const int fd = int(full.socketDescriptor());
    QCOMPARE(::listen(fd, 0), 0);
    QList<QTcpSocket*> fillers;
    for (int i = 0; i < 4; ++i) {
        auto* filler = new QTcpSocket(this);
        filler->connectToHost(QHostAddress::LocalHost, full.serverPort());
        fillers << filler;
    }
    QTest::qWait(200);
    full.pauseAccepting();

    RelayTimings timings;
    timings.connectTimeoutMs = 300;
    RelayHarness relay(QStringLiteral("127.0.0.1"), full.serverPort(), nullptr, ProxyChain(), timings);
    QSignalSpy lost(&relay, &RelayHarness::reverseServerDisconnect);
    QSignalSpy up(&relay, &RelayHarness::reverseServerDizidov);
    relay.start();
    QVERIFY(lost.wait(5000));
    QCOMPARE(up.count(), 0);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.first(), (QList<QVariant>{false, true, false}));
    qDeleteAll(fillers);
}

void tst_RelayAgent::connectionRequests()
{
    DevicePeer device;
    QVERIFY2(device.start(), qPrintable(device.errorText()));
    TestHttpServer upstream;
    QVERIFY(upstream.listen());
    RelayHarness relay(QStringLiteral("127.0.0.1"), device.reversePort(), nullptr, ProxyChain());
    QSignalSpy up(&relay, &RelayHarness::reverseServerDizidov);
    relay.start();
    QVERIFY(up.wait());
    QVERIFY(device.queue({TunnelThatStaysOpen(upstream.port()), TunnelThatStaysOpen(upstream.port())}));
    // Two requests and a byte that means nothing, in one read.
    QVERIFY(device.sendControl(QByteArray("\x01\x00\x01", 3)));
    QVERIFY(device.waitForLinks(2));
    QVERIFY(device.wait(QStringLiteral("received"), {{QStringLiteral("id"), 1}, {QStringLiteral("count"), 1}})
                .value(QStringLiteral("ok"))
                .toBool());
    QVERIFY(device.sendControl(QByteArray("\x02\x7f\xff")));
    QTest::qWait(300);
    const QJsonObject state = device.state();
    QCOMPARE(state.value(QStringLiteral("links")).toArray().size(), 2);
    QCOMPARE(relay.connectionCount(), 2);
    QVERIFY(PerfInfo::GetInstance()->toString().contains(QLatin1String("Revinetd:1C,2,2;")));
    // The application never writes on the control link.
    QCOMPARE(state.value(QStringLiteral("control")).toObject().value(QStringLiteral("received_hex")).toString(),
             QString());
    QCOMPARE(DevicePeer::received(device.link(0)),
             QByteArray("HTTP/1.1 200 Dizidovion established\r\nProxy-agent: VorlixProxy/1.0\r\n\r\n"));
}

void tst_RelayAgent::keepAliveOnEveryLink()
{
    DevicePeer device;
    QVERIFY2(device.start(), qPrintable(device.errorText()));
    // With an application proxy set, the links still go straight to the device.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1));
    RelayHarness relay(QStringLiteral("127.0.0.1"), device.reversePort(), nullptr, ProxyChain());
    QSignalSpy up(&relay, &RelayHarness::reverseServerDizidov);
    relay.start();
    QVERIFY(up.wait());
    QVERIFY(device.sendControl(QByteArray(1, '\x01')));
    QVERIFY(device.waitForLinks(1));
    QPair<int, int> control;
    QPair<int, int> link;
    QNetworkProxy::ProxyType controlProxy = QNetworkProxy::DefaultProxy;
    QTRY_VERIFY([&]() {
        relay.run([&](RelayAgent* aAgent) {
            control = KeepAlive(aAgent->ControlSocket()->socketDescriptor());
            controlProxy = aAgent->ControlSocket()->proxy().type();
            const QList<ProxyChannel*> channels = aAgent->findChildren<ProxyChannel*>();
            link = channels.isEmpty() || channels.first()->state() != QAbstractSocket::ConnectedState
                       ? qMakePair(-1, -1)
                       : KeepAlive(channels.first()->socketDescriptor());
        });
        return link.first == 1;
    }());
    QNetworkProxy::setApplicationProxy(QNetworkProxy());
    QCOMPARE(control, qMakePair(1, 2));
    QCOMPARE(link, qMakePair(1, 2));
    QCOMPARE(controlProxy, QNetworkProxy::NoProxy);
}

void tst_RelayAgent::manyLinksComeAndGo()
{
    DevicePeer device;
    QVERIFY2(device.start(), qPrintable(device.errorText()));
    TestHttpServer upstream;
    QVERIFY(upstream.listen());
    RelayHarness relay(QStringLiteral("127.0.0.1"), device.reversePort(), nullptr, ProxyChain());
    QSignalSpy up(&relay, &RelayHarness::reverseServerDizidov);
    relay.start();
    QVERIFY(up.wait());
    const int links = 200;
    OpenDescriptors descriptorsBefore;
    qint64 residentAfterFirst = -1;
    for (int round = 0; round < 4; ++round) {
        QJsonArray scripts;
        for (int i = 0; i < links; ++i)
            scripts << TunnelThatStaysOpen(upstream.port());
        QVERIFY(device.queue(scripts));
        QVERIFY(device.sendControl(QByteArray(links, '\x01')));
        QVERIFY(device.waitForLinks((round + 1) * links, 30000));
        // Every tunnel is up: each link got the relay's answer.
        for (int id = round * links; id < (round + 1) * links; ++id)
            QVERIFY(device.wait(QStringLiteral("received"), {{QStringLiteral("id"), id}, {QStringLiteral("count"), 1}},
                                30000)
                        .value(QStringLiteral("ok"))
                        .toBool());
        QCOMPARE(relay.connectionCount(), links);
        QVERIFY(device.closeLinks());
        QTRY_COMPARE_WITH_TIMEOUT(relay.connectionCount(), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(RelayObjects(relay), 0, 10000);
        if (round == 0) {
            QTest::qWait(200);
            descriptorsBefore = OpenDescriptors();
            residentAfterFirst = ResidentKiB();
        }
    }
    QTRY_VERIFY2_WITH_TIMEOUT(OpenDescriptors().OpenedSince(descriptorsBefore).isEmpty(),
                              qPrintable(OpenDescriptors().OpenedSince(descriptorsBefore).join(QStringLiteral(", "))),
                              10000);
    const qint64 growth = ResidentKiB() - residentAfterFirst;
    qInfo("resident memory after three more rounds: %+lld KiB", static_cast<long long>(growth));
#if !defined(__SANITIZE_ADDRESS__)
    // (An address sanitizer holds freed memory back on purpose.)
    QVERIFY2(growth < 16 * 1024, qPrintable(QStringLiteral("memory grew by %1 KiB").arg(growth)));
#endif
    QVERIFY(PerfInfo::GetInstance()->toString().contains(QStringLiteral("Revinetd:1C,%1,0;").arg(4 * links)));
}

void tst_RelayAgent::openLinksAreCapped()
{
    LogCapture log;
    DevicePeer device;
    QVERIFY2(device.start(), qPrintable(device.errorText()));
    RelayHarness relay(QStringLiteral("127.0.0.1"), device.reversePort(), nullptr, ProxyChain());
    QSignalSpy up(&relay, &RelayHarness::reverseServerDizidov);
    relay.start();
    QVERIFY(up.wait());
    log.Text();
    // Links that send nothing stay open; a flood of requests opens no more
    // than the cap, and the requests beyond it wait for their links.
    const int cap = RelayAgent::kMaxRelayedConnections;
    QVERIFY(device.sendControl(QByteArray(300, '\x01')));
    QVERIFY(device.waitForLinks(cap, 30000));
    QTest::qWait(500);
    QCOMPARE(relay.connectionCount(), cap);
    QCOMPARE(device.state().value(QStringLiteral("links")).toArray().size(), cap);
    int waiting = -1;
    relay.run([&waiting](RelayAgent* aAgent) { waiting = aAgent->WaitingRequestCount(); });
    QCOMPARE(waiting, 300 - cap);
    const QString text = log.Text();
    QVERIFY(text.contains(QLatin1String("|Warning|RelayAgent::onReverseServerReadyRead|256 relayed connections are open; further requests wait")));
    QCOMPARE(text.count(QLatin1String("further requests wait")), 1);
    // As open links end, the waiting requests get theirs.
    QVERIFY(device.closeLinks());
    QVERIFY(device.waitForLinks(300, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(relay.connectionCount(), 300 - cap, 10000);
    relay.run([&waiting](RelayAgent* aAgent) { waiting = aAgent->WaitingRequestCount(); });
    QCOMPARE(waiting, 0);
    QVERIFY(PerfInfo::GetInstance()->toString().contains(QLatin1String("Revinetd:1C,300,")));
}

void tst_RelayAgent::thousandsOfRequestsAllAnswered()
{
    // Requests back to back, far more than the cap at once, on both roads
    // (forwarded, and fetched on the device's behalf): every link gets its
    // whole answer and is closed by the relay once the answer is out.
    DevicePeer device;
    QVERIFY2(device.start(), qPrintable(device.errorText()));
    TestHttpServer upstream;
    QVERIFY(upstream.listen());
    const QByteArray body = DevicePeer::pattern(1024);
    upstream.setResponse(QStringLiteral("/small"), TestHttpServer::Response::ok(body, "application/octet-stream"));
    RelayHarness relay(QStringLiteral("127.0.0.1"), device.reversePort(), nullptr, ProxyChain());
    QSignalSpy up(&relay, &RelayHarness::reverseServerDizidov);
    relay.start();
    QVERIFY(up.wait());

    const int requests = 5000;
    const QString url = upstream.url(QStringLiteral("/small")).toString();
    const QString host = upstream.url().authority();
    const QString forwarded =
        QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2\r\nAccept-Encoding: identity\r\n\r\n").arg(url, host);
    const QString onBehalf = QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2\r\n\r\n").arg(url, host);
    // (The peer takes commands of up to 64 KiB.)
    for (int batch = 0; batch < requests; batch += 100) {
        QJsonArray scripts;
        for (int i = batch; i < batch + 100; ++i) {
            QJsonObject script = DevicePeer::request((i % 2 ? onBehalf : forwarded).toLatin1());
            script.insert(QStringLiteral("record_limit"), 4096);
            scripts << script;
        }
        QVERIFY(device.queue(scripts));
    }
    QVERIFY(device.sendControl(QByteArray(requests, '\x01')));
    QVERIFY(device.waitForLinks(requests, 120000));
    const QJsonObject state = device.wait(QStringLiteral("all_closed"), QJsonObject(), 120000);
    QVERIFY2(state.value(QStringLiteral("ok")).toBool(), "a link was left open");

    // One answer per road, byte for byte; every other link got the same.
    const QJsonArray links = state.value(QStringLiteral("links")).toArray();
    QCOMPARE(links.size(), requests);
    QString md5[2];
    for (int road = 0; road < 2; ++road) {
        const QJsonObject first = links.at(road).toObject();
        const QByteArray answer = DevicePeer::received(first);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(200).constData());
        QVERIFY(answer.endsWith("\r\n\r\n" + body));
        md5[road] = first.value(QStringLiteral("received_md5")).toString();
    }
    int unanswered = 0;
    for (int i = 0; i < requests; ++i) {

        const QJsonObject link = links.at(i).toObject();
        if (link.value(QStringLiteral("received_md5")).toString() != md5[i % 2]
            || link.value(QStringLiteral("closed_by")).toString() != QLatin1String("relay"))
            ++unanswered;
    }
    QCOMPARE(unanswered, 0);
    QTRY_COMPARE_WITH_TIMEOUT(relay.connectionCount(), 0, 10000);
    QVERIFY(PerfInfo::GetInstance()->toString().contains(QStringLiteral("Revinetd:1C,%1,").arg(requests)));
}

void tst_RelayAgent::finishedLinksCloseAtOnce()
{
    // The delayed close's tick is set to an hour: a finished link must not
    // wait for it, whichever side ended.
    DevicePeer device;
    QVERIFY2(device.start(), qPrintable(device.errorText()));
    TestHttpServer upstream;
    QVERIFY(upstream.listen());
    const QByteArray large = DevicePeer::pattern(8 * 1024 * 1024);
    upstream.setResponse(QStringLiteral("/small"), TestHttpServer::Response::ok("small"));
    upstream.setResponse(QStringLiteral("/large"), TestHttpServer::Response::ok(large));
    RelayTimings timings;
    timings.delayedCloseMs = 3600000;
    RelayHarness relay(QStringLiteral("127.0.0.1"), device.reversePort(), nullptr, ProxyChain(), timings);
    QSignalSpy up(&relay, &RelayHarness::reverseServerDizidov);
    relay.start();
    QVERIFY(up.wait());

    const auto get = [&upstream](const char* aPath) {
        return QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2\r\nAccept-Encoding: identity\r\n\r\n")
            .arg(upstream.url(QLatin1String(aPath)).toString(), upstream.url().authority())
            .toLatin1();
    };
    QJsonObject largeScript = DevicePeer::request(get("/large"));
    largeScript.insert(QStringLiteral("record_limit"), 64);
    QVERIFY(device.queue({DevicePeer::request(get("/small")), largeScript, TunnelThatStaysOpen(upstream.port())}));
    QVERIFY(device.sendControl(QByteArray(3, '\x01')));
    // The answers end: the links close once the device has all of them
    // (the large one with megabytes still queued when the upstream was done).
    for (int id = 0; id < 2; ++id) {
        const QJsonObject link = device.waitForClosed(id, 30000);
        QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
    }
    QVERIFY(DevicePeer::received(device.link(0)).endsWith("\r\n\r\nsmall"));
    QVERIFY(device.link(1).value(QStringLiteral("received_len")).toInt() > large.size());
    // The device ends the tunnel: the relay lets go of its link.
    QVERIFY(device.wait(QStringLiteral("received"), {{QStringLiteral("id"), 2}, {QStringLiteral("count"), 1}})
                .value(QStringLiteral("ok"))
                .toBool());
    QVERIFY(device.closeLinks());
    QTRY_COMPARE_WITH_TIMEOUT(relay.connectionCount(), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(RelayObjects(relay), 0, 10000);
}

void tst_RelayAgent::linkThatCannotOpenEnds()
{
    DevicePeer device;
    QVERIFY2(device.start(), qPrintable(device.errorText()));
    RelayHarness relay(QStringLiteral("127.0.0.1"), device.reversePort(), nullptr, ProxyChain());
    QSignalSpy up(&relay, &RelayHarness::reverseServerDizidov);
    QSignalSpy lost(&relay, &RelayHarness::reverseServerDisconnect);
    relay.start();
    QVERIFY(up.wait());
    QVERIFY(device.stopListening());
    QVERIFY(device.sendControl(QByteArray(3, '\x01')));
    QTRY_COMPARE(PerfInfo::GetInstance()->toString().contains(QLatin1String("Revinetd:1C,3,")), true);
    QTRY_COMPARE(relay.connectionCount(), 0);
    QTRY_COMPARE(RelayObjects(relay), 0);
    QCOMPARE(lost.count(), 0); // the control link stays up
}

void tst_RelayAgent::deviceServiceCallMakesBusy()
{
    // A tunnel to the device service's port 443 keeps the device busy.
    QTcpServer service;
    if (!service.listen(QHostAddress(QStringLiteral("127.0.0.2")), 443))
        QSKIP("port 443 on 127.0.0.2 cannot be used here");
    MakerHosts hosts;
    hosts.deviceServiceHostPrefix = QStringLiteral("127.0.0.");
    MakerHosts::Scoped scoped(hosts);
    DevicePeer device;
    QVERIFY2(device.start(), qPrintable(device.errorText()));
    RelayHarness relay(QStringLiteral("127.0.0.1"), device.reversePort(), nullptr, ProxyChain());
    QSignalSpy up(&relay, &RelayHarness::reverseServerDizidov);
    QSignalSpy busy(&relay, &RelayHarness::deviceBusy);
    relay.start();
    QVERIFY(up.wait());

    const QJsonObject tunnel{{QStringLiteral("steps"),
                              QJsonArray{QJsonObject{{QStringLiteral("send"), QStringLiteral("CONNECT 127.0.0.2:443 HTTP/1.1\r\n\r\n")}}}},
                             {QStringLiteral("read"), QStringLiteral("none")}};
    // Each command to the peer runs this thread's event loop until the peer
    // answers, so the relay's busy signal may already be in the spy when the
    // command returns: count the signals rather than wait for a new one.
    QVERIFY(device.queue({tunnel}));
    QVERIFY(device.sendControl(QByteArray(1, '\x01')));
    QTRY_COMPARE_WITH_TIMEOUT(busy.count(), 1, kBusyWaitMs);
    QCOMPARE(busy.last().first().toBool(), true);
    QVERIFY(device.closeLinks());
    QTRY_COMPARE_WITH_TIMEOUT(busy.count(), 2, kBusyWaitMs);
    QCOMPARE(busy.last().first().toBool(), false);

    // An agent closed while the device is busy says so once.
    QVERIFY(device.queue({tunnel}));
    QVERIFY(device.sendControl(QByteArray(1, '\x01')));
    QTRY_COMPARE_WITH_TIMEOUT(busy.count(), 3, kBusyWaitMs);
    QCOMPARE(busy.last().first().toBool(), true);
    relay.stop();
    QTRY_COMPARE(busy.count(), 4);
    QCOMPARE(busy.last().first().toBool(), false);
    QTest::qWait(300);
    QCOMPARE(busy.count(), 4);
}

void tst_RelayAgent::proxyStatusWithoutLinks()
{
    DevicePeer device;
    QVERIFY2(device.start(), qPrintable(device.errorText()));
    RelayHarness relay(QStringLiteral("127.0.0.1"), device.reversePort(), nullptr, ProxyChain());
    QSignalSpy status(&relay, &RelayHarness::proxyStatus);
    relay.start();
    emit relay.requestProxyStatus();
    QVERIFY(status.wait());
    QCOMPARE(status.first().first().toByteArray(),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<proxystatus percentage=\"10000\" "
                        "bytesToDownload=\"0\" bytesDownloaded=\"0\"/>\n\n"));
}

QTEST_GUILESS_MAIN(tst_RelayAgent)
#include "tst_RelayAgent.moc"
