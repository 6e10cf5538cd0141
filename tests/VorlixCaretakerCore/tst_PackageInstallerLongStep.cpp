// The package installer while the package manager stays long at one step
// (tst_PackageInstaller.cpp sets up the private root). Another package's
// postinst hangs until the test lets it go: in apt's own run (the other
// package was left half-configured, and apt configures it too) and in the
// repair of dpkg's unfinished work (its earlier configuration was cut off,
// dpkg's journal not empty), on the child's road and, where a systemd can be
// booted, on systemd's road. The installer names the package and how long
// its script has run within 20 s; SIGTERM then ends it within 5 s, saying
// what goes on and what dpkg holds, while dpkg goes on (its processes are
// still there after the installer's end); once the script is let go, the
// next update installs. flock of the child's road killed by the update's
// own preinst: the installer waits while apt and dpkg run, keeps its copy
// until then, says whom it waits for, and then judges by dpkg's state (the
// update installed: success).
#include "tst_PackageInstaller.h"

#include "BootedSystemd.h"
#include "ZipFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace {
// The other package (one of kOtherNames, which init() purges).
QString Hanging()
{
    return kOtherNames.at(3);
}
// The other package's postinst fails at once while this file is there.
const QString kFailMark = QStringLiteral("/etc/rd-installer-test/fail-other");

// What the installer says of the package's state now (its last sentence
// but the advice), from dpkg's status of it.
QByteArray InstalledNowSaid()
{
    const QString status = DpkgStatus(kPackage);
    if (status.isEmpty())
        return "Rovanta Dizidov is not installed now.";
    if (status == QLatin1String("install ok installed"))
        return "Version 1.0 of Rovanta Dizidov is installed now.";
    return "Version 1.0 of Rovanta Dizidov is not ready: the package manager has it as \""
        + status.section(QLatin1Char(' '), -1).toUtf8() + "\"";
}

// The processes of the package manager's tools here (apt-get, dpkg, a
// maintainer script of the hanging package).
QStringList PackageManagerHere()
{
    return ProcessesHere([](char, const QByteArray& aCommand) {
        return aCommand.startsWith("/usr/bin/apt-get ") || aCommand.startsWith("/usr/bin/dpkg ")
            || aCommand.contains("/var/lib/dpkg/info/" + Hanging().toUtf8() + ".postinst");
    });
}
} // namespace

void tst_PackageInstaller::aHangingScriptIsNamedAndAStopHeard_data()
{
    // The road (systemd's: in a booted systemd), and where the other
    // package's postinst hangs (in apt's run, or in the repair of dpkg's
    // unfinished work), with the job's words.
    QTest::addColumn<bool>("systemd");
    QTest::addColumn<bool>("repair");
    QTest::addColumn<QByteArray>("job");
    const QByteArray installing = "installing version 1.0 of Rovanta Dizidov";
    const QByteArray finishing = "finishing its own earlier work";
    QTest::newRow("the child's road, apt's run") << false << false << installing;
    QTest::newRow("the child's road, the repair") << false << true << finishing;
    QTest::newRow("systemd's road, apt's run") << true << false << installing;
    QTest::newRow("systemd's road, the repair") << true << true << finishing;
}

