// Requests through a real upstream proxy (squid with Basic authentication):
// the chain applied by the manager is used by ServerRequest and by every
// other socket of the process; wrong credentials end in the proxy
// authentication error; a proxy that closes mid-answer ends the exchange.
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "SquidProxy.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace
{
ProxyChain Through(quint16 port, const QString& user, const QString& password)
{
    ProxyChain chain;
    chain.SetMethod(ProxyChain::kManual);
    chain.SetHostname(QStringLiteral("localhost"));
    chain.SetPort(port);
    chain.SetUsername(user);
    chain.SetPassword(password);
    chain.SetProxyRequiresPassword(!password.isEmpty());
    return chain;
}

struct Outcome
{
    int status = -1;
    int error = -1;
    int done = 0;
    int unresponsive = 0;
    QByteArray body;
};

Outcome Fetch(NetworkAccessManager* manager, const QUrl& url)
{
    ServerRequest request(nullptr);
    request.SetTimeout(10000);
    QSignalSpy done(&request, &ServerRequest::done);
    QSignalSpy unresponsive(&request, &ServerRequest::unresponsive);
    request.SendRequest(manager, url, "*/*", "get", QByteArray(), false);
    done.wait(20000);
    Outcome o;
    o.status = request.StatusCode();
    o.error = request.ErrorCode();
    o.done = done.count();
    o.unresponsive = unresponsive.count();
    o.body = request.Body();
    return o;
}

// Whether squid logged a request for this target by this user. The proxy
// writes an entry once its exchange has ended, which can be after the client
// has the whole answer; and the refused first attempt without credentials
// has an entry of its own, so any entry of the target does not do.
bool Logged(const SquidProxy& squid, const QByteArray& target, const QByteArray& user)
{
    for (const QByteArray& line : squid.accessLog().split('\n')) {
        if (line.contains(target) && line.contains(' ' + user + ' '))
            return true;
    }
    return false;
}
} // namespace

class tst_ProxyThroughSquid : public QObject
{
    Q_OBJECT
    QTemporaryDir iRoot;
    SquidProxy iSquid;
    TestHttpServer iOrigin;

private slots:
    void initTestCase()
    {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        SystemConfig::SetTestPath(iRoot.path());
        QVERIFY(iSquid.addUser("alice", "right-password"));
        iSquid.addHost("origin.test", "127.0.0.1");
        QVERIFY2(iSquid.start(), qPrintable(iSquid.errorText()));
        QVERIFY(iOrigin.listen());
        iOrigin.setResponse("/page", TestHttpServer::Response::ok("via the proxy"));
    }

    void rightCredentialsGoThrough()
    {
        NetworkAccessManager manager(nullptr);
        manager.SetChainedProxy(Through(iSquid.port(), "alice", "right-password"));
        iOrigin.clearRequests();
        const Outcome o = Fetch(&manager, iOrigin.url("/page?n=1"));
        QCOMPARE(o.error, 0);
        QCOMPARE(o.status, 200);
        QCOMPARE(o.body, QByteArray("via the proxy"));
        QCOMPARE(o.done, 1);
        QCOMPARE(iOrigin.requests().size(), 1);
        QTRY_VERIFY2(Logged(iSquid, "/page?n=1", "alice"), iSquid.accessLog().constData());

        // Process-wide: a plain manager with default proxy settings goes
        // through it too (by name: loopback addresses never use a proxy).
        QNetworkAccessManager plain;
        QUrl byName = iOrigin.url("/page?n=2");
        byName.setHost(QStringLiteral("origin.test"));
        std::unique_ptr<QNetworkReply> reply(plain.get(QNetworkRequest(byName)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(reply->readAll(), QByteArray("via the proxy"));
        QVERIFY(iOrigin.lastRequest().path == "/page?n=2");
        QTRY_VERIFY(iSquid.accessLog().contains("/page?n=2"));
    }

    void wrongCredentialsAreRefused_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << "wrong";
        QTest::newRow("no credentials") << "";
    }

    void wrongCredentialsAreRefused()
    {
        QFETCH(QString, password);
        NetworkAccessManager manager(nullptr);
        manager.SetChainedProxy(Through(iSquid.port(), password.isEmpty() ? QString() : "alice", password));
        iOrigin.clearRequests();
        const Outcome o = Fetch(&manager, iOrigin.url("/page?n=3"));
        QCOMPARE(o.error, int(QNetworkReply::ProxyAuthenticationRequiredError));
        QCOMPARE(o.done, 1);
        QCOMPARE(o.unresponsive, 1);
        QCOMPARE(iOrigin.requests().size(), 0);
        QCOMPARE(ServerRequest::UserFriendlyErrorString(QNetworkReply::NetworkError(o.error)),
                 QStringLiteral("Proxy Authentication Required Error"));
    }

    void directGoesAroundTheProxy()
    {
        NetworkAccessManager manager(nullptr);
        manager.SetChainedProxy(Through(iSquid.port(), "alice", "right-password"));
        manager.SetChainedProxy(ProxyChain());
        iOrigin.clearRequests();
        const Outcome o = Fetch(&manager, iOrigin.url("/page?n=4"));
        QCOMPARE(o.error, 0);
        QCOMPARE(iOrigin.requests().size(), 1);
        QVERIFY(iOrigin.lastRequest().target.startsWith("/")); // origin form: not from a proxy
        QVERIFY(!iSquid.accessLog().contains("/page?n=4"));
    }

    void proxyClosingMidAnswer()
    {
        // The in-process server plays a proxy that drops the connection.
        TestHttpServer badProxy;
        QVERIFY(badProxy.listen());
        badProxy.setDefaultResponse(TestHttpServer::Response::withFault(TestHttpServer::Fault::DropInBody, QByteArray(4000, 'p'), 100));
        NetworkAccessManager manager(nullptr);
        manager.SetChainedProxy(Through(badProxy.port(), QString(), QString()));
        const Outcome o = Fetch(&manager, QUrl(QStringLiteral("http://origin.test/file")));
        QVERIFY(o.error != 0);
        QCOMPARE(o.done, 1);
        QCOMPARE(o.unresponsive, 1);
        QVERIFY(badProxy.lastRequest().target.startsWith("http://origin.test/file"));
        manager.SetChainedProxy(ProxyChain());
    }
};

QTEST_GUILESS_MAIN(tst_ProxyThroughSquid)
#include "tst_ProxyThroughSquid.moc"
