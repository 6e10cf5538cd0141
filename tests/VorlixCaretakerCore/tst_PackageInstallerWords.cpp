// What the package installer says (tst_PackageInstaller.cpp sets up the
// private root): its error output holds its own sentences first, which never
// hold a line of the package tools (apt's "E:", "W:", "N:", debconf's, dpkg's,
// dpkg-deb's, an apt command line), then, after an empty line and the line
// "The package manager's own lines:", those tools' own account for an
// administrator. dpkg cut off in the update's own unpack (its preinst kills
// it, as a power cut or an out-of-memory kill would) is told as such, with
// what the package manager holds now and that updating again finishes it,
// which the next run does. Every failure after the package was read keeps that
// order: a dependency no package source offers (named, with the version that
// stays installed), a package apt cannot read, a damaged package, the package
// database busy for all the wait, a maintainer script that fails (which
// updating again runs again), and dpkg's repair of what it left failing again.
// The account is the package manager's output and error output as the job kept
// them: their first and last lines, and the line between them that counts what
// was left out. The installer watches its input only when asked
// ("--watch-input", as the updater passes it): an administrator's run by hand
// whose input ends at once ("true |", "echo y |", a here-string) installs, the
// same runs with the option install nothing. Its arguments are strict: the
// options come in any order, but an option given twice, a path that looks like
// an option, or no path is refused with the usage line (an option it does not
// know: tst_PackageInstallerRefusals.cpp).
#include "tst_PackageInstaller.h"

#include "DatabaseHolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QByteArray kHeading = "\n\nThe package manager's own lines:\n";

// The installer's error output in its two parts: its sentences, and what
// follows the heading (empty when there is none).
struct Said
{
    QByteArray sentences;
    QByteArray account;
};

Said Split(const QByteArray& aError)
{
    const int at = aError.indexOf(kHeading);
    return at < 0 ? Said{aError, QByteArray()} : Said{aError.left(at), aError.mid(at + kHeading.size())};
}

// A line of the package tools.
bool HoldsToolLine(const QByteArray& aText)
{
    static const QRegularExpression kTool(
        QStringLiteral("^\\s*([EWN]: |debconf: |dpkg(-[a-z]+)?: |apt(-[a-z]+)?: |\\S+ : [A-Z][A-Za-z-]*: )|"
                       "['\"`](apt|apt-get|dpkg) "),
        QRegularExpression::MultilineOption);
    return kTool.match(QString::fromUtf8(aText)).hasMatch();
}

} // namespace

QString tst_PackageInstaller::VersionPackage(const QString& aVersion)
{
    // Shared with the other tests that build versions.
    const QString path = iDir.filePath(QStringLiteral("version-%1.deb").arg(aVersion));
    return QFileInfo::exists(path) || Build(kPackage, path, aVersion) ? path : QString();
}

void tst_PackageInstaller::anUnpackCutOffSaysWhatToDo()
{
    // 1.0.0.0 installed; 1.0.0.1's preinst kills dpkg, its parent, once.
    const QString cut = QFileInfo(kScriptRan).path() + QStringLiteral("/cut-dpkg");
    const QString first = CallersPackage(VersionPackage(QStringLiteral("1.0.0.0")), QStringLiteral("Before"));
    QVERIFY(!first.isEmpty());
    const Ran installed = Install({first});
    QVERIFY2(installed.code == 0, installed.error.constData());
    const QString cutting = iDir.filePath(QStringLiteral("cut-1.0.0.1.deb"));
    QVERIFY(Build(kPackage, cutting, QStringLiteral("1.0.0.1"), QString(), QStringLiteral("all"),
                  "if [ -e " + cut.toUtf8() + " ]; then rm -f " + cut.toUtf8() + "; kill -KILL $PPID; fi\n"));
    const QString package = CallersPackage(cutting, QStringLiteral("CutOff"));
    QVERIFY(!package.isEmpty());
    QVERIFY(QDir().mkpath(QFileInfo(cut).path()) && QFile(cut).open(QIODevice::WriteOnly));

    const Ran ran = Install({QStringLiteral("--watch-input"), package});
    QVERIFY2(!QFileInfo::exists(cut), "dpkg was not cut off");
    QVERIFY2(ran.code == 7, ran.error.constData());
    QCOMPARE(Held(), QStringLiteral("install reinstreq half-installed 1.0.0.0"));
    // What happened, what dpkg holds now, what to do; apt's lines after
    // them.
    const Said said = Split(ran.error);
    QCOMPARE(said.sentences,
             QByteArray("the package manager failed to install version 1.0.0.1 of Rovanta Dizidov: it was cut off "
                        "while it unpacked the update.\nVersion 1.0.0.0 of Rovanta Dizidov is not ready: the package "
                        "manager has it as \"half-installed\", and it must be reinstalled.\nUpdating Rovanta Dizidov "
                        "again finishes the installation."));
    QVERIFY2(said.account.contains("E: Sub-process /usr/bin/dpkg exited unexpectedly\n"), ran.error.constData());
    QVERIFY2(!said.account.contains(kCopies.toUtf8()), said.account.constData());

    // Updating again finishes it.
    const Ran next = Install({QStringLiteral("--watch-input"), package});
    QVERIFY2(next.code == 0, next.error.constData());
    QCOMPARE(Held(), QStringLiteral("install ok installed 1.0.0.1"));
    QCOMPARE(Audit(), QByteArray());
}

