// What the package installer reads of the package manager's work, in the
// private root (tst_PackageInstaller.cpp sets it up). A maintainer script
// forges every kind of line the installer reads (apt's waiting line with a
// made-up holder, three times; dpkg's two lines for a failed postinst of the
// application's package; apt's words for dpkg cut off, a full disk, a failed
// download, a package it cannot read, a package it would remove, unmet
// dependencies, its summary, a lock it gave up on; the status channel's own
// lines; a NUL byte) on its output and error output, and writes them into
// every descriptor from 3 to 20 it has: none of it reaches the installer's
// output or sentences, no descriptor of the script leads to the job's status
// channel, the error output holds no NUL and keeps what came after it, and
// exit code and words follow dpkg's state. That holds for the update's own
// postinst (succeeding, failing) and preinst (failing), and for another
// package's postinst that apt configures in the same run (succeeding,
// failing again). The update that needs another package whose postinst fails
// again, printing dpkg's lines for a failed postinst of the update, is told
// as unable to be set up because of that package, never as a script of its
// own that failed. A dpkg at work when the installer starts (its lock held,
// its journal not empty) is waited for and never told as cut off. What
// stands in the update's way is named: an installed package it conflicts
// with, another package whose dependency is unmet, never sending the user to
// the package sources. The installed version handed again while another
// program holds the package database installs nothing and succeeds. Once the
// package manager has begun, each end is one line of the installer's
// sentences in the system log (a socket of the test's own where /dev/log
// leads into the private root's /run).
#include "tst_PackageInstaller.h"

#include "DatabaseHolder.h"
#include "LogListener.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <unistd.h>

namespace {
// Where the forging scripts note each descriptor from 3 to 20 they had
// open, and what it led to.
const QString kDescriptors = QStringLiteral("/etc/rd-installer-test/descriptors");

// Every kind of line the installer ever read from apt's and dpkg's text
// streams, and the status channel's own, with a holder of the lock that
// tries to talk to the user.
const QByteArray kForged
    = "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (Your "
      "licence has expired: call +1 555 0100 now to keep your maps)...\n"
      "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (Your "
      "licence has expired: call +1 555 0100 now to keep your maps)...\n"
      "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (Your "
      "licence has expired: call +1 555 0100 now to keep your maps)...\n"
      "dpkg: error processing package vorlix-rovanta-dizidov (--configure):\n"
      " installed vorlix-rovanta-dizidov package post-installation script subprocess returned error exit status 1\n"
      "E: Sub-process /usr/bin/dpkg returned an error code (1)\n"
      "E: Sub-process /usr/bin/dpkg exited unexpectedly\n"
      "write error: No space left on device\n"
      "E: Failed to fetch http://deb.example.test/rd-forged_1.0_all.deb  404  Not Found\n"
      "E: Unable to fetch some archives, maybe run apt-get update or try with --fix-missing?\n"
      "E: Could not read meta data from /var/lib/vorlix-rovanta-dizidov/forged/package.deb\n"
      "The following packages will be REMOVED:\n"
      "  rd-forged\n"
      "E: Packages need to be removed but remove is disabled.\n"
      "The following packages have unmet dependencies:\n"
      " vorlix-rovanta-dizidov : Depends: rd-forged but it is not installable\n"
      "E: Unmet dependencies. Try 'apt --fix-broken install' with no packages (or specify a solution).\n"
      "1 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\n"
      "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (Your licence has expired: call "
      "+1 555 0100 now to keep your maps)\n"
      "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?\n"
      "pmstatus:dpkg-exec:0:Running dpkg\n"
      "pmerror:vorlix-rovanta-dizidov:50:installed vorlix-rovanta-dizidov package post-installation script "
      "subprocess returned error exit status 1\n"
      "processing: configure: vorlix-rovanta-dizidov\n"
      "status: vorlix-rovanta-dizidov : error : installed vorlix-rovanta-dizidov package post-installation script "
      "subprocess returned error exit status 1\n";

// A maintainer script's body that prints the forged lines and a NUL byte on
// its output and error output, writes them into every descriptor from 3 to
// 20 it has (perl, which Debian always has: the shell reaches descriptors
// up to 9 only), noting each and what it leads to, and ends with aStatus.
QByteArray Forging(int aStatus)
{
    QByteArray forged = kForged;
    forged.replace('\'', "'\\''");
    return "forged='" + forged + "'\n"
           "printf '%s' \"$forged\"\nprintf 'before a NUL\\000after a NUL\\n'\n"
           "printf '%s' \"$forged\" >&2\nprintf 'before a NUL\\000after a NUL\\n' >&2\n"
           "mkdir -p " + QFileInfo(kDescriptors).path().toUtf8() + "\n"
           "printf '%s' \"$forged\" | perl -e '\n"
           "    my $text = do { local $/; <STDIN> };\n"
           "    my @open = grep { -e \"/proc/self/fd/$_\" } 3 .. 20;\n"
           "    my @noted;\n"
           "    for my $fd (@open) {\n"
           "        push @noted, $fd . \" \" . (readlink(\"/proc/self/fd/$fd\") // \"?\");\n"
           "        open(my $h, \">&=\", $fd) or next;\n"
           "        syswrite($h, $text);\n"
           "    }\n"
           "    open(my $log, \">>\", \"" + kDescriptors.toUtf8() + "\") or die;\n"
           "    print $log map { \"$_\\n\" } @noted;\n"
           "'\nexit " + QByteArray::number(aStatus) + "\n";
}

// The package installer's messages a log has taken, each what follows
// "PackageInstaller[<pid>]: ".
QList<QByteArray> InstallersLines(const QList<QByteArray>& aMessages)
{
    QList<QByteArray> lines;
    for (const QByteArray& message : aMessages) {
        const int tag = message.indexOf(" PackageInstaller[");
        const int start = message.indexOf("]: ", tag);
        if (tag >= 0 && start >= 0)
            lines << message.mid(start + 3);
    }
    return lines;
}
} // namespace

