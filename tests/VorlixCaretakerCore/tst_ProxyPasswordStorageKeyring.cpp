// The proxy password store and the proxy settings against a real keyring
// daemon (run by the with-secret-service wrapper): the proxy password is stored,
// read back, replaced and removed in the Secret Service, seen from outside
// with secret-tool, and never written to prefs.ini.
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "FeedTestSupport.h"
#include "IniFile.h"
#include "ISecureStorage.h"
#include "LogCapture.h"
#include "NetworkAccessManager.h"
#include "ProxyChain.h"
#include "ProxyPasswordStorageMac.h"
#include "SecureStorageFactory.h"
#include "SquidProxy.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"

#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace
{
// Asks secret-tool, a separate process, so the answer does not depend on the storage classes under
// test. No matching item gives an empty result, but so does a tool that fails to run. An empty
// answer therefore means something only beside a lookup that found its value.
QByteArray Lookup(const QString& service, const QString& account)
{
    QProcess tool;
    // The arguments go to the tool as a list, without a shell, so the space in the service name
    // needs no quoting.
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), account});
    tool.waitForFinished(20000);
    return tool.readAllStandardOutput();
}

// A file that cannot be opened reads as empty. A check that some text is absent needs a second
// check that expected text is present.
QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The HTTP status of a GET through the manager's network access (0: none).
int Fetch(NetworkAccessManager* aAccess, const QUrl& aUrl)
{
    QNetworkReply* reply = aAccess->get(QNetworkRequest(aUrl));
    // The spy can be attached after get, because finished is emitted from the event loop, which
    // first runs inside wait.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // No answer within 20 seconds gives -1, which matches neither the 200 nor the 407 the callers
    // compare with.
    if (!finished.wait(20000))
        return -1;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    reply->deleteLater();
    // A refusal by the proxy is recognised by the error code and reported as 407, whatever the
    // status attribute holds.
    return error == QNetworkReply::ProxyAuthenticationRequiredError ? 407 : status;
}
} // namespace

// The test functions run in the order of declaration and share one keyring, one service name and
// the folder iUserData. Different accounts keep them apart (alice, bob, carol), except that alice
// is used again in the squid test, which stores her password anew before looking it up.
class tst_ProxyPasswordStorageKeyring : public QObject
{
    Q_OBJECT
    QTemporaryDir iUserData;

private slots:
    void initTestCase()
    {
        // A failure in initTestCase keeps the other test functions from running, so without the
        // wrapper's variable no test touches a keyring.
        QVERIFY2(!qEnvironmentVariableIsEmpty("RD_SECRET_SERVICE_PASSWORD"), "run through tests/peers/with-secret-service");
        // From here on GetPrefsIniPath is expected to lead into the temporary folder, not to the
        // settings of the user running the test.
        SystemConfig::SetTestPath(iUserData.path());
    }

    void proxyPasswordLivesInTheKeyringOnly()
    {
        const QString service = QStringLiteral("Rovanta Dizidov");
        IniFile prefs(SystemConfig::GetPrefsIniPath());
        auto* store = new ProxyPasswordStorageMac(service);

        ProxyChain chain;
        chain.SetHostname(QStringLiteral("proxy.example"));
        chain.SetPort(3128);
        chain.SetMethod(ProxyChain::kManual);
        chain.SetUsername(QStringLiteral("alice"));
        // The ä makes the encoding visible: the lookup has to return the UTF-8 bytes of the
        // password.
        chain.SetPassword(QStringLiteral("first-pässword"));
        chain.SetProxyRequiresPassword(true);
        QVERIFY(chain.StoreSettings(prefs, *store));
        QCOMPARE(Lookup(service, QStringLiteral("alice")), QStringLiteral("first-pässword").toUtf8());

        // Storing again for the same account replaces the item; the lookup must give only the
        // second password.
        chain.SetPassword(QStringLiteral("second"));
        chain.StoreSettings(prefs, *store);
        QCOMPARE(Lookup(service, QStringLiteral("alice")), QByteArray("second"));
        // Delete gives up the store object, not its keyring items: the new store below still finds
        // the password. The pointer must not be used again before it is reassigned.
        store->Delete();

        // A new store (as after a restart) reads it back into the chain.
        store = new ProxyPasswordStorageMac(service);
        ProxyChain read;
        read.ReadSettings(prefs, *store);
        QCOMPARE(read.Password(), QStringLiteral("second"));
        QVERIFY(read.IsProxyRequiresPassword());

        QFile raw(SystemConfig::GetPrefsIniPath());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray content = raw.readAll();
        // Finding the user name proves that the file was read and holds the settings, so the
        // absence checked next is not just that of an empty file.
        QVERIFY(content.contains("alice"));
        // Searching for first-p stops before the ä, so the old password would be found however
        // that letter was encoded.
        QVERIFY(!content.contains("second") && !content.contains("first-p"));
        store->Delete();
    }

