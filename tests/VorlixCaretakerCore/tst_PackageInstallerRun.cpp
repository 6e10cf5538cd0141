// The package installer's run in the private root (tst_PackageInstaller.cpp
// sets it up). A stop signal before the installation ends the run as an
// interruption, whatever step it lands in: in the middle of the copy (the
// copy is then gone), while dpkg tells this computer's architecture (a
// signal to the process group ends dpkg too), while the package's folder
// is looked up on a file system that stalls and gives up when interrupted,
// while it waits for the package database; nothing is installed then. Once
// apt has started, nothing of it is stopped or killed: a stop to the run's
// process group (SIGTERM, or SIGTERM and 5 ms later SIGKILL) while apt asks
// dpkg for the foreign architectures, in apt's hook before it runs dpkg,
// while dpkg unpacks or configures the package, lets each go on to its end
// (the held step finishes): the package ends up installed, no process is
// left stopped, the package database's locks are free and dpkg's audit
// finds nothing half done; a run that lives ends within 5 s, the step still
// held, saying that the package manager goes on without it, and the next
// run succeeds and removes the copy it kept. A
// caller that went away before the run said that it waits for the package
// database leaves no copy behind. The caller's input, watched as the updater
// asks for it ("--watch-input"), tells whether it is still there: a pipe
// whose writer closes it while the update waits for the package database
// ends the run at once, with nothing installed and no signal; once apt has started, its end changes nothing (the package is
// installed, and the run says so); /dev/null, or no input at all, tells
// nothing. What an earlier stop left half done (dpkg
// killed or terminated in the unpack or in the postinst) is finished by the
// next run, which says so, also when it then refuses an older version: a
// package dpkg has half-installed is reinstalled, at the version dpkg holds
// or a newer one, never an older one. A run succeeds only when dpkg has the
// offered version "install ok installed" afterwards, and its audit finds
// nothing half done; apt's success alone (dpkg did nothing it asked) is a
// failure that says which version dpkg has and in what state. The update
// waits for the package database while another program (one of the test's
// own) holds it (dpkg's lock, or apt's archives lock that a download takes):
// the update then installs and says that it waited, or, held for longer
// than it waits, says whom it waited for, whatever its name; it says at once
// that it waits. A run killed (SIGKILL) leaves its folder in root's folder
// for the copies to a later run, which removes it once nothing holds it: at
// once when the run was killed before apt began, only after apt's end when
// apt and dpkg run on.
#include "tst_PackageInstaller.h"

#include "DatabaseHolder.h"
#include "StallingFileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString kDpkg = QStringLiteral("/usr/bin/dpkg");
const QString kRealDpkg = QStringLiteral("/usr/bin/dpkg.rd-installer-test");

// While it lives, the private root's dpkg is a script that runs the shell
// code aFirst, then dpkg with its arguments.
class DpkgStandIn
{
public:
    explicit DpkgStandIn(const QByteArray& aFirst)
    {
        iReady = QFile::rename(kDpkg, kRealDpkg);
        QFile script(kDpkg);
        iReady = iReady && script.open(QIODevice::WriteOnly)
            && script.write("#!/bin/sh\n" + aFirst + "\nexec " + QFile::encodeName(kRealDpkg) + " \"$@\"\n") > 0
            && script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    ~DpkgStandIn()
    {
        if (QFileInfo::exists(kRealDpkg) && (!QFile::remove(kDpkg) || !QFile::rename(kRealDpkg, kDpkg)))
            qWarning("dpkg could not be put back");
    }
    DpkgStandIn(const DpkgStandIn&) = delete;
    DpkgStandIn& operator=(const DpkgStandIn&) = delete;
    bool IsReady() const { return iReady; }

    // Asked with the argument aArgument, dpkg holds still as the step aStep
    // while the test holds that step (tst_PackageInstaller::Hold()).
    static QByteArray Holding(const QByteArray& aArgument, const QByteArray& aStep)
    {
        return "if [ \"$1\" = " + aArgument + " ]; then " + HoldingScript(aStep) + "; fi";
    }
    // dpkg does nothing that apt asks of it (apt's runs pass "--status-fd"
    // first) and answers that it succeeded (aStatus 0) or failed.
    static QByteArray DoingNothingForApt(int aStatus)
    {
        return "if [ \"$1\" = --status-fd ]; then exit " + QByteArray::number(aStatus) + "; fi";
    }

private:
    bool iReady = false;
};

// Whether the process aPid waits for a FUSE file system's answer.
bool WaitsForFileSystem(qint64 aPid)
{
    return ReadAll(QStringLiteral("/proc/%1/wchan").arg(aPid)) == "request_wait_answer";
}

// The installer's input: a pipe the test holds until CloseInput(),
// /dev/null, or no descriptor at all.
enum class Input
{
    Pipe,
    Null,
    None
};

// A process whose input descriptor is closed before its program starts
// (closeInput).
class InputProcess : public QProcess
{
public:
    bool closeInput = false;

protected:
    void setupChildProcess() override
    {
        if (closeInput)
            ::close(STDIN_FILENO);
    }
};

// The installer started in a process group of its own (setsid), as a
// terminal or a login session starts a program, so that a signal can be sent
// to its group; what it writes is gathered as it comes.
class GroupRun
{
public:
    GroupRun(const QString& aProgram, const QString& aPackage, const QProcessEnvironment& aEnvironment,
             Input aInput = Input::Pipe, const QStringList& aOptions = QStringList())
    {
        iProcess.setProcessEnvironment(aEnvironment);
        if (aInput != Input::Pipe)
            iProcess.setStandardInputFile(QProcess::nullDevice());
        iProcess.closeInput = aInput == Input::None;
        iProcess.start(QStringLiteral("/usr/bin/setsid"), QStringList{aProgram} + aOptions + QStringList{aPackage});
    }
    ~GroupRun()
    {
        if (iProcess.state() != QProcess::NotRunning) {
            ::kill(-pid_t(iProcess.processId()), SIGKILL);
            iProcess.waitForFinished(30000);
        }
    }
    bool Started() { return iProcess.waitForStarted(); }
    bool Signal(int aSignal) { return ::kill(-pid_t(iProcess.processId()), aSignal) == 0; }
    // The caller goes: the writing end of the installer's input is closed.
    void CloseInput() { iProcess.closeWriteChannel(); }
    bool Running() const { return iProcess.state() != QProcess::NotRunning; }
    bool Finish() { return !Running() || iProcess.waitForFinished(120000); }
    // Its output so far.
    const QByteArray& Output()
    {
        iOutput += iProcess.readAllStandardOutput();
        return iOutput;
    }
    const QByteArray& Error()
    {
        iError += iProcess.readAllStandardError();
        return iError;
    }
    QProcess& Process() { return iProcess; }

private:
    InputProcess iProcess;
    QByteArray iOutput;
    QByteArray iError;
};

} // namespace

