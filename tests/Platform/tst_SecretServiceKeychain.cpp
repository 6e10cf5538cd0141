// The Secret Service back end against a real keyring daemon (run by the
// with-secret-service wrapper): items are stored, read back, replaced and
// deleted per service and account, and are visible to keyring tools.
#include "SecretServiceKeychain.h"

#include <QProcess>
#include <QtTest/QtTest>

using namespace Platform;

// Drives one SecretServiceKeychain per test and judges it by status code, by the bytes read back
// and, for some items, by what a separate process finds. Items are added under a service and
// account pair, and each pair must be new to the keyring, because a second add answers
// DuplicateItem. Only the first test deletes its item. The others leave theirs behind, so the
// program needs a fresh keyring for each run.
class tst_SecretServiceKeychain : public QObject
{
    Q_OBJECT

    // What a keyring tool outside this process finds for the item.
    static QByteArray lookupFromOutside(const QString& service, const QString& account)
    {
        // A separate process shares no memory with the test, so a value it prints must really have
        // reached the daemon.
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), account});
        tool.waitForFinished(20000);
        return tool.readAllStandardOutput();
    }

private slots:
    void initTestCase()
    {
        // When this fails, Qt Test runs none of the test functions, so an ordinary user's keyring
        // is not filled with test items.
        QVERIFY2(!qEnvironmentVariableIsEmpty("RD_SECRET_SERVICE_PASSWORD"),
                 "run through tests/peers/with-secret-service");
    }

    void storeReadReplaceDelete()
    {
        SecretServiceKeychain keychain;
        const QString service = QStringLiteral("RdTest.Service");
        QByteArray data;
        // Holds only if no earlier run left this item behind; it also shows that an absent item
        // has a status of its own.
        QCOMPARE(keychain.FindGenericPassword(service, QStringLiteral("alice"), &data), int(KeychainStatus::ItemNotFound));

        QCOMPARE(keychain.AddGenericPassword(service, QStringLiteral("alice"), service, "first"), int(KeychainStatus::Success));
        // Adding is not replacing: the second add is refused and "again" must not be stored, which
        // is why the reads below still expect "first".
        QCOMPARE(keychain.AddGenericPassword(service, QStringLiteral("alice"), service, "again"), int(KeychainStatus::DuplicateItem));
        QCOMPARE(keychain.FindGenericPassword(service, QStringLiteral("alice"), &data), int(KeychainStatus::Success));
        QCOMPARE(data, QByteArray("first"));
        QCOMPARE(lookupFromOutside(service, QStringLiteral("alice")), QByteArray("first"));

        // Replacing needs an existing item. The last check of this test repeats the call after the
        // delete and expects ItemNotFound, so modifying must not create one.
        QCOMPARE(keychain.ModifyGenericPassword(service, QStringLiteral("alice"), "second"), int(KeychainStatus::Success));
        QCOMPARE(keychain.FindGenericPassword(service, QStringLiteral("alice"), &data), int(KeychainStatus::Success));
        QCOMPARE(data, QByteArray("second"));
        QCOMPARE(lookupFromOutside(service, QStringLiteral("alice")), QByteArray("second"));

        QCOMPARE(keychain.DeleteGenericPassword(service, QStringLiteral("alice")), int(KeychainStatus::Success));
        QCOMPARE(keychain.FindGenericPassword(service, QStringLiteral("alice"), &data), int(KeychainStatus::ItemNotFound));
        QCOMPARE(lookupFromOutside(service, QStringLiteral("alice")), QByteArray());
        QCOMPARE(keychain.ModifyGenericPassword(service, QStringLiteral("alice"), "x"), int(KeychainStatus::ItemNotFound));
    }

    void itemsAreKeptApartByServiceAndAccount()
    {
        SecretServiceKeychain keychain;
        const QString a = QStringLiteral("RdTest.A"), b = QStringLiteral("RdTest.B");
        // Three of the ten characters take two bytes each in UTF-8, so 13 bytes are stored; a
        // conversion through another encoding would change them.
        const QByteArray accented = QStringLiteral("pässwörd-ñ").toUtf8();
        // The three items overlap on purpose: the first two share the account, the first and third
        // share the service. A look-up that ignored either part would meet a duplicate or return
        // another item's data.
        QCOMPARE(keychain.AddGenericPassword(a, QStringLiteral("user"), a, "in-a"), int(KeychainStatus::Success));
        QCOMPARE(keychain.AddGenericPassword(b, QStringLiteral("user"), b, accented), int(KeychainStatus::Success));
        QCOMPARE(keychain.AddGenericPassword(a, QStringLiteral("other"), a, "other-in-a"), int(KeychainStatus::Success));
        QByteArray data;
        QCOMPARE(keychain.FindGenericPassword(a, QStringLiteral("user"), &data), int(KeychainStatus::Success));
        QCOMPARE(data, QByteArray("in-a"));
        QCOMPARE(keychain.FindGenericPassword(b, QStringLiteral("user"), &data), int(KeychainStatus::Success));
        QCOMPARE(data, accented);
        QCOMPARE(keychain.FindGenericPassword(a, QStringLiteral("other"), &data), int(KeychainStatus::Success));
        QCOMPARE(data, QByteArray("other-in-a"));
        QCOMPARE(lookupFromOutside(b, QStringLiteral("user")), accented);
    }

    void binaryDataComesBackByteForByte()
    {
        SecretServiceKeychain keychain;
        // The explicit length of 12 is needed because the second byte is zero: without it
        // QByteArray would stop there and keep a single byte. The 0xff and 0xfe bytes can't occur
        // in valid UTF-8, so the data can't pass through as text.
        const QByteArray binary("\xff\x00\xfe-not-utf8", 12);
        QCOMPARE(keychain.AddGenericPassword(QStringLiteral("RdTest.Bin"), QStringLiteral("k"), QString(), binary),
                 int(KeychainStatus::Success));
        QByteArray data;
        QCOMPARE(keychain.FindGenericPassword(QStringLiteral("RdTest.Bin"), QStringLiteral("k"), &data),
                 int(KeychainStatus::Success));
        QCOMPARE(data, binary);
    }

    void trustedApplicationDataSurvivesSetAndCopy()
    {
        SecretServiceKeychain keychain;
        QByteArray made;
        // Nothing was set before this call, yet it must succeed with data that isn't empty.
        QCOMPARE(keychain.CopyTrustedApplicationData(&made), int(KeychainStatus::Success));
        QVERIFY(!made.isEmpty());
        QByteArray again;
        keychain.CopyTrustedApplicationData(&again);
        // Two copies without a set between them must agree, so the data may not be made anew on
        // each call.
        QCOMPARE(again, made);
        // Setting comes last because it replaces the data the checks above rely on.
        QCOMPARE(keychain.SetTrustedApplicationData("saved-identity"), int(KeychainStatus::Success));
        keychain.CopyTrustedApplicationData(&again);
        QCOMPARE(again, QByteArray("saved-identity"));
    }
};

QTEST_GUILESS_MAIN(tst_SecretServiceKeychain)
#include "tst_SecretServiceKeychain.moc"
