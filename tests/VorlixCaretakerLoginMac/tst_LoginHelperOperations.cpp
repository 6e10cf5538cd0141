// The login-item helper's operations that no command reaches: removing a
// login item by name (the first match only), the older program's URL and
// paths, the older product's item, and running a program as a child process
// (one argument, never through a shell; not started twice while it runs;
// its exit status once ended).
#include "LoginHelperFakes.h"
#include "MyVorlixLogin.h"
#include "XdgLoginItems.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Helper
{
    QTemporaryDir dir;
    QString apps = dir.filePath(QStringLiteral("Applications"));
    QString autostart = dir.filePath(QStringLiteral("config/autostart"));
    QStringList lines;
    SystemLog log{"test", [this](const QString& aLine) { lines << aLine; }};
    FakeConsoleUser console;
    FakeProcessIdentity identity;
    FakeApplicationLaunch launch;
    MyVorlixLogin login{MyVorlixLogin::Context{
        log, console, identity, launch, [this]() -> std::unique_ptr<LoginItems> { return std::make_unique<XdgLoginItems>(autostart); },
        apps, [] { return qMakePair(6, 1); }}};

    Helper() { QDir().mkpath(apps); }

    QStringList Entries() const
    {
        return QDir(autostart).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    }
    QString Url(const QString& aPath) const { return QUrl::fromLocalFile(apps).toString(QUrl::FullyEncoded) + aPath; }
    // A program that records its arguments, then waits for "<program>.go"
    // and ends with the status written in it.
    QString Program(const QString& aName)
    {
        const QString path = dir.filePath(aName);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n"
                   "printf '%s\\n' \"$#\" \"$@\" >> \"$0.args\"\n"
                   "while [ ! -s \"$0.go\" ]; do sleep 0.05; done\n"
                   "exit \"$(cat \"$0.go\")\"\n");
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return path;
    }
    static QByteArray Read(const QString& aPath)
    {
        QFile file(aPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void Write(const QString& aPath, const QByteArray& aContent)
    {
        QFile file(aPath);
        file.open(QIODevice::WriteOnly);
        file.write(aContent);
    }
};

} // namespace

class tst_LoginHelperOperations : public QObject
{
    Q_OBJECT

private slots:
    void removeByName();
    void olderProductItem();
    void pathsAndUrl();
    void startAppRunsOnceWithOneArgument();
    void startAppRefusesWhatCannotRun_data();
    void startAppRefusesWhatCannotRun();
    void startAppFunction();
};

void tst_LoginHelperOperations::removeByName()
{
    Helper helper;
    QVERIFY(helper.login.setAsLoginItem(true, QStringLiteral("Tool.app"), false));
    QVERIFY(helper.login.setAsLoginItem(true, QStringLiteral("Other.app"), false));
    // A second entry for the same application, written by hand.
    Helper::Write(helper.autostart + QStringLiteral("/Tool-copy.desktop"),
                  "[Desktop Entry]\nType=Application\nExec=\"" + helper.apps.toUtf8() + "/Tool.app/Contents/MacOS/Tool\"\n");
    QCOMPARE(helper.Entries().size(), 3);

    QVERIFY(helper.login.removeStartUpItem(QStringLiteral("Tool.app")));
    QCOMPARE(helper.Entries().size(), 2); // the first match only
    QVERIFY(helper.login.isLoginItem(QStringLiteral("Tool.app")));
    QVERIFY(helper.login.removeStartUpItem(QStringLiteral("Tool.app")));
    QVERIFY(!helper.login.removeStartUpItem(QStringLiteral("Tool.app")));
    QCOMPARE(helper.Entries(), QStringList({QStringLiteral("Other.desktop")}));
    QVERIFY(!helper.login.removeStartUpItem(QStringLiteral("Missing.app")));
}

void tst_LoginHelperOperations::olderProductItem()
{
    Helper helper;
    QVERIFY(helper.login.setAsLoginItem(true, QStringLiteral("VorlixLODGE3.app"), false));
    QVERIFY(helper.login.setAsLoginItem(true, QStringLiteral("MyVorlixCK.app"), false));
    QCOMPARE(helper.login.removeVorlixLODGE3StartupItem(), 100);
    QCOMPARE(helper.Entries(), QStringList({QStringLiteral("MyVorlixCK.desktop")}));
    // Nothing left to remove: the answer is still about the older program.
    QCOMPARE(helper.login.removeVorlixLODGE3StartupItem(), 100);
    QVERIFY(helper.login.removeStartUpItem(QStringLiteral("MyVorlixCK.app")));
    QCOMPARE(helper.login.removeVorlixLODGE3StartupItem(), 0);
    QCOMPARE(helper.Entries(), QStringList());
}

