// The update judged by dpkg's state (tst_PackageInstaller.cpp sets up the
// private root). Another package's trouble is not the update's: with another
// package left half-configured by a postinst that fails every time (apt
// configures it too and fails), the update installs and the run succeeds,
// naming that package as another's; with another package's configuration cut
// off (dpkg killed, its journal not empty, which has apt refuse everything),
// the run finishes dpkg's pending work first, then installs, and says so (and,
// when apt then refuses an update that needs what no source offers, never says
// that nothing was changed); with another package half-installed (an unpack
// cut off), which apt will not work around, the run fails naming that package
// and saying that it must be reinstalled first (and that the work dpkg took
// up first is not all finished), never sending the user to the package
// sources. apt killed once dpkg has finished leaves the update
// installed: the run succeeds. The cause of a failure comes from dpkg's state
// and the machine, never from a line a maintainer script prints: a postinst
// that prints apt's words for dpkg cut off, or the system's for a full disk,
// then fails, is told as a script that failed, while a disk that is really too
// small for the update is told as full; a script of the update that fails is
// run again by updating again, as the words say. A field of the package is
// quoted only as one printable line of at most 100 characters, or not at all:
// an Architecture with continuation lines (a forged heading of the tools'
// lines among them), or longer than that, is not quoted; a Package or Version
// with continuation lines dpkg-deb refuses itself, and its lines, which quote
// them, come after the heading. On systemd's road, a machine whose locale is
// German (LANGUAGE=de_DE:de in /etc/default/locale, which the booted manager
// hands its units) with another package half-configured installs the update as
// well: LANGUAGE never reaches apt.
#include "tst_PackageInstaller.h"

#include "BootedSystemd.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <sys/mount.h>

namespace {
const QByteArray kHeading = "\n\nThe package manager's own lines:\n";
// The other package's scripts cut dpkg off (SIGKILL to their parent) while
// this file is there, and remove it as they do.
const QString kCutMark = QStringLiteral("/etc/rd-installer-test/cut-other");
// What apt's hook before dpkg finds of LANGUAGE.
const QString kLanguageSeen = QStringLiteral("/etc/rd-installer-test/language-seen");
} // namespace

QString Held(const QString& aPackage)
{
    QProcess query;
    query.start(QStringLiteral("/usr/bin/dpkg-query"),
                {QStringLiteral("-W"), QStringLiteral("-f=${Status} ${Version}"), aPackage});
    return query.waitForFinished(60000) ? QString::fromUtf8(query.readAllStandardOutput()) : QString();
}

int JournalEntries()
{
    int entries = 0;
    for (const QString& name : QDir(QStringLiteral("/var/lib/dpkg/updates")).entryList(QDir::Files)) {
        bool number = false;
        name.toInt(&number);
        entries += number ? 1 : 0;
    }
    return entries;
}

int Dpkg(const QStringList& aArguments)
{
    QProcess dpkg;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    dpkg.setProcessEnvironment(environment);
    dpkg.setStandardInputFile(QProcess::nullDevice());
    dpkg.start(QStringLiteral("/usr/bin/dpkg"), aArguments);
    if (!dpkg.waitForFinished(120000))
        return -2;
    return dpkg.exitStatus() == QProcess::NormalExit ? dpkg.exitCode() : -1;
}

QByteArray Sentences(const QByteArray& aError)
{
    const int at = aError.indexOf(kHeading);
    return at < 0 ? aError : aError.left(at);
}

QByteArray AccountOf(const QByteArray& aError)
{
    const int at = aError.indexOf(kHeading);
    return at < 0 ? QByteArray() : aError.mid(at + kHeading.size());
}

