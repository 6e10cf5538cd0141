// The secure storage over an in-memory keyring: items per service and key,
// real statuses when the keyring fails, and the application identity file.
#include "FakeKeychain.h"
#include "ISecureStorage.h"
#include "KeyChainAccessor.h"
#include "LogCapture.h"
#include "PlatformFactory.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"

#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace Platform;

namespace
{
// Ends a storage through its own Delete() instead of operator delete. Held in a unique_ptr, the
// storage is also released when a failing QCOMPARE returns early from a test.
struct StorageDeleter
{
    void operator()(ISecureStorage* s) const { s->Delete(); }
};
using Storage = std::unique_ptr<ISecureStorage, StorageDeleter>;

// The identity defaults to a null string, so a test that does not care about trusted data gets a
// storage without any.
Storage Make(const QString& service, const QString& identity = QString())
{
    return Storage(SecureStorageFactory::CreateSecureStorage(service, QString(), identity));
}
} // namespace

// One fake keyring serves all the tests of the class: it is installed as the IKeychain before the
// first test and emptied before each one. Storages made through the factory reach it, and the
// tests then inspect it directly for counts, labels and trusted data.
class tst_SecureStorage : public QObject
{
    Q_OBJECT

    FakeKeychain iKeychain;
    // Declared after iKeychain because members are destroyed in reverse order: the installed
    // factory must go before the fake it was given.
    std::unique_ptr<ScopedFactory<IKeychain>> iInstalled;
    QTemporaryDir iUserData;

private slots:
    void initTestCase()
    {
        // Set before a test asks for the identity path, so that appdata.bin lands in the temporary
        // directory and not among real user data.
        SystemConfig::SetTestPath(iUserData.path());
        iInstalled = std::make_unique<ScopedFactory<IKeychain>>(iKeychain);
    }
    void cleanupTestCase() { iInstalled.reset(); }
    // Qt Test runs this before each test function and each data row, so neither items, an injected
    // failure nor an identity file carries over into the next one.
    void init()
    {
        iKeychain.Clear();
        // Success as the status switches an injected failure off.
        iKeychain.SetFailure(KeychainStatus::Success);
        SecureStorageFactory::ClearApplicationIdentity(false);
    }

    void storesReplacesAndRemovesItems()
    {
        Storage a = Make(QStringLiteral("ServiceA"));
        Storage b = Make(QStringLiteral("ServiceB"));
        a->StoreValue(QStringLiteral("key1"), QStringLiteral("cookie"), "first");
        a->StoreValue(QStringLiteral("key1"), QStringLiteral("cookie"), "second");
        a->StoreValue(QStringLiteral("key2"), QStringLiteral("cookie"), "other");
        b->StoreValue(QStringLiteral("key1"), QStringLiteral("cookie"), "in b");
        // Four stores leave three items: key1 and key2 in ServiceA and key1 in ServiceB. The
        // second store of key1 replaced the first one instead of adding to it.
        QCOMPARE(iKeychain.Count(), 3);
        // Stored with "cookie" as the second argument but read with a null one: the item is
        // expected to be found by service and key alone.
        QCOMPARE(a->RetrieveValue(QStringLiteral("key1"), QString()), QByteArray("second"));
        QCOMPARE(b->RetrieveValue(QStringLiteral("key1"), QString()), QByteArray("in b"));
        QCOMPARE(iKeychain.Label(QStringLiteral("ServiceA"), QStringLiteral("key2")), QStringLiteral("ServiceA"));

        // Non-ASCII text takes more than one byte per letter in UTF-8, so this shows that the
        // bytes come back unchanged.
        const QByteArray accented = QStringLiteral("pässwörd-ñ").toUtf8();
        a->StoreValue(QStringLiteral("key3"), QString(), accented);
        QCOMPARE(a->RetrieveValue(QStringLiteral("key3"), QString()), accented);
        // Kept as text: the bytes up to the first NUL.
        a->StoreValue(QStringLiteral("key4"), QString(), QByteArray("abc\0def", 7));
        // The explicit length of 7 passes abc, the NUL and def in; only the 3 bytes before the NUL
        // are expected back.
        QCOMPARE(a->RetrieveValue(QStringLiteral("key4"), QString()), QByteArray("abc"));

        a->RemoveItem(QStringLiteral("key1"));
        // Removing a key that was never stored must be harmless: the checks after it still expect
        // ServiceB's item.
        a->RemoveItem(QStringLiteral("never-stored"));
        QCOMPARE(a->RetrieveValue(QStringLiteral("key1"), QString()), QByteArray());
        QCOMPARE(b->RetrieveValue(QStringLiteral("key1"), QString()), QByteArray("in b"));
    }

