// The relay in a network namespace of the test's own, whose loopback also
// carries link-local addresses (the framework skips every proxy for loopback
// targets, so these cases need addresses that are not loopback): links to
// the device ignore an application proxy, a Manual upstream proxy (squid on
// 169.254.255.9) gets requests straight, not through itself again, the
// system proxy is used under AutoDetect, and a host that cannot be found
// gets its status block. The namespace has no way out, so no look-up leaves.
#include "DevicePeer.h"
#include "RelayHarness.h"
#include "RelayTargetPolicy.h"
#include "SquidProxy.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QJsonArray>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using Response = TestHttpServer::Response;

namespace
{
// Both addresses are put on the namespace's loopback interface but are not loopback addresses, so
// Qt does not skip proxies for them.
const QString kDevice = QStringLiteral("169.254.255.1");
const QString kProxyAddress = QStringLiteral("169.254.255.9");
// Not empty only while a namespace of this name exists; LeaveNamespace() deletes it by this name.
QString gNamespace;
// A descriptor of the namespace the process started in, kept open as the way back; -1 means it
// could not be opened.
int gOriginal = -1;
// The reason for skipping. Empty means that the namespace is ready, which initTestCase() checks.
QString gSkip;

// True only if the command started, ended by itself within ten seconds and returned 0. A missing
// "ip" program therefore counts as failure like a refused one.
bool Ip(const QStringList& aArguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), aArguments);
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// Before any thread exists, so that every later thread and child process
// lives in the namespace too.
void EnterNamespace()
{
    // The process number keeps runs at the same time from using one name.
    gNamespace = QStringLiteral("rdrelay-%1").arg(::getpid());
    gOriginal = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (gOriginal < 0 || !Ip({QStringLiteral("netns"), QStringLiteral("add"), gNamespace})) {
        gSkip = QStringLiteral("network namespaces are not permitted here");
        // Nothing was created, so there is nothing for LeaveNamespace() to delete.
        gNamespace.clear();
        return;
    }
    // "ip netns add" leaves a file of that name under /run/netns, and opening it gives the handle
    // setns() needs.
    const int fd = ::open(QFile::encodeName(QStringLiteral("/run/netns/") + gNamespace).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        // The name stays set on this path: the namespace exists and still has to be deleted.
        gSkip = QStringLiteral("cannot enter the network namespace");
        if (fd >= 0)
            ::close(fd);
        return;
    }
    ::close(fd);
    // With -n the command works inside the named namespace.
    const QStringList in{QStringLiteral("-n"), gNamespace};
    // Loopback is down in a new namespace, so it is brought up first. The chain stops at the first
    // command that fails.
    if (!Ip(in + QStringList{QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")})
        || !Ip(in + QStringList{QStringLiteral("addr"), QStringLiteral("add"), kDevice + QStringLiteral("/32"),
                                QStringLiteral("dev"), QStringLiteral("lo")})
        || !Ip(in + QStringList{QStringLiteral("addr"), QStringLiteral("add"), kProxyAddress + QStringLiteral("/32"),
                                QStringLiteral("dev"), QStringLiteral("lo")}))
        gSkip = QStringLiteral("cannot set up the namespace's loopback");
}

// Returns to the first namespace before deleting, so that "ip" runs from there. Each half depends
// on its own variable, so this also works after EnterNamespace() stopped halfway.
void LeaveNamespace()
{
    if (gOriginal >= 0) {
        ::setns(gOriginal, CLONE_NEWNET);
        ::close(gOriginal);
    }
    if (!gNamespace.isEmpty())
        Ip({QStringLiteral("netns"), QStringLiteral("del"), gNamespace});
}

// The name and password have to be the ones that manualProxyIsReachedStraight() gives to squid.
ProxyChain Manual(quint16 aPort)
{
    ProxyChain chain;
    chain.SetMethod(ProxyChain::kManual);
    chain.SetHostname(kProxyAddress);
    chain.SetPort(aPort);
    chain.SetUsername(QStringLiteral("relay"));
    chain.SetPassword(QStringLiteral("Pw4relay"));
    chain.SetProxyRequiresPassword(true);
    return chain;
}
} // namespace

class tst_RelayNamespace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void deviceLinksIgnoreTheApplicationProxy();
    void manualProxyIsReachedStraight();
    void autoDetectUsesTheSystemProxy();
    void hostNotFound();

private:
    // Gives null if the relay did not come up. The relay stays in iRelay either way, and cleanup()
    // deletes it.
    RelayHarness* Start(const ProxyChain& aChain);

    DevicePeer* iDevice = nullptr;
    RelayHarness* iRelay = nullptr;
};