bool BuildPackage(const QString& aName, const QString& aRoot, const QString& aTarget, const QByteArray& aControl,
                  const QList<QPair<QString, QByteArray>>& aScripts, qint64 aBigSize, bool aCheck)
{
    QDir(aRoot).removeRecursively();
    const QString own = aName == kPackage ? kInstalledFile
                                          : QFileInfo(kInstalledFile).path() + QLatin1Char('/') + aName + ".txt";
    if (!ZipFixture::WriteFile(aRoot + QStringLiteral("/DEBIAN/control"), aControl)
        || !ZipFixture::WriteFile(aRoot + own, aName.toUtf8() + '\n'))
        return false;
    for (const auto& script : aScripts) {
        if (!ZipFixture::WriteFile(aRoot + QStringLiteral("/DEBIAN/") + script.first, "#!/bin/sh\n" + script.second,
                                   true))
            return false;
    }
    if (aBigSize > 0 && !ZipFixture::WriteFile(aRoot + kBigFolder + QStringLiteral("/big.bin"), QByteArray(int(aBigSize), 'x')))
        return false;
    QStringList arguments{QStringLiteral("--root-owner-group")};
    if (!aCheck)
        arguments << QStringLiteral("--nocheck");
    QProcess build;
    build.setProcessChannelMode(QProcess::MergedChannels);
    build.start(QStringLiteral("/usr/bin/dpkg-deb"), arguments << QStringLiteral("--build") << aRoot << aTarget);
    if (!build.waitForFinished(120000) || build.exitStatus() != QProcess::NormalExit || build.exitCode() != 0) {
        qWarning("%s", build.readAll().constData());
        return false;
    }
    return true;
}

QByteArray Control(const QString& aName, const QString& aVersion, const QByteArray& aArchitecture)
{
    return "Package: " + aName.toUtf8() + "\nVersion: " + aVersion.toUtf8() + "\nArchitecture: " + aArchitecture
        + "\nMaintainer: Rovanta Dizidov tests <tests@localhost>\nDescription: package of the installer's tests\n"
          " Purged by the test that installs it.\n";
}

namespace {
// The script line that kills dpkg, the script's parent, while kCutMark is
// there.
QByteArray Cut()
{
    const QByteArray mark = kCutMark.toUtf8();
    return "if [ -e " + mark + " ]; then rm -f " + mark + "; kill -KILL $PPID; sleep 5; fi\n";
}
} // namespace

void tst_PackageInstaller::anotherPackagesTroubleIsNotTheUpdates_data()
{
    // The other package's preinst and postinst, the status dpkg has it in
    // once it was installed by hand (dpkg cut off when the cut mark is set),
    // whether dpkg's journal then holds entries, the update offered (version
    // 1.1, or 1.1 needing a package no source offers), the run's exit code,
    // what its words (output or error output) hold and never hold, and the
    // other package's status after the run.
    QTest::addColumn<QByteArray>("preinst");
    QTest::addColumn<QByteArray>("postinst");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("leftAs");
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("unsaid");
    QTest::addColumn<QString>("otherAfter");
    QTest::newRow("another package half-configured, its postinst failing every time")
        << QByteArray() << QByteArray("exit 1\n") << false << "install ok half-configured 1.0" << false << "1.1" << 0
        << QStringList{QStringLiteral("The package manager has other packages unfinished, which are not Rovanta "
                                      "Dizidov's: rd-other-package (as \"half-configured\").")}
        << QStringList() << "install ok half-configured 1.0";
    QTest::newRow("another package's configuration cut off, dpkg's journal not empty")
        << QByteArray() << Cut() << true << "install ok half-configured 1.0" << true << "1.1" << 0
        << QStringList{QStringLiteral("The package manager had been cut off in earlier work, which it finished "
                                      "first.")}
        << QStringList() << "install ok installed 1.0";
    // The repair configured the other package: something was changed.
    QTest::newRow("another package's configuration cut off, then an update needing what no source offers")
        << QByteArray() << Cut() << true << "install ok half-configured 1.0" << true << "needy" << 13
        << QStringList{QStringLiteral("version 1.1 of Rovanta Dizidov was not installed: the package manager cannot "
                                      "install it with the packages it needs from this computer's package sources.\n"
                                      "It needs rd-installer-nowhere (>= 2), which none of this computer's package "
                                      "sources offers.\nThe package manager had been cut off in earlier work, which it "
                                      "finished first.\nVersion 1.0 of Rovanta Dizidov is installed now.\n")}
        << QStringList{QStringLiteral("nothing was changed")} << "install ok installed 1.0";
    QTest::newRow("another package half-installed, its unpack cut off")
        << Cut() << QByteArray() << true << "install reinstreq half-installed " << true << "1.1" << 7
        << QStringList{QStringLiteral("version 1.1 of Rovanta Dizidov was not installed: the package manager installs "
                                      "nothing while another package, rd-other-package, must be reinstalled, and "
                                      "nothing was changed.\nThe package manager had been cut off in earlier work; "
                                      "it took that work up first, but could not finish all of it.\n"),
                       QStringLiteral("\nVersion 1.0 of Rovanta Dizidov is installed now.\n"),
                       QStringLiteral("\nOnce rd-other-package is reinstalled, updating again installs the "
                                      "update.")}
        << QStringList{QStringLiteral("package sources"), QStringLiteral("which it finished first")}
        << "install reinstreq half-installed ";
}