    void loginItemsAreRemoved()
    {
        const QString service = QStringLiteral("Rovanta Dizidov");
        ISecureStorage* cookies = SecureStorageFactory::CreateSecureStorage(service, QStringLiteral("Cookies"), QString());
        for (int i = 1; i <= 4; ++i)
            cookies->StoreValue(SecureStorageFactory::LoginItemName(i), QStringLiteral("cookie"), "value");
        // bob lies under the same service as the login items but does not carry one of their
        // names, so RemoveLoginItems has to leave him alone.
        cookies->StoreValue(QStringLiteral("bob"), QStringLiteral("bob"), "bobs-password");
        // Shows that the items really reached the keyring. Without this, the empty lookups after
        // the removal would prove nothing.
        QCOMPARE(Lookup(service, SecureStorageFactory::LoginItemName(2)), QByteArray("value"));

        auto* store = new ProxyPasswordStorageMac(service);
        store->RemoveLoginItems();
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(Lookup(service, SecureStorageFactory::LoginItemName(i)), QByteArray());
        QCOMPARE(store->RetrievePassword(QStringLiteral("bob")), QStringLiteral("bobs-password"));
        // The storage that wrote the items must see the removal too, although another object
        // carried it out.
        QCOMPARE(cookies->RetrieveValue(SecureStorageFactory::LoginItemName(1), QString()), QByteArray());
        store->Delete();
        cookies->Delete();
    }

    // A start of the core manager reads the proxy settings with the password
    // from the keyring into its network access manager.
    void startReadsThePasswordFromTheKeyring()
    {
        const QString service = QStringLiteral("Rovanta Dizidov");
        TestHttpServer feed;
        QVERIFY(feed.listen());
        // Requests to the feed without a response of their own are answered with 304 and no
        // content, so the start needs no real configuration.
        feed.setDefaultResponse(TestHttpServer::Response::withStatus(304));
        FeedTest::Folder folder(feed.url(QStringLiteral("/ck/configuration")), feed.url(QStringLiteral("/site")));
        {
            // The block ends the life of this IniFile and store before the manager exists. What
            // the manager knows later can only come from prefs.ini and the keyring.
            IniFile prefs(SystemConfig::GetPrefsIniPath());
            auto* store = new ProxyPasswordStorageMac(service);
            ProxyChain chain;
            chain.SetHostname(QStringLiteral("127.0.0.1"));
            chain.SetPort(3128);
            chain.SetMethod(ProxyChain::kManual);
            chain.SetUsername(QStringLiteral("carol"));
            chain.SetPassword(QStringLiteral("çarol-pw"));
            chain.SetProxyRequiresPassword(true);
            QVERIFY(chain.StoreSettings(prefs, *store));
            store->Delete();
        }
        CaretakerManager manager(service);
        // The preferences are read before Start; the credentials checked below are those the
        // manager holds after both steps.
        QVERIFY(manager.ReadPreferences());
        manager.Start();
        QVERIFY(manager.ProxyPasswordStorage());
        QString user;
        QString password;
        QVERIFY(manager.GetProxyCredentials(user, password));
        QCOMPARE(user, QStringLiteral("carol"));
        QCOMPARE(password, QStringLiteral("çarol-pw"));
        QVERIFY(!ReadFile(SystemConfig::GetPrefsIniPath()).contains(QStringLiteral("çarol-pw").toUtf8()));
        manager.NetworkAccess()->SetChainedProxy(ProxyChain());
        manager.Stop();
        // Points the settings path back to the shared folder, so that the next test does not
        // depend on the folder set up for this one.
        SystemConfig::SetTestPath(iUserData.path());
    }

