// The shared network access manager: how each proxy method is applied to the
// manager and to the whole process, the recorded interface addresses, and
// the check whether the system proxy really needs the stored credentials.
#include "IniFile.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTemporaryDir>
#include <QtTest/QtTest>

using Response = TestHttpServer::Response;
// Test data columns hold their values in a QVariant, which needs both types declared as metatypes,
// at global scope.
Q_DECLARE_METATYPE(TestHttpServer::Response)
Q_DECLARE_METATYPE(ProxyChain)

namespace
{
// Every chain carries a user name and password, so a test can see whether they are passed on, kept
// or cleared. The flag that a password is required isn't set here.
ProxyChain Chain(ProxyChain::kProxyMethod method, const QString& host, int port, const QString& pac = QString())
{
    ProxyChain chain;
    chain.SetMethod(method);
    chain.SetHostname(host);
    chain.SetPort(port);
    chain.SetUsername(QStringLiteral("alice"));
    chain.SetPassword(QStringLiteral("s3cret"));
    chain.SetPAC(pac);
    return chain;
}
} // namespace

class tst_NetworkAccessManager : public QObject
{
    Q_OBJECT
    QTemporaryDir iRoot;

private slots:
    void initTestCase()
    {
        // Qt's lookup of the system proxy can read these variables, so the environment of the
        // machine could change the results.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        SystemConfig::SetTestPath(iRoot.path());
    }

    void init()
    {
        // The application proxy and the system configuration belong to the whole process and
        // outlive a manager, so they are reset before each row.
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
        QNetworkProxyFactory::setUseSystemConfiguration(false);
    }

    void proxyMethods_data()
    {
        QTest::addColumn<ProxyChain>("chain");
        QTest::addColumn<bool>("httpProxy");
        QTest::newRow("manual, localhost") << Chain(ProxyChain::kManual, "localhost", 3128) << true;
        QTest::newRow("automatic ignores the PAC") << Chain(ProxyChain::kAutomatic, "proxy.test", 8080, "http://pac.test/p.pac")
                                                   << true;
        // Only ports from 1 to 65535 give a proxy. Cut to 16 bits, 65536 would become 0, so the
        // range has to be checked on the full number.
        QTest::newRow("manual, port 0") << Chain(ProxyChain::kManual, "proxy.test", 0) << false;
        QTest::newRow("manual, port 65536") << Chain(ProxyChain::kManual, "proxy.test", 65536) << false;
        QTest::newRow("direct") << Chain(ProxyChain::kDirect, "proxy.test", 3128) << false;
    }