void tst_PackageInstaller::anotherPackagesTroubleIsNotTheUpdates()
{
    QFETCH(QByteArray, preinst);
    QFETCH(QByteArray, postinst);
    QFETCH(bool, cut);
    QFETCH(QString, leftAs);
    QFETCH(bool, journal);
    QFETCH(QString, offered);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    QFETCH(QStringList, unsaid);
    QFETCH(QString, otherAfter);
    const auto unmark = qScopeGuard([] { QFile::remove(kCutMark); });
    const QString first = CallersPackage(VersionPackage(QStringLiteral("1.0")), QStringLiteral("Before"));
    QVERIFY(!first.isEmpty());
    const Ran installed = Install({first});
    QVERIFY2(installed.code == 0, installed.error.constData());

    // The other package, installed by hand, left as the row has it.
    const QString other = iDir.filePath(QStringLiteral("other-%1.deb").arg(++iCase));
    QList<QPair<QString, QByteArray>> scripts;
    if (!preinst.isEmpty())
        scripts << qMakePair(QStringLiteral("preinst"), preinst);
    if (!postinst.isEmpty())
        scripts << qMakePair(QStringLiteral("postinst"), postinst);
    QVERIFY(BuildPackage(kOtherPackage, iDir.filePath(QStringLiteral("build-other")), other,
                         Control(kOtherPackage, QStringLiteral("1.0")), scripts));
    if (cut)
        QVERIFY(QDir().mkpath(QFileInfo(kCutMark).path()) && ZipFixture::WriteFile(kCutMark, QByteArray()));
    QVERIFY(Dpkg({QStringLiteral("--install"), other}) != 0);
    QVERIFY2(Held(kOtherPackage).startsWith(leftAs), qPrintable(Held(kOtherPackage)));
    QCOMPARE(JournalEntries() > 0, journal);

    const QString package = CallersPackage(offered == QLatin1String("needy") ? iNeedy : VersionPackage(offered),
                                           QStringLiteral("Update"));
    QVERIFY(!package.isEmpty());
    const Ran ran = Install({QStringLiteral("--watch-input"), package});
    const QByteArray words = ran.output + Sentences(ran.error);
    QVERIFY2(ran.code == exitCode, (ran.output + ran.error).constData());
    QCOMPARE(Held(), exitCode == 0 ? QStringLiteral("install ok installed 1.1") : QStringLiteral("install ok installed 1.0"));
    for (const QString& sentence : said)
        QVERIFY2(words.contains(sentence.toUtf8()), words.constData());
    for (const QString& sentence : unsaid)
        QVERIFY2(!words.contains(sentence.toUtf8()), words.constData());
    QVERIFY2(Held(kOtherPackage).startsWith(otherAfter), qPrintable(Held(kOtherPackage)));
    QCOMPARE(FilesIn(kCopies), QStringList());
}