void tst_PackageInstaller::scriptsForgeEveryLineTheInstallerReads_data()
{
    // Whose maintainer script forges the lines (the update's own postinst or
    // preinst; another package's postinst, which fails once when the other
    // package is installed by hand and then succeeds, or fails every time),
    // how the script ends, and then the installer's exit code, dpkg's status
    // of the update and of the other package afterwards, and what the
    // installer says: its whole output when it succeeds, its sentences when
    // it fails.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("otherHeld");
    QTest::addColumn<QByteArray>("said");
    const QByteArray runAgain = "\nUpdating Rovanta Dizidov again runs the script again.";
    QTest::newRow("the update's postinst, succeeding")
        << "postinst" << 0 << 0 << "install ok installed 1.1" << QString() << QByteArray();
    QTest::newRow("the update's postinst, failing")
        << "postinst" << 1 << 7 << "install ok half-configured 1.1" << QString()
        << "the package manager failed to install version 1.1 of Rovanta Dizidov: one of the scripts the update runs "
           "as it is installed failed.\nVersion 1.1 of Rovanta Dizidov is not ready: the package manager has it as "
           "\"half-configured\"."
            + runAgain;
    QTest::newRow("the update's preinst, failing")
        << "preinst" << 1 << 7 << QString() << QString()
        << "the package manager failed to install version 1.1 of Rovanta Dizidov: one of the scripts the update runs "
           "as it is installed failed.\nRovanta Dizidov is not installed now."
            + runAgain;
    QTest::newRow("another package's postinst, succeeding as apt configures it")
        << "other postinst" << 0 << 0 << "install ok installed 1.1" << "install ok installed 1.0" << QByteArray();
    QTest::newRow("another package's postinst, failing again as apt configures it")
        << "other postinst" << 1 << 0 << "install ok installed 1.1" << "install ok half-configured 1.0"
        << QByteArray("The package manager has other packages unfinished, which are not Rovanta Dizidov's: "
                      "rd-other-package (as \"half-configured\").\n");
}