void tst_PackageInstaller::stopSignalRemovesTheCopy()
{
    // A package large enough for its copy to take a while (sparse: its
    // copy is what takes room), stopped as soon as its copy is seen.
    const QString folder = kHome + QStringLiteral("/Updates/Stopped.%1").arg(++iCase);
    QVERIFY(MakeFolder(folder, kCaller, 0700));
    const QString package = folder + QStringLiteral("/Update.deb");
    const qint64 size = qint64(512) << 20;
    {
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }
    QVERIFY(Own(package, kCaller, 0644));

    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(iProgram, {package});
    QVERIFY(process.waitForStarted());
    const pid_t pid = pid_t(process.processId());
    // Held still once its copy is there, then asked to stop.
    qint64 copied = -1;
    QElapsedTimer clock;
    clock.start();
    while (copied < 0 && process.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
        for (const QString& file : FilesIn(kCopies)) {
            if (file.endsWith(QLatin1String("/package.deb")) && QFileInfo(file).size() > 0) {
                ::kill(pid, SIGSTOP);
                copied = QFileInfo(file).size();
                break;
            }
        }
    }
    QVERIFY2(copied >= 0, "no copy was seen");
    qInfo("stopped after %lld of %lld bytes", copied, size);
    QVERIFY(copied < size);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(FilesIn(kCopies), QStringList());
    // It ends by the signal, having said so.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    const QByteArray error = process.readAllStandardError();
    QVERIFY2(error.contains("stopped by signal 15 before the installation began"), error.constData());
    NothingInstalled();
}

void tst_PackageInstaller::aSignalInterruptsEveryStep_data()
{
    // The signal sent to the installer's process group (as a terminal or a
    // session sends it), and the step it lands in.
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("step");
    QTest::newRow("SIGINT while dpkg tells the architecture") << int(SIGINT) << "architecture";
    QTest::newRow("SIGHUP while dpkg tells the architecture") << int(SIGHUP) << "architecture";
    QTest::newRow("SIGINT while the package's folder is looked up") << int(SIGINT) << "open";
    QTest::newRow("SIGHUP while the package's folder is looked up") << int(SIGHUP) << "open";
}

