// The updater's installer run: first the wait for the quitting main program
// to end (no longer than it lives, and never longer than its bound), then
// the installer program through pkexec with the package path as one
// argument, never a shell; the outcomes of a stand-in pkexec (0, 126, 127,
// 1 with its error output) as the window sees them (126 the cancelled text,
// 127 a plain sentence in place of pkexec's words, which says when no
// password prompt could be shown for want of an authentication agent);
// packages the main program did not prepare, which never reach the
// installer; and no installed application to install into, said plainly.
#include "FakeAdminRunner.h"
#include "MacInstaller.h"
#include "MacInstallerWorker.h"
#include "PkexecAdminRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The machine's runner, asking pkexec even as root (tests run as root).
class ElevatingRunner : public Platform::PkexecAdminRunner
{
public:
    explicit ElevatingRunner(const QString& aPkexec)
        : PkexecAdminRunner(60000, aPkexec)
    {
    }
    bool NeedsElevation() const override { return true; }
};

bool WriteFile(const QString& aPath, const QByteArray& aData, QFile::Permissions aPermissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(aData) != aData.size())
        return false;
    file.close();
    return file.setPermissions(aPermissions);
}
} // namespace

class tst_UpdaterInstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void unpreparedPackagesAreRefused_data();
    void unpreparedPackagesAreRefused();
    void installedApplicationMissing();
    void waitsForTheProgramFirst_data();
    void waitsForTheProgramFirst();

private:
    // A stand-in pkexec that records its arguments, writes aError to its
    // error output and exits with aExit.
    QString StubPkexec(int aExit, const QByteArray& aError);
    QStringList RecordedArguments() const;
    MacInstaller::Settings Settings(const QString& aPkexec) const;

    QTemporaryDir iDir;
    QString iUpdates;
    QString iPrivate;
    QString iPackage;
    QString iInstaller;
};