void tst_RelayNamespace::initTestCase()
{
    // A skip here skips every test of the class. iDevice is then still null, which
    // cleanupTestCase() may delete.
    if (!gSkip.isEmpty())
        QSKIP(qPrintable(gSkip));
    // Every address of the namespace is this test's own.
    iDevice = new DevicePeer;
    QVERIFY2(iDevice->start(QStringLiteral("0.0.0.0")), qPrintable(iDevice->errorText()));
}

void tst_RelayNamespace::cleanupTestCase()
{
    delete iDevice;
}

// The application proxy, the system configuration switch and the variable belong to the whole
// process; left in place they would steer the connections of the next test.
void tst_RelayNamespace::cleanup()
{
    delete iRelay;
    iRelay = nullptr;
    QNetworkProxy::setApplicationProxy(QNetworkProxy());
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    qunsetenv("http_proxy");
}

RelayHarness* tst_RelayNamespace::Start(const ProxyChain& aChain)
{
    iDevice->reset();
    iRelay = new RelayHarness(kDevice, iDevice->reversePort(), nullptr, aChain);
    // Made before start(), so that an early signal is not lost.
    QSignalSpy up(iRelay, &RelayHarness::reverseServerDizidov);
    iRelay->start();
    return up.wait() && iDevice->waitForControl() ? iRelay : nullptr;
}

void tst_RelayNamespace::deviceLinksIgnoreTheApplicationProxy()
{
    // The application proxy points to a port where nothing answers, so a link that went through it
    // could not come up.
    ClosedPort nowhere;
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), nowhere.port()));
    QVERIFY(Start(ProxyChain()));
    // Two bytes of value 1 bring two links.
    QVERIFY(iDevice->sendControl(QByteArray(2, '\x01')));
    QVERIFY(iDevice->waitForLinks(2));
    // Counts the two links only; the control connection is not among them.
    QCOMPARE(iRelay->connectionCount(), 2);
}

void tst_RelayNamespace::manualProxyIsReachedStraight()
{
    if (!SquidProxy::isAvailable())
        QSKIP("squid is not installed");
    SquidProxy squid;
    // The relay reaches squid at kProxyAddress, so listening on loopback would not do.
    squid.setAllAddresses(true);
    QVERIFY(squid.addUser(QStringLiteral("relay"), QStringLiteral("Pw4relay")));
    // Only squid knows this name. The request can therefore arrive at the server only if the name
    // is left for squid to resolve.
    squid.addHost(QStringLiteral("origin.test"), QStringLiteral("127.0.0.1"));
    QVERIFY2(squid.start(), qPrintable(squid.errorText()));
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(QStringLiteral("/upload"), Response::ok("stored"));
    // As the network services set it for Manual: the application proxy too.
    const ProxyChain chain = Manual(squid.port());
    // The same squid as the relay's own upstream. If the relay's socket to squid obeyed this
    // setting too, it would first send squid a CONNECT to squid, which the log check below would
    // find.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, kProxyAddress, squid.port(),
                                                     chain.Username(), chain.Password()));
    QVERIFY(Start(chain)); // with the built-in target policy
    const QByteArray request = QStringLiteral("POST http://origin.test:%1/upload HTTP/1.1\r\nHost: origin.test:%1\r\n"
                                              "Content-Length: 4\r\n\r\ndata")
                                   .arg(server.port())
                                   .toLatin1();
    QJsonObject script = DevicePeer::request(request);
    script.insert(QStringLiteral("read"), QJsonObject{{QStringLiteral("until"), 1}});
    QVERIFY(iDevice->queue({script}));
    QVERIFY(iDevice->sendControl(QByteArray(1, '\x01')));
    const QJsonObject link = iDevice->waitForClosed(0, 30000);
    QVERIFY2(DevicePeer::received(link).startsWith("HTTP/1.1 200 OK"), DevicePeer::received(link).constData());
    QCOMPARE(server.lastRequest().body, QByteArray("data"));
    // Squid may write its log after the answer has gone out, so the log is polled.
    QTRY_VERIFY(!squid.accessLog().isEmpty());
    const QByteArray access = squid.accessLog();
    QVERIFY2(access.contains(QStringLiteral("POST http://origin.test:%1/upload").arg(server.port()).toLatin1()),
             access.constData());
    // The request reached squid itself, not through squid to squid.
    QVERIFY2(!access.contains("CONNECT"), access.constData());
    // One line means one request: the credentials went with the first attempt, as a 407 and a
    // retry would have left two.
    QCOMPARE(access.count('\n'), 1);
}

