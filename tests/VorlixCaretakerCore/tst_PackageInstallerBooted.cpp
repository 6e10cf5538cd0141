// The package installer where the machine's init is systemd: a systemd
// booted in namespaces of its own over the private root (BootedSystemd;
// tst_PackageInstaller.cpp sets up the root). The installer runs in a unit
// that plays the caller's login session; while dpkg unpacks the package, apt
// and dpkg run in a transient unit of the system's manager of the update's
// own name, outside that session, and logind holds a "shutdown" inhibitor
// of the update's. The end of the session (SIGTERM to all of it, SIGKILL 2 s
// later) ends the installer, never the package manager: the package ends up
// installed and configured, nothing is left half done, and the inhibitor
// goes with the job; the next run removes the killed run's copy, and its
// unit, which nobody followed to its end. apt's
// account comes back from its unit (a dependency no source has is named).
// The installer follows the unit itself to its end: a manager that
// re-executes itself while dpkg unpacks (the package's preinst has it do so,
// then holds still) ends nothing, the installer keeps its copy and waits,
// then reports the unit's own end, a failure of the preinst too, and the
// unit is gone afterwards. A caller with a private /tmp (as pam_namespace
// gives) installs: apt finds the copy in root's folder. Where no systemd can
// be booted, the test says why and skips.
#include "tst_PackageInstaller.h"

#include "BootedSystemd.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