void tst_PackageInstaller::aSignalInterruptsEveryStep()
{
    QFETCH(int, signal);
    QFETCH(QString, step);
    const QString folder = kHome + QStringLiteral("/Updates/Signalled.%1").arg(++iCase);
    QVERIFY(MakeFolder(folder, kCaller, 0700));
    std::unique_ptr<DpkgStandIn> dpkg;
    std::unique_ptr<StallingMount> stalled;
    QString package = folder + QStringLiteral("/Update.deb");
    if (step == QLatin1String("architecture")) {
        // Built for this computer: an empty architecture would not match.
        QVERIFY(QFile::copy(iNative, package));
        QVERIFY(Own(package, kCaller, 0644));
        QVERIFY(Hold(QStringLiteral("architecture"), true));
        dpkg = std::make_unique<DpkgStandIn>(DpkgStandIn::Holding("--print-architecture", "architecture"));
        QVERIFY(dpkg->IsReady());
    } else {
        const QString backing = folder + QStringLiteral("/backing");
        const QString mounted = folder + QStringLiteral("/mounted");
        QVERIFY(MakeFolder(backing, kCaller, 0700));
        QVERIFY(MakeFolder(mounted, kCaller, 0700));
        QVERIFY(QFile::copy(iGood, backing + QStringLiteral("/Update.deb")));
        QVERIFY(Own(backing + QStringLiteral("/Update.deb"), kCaller, 0644));
        // The folder shown at "mounted" through the stalling file system,
        // whose look-ups stall and give up when the caller is interrupted;
        // it notes each request it gets.
        stalled = std::make_unique<StallingMount>(mounted, iDir.filePath(QStringLiteral("stalled")), backing);
        const QString error = stalled->Start({QStringLiteral("--stall"), QStringLiteral("getattr"),
                                              QStringLiteral("--interruptible"), QStringLiteral("--log")});
        if (!error.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the stalling file system cannot be mounted here (FUSE): ") + error));
        package = mounted + QStringLiteral("/Update.deb");
        QVERIFY(stalled->Stall());
    }

    QProcess process;
    process.setProcessEnvironment(Environment());
    // setsid: a process group of its own, which the signal is sent to.
    process.start(QStringLiteral("/usr/bin/setsid"), {iProgram, package});
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();
    if (dpkg) {
        QTRY_VERIFY_WITH_TIMEOUT(IsHeld(QStringLiteral("architecture")), 30000);
    } else {
        // In the look-up that stalls (of the folder's attributes), not in a
        // request the file system answers on its way there (the folder's
        // opening): a signal that lands in that one has come and gone when
        // the look-up then stalls for good.
        QTRY_VERIFY_WITH_TIMEOUT(stalled->Requests().contains("getattr /") && WaitsForFileSystem(pid), 30000);
    }
    QCOMPARE(::kill(-pid_t(pid), signal), 0);
    QVERIFY(process.waitForFinished(30000));
    dpkg.reset();
    stalled.reset();
    const QByteArray error = process.readAllStandardError();
    QVERIFY2(error.contains("stopped by signal " + QByteArray::number(signal) + " before the installation began"),
             error.constData());
    // It ends by the signal.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    NothingInstalled();
}

void tst_PackageInstaller::waitsForThePackageDatabase_data()
{
    // Which lock a program of the test's own holds (dpkg's front-end lock,
    // or apt's archives lock, which another apt's download takes and apt
    // itself does not wait for), under which name (the test's own when
    // empty), how long it keeps holding it once the update waits (ms; -1:
    // all the time), how long the installer waits for it (seconds,
    // RD_PACKAGE_LOCK_WAIT; 0: its own wait), and the exit code.
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<int>("lockWait");
    QTest::addColumn<int>("exitCode");
    const QByteArray frontEnd = "/var/lib/dpkg/lock-frontend";
    QTest::newRow("dpkg's lock held for 3 s more: the update waits, then installs")
        << frontEnd << QByteArray() << 3000 << 0 << 0;
    QTest::newRow("apt's archives lock held for 3 s more: the update waits, then installs")
        << QByteArray("/var/cache/apt/archives/lock") << QByteArray() << 3000 << 0 << 0;
    QTest::newRow("held all the time: the update gives up after its wait") << frontEnd << QByteArray() << -1 << 3 << 7;
    QTest::newRow("held all the time by a program named \"a) (b\"") << frontEnd << QByteArray("a) (b") << -1 << 2 << 7;
}

void tst_PackageInstaller::waitsForThePackageDatabase()
{
    QFETCH(QByteArray, lock);
    QFETCH(QByteArray, name);
    QFETCH(int, holdMs);
    QFETCH(int, lockWait);
    QFETCH(int, exitCode);
    const QString package = CallersPackage(iGood, QStringLiteral("Waiting"));
    QVERIFY(!package.isEmpty());
    QProcessEnvironment environment = Environment();
    if (lockWait > 0)
        environment.insert(QStringLiteral("RD_PACKAGE_LOCK_WAIT"), QString::number(lockWait));

    DatabaseHolder holder(lock, name);
    QVERIFY(holder.IsHeld());
    // The program is named by its whole name (the kernel keeps the first 15
    // bytes of this one's: "tst_PackageInst") and process id.
    const QByteArray holderName
        = (name.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() : name)
        + ", process " + QByteArray::number(holder.Pid());
    QProcess installer;
    installer.setProcessEnvironment(environment);
    installer.start(iProgram, {package});
    QVERIFY(installer.waitForStarted());
    // It says at once that it waits, and for whom.
    QByteArray output;
    const QByteArray waitingLine = "Waiting for the package manager, which another program (" + holderName + ") is using";
    QTRY_VERIFY_WITH_TIMEOUT((output += installer.readAllStandardOutput()).contains(waitingLine)
                                 || installer.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(output.contains(waitingLine), output.constData());
    QElapsedTimer waiting;
    waiting.start();
    if (holdMs >= 0) {
        // The program holds the database that long, then lets it go.
        QTest::qWait(holdMs);
        holder.Release();
    }
    QVERIFY(installer.state() == QProcess::NotRunning || installer.waitForFinished(60000));
    const qint64 waited = waiting.elapsed();
    output += installer.readAllStandardOutput();
    const QByteArray error = installer.readAllStandardError();
    qInfo("the update waited for the database: the installer ended %lld ms after it said so, with %d: %s", waited,
          installer.exitCode(), (exitCode == 0 ? output : error).constData());
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), exitCode);
    if (exitCode == 0) {
        QVERIFY(waited >= holdMs);
        QVERIFY2(output.contains("The package manager was in use by another program (" + holderName
                                 + "): the update waited about "),
                 output.constData());
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    } else {
        QVERIFY2(error.contains("the package manager was in use by another program (" + holderName + ") for all the "
                                + QByteArray::number(lockWait) + " s the update waited for it, and nothing was changed."),
                 error.constData());
        NothingInstalled();
    }
}