    // Each accessor answer is the status of what it really did.
    void accessorReportsTheRealStatus_data()
    {
        // AnyOperation in this column means that the row injects no failure; the test arms the
        // fake only for the other values.
        QTest::addColumn<int>("failing");
        QTest::addColumn<bool>("itemExists");
        QTest::addColumn<int>("setPassword");
        QTest::addColumn<int>("removeEntry");
        // -25300 is the answer expected from RemoveEntry when the account has no item, as in the
        // other row that starts without one.
        QTest::newRow("all fine, new item") << int(FakeKeychain::AnyOperation) << false << 0 << -25300;
        // An existing item is changed in place, so a refused Modify fails SetPassword, while
        // RemoveEntry does not need it and still succeeds.
        QTest::newRow("change refused") << int(FakeKeychain::Modify) << true << int(KeychainStatus::AuthFailed) << 0;
        QTest::newRow("delete refused") << int(FakeKeychain::Remove) << true << 0 << int(KeychainStatus::AuthFailed);
        QTest::newRow("create refused") << int(FakeKeychain::Add) << false << int(KeychainStatus::AuthFailed) << -25300;
        // Both calls look the item up first, so a refused lookup must surface from both, not be
        // taken for a missing item.
        QTest::newRow("lookup refused") << int(FakeKeychain::Find) << true << int(KeychainStatus::AuthFailed)
                                        << int(KeychainStatus::AuthFailed);
    }

    void accessorReportsTheRealStatus()
    {
        QFETCH(int, failing);
        QFETCH(bool, itemExists);
        // The item goes straight into the keyring, before the failure is armed, so that the set-up
        // itself cannot be refused.
        if (itemExists)
            iKeychain.AddGenericPassword(QStringLiteral("S"), QStringLiteral("acct"), QStringLiteral("S"), "old");
        if (failing != FakeKeychain::AnyOperation)
            iKeychain.SetFailure(KeychainStatus::AuthFailed, FakeKeychain::Operation(failing));
        KeyChainAccessor accessor(QStringLiteral("S"), &iKeychain);
        QTEST(accessor.SetPassword("new", QStringLiteral("acct")), "setPassword");
        // Puts the keyring back to the row's starting state before the second half. In the "all
        // fine, new item" row SetPassword has just created the account, and without the delete
        // RemoveEntry would find it and not answer -25300.
        iKeychain.SetFailure(KeychainStatus::Success);
        iKeychain.DeleteGenericPassword(QStringLiteral("S"), QStringLiteral("acct"));
        if (itemExists)
            iKeychain.AddGenericPassword(QStringLiteral("S"), QStringLiteral("acct"), QStringLiteral("S"), "old");
        if (failing != FakeKeychain::AnyOperation)
            iKeychain.SetFailure(KeychainStatus::AuthFailed, FakeKeychain::Operation(failing));
        QTEST(accessor.RemoveEntry(QStringLiteral("acct")), "removeEntry");
    }

