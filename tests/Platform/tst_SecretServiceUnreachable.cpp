// The Secret Service back end when no keyring can be reached (the test runs
// with a session bus address that leads nowhere): every operation answers a
// failure status quickly, nothing is stored anywhere else.
#include "SecretServiceKeychain.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest/QtTest>

using namespace Platform;

class tst_SecretServiceUnreachable : public QObject
{
    Q_OBJECT
private slots:
    void everyOperationFails()
    {
        QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        SecretServiceKeychain keychain;
        keychain.SetTimeout(20000);
        QElapsedTimer clock;
        clock.start();
        QByteArray data = "untouched";
        const int add = keychain.AddGenericPassword(QStringLiteral("RdTest"), QStringLiteral("alice"), QString(), "secret");
        const int find = keychain.FindGenericPassword(QStringLiteral("RdTest"), QStringLiteral("alice"), &data);
        const int modify = keychain.ModifyGenericPassword(QStringLiteral("RdTest"), QStringLiteral("alice"), "x");
        const int remove = keychain.DeleteGenericPassword(QStringLiteral("RdTest"), QStringLiteral("alice"));
        for (int status : {add, find, modify, remove}) {
            QVERIFY2(status != KeychainStatus::Success, qPrintable(KeychainStatus::Describe(status)));
            QVERIFY(status != KeychainStatus::ItemNotFound || status == find);
        }
        QCOMPARE(data, QByteArray("untouched"));
        QVERIFY(!keychain.LastErrorText().isEmpty());
        QVERIFY(clock.elapsed() < 15000);
        // No fallback file holds the secret (the keychain library must not
        // fall back to a settings file).
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("secret"), qPrintable(file.fileName()));
        }
    }
};

QTEST_GUILESS_MAIN(tst_SecretServiceUnreachable)
#include "tst_SecretServiceUnreachable.moc"