void tst_PackageInstaller::aStopWhileWaitingInstallsNothing_data()
{
    // The signal sent to the installer's process group while the update
    // waits for the package database (a program of the test's own holds
    // it).
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT);
}

void tst_PackageInstaller::aStopWhileWaitingInstallsNothing()
{
    QFETCH(int, signal);
    const QString package = CallersPackage(iGood, QStringLiteral("StoppedWaiting"));
    QVERIFY(!package.isEmpty());
    auto holder = std::make_unique<DatabaseHolder>();
    QVERIFY(holder->IsHeld());
    GroupRun run(iProgram, package, Environment());
    QVERIFY(run.Started());
    QTRY_VERIFY_WITH_TIMEOUT(run.Output().contains("Waiting for the package manager") || !run.Running(), 60000);
    QVERIFY2(run.Running(), run.Error().constData());
    QVERIFY(run.Signal(signal));
    QVERIFY2(run.Finish(), run.Error().constData());
    const QByteArray error = run.Error();
    QVERIFY2(error.contains("stopped by signal " + QByteArray::number(signal)
                            + " before the installation began: nothing was installed"),
             error.constData());
    QCOMPARE(run.Process().exitStatus(), QProcess::CrashExit);
    NothingInstalled();
    // Nothing is left half done: the next update installs.
    holder.reset();
    const Ran next = Install({package});
    QVERIFY2(next.code == 0, next.error.constData());
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
}

void tst_PackageInstaller::aStopLetsThePackageManagerFinish_data()
{
    // The step the stop lands in, held still until the test lets it go on
    // once the signals are sent and the installer has ended (the update's
    // wait for the package database,
    // which a program of the test's own holds; apt asking dpkg for the
    // foreign architectures as it starts; apt's hook before it runs dpkg;
    // dpkg unpacking the package, in its preinst; dpkg configuring it, in
    // its postinst), and whether SIGKILL follows SIGTERM 5 ms later. Both go
    // to the installer's process group.
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("kill");
    QTest::newRow("SIGTERM and SIGKILL while the update waits for the package database") << "lock wait" << true;
    QTest::newRow("SIGTERM while apt asks dpkg for the foreign architectures") << "foreign-architectures" << false;
    QTest::newRow("SIGTERM and SIGKILL while apt asks dpkg for the foreign architectures")
        << "foreign-architectures" << true;
    QTest::newRow("SIGTERM in apt's hook before dpkg") << "pre-invoke" << false;
    QTest::newRow("SIGTERM and SIGKILL in apt's hook before dpkg") << "pre-invoke" << true;
    QTest::newRow("SIGTERM while dpkg unpacks") << "preinst" << false;
    QTest::newRow("SIGTERM and SIGKILL while dpkg unpacks") << "preinst" << true;
    QTest::newRow("SIGTERM and SIGKILL while dpkg configures") << "postinst" << true;
}