void tst_PackageInstaller::survivesTheEndOfTheCallersSession()
{
    BootedSystemd booted(iDir.filePath(QStringLiteral("booted-systemd.log")));
    const QString why = booted.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    const QString package = CallersPackage(iGood, QStringLiteral("Booted"));
    QVERIFY(!package.isEmpty());
    QVERIFY(Hold(QStringLiteral("preinst"), true));

    // The caller's session: a unit whose end ends everything in it, as a
    // logout ends the caller's session and user manager.
    const QString session = QStringLiteral("rd-installer-caller.service");
    const BootedSystemd::Ran started = booted.Inside(
        {QStringLiteral("/usr/bin/systemd-run"), QStringLiteral("--unit=") + session, QStringLiteral("--quiet"),
         QStringLiteral("--service-type=exec"), QStringLiteral("--property=TimeoutStopSec=2"),
         QStringLiteral("--setenv=PKEXEC_UID=%1").arg(kCaller), QStringLiteral("--"), iProgram, package});
    QVERIFY2(started.code == 0, started.output.constData());
    QTRY_VERIFY_WITH_TIMEOUT(IsHeld(QStringLiteral("preinst")), 60000);

    // apt and dpkg, whose arguments name the installer's private copy, run
    // in the update's own unit of the system's manager, not in the session.
    const auto naming = [](char, const QByteArray& aCommand) { return aCommand.contains(kCopies.toUtf8()); };
    const QStringList packageManager = ProcessesHere(naming);
    QVERIFY(!packageManager.isEmpty());
    for (const QString& process : packageManager) {
        const QByteArray cgroup = ReadAll(QStringLiteral("/proc/%1/cgroup").arg(process.section(QLatin1Char(' '), 0, 0)));
        QVERIFY2(cgroup.contains("/system.slice/rd-package-manager-") && !cgroup.contains(session.toUtf8()),
                 qPrintable(process + QStringLiteral(": ") + QString::fromUtf8(cgroup)));
    }
    const QStringList inhibitors{QStringLiteral("/usr/bin/systemd-inhibit"), QStringLiteral("--list"),
                                 QStringLiteral("--no-pager")};
    const QByteArray held = booted.Inside(inhibitors).output;
    QVERIFY2(held.contains("Rovanta Dizidov") && held.contains("An update of Rovanta Dizidov is being installed")
                 && held.contains("shutdown") && held.contains("block"),
             held.constData());

    // The session ends; then dpkg goes on.
    const BootedSystemd::Ran ended = booted.Inside({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("stop"), session});
    QVERIFY2(ended.code == 0, ended.output.constData());
    QVERIFY(booted.Inside({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("is-active"), session}).output.trimmed()
            != "active");
    QVERIFY(Hold(QStringLiteral("preinst"), false));
    QTRY_VERIFY2_WITH_TIMEOUT(ProcessesHere(naming).isEmpty(), qPrintable(ProcessesHere(naming).join(QLatin1Char('\n'))),
                              120000);
    QVERIFY(IsDone(QStringLiteral("preinst")));
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    QCOMPARE(ReadAll(kScriptRan), QByteArray("0\n"));
    QCOMPARE(Audit(), QByteArray());
    QCOMPARE(LocksHeld(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(!booted.Inside(inhibitors).output.contains("Rovanta Dizidov"), 30000);

    // The killed installer's copy stays until the next run, and so does its
    // unit, which nobody read after its end.
    QCOMPARE(QDir(kCopies).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    const QStringList units{QStringLiteral("/usr/bin/systemctl"), QStringLiteral("list-units"),
                            QStringLiteral("--all"),              QStringLiteral("--plain"),
                            QStringLiteral("--no-legend"),        QStringLiteral("--full"),
                            QStringLiteral("rd-package-manager-*")};
    const QByteArray left = booted.Inside(units).output;
    QVERIFY2(left.contains("rd-package-manager-") && left.contains(" exited "), left.constData());

    // apt's account comes back from its unit: a package whose dependency no
    // source has is refused, naming it. That run removes what the killed
    // one left.
    const QString needy = CallersPackage(iNeedy, QStringLiteral("BootedNeedy"));
    QVERIFY(!needy.isEmpty());
    const BootedSystemd::Ran refused = booted.Inside(
        {QStringLiteral("/usr/bin/systemd-run"), QStringLiteral("--wait"), QStringLiteral("--pipe"),
         QStringLiteral("--quiet"), QStringLiteral("--setenv=PKEXEC_UID=%1").arg(kCaller), QStringLiteral("--"),
         iProgram, needy});
    QCOMPARE(refused.code, 13);
    QVERIFY2(refused.output.contains("vorlix-rovanta-dizidov : Depends: rd-installer-nowhere (>= 2) but it is not "
                                     "installable"),
             refused.output.constData());
    QVERIFY2(refused.output.contains("Version 1.0 of Rovanta Dizidov is installed now."), refused.output.constData());
    QCOMPARE(FilesIn(kCopies), QStringList());
    const QByteArray after = booted.Inside(units).output;
    QVERIFY2(!after.contains("rd-package-manager-"), after.constData());
}

void tst_PackageInstaller::followsTheUnitToItsEnd_data()
{
    // Whether the package's preinst has the manager re-execute itself, then
    // holds still until the test lets it go, then ends with that status;
    // whether the caller has a private /tmp; the installer's exit code and
    // what it says.
    QTest::addColumn<bool>("reexecutes");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("privateTmp");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("the manager re-executes itself while dpkg unpacks; dpkg then goes on")
        << true << 0 << false << 0 << QByteArray();
    QTest::newRow("the manager re-executes itself while dpkg unpacks; the preinst then fails with 3")
        << true << 3 << false << 7
        << QByteArray("new vorlix-rovanta-dizidov package pre-installation script subprocess returned error exit status 3");
    QTest::newRow("a caller with a private /tmp") << false << 0 << true << 0 << QByteArray();
}

void tst_PackageInstaller::followsTheUnitToItsEnd()
{
    QFETCH(bool, reexecutes);
    QFETCH(int, status);
    QFETCH(bool, privateTmp);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    BootedSystemd booted(iDir.filePath(QStringLiteral("booted-systemd-%1.log").arg(++iCase)));
    const QString why = booted.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    const QString reexecuted = QFileInfo(kScriptRan).path() + QStringLiteral("/reexecuted");
    QFile::remove(reexecuted);
    QString source = iGood;
    if (reexecutes) {
        source = iDir.filePath(QStringLiteral("reexecuting-%1.deb").arg(status));
        QVERIFY(Build(kPackage, source, QStringLiteral("1.0"), QString(), QStringLiteral("all"),
                      "mkdir -p " + QFileInfo(kScriptRan).path().toUtf8() + "\n/usr/bin/systemctl daemon-reexec && : > "
                          + reexecuted.toUtf8() + "\n" + HoldingScript("preinst") + "\nexit " + QByteArray::number(status)
                          + "\n"));
        QVERIFY(Hold(QStringLiteral("preinst"), true));
    }
    const QString package = CallersPackage(source, QStringLiteral("Followed"));
    QVERIFY(!package.isEmpty());

    // The caller: this test, in the booted systemd's namespaces; with a
    // /tmp of its own where the row says so.
    QStringList command{iProgram, package};
    if (privateTmp)
        command = BootedSystemd::WithPrivateTmp(command);
    command = booted.Command(command);
    QProcess installer;
    installer.setProcessEnvironment(Environment());
    installer.start(command.first(), command.mid(1));
    QVERIFY(installer.waitForStarted());
    const QStringList units{QStringLiteral("/usr/bin/systemctl"), QStringLiteral("list-units"),
                            QStringLiteral("--all"),              QStringLiteral("--plain"),
                            QStringLiteral("--no-legend"),        QStringLiteral("--full"),
                            QStringLiteral("rd-package-manager-*")};
    if (reexecutes) {
        QTRY_VERIFY_WITH_TIMEOUT(IsHeld(QStringLiteral("preinst")) || installer.state() == QProcess::NotRunning, 60000);
        QVERIFY2(IsHeld(QStringLiteral("preinst")), installer.readAllStandardError().constData());
        QVERIFY(QFileInfo::exists(reexecuted));
        // Once the manager answers again, the installer still waits, its
        // copy kept, and the unit runs on.
        const auto answers = [&booted] {
            const QByteArray state
                = booted.Inside({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("is-system-running")}).output.trimmed();
            return state == "running" || state == "degraded";
        };
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 30000);
        QVERIFY2(!installer.waitForFinished(3000), installer.readAllStandardError().constData());
        QStringList copies;
        for (const QString& file : FilesIn(kCopies)) {
            if (file.endsWith(QLatin1String("/package.deb")))
                copies << file;
        }
        QCOMPARE(copies.size(), 1);
        const QByteArray running = booted.Inside(units).output;
        QVERIFY2(running.trimmed().split('\n').size() == 1 && running.contains(" loaded active running "),
                 running.constData());
        QVERIFY(Hold(QStringLiteral("preinst"), false));
    }
    QVERIFY(installer.waitForFinished(120000));
    const QByteArray error = installer.readAllStandardError();
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(installer.exitCode() == exitCode, error.constData());
    QVERIFY2(error.contains(said), error.constData());
    if (reexecutes)
        QVERIFY(IsDone(QStringLiteral("preinst")));
    if (exitCode == 0) {
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
        QCOMPARE(ReadAll(kScriptRan), QByteArray("0\n"));
    }
    // The unit went once its end was read; the copy went with the run.
    const BootedSystemd::Ran left = booted.Inside(units);
    QCOMPARE(left.code, 0);
    QCOMPARE(left.output.trimmed(), QByteArray());
    QCOMPARE(FilesIn(kCopies), QStringList());
    QCOMPARE(LocksHeld(), QStringList());
}