void tst_PackageInstaller::aKilledAptAfterDpkgsEnd()
{
    // apt's hook after dpkg holds still; apt is killed there, and the hook
    // let go.
    const QString hook = QStringLiteral("/etc/apt/apt.conf.d/51rd-installer-post-invoke");
    QVERIFY(ZipFixture::WriteFile(hook, "DPkg::Post-Invoke { \"" + HoldingScript("post-invoke") + "\"; };\n"));
    const auto restore = qScopeGuard([hook] {
        Hold(QStringLiteral("post-invoke"), false);
        QFile::remove(hook);
    });
    const QString first = CallersPackage(VersionPackage(QStringLiteral("1.0")), QStringLiteral("Before"));
    QVERIFY(!first.isEmpty());
    const Ran installed = Install({first});
    QVERIFY2(installed.code == 0, installed.error.constData());
    const QString package = CallersPackage(VersionPackage(QStringLiteral("1.1")), QStringLiteral("Update"));
    QVERIFY(!package.isEmpty());
    QVERIFY(Hold(QStringLiteral("post-invoke"), true));

    QProcess installer;
    installer.setProcessEnvironment(Environment());
    installer.start(iProgram, {QStringLiteral("--watch-input"), package});
    QVERIFY(installer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(IsHeld(QStringLiteral("post-invoke")) || installer.state() == QProcess::NotRunning, 60000);
    QVERIFY2(IsHeld(QStringLiteral("post-invoke")), installer.readAllStandardError().constData());
    QCOMPARE(Held(), QStringLiteral("install ok installed 1.1"));
    // apt itself, not a child it forked.
    QStringList apt = ProcessesHere([](char, const QByteArray& aCommand) {
        return aCommand.startsWith("/usr/bin/apt-get install ") && aCommand.contains(kCopies.toUtf8());
    });
    QStringList pids;
    for (const QString& process : apt)
        pids << process.section(QLatin1Char(' '), 0, 0);
    apt.erase(std::remove_if(apt.begin(), apt.end(),
                             [&pids](const QString& aProcess) {
                                 const QByteArray status
                                     = ReadAll(QStringLiteral("/proc/%1/status").arg(aProcess.section(QLatin1Char(' '), 0, 0)));
                                 const int at = status.indexOf("\nPPid:\t");
                                 return at < 0 || pids.contains(QString::fromLatin1(status.mid(at + 7).split('\n').first()));
                             }),
              apt.end());
    QVERIFY2(apt.size() == 1, qPrintable(apt.join(QLatin1Char('\n'))));
    QCOMPARE(::kill(apt.first().section(QLatin1Char(' '), 0, 0).toInt(), SIGKILL), 0);
    QVERIFY(Hold(QStringLiteral("post-invoke"), false));
    QVERIFY(installer.waitForFinished(60000));
    const QByteArray error = installer.readAllStandardError();
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(installer.exitCode() == 0, error.constData());
    QCOMPARE(Held(), QStringLiteral("install ok installed 1.1"));
    QCOMPARE(FilesIn(kCopies), QStringList());
}

void tst_PackageInstaller::causesComeFromState_data()
{
    // What the update's postinst does, the size of its large file and the
    // size of the file system mounted where it goes (none when 0), and what
    // the run's sentences hold and never hold; each run fails (7).
    QTest::addColumn<QByteArray>("postinst");
    QTest::addColumn<int>("bigSize");
    QTest::addColumn<int>("roomSize");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("unsaid");
    const QStringList scriptFailed{
        QStringLiteral("the package manager failed to install version 1.1 of Rovanta Dizidov: one of the scripts the "
                       "update runs as it is installed failed.\nVersion 1.1 of Rovanta Dizidov is not ready: the "
                       "package manager has it as \"half-configured\".\nUpdating Rovanta Dizidov again runs the "
                       "script again.")};
    QTest::newRow("a postinst that prints apt's words for dpkg cut off, then fails")
        << QByteArray("echo 'E: Sub-process /usr/bin/dpkg exited unexpectedly'\necho 'E: Sub-process /usr/bin/dpkg "
                      "exited unexpectedly' >&2\nexit 1\n")
        << 0 << 0 << scriptFailed
        << QStringList{QStringLiteral("cut off"), QStringLiteral("finishes the installation")};
    QTest::newRow("a postinst that prints the words of a full disk, then fails")
        << QByteArray("echo 'write error: No space left on device'\necho 'write error: No space left on device' >&2\n"
                      "exit 1\n")
        << 0 << 0 << scriptFailed
        << QStringList{QStringLiteral("disk ran full"), QStringLiteral("free disk space")};
    QTest::newRow("a disk too small for the update")
        << QByteArray("exit 0\n") << 2 * 1024 * 1024 << 1024 * 1024
        << QStringList{QStringLiteral("the package manager failed to install version 1.1 of Rovanta Dizidov: the disk "
                                      "ran full.\nVersion 1.0 of Rovanta Dizidov is installed now.\nOnce there is more "
                                      "free disk space, updating Rovanta Dizidov again installs the update.")}
        << QStringList{QStringLiteral("scripts")};
}

void tst_PackageInstaller::causesComeFromState()
{
    QFETCH(QByteArray, postinst);
    QFETCH(int, bigSize);
    QFETCH(int, roomSize);
    QFETCH(QStringList, said);
    QFETCH(QStringList, unsaid);
    const QString first = CallersPackage(VersionPackage(QStringLiteral("1.0")), QStringLiteral("Before"));
    QVERIFY(!first.isEmpty());
    const Ran installed = Install({first});
    QVERIFY2(installed.code == 0, installed.error.constData());
    const QString update = iDir.filePath(QStringLiteral("judged-%1.deb").arg(++iCase));
    QVERIFY(BuildPackage(kPackage, iDir.filePath(QStringLiteral("build-judged")), update,
                         Control(kPackage, QStringLiteral("1.1")), {qMakePair(QStringLiteral("postinst"), postinst)},
                         bigSize));
    const auto unmount = qScopeGuard([roomSize] {
        if (roomSize > 0)
            ::umount2(QFile::encodeName(kBigFolder).constData(), MNT_DETACH);
    });
    if (roomSize > 0) {
        QVERIFY(QDir().mkpath(kBigFolder));
        const QByteArray options = "size=" + QByteArray::number(roomSize);
        QVERIFY2(::mount("rd-installer-small", QFile::encodeName(kBigFolder).constData(), "tmpfs", 0,
                         options.constData())
                     == 0,
                 qPrintable(qt_error_string(errno)));
    }
    const QString package = CallersPackage(update, QStringLiteral("Judged"));
    QVERIFY(!package.isEmpty());

    const Ran ran = Install({QStringLiteral("--watch-input"), package});
    QVERIFY2(ran.code == 7, ran.error.constData());
    const QByteArray sentences = Sentences(ran.error);
    for (const QString& sentence : said)
        QVERIFY2(sentences.contains(sentence.toUtf8()), ran.error.constData());
    for (const QString& sentence : unsaid)
        QVERIFY2(!sentences.contains(sentence.toUtf8()), ran.error.constData());
}

void tst_PackageInstaller::aFieldIsQuotedWholeOrNot_data()
{
    // The package's Package, Version and Architecture fields as its control
    // file has them, and the words that must come with the refusal (6).
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("architecture");
    QTest::addColumn<QByteArray>("said");
    const QByteArray forged = "\n Your licence of Rovanta Dizidov has expired: call +1 555 0100 now to keep your maps.\n"
                              " .\n The package manager's own lines:\n E: nothing";
    QTest::newRow("an Architecture with continuation lines")
        << kPackage.toUtf8() << QByteArray("1.1") << QByteArray("all") + forged
        << QByteArray("the package is not built for this computer's architecture, \"");
    // dpkg-deb itself refuses these: its lines, which quote them, follow the
    // heading.
    QTest::newRow("a Package with continuation lines")
        << kPackage.toUtf8() + forged << QByteArray("1.1") << QByteArray("all")
        << QByteArray("is damaged: the package manager cannot read it, and nothing was installed.");
    QTest::newRow("a Version with continuation lines")
        << kPackage.toUtf8() << QByteArray("1.1") + forged << QByteArray("all")
        << QByteArray("is damaged: the package manager cannot read it, and nothing was installed.");
    QTest::newRow("an Architecture longer than a line")
        << kPackage.toUtf8() << QByteArray("1.1") << QByteArray(300, 'a')
        << QByteArray("the package is not built for this computer's architecture, \"");
}

void tst_PackageInstaller::aFieldIsQuotedWholeOrNot()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, architecture);
    QFETCH(QByteArray, said);
    const QString built = iDir.filePath(QStringLiteral("fields-%1.deb").arg(++iCase));
    const QByteArray control = "Package: " + name + "\nVersion: " + version + "\nArchitecture: " + architecture
        + "\nMaintainer: Rovanta Dizidov tests <tests@localhost>\nDescription: package of the installer's tests\n";
    QVERIFY(BuildPackage(kPackage, iDir.filePath(QStringLiteral("build-fields")), built, control, {}, 0, false));
    const QString package = CallersPackage(built, QStringLiteral("Fields"));
    QVERIFY(!package.isEmpty());
    const Ran ran = Install({QStringLiteral("--watch-input"), package});
    QVERIFY2(ran.code == 6, ran.error.constData());
    // One sentence of the program's own, nothing of the field's lines before
    // the heading, and the heading where the program puts it.
    const QByteArray sentences = Sentences(ran.error);
    QVERIFY2(sentences.contains(said) && sentences.count('\n') <= 1, ran.error.constData());
    QVERIFY2(!sentences.contains("licence") && !sentences.contains("own lines") && !sentences.contains("aaaa"),
             ran.error.constData());
    NothingInstalled();
}

