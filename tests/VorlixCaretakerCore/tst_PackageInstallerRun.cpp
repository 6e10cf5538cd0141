// The package installer's run in the private root (tst_PackageInstaller.cpp
// sets it up). A stop signal before the installation ends the run as an
// interruption, whatever step it lands in: in the middle of the copy (the
// copy is then gone), while dpkg tells this computer's architecture (a
// signal to the process group ends dpkg too), or while the package's folder
// is looked up on a file system that stalls and gives up when interrupted.
// apt waits for the package database while another program (one of the
// test's own) holds it: the update then installs and says that it waited,
// or, held for longer than it waits, says whom it waited for.
#include "tst_PackageInstaller.h"

#include "StallingFileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString kDpkg = QStringLiteral("/usr/bin/dpkg");
const QString kRealDpkg = QStringLiteral("/usr/bin/dpkg.rd-installer-test");

// While it lives, the private root's dpkg is a script that, asked for the
// architecture the first time, notes it in aMarker and waits (until a
// signal ends it); everything else goes to dpkg.
class WaitingDpkg
{
public:
    explicit WaitingDpkg(const QString& aMarker)
    {
        QFile::remove(aMarker);
        iReady = QFile::rename(kDpkg, kRealDpkg);
        QFile script(kDpkg);
        iReady = iReady && script.open(QIODevice::WriteOnly)
            && script.write("#!/bin/sh\nif [ \"$1\" = --print-architecture ] && [ ! -e '" + QFile::encodeName(aMarker)
                            + "' ]; then\n    : > '" + QFile::encodeName(aMarker) + "'\n    sleep 60\nfi\nexec "
                            + QFile::encodeName(kRealDpkg) + " \"$@\"\n")
                > 0
            && script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    ~WaitingDpkg()
    {
        if (QFileInfo::exists(kRealDpkg) && (!QFile::remove(kDpkg) || !QFile::rename(kRealDpkg, kDpkg)))
            qWarning("dpkg could not be put back");
    }
    bool IsReady() const { return iReady; }

private:
    bool iReady = false;
};

// Whether the process aPid waits for a FUSE file system's answer.
bool WaitsForFileSystem(qint64 aPid)
{
    return ReadAll(QStringLiteral("/proc/%1/wchan").arg(aPid)) == "request_wait_answer";
}

// Holds dpkg's front-end lock (an fcntl record lock, as apt and dpkg take
// it) in a child process of the test's own, until Release().
class DatabaseHolder
{
public:
    DatabaseHolder()
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        iPid = ::fork();
        if (iPid == 0) {
            // Only calls a forked child may make.
            const int fd = ::open("/var/lib/dpkg/lock-frontend", O_RDWR | O_CLOEXEC);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char held = fd >= 0 && ::fcntl(fd, F_SETLKW, &lock) == 0 ? '1' : '0';
            if (::write(ready[1], &held, 1) != 1 || held != '1')
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        iHeld = iPid > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
        ::close(ready[0]);
    }
    ~DatabaseHolder() { Release(); }
    void Release()
    {
        if (iPid <= 0)
            return;
        ::kill(iPid, SIGKILL);
        ::waitpid(iPid, nullptr, 0);
        iPid = -1;
    }
    bool IsHeld() const { return iHeld; }
    pid_t Pid() const { return iPid; }

private:
    pid_t iPid = -1;
    bool iHeld = false;
};

// Whether apt-get installs (not simulates) a package now.
bool AptInstalls()
{
    static const QByteArray kInstall("/usr/bin/apt-get\0install\0", 25);
    for (const QString& process : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray command = ReadAll(QStringLiteral("/proc/%1/cmdline").arg(process));
        if (command.startsWith(kInstall) && !command.contains("--simulate"))
            return true;
    }
    return false;
}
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
    const QString temporary = iDir.filePath(QStringLiteral("temporary-stopped"));
    QVERIFY(QDir().mkpath(temporary));

