// An update whose old program was stopped (SIGSTOP) at the moment the
// updater came, before it began to quit, as a program whose main thread
// hangs on a stalled mount is: the updater waits its while, installs the
// new version and starts the installed program. That start waits for the
// old program's end (the updater names it, pinned, in the new one's
// environment) instead of asking it to show itself and giving up; once the
// old one resumes and quits, the new one runs, at the new version, as the
// one instance. The old program stays stopped longer than a later start
// waits for an answer (15 s), as it did for 75 s when this was seen.
#include "AdminRunner.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "ProcessRuns.h"
#include "ProgramInstallation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

const QByteArray kOld = "1.2.3.4";
const QByteArray kNew = "1.2.3.5";

// Installs the new version when it is run: the installation's version files
// are rewritten.
class InstallingRunner : public Platform::AdminRunner
{
public:
    explicit InstallingRunner(std::function<void()> aInstall)
        : iInstall(std::move(aInstall))
    {
    }
    Result Run(const QString&, const QStringList&) override
    {
        iInstall();
        Result result;
        result.outcome = Outcome::Granted;
        result.exitCode = 0;
        return result;
    }
    Result Start(const QString&, const QStringList&) override { return Result(); }

private:
    std::function<void()> iInstall;
};

} // namespace

class tst_UpdaterReplacesStoppedProgram : public QObject
{
    Q_OBJECT

private slots:
    void theNewProgramRunsOnceTheStoppedOneHasEnded();
};

void tst_UpdaterReplacesStoppedProgram::theNewProgramRunsOnceTheStoppedOneHasEnded()
{
    // The program the updater starts (detached) comes back to this test when
    // its first parent goes: its number stays its own until collected here.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Installation installation(kOld, "[App]\nVersion=" + kOld + "\n");
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    const QString contents = QFileInfo(installation.Program()).path() + QStringLiteral("/..");

    QProcess* old = installation.Start({QStringLiteral("-startwithoutDA")});
    QVERIFY(installation.WaitUntilRunning());
    QTRY_VERIFY_WITH_TIMEOUT(installation.LogText().contains("|UnitController::StartUnitDetection|"), 30000);
    const pid_t oldPid = pid_t(old->processId());
    // Stopped as the updater comes; resumed at the end of the test at the
    // latest, so that it can end.
    QCOMPARE(::kill(oldPid, SIGSTOP), 0);
    const auto resumed = qScopeGuard([oldPid] { ::kill(oldPid, SIGCONT); });

    // The updater runs in the user's environment, which the program it
    // starts inherits.
    const QProcessEnvironment environment = installation.Environment();
    for (const QString& name : environment.keys())
        qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
    LogCapture log;
    QTemporaryDir work;
    const QString updates = work.filePath(QStringLiteral("Updates"));
    const QString folder = updates + QStringLiteral("/Rovanta Update.Xy12Z");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString package = folder + QStringLiteral("/Rovanta Update.deb");
    WriteFile(package, "package");
    const QString installer = work.filePath(QStringLiteral("PackageInstaller"));
    WriteFile(installer, "");
    QVERIFY(QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString staging = work.filePath(QStringLiteral("staging"));
    QVERIFY(QDir().mkpath(staging));
    QVERIFY(QFile::setPermissions(staging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    auto runner = std::make_shared<InstallingRunner>([&contents] {
        WriteFile(contents + QStringLiteral("/Info.plist"),
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>"
                      + kNew + "</string></dict></plist>");
        WriteFile(contents + QStringLiteral("/Resources/application.ini"), "[App]\nVersion=" + kNew + "\n");
    });
    MainWindow::Factory factory;
    factory.timings.startDelayMs = 0;
    factory.timings.programPid = oldPid;
    factory.timings.programExitWaitMs = 1000;
    factory.installer.installerProgram = installer;
    factory.installer.updatesFolder = updates;
    factory.installer.runner = [runner] { return runner; };
    factory.installer.log = [](const QString&) {};
    factory.installer.stagingFolders = QStringList{staging};
    factory.openFolder = [](const QString&) {};
    factory.applicationProgram = installation.Program();
    QList<int> exits;
    factory.exitEventLoop = [&exits](int aCode) { exits << aCode; };
    MainWindow window(package, factory);
    log.Text();
    QTimer::singleShot(0, &window, &MainWindow::onStart);
    QTRY_VERIFY_WITH_TIMEOUT(!exits.isEmpty(), 30000);

    // Started, told to wait for the old one.
    const QString updaterLines = log.Text();
    const QRegularExpressionMatch started
        = QRegularExpression(QStringLiteral("\\|MainWindow::StartApplication\\|started .*, process (\\d+)\n"))
              .match(updaterLines);
    QVERIFY2(started.hasMatch(), qPrintable(updaterLines));
    const pid_t newPid = pid_t(started.captured(1).toInt());
    QVERIFY(updaterLines.contains(
        QStringLiteral("|MainWindow::StartApplication|it waits for the end of process %1, which handed the update over")
            .arg(oldPid)));
    // Not yet collected, its number is its own.
    bool collected = false;
    const auto ended = qScopeGuard([newPid, &collected] {
        if (collected)
            return;
        ::kill(newPid, SIGKILL);
        ::waitpid(newPid, nullptr, 0);
    });

    // It waits while the old one stays stopped, longer than a start waits
    // for an answer.
    QElapsedTimer stopped;
    stopped.start();
    while (stopped.elapsed() < 20000) {
        QVERIFY2(ProcessRuns(newPid), "the new program ended while the old one was stopped");
        QTest::qWait(200);
    }

    // The old one resumes and quits; the new one runs in its place, at the
    // new version, and takes the next start's request.
    QCOMPARE(::kill(oldPid, SIGTERM), 0);
    QCOMPARE(::kill(oldPid, SIGCONT), 0);
    QVERIFY(old->waitForFinished(30000));
    QCOMPARE(old->exitCode(), 15);
    QVERIFY(installation.WaitUntilRunning());
    QTRY_VERIFY_WITH_TIMEOUT(installation.LogText().contains("|main|Version from bundle " + kNew), 30000);
    QVERIFY(ProcessRuns(newPid));
    QProcess* next = installation.Start({QStringLiteral("-startwithoutDA")}, true);
    QVERIFY(next->waitForFinished(30000));
    QVERIFY2(next->exitCode() == 0, next->readAllStandardError().constData());
    QVERIFY(ProcessRuns(newPid));

    QCOMPARE(::kill(newPid, SIGTERM), 0);
    int status = 0;
    // (The macro evaluates its expression once more after the loop.)
    QTRY_VERIFY_WITH_TIMEOUT(collected = collected || ::waitpid(newPid, &status, WNOHANG) == newPid, 30000);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 15);
}

QTEST_MAIN(tst_UpdaterReplacesStoppedProgram)
#include "tst_UpdaterReplacesStoppedProgram.moc"
