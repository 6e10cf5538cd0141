// The package installer where the machine's init is systemd: a systemd
// booted in namespaces of its own over the private root (BootedSystemd;
// tst_PackageInstaller.cpp sets up the root). The installer runs in a unit
// that plays the caller's login session; while dpkg unpacks the package, apt
// and dpkg run in a transient unit of the system's manager, outside that
// session, and logind holds a "shutdown" inhibitor of the update's. The end
// of the session (SIGTERM to all of it, SIGKILL 2 s later) ends the
// installer, never the package manager: the package ends up installed and
// configured, nothing is left half done, and the inhibitor goes with the
// job. apt's account comes back from its unit (a dependency no source has
// is named). Where no systemd can be booted, the test says why and skips.
#include "tst_PackageInstaller.h"

#include "BootedSystemd.h"

#include <QDir>
#include <QtTest>

void tst_PackageInstaller::survivesTheEndOfTheCallersSession()
{
    BootedSystemd booted(iDir.filePath(QStringLiteral("booted-systemd.log")));
    const QString why = booted.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    const QString package = CallersPackage(iGood, QStringLiteral("Booted"));
    QVERIFY(!package.isEmpty());
    // The installer's temporary folder, where both see it (the booted
    // systemd has a /tmp of its own).
    const QString temporary = QStringLiteral("/var/tmp/rd-installer-booted");
    QVERIFY(MakeFolder(temporary, 0, 0700));
    QVERIFY(Hold(QStringLiteral("preinst"), true));

    // The caller's session: a unit whose end ends everything in it, as a
    // logout ends the caller's session and user manager.
    const QString session = QStringLiteral("rd-installer-caller.service");
    const BootedSystemd::Ran started = booted.Inside(
        {QStringLiteral("/usr/bin/systemd-run"), QStringLiteral("--unit=") + session, QStringLiteral("--quiet"),
         QStringLiteral("--service-type=exec"), QStringLiteral("--property=TimeoutStopSec=2"),
         QStringLiteral("--setenv=PKEXEC_UID=%1").arg(kCaller), QStringLiteral("--setenv=TMPDIR=") + temporary,
         QStringLiteral("--"), iProgram, package});
    QVERIFY2(started.code == 0, started.output.constData());
    QTRY_VERIFY_WITH_TIMEOUT(IsHeld(QStringLiteral("preinst")), 60000);

    // apt and dpkg, whose arguments name the installer's private copy, run
    // in a unit of the system's manager, not in the session (where only
    // systemd-run, which asked for that unit, waits for it).
    const auto naming = [&temporary](char, const QByteArray& aCommand) { return aCommand.contains(temporary.toUtf8()); };
    const QStringList packageManager = ProcessesHere([&temporary](char, const QByteArray& aCommand) {
        return aCommand.contains(temporary.toUtf8()) && !aCommand.startsWith("/usr/bin/systemd-run ");
    });
    QVERIFY(!packageManager.isEmpty());
    for (const QString& process : packageManager) {
        const QByteArray cgroup = ReadAll(QStringLiteral("/proc/%1/cgroup").arg(process.section(QLatin1Char(' '), 0, 0)));
        QVERIFY2(cgroup.contains("/system.slice/run-") && !cgroup.contains(session.toUtf8()),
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

    // apt's account comes back from its unit: a package whose dependency no
    // source has is refused, naming it.
    const QString needy = CallersPackage(iNeedy, QStringLiteral("BootedNeedy"));
    QVERIFY(!needy.isEmpty());
    const BootedSystemd::Ran refused = booted.Inside(
        {QStringLiteral("/usr/bin/systemd-run"), QStringLiteral("--wait"), QStringLiteral("--pipe"),
         QStringLiteral("--quiet"), QStringLiteral("--setenv=PKEXEC_UID=%1").arg(kCaller),
         QStringLiteral("--setenv=TMPDIR=") + temporary, QStringLiteral("--"), iProgram, needy});
    QCOMPARE(refused.code, 13);
    QVERIFY2(refused.output.contains("vorlix-rovanta-dizidov : Depends: rd-installer-nowhere (>= 2) but it is not "
                                     "installable"),
             refused.output.constData());
    QVERIFY2(refused.output.contains("Version 1.0 of Rovanta Dizidov is installed now."), refused.output.constData());
}
