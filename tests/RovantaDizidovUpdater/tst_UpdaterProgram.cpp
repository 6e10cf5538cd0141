// The updater program itself: the package path from its arguments, the
// quitting main program and the SHA-256 of the package it checked from its
// environment (and neither handed on), the exit code and log without one,
// the log level from "prefs.ini", its end by SIGTERM, SIGINT or SIGHUP (the
// run's own end: its log written, the signal's number as its exit code), and
// a copy of its application folder elsewhere (as the core manager makes it)
// that loads its own copies of the libraries, not the main program's.
#include "ProcessWatch.h"
#include "UpdaterProgram.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {
// The updater's application folder as built, nested inside the main program's bundle.
// RD_BUNDLE_DIR has to be a string literal from the build, since it is joined to the rest of the
// path at compile time. The tests that start the updater take its executable from here, and the
// copy test takes the whole folder.
const QString kBundle = QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/RovantaDizidovUpdater.app");

// Copies a folder tree and stops at the first failure, leaving what was copied so far; the
// caller's temporary folder clears that away.
bool CopyFolder(const QString& aSource, const QString& aTarget)
{
    // Hidden is asked for so that names beginning with a dot are copied too.
    QDirIterator it(aSource, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    if (!QDir().mkpath(aTarget))
        return false;
    while (it.hasNext()) {
        const QString path = it.next();
        // The source prefix is cut off and the slash after it kept: with the source "/a/B.app",
        // "/a/B.app/Contents/x" becomes "/Contents/x" below the target. This needs a source
        // without a slash at its end.
        const QString target = aTarget + path.mid(aSource.size());
        // mkpath succeeds on a folder that is already there, while QFile::copy fails on an
        // existing file, so the target should start out empty. QFile::copy takes the permissions
        // along, which keeps the copied updater executable.
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
            return false;
    }
    return true;
}
} // namespace

// Qt Test runs the private slots as tests and calls a slot named with "_data" first, to fill the
// table whose rows the test then runs through. No state is shared between tests as members; those
// that run the updater build their own temporary folders.
class tst_UpdaterProgram : public QObject
{
    Q_OBJECT

private slots:
    void packagePath_data();
    void packagePath();
    void quittingProgram_data();
    void quittingProgram();
    void packageSha256_data();
    void packageSha256();
    void withoutPackage_data();
    void withoutPackage();
    void endedBySignal_data();
    void endedBySignal();
    void copyUsesItsOwnLibraries();
};

void tst_UpdaterProgram::packagePath_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("path");
    QTest::newRow("one argument") << QStringList({"updater", "/u/Updates/p.X/Product.pkg"}) << "/u/Updates/p.X/Product.pkg";
    // The program name is dropped and the remaining arguments are joined with one blank, so a path
    // that was split on its way here is whole again.
    QTest::newRow("split at a blank") << QStringList({"updater", "/u/Updates/My", "Product.mpkg"}) << "/u/Updates/My Product.mpkg";
    // The empty last argument adds one more blank at the end when joined; the result is expected
    // without blanks on either side.
    QTest::newRow("blanks around") << QStringList({"updater", " /u/p.pkg ", ""}) << "/u/p.pkg";
}

void tst_UpdaterProgram::packagePath()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, path);
    QCOMPARE(UpdaterProgram::PackagePath(arguments), path);
}

void tst_UpdaterProgram::quittingProgram_data()
{
    QTest::addColumn<QByteArray>("value"); // empty: not set
    QTest::addColumn<qint64>("pid");
    QTest::newRow("a process") << QByteArray("4242") << qint64(4242);
    QTest::newRow("not set") << QByteArray() << qint64(0);
    QTest::newRow("not a number") << QByteArray("me") << qint64(0);
    // A negative number parses but names no single process, so it has to give 0, the same answer
    // as for a variable that is not set.
    QTest::newRow("not a process") << QByteArray("-1") << qint64(0);
}

void tst_UpdaterProgram::quittingProgram()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, pid);
    if (value.isEmpty())
        qunsetenv(UpdaterProgram::kQuittingProgramVariable);
    else
        qputenv(UpdaterProgram::kQuittingProgramVariable, value);
    QCOMPARE(UpdaterProgram::QuittingProgram(), pid);
    // Reading the variable must also remove it, whatever its value was; otherwise programs started
    // later would inherit it.
    QVERIFY(!qEnvironmentVariableIsSet(UpdaterProgram::kQuittingProgramVariable));
}

void tst_UpdaterProgram::packageSha256_data()
{
    // A marker word is needed here because the empty value is a case of its own, unlike in the
    // table for the quitting program.
    QTest::addColumn<QByteArray>("value"); // "unset": not set
    QTest::addColumn<QByteArray>("sha256");
    const QByteArray hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    QTest::newRow("64 lowercase digits") << hash << hash;
    QTest::newRow("uppercase digits are lowercased") << hash.toUpper() << hash;
    QTest::newRow("not set") << QByteArray("unset") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("63 digits") << hash.left(63) << QByteArray();
    QTest::newRow("65 digits") << hash + "0" << QByteArray();
    QTest::newRow("not hexadecimal") << QByteArray(hash).replace(0, 1, "g") << QByteArray();
    // Blanks are not trimmed, unlike those around a package path: 65 characters with one blank
    // among them give an empty result.
    QTest::newRow("blank around") << " " + hash << QByteArray();
}

