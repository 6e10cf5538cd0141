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
// gives) installs: apt finds the copy in root's folder. Where systemd's
// folder is there but no manager (the private root's own /run), the
// package manager runs as a child at once, nothing kept. An administrator's
// stop of the update's unit while dpkg unpacks ends apt's unit, not dpkg:
// the installer waits for dpkg, then says that the unit was stopped from
// outside and what dpkg holds. Every run installs while the manager
// re-executes itself every 0.3 s. While the manager is stopped (SIGSTOP to
// its init), the installer says once that it does not answer, and a
// SIGTERM ends it at once, saying that the package manager goes on in its
// service; the job ends once the manager goes on, and a later run removes
// the copy kept for it. A program a maintainer script leaves running
// outlives the unit's removal, which does not wait for it, and holds no lock
// of the job's, with logind and without (no systemd-inhibit between flock
// and dpkg), dpkg run by apt or directly. A program the postinst leaves that
// takes dpkg's lock once apt has ended is named while the installer waits
// for it after the service's end; a stop then says that the service has
// ended and what still holds the package database. apt killed by a signal in
// its hook before dpkg reaches the installer as flock's 128 + N, through
// systemd-inhibit, and is told as cut off. Where no systemd can be booted,
// the test says why and skips.
#include "tst_PackageInstaller.h"

#include "BootedSystemd.h"
#include "ProcessStatus.h"
#include "ZipFixture.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/types.h>
#include <unistd.h>

