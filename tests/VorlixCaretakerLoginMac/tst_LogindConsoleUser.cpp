// The console user from a stand-in login manager (python3-dbusmock's logind
// template on a private system bus): nobody without an active session on
// seat0, the user of the active session otherwise, nobody at a login screen.
#include "LoginManagerBus.h"
#include "LogindConsoleUser.h"

#include <QtTest>

#include <pwd.h>

class tst_LogindConsoleUser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void activeSessionOfSeat0();

private:
    QDBusMessage Mock(const QString& aMethod, const QVariantList& aArguments);

    LoginManagerBus iBus;
};

void tst_LogindConsoleUser::initTestCase()
{
    if (!LoginManager::Available())
        QSKIP("python3-dbusmock is not installed (scripts/install-deps)");
    QString error;
    QVERIFY2(iBus.Start(true, error), qPrintable(error));
    // The process's system bus is the private one from now on.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", iBus.Address().toUtf8());
}

void tst_LogindConsoleUser::cleanupTestCase()
{
    iBus.StopLoginManager();
}

QDBusMessage tst_LogindConsoleUser::Mock(const QString& aMethod, const QVariantList& aArguments)
{
    QDBusConnection bus = iBus.Connect(QStringLiteral("mock"));
    QDBusMessage call = QDBusMessage::createMethodCall(LoginManager::kLogin, LoginManager::kPath,
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), aMethod);
    call.setArguments(aArguments);
    return bus.call(call);
}

void tst_LogindConsoleUser::activeSessionOfSeat0()
{
    LogindConsoleUser console;
    ConsoleUser::User user;
    QVERIFY(!console.Current(user)); // no seat yet
    QCOMPARE(Mock(QStringLiteral("AddSeat"), {QStringLiteral("seat0")}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(console.Name(), QString()); // no active session

    const struct passwd* nobody = getpwnam("nobody");
    QVERIFY(nobody);
    QCOMPARE(Mock(QStringLiteral("AddSession"), {QStringLiteral("c1"), QStringLiteral("seat0"), uint(nobody->pw_uid),
                                                 QStringLiteral("nobody"), true})
                 .type(),
             QDBusMessage::ReplyMessage);
    QVERIFY(console.Current(user));
    QCOMPARE(user.name, QStringLiteral("nobody"));
    QCOMPARE(user.uid, unsigned(nobody->pw_uid));
    QCOMPARE(user.gid, unsigned(nobody->pw_gid));
    QCOMPARE(console.Name(), QStringLiteral("nobody"));

    // The login screen's session is nobody's.
    QDBusConnection bus = iBus.Connect(QStringLiteral("set"));
    QDBusMessage set = QDBusMessage::createMethodCall(LoginManager::kLogin, QStringLiteral("/org/freedesktop/login1/session/c1"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("Class")
        << QVariant::fromValue(QDBusVariant(QStringLiteral("greeter")));
    QCOMPARE(bus.call(set).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(console.Name(), QString());
}

QTEST_GUILESS_MAIN(tst_LogindConsoleUser)
#include "tst_LogindConsoleUser.moc"