void tst_UpdaterInstaller::initTestCase()
{
    QVERIFY(iDir.isValid());
    iUpdates = iDir.filePath(QStringLiteral("Updates"));
    QVERIFY(QDir().mkpath(iUpdates));
    // A private folder of the updates folder, as the core manager makes it.
    iPrivate = iUpdates + QStringLiteral("/Product 2.AbC123");
    QVERIFY(QDir().mkpath(iPrivate));
    QVERIFY(QFile::setPermissions(iPrivate, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Blanks, quotes and a backslash must reach the installer unchanged.
    iPackage = iPrivate + QStringLiteral("/it's \"new\" \\ 1.pkg");
    QVERIFY(WriteFile(iPackage, "package"));
    iInstaller = iDir.filePath(QStringLiteral("PackageInstaller"));
    QVERIFY(WriteFile(iInstaller, "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QString tst_UpdaterInstaller::StubPkexec(int aExit, const QByteArray& aError)
{
    const QString path = iDir.filePath(QStringLiteral("pkexec"));
    QFile::remove(iDir.filePath(QStringLiteral("pkexec.args")));
    const QByteArray script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + iDir.filePath(QStringLiteral("pkexec.args")).toUtf8()
        + "'\nprintf '%s' '" + aError + "' >&2\nexit " + QByteArray::number(aExit) + "\n";
    return WriteFile(path, script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ? path : QString();
}

QStringList tst_UpdaterInstaller::RecordedArguments() const
{
    QFile file(iDir.filePath(QStringLiteral("pkexec.args")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray& argument : file.readAll().split('\0'))
        arguments << QString::fromUtf8(argument);
    arguments.removeLast(); // after the last separator
    return arguments;
}

MacInstaller::Settings tst_UpdaterInstaller::Settings(const QString& aPkexec) const
{
    MacInstaller::Settings settings;
    settings.installerProgram = iInstaller;
    settings.updatesFolder = iUpdates;
    settings.runner = [aPkexec] { return std::make_shared<ElevatingRunner>(aPkexec); };
    settings.log = [](const QString&) {};
    return settings;
}

void tst_UpdaterInstaller::outcomes_data()
{
    QTest::addColumn<int>("pkexecExit");
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("errorText");
    QTest::newRow("installed") << 0 << QByteArray() << true << QString();
    // pkexec's words as Debian 12's pkexec writes them.
    QTest::newRow("prompt dismissed") << 126 << QByteArray("Error executing command as another user: Request dismissed\n")
                                      << false << "Benutzer hat abgebrochen";
    // pkexec's 127, whatever its words: a plain sentence that nothing changed.
    const QString notApproved = QStringLiteral("An administrator's approval was not given, so the update was not "
                                               "installed. The installed version of Rovanta Dizidov is unchanged.");
    QTest::newRow("not authorised")
        << 127 << QByteArray("Error executing command as another user: Not authorized\n\nThis incident has been reported.\n")
        << false << notApproved;
    QTest::newRow("no authentication agent")
        << 127 << QByteArray("Error executing command as another user: No authentication agent found.\n") << false
        << "No password prompt could be shown, because this session has no authentication agent (the program that "
           "asks for an administrator's password), so the update was not installed. The installed version of Rovanta "
           "Dizidov is unchanged.";
    QTest::newRow("installer failed") << 1 << QByteArray("PackageInstaller: dpkg: error: cannot access archive\n") << false
                                      << "PackageInstaller: dpkg: error: cannot access archive";
    QTest::newRow("installer failed silently") << 6 << QByteArray() << false << "the installer ended with status 6";
}

void tst_UpdaterInstaller::outcomes()
{
    QFETCH(int, pkexecExit);
    QFETCH(QByteArray, errorOutput);
    QFETCH(bool, success);
    QFETCH(QString, errorText);
    const QString pkexec = StubPkexec(pkexecExit, errorOutput);
    QVERIFY(!pkexec.isEmpty());

    MacInstallerWorker worker(iPackage, QStringLiteral("Benutzer hat abgebrochen"), Settings(pkexec));
    QSignalSpy finished(&worker, &InstallerWorker::installFinished);
    worker.onInstall();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), success);
    QCOMPARE(finished.at(0).at(1).toString(), errorText);
    // pkexec, without its own textual agent, ran the installer with the
    // package path as one argument.
    QCOMPARE(RecordedArguments(), QStringList({QStringLiteral("--disable-internal-agent"), iInstaller, iPackage}));
}

void tst_UpdaterInstaller::unpreparedPackagesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("outside the updates folder") << "outside";
    QTest::newRow("directly in the updates folder") << "updates";
    QTest::newRow("folder open to others") << "open folder";
    QTest::newRow("package is a link") << "link";
    QTest::newRow("folder is a link") << "folder link";
    QTest::newRow("missing") << "missing";
    QTest::newRow("relative path") << "relative";
}

void tst_UpdaterInstaller::unpreparedPackagesAreRefused()
{
    QFETCH(QString, kind);
    QString package;
    if (kind == QLatin1String("outside")) {
        package = iDir.filePath(QStringLiteral("loose.pkg"));
        QVERIFY(WriteFile(package, "package"));
    } else if (kind == QLatin1String("updates")) {
        package = iUpdates + QStringLiteral("/loose.pkg");
        QVERIFY(WriteFile(package, "package"));
    } else if (kind == QLatin1String("open folder")) {
        const QString folder = iUpdates + QStringLiteral("/open.AbC123");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                  | QFile::ExeOther));
        package = folder + QStringLiteral("/p.pkg");
        QVERIFY(WriteFile(package, "package"));
    } else if (kind == QLatin1String("link")) {
        package = iPrivate + QStringLiteral("/link.pkg");
        QVERIFY(QFile::link(iDir.filePath(QStringLiteral("PackageInstaller")), package));
    } else if (kind == QLatin1String("folder link")) {
        QVERIFY(QFile::link(iDir.path(), iUpdates + QStringLiteral("/linked.AbC123")));
        package = iUpdates + QStringLiteral("/linked.AbC123/loose.pkg");
        QVERIFY(WriteFile(iDir.filePath(QStringLiteral("loose.pkg")), "package"));
    } else if (kind == QLatin1String("missing")) {
        package = iPrivate + QStringLiteral("/missing.pkg");
    } else {
        package = QStringLiteral("Updates/p.pkg");
    }
    const QString pkexec = StubPkexec(0, QByteArray());
    MacInstaller installer(Settings(pkexec));
    QString error;
    QCOMPARE(installer.launchInstaller(package, QStringLiteral("cancelled"), error), MacInstaller::kInstallFailed);
    QVERIFY2(error.contains(package), qPrintable(error));
    QVERIFY(!QFile::exists(iDir.filePath(QStringLiteral("pkexec.args"))));
}

void tst_UpdaterInstaller::installedApplicationMissing()
{
    const QString pkexec = StubPkexec(0, QByteArray());
    MacInstaller::Settings settings = Settings(pkexec);
    settings.installerProgram = iDir.filePath(QStringLiteral("opt/Vorlix Rovanta Dizidov.app/Contents/MacOS/PackageInstaller"));
    MacInstaller installer(settings);
    QString error;
    QCOMPARE(installer.launchInstaller(iPackage, QStringLiteral("cancelled"), error), MacInstaller::kInstallFailed);
    QCOMPARE(error, QStringLiteral("Rovanta Dizidov is not installed (there is no %1): updates install into the installed "
                                   "application. Install its package first.")
                        .arg(settings.installerProgram));
    QVERIFY(!QFile::exists(iDir.filePath(QStringLiteral("pkexec.args"))));
}

void tst_UpdaterInstaller::waitsForTheProgramFirst_data()
{
    // The quitting program: gone before the updater looks, ending while it
    // waits, or not ending at all (the wait's bound, shortened); or none
    // named.
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("ended");
    QTest::newRow("the program has ended already") << "ended" << true;
    QTest::newRow("the program ends while the updater waits") << "ending" << true;
    QTest::newRow("the program does not end") << "running" << false;
    QTest::newRow("no program named") << "none" << true;
}

void tst_UpdaterInstaller::waitsForTheProgramFirst()
{
    QFETCH(QString, program);
    QFETCH(bool, ended);
    // The program: a child that lives until its input ends.
    QProcess quitting;
    qint64 pid = 0;
    if (program != QLatin1String("none")) {
        quitting.start(QStringLiteral("/bin/cat"), QStringList());
        QVERIFY(quitting.waitForStarted());
        pid = quitting.processId();
        if (program == QLatin1String("ended")) {
            quitting.closeWriteChannel();
            QVERIFY(quitting.waitForFinished());
        }
    }
    // The runner notes whether the program was still there when it ran.
    struct RecordingRunner : Platform::FakeAdminRunner
    {
        qint64 program = 0;
        QList<bool> programGone;
        Result Run(const QString& aProgram, const QStringList& aArguments) override
        {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(program));
            const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            // Gone, or a zombie not yet reaped.
            programGone << (line.isEmpty() || line.mid(line.lastIndexOf(')') + 2, 1) == "Z");
            return FakeAdminRunner::Run(aProgram, aArguments);
        }
    };
    auto runner = std::make_shared<RecordingRunner>();
    runner->program = pid;
    MacInstaller::Settings settings = Settings(QString());
    settings.runner = [runner] { return runner; };
    QStringList steps;
    InstallerWorker::Timings timings;
    QCOMPARE(timings.programExitWaitMs, 30000); // the production bound
    timings.programPid = pid;
    if (program == QLatin1String("running"))
        timings.programExitWaitMs = 300;
    // The real wait, noted; the program that ends does so once the wait
    // has begun.
    timings.waitForExit = [&](qint64 aPid, int aMilliseconds) {
        steps << QStringLiteral("wait for %1 up to %2 ms").arg(aPid == pid).arg(aMilliseconds);
        if (program == QLatin1String("ending"))
            quitting.closeWriteChannel();
        QElapsedTimer clock;
        clock.start();
        const bool gone = InstallerWorker::WaitForExit(aPid, aMilliseconds);
        steps << QStringLiteral("ended %1").arg(gone);
        if (!gone)
            steps << QStringLiteral("bound kept %1").arg(clock.elapsed() >= aMilliseconds);
        return gone;
    };
    MacInstallerWorker worker(iPackage, QStringLiteral("cancelled"), settings, timings);
    QSignalSpy finished(&worker, &InstallerWorker::installFinished);
    worker.onInstall();
    QStringList expected;
    if (program != QLatin1String("none"))
        expected << QStringLiteral("wait for 1 up to %1 ms").arg(timings.programExitWaitMs)
                 << QStringLiteral("ended %1").arg(ended);
    if (!ended)
        expected << QStringLiteral("bound kept 1");
    QCOMPARE(steps, expected);
    // Then the installer runs, once, after the program has gone (or the
    // bound has passed).
    QCOMPARE(runner->calls.size(), 1);
    QCOMPARE(runner->programGone, QList<bool>{ended || program == QLatin1String("none")});
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    if (quitting.state() != QProcess::NotRunning) {
        quitting.closeWriteChannel();
        QVERIFY(quitting.waitForFinished());
    }
}

QTEST_GUILESS_MAIN(tst_UpdaterInstaller)
#include "tst_UpdaterInstaller.moc"