void tst_PackageInstaller::aStopLetsThePackageManagerFinish()
{
    QFETCH(QString, step);
    QFETCH(bool, kill);
    const QString package = CallersPackage(iGood, QStringLiteral("Stopped"));
    QVERIFY(!package.isEmpty());
    std::unique_ptr<DatabaseHolder> holder;
    std::unique_ptr<DpkgStandIn> dpkg;
    if (step == QLatin1String("lock wait")) {
        holder = std::make_unique<DatabaseHolder>();
        QVERIFY(holder->IsHeld());
    } else {
        QVERIFY(Hold(step, true));
        if (step == QLatin1String("foreign-architectures")) {
            dpkg = std::make_unique<DpkgStandIn>(DpkgStandIn::Holding("--print-foreign-architectures", step.toUtf8()));
            QVERIFY(dpkg->IsReady());
        }
    }
    GroupRun run(iProgram, package, Environment());
    QVERIFY(run.Started());
    if (holder)
        QTRY_VERIFY_WITH_TIMEOUT(run.Output().contains("Waiting for the package manager") || !run.Running(), 60000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(IsHeld(step) || !run.Running(), 60000);
    QVERIFY2(run.Running(), run.Error().constData());
    QElapsedTimer took;
    took.start();
    QVERIFY(run.Signal(SIGTERM));
    if (kill) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A run that waited for the package database may have ended on the
        // SIGTERM already (it does within a few milliseconds).
        QVERIFY(run.Signal(SIGKILL) || (errno == ESRCH && step == QLatin1String("lock wait")));
    } else {
        // A run that lives hears the stop within 5 s, the step still held:
        // it leaves the package manager at work.
        const bool heard = run.Process().waitForFinished(5000);
        qInfo("the installer ended %lld ms after SIGTERM (%s)", took.elapsed(), heard ? "heard" : "not heard");
        QVERIFY2(heard, run.Error().constData());
        QVERIFY(IsHeld(step) && !IsDone(step));
    }
    // The step goes on, and so do apt and dpkg.
    holder.reset();
    QVERIFY(Hold(step, false) || step == QLatin1String("lock wait"));
    QVERIFY2(run.Finish(), run.Error().constData());
    // apt ends on its own: no process is left whose arguments name the copy
    // (in root's folder for the copies).
    const auto naming = [](char, const QByteArray& aCommand) { return aCommand.contains(kCopies.toUtf8()); };
    QTRY_VERIFY2_WITH_TIMEOUT(ProcessesHere(naming).isEmpty(), qPrintable(ProcessesHere(naming).join(QLatin1Char('\n'))),
                              120000);
    dpkg.reset();
    QCOMPARE(ProcessesHere([](char aState, const QByteArray&) { return aState == 'T'; }), QStringList());
    QCOMPARE(LocksHeld(), QStringList());
    QCOMPARE(Audit(), QByteArray());
    const QByteArray error = run.Error();
    if (step == QLatin1String("lock wait")) {
        NothingInstalled();
    } else {
        QVERIFY2(IsDone(step), qPrintable(step));
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
        QCOMPARE(ReadAll(kScriptRan), QByteArray("0\n"));
    }
    // A run that lived says what goes on, and ends by the signal.
    QCOMPARE(run.Process().exitStatus(), QProcess::CrashExit);
    if (!kill) {
        QVERIFY2(error.startsWith("stopped by signal 15 while the package manager was installing version 1.0 of "
                                  "Rovanta Dizidov: the package manager goes on without it")
                     && error.contains(". The copy of the update stays for it; a later update removes it.\n")
                     && error.contains("\nOnce the package manager has finished, updating Rovanta Dizidov again "
                                       "finishes the installation."),
                 error.constData());
    }
    // The next run finishes what the stop left (here, nothing more), and
    // removes the copy kept for it.
    if (step != QLatin1String("lock wait")) {
        const Ran next = Install({package});
        QVERIFY2(next.code == 0, next.error.constData());
        QCOMPARE(FilesIn(kCopies), QStringList());
    }
}

void tst_PackageInstaller::aCallerGoneBeforeTheWaitingLine()
{
    // The installer's output is a pipe whose reading end is closed (a caller
    // that reads it no more; its input, /dev/null, says nothing) when the
    // installer says that it waits for the package database (which a program
    // of the test's own holds for all the 2 s it waits): the run ends as it
    // would have, and its copy is gone.
    const QString package = CallersPackage(iGood, QStringLiteral("Unread"));
    QVERIFY(!package.isEmpty());
    const QString errors = iDir.filePath(QStringLiteral("unread-errors"));
    DatabaseHolder holder;
    QVERIFY(holder.IsHeld());
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("RD_PACKAGE_LOCK_WAIT"), QStringLiteral("2"));
    QList<QByteArray> variables;
    for (const QString& variable : environment.toStringList())
        variables << variable.toUtf8();
    std::vector<char*> envp;
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    QByteArray program = QFile::encodeName(iProgram);
    QByteArray path = QFile::encodeName(package);
    char* argv[] = {program.data(), path.data(), nullptr};
    int output[2];
    QCOMPARE(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, QFile::encodeName(errors).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The installer, ended by the test when a check fails before it ended.
    struct Child
    {
        pid_t pid = -1;
        int status = 0;
        bool ended = false;
        bool Ended()
        {
            ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
            return ended;
        }
        ~Child()
        {
            if (pid > 0 && !Ended()) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } child;
    const int spawned = ::posix_spawn(&child.pid, program.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[0]);
    ::close(output[1]);
    QCOMPARE(spawned, 0);
    QTRY_VERIFY_WITH_TIMEOUT(child.Ended(), 60000);
    const int status = child.status;
    QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 7);
    QVERIFY2(ReadAll(errors).contains("for all the 2 s the update waited for it, and nothing was changed."),
             ReadAll(errors).constData());
    QCOMPARE(FilesIn(kCopies), QStringList());
    NothingInstalled();
}