    QProcess process;
    process.setProcessEnvironment(Environment(QByteArray::number(kCaller), temporary));
    process.start(iProgram, {package});
    QVERIFY(process.waitForStarted());
    const pid_t pid = pid_t(process.processId());
    // Held still once its copy is there, then asked to stop.
    qint64 copied = -1;
    QElapsedTimer clock;
    clock.start();
    while (copied < 0 && process.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
        for (const QString& file : FilesIn(temporary)) {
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
    QCOMPARE(FilesIn(temporary), QStringList());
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
    const QString marker = iDir.filePath(QStringLiteral("dpkg-asked"));
    std::unique_ptr<WaitingDpkg> dpkg;
    std::unique_ptr<StallingMount> stalled;
    QString package = folder + QStringLiteral("/Update.deb");
    if (step == QLatin1String("architecture")) {
        // Built for this computer: an empty architecture would not match.
        QVERIFY(QFile::copy(iNative, package));
        QVERIFY(Own(package, kCaller, 0644));
        dpkg = std::make_unique<WaitingDpkg>(marker);
        QVERIFY(dpkg->IsReady());
    } else {
        const QString backing = folder + QStringLiteral("/backing");
        const QString mounted = folder + QStringLiteral("/mounted");
        QVERIFY(MakeFolder(backing, kCaller, 0700));
        QVERIFY(MakeFolder(mounted, kCaller, 0700));
        QVERIFY(QFile::copy(iGood, backing + QStringLiteral("/Update.deb")));
        QVERIFY(Own(backing + QStringLiteral("/Update.deb"), kCaller, 0644));
        // The folder shown at "mounted" through the stalling file system,
        // whose look-ups stall and give up when the caller is interrupted.
        stalled = std::make_unique<StallingMount>(mounted, iDir.filePath(QStringLiteral("stalled")), backing);
        const QString error
            = stalled->Start({QStringLiteral("--stall"), QStringLiteral("getattr"), QStringLiteral("--interruptible")});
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
    if (dpkg)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(WaitsForFileSystem(pid), 30000);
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
    // How long a program of the test's own keeps holding the package
    // database once apt waits for it (ms; -1: all the time), how long the
    // installer waits for it (seconds, RD_PACKAGE_LOCK_WAIT; 0: its own
    // wait), and the exit code.
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<int>("lockWait");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("held for 3 s more: the update waits, then installs") << 3000 << 0 << 0;
    QTest::newRow("held all the time: the update gives up after its wait") << -1 << 3 << 7;
}

void tst_PackageInstaller::waitsForThePackageDatabase()
{
    QFETCH(int, holdMs);
    QFETCH(int, lockWait);
    QFETCH(int, exitCode);
    const QString folder = kHome + QStringLiteral("/Updates/Waiting.%1").arg(++iCase);
    QVERIFY(MakeFolder(folder, kCaller, 0700));
    const QString package = folder + QStringLiteral("/Update.deb");
    QVERIFY(QFile::copy(iGood, package));
    QVERIFY(Own(package, kCaller, 0644));
    QProcessEnvironment environment = Environment();
    if (lockWait > 0)
        environment.insert(QStringLiteral("RD_PACKAGE_LOCK_WAIT"), QString::number(lockWait));

    DatabaseHolder holder;
    QVERIFY(holder.IsHeld());
    // apt names the program: the test's own, by its name and process id.
    const QByteArray holderName = ReadAll(QStringLiteral("/proc/self/comm")).trimmed() + ", process "
        + QByteArray::number(holder.Pid());
    QProcess installer;
    installer.setProcessEnvironment(environment);
    installer.start(iProgram, {package});
    QVERIFY(installer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(AptInstalls() || installer.state() == QProcess::NotRunning, 60000);
    QElapsedTimer waiting;
    waiting.start();
    if (holdMs >= 0) {
        // The program holds the database that long, then lets it go.
        QTest::qWait(holdMs);
        holder.Release();
    }
    QVERIFY(installer.state() == QProcess::NotRunning || installer.waitForFinished(60000));
    const qint64 waited = waiting.elapsed();
    const QByteArray output = installer.readAllStandardOutput();
    const QByteArray error = installer.readAllStandardError();
    qInfo("apt waited for the database: the installer ended %lld ms after apt began, with %d: %s", waited,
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