void tst_RelayNamespace::autoDetectUsesTheSystemProxy()
{
    if (!SquidProxy::isAvailable())
        QSKIP("squid is not installed");
    SquidProxy squid;
    squid.setAllAddresses(true);
    squid.setAuthenticationRequired(false);
    squid.addHost(QStringLiteral("origin.test"), QStringLiteral("127.0.0.1"));
    QVERIFY2(squid.start(), qPrintable(squid.errorText()));
    TestCertificates certificates;
    QVERIFY2(certificates.create(), qPrintable(certificates.errorText()));
    TestHttpServer server;
    QVERIFY(server.listen());
    QVERIFY(server.enableTls(certificates.serverCertificate(), certificates.serverKey()));
    server.setResponse(QStringLiteral("/secret"), Response::ok("via the system proxy"));
    // The system's proxy configuration: the environment, here.
    qputenv("http_proxy", QStringLiteral("http://%1:%2").arg(kProxyAddress).arg(squid.port()).toLatin1());
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    ProxyChain chain;
    // The chain gets no host or port; the proxy's address can only come from the system
    // configuration.
    chain.SetMethod(ProxyChain::kAutoDetect);
    QVERIFY(Start(chain));
    const QString connect = QStringLiteral("CONNECT origin.test:%1 HTTP/1.1\r\nHost: origin.test:%1\r\n\r\n").arg(server.port());
    const QJsonObject tls{{QStringLiteral("cafile"), certificates.caCertificate()},
                          {QStringLiteral("server_hostname"), QStringLiteral("127.0.0.1")}};
    // The order matters: the answer to CONNECT has to be read off before TLS starts, or its bytes
    // would end up in the handshake. "Connection: close" makes the server end the tunnel, which
    // waitForClosed() waits for.
    const QJsonObject script{
        {QStringLiteral("steps"),
         QJsonArray{QJsonObject{{QStringLiteral("send"), connect}}, QJsonObject{{QStringLiteral("read_head"), true}},
                    QJsonObject{{QStringLiteral("starttls"), tls}},
                    QJsonObject{{QStringLiteral("send"),
                                 QStringLiteral("GET /secret HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")}}}}};
    QVERIFY(iDevice->queue({script}));
    QVERIFY(iDevice->sendControl(QByteArray(1, '\x01')));
    const QJsonObject link = iDevice->waitForClosed(0, 30000);
    const QByteArray got = DevicePeer::received(link);
    QVERIFY2(got.startsWith("HTTP/1.1 200 Dizidovion established\r\nProxy-agent: VorlixProxy/1.0\r\n\r\n"), got.constData());
    QVERIFY2(got.endsWith("via the system proxy"), got.constData());
    // The page alone would not prove the way it took; squid's own record of the tunnel does.
    QTRY_VERIFY(squid.accessLog().contains(QStringLiteral("CONNECT origin.test:%1").arg(server.port()).toLatin1()));
}

void tst_RelayNamespace::hostNotFound()
{
    QVERIFY(Start(ProxyChain()));
    // The .invalid domain is reserved and never resolves, so the look-up fails wherever the test
    // runs.
    QVERIFY(iDevice->queue({DevicePeer::request("CONNECT nowhere.invalid:80 HTTP/1.1\r\n\r\n")}));
    QVERIFY(iDevice->sendControl(QByteArray(1, '\x01')));
    const QJsonObject link = iDevice->waitForClosed(0, 30000);
    QCOMPARE(DevicePeer::received(link), QByteArray("HTTP/1.1 404 Not found\r\nProxy-agent: VorlixProxy/1.0\r\n\r\n"));
}

// Written out because the namespace must be entered after the application object, which QProcess
// relies on, but before the tests start any thread. It is left only when qExec() has run
// cleanupTestCase() and the device peer is gone.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    EnterNamespace();
    tst_RelayNamespace test;
    const int result = QTest::qExec(&test, argc, argv);
    LeaveNamespace();
    return result;
}

#include "tst_RelayNamespace.moc"