    void unreachableKeyringIsLoggedAndReadsEmpty()
    {
        LogCapture log;
        Storage s = Make(QStringLiteral("Svc"));
        // Armed after the storage is made, so that only the store, the read and the removal below
        // meet the failure.
        iKeychain.SetFailure(KeychainStatus::NotAvailable);
        s->StoreValue(QStringLiteral("alice"), QStringLiteral("alice"), "topsecret-1");
        QCOMPARE(s->RetrieveValue(QStringLiteral("alice"), QStringLiteral("alice")), QByteArray());
        s->RemoveItem(QStringLiteral("alice"));
        QCOMPARE(iKeychain.Count(), 0);
        const QString text = log.Text();
        QVERIFY(text.contains("SecureStorageMac::StoreValue|storing alice for app Svc failed, status code -25291"));
        QVERIFY(text.contains("SecureStorageMac::RetrieveValue|reading alice for app Svc failed"));
        // The account name may appear in the log, the password may not, even when storing it
        // fails.
        QVERIFY(!text.contains("topsecret-1"));
    }

    void applicationIdentityFile()
    {
        const QString path = SecureStorageFactory::ApplicationIdentityPath();
        QCOMPARE(path, iUserData.filePath("appdata.bin"));
        QCOMPARE(SecureStorageFactory::ReadApplicationIdentity(), QString());

        // Capturing starts before the first save, so the check near the end covers saving, reading
        // and the hand-over to the storage.
        LogCapture log;
        SecureStorageFactory::SaveApplicationIdentity(QStringLiteral("identity-abc"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("identity-abc"));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: 0600 is read and write for
        // the owner and nothing for others.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(SecureStorageFactory::ReadApplicationIdentity(), QStringLiteral("identity-abc"));

        // A wider existing file is narrowed when written again.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        // The file stands at 0604 here, so a save that only set permissions on creation would
        // leave it readable by others.
        SecureStorageFactory::SaveApplicationIdentity(QStringLiteral("next"));
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);

        // The storage sets a saved identity as trusted data and hands it out.
        Storage s = Make(QStringLiteral("Svc"), SecureStorageFactory::ReadApplicationIdentity());
        QCOMPARE(iKeychain.TrustedApplicationData(), QByteArray("next"));
        QCOMPARE(s->ApplicationIdentity(), QStringLiteral("next"));
        QVERIFY(!log.Text().contains("identity-abc"));

        // With true the file stays, with false it is deleted; init() relies on the latter to start
        // each test without one.
        SecureStorageFactory::ClearApplicationIdentity(true);
        QVERIFY(QFile::exists(path));
        SecureStorageFactory::ClearApplicationIdentity(false);
        QVERIFY(!QFile::exists(path));
        SecureStorageFactory::ClearApplicationIdentity(false); // quiet without a file
    }

    // An empty identity must not reach the keyring at all. The unchanged call count shows that,
    // and "before" would be lost if an empty value were set.
    void emptyIdentitySetsNoTrustedData()
    {
        iKeychain.SetTrustedApplicationData("before");
        const int calls = iKeychain.Calls();
        Storage s = Make(QStringLiteral("Svc"), QString());
        QCOMPARE(iKeychain.Calls(), calls);
        QCOMPARE(iKeychain.TrustedApplicationData(), QByteArray("before"));
    }

    void identityIsNotWrittenThroughALink()
    {
        const QString target = iUserData.filePath("elsewhere.txt");
        // The link dangles: its target does not exist. A save that followed it would create
        // elsewhere.txt, which the check below would see.
        QVERIFY(QFile::link(target, SecureStorageFactory::ApplicationIdentityPath()));
        SecureStorageFactory::SaveApplicationIdentity(QStringLiteral("secret-identity"));
        QVERIFY(!QFile::exists(target));
        // Takes the link itself away, so that the identity path is free again.
        QFile::remove(SecureStorageFactory::ApplicationIdentityPath());
    }
};

QTEST_GUILESS_MAIN(tst_SecureStorage)
#include "tst_SecureStorage.moc"