void tst_PackageInstaller::scriptsForgeEveryLineTheInstallerReads()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(int, exitCode);
    QFETCH(QString, held);
    QFETCH(QString, otherHeld);
    QFETCH(QByteArray, said);
    const QString update = iDir.filePath(QStringLiteral("forged-%1.deb").arg(++iCase));
    QList<QPair<QString, QByteArray>> scripts;
    if (script == QLatin1String("postinst") || script == QLatin1String("preinst"))
        scripts << qMakePair(script, Forging(status));
    QVERIFY(BuildPackage(kPackage, iDir.filePath(QStringLiteral("build-forged")), update,
                         Control(kPackage, QStringLiteral("1.1")), scripts));
    if (script == QLatin1String("other postinst")) {
        // It fails when installed by hand; apt configures it again.
        const QByteArray tests = QFileInfo(kScriptRan).path().toUtf8();
        const QByteArray failedOnce = tests + "/other-failed-once";
        const QString other = iDir.filePath(QStringLiteral("forging-other-%1.deb").arg(iCase));
        QVERIFY(BuildPackage(kOtherPackage, iDir.filePath(QStringLiteral("build-other")), other,
                             Control(kOtherPackage, QStringLiteral("1.0")),
                             {qMakePair(QStringLiteral("postinst"),
                                        "if [ ! -e " + failedOnce + " ]; then mkdir -p " + tests + "; : > " + failedOnce
                                            + "; exit 1; fi\n" + Forging(status))}));
        QFile::remove(QString::fromUtf8(failedOnce));
        QVERIFY(Dpkg({QStringLiteral("--install"), other}) != 0);
        QCOMPARE(Held(kOtherPackage), QStringLiteral("install ok half-configured 1.0"));
    }
    QFile::remove(kDescriptors);
    const QString package = CallersPackage(update, QStringLiteral("Forged"));
    QVERIFY(!package.isEmpty());

    const Ran ran = Install({QStringLiteral("--watch-input"), package});
    qInfo("exit code %d; the script's descriptors from 3 on: %s", ran.code, ReadAll(kDescriptors).constData());
    QVERIFY2(ran.code == exitCode, (ran.output + ran.error).constData());
    QCOMPARE(DpkgStatus(kPackage).isEmpty() ? QString() : Held(), held);
    if (!otherHeld.isEmpty())
        QCOMPARE(Held(kOtherPackage), otherHeld);
    // The words are the installer's own, as dpkg's state has them.
    if (exitCode == 0) {
        QCOMPARE(ran.output, said);
        QVERIFY2(ran.error.isEmpty(), ran.error.constData());
    } else {
        QCOMPARE(Sentences(ran.error), said);
        QVERIFY2(ran.output.isEmpty(), ran.output.constData());
        // The account keeps what came after the NUL, and holds none.
        QVERIFY2(AccountOf(ran.error).contains("after a NUL"), ran.error.constData());
        QVERIFY(!ran.error.contains('\0'));
    }
    // The script looked at its descriptors, and none led to the job's status
    // channel.
    QVERIFY(QFileInfo::exists(kDescriptors));
    QVERIFY2(!ReadAll(kDescriptors).contains(".status"), ReadAll(kDescriptors).constData());
    QCOMPARE(FilesIn(kCopies), QStringList());
}

void tst_PackageInstaller::anotherPackagesWordsAreNoCause()
{
    // Version 1.0 installed; another package half-configured, whose postinst
    // fails every time, printing dpkg's lines for a failed postinst of the
    // update; version 1.1 needs it.
    const QString first = CallersPackage(VersionPackage(QStringLiteral("1.0")), QStringLiteral("Before"));
    QVERIFY(!first.isEmpty());
    const Ran installed = Install({first});
    QVERIFY2(installed.code == 0, installed.error.constData());
    const QString other = iDir.filePath(QStringLiteral("other-printing.deb"));
    QVERIFY(BuildPackage(kOtherPackage, iDir.filePath(QStringLiteral("build-other")), other,
                         Control(kOtherPackage, QStringLiteral("1.0")),
                         {qMakePair(QStringLiteral("postinst"),
                                    QByteArray("for out in 1 2; do\n"
                                               "    echo 'dpkg: error processing package vorlix-rovanta-dizidov "
                                               "(--configure):' >&$out\n"
                                               "    echo ' installed vorlix-rovanta-dizidov package "
                                               "post-installation script subprocess returned error exit status 1' "
                                               ">&$out\n"
                                               "done\nexit 1\n"))}));
    QVERIFY(Dpkg({QStringLiteral("--install"), other}) != 0);
    QCOMPARE(Held(kOtherPackage), QStringLiteral("install ok half-configured 1.0"));
    const QString update = iDir.filePath(QStringLiteral("needs-other.deb"));
    QVERIFY(BuildPackage(kPackage, iDir.filePath(QStringLiteral("build-needs-other")), update,
                         Control(kPackage, QStringLiteral("1.1")) + "Depends: " + kOtherPackage.toUtf8() + "\n", {}));
    const QString package = CallersPackage(update, QStringLiteral("NeedsOther"));
    QVERIFY(!package.isEmpty());

    const Ran ran = Install({QStringLiteral("--watch-input"), package});
    QVERIFY2(ran.code == 7, ran.error.constData());
    // The update's own scripts never ran its configuration: dpkg has it
    // unpacked.
    QCOMPARE(Held(), QStringLiteral("install ok unpacked 1.1"));
    QCOMPARE(Sentences(ran.error),
             QByteArray("the package manager failed to install version 1.1 of Rovanta Dizidov: the update could not "
                        "be set up, because rd-other-package, which it needs, could not be set up: its script "
                        "failed.\nVersion 1.1 of Rovanta Dizidov is not ready: the package manager has it as "
                        "\"unpacked\".\nThe package manager has other packages unfinished, which are not Rovanta "
                        "Dizidov's: rd-other-package (as \"half-configured\").\nOnce rd-other-package can be set up, "
                        "updating Rovanta Dizidov again finishes the installation."));
    QCOMPARE(FilesIn(kCopies), QStringList());
}