void tst_UpdaterProgram::packageSha256()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, sha256);
    if (value == "unset")
        qunsetenv(UpdaterProgram::kPackageSha256Variable);
    else
        qputenv(UpdaterProgram::kPackageSha256Variable, value);
    QCOMPARE(UpdaterProgram::PackageSha256(), sha256);
    QVERIFY(!qEnvironmentVariableIsSet(UpdaterProgram::kPackageSha256Variable));
}

void tst_UpdaterProgram::withoutPackage_data()
{
    QTest::addColumn<QByteArray>("prefs"); // empty: no prefs.ini
    QTest::addColumn<bool>("warning");
    QTest::addColumn<bool>("trace");
    // The level is a set of bits: 12 is 8 + 4 and lets both lines through, while 8 alone in the
    // next row leaves just the trace line, so the warning hangs on the 4.
    QTest::newRow("warnings and trace") << QByteArray("[Environment]\nLogLevel=12\n") << true << true;
    QTest::newRow("trace only") << QByteArray("[Environment]\nLogLevel=8\n") << false << true;
    QTest::newRow("not a number") << QByteArray("[Environment]\nLogLevel=lots\n") << false << false;
    QTest::newRow("no prefs.ini") << QByteArray() << false << false;
}

void tst_UpdaterProgram::withoutPackage()
{
    QFETCH(QByteArray, prefs);
    QFETCH(bool, warning);
    QFETCH(bool, trace);
    QTemporaryDir home;
    const QString userData = home.filePath(QStringLiteral("share/Vorlix/LODGE3"));
    QVERIFY(QDir().mkpath(userData));
    if (!prefs.isEmpty()) {
        // The file object ends with this block, which writes its buffer out before the updater is
        // started and reads the file.
        QFile file(userData + QStringLiteral("/prefs.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(prefs);
    }
    QProcess updater;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Home, data and configuration folders all point into the temporary folder, so the run neither
    // reads nor changes the settings and logs of whoever runs the test.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    updater.setProcessEnvironment(environment);
    const QString program = kBundle + QStringLiteral("/Contents/MacOS/RovantaDizidovUpdater");
    updater.start(program, QStringList());
    QVERIFY(updater.waitForFinished(30000));
    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    // An exit status keeps just the low eight bits, so a return value of -1 also arrives here as
    // 255.
    QCOMPARE(updater.exitCode(), 255);

    QFile log(userData + QStringLiteral("/Logs/RVL Updater.log"));
    // A log that was never made reads as empty text, which is what the rows expecting neither line
    // accept.
    const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    QCOMPARE(text.contains("installer path is missing"), warning);
    QCOMPARE(text.contains("the argument is " + program.toUtf8()), trace);
    // Nothing of the main program's prefs.ini is changed.
    QFile written(userData + QStringLiteral("/prefs.ini"));
    // A missing file compares equal to the empty value of the "no prefs.ini" row, so that row also
    // fails if the updater writes settings of its own.
    QCOMPARE(written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray(), prefs);
}

void tst_UpdaterProgram::endedBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("toGroup"); // to its process group, as a session's end sends it
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGTERM to its process group") << int(SIGTERM) << true;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP to its process group") << int(SIGHUP) << true;
}