void tst_LoginHelperOperations::pathsAndUrl()
{
    Helper helper;
    QCOMPARE(helper.login.getURLPath(QStringLiteral("Tool.app")), QDir::cleanPath(helper.apps) + QStringLiteral("/Tool.app"));
    QCOMPARE(helper.login.getCaretakerURLPath(), QDir::cleanPath(helper.apps) + QStringLiteral("/MyVorlixCK.app"));
    QCOMPARE(helper.login.getMyVorlixCKURL().toString(QUrl::FullyEncoded), helper.Url(QStringLiteral("/MyVorlixCK.app/")));

    // Without an applications folder there is neither.
    MyVorlixLogin none(MyVorlixLogin::Context{helper.log, helper.console, helper.identity, helper.launch, {}, QString(), {}});
    QVERIFY(none.getCaretakerURLPath().isEmpty());
    QVERIFY(!none.getMyVorlixCKURL().isValid());
    QVERIFY(!none.removeStartUpItem(QStringLiteral("MyVorlixCK.app")));
}

void tst_LoginHelperOperations::startAppRunsOnceWithOneArgument()
{
    Helper helper;
    const QString program = helper.Program(QStringLiteral("tool"));
    // One argument with blanks and shell characters arrives as it is.
    const QString argument = QStringLiteral("-a b; touch $HOME/x");
    QCOMPARE(helper.login.startApp(program, argument), 0);
    QTRY_COMPARE(Helper::Read(program + QStringLiteral(".args")), "1\n" + argument.toUtf8() + "\n");
    // Still running: not started again.
    QCOMPARE(helper.login.startApp(program, argument), 0);

    // Once it has ended: its status, and no new start.
    Helper::Write(program + QStringLiteral(".go"), "3");
    int status = 0;
    QVERIFY(QTest::qWaitFor([&] { return (status = helper.login.startApp(program, argument)) != 0; }, 10000));
    QCOMPARE(status, 3);
    QCOMPARE(Helper::Read(program + QStringLiteral(".args")), "1\n" + argument.toUtf8() + "\n");

    // Without an argument the program gets none.
    Helper other;
    const QString second = other.Program(QStringLiteral("plain"));
    Helper::Write(second + QStringLiteral(".go"), "0");
    QCOMPARE(other.login.startApp(second, QString()) >= 0, true);
    QTRY_COMPARE(Helper::Read(second + QStringLiteral(".args")), QByteArray("0\n"));
}

void tst_LoginHelperOperations::startAppRefusesWhatCannotRun_data()
{
    QTest::addColumn<QString>("program"); // "%1": the test's folder
    QTest::newRow("relative path") << "tool";
    QTest::newRow("missing") << "%1/missing";
    QTest::newRow("not executable") << "%1/data";
    QTest::newRow("a folder") << "%1";
}

void tst_LoginHelperOperations::startAppRefusesWhatCannotRun()
{
    QFETCH(QString, program);
    Helper helper;
    Helper::Write(helper.dir.filePath(QStringLiteral("data")), "#!/bin/sh\nexit 0\n");
    QCOMPARE(helper.login.startApp(QString(program).replace(QStringLiteral("%1"), helper.dir.path()), QStringLiteral("x")), -1);
    QVERIFY(helper.lines.last().startsWith(QStringLiteral("cannot start ")));
}

void tst_LoginHelperOperations::startAppFunction()
{
    Helper helper;
    const QString program = helper.Program(QStringLiteral("started"));
    Helper::Write(program + QStringLiteral(".go"), "0");
    QVERIFY(StartApp(program, QStringLiteral("-startda")) >= 0);
    QTRY_COMPARE(Helper::Read(program + QStringLiteral(".args")), QByteArray("1\n-startda\n"));
    QCOMPARE(StartApp(helper.dir.filePath(QStringLiteral("missing")), QString()), -1);
}

QTEST_GUILESS_MAIN(tst_LoginHelperOperations)
#include "tst_LoginHelperOperations.moc"