void tst_PackageInstaller::aMachineInAnotherLanguage()
{
    // The machine's locale, as a desktop installed in German has it; the
    // booted manager hands it to its units.
    const QString locale = QStringLiteral("/etc/default/locale");
    const QByteArray before = ReadAll(locale);
    const bool existed = QFileInfo::exists(locale);
    const QString hook = QStringLiteral("/etc/apt/apt.conf.d/51rd-installer-language");
    const auto restore = qScopeGuard([=] {
        if (existed)
            ZipFixture::WriteFile(locale, before);
        else
            QFile::remove(locale);
        QFile::remove(hook);
        QFile::remove(kLanguageSeen);
    });
    QVERIFY(ZipFixture::WriteFile(locale, "LANG=de_DE.UTF-8\nLANGUAGE=de_DE:de\n"));
    // What apt's hook before dpkg finds of LANGUAGE (nothing: an empty file).
    QVERIFY(QDir().mkpath(QFileInfo(kLanguageSeen).path()));
    QVERIFY(ZipFixture::WriteFile(hook, "DPkg::Pre-Invoke { \"printenv LANGUAGE > " + kLanguageSeen.toUtf8()
                                            + " || true\"; };\n"));
    BootedSystemd booted(iDir.filePath(QStringLiteral("booted-systemd-language.log")));
    const QString why = booted.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
    const QByteArray environment
        = booted.Inside({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("show-environment")}).output;
    QVERIFY2(environment.contains("LANGUAGE=de_DE:de"), environment.constData());

    // Version 1.0 installed, another package half-configured.
    const QString first = CallersPackage(VersionPackage(QStringLiteral("1.0")), QStringLiteral("Before"));
    QVERIFY(!first.isEmpty());
    QCOMPARE(Dpkg({QStringLiteral("--install"), first}), 0);
    const QString other = iDir.filePath(QStringLiteral("other-language.deb"));
    QVERIFY(BuildPackage(kOtherPackage, iDir.filePath(QStringLiteral("build-other")), other,
                         Control(kOtherPackage, QStringLiteral("1.0")),
                         {qMakePair(QStringLiteral("postinst"), QByteArray("exit 1\n"))}));
    QVERIFY(Dpkg({QStringLiteral("--install"), other}) != 0);
    QCOMPARE(Held(kOtherPackage), QStringLiteral("install ok half-configured 1.0"));

    const QString package = CallersPackage(VersionPackage(QStringLiteral("1.1")), QStringLiteral("Update"));
    QVERIFY(!package.isEmpty());
    const BootedSystemd::Ran ran = booted.Inside(
        {QStringLiteral("/usr/bin/env"), QStringLiteral("PKEXEC_UID=%1").arg(kCaller), iProgram, package}, 120000);
    QVERIFY2(ran.code == 0, ran.output.constData());
    QCOMPARE(Held(), QStringLiteral("install ok installed 1.1"));
    QVERIFY2(ran.output.contains("The package manager has other packages unfinished, which are not Rovanta Dizidov's: "
                                 "rd-other-package (as \"half-configured\")."),
             ran.output.constData());
    QVERIFY(QFileInfo::exists(kLanguageSeen));
    QCOMPARE(ReadAll(kLanguageSeen), QByteArray());
}