namespace {
// The units of the package manager's jobs the booted manager has loaded,
// one line each ("<unit> <load> <active> <sub> <description>").
QStringList Units(const BootedSystemd& aBooted)
{
    const BootedSystemd::Ran listed = aBooted.Inside(
        {QStringLiteral("/usr/bin/systemctl"), QStringLiteral("list-units"), QStringLiteral("--all"),
         QStringLiteral("--plain"), QStringLiteral("--no-legend"), QStringLiteral("--full"),
         QStringLiteral("rd-package-manager-*")});
    return QString::fromUtf8(listed.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The unit a line names ("rd-package-manager-<id>.service"), empty when none.
QString UnitIn(const QString& aText)
{
    return QRegularExpression(QStringLiteral("rd-package-manager-[0-9a-f]{16}\\.service")).match(aText).captured();
}

// The installer as the caller runs it there: its exit code and what it said.
BootedSystemd::Ran InstallInside(const BootedSystemd& aBooted, const QString& aProgram, const QString& aPackage)
{
    return aBooted.Inside({QStringLiteral("/usr/bin/env"), QStringLiteral("PKEXEC_UID=%1").arg(kCaller), aProgram,
                           aPackage},
                          120000);
}

void PurgePackage()
{
    QProcess purge;
    purge.start(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--purge"), kPackage});
    purge.waitForFinished(120000);
}
} // namespace

pid_t ChildOf(qint64 aNsenter)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(aNsenter));
    if (!children.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> pids = children.readAll().trimmed().split(' ');
    return pids.size() == 1 && pids.first().toInt() > 0 ? pid_t(pids.first().toInt()) : -1;
}

QString tst_PackageInstaller::StartHeld(const BootedSystemd& aBooted, const QString& aPackage, QProcess& aInstaller)
{
    if (!Hold(QStringLiteral("preinst"), true))
        return QStringLiteral("the preinst cannot be held");
    aInstaller.setProcessEnvironment(Environment());
    const QStringList command = aBooted.Command({iProgram, aPackage});
    aInstaller.start(command.first(), command.mid(1));
    if (!aInstaller.waitForStarted())
        return QStringLiteral("the installer did not start: ") + aInstaller.errorString();
    QDeadlineTimer deadline(60000);
    while (!IsHeld(QStringLiteral("preinst")) && aInstaller.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(50);
    if (IsHeld(QStringLiteral("preinst")))
        return QString();
    return QStringLiteral("the preinst never held: ") + QString::fromLocal8Bit(aInstaller.readAllStandardError());
}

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

void tst_PackageInstaller::takesTheChildsRoadWhereNoManagerAnswers()
{
    // The private root's /run is its own and empty: systemd's folder made
    // there has no manager behind it (no socket), as in a container or a
    // chroot whose /run holds it; process 1 is not systemd here, or not seen
    // from this root where it is.
    const QString folder = QStringLiteral("/run/systemd");
    if (QFileInfo::exists(folder))
        QSKIP("the private root's /run has systemd's folder already");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/system")));
    struct Removed
    {
        QString folder;
        ~Removed() { QDir(folder).removeRecursively(); }
    } removed{folder};
    const QString package = CallersPackage(iGood, QStringLiteral("NoManager"));
    QVERIFY(!package.isEmpty());
    QElapsedTimer took;
    took.start();
    const Ran ran = Install({package});
    qInfo("installed with systemd's folder and no manager: exit code %d after %lld ms", ran.code, took.elapsed());
    QVERIFY2(ran.code == 0, ran.error.constData());
    QVERIFY2(!ran.error.contains("may still be at work"), ran.error.constData());
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    QCOMPARE(ReadAll(kScriptRan), QByteArray("0\n"));
    QCOMPARE(FilesIn(kCopies), QStringList());
}

void tst_PackageInstaller::aUnitStoppedFromOutside()
{
    BootedSystemd booted(iDir.filePath(QStringLiteral("booted-systemd-%1.log").arg(++iCase)));
    const QString why = booted.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    const QString package = CallersPackage(iGood, QStringLiteral("StoppedOutside"));
    QVERIFY(!package.isEmpty());
    QProcess installer;
    const QString held = StartHeld(booted, package, installer);
    QVERIFY2(held.isEmpty(), qPrintable(held));

    // An administrator stops the update's unit while dpkg unpacks: its main
    // process goes, dpkg goes on, and the installer waits for it.
    const QStringList units = Units(booted);
    QCOMPARE(units.size(), 1);
    const QString unit = UnitIn(units.first());
    const BootedSystemd::Ran stopped = booted.Inside({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("stop"), unit});
    QVERIFY2(stopped.code == 0, stopped.output.constData());
    QVERIFY(Hold(QStringLiteral("preinst"), false));
    QVERIFY(installer.waitForFinished(120000));
    QVERIFY(IsDone(QStringLiteral("preinst")));
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    const QByteArray said = installer.readAllStandardOutput() + installer.readAllStandardError();
    qInfo("exit code %d: %s", installer.exitCode(), said.constData());
    // It says so, and what dpkg holds, in sentences that do without the
    // unit's name; installed only when dpkg has the version ready.
    QVERIFY2(said.contains("package manager's service was stopped from outside while the package manager was "
                           "installing version 1.0 of Rovanta Dizidov, before its end could be read.\n"),
             said.constData());
    QVERIFY2(!said.contains("rd-package-manager-"), said.constData());
    const bool ready = DpkgStatus(kPackage) == QLatin1String("install ok installed");
    QCOMPARE(installer.exitCode(), ready ? 0 : 7);
    QVERIFY2(said.contains(ready ? QByteArray("Version 1.0 of Rovanta Dizidov is installed now.")
                                 : QByteArray("Rovanta Dizidov is not")),
             said.constData());
    QVERIFY2(!said.contains("may still be at work"), said.constData());
    // Nothing is kept; nothing of the job is left.
    QCOMPARE(FilesIn(kCopies), QStringList());
    QCOMPARE(LocksHeld(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(Units(booted), QStringList(), 30000);
}

void tst_PackageInstaller::startsWhileTheManagerReexecutes()
{
    BootedSystemd booted(iDir.filePath(QStringLiteral("booted-systemd-%1.log").arg(++iCase)));
    const QString why = booted.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    const QString package = CallersPackage(iGood, QStringLiteral("Reexecuted"));
    QVERIFY(!package.isEmpty());

    // The manager re-executes itself every 0.3 s until the test's file says
    // to stop.
    const QString enough = QFileInfo(kScriptRan).path() + QStringLiteral("/reexecuted-enough");
    QVERIFY(QDir().mkpath(QFileInfo(enough).path()));
    QFile::remove(enough);
    struct Reexecuting
    {
        explicit Reexecuting(const QString& aEnough)
            : enough(aEnough)
        {
        }
        QString enough;
        QProcess loop;
        ~Reexecuting()
        {
            ZipFixture::WriteFile(enough, QByteArray());
            if (!loop.waitForFinished(30000))
                loop.kill();
            loop.waitForFinished(5000);
            QFile::remove(enough);
        }
    } reexecuting(enough);
    const QStringList loop = booted.Command(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
         QStringLiteral("while [ ! -e '%1' ]; do /usr/bin/systemctl daemon-reexec; sleep 0.3; done").arg(enough)});
    reexecuting.loop.start(loop.first(), loop.mid(1));
    QVERIFY(reexecuting.loop.waitForStarted());

    // apt's hooks that tell PackageKit after each run of dpkg (through the
    // system's bus, which asks the manager to start it) wait up to 4 s each
    // for an answer while the manager re-executes itself: set aside while
    // this test runs, which is about the unit's start.
    struct SetAside
    {
        QString folder;
        QStringList names;
        ~SetAside()
        {
            for (const QString& name : names)
                QFile::rename(folder + QLatin1Char('/') + name, QStringLiteral("/etc/apt/apt.conf.d/") + name);
        }
    } hooks{iDir.filePath(QStringLiteral("apt-hooks-set-aside")), {}};
    QVERIFY(QDir().mkpath(hooks.folder));
    for (const QString& name : QDir(QStringLiteral("/etc/apt/apt.conf.d")).entryList(QDir::Files)) {
        const QString hook = QStringLiteral("/etc/apt/apt.conf.d/") + name;
        if (ReadAll(hook).contains("org.freedesktop.PackageKit")) {
            QVERIFY(QFile::rename(hook, hooks.folder + QLatin1Char('/') + name));
            hooks.names << name;
        }
    }

    // Each run installs the package anew.
    const int runs = 8;
    int installed = 0;
    for (int run = 0; run < runs; ++run) {
        PurgePackage();
        QFile::remove(kScriptRan);
        const BootedSystemd::Ran ran = InstallInside(booted, iProgram, package);
        const bool done = ran.code == 0 && DpkgStatus(kPackage) == QLatin1String("install ok installed")
            && ReadAll(kScriptRan) == "0\n";
        if (!done)
            qWarning("run %d: exit code %d: %s", run + 1, ran.code, ran.output.constData());
        installed += done ? 1 : 0;
    }
    QVERIFY(ZipFixture::WriteFile(enough, QByteArray()));
    QVERIFY(reexecuting.loop.waitForFinished(30000));
    qInfo("%d of %d runs installed while the manager re-executed itself every 0.3 s", installed, runs);
    QCOMPARE(installed, runs);
    QCOMPARE(FilesIn(kCopies), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(Units(booted), QStringList(), 30000);
}

void tst_PackageInstaller::aStopWhileTheManagerDoesNotAnswer()
{
    BootedSystemd booted(iDir.filePath(QStringLiteral("booted-systemd-%1.log").arg(++iCase)));
    const QString why = booted.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    const QString package = CallersPackage(iGood, QStringLiteral("Unanswered"));
    QVERIFY(!package.isEmpty());
    QProcess installer;
    const QString held = StartHeld(booted, package, installer);
    QVERIFY2(held.isEmpty(), qPrintable(held));

    // The package manager's unit, then the booted manager stops (SIGSTOP to
    // its init); it goes on in every case before the test ends.
    const QStringList units = Units(booted);
    QCOMPARE(units.size(), 1);
    const QString unit = UnitIn(units.first());
    const pid_t init = booted.Init();
    struct Continued
    {
        pid_t init;
        ~Continued() { ::kill(init, SIGCONT); }
    } continued{init};
    QCOMPARE(::kill(init, SIGSTOP), 0);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += installer.readAllStandardOutput()).contains("does not answer")
                                 || installer.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(said.contains("The system's service manager does not answer: the update waits for it to tell the end of "
                           "the package manager's service.\n")
                 && !said.contains("rd-package-manager-"),
             said.constData());

    // A stop ends the installer while the manager still does not answer.
    const pid_t program = ChildOf(installer.processId());
    QVERIFY(program > 0);
    QElapsedTimer took;
    took.start();
    QCOMPARE(::kill(program, SIGTERM), 0);
    QVERIFY(installer.waitForFinished(30000));
    qInfo("the installer ended %lld ms after SIGTERM, the manager stopped", took.elapsed());
    QCOMPARE(ReadAll(QStringLiteral("/proc/%1/stat").arg(init)).split(' ').value(2), QByteArray("T"));
    QCOMPARE(installer.exitStatus(), QProcess::CrashExit);
    said += installer.readAllStandardOutput();
    QCOMPARE(said.count("does not answer"), 1);
    const QByteArray error = installer.readAllStandardError();
    QVERIFY2(error.contains("stopped by signal 15 while the package manager was installing version 1.0 of Rovanta "
                            "Dizidov: it goes on in its service, whose end the update does not wait for. The copy of the update stays for it; a later update removes it.\n"),
             error.constData());
    QVERIFY2(error.contains(DpkgStatus(kPackage).isEmpty() ? QByteArray("Rovanta Dizidov is not installed now.")
                                                           : QByteArray("Version 1.0 of Rovanta Dizidov is not ready")),
             error.constData());
    QStringList copies;
    for (const QString& file : FilesIn(kCopies)) {
        if (file.endsWith(QLatin1String("/package.deb")))
            copies << file;
    }
    QCOMPARE(copies.size(), 1);

    // The manager goes on, and so does the job, to its end; a later run
    // removes the copy and the unit left.
    QCOMPARE(::kill(init, SIGCONT), 0);
    QVERIFY(Hold(QStringLiteral("preinst"), false));
    const auto naming = [](char, const QByteArray& aCommand) { return aCommand.contains(kCopies.toUtf8()); };
    QTRY_VERIFY2_WITH_TIMEOUT(ProcessesHere(naming).isEmpty(), qPrintable(ProcessesHere(naming).join(QLatin1Char('\n'))),
                              120000);
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    const BootedSystemd::Ran later = InstallInside(booted, iProgram, package);
    QVERIFY2(later.code == 0, later.output.constData());
    QCOMPARE(FilesIn(kCopies), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(Units(booted), QStringList(), 30000);
}

void tst_PackageInstaller::leavesWhatAMaintainerScriptStarts_data()
{
    // Whether the installer sees logind (systemd-inhibit then runs between
    // flock and the package manager, and closes every descriptor it does
    // not need), or not; and whether the program is left by the preinst as
    // apt installs the package (apt closes every descriptor it does not need
    // before it runs dpkg), or by the postinst as dpkg, run directly,
    // finishes the package an earlier run left unpacked.
    QTest::addColumn<bool>("logind");
    QTest::addColumn<bool>("repair");
    QTest::newRow("logind runs") << true << false;
    QTest::newRow("no logind") << false << false;
    QTest::newRow("no logind, the repair of an unpacked package") << false << true;
}

void tst_PackageInstaller::leavesWhatAMaintainerScriptStarts()
{
    QFETCH(bool, logind);
    QFETCH(bool, repair);
    BootedSystemd booted(iDir.filePath(QStringLiteral("booted-systemd-%1.log").arg(++iCase)));
    const QString why = booted.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    // Without logind's folder, the installer takes the road without
    // systemd-inhibit.
    if (!logind)
        QCOMPARE(booted.Inside({QStringLiteral("/bin/rm"), QStringLiteral("-r"), QStringLiteral("/run/systemd/seats")})
                     .code,
                 0);
    // The package's preinst (or postinst) leaves a program in the
    // background that ignores SIGTERM, as a daemon a maintainer script
    // starts; the test ends it by its process id in every case.
    const QByteArray daemon = "sleep 6017 ";
    const EndedAtLast ended{daemon};
    const QByteArray leaves = "(trap '' TERM; exec sleep 6017) < /dev/null > /dev/null 2>&1 &\n";
    const QString source = iDir.filePath(QStringLiteral("leaves-a-daemon.deb"));
    if (!repair) {
        QVERIFY(Build(kPackage, source, QStringLiteral("1.0"), QString(), QStringLiteral("all"), leaves + "exit 0\n"));
    } else {
        QVERIFY(BuildWithPostinst(iDir.filePath(QStringLiteral("build-leaves-a-daemon")), source,
                                  "mkdir -p " + QFileInfo(kScriptRan).path().toUtf8() + "\n" + leaves + "id -u > "
                                      + kScriptRan.toUtf8() + "\n"));
        QVERIFY(UnpackOnly(source));
    }
    const QString package = CallersPackage(source, QStringLiteral("Daemon"));
    QVERIFY(!package.isEmpty());

    const BootedSystemd::Ran ran = InstallInside(booted, iProgram, package);
    const QDateTime end = QDateTime::currentDateTime();
    QVERIFY2(ran.code == 0, ran.output.constData());
    qInfo("success said %.1f s after the postinst", double(QFileInfo(kScriptRan).lastModified().msecsTo(end)) / 1000);
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    QCOMPARE(FilesIn(kCopies), QStringList());
    // It lives on, holding no lock (none of the run's folder); once it has
    // ended, no unit is left.
    const QList<qint64> left = ProcessIds(daemon);
    QCOMPARE(left.size(), 1);
    const qint64 pid = left.first();
    qInfo("the program the maintainer script left holds %d locks", LocksHeldBy(pid));
    QCOMPARE(LocksHeldBy(pid), 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(Units(booted), QStringList(), 30000);
}

void tst_PackageInstaller::namesWhatTheServiceLeftHolding_data()
{
    // Whether the program the postinst left lets dpkg's lock go, or the
    // installer is asked to stop while it holds it.
    QTest::addColumn<bool>("stop");
    QTest::newRow("the program lets the lock go") << false;
    QTest::newRow("a stop while it holds it") << true;
}

void tst_PackageInstaller::namesWhatTheServiceLeftHolding()
{
    QFETCH(bool, stop);
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        QSKIP("python3 is not installed here");
    BootedSystemd booted(iDir.filePath(QStringLiteral("booted-systemd-%1.log").arg(++iCase)));
    const QString why = booted.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    // The postinst leaves a program that takes dpkg's front-end lock once
    // apt lets it go, notes that it has it, and holds it until the test's
    // file says to let go.
    const QString tests = QFileInfo(kScriptRan).path();
    const QString hasIt = tests + QStringLiteral("/holder-has-it");
    const QString mayGo = tests + QStringLiteral("/holder-may-go");
    QFile::remove(hasIt);
    QFile::remove(mayGo);
    struct LetGo
    {
        QString mayGo;
        ~LetGo() { ZipFixture::WriteFile(mayGo, QByteArray()); }
    } letGo{mayGo};
    const QByteArray holder = "import fcntl, os, time\n"
                              "fd = os.open(\"/var/lib/dpkg/lock-frontend\", os.O_RDWR)\n"
                              "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                              "open(\""
        + hasIt.toUtf8()
        + "\", \"w\").close()\n"
          "while not os.path.exists(\""
        + mayGo.toUtf8() + "\"):\n    time.sleep(0.05)\n";
    const QString source = iDir.filePath(QStringLiteral("leaves-a-holder.deb"));
    QVERIFY(BuildWithPostinst(iDir.filePath(QStringLiteral("build-holder")), source,
                              "mkdir -p " + tests.toUtf8() + "\n" + python.toUtf8() + " -c '" + holder
                                  + "' < /dev/null > /dev/null 2>&1 &\nexit 0\n"));
    const QString package = CallersPackage(source, QStringLiteral("Holder"));
    QVERIFY(!package.isEmpty());
    QProcess installer;
    installer.setProcessEnvironment(Environment());
    const QStringList command = booted.Command({iProgram, package});
    installer.start(command.first(), command.mid(1));
    QVERIFY(installer.waitForStarted());

    // Once the program has the lock, the installer says whom it waits for.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(hasIt) || installer.state() == QProcess::NotRunning, 120000);
    QVERIFY2(QFileInfo::exists(hasIt), installer.readAllStandardError().constData());
    QElapsedTimer took;
    took.start();
    QByteArray said;
    static const QRegularExpression kWaiting(
        QStringLiteral("The package manager's service has ended, but a program it left \\(python3, process (\\d+)\\) "
                       "still holds the package database: the update waits until it lets it go\\.\n"));
    QRegularExpressionMatch waiting;
    QTRY_VERIFY_WITH_TIMEOUT((waiting = kWaiting.match(QString::fromUtf8(said += installer.readAllStandardOutput())))
                                     .hasMatch()
                                 || installer.state() == QProcess::NotRunning,
                             30000);
    qInfo("the installer said whom it waits for %lld ms after the program took dpkg's lock", took.elapsed());
    QVERIFY2(waiting.hasMatch(), said.constData());
    QVERIFY(installer.state() == QProcess::Running);
    QVERIFY2(!said.contains("rd-package-manager-"), said.constData());
    const QStringList units = Units(booted);
    QCOMPARE(units.size(), 1);
    const QString unit = UnitIn(units.first());
    const QString process = waiting.captured(1);
    QCOMPARE(said.count("has ended, but a program it left"), 1);
    // Its service has ended.
    const QByteArray state = booted.Inside({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("show"),
                                            QStringLiteral("--property=SubState"), unit})
                                 .output;
    QVERIFY2(state.trimmed() == "SubState=exited", state.constData());

    if (!stop) {
        QVERIFY(ZipFixture::WriteFile(mayGo, QByteArray()));
        QVERIFY(installer.waitForFinished(60000));
        QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
        QVERIFY2(installer.exitCode() == 0, installer.readAllStandardError().constData());
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
        QCOMPARE(FilesIn(kCopies), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(Units(booted), QStringList(), 30000);
        return;
    }
    // A stop: the installer ends at once and says what is true.
    const pid_t program = ChildOf(installer.processId());
    QVERIFY(program > 0);
    took.restart();
    QCOMPARE(::kill(program, SIGTERM), 0);
    QVERIFY(installer.waitForFinished(30000));
    qInfo("the installer ended %lld ms after SIGTERM", took.elapsed());
    QCOMPARE(installer.exitStatus(), QProcess::CrashExit);
    const QByteArray error = installer.readAllStandardError();
    QVERIFY2(error.startsWith("stopped by signal 15 while the package manager was installing version 1.0 of Rovanta "
                              "Dizidov: its service has ended, but a program it left (python3, process "
                              + process.toUtf8()
                              + ") still holds the package database, and the update does not wait for it. The copy "
                                "of the update stays for it; a later update removes it.\nVersion 1.0 of Rovanta "
                                "Dizidov is installed now.\n"),
             error.constData());
    QVERIFY2(!error.contains("goes on in its service"), error.constData());
}

void tst_PackageInstaller::anAptKilledBySignalIsACut()
{
    BootedSystemd booted(iDir.filePath(QStringLiteral("booted-systemd-%1.log").arg(++iCase)));
    const QString why = booted.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    const QString package = CallersPackage(iGood, QStringLiteral("AptKilled"));
    QVERIFY(!package.isEmpty());
    // apt holds still in its hook before dpkg, in the update's unit, where
    // the test kills it (apt itself, not a child it forked).
    QVERIFY(Hold(QStringLiteral("pre-invoke"), true));
    QProcess installer;
    installer.setProcessEnvironment(Environment());
    const QStringList command = booted.Command({iProgram, package});
    installer.start(command.first(), command.mid(1));
    QVERIFY(installer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(IsHeld(QStringLiteral("pre-invoke")) || installer.state() == QProcess::NotRunning, 60000);
    QVERIFY2(IsHeld(QStringLiteral("pre-invoke")), installer.readAllStandardError().constData());
    QStringList apt;
    for (const QString& process : ProcessesHere([](char, const QByteArray& aCommand) {
             return aCommand.startsWith("/usr/bin/apt-get install ") && aCommand.contains(kCopies.toUtf8());
         }))
        apt << process.section(QLatin1Char(' '), 0, 0);
    QStringList parents;
    for (const QString& pid : apt) {
        const QByteArray status = ReadAll(QStringLiteral("/proc/%1/status").arg(pid));
        const int at = status.indexOf("\nPPid:\t");
        if (at >= 0 && !apt.contains(QString::fromLatin1(status.mid(at + 7).split('\n').first())))
            parents << pid;
    }
    QVERIFY2(parents.size() == 1, qPrintable(apt.join(QLatin1Char(' '))));
    const QByteArray cgroup = ReadAll(QStringLiteral("/proc/%1/cgroup").arg(parents.first()));
    QVERIFY2(cgroup.contains("/rd-package-manager-"), cgroup.constData());
    QCOMPARE(::kill(parents.first().toInt(), SIGKILL), 0);
    QVERIFY(Hold(QStringLiteral("pre-invoke"), false));
    QVERIFY(installer.waitForFinished(60000));
    const QByteArray error = installer.readAllStandardError();
    // flock's 137 passed through systemd-inhibit as the unit's own exit
    // status: apt was cut off, and nothing was installed.
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(installer.exitCode() == 7, error.constData());
    QVERIFY2(error.startsWith("the package manager failed to install version 1.0 of Rovanta Dizidov: it was cut off "),
             error.constData());
    QVERIFY2(error.contains("\nRovanta Dizidov is not installed now.\n"), error.constData());
    QCOMPARE(DpkgStatus(kPackage), QString());
    QCOMPARE(FilesIn(kCopies), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(Units(booted), QStringList(), 30000);
}