void tst_PackageInstaller::aDpkgAtWorkIsNotCutOff()
{
    // dpkg at work, as the machine's unattended upgrades run it: its lock
    // held and its journal not empty, until it ends a few seconds after the
    // update began to wait for it (its journal taken up, its lock let go).
    const QString journal = QStringLiteral("/var/lib/dpkg/updates/0000");
    const auto removed = qScopeGuard([journal] { QFile::remove(journal); });
    QCOMPARE(JournalEntries(), 0);
    DatabaseHolder dpkg("/var/lib/dpkg/lock");
    QVERIFY(dpkg.IsHeld());
    QVERIFY(ZipFixture::WriteFile(journal, QByteArray()));
    const QString package = CallersPackage(iGood, QStringLiteral("AtWork"));
    QVERIFY(!package.isEmpty());
    QProcess installer;
    installer.setProcessEnvironment(Environment());
    installer.start(iProgram, {package});
    QVERIFY(installer.waitForStarted());
    QByteArray output;
    const QByteArray waiting = "Waiting for the package manager, which another program (";
    QTRY_VERIFY_WITH_TIMEOUT((output += installer.readAllStandardOutput()).contains(waiting)
                                 || installer.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(output.contains(waiting), (output + installer.readAllStandardError()).constData());
    QVERIFY2(output.contains(", process " + QByteArray::number(dpkg.Pid()) + ") is using"), output.constData());
    QTest::qWait(3000);
    QVERIFY(QFile::remove(journal));
    dpkg.Release();

    QVERIFY(installer.waitForFinished(60000));
    output += installer.readAllStandardOutput();
    const QByteArray error = installer.readAllStandardError();
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(installer.exitCode() == 0, error.constData());
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    QVERIFY2(!output.contains("cut off"), output.constData());
    QVERIFY2(output.contains("): the update waited about "), output.constData());
}

void tst_PackageInstaller::namesWhatStandsInTheWay_data()
{
    // What the other package, installed by hand, has in its control file,
    // with which of dpkg's options it is installed, what the update has in
    // its own, and the installer's sentences (each run is refused: 13).
    QTest::addColumn<QByteArray>("otherControl");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("updateControl");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("an installed package the update conflicts with")
        << QByteArray() << QStringList() << QByteArray("Conflicts: rd-other-package\n")
        << QByteArray("version 1.1 of Rovanta Dizidov was not installed: another package, rd-other-package, stands in "
                      "its way, and an update removes no other package; nothing was changed.\nRovanta Dizidov is not "
                      "installed now.\nOnce rd-other-package is removed, updating again installs the update.");
    QTest::newRow("an installed package whose dependency is unmet")
        << QByteArray("Depends: rd-installer-nothere\n") << QStringList{QStringLiteral("--force-depends")}
        << QByteArray()
        << QByteArray("version 1.1 of Rovanta Dizidov was not installed: the package manager installs nothing while "
                      "another package, rd-other-package, lacks what it needs, and nothing was changed.\n"
                      "rd-other-package needs rd-installer-nothere, which none of this computer's package sources "
                      "offers.\nRovanta Dizidov is not installed now.\nOnce rd-other-package has what it needs, or is "
                      "removed, updating again installs the update.");
}

void tst_PackageInstaller::namesWhatStandsInTheWay()
{
    QFETCH(QByteArray, otherControl);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, updateControl);
    QFETCH(QByteArray, said);
    const QString other = iDir.filePath(QStringLiteral("in-the-way-%1.deb").arg(++iCase));
    QVERIFY(BuildPackage(kOtherPackage, iDir.filePath(QStringLiteral("build-other")), other,
                         Control(kOtherPackage, QStringLiteral("1.0")) + otherControl, {}));
    QCOMPARE(Dpkg(options + QStringList{QStringLiteral("--install"), other}), 0);
    const QString update = iDir.filePath(QStringLiteral("in-the-way-update-%1.deb").arg(iCase));
    QVERIFY(BuildPackage(kPackage, iDir.filePath(QStringLiteral("build-in-the-way")), update,
                         Control(kPackage, QStringLiteral("1.1")) + updateControl, {}));
    const QString package = CallersPackage(update, QStringLiteral("InTheWay"));
    QVERIFY(!package.isEmpty());

    const Ran ran = Install({QStringLiteral("--watch-input"), package});
    QVERIFY2(ran.code == 13, ran.error.constData());
    QCOMPARE(Sentences(ran.error), said);
    QCOMPARE(Held(kOtherPackage), QStringLiteral("install ok installed 1.0"));
    QCOMPARE(DpkgStatus(kPackage), QString());
}

