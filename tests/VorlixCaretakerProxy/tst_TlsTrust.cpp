// What https requests trust: the system's authorities and the shipped root
// together, for ServerRequest and for a download of the cache alike. The set
// the program takes for the system's is replaced by the test's own authority
// or by an unrelated one.
#include "CacheTestSetup.h"
#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "SystemConfig.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TlsTrust.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

class tst_TlsTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bothTrustTheSameSet_data();
    void bothTrustTheSameSet();
    void loadedOncePerResourcesFolder();

private:
    TestCertificates iCerts;
};

void tst_TlsTrust::initTestCase()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"})
        qunsetenv(name);
    QVERIFY2(iCerts.create(), qPrintable(iCerts.errorText()));
}

void tst_TlsTrust::bothTrustTheSameSet_data()
{
    // Which authority the program takes for the system's, which one is
    // shipped in the resources ("" for none), and whether the server's
    // certificate (issued by "ca") is accepted.
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("shipped");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("a system authority issued it") << "ca" << "" << true;
    QTest::newRow("the shipped root issued it") << "other" << "ca" << true;
    QTest::newRow("nobody trusted issued it") << "other" << "" << false;
    QTest::newRow("nobody trusted, other root shipped") << "other" << "other" << false;
}

void tst_TlsTrust::bothTrustTheSameSet()
{
    QFETCH(QString, system);
    QFETCH(QString, shipped);
    QFETCH(bool, accepted);
    const auto pem = [this](const QString& aName) {
        return aName == QLatin1String("ca") ? iCerts.caCertificate() : iCerts.otherCaCertificate();
    };

    CacheTestSetup setup; // a fresh user folder: resources, prefs and a network access of its own
    QVERIFY(setup.IsValid());
    const QString resources = SystemConfig::GetResourcesPath();
    QVERIFY(QDir().mkpath(resources));
    if (!shipped.isEmpty())
        QVERIFY(QFile::copy(pem(shipped), QDir(resources).filePath(QLatin1String(TlsTrust::kRootCertificateFile))));
    TlsTrust::SystemAuthoritiesOverride systemSet(QSslCertificate::fromPath(pem(system)));

    TestHttpServer site; // answers the cache's internet test
    QVERIFY(site.listen());
    site.setResponse("/", TestHttpServer::Response::ok("up"));
    setup.SetInternetSite(site.url("/"));

    TestHttpServer https;
    QVERIFY(https.enableTls(iCerts.serverCertificate(), iCerts.serverKey()));
    QVERIFY(https.listen());
    const QByteArray body(70000, 'p');
    https.setResponse("/page", TestHttpServer::Response::ok("over tls"));
    https.setResponse("/pkg.bin", TestHttpServer::Response::ok(body, "application/octet-stream"));

    // ServerRequest.
    {
        NetworkAccessManager access(nullptr);
        ServerRequest request(nullptr);
        QSignalSpy done(&request, &ServerRequest::done);
        request.SendRequest(&access, https.url("/page"), nullptr, nullptr, QByteArray(), false);
        QVERIFY(done.count() > 0 || done.wait(10000));
        QCOMPARE(request.ErrorCode(), accepted ? 0 : int(QNetworkReply::SslHandshakeFailedError));
        QCOMPARE(request.Body(), accepted ? QByteArray("over tls") : QByteArray());
    }

    // A download of the cache, on a network access of its own.
    const QString url = https.url("/pkg.bin").toString();
    std::unique_ptr<DownloadFileCache> cache(setup.NewCache());
    cache->StartCache({url}, QStringLiteral("TLS"), false);
    if (accepted) {
        QVERIFY(CacheTestSetup::WaitForComplete(cache.get()));
        const CachedItem* item = cache->GetCachedItem(url);
        QVERIFY(item);
        QCOMPARE(item->StatusCode(), 200);
        QCOMPARE(CacheTestSetup::ReadFile(cache->GetContentDataFilePath(item->Index())), body);
    } else {
        const CachedItem* item = cache->GetCachedItem(url);
        QVERIFY(item);
        QTRY_COMPARE_WITH_TIMEOUT(item->StatusCode(), 525, 10000);
        QVERIFY(!item->IsComplete());
        QVERIFY(!QFile::exists(cache->GetContentDataFilePath(item->Index())));
    }
    cache.reset();
    // Nothing at all was asked of a server that could not be trusted.
    if (!accepted)
        QVERIFY(https.requests().isEmpty());
}

void tst_TlsTrust::loadedOncePerResourcesFolder()
{
    CacheTestSetup setup;
    const QString resources = SystemConfig::GetResourcesPath();
    QVERIFY(QDir().mkpath(resources));
    const QString rootFile = QDir(resources).filePath(QLatin1String(TlsTrust::kRootCertificateFile));
    QVERIFY(QFile::copy(iCerts.caCertificate(), rootFile));
    const QList<QSslCertificate> system = QSslCertificate::fromPath(iCerts.otherCaCertificate());
    TlsTrust::SystemAuthoritiesOverride systemSet(system);

    const QSslCertificate ca = QSslCertificate::fromPath(iCerts.caCertificate()).value(0);
    QCOMPARE(TlsTrust::Authorities(), system + QList<QSslCertificate>{ca});
    QVERIFY(TlsTrust::Root().opened);
    QCOMPARE(TlsTrust::Root().path, rootFile);

    // A replaced file is read again only when asked to.
    QVERIFY(QFile::remove(rootFile));
    QVERIFY(QFile(rootFile).open(QIODevice::WriteOnly)); // empty: no certificate
    QCOMPARE(TlsTrust::Authorities().size(), 2);
    TlsTrust::Reload();
    QCOMPARE(TlsTrust::Authorities(), system);
    QVERIFY(TlsTrust::Root().opened);
    QVERIFY(TlsTrust::Root().certificate.isNull());

    // The configuration a request gets: secure protocols, the peer checked,
    // the client identity only when given.
    QSslConfiguration configuration;
    TlsTrust::Apply(configuration);
    QCOMPARE(configuration.caCertificates(), system);
    QCOMPARE(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
    QCOMPARE(configuration.protocol(), QSsl::SecureProtocols);
    QVERIFY(configuration.localCertificate().isNull());
}

QTEST_GUILESS_MAIN(tst_TlsTrust)
#include "tst_TlsTrust.moc"
