// The secure storage and the proxy settings against a real keyring daemon
// (run by the with-secret-service wrapper): the proxy password is stored,
// read back, replaced and removed in the Secret Service, seen from outside
// with secret-tool, and never written to prefs.ini.
#include "IniFile.h"
#include "ISecureStorage.h"
#include "ProxyChain.h"
#include "ProxyPasswordStorageMac.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace
{
// Asks the keyring from outside the program, by the attributes "server" and "user". Only standard
// output is returned, so a missing item, a tool that fails and a tool that does not start all give
// an empty array.
QByteArray Lookup(const QString& service, const QString& account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), account});
    tool.waitForFinished(20000);
    return tool.readAllStandardOutput();
}
} // namespace

// Both tests use the same service name in one keyring and keep apart by account: alice in the
// first, bob and the login items in the second.
class tst_SecureStorageKeyring : public QObject
{
    Q_OBJECT
    QTemporaryDir iUserData;

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so nothing is stored when the
        // variable is not set.
        QVERIFY2(!qEnvironmentVariableIsEmpty("RD_SECRET_SERVICE_PASSWORD"), "run through tests/peers/with-secret-service");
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
        chain.SetPassword(QStringLiteral("first-pässword"));
        chain.SetProxyRequiresPassword(true);
        QVERIFY(chain.StoreSettings(prefs, *store));
        // The keyring is expected to hold the password as UTF-8 bytes, the ä included.
        QCOMPARE(Lookup(service, QStringLiteral("alice")), QStringLiteral("first-pässword").toUtf8());

        chain.SetPassword(QStringLiteral("second"));
        chain.StoreSettings(prefs, *store);
        QCOMPARE(Lookup(service, QStringLiteral("alice")), QByteArray("second"));
        store->Delete();

        // A new store (as after a restart) reads it back into the chain.
        store = new ProxyPasswordStorageMac(service);
        // A fresh chain has none of the values set above, so the password can only have come from
        // the settings and the keyring.
        ProxyChain read;
        read.ReadSettings(prefs, *store);
        QCOMPARE(read.Password(), QStringLiteral("second"));
        QVERIFY(read.IsProxyRequiresPassword());

        QFile raw(SystemConfig::GetPrefsIniPath());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray content = raw.readAll();
        // Shows that the settings really were written; without it an empty file would pass the
        // password check below.
        QVERIFY(content.contains("alice"));
        // "first-p" stops before the ä, so the search does not depend on how that letter would be
        // encoded in the file.
        QVERIFY(!content.contains("second") && !content.contains("first-p"));
        store->Delete();
    }

    void loginItemsAreRemoved()
    {
        const QString service = QStringLiteral("Rovanta Dizidov");
        ISecureStorage* cookies = SecureStorageFactory::CreateSecureStorage(service, QStringLiteral("Cookies"), QString());
        for (int i = 1; i <= 4; ++i)
            cookies->StoreValue(SecureStorageFactory::LoginItemName(i), QStringLiteral("cookie"), "value");
        cookies->StoreValue(QStringLiteral("bob"), QStringLiteral("bob"), "bobs-password");
        // Proves that the lookup finds a login item while it exists. The empty answers expected
        // later would otherwise say nothing, as a failing tool gives the same.
        QCOMPARE(Lookup(service, SecureStorageFactory::LoginItemName(2)), QByteArray("value"));

        auto* store = new ProxyPasswordStorageMac(service);
        // The items were written through another storage object; what the two have in common is
        // the service name.
        store->RemoveLoginItems();
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(Lookup(service, SecureStorageFactory::LoginItemName(i)), QByteArray());
        // An ordinary password under the same service must survive the removal. It was stored
        // through cookies and is read through store, so both must address items alike.
        QCOMPARE(store->RetrievePassword(QStringLiteral("bob")), QStringLiteral("bobs-password"));
        QCOMPARE(cookies->RetrieveValue(SecureStorageFactory::LoginItemName(1), QString()), QByteArray());
        store->Delete();
        cookies->Delete();
    }
};

QTEST_GUILESS_MAIN(tst_SecureStorageKeyring)
#include "tst_SecureStorageKeyring.moc"
