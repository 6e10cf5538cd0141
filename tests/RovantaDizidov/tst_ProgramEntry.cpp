// The program as a user starts it: exit codes of the version check, the
// empty version, SIGTERM after teardown (and no temporary folder left), a
// second start that only shows the running one, and the login manager's
// shutdown notice, which the program answers (its shutdown lock goes) once
// it has said goodbye and ends with 0.
// Every way out leaves each value of prefs.ini whole.
#include "LoginManagerBus.h"
#include "ProgramInstallation.h"

namespace {
const QByteArray kIni = "[App]\nVersion=1.2.3.4\n";

} // namespace

class tst_ProgramEntry : public QObject
{
    Q_OBJECT

private slots:
    void versionCheck_data();
    void versionCheck();
    void termEndsWith15AfterTeardown();
    void secondStartOnlyShowsTheFirst();
    void shutdownNoticeIsAnsweredAfterTheGoodbye();
};

void tst_ProgramEntry::versionCheck_data()
{
    QTest::addColumn<QByteArray>("bundle");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("empty version") << QByteArray("1.2.3.4") << QByteArray("[App]\nVersion=\n") << 0;
    QTest::newRow("no application.ini content") << QByteArray("1.2.3.4") << QByteArray() << 0;
    QTest::newRow("mismatch") << QByteArray("1.2.3.4") << QByteArray("[App]\nVersion=1.2.3.04\n") << 1;
    QTest::newRow("empty Info.plist version") << QByteArray() << kIni << 1;
}

void tst_ProgramEntry::versionCheck()
{
    QFETCH(QByteArray, bundle);
    QFETCH(QByteArray, ini);
    QFETCH(int, exitCode);
    Installation installation(bundle, ini);
    QProcess* program = installation.Start();
    QVERIFY(program->waitForFinished(60000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), exitCode);
}

void tst_ProgramEntry::termEndsWith15AfterTeardown()
{
    for (const QByteArray& ini : {kIni, QByteArray("[App]\nVersion=99.99.99.9999\n")}) {
        Installation installation("1.2.3.4", ini);
        installation.AddPreferences(PreferencesOfEveryKind());
        QProcess* program = installation.Start();
        QVERIFY(installation.WaitUntilRunning());
        QTest::qWait(800); // past the window's start
        ::kill(pid_t(program->processId()), SIGTERM);
        QVERIFY(program->waitForFinished(30000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 15);
        VerifyPreferencesOfEveryKind(installation);
        // Nothing of the run stays in its folder: the folder goes too.
        QVERIFY(!QFileInfo::exists(installation.InstanceFolder()));
    }
}

void tst_ProgramEntry::secondStartOnlyShowsTheFirst()
{
    Installation installation("1.2.3.4", kIni);
    QProcess* first = installation.Start();
    QVERIFY(installation.WaitUntilRunning());
    QProcess* second = installation.Start({QStringLiteral("-startwithoutDA")});
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    // The second start leaves the first one's folder alone.
    QVERIFY(QFileInfo::exists(installation.InstanceFolder() + QStringLiteral("/instance.socket")));
    ::kill(pid_t(first->processId()), SIGTERM);
    QVERIFY(first->waitForFinished(30000));
    QCOMPARE(first->exitCode(), 15);
    QVERIFY(!QFileInfo::exists(installation.InstanceFolder()));
}

void tst_ProgramEntry::shutdownNoticeIsAnsweredAfterTheGoodbye()
{
    if (!LoginManager::Available())
        QSKIP("python3-dbusmock is not installed (scripts/install-deps)");
    LoginManagerBus bus;
    QString error;
    QVERIFY2(bus.Start(true, error), qPrintable(error));
    const QString shutdownLock = QStringLiteral("shutdown/Rovanta Dizidov/delay");

    Installation installation("1.2.3.4", kIni);
    installation.SetEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.Address());
    installation.AddPreferences(PreferencesOfEveryKind());
    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")});
    QVERIFY(installation.WaitUntilRunning());
    QTRY_VERIFY_WITH_TIMEOUT(bus.Inhibitors().contains(shutdownLock), 30000);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(bus.Emit(QStringLiteral("PrepareForShutdown"), true));
    // The program's exit comes 1000 ms after the notice; the system waits for
    // it.
    QTest::qWait(500);
    QCOMPARE(program->state(), QProcess::Running);
    QVERIFY(bus.Inhibitors().contains(shutdownLock));
    QVERIFY(program->waitForFinished(30000));
    // A coarse timer (Qt's default) may fire up to 5 % early.
    QVERIFY(clock.elapsed() >= 950);
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QTRY_VERIFY(!bus.Inhibitors().contains(shutdownLock));
    VerifyPreferencesOfEveryKind(installation);
}

QTEST_GUILESS_MAIN(tst_ProgramEntry)
#include "tst_ProgramEntry.moc"