    void proxyMethods()
    {
        QFETCH(ProxyChain, chain);
        QFETCH(bool, httpProxy);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "before.test", 1));
        // Starts from the opposite state: the system configuration is on, so the check below holds
        // only if SetChainedProxy() turned it off, for the direct method and the bad ports too.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        NetworkAccessManager manager(nullptr);
        manager.SetChainedProxy(chain);
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
        const QNetworkProxy application = QNetworkProxy::applicationProxy();
        if (httpProxy) {
            // The cast to 16 bits loses nothing, as the rows that come here have the ports 3128
            // and 8080.
            const QNetworkProxy expected(QNetworkProxy::HttpProxy, chain.Hostname(), quint16(chain.Port()),
                                         QStringLiteral("alice"), QStringLiteral("s3cret"));
            QCOMPARE(manager.proxy(), expected);
            QCOMPARE(application, expected);
            QCOMPARE(application.hostName(), chain.Hostname() == "127.0.0.1" ? QStringLiteral("127.0.0.1") : chain.Hostname());
        } else {
            // A default application proxy reads back as "no proxy".
            QCOMPARE(manager.proxy().type(), QNetworkProxy::DefaultProxy);
            QCOMPARE(application.type(), QNetworkProxy::NoProxy);
            QVERIFY(application.hostName().isEmpty());
        }
        // The chain reads back as it was given, even if its method or port led to no proxy.
        QVERIFY(manager.ChainedProxy() == chain);
    }

    void autoDetectTurnsTheSystemConfigurationOn()
    {
        NetworkAccessManager manager(nullptr);
        // A manual proxy is set first, so that the change to automatic detection has something to
        // undo. The host and port of the second chain must then have no effect on the manager's
        // proxy.
        manager.SetChainedProxy(Chain(ProxyChain::kManual, "localhost", 3128));
        manager.SetChainedProxy(Chain(ProxyChain::kAutoDetect, "other.test", 1));
        QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
        QCOMPARE(manager.proxy().type(), QNetworkProxy::DefaultProxy);
        // (The network layer itself drops the application proxy when the
        // system configuration is switched on: the two exclude each other.)

        NetworkAccessManager::ResetSystemConigurationSettings();
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
        // Resetting the chain turns the system configuration on again, so whoever needs it off
        // must switch it off after this call.
        manager.ResetChainedProxy();
        QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());

        // The clone gets no parent, so the smart pointer is its only owner.
        std::unique_ptr<NetworkAccessManager> copy(manager.Clone(nullptr));
        QVERIFY(copy->ChainedProxy() == manager.ChainedProxy());
    }

    void interfaceAddresses()
    {
        NetworkAccessManager manager(nullptr);
        // The empty list shows the two states: it doesn't match while nothing is recorded, but
        // matches once addresses are.
        QVERIFY(!manager.HasSameIPAddresses({}));
        QVERIFY(!manager.IsPNDConfiguration());
        manager.RecordInterfaceAddresses(QStringLiteral("lo"));
        QVERIFY(manager.InterfaceAddresses().contains(QStringLiteral("127.0.0.1")));
        QVERIFY(manager.HasSameIPAddresses({}));
        QVERIFY(manager.HasSameIPAddresses({QStringLiteral("127.0.0.1")}));
        // Every given address must be among the recorded ones; a single foreign address makes the
        // answer false.
        QVERIFY(!manager.HasSameIPAddresses({QStringLiteral("127.0.0.1"), QStringLiteral("10.9.9.9")}));
        QVERIFY(!manager.IsPNDConfiguration());
        // An unknown interface replaces the earlier record with an empty one, so old addresses
        // don't linger.
        manager.RecordInterfaceAddresses(QStringLiteral("no-such-interface"));
        QVERIFY(manager.InterfaceAddresses().isEmpty());
    }

    void proxyPasswordCheck_data()
    {
        // Holds the proxy method as a number, which the test casts back to the enum. Only method 1
        // with the flag set leads to a check in these rows.
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<Response>("answer");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("200 clears the credentials") << 1 << true << Response::ok("") << false << true << true;
        QTest::newRow("407 keeps them") << 1 << true << Response::withStatus(407) << false << true << false;
        // No answer proves nothing about the proxy, so the credentials must survive, just as with
        // a 407.
        QTest::newRow("no answer keeps them") << 1 << true << Response() << true << false << false;
        QTest::newRow("manual: no check") << 2 << true << Response::ok("") << false << false << false;
        QTest::newRow("flag off: no check") << 1 << false << Response::ok("") << false << false << false;
    }

    void proxyPasswordCheck()
    {
        QFETCH(int, method);
        QFETCH(bool, flag);
        QFETCH(Response, answer);
        QFETCH(bool, closedPort);
        QFETCH(bool, sent);
        QFETCH(bool, cleared);
        TestHttpServer site;
        QVERIFY(site.listen());
        site.setResponse("/", answer);
        QUrl url = site.url("/");
        const ClosedPort closed;
        if (closedPort)
            url.setPort(closed.port());
        // The check takes its target from this setting, so it has to be written before the check
        // starts.
        IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), url.toString());

        NetworkAccessManager manager(nullptr);
        ProxyChain chain = Chain(ProxyChain::kProxyMethod(method), "127.0.0.1", site.port());
        // The flag must be set before the chain is handed to the manager.
        chain.SetProxyRequiresPassword(flag);
        manager.SetChainedProxy(chain);
        // Has to follow SetChainedProxy(), which would otherwise put the manual proxy back.
        if (method == ProxyChain::kManual) // keep the manual proxy from reaching the site
            manager.setProxy(QNetworkProxy::NoProxy);
        // The spy is in place before the check starts, so a quick answer isn't missed.
        QSignalSpy finished(&manager, &QNetworkAccessManager::finished);
        manager.CheckIfProxyRequiresPassword();
        // A request to the closed port also finishes, with an error, though the site never sees
        // it. In the rows without a check, 200 ms must pass without any finished request.
        if (sent || closedPort)
            QVERIFY(finished.wait(10000));
        else
            QVERIFY(!finished.wait(200));
        QCOMPARE(site.requests().size(), sent ? 1 : 0);
        if (sent)
            QCOMPARE(site.lastRequest().method, QByteArray("HEAD"));
        // The manager may handle the answer only after the spy saw the signal, so the first
        // comparison retries. In the rows that keep the credentials it holds at once.
        QTRY_COMPARE(manager.ChainedProxy().Username().isEmpty(), cleared);
        QCOMPARE(manager.ChainedProxy().Password().isEmpty(), cleared);
        // Clearing the credentials also clears the flag: with a 200 it goes from true to false,
        // with a 407 it stays true.
        QCOMPARE(manager.ChainedProxy().IsProxyRequiresPassword(), flag && !cleared);
        // The check's request does not outlive its answer.
        QTRY_COMPARE(manager.findChildren<ServerRequest*>().size(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_NetworkAccessManager)
#include "tst_NetworkAccessManager.moc"