void tst_PackageInstaller::failuresSaySentencesBeforeTheToolsLines_data()
{
    // What the run finds (a version installed first, and what is offered),
    // its exit code, what its sentences say, and what the tools' lines after
    // them hold (empty: none need be there).
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("sentences");
    QTest::addColumn<QByteArray>("account");
    QTest::newRow("a dependency no package source offers")
        << "needy" << 13
        << QStringList{QStringLiteral("version 1.1 of Rovanta Dizidov was not installed: the package manager cannot "
                                      "install it with the packages it needs from this computer's package sources, "
                                      "and nothing was changed.\nIt needs rd-installer-nowhere (>= 2), which none of "
                                      "this computer's package sources offers.\n"),
                       QStringLiteral("\nVersion 1.0 of Rovanta Dizidov is installed now.\n")}
        << QByteArray("vorlix-rovanta-dizidov : Depends: rd-installer-nowhere (>= 2) but it is not installable");
    // Alternatives none of which can be installed, and a version that is
    // not to be had.
    QTest::newRow("dependencies apt cannot meet in several ways")
        << "needy in several ways" << 13
        << QStringList{QStringLiteral("\nIt needs rd-installer-nowhere or rd-installer-elsewhere, none of which can "
                                      "be installed.\n"),
                       QStringLiteral("\nIt needs dpkg (>= 99), of which only version "),
                       QStringLiteral("\nVersion 1.0 of Rovanta Dizidov is installed now.\n")}
        << QByteArray("Depends: rd-installer-nowhere but it is not installable or");
    QTest::newRow("a package apt cannot read")
        << "padded" << 6
        << QStringList{QStringLiteral("the package manager cannot read the package, and nothing was changed.\n"),
                       QStringLiteral("\nVersion 1.0 of Rovanta Dizidov is installed now.")}
        << QByteArray("E: ");
    QTest::newRow("a damaged package")
        << "damaged" << 6 << QStringList{QStringLiteral("is damaged: the package manager cannot read it, and nothing "
                                                        "was installed.")}
        << QByteArray("dpkg-deb");
    QTest::newRow("the package database in use for all the wait")
        << "busy" << 7
        << QStringList{QStringLiteral("for all the 1 s the update waited for it, and nothing was changed.\n"),
                       QStringLiteral("\nUpdating again once that program has finished installs the update.")}
        << QByteArray();
    QTest::newRow("a maintainer script that fails")
        << "script" << 7
        << QStringList{QStringLiteral("the package manager failed to install version 1.1 of Rovanta Dizidov: one of "
                                      "the scripts the update runs as it is installed failed.\nVersion 1.1 of Rovanta "
                                      "Dizidov is not ready: the package manager has it as \"half-configured\".\n"
                                      "Updating Rovanta Dizidov again runs the script again.")}
        << QByteArray("post-installation script subprocess returned error exit status");
    QTest::newRow("dpkg's repair of what it left failing again")
        << "repair" << 7
        << QStringList{QStringLiteral("An earlier installation of Rovanta Dizidov had been left unfinished (the "
                                      "package manager had version 1.1 as \"half-configured\"): the package manager "
                                      "could not finish it.\n")}
        << QByteArray("dpkg: error processing package vorlix-rovanta-dizidov (--configure):");
}

