// The proxy-password store over an in-memory keyring: the password per user
// name as UTF-8, nothing stored reads as empty, and only the web UI's four
// login items are removed.
#include "FakeKeychain.h"
#include "PlatformFactory.h"
#include "ProxyPasswordStorageMac.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_ProxyPasswordStorageMac : public QObject
{
    Q_OBJECT

    Platform::FakeKeychain iKeychain;
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainInstalled;
    QTemporaryDir iUserData;

private slots:
    void initTestCase()
    {
        SystemConfig::SetTestPath(iUserData.path());
        iKeychainInstalled = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
    }
    void cleanupTestCase() { iKeychainInstalled.reset(); }

    void proxyPasswordStore()
    {
        ProxyPasswordStorageMac* store = new ProxyPasswordStorageMac(QStringLiteral("Rovanta Dizidov"));
        store->StorePassword(QStringLiteral("alice"), QStringLiteral("pässwörd"));
        QCOMPARE(iKeychain.Data(QStringLiteral("Rovanta Dizidov"), QStringLiteral("alice")),
                 QStringLiteral("pässwörd").toUtf8());
        QCOMPARE(store->RetrievePassword(QStringLiteral("alice")), QStringLiteral("pässwörd"));
        QCOMPARE(store->RetrievePassword(QStringLiteral("nobody")), QString());

        for (int i = 1; i <= 4; ++i)
            iKeychain.AddGenericPassword(QStringLiteral("Rovanta Dizidov"), SecureStorageFactory::LoginItemName(i),
                                         QString(), "cookie");
        QCOMPARE(SecureStorageFactory::LoginItemName(1), QStringLiteral("vorlix.com.key.1"));
        store->RemoveLoginItems();
        QCOMPARE(iKeychain.Count(), 1); // the proxy password stays
        store->RemoveLoginItems();      // none left: nothing changes
        QCOMPARE(iKeychain.Count(), 1);
        store->Delete();
    }
};

QTEST_GUILESS_MAIN(tst_ProxyPasswordStorageMac)
#include "tst_ProxyPasswordStorageMac.moc"