void tst_PackageInstaller::aHangingScriptIsNamedAndAStopHeard()
{
    QFETCH(bool, systemd);
    QFETCH(bool, repair);
    QFETCH(QByteArray, job);
    std::unique_ptr<BootedSystemd> booted;
    if (systemd) {
        booted = std::make_unique<BootedSystemd>(iDir.filePath(QStringLiteral("booted-systemd-%1.log").arg(++iCase)));
        const QString why = booted->Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    }
    // The other package: its postinst fails while the fail mark is there,
    // and holds still while the test holds it.
    const QString other = iDir.filePath(QStringLiteral("hanging-other.deb"));
    const QByteArray tests = QFileInfo(kScriptRan).path().toUtf8();
    if (!QFileInfo::exists(other))
        QVERIFY(BuildPackage(Hanging(), iDir.filePath(QStringLiteral("build-hanging")), other,
                             Control(Hanging(), QStringLiteral("1.0")),
                             {qMakePair(QStringLiteral("postinst"),
                                        "mkdir -p " + tests + "\nif [ -e " + kFailMark.toUtf8()
                                            + " ]; then exit 1; fi\n" + HoldingScript("other-postinst") + "\n")}));
    struct Released
    {
        ~Released()
        {
            QFile::remove(kFailMark);
            Hold(QStringLiteral("other-postinst"), false);
        }
    } released;
    QVERIFY(QDir().mkpath(QString::fromUtf8(tests)));
    if (repair) {
        // Its configuration cut off (dpkg and its script killed): dpkg's
        // journal holds it half-configured.
        QVERIFY(Hold(QStringLiteral("other-postinst"), true));
        QProcess dpkg;
        dpkg.setStandardInputFile(QProcess::nullDevice());
        dpkg.start(QStringLiteral("/usr/bin/setsid"),
                   {QStringLiteral("/usr/bin/dpkg"), QStringLiteral("--install"), other});
        QVERIFY(dpkg.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(IsHeld(QStringLiteral("other-postinst")) || dpkg.state() == QProcess::NotRunning,
                                 60000);
        QCOMPARE(::kill(-pid_t(dpkg.processId()), SIGKILL), 0);
        QVERIFY(dpkg.waitForFinished(30000));
        QVERIFY(JournalEntries() > 0);
    } else {
        // Its postinst failed: half-configured, which apt configures again.
        QVERIFY(ZipFixture::WriteFile(kFailMark, QByteArray()));
        QVERIFY(Dpkg({QStringLiteral("--install"), other}) != 0);
        QVERIFY(QFile::remove(kFailMark));
    }
    QCOMPARE(DpkgStatus(Hanging()), QStringLiteral("install ok half-configured"));
    QVERIFY(Hold(QStringLiteral("other-postinst"), true));

    const QString package = CallersPackage(iGood, QStringLiteral("Hanging"));
    QVERIFY(!package.isEmpty());
    QProcess installer;
    installer.setProcessEnvironment(Environment());
    const QStringList command = systemd ? booted->Command({iProgram, package})
                                        : QStringList{QStringLiteral("/usr/bin/setsid"), iProgram, package};
    installer.start(command.first(), command.mid(1));
    QVERIFY(installer.waitForStarted());
    struct Ended
    {
        QProcess& installer;
        ~Ended()
        {
            if (installer.state() != QProcess::NotRunning) {
                installer.kill();
                installer.waitForFinished(30000);
            }
        }
    } ended{installer};
    QTRY_VERIFY_WITH_TIMEOUT(IsHeld(QStringLiteral("other-postinst")) || installer.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(IsHeld(QStringLiteral("other-postinst")), installer.readAllStandardError().constData());

    // Named, with how long its script has run.
    QElapsedTimer took;
    took.start();
    const QByteArray named = "The package manager is setting up " + Hanging().toUtf8() + "; its script has run for ";
    QByteArray output;
    while (!(output += installer.readAllStandardOutput()).contains(named) && took.elapsed() < 20000
           && installer.state() == QProcess::Running)
        installer.waitForReadyRead(100);
    const qint64 namedMs = output.contains(named) ? took.elapsed() : -1;

    // A stop: the installer ends within 5 s, leaving dpkg at work.
    const pid_t program = systemd ? ChildOf(installer.processId()) : pid_t(installer.processId());
    QVERIFY(program > 0);
    took.restart();
    QCOMPARE(::kill(systemd ? program : -program, SIGTERM), 0);
    const bool heard = installer.waitForFinished(5000);
    const qint64 endedMs = took.elapsed();
    const QStringList stillAtWork = PackageManagerHere();
    const bool stillHeld = IsHeld(QStringLiteral("other-postinst")) && !IsDone(QStringLiteral("other-postinst"));
    const QByteArray now = InstalledNowSaid();
    if (!heard) {
        QVERIFY(Hold(QStringLiteral("other-postinst"), false));
        installer.waitForFinished(120000);
    }
    output += installer.readAllStandardOutput();
    const QByteArray error = installer.readAllStandardError();
    qInfo("named %lld ms after the script began to hang; the installer ended %lld ms after SIGTERM (%s); %d processes "
          "of the package manager at work then",
          namedMs, heard ? endedMs : took.elapsed(), heard ? "heard" : "not heard until the script was let go",
          int(stillAtWork.size()));
    qInfo("said: %s", QByteArray(output + error).replace('\n', " / ").constData());
    QVERIFY2(namedMs >= 0, output.constData());
    QVERIFY2(QRegularExpression(QRegularExpression::escape(QString::fromUtf8(named)) + QStringLiteral("\\d+ s\\.\n"))
                 .match(QString::fromUtf8(output))
                 .hasMatch(),
             output.constData());
    QVERIFY2(heard, error.constData());
    QCOMPARE(installer.exitStatus(), QProcess::CrashExit);
    QVERIFY2(!stillAtWork.isEmpty() && stillHeld, qPrintable(stillAtWork.join(QLatin1Char('\n'))));
    // The words: what goes on, what dpkg holds, what to do.
    const QRegularExpression said(
        QRegularExpression::escape(
            QStringLiteral("stopped by signal 15 while the package manager was %1: the package "
                           "manager goes on without it, setting up %2, whose script has run for ")
                .arg(QString::fromUtf8(job), Hanging()))
        + QStringLiteral("\\d+ s\\. The copy of the update stays for it; a later update removes it\\.\n")
        + QRegularExpression::escape(QString::fromUtf8(now)));
    QVERIFY2(said.match(QString::fromUtf8(error)).hasMatch(), error.constData());
    QVERIFY2(error.contains("Once the package manager has finished, updating Rovanta Dizidov again "),
             error.constData());
    QVERIFY2(!error.contains("rd-package-manager-"), error.constData());

    // Let go, the package manager finishes; the next update installs.
    QVERIFY(Hold(QStringLiteral("other-postinst"), false));
    QTRY_VERIFY2_WITH_TIMEOUT(PackageManagerHere().isEmpty() && LocksHeld().isEmpty(),
                              qPrintable(PackageManagerHere().join(QLatin1Char('\n'))), 120000);
    QCOMPARE(DpkgStatus(Hanging()), QStringLiteral("install ok installed"));
    const QString again = CallersPackage(iGood, QStringLiteral("HangingAgain"));
    QVERIFY(!again.isEmpty());
    const BootedSystemd::Ran next = systemd
        ? booted->Inside(
            {QStringLiteral("/usr/bin/env"), QStringLiteral("PKEXEC_UID=%1").arg(kCaller), iProgram, again}, 120000)
        : [this, &again] {
              const Ran ran = Install({again});
              return BootedSystemd::Ran{ran.code, ran.output + ran.error};
          }();
    QVERIFY2(next.code == 0, next.output.constData());
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    QCOMPARE(Audit(), QByteArray());
    QCOMPARE(FilesIn(kCopies), QStringList());
}

void tst_PackageInstaller::theChildsRoadFollowsTheJob()
{
    // The update's preinst kills its ancestor flock, which runs the package
    // manager on the child's road, then holds still until the test lets it
    // go.
    const QByteArray killsFlock = "p=$PPID\n"
                                  "while [ \"$p\" -gt 1 ]; do\n"
                                  "  if [ \"$(cat /proc/$p/comm)\" = flock ]; then kill -KILL $p; break; fi\n"
                                  "  p=$(cut -d' ' -f4 /proc/$p/stat)\n"
                                  "done\n"
        + HoldingScript("preinst") + "\n";
    const QString source = iDir.filePath(QStringLiteral("kills-flock.deb"));
    QVERIFY(Build(kPackage, source, QStringLiteral("1.0"), QString(), QStringLiteral("all"), killsFlock));
    const QString package = CallersPackage(source, QStringLiteral("KillsFlock"));
    QVERIFY(!package.isEmpty());
    QVERIFY(Hold(QStringLiteral("preinst"), true));
    QProcess installer;
    installer.setProcessEnvironment(Environment());
    installer.start(iProgram, {package});
    QVERIFY(installer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(IsHeld(QStringLiteral("preinst")) || installer.state() == QProcess::NotRunning, 60000);
    QVERIFY2(IsHeld(QStringLiteral("preinst")), installer.readAllStandardError().constData());
    QCOMPARE(ProcessesHere([](char, const QByteArray& aCommand) { return aCommand.startsWith("/usr/bin/flock "); }),
             QStringList());

    // The installer waits for apt and dpkg, and says so; the copy stays.
    QByteArray output;
    const QRegularExpression waiting(QStringLiteral(
        "The package manager's main process has ended, but a process it started \\((apt-get|dpkg), process \\d+\\) "
        "still holds the package database: the update waits until it lets it go\\.\n"));
    QTRY_VERIFY_WITH_TIMEOUT(waiting.match(QString::fromUtf8(output += installer.readAllStandardOutput())).hasMatch()
                                 || installer.state() == QProcess::NotRunning,
                             10000);
    const bool waited = !installer.waitForFinished(1000);
    QStringList copies;
    for (const QString& file : FilesIn(kCopies)) {
        if (file.endsWith(QLatin1String("/package.deb")))
            copies << file;
    }
    QVERIFY(Hold(QStringLiteral("preinst"), false));
    QVERIFY(installer.state() == QProcess::NotRunning || installer.waitForFinished(120000));
    output += installer.readAllStandardOutput();
    const QByteArray error = installer.readAllStandardError();
    QVERIFY2(waited, (output + error).constData());
    QCOMPARE(copies.size(), 1);
    QVERIFY2(waiting.match(QString::fromUtf8(output)).hasMatch(), output.constData());
    QCOMPARE(output.count("still holds the package database"), 1);
    // dpkg went on to its end: judged by its state.
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(installer.exitCode() == 0, error.constData());
    QVERIFY2(output.contains("The package manager's main process was ended from outside while the package manager was "
                             "installing version 1.0 of Rovanta Dizidov, before its end could be read.\nVersion 1.0 of "
                             "Rovanta Dizidov is installed now."),
             output.constData());
    QVERIFY(IsDone(QStringLiteral("preinst")));
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    QCOMPARE(Audit(), QByteArray());
    QCOMPARE(FilesIn(kCopies), QStringList());
}