void tst_PackageInstaller::failuresSaySentencesBeforeTheToolsLines()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QStringList, sentences);
    QFETCH(QByteArray, account);
    // Version 1.0 installed first, but where the package is refused before
    // the package manager is asked.
    if (kind != QLatin1String("damaged")) {
        const QString first = CallersPackage(VersionPackage(QStringLiteral("1.0")), QStringLiteral("First"));
        QVERIFY(!first.isEmpty());
        const Ran installed = Install({first});
        QVERIFY2(installed.code == 0, installed.error.constData());
    }
    QString offered = VersionPackage(QStringLiteral("1.1"));
    if (kind == QLatin1String("needy"))
        offered = iNeedy;
    if (kind == QLatin1String("needy in several ways")) {
        offered = iDir.filePath(QStringLiteral("needy-several.deb"));
        QVERIFY(Build(kPackage, offered, QStringLiteral("1.1"),
                      QStringLiteral("rd-installer-nowhere | rd-installer-elsewhere, dpkg (>= 99)")));
    }
    // Another version than the one installed: the installed version handed
    // again installs nothing.
    if (kind == QLatin1String("damaged"))
        offered = iGood;
    const QString package = CallersPackage(offered, QStringLiteral("Said"));
    QVERIFY(!package.isEmpty());
    if (kind == QLatin1String("padded"))
        QVERIFY(QFile(package).resize(QFileInfo(package).size() + 65536));
    if (kind == QLatin1String("damaged"))
        QVERIFY(QFile(package).resize(QFileInfo(package).size() / 2));
    QProcessEnvironment environment = Environment();
    std::unique_ptr<DatabaseHolder> holder;
    if (kind == QLatin1String("busy")) {
        environment.insert(QStringLiteral("RD_PACKAGE_LOCK_WAIT"), QStringLiteral("1"));
        holder = std::make_unique<DatabaseHolder>();
        QVERIFY(holder->IsHeld());
    }
    // The postinst cannot write what it notes: it fails, and so does dpkg's
    // repair of it.
    const auto restore = qScopeGuard([] { QDir().rmdir(kScriptRan); });
    if (kind == QLatin1String("script") || kind == QLatin1String("repair")) {
        QFile::remove(kScriptRan);
        QVERIFY(QDir().mkpath(kScriptRan));
    }
    if (kind == QLatin1String("repair")) {
        const Ran left = Install({package});
        QVERIFY2(left.code == 7, left.error.constData());
        QCOMPARE(Held(), QStringLiteral("install ok half-configured 1.1"));
    }

    const Ran ran = Install({QStringLiteral("--watch-input"), package}, environment);
    QVERIFY2(ran.code == exitCode, ran.error.constData());
    const Said said = Split(ran.error);
    QVERIFY2(!HoldsToolLine(said.sentences), ran.error.constData());
    for (const QString& sentence : sentences)
        QVERIFY2(said.sentences.contains(sentence.toUtf8()), ran.error.constData());
    QVERIFY2(said.account.contains(account), ran.error.constData());
    // The private copy is never named: the caller's package is.
    QVERIFY2(!ran.error.contains(kCopies.toUtf8()), ran.error.constData());
}

void tst_PackageInstaller::theInputIsWatchedOnlyWhenAsked_data()
{
    // How the shell hands the installer an input that ends at once, whether
    // the installer is asked to watch it, and the exit code.
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("watch");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("true |, by hand") << "true | \"$@\"" << false << 0;
    QTest::newRow("echo y |, by hand") << "echo y | \"$@\"" << false << 0;
    QTest::newRow("a here-string, by hand") << "\"$@\" <<< y" << false << 0;
    QTest::newRow("true |, watched") << "true | \"$@\"" << true << 14;
    QTest::newRow("a here-string, watched") << "\"$@\" <<< y" << true << 14;
}