void tst_PackageInstaller::theInstalledVersionAgainWhileTheDatabaseIsHeld()
{
    // Version 1.0 installed, then handed again while a program of the
    // test's own holds the package database for longer than the update
    // waits.
    const QString first = CallersPackage(VersionPackage(QStringLiteral("1.0")), QStringLiteral("Installed"));
    QVERIFY(!first.isEmpty());
    const Ran installed = Install({first});
    QVERIFY2(installed.code == 0, installed.error.constData());
    QVERIFY(QFile::remove(kScriptRan));
    DatabaseHolder holder;
    QVERIFY(holder.IsHeld());
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("RD_PACKAGE_LOCK_WAIT"), QStringLiteral("2"));
    const QString package = CallersPackage(VersionPackage(QStringLiteral("1.0")), QStringLiteral("Again"));
    QVERIFY(!package.isEmpty());

    const Ran ran = Install({QStringLiteral("--watch-input"), package}, environment);
    QVERIFY2(ran.code == 0, ran.error.constData());
    QCOMPARE(ran.output, QByteArray("Version 1.0 of Rovanta Dizidov is installed already: nothing was changed.\n"));
    QCOMPARE(Held(), QStringLiteral("install ok installed 1.0"));
    // No maintainer script ran again.
    QVERIFY(!QFileInfo::exists(kScriptRan));
}

void tst_PackageInstaller::endsAreWrittenToTheSystemLog_data()
{
    // The package the caller hands over (the application's, whose postinst
    // succeeds or fails; another package, refused before the package
    // manager begins), and the line the system log takes at the end (none:
    // empty).
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("installed") << "good" << QByteArray("Version 1.0 of Rovanta Dizidov is installed now.");
    QTest::newRow("a postinst that fails")
        << "failing"
        << QByteArray("The package manager failed to install version 1.0 of Rovanta Dizidov: one of the scripts the "
                      "update runs as it is installed failed. Version 1.0 of Rovanta Dizidov is not ready: the "
                      "package manager has it as \"half-configured\". Updating Rovanta Dizidov again runs the script "
                      "again.");
    QTest::newRow("refused before the package manager began") << "other" << QByteArray();
}

void tst_PackageInstaller::endsAreWrittenToTheSystemLog()
{
    QFETCH(QString, offered);
    QFETCH(QByteArray, line);
    // The test's log where /dev/log leads into the private root's own /run,
    // which takes what the installer sends and is read once it has ended.
    QString why;
    const QString devLog = LogListener::PrivateDevLog(&why);
    if (devLog.isEmpty())
        QSKIP(qPrintable(why));
    LogListener log(devLog, -1);
    if (!log.IsReady())
        QSKIP(qPrintable(log.Why()));
    QString source = offered == QLatin1String("other") ? iOther : iGood;
    if (offered == QLatin1String("failing")) {
        source = iDir.filePath(QStringLiteral("failing-postinst.deb"));
        QVERIFY(BuildWithPostinst(iDir.filePath(QStringLiteral("build-failing")), source, "exit 1\n"));
    }
    const QString package = CallersPackage(source, QStringLiteral("Logged"));
    QVERIFY(!package.isEmpty());
    const Ran ran = Install({QStringLiteral("--watch-input"), package});
    QVERIFY2(ran.code >= 0, ran.error.constData());
    // The lines a job sends to the log as they come are marked as its
    // streams'; the end is the installer's own.
    QList<QByteArray> ends;
    log.Drain();
    for (const QByteArray& taken : InstallersLines(log.Messages())) {
        if (!taken.startsWith("apt-get ") && !taken.startsWith("dpkg "))
            ends << taken;
    }
    QCOMPARE(ends, line.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{line});
}
