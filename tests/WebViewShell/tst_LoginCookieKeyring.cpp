// The login-cookie store against a real Secret Service (run by the
// with-secret-service wrapper): the four items are stored under the login
// item names of the service, seen from outside with secret-tool, read back
// by a new store, and cleared with or without the user name.
#include "NetworkCookieStore.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kService = QStringLiteral("Vorlix Rovanta Dizidov");

QByteArray Lookup(int aItem)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"), kService,
                                               QStringLiteral("user"), SecureStorageFactory::LoginItemName(aItem)});
    tool.waitForFinished(20000);
    return tool.readAllStandardOutput();
}

} // namespace

class tst_LoginCookieKeyring : public QObject
{
    Q_OBJECT
    QTemporaryDir iUserData;

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("RD_SECRET_SERVICE_PASSWORD"), "run through tests/peers/with-secret-service");
        SystemConfig::SetTestPath(iUserData.path());
    }

    void itemsLiveInTheKeyring()
    {
        const QByteArray token = "user_token_w=w\xc3\xa4rt; secure; HttpOnly; expires=Tue, 06-May-2031 07:08:09 GMT; "
                                 "domain=127.0.0.1; path=/";
        {
            NetworkCookieStore store(kService, QString());
            store.AddCookie(QLatin1String(gUserTokenW), "stale");
            store.AddCookie(QLatin1String(gUserTokenW), token);
            store.AddCookie(QLatin1String(gUserTokenS), "user_token_s=s");
            store.AddCookie(QLatin1String(gUserLoggedIn), "user_logged_in=1");
            store.AddCookie(QLatin1String(gUsername), "username=alice");
        }
        QCOMPARE(Lookup(1), token);
        QCOMPARE(Lookup(4), QByteArray("username=alice"));

        NetworkCookieStore store(kService, QString());
        QCOMPARE(store.Cookie(QLatin1String(gUserTokenW)), token);
        store.ClearCookies(true);
        QVERIFY(Lookup(1).isEmpty() && Lookup(2).isEmpty() && Lookup(3).isEmpty());
        QCOMPARE(store.Cookie(QLatin1String(gUsername)), QByteArray("username=alice"));
        store.ClearCookies(false);
        QVERIFY(Lookup(4).isEmpty());
        QVERIFY(store.Cookie(QLatin1String(gUsername)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_LoginCookieKeyring)
#include "tst_LoginCookieKeyring.moc"