void tst_PackageInstaller::theInputIsWatchedOnlyWhenAsked()
{
    QFETCH(QString, input);
    QFETCH(bool, watch);
    QFETCH(int, exitCode);
    if (!QFileInfo(QStringLiteral("/bin/bash")).isExecutable())
        QSKIP("bash is not installed here");
    const QString package = CallersPackage(iGood, QStringLiteral("ByHand"));
    QVERIFY(!package.isEmpty());
    QProcess shell;
    shell.setProcessEnvironment(Environment());
    QStringList arguments{QStringLiteral("-c"), input, QStringLiteral("bash"), iProgram};
    if (watch)
        arguments << QStringLiteral("--watch-input");
    shell.start(QStringLiteral("/bin/bash"), arguments << package);
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray error = shell.readAllStandardError();
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QVERIFY2(shell.exitCode() == exitCode, error.constData());
    QCOMPARE(FilesIn(kCopies), QStringList());
    if (exitCode == 0) {
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    } else {
        QCOMPARE(error, QByteArray("the program that asked for the installation has ended before the installation "
                                   "began: nothing was installed\n"));
        NothingInstalled();
    }
}

void tst_PackageInstaller::argumentsAreStrict_data()
{
    // The arguments (%1: the caller's package, %2: its SHA-256) and the exit
    // code: the options in any order, each at most once.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("both options, the hash first")
        << QStringList{QStringLiteral("--sha256=%2"), QStringLiteral("--watch-input"), QStringLiteral("%1")} << 0;
    QTest::newRow("an option given twice")
        << QStringList{QStringLiteral("--watch-input"), QStringLiteral("--watch-input"), QStringLiteral("%1")} << 2;
    QTest::newRow("the hash given twice")
        << QStringList{QStringLiteral("--sha256=%2"), QStringLiteral("--sha256=%2"), QStringLiteral("%1")} << 2;
    QTest::newRow("an option after the path") << QStringList{QStringLiteral("%1"), QStringLiteral("--watch-input")} << 2;
    QTest::newRow("an option for a path") << QStringList{QStringLiteral("--watch-input")} << 2;
    QTest::newRow("a short option") << QStringList{QStringLiteral("-h")} << 2;
}

void tst_PackageInstaller::argumentsAreStrict()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const QString package = CallersPackage(iGood, QStringLiteral("Arguments"));
    QVERIFY(!package.isEmpty());
    const QString sha256
        = QString::fromLatin1(QCryptographicHash::hash(ReadAll(package), QCryptographicHash::Sha256).toHex());
    for (QString& argument : arguments)
        argument.replace(QLatin1String("%1"), package).replace(QLatin1String("%2"), sha256);
    const Ran ran = Install(arguments);
    QVERIFY2(ran.code == exitCode, ran.error.constData());
    if (exitCode == 0) {
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    } else {
        QCOMPARE(ran.error, QByteArray("usage: PackageInstaller [--watch-input] [--sha256=<64 hexadecimal digits>] "
                                       "<package path>\n"));
        NothingInstalled();
    }
}

void tst_PackageInstaller::theAccountIsWhole()
{
    // The update's postinst prints 3000 numbered lines on its output, more
    // than a job keeps of a stream, then fails.
    const QString source = iDir.filePath(QStringLiteral("prints-much.deb"));
    QVERIFY(BuildWithPostinst(iDir.filePath(QStringLiteral("build-prints-much")), source,
                              "i=1\nwhile [ $i -le 3000 ]; do echo \"line $i of the postinst\"; i=$((i + 1)); done\n"
                              "exit 1\n"));
    const QString package = CallersPackage(source, QStringLiteral("PrintsMuch"));
    QVERIFY(!package.isEmpty());
    const Ran ran = Install({QStringLiteral("--watch-input"), package});
    QVERIFY2(ran.code == 7, ran.error.constData());
    // apt's output, with the first and the last lines the script printed and
    // the line that counts those between them, then apt's error output.
    const Said said = Split(ran.error);
    for (const char* kept : {"Setting up vorlix-rovanta-dizidov (1.0) ...\n", "\nline 1 of the postinst\n",
                             "\nline 3000 of the postinst\n", " more lines (",
                             "\nE: Sub-process /usr/bin/dpkg returned an error code (1)"})
        QVERIFY2(said.account.contains(kept), kept);
    QVERIFY2(!said.account.contains("\nline 1500 of the postinst\n"), said.account.constData());
    QVERIFY2(said.account.indexOf(" more lines (") < said.account.indexOf("\nE: Sub-process"),
             said.account.constData());
}