void tst_UpdaterProgram::endedBySignal()
{
    QFETCH(int, signal);
    QFETCH(bool, toGroup);
    // The updater's sleep is seen from outside by the process descriptor it
    // holds on the quitting program.
    const int probe = Platform::ProcessWatch::OpenDescriptor(::getpid());
    if (probe < 0)
        QSKIP(qPrintable(QStringLiteral("no process descriptors here (pidfd_open: %1): the updater's sleep cannot be "
                                        "seen from outside")
                             .arg(qt_error_string(errno))));
    ::close(probe);
    QTemporaryDir home;
    const QString userData = home.filePath(QStringLiteral("share/Vorlix/LODGE3"));
    QVERIFY(QDir().mkpath(userData));
    QFile prefs(userData + QStringLiteral("/prefs.ini"));
    QVERIFY(prefs.open(QIODevice::WriteOnly));
    // 63 is 32 + 16 + 8 + 4 + 2 + 1, the six lowest bits together, so that the lines looked for at
    // the end are logged.
    prefs.write("[Environment]\nLogLevel=63\n");
    prefs.close();
    // The main program that is quitting: the updater watches it through its
    // process descriptor while it sleeps.
    QProcess quitting;
    // Sixty seconds outlast the two waits of up to twenty seconds below, so the program does not
    // end by itself during the test.
    quitting.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    QVERIFY(quitting.waitForStarted());
    // A failed check returns from the function at once, so the clean-up is left to a guard.
    const auto endQuitting = qScopeGuard([&quitting] {
        quitting.kill();
        quitting.waitForFinished(5000);
    });

    QProcess updater;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QLatin1String(UpdaterProgram::kQuittingProgramVariable), QString::number(quitting.processId()));
    updater.setProcessEnvironment(environment);
    updater.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString program = kBundle + QStringLiteral("/Contents/MacOS/RovantaDizidovUpdater");
    const QString package = userData + QStringLiteral("/Updates/Rovanta Update.Xy12Z/Rovanta Update.deb");
    // In a session of its own (setsid takes its place), so that its process
    // group is its alone.
    updater.start(QStringLiteral("/usr/bin/setsid"), {program, package});
    QVERIFY(updater.waitForStarted());
    // setsid runs the program in its own process, without a fork, unless it already leads a
    // process group. This number is therefore the updater's own and also that of its new group. It
    // is kept because processId() gives 0 once the process has ended.
    const pid_t pid = pid_t(updater.processId());
    // Guards run in reverse order, so the updater is ended before the program it watches. The
    // state is checked first because the number of a process that has ended may belong to another
    // one.
    const auto endUpdater = qScopeGuard([&updater, pid] {
        if (updater.state() != QProcess::NotRunning) {
            ::kill(pid, SIGKILL);
            updater.waitForFinished(5000);
        }
    });
    // The run has begun: the updater sleeps with the quitting program's
    // process descriptor open twice, once pinned by its window for the
    // program it starts after the install, once by the worker that waits.
    const auto watching = [pid] {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        int open = 0;
        // QDir::System is needed: links whose target is no existing file, as those of process
        // descriptors, are listed just with it.
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            // readlink writes no terminating zero, so one byte of the zeroed buffer is held back.
            // A descriptor closed since the listing gives -1 and is not counted.
            if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1) > 0
                && QByteArray(target) == "anon_inode:[pidfd]")
                ++open;
        }
        return open >= 2;
    };
    // The wait also ends when the updater does, so that an early exit fails at the next line and
    // not after the full twenty seconds.
    QTRY_VERIFY_WITH_TIMEOUT(watching() || updater.state() == QProcess::NotRunning, 20000);
    QVERIFY(updater.state() == QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    // A negative number addresses the whole process group: -pid reaches every process in the
    // updater's group, pid the updater alone.
    QCOMPARE(::kill(toGroup ? -pid : pid, signal), 0);
    QVERIFY(updater.waitForFinished(20000));
    qInfo("the updater ended %lld ms after the signal", clock.elapsed());
    // A signal left to its default action would show as CrashExit; NormalExit shows that the
    // updater caught it and returned by itself, with 15 for SIGTERM, for example.
    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), signal);
    // The quitting program is left alone.
    QCOMPARE(quitting.state(), QProcess::Running);

    // The run's lines are in the log, its end among them.
    QFile log(userData + QStringLiteral("/Logs/RVL Updater.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    for (const QByteArray& line : QList<QByteArray>{"|main|the argument is " + program.toUtf8(),
                                   "|MacInstallerWorker::onInstall|delaying start of install to allow RVL to stop",
                                   "|MainWindow::onStop|the updater was ended by signal " + QByteArray::number(signal),
                                   QByteArray("|MacInstallerWorker::onInstall|the updater is ending: nothing is installed")})
        QVERIFY2(text.contains(line), text.constData());
    // Before its five-second sleep was over.
    QVERIFY(!text.contains("delay finished"));
}

void tst_UpdaterProgram::copyUsesItsOwnLibraries()
{
    QTemporaryDir updates;
    const QString copy = updates.filePath(QStringLiteral("Product/RovantaDizidovUpdater.app"));
    QVERIFY(CopyFolder(kBundle, copy));
    QProcess loader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With this variable set, the dynamic loader lists the libraries it resolves and exits without
    // running the program, so no updater is started here.
    environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    loader.setProcessEnvironment(environment);
    loader.start(copy + QStringLiteral("/Contents/MacOS/RovantaDizidovUpdater"), QStringList());
    QVERIFY(loader.waitForFinished(30000));
    const QString libraries = QString::fromLocal8Bit(loader.readAllStandardOutput());
    // The loader prints the path as it searched it, with the ".." left in, so the expected text
    // has it too. Both places of %1 take the library's name and %2 the copied folder.
    for (const char* library : {"libVorlixCaretakerBase.so", "libPlatform.so"})
        QVERIFY2(libraries.contains(QStringLiteral("%1 => %2/Contents/MacOS/../Frameworks/%1").arg(QLatin1String(library), copy)),
                 qPrintable(libraries));
    // The updater's own Frameworks folder lies deeper in the bundle and does not match this text;
    // the main program's does.
    QVERIFY2(!libraries.contains(QStringLiteral(RD_BUNDLE_DIR "/Contents/Frameworks")), qPrintable(libraries));
    QVERIFY(!libraries.contains(QStringLiteral("not found")));
}

// The guiless main gives the tests a QCoreApplication, which is enough for QProcess and needs no
// display.
QTEST_GUILESS_MAIN(tst_UpdaterProgram)
#include "tst_UpdaterProgram.moc"