    // The user's entries through the core manager: a request through a proxy
    // that asks for Basic authentication passes at once, prefs and keyring
    // keep them; the empty form after a refusal clears them in memory only.
    // The password is in no log line and not in prefs.ini.
    void managerCredentialsThroughSquid()
    {
        if (!SquidProxy::isAvailable())
            QSKIP("squid is not installed");
        const QString service = QStringLiteral("Rovanta Dizidov");
        const QString password = QStringLiteral("squid-Pw-4711");
        TestHttpServer origin;
        QVERIFY(origin.listen());
        origin.setResponse("/file", TestHttpServer::Response::ok("content"));
        SquidProxy squid;
        QVERIFY(squid.addUser(QStringLiteral("alice"), password));
        // The test domain is reserved and not resolved by public DNS; only squid is told the
        // address. A 200 for this URL must therefore have come through the proxy.
        squid.addHost(QStringLiteral("origin.test"), QStringLiteral("127.0.0.1"));
        QVERIFY2(squid.start(), qPrintable(squid.errorText()));
        const QUrl url(QStringLiteral("http://origin.test:%1/file").arg(origin.serverPort()));

        LogCapture log;
        log.Text();
        CaretakerManager manager(service);
        CaretakerManagerTestPeer peer(manager);
        // The peer puts the parts into the manager directly, so the test runs without
        // ReadPreferences or Start.
        peer.Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
        peer.ProxyPasswordStorage() = new ProxyPasswordStorageMac(service);
        auto* access = new NetworkAccessManager(&manager);
        peer.NetworkAccess() = access;
        ProxyChain chain(QStringLiteral("127.0.0.1"), squid.port());
        chain.SetMethod(ProxyChain::kManual);
        access->SetChainedProxy(chain);
        // Without credentials the proxy must refuse. This shows that the 200 further down is owed
        // to the user name and password.
        QCOMPARE(Fetch(access, url), 407);

        manager.SetProxyUserAndPassword(QStringLiteral("alice"), password, true);
        QCOMPARE(Fetch(access, url), 200);
        QVERIFY(squid.accessLog().contains("/file"));
        QCOMPARE(Lookup(service, QStringLiteral("alice")), password.toUtf8());
        // This copy is compared byte for byte after the empty form, to show that clearing the
        // credentials did not touch the file.
        const QByteArray stored = ReadFile(SystemConfig::GetPrefsIniPath());
        QVERIFY(stored.contains("alice"));

        // The service refused: the empty form.
        manager.SetProxyUserAndPassword(QString(), QString(), false);
        QString user;
        QString inMemory;
        QVERIFY(!manager.GetProxyCredentials(user, inMemory));
        // Being refused again shows that the network access dropped the credentials too and does
        // not go on using those that worked before.
        QCOMPARE(Fetch(access, url), 407);
        QCOMPARE(ReadFile(SystemConfig::GetPrefsIniPath()), stored);
        QCOMPARE(Lookup(service, QStringLiteral("alice")), password.toUtf8());

        QVERIFY(!stored.contains(password.toUtf8()));
        QVERIFY(!log.Text().contains(password));
        peer.ProxyPasswordStorage()->Delete();
        // The store is gone after Delete, so the manager's pointer is cleared before the manager
        // itself is destroyed.
        peer.ProxyPasswordStorage() = nullptr;
        access->SetChainedProxy(ProxyChain());
    }
};

// The guiless main creates a QCoreApplication: no display is needed, but there is an event loop
// for the waits on network replies.
QTEST_GUILESS_MAIN(tst_ProxyPasswordStorageKeyring)
#include "tst_ProxyPasswordStorageKeyring.moc"