void tst_PackageInstaller::aKilledRunsFolderGoesWithALaterRun()
{
    // The run folders in root's folder for the copies.
    const auto runFolders = [] {
        QStringList folders;
        for (const QString& name : QDir(kCopies).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            folders << kCopies + QLatin1Char('/') + name;
        return folders;
    };
    const QString package = CallersPackage(iGood, QStringLiteral("Killed"));
    QVERIFY(!package.isEmpty());

    // A run killed (SIGKILL) while it waits for the package database, which
    // a program of the test's own holds: its folder stays, with its copy.
    auto holder = std::make_unique<DatabaseHolder>();
    QVERIFY(holder->IsHeld());
    {
        QProcess killed;
        killed.setProcessEnvironment(Environment());
        killed.start(iProgram, {package});
        QVERIFY(killed.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += killed.readAllStandardOutput()).contains("Waiting for the package manager")
                                     || killed.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(killed.state() == QProcess::Running, said.constData());
        QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
        QVERIFY(killed.waitForFinished(30000));
    }
    const QStringList waited = runFolders();
    QCOMPARE(waited.size(), 1);
    QVERIFY(QFileInfo::exists(waited.first() + QStringLiteral("/package.deb")));
    holder.reset();

    // The next run removes it; killed while dpkg unpacks, it leaves its own
    // folder to apt and dpkg, which run on and hold it.
    QVERIFY(Hold(QStringLiteral("preinst"), true));
    QString held;
    {
        QProcess killed;
        killed.setProcessEnvironment(Environment());
        killed.start(iProgram, {package});
        QVERIFY(killed.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(IsHeld(QStringLiteral("preinst")) || killed.state() == QProcess::NotRunning, 60000);
        QVERIFY2(IsHeld(QStringLiteral("preinst")), killed.readAllStandardError().constData());
        QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
        QVERIFY(killed.waitForFinished(30000));
        QCOMPARE(runFolders().size(), 1);
        held = runFolders().first();
        QVERIFY(held != waited.first());
    }

    // A run meanwhile (which finds the package database in use for all the
    // 1 s it waits) leaves that folder alone, and removes its own.
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("RD_PACKAGE_LOCK_WAIT"), QStringLiteral("1"));
    const Ran meanwhile = Install({package}, environment);
    QVERIFY2(meanwhile.code == 7, meanwhile.error.constData());
    QCOMPARE(runFolders(), QStringList(held));
    QVERIFY(QFileInfo::exists(held + QStringLiteral("/package.deb")));

    // Once apt has ended, the next run removes it.
    QVERIFY(Hold(QStringLiteral("preinst"), false));
    const auto naming = [&held](char, const QByteArray& aCommand) { return aCommand.contains(held.toUtf8()); };
    QTRY_VERIFY2_WITH_TIMEOUT(ProcessesHere(naming).isEmpty(), qPrintable(ProcessesHere(naming).join(QLatin1Char('\n'))),
                              120000);
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    const Ran later = Install({package});
    QVERIFY2(later.code == 0, later.error.constData());
    QCOMPARE(runFolders(), QStringList());
}

void tst_PackageInstaller::aCallerWhoseInputEnds_data()
{
    // The installer's input (watched: "--watch-input"), where the run is
    // when the test closes a pipe (the update's wait for the package
    // database, which a program of the test's own holds; apt's hook before
    // it runs dpkg, held still) or lets the run go on, and the exit code.
    QTest::addColumn<int>("input");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("a pipe that ends while the update waits for the package database")
        << int(Input::Pipe) << "lock wait" << 14;
    QTest::newRow("a pipe that ends in apt's hook before dpkg") << int(Input::Pipe) << "pre-invoke" << 0;
    QTest::newRow("/dev/null, while the update waits") << int(Input::Null) << "lock wait" << 0;
    QTest::newRow("no input at all, while the update waits") << int(Input::None) << "lock wait" << 0;
}

void tst_PackageInstaller::aCallerWhoseInputEnds()
{
    QFETCH(int, input);
    QFETCH(QString, step);
    QFETCH(int, exitCode);
    const bool pipe = Input(input) == Input::Pipe;
    const QString package = CallersPackage(iGood, QStringLiteral("InputEnds"));
    QVERIFY(!package.isEmpty());
    std::unique_ptr<DatabaseHolder> holder;
    if (step == QLatin1String("lock wait")) {
        holder = std::make_unique<DatabaseHolder>();
        QVERIFY(holder->IsHeld());
    } else {
        QVERIFY(Hold(step, true));
    }
    // Watched as the updater asks for it.
    GroupRun run(iProgram, package, Environment(), Input(input), {QStringLiteral("--watch-input")});
    QVERIFY(run.Started());
    if (holder)
        QTRY_VERIFY_WITH_TIMEOUT(run.Output().contains("Waiting for the package manager") || !run.Running(), 60000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(IsHeld(step) || !run.Running(), 60000);
    QVERIFY2(run.Running(), run.Error().constData());
    QElapsedTimer clock;
    clock.start();
    if (pipe)
        run.CloseInput();
    if (exitCode != 0) {
        // At once: the wait looks every quarter of a second.
        QVERIFY2(run.Process().waitForFinished(10000), run.Error().constData());
        qInfo("the installer ended %lld ms after its input did", clock.elapsed());
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    } else {
        // Nothing ends the run: it goes on once the database is free or the
        // step is let go.
        QVERIFY(!run.Process().waitForFinished(1000));
        holder.reset();
        QVERIFY(Hold(step, false) || step == QLatin1String("lock wait"));
        QVERIFY2(run.Finish(), run.Error().constData());
    }
    const QByteArray error = run.Error();
    QCOMPARE(run.Process().exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.Process().exitCode() == exitCode, error.constData());
    QCOMPARE(FilesIn(kCopies), QStringList());
    if (exitCode != 0) {
        QCOMPARE(error, QByteArray("the program that asked for the installation has ended before the installation "
                                   "began: nothing was installed\n"));
        NothingInstalled();
    } else {
        QVERIFY2(error.isEmpty(), error.constData());
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
        QCOMPARE(LocksHeld(), QStringList());
        QCOMPARE(Audit(), QByteArray());
    }
}

void tst_PackageInstaller::finishesWhatAnEarlierRunLeftHalfDone_data()
{
    // Where dpkg, updating version "from" to "cut" on its own, was stopped
    // with its process group (SIGKILL, or SIGTERM: as a stop did before the
    // installer ran apt in a session of its own) while it unpacked (in the
    // preinst) or configured (in the postinst); the status and version dpkg
    // then has (a cut unpack leaves the version dpkg had before, which must
    // be reinstalled); the versions the next updates offer in turn and
    // their exit codes (an older version than dpkg's is refused once what
    // was left is finished); what dpkg answers apt in the first of those
    // updates when it does nothing apt asks of it (0: apt ends without an
    // error all the same; -1: dpkg does what it is asked); and what the
    // first of them says besides.
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("cut");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<int>("idleDpkg");
    QTest::addColumn<QByteArray>("told");
    const QString halfInstalled = QStringLiteral("install reinstreq half-installed 1.0");
    const QByteArray notReady = "Version 1.0 of Rovanta Dizidov is not ready: the package manager has it as "
                                "\"half-installed\", and it must be reinstalled.";
    for (const int signal : {SIGKILL, SIGTERM}) {
        const char* name = signal == SIGKILL ? "SIGKILL" : "SIGTERM";
        QTest::addRow("%s in the unpack of 1.1, 1.1 offered", name)
            << "preinst" << signal << "1.0" << "1.1" << halfInstalled << QStringList{"1.1"} << QList<int>{0} << -1
            << QByteArray();
        QTest::addRow("%s in the unpack of 1.1, dpkg's 1.0 offered, then 1.1", name)
            << "preinst" << signal << "1.0" << "1.1" << halfInstalled << QStringList{"1.0", "1.1"} << QList<int>{0, 0}
            << -1 << QByteArray();
        QTest::addRow("%s in the unpack of 1.1, 1.2 offered", name)
            << "preinst" << signal << "1.0" << "1.1" << halfInstalled << QStringList{"1.2"} << QList<int>{0} << -1
            << QByteArray();
        QTest::addRow("%s in the unpack of 1.2, 1.0 offered, then dpkg's 1.1", name)
            << "preinst" << signal << "1.1" << "1.2" << "install reinstreq half-installed 1.1"
            << QStringList{"1.0", "1.1"} << QList<int>{12, 0} << -1
            << QByteArray("the package holds version 1.0 of Rovanta Dizidov, older than version 1.1, which the package "
                          "manager has: an update never installs an older version.\nAn earlier installation of "
                          "Rovanta Dizidov had been left unfinished (the package manager had version 1.1 as "
                          "\"half-installed\").\nVersion 1.1 of Rovanta Dizidov is not ready: the package manager has "
                          "it as \"half-installed\", and it must be reinstalled.");
    }
    const QByteArray unfinished = "An earlier installation of Rovanta Dizidov had been left unfinished (the package "
                                  "manager had version 1.0 as \"half-installed\").\n";
    QTest::newRow("SIGKILL in the unpack of 1.1, dpkg's 1.0 offered while dpkg fails all apt asks, then again")
        << "preinst" << int(SIGKILL) << "1.0" << "1.1" << halfInstalled << QStringList{"1.0", "1.0"}
        << QList<int>{7, 0} << 1
        << QByteArray("the package manager failed to install version 1.0 of Rovanta Dizidov.\n" + unfinished);
    QTest::newRow("SIGKILL in the unpack of 1.1, dpkg's 1.0 offered while dpkg does nothing apt asks, then again")
        << "preinst" << int(SIGKILL) << "1.0" << "1.1" << halfInstalled << QStringList{"1.0", "1.0"}
        << QList<int>{7, 0} << 0
        << QByteArray("the package manager ended without an error, but version 1.0 of Rovanta Dizidov is not "
                      "installed.\n"
                      + unfinished + notReady);
    QTest::newRow("SIGKILL in the configure of 1.1, 1.1 offered")
        << "postinst" << int(SIGKILL) << "1.0" << "1.1" << "install ok half-configured 1.1" << QStringList{"1.1"}
        << QList<int>{0} << -1 << QByteArray();
    QTest::newRow("SIGKILL in the configure of 1.1, 1.0 offered")
        << "postinst" << int(SIGKILL) << "1.0" << "1.1" << "install ok half-configured 1.1" << QStringList{"1.0"}
        << QList<int>{12} << -1
        << QByteArray("the package holds version 1.0 of Rovanta Dizidov, older than the installed version 1.1: an "
                      "update never installs an older version. Version 1.1 stays installed.");
}

void tst_PackageInstaller::finishesWhatAnEarlierRunLeftHalfDone()
{
    QFETCH(QString, step);
    QFETCH(int, signal);
    QFETCH(QString, from);
    QFETCH(QString, cut);
    QFETCH(QString, left);
    QFETCH(QStringList, offered);
    QFETCH(QList<int>, codes);
    QFETCH(int, idleDpkg);
    QFETCH(QByteArray, told);
    // dpkg's status and version of the package.
    const auto held = [] {
        QProcess query;
        query.start(QStringLiteral("/usr/bin/dpkg-query"),
                    {QStringLiteral("-W"), QStringLiteral("-f=${Status} ${Version}"), kPackage});
        return query.waitForFinished(60000) ? QString::fromUtf8(query.readAllStandardOutput()) : QString();
    };
    const auto version = [this](const QString& aVersion) {
        const QString path = iDir.filePath(QStringLiteral("version-%1.deb").arg(aVersion));
        return QFileInfo::exists(path) || Build(kPackage, path, aVersion) ? path : QString();
    };
    const QString first = CallersPackage(version(from), QStringLiteral("Earlier"));
    QVERIFY(!first.isEmpty());
    const Ran installed = Install({first});
    QVERIFY2(installed.code == 0, installed.error.constData());
    QVERIFY(!version(cut).isEmpty());
    QVERIFY(Hold(step, true));
    {
        QProcess dpkg;
        dpkg.start(QStringLiteral("/usr/bin/setsid"),
                   {QStringLiteral("/usr/bin/dpkg"), QStringLiteral("--install"), version(cut)});
        QVERIFY(dpkg.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(IsHeld(step) || dpkg.state() == QProcess::NotRunning, 60000);
        QCOMPARE(::kill(-pid_t(dpkg.processId()), signal), 0);
        QVERIFY(dpkg.waitForFinished(30000));
        QCOMPARE(dpkg.exitStatus(), QProcess::CrashExit);
    }
    QVERIFY(Hold(step, false));
    QCOMPARE(held(), left);
    const QStringList leftWords = left.split(QLatin1Char(' '));

    // The next updates find it so: each succeeds only with its version
    // installed as dpkg means it, and nothing left half done.
    for (int i = 0; i < offered.size(); ++i) {
        std::unique_ptr<DpkgStandIn> dpkg;
        if (i == 0 && idleDpkg >= 0) {
            dpkg = std::make_unique<DpkgStandIn>(DpkgStandIn::DoingNothingForApt(idleDpkg));
            QVERIFY(dpkg->IsReady());
        }
        const QString package = CallersPackage(version(offered.at(i)), QStringLiteral("Finishing"));
        QVERIFY(!package.isEmpty());
        const Ran ran = Install({package});
        dpkg.reset();
        const QString now = held();
        const QByteArray said = ran.code == 0 ? ran.output : ran.error;
        qInfo("offered %s: %d, dpkg has it as \"%s\"", qPrintable(offered.at(i)), ran.code, qPrintable(now));
        QVERIFY2(ran.code != 0 || now == QStringLiteral("install ok installed ") + offered.at(i), said.constData());
        QVERIFY2(ran.code != 0 || Audit().isEmpty(), Audit().constData());
        QVERIFY2(ran.code == codes.at(i), said.constData());
        if (i > 0)
            continue;
        // The first says what it found half done, and that it is finished
        // only when it is.
        const bool ready = now.startsWith(QLatin1String("install ok installed "));
        QVERIFY2(said.contains("An earlier installation of Rovanta Dizidov had been left unfinished (the package manager "
                               "had version "
                               + leftWords.at(3).toUtf8() + " as \"" + leftWords.at(2).toUtf8() + "\")"
                               + (ready ? ": it is finished now." : ".\n")),
                 said.constData());
        QVERIFY2(ready || !said.contains("finished now"), said.constData());
        QVERIFY2(said.contains(told), said.constData());
    }
}
