// The updater ended by SIGTERM on the real road, in a private root
// (tests/peers/in-private-root): the updater of this build, run as an
// ordinary user from an installed application folder (offscreen), hands the
// package it was given with the SHA-256 the program checked to the package
// installer of this build through a set-user-ID pkexec stand-in
// (tests/peers/fake_pkexec.c) that approves.
//
// - Stopped while its installer waits for the package database (a program of
//   the test's own holds it): the installer ends at once with nothing
//   installed, the updater ends with the signal's number as its exit code,
//   its log written, and no program is started.
// - Stopped while pkexec's prompt is up (the stand-in's prompt waits for an
//   answer nobody gives, as the caller): pkexec ends at once, its prompt
//   with it, the updater's copy goes, the installer never starts and
//   nothing is installed; the updater says so and ends with the signal's
//   number.
// - Stopped while it copies the package for the installer (the package read
//   through the stalling FUSE file system, tests/peers/stalling_fs.c: each
//   read slowed down, or none answered): the copy ends at its next block, or
//   the updater ends without it once its wait for the run is over; either
//   way the half-written copy and its folder are gone and pkexec was never
//   asked.
// - Stopped, its whole process group, once the package manager has begun
//   (the package's preinst waits for the test): the updater ends without the
//   run once its wait is over, starting nothing, and leaves its note of the
//   run in the "Updates" folder; dpkg finishes and installs the update; at
//   the program's next start (StoppedUpdateClient, as the user, with the
//   program's own runner and the private root's dpkg) the user is told that
//   the updater was stopped and which version is installed now, and where
//   the installer's own account is when a system log listens (one of the
//   test's, where the machine's /dev/log leads into the private /run); the
//   note is gone then.
#include "LogListener.h"
#include "PrivateRootFiles.h"
#include "StallingFileSystem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace PrivateRootFiles;

namespace {
const QString kPackage = QStringLiteral("vorlix-rovanta-dizidov");
const QString kInstalled = QStringLiteral(RD_INSTALLED_CONTENTS);
const QString kUpdater
    = kInstalled + QStringLiteral("/MacOS/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater");
const QString kInstaller = kInstalled + QStringLiteral("/MacOS/PackageInstaller");
const uint kUser = 4264;
const QString kUserName = QStringLiteral("rd-updater-stops-user");
const QString kHome = QStringLiteral("/home/rd-updater-stops-user");
const QString kUserData = kHome + QStringLiteral("/.local/share/Vorlix/LODGE3");
const QString kUpdates = kUserData + QStringLiteral("/Updates");
const QString kPkexecFolder = QStringLiteral("/etc/rd-fake-pkexec");
// Where the installer notes its process id as it starts.
const QString kInstallerPid = QStringLiteral("/etc/rd-updater-stops-test/installer.pid");
const QString kCopies = QStringLiteral("/var/tmp");

bool Own(const QString& aPath, uint aOwner, mode_t aMode)
{
    const QByteArray path = QFile::encodeName(aPath);
    return ::chown(path.constData(), aOwner, aOwner) == 0 && ::chmod(path.constData(), aMode) == 0;
}

QString DpkgStatus()
{
    return PrivateRootFiles::DpkgStatus(kPackage);
}

QStringList PkexecCalls()
{
    return QString::fromUtf8(ReadAll(kPkexecFolder + QStringLiteral("/calls")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Whether the process runs (a zombie has ended).
bool Alive(qint64 aPid)
{
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(aPid));
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

// The updater's copies' folders in /var/tmp.
QStringList Copies()
{
    return QDir(kCopies).entryList({QStringLiteral("rovanta-dizidov-update.*")}, QDir::Dirs | QDir::Hidden);
}

// Holds dpkg's front-end lock (an fcntl record lock, as apt and dpkg take
// it) in a program of the test's own until the object goes.
class DatabaseHolder
{
public:
    DatabaseHolder()
    {
        iProcess.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-c"),
                        QStringLiteral("import fcntl, os, time\n"
                                       "fd = os.open('/var/lib/dpkg/lock-frontend', os.O_RDWR | os.O_CREAT, 0o640)\n"
                                       "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                                       "print('held', flush=True)\n"
                                       "time.sleep(600)\n")});
        iHeld = iProcess.waitForReadyRead(30000) && iProcess.readAll().startsWith("held");
    }
    ~DatabaseHolder()
    {
        if (iProcess.state() != QProcess::NotRunning) {
            ::kill(pid_t(iProcess.processId()), SIGKILL);
            iProcess.waitForFinished(30000);
        }
    }
    bool IsHeld() const { return iHeld; }

private:
    QProcess iProcess;
    bool iHeld = false;
};

// The updater started as the user on a package, with the SHA-256 the
// program checked; ended by its process id, at the latest when this goes.
class Updater
{
public:
    // aOwnGroup: in a session and process group of its own (setsid).
    Updater(const QString& aPackage, const QByteArray& aSha256, bool aOwnGroup = false)
        : iLogged(Log().size())
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("HOME"), kHome);
        environment.insert(QStringLiteral("USER"), kUserName);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/run/rd-no-session-bus"));
        environment.insert(QStringLiteral("RD_PACKAGE_SHA256"), QString::fromLatin1(aSha256));
        // Under the sanitizers, their settings (the suppressions of what
        // Qt's platform plug-in keeps to the process's end, where the
        // thread sanitizer's reports go) go along.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                environment.insert(QLatin1String(name), qEnvironmentVariable(name));
        }
        iProcess.setProcessEnvironment(environment);
        iProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList asUser{QStringLiteral("/usr/bin/setpriv"),
                                 QStringLiteral("--reuid=%1").arg(kUser),
                                 QStringLiteral("--regid=%1").arg(kUser),
                                 QStringLiteral("--clear-groups"),
                                 QStringLiteral("--"),
                                 kUpdater,
                                 aPackage};
        if (aOwnGroup)
            iProcess.start(QStringLiteral("/usr/bin/setsid"), asUser);
        else
            iProcess.start(asUser.first(), asUser.mid(1));
        iProcess.waitForStarted();
        iPid = iProcess.processId();
    }
    ~Updater()
    {
        if (iProcess.state() != QProcess::NotRunning) {
            ::kill(pid_t(iProcess.processId()), SIGKILL);
            iProcess.waitForFinished(30000);
        }
    }

    bool Signal(int aSignal)
    {
        return iProcess.state() == QProcess::Running && ::kill(pid_t(iProcess.processId()), aSignal) == 0;
    }
    // To its process group, when it leads one of its own.
    bool SignalGroup(int aSignal)
    {
        const pid_t pid = pid_t(iProcess.processId());
        return iProcess.state() == QProcess::Running && ::getpgid(pid) == pid && ::kill(-pid, aSignal) == 0;
    }
    // Its process id, also once it has ended.
    qint64 Pid() const { return iPid; }
    // Waits for its end; its exit code, -1 when it did not end normally in
    // time.
    int Finish(int aTimeoutMs)
    {
        if (iProcess.state() != QProcess::NotRunning && !iProcess.waitForFinished(aTimeoutMs))
            return -1;
        if (iProcess.exitStatus() != QProcess::NormalExit) {
            qWarning("the updater was ended by signal %d", iProcess.exitCode());
            return -1;
        }
        return iProcess.exitCode();
    }
    // What it logged since it started.
    QString Logged() const { return Log().mid(iLogged); }
    static QString Log() { return QString::fromUtf8(ReadAll(kUserData + QStringLiteral("/Logs/RVL Updater.log"))); }

private:
    int iLogged;
    QProcess iProcess;
    qint64 iPid = 0;
};
} // namespace

class tst_UpdaterStops : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void aStopWhileTheInstallerWaitsForTheDatabase();
    void aStopWhileThePasswordPromptWaits();
    void aStopDuringTheCopy_data();
    void aStopDuringTheCopy();
    void aStopOnceThePackageManagerBegan();

private:
    // A new private folder of the updates folder (its path) with aPackage's
    // bytes as "Update.deb" in it, as the program prepares it.
    QString PreparedFolder();

    QTemporaryDir iDir;
    QString iPackage; // the application's package
    QByteArray iSha256;
    qint64 iInstallerPid = 0;
    int iCase = 0;
};

void tst_UpdaterStops::initTestCase()
{
    if (!qEnvironmentVariableIsEmpty("RD_PRIVATE_ROOT_SKIP"))
        QSKIP(qPrintable(QStringLiteral("no private root: ") + qEnvironmentVariable("RD_PRIVATE_ROOT_SKIP")));
    if (qgetenv("RD_PRIVATE_ROOT") != "1")
        QSKIP("installs packages: runs only in a private root (tests/peers/in-private-root)");
    for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/apt-get", "/usr/bin/setpriv", "/usr/bin/python3"})
        QVERIFY2(QFileInfo(QLatin1String(tool)).isExecutable(), tool);
    QVERIFY(iDir.isValid());

    // No package sources: apt fetches nothing from anywhere.
    QFile::remove(QStringLiteral("/etc/apt/sources.list"));
    QVERIFY(QDir(QStringLiteral("/etc/apt/sources.list.d")).removeRecursively());

    // The application's package.
    const QString root = iDir.filePath(QStringLiteral("package-root"));
    QVERIFY(WriteFile(root + QStringLiteral("/DEBIAN/control"),
                      "Package: " + kPackage.toUtf8()
                          + "\nVersion: 1.0\nArchitecture: all\nMaintainer: Rovanta Dizidov tests <tests@localhost>\n"
                            "Description: package of the updater's tests\n Purged by the test that installs it.\n"));
    QVERIFY(WriteFile(root + QStringLiteral("/usr/share/rd-updater-stops-test/installed.txt"), "installed\n"));
    iPackage = iDir.filePath(QStringLiteral("package.deb"));
    const Ran built = Run(QStringLiteral("/usr/bin/dpkg-deb"),
                          {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), root, iPackage});
    QVERIFY2(built.code == 0, built.output.constData());
    iSha256 = QCryptographicHash::hash(ReadAll(iPackage), QCryptographicHash::Sha256).toHex();

    // The installed application: the updater of this build, and the package
    // installer of this build behind a program that notes its process id
    // (exec keeps it).
    QDir(kInstalled).removeRecursively();
    QVERIFY(QDir().mkpath(kInstalled + QStringLiteral("/MacOS")));
    const Ran copied
        = Run(QStringLiteral("/bin/cp"),
              {QStringLiteral("-r"), QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/RovantaDizidovUpdater.app"),
               kInstalled + QStringLiteral("/MacOS/")});
    QVERIFY2(copied.code == 0, copied.output.constData());
    QVERIFY(QDir().mkpath(QFileInfo(kInstallerPid).path()));
    QVERIFY(WriteFile(kInstaller,
                      "#!/bin/sh\necho $$ > " + kInstallerPid.toUtf8()
                          + "\nexec '" RD_BUNDLE_DIR "/Contents/MacOS/PackageInstaller' \"$@\"\n",
                      0755));
    QVERIFY(WriteFile(QStringLiteral("/usr/share/polkit-1/actions/rd-updater-stops-test.policy"),
                      "<policyconfig><action id=\"rd.updater.stops.test\"><annotate "
                      "key=\"org.freedesktop.policykit.exec.path\">"
                          + kInstaller.toUtf8() + "</annotate></action></policyconfig>\n"));
    QVERIFY(WriteFile(kPkexecFolder + QStringLiteral("/answer"), "allow\n"));
    QFile::remove(QStringLiteral("/usr/bin/pkexec"));
    QVERIFY(QFile::copy(QStringLiteral(RD_FAKE_PKEXEC), QStringLiteral("/usr/bin/pkexec")));
    QVERIFY(Own(QStringLiteral("/usr/bin/pkexec"), 0, 04755));

    // The user, with every log line.
    QVERIFY(WriteFile(QStringLiteral("/etc/passwd"),
                      ReadAll(QStringLiteral("/etc/passwd"))
                          + QStringLiteral("%1:x:%2:%2::%3:/bin/sh\n").arg(kUserName).arg(kUser).arg(kHome).toUtf8()));
    QVERIFY(WriteFile(QStringLiteral("/etc/group"),
                      ReadAll(QStringLiteral("/etc/group"))
                          + QStringLiteral("%1:x:%2:\n").arg(kUserName).arg(kUser).toUtf8()));
    QDir(kHome).removeRecursively();
    QVERIFY(WriteFile(kUserData + QStringLiteral("/prefs.ini"), "[Environment]\nLogLevel=255\n"));
    QVERIFY(QDir().mkpath(kUpdates));
    QCOMPARE(Run(QStringLiteral("/bin/chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kUser), kHome}).code,
             0);
    QVERIFY(Own(kHome, kUser, 0700));
}

void tst_UpdaterStops::init()
{
    QVERIFY(WriteFile(kPkexecFolder + QStringLiteral("/answer"), "allow\n"));
    QFile::remove(kPkexecFolder + QStringLiteral("/prompt"));
    QVERIFY(WriteFile(kPkexecFolder + QStringLiteral("/calls"), QByteArray()));
    QFile::remove(kInstallerPid);
    iInstallerPid = 0;
    QVERIFY(DpkgStatus().isEmpty());
}

void tst_UpdaterStops::cleanup()
{
    // An installer a failed check left running (root's, started through the
    // updater) is the test's to end.
    if (iInstallerPid > 0 && Alive(iInstallerPid))
        ::kill(pid_t(iInstallerPid), SIGKILL);
    if (!DpkgStatus().isEmpty())
        Run(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--purge"), kPackage});
}

QString tst_UpdaterStops::PreparedFolder()
{
    const QString folder = kUpdates + QStringLiteral("/Case %1.Xq7Tz").arg(++iCase);
    if (!QDir().mkpath(folder) || !Own(folder, kUser, 0700))
        return QString();
    return folder;
}

void tst_UpdaterStops::aStopWhileTheInstallerWaitsForTheDatabase()
{
    const QString folder = PreparedFolder();
    QVERIFY(!folder.isEmpty());
    const QString package = folder + QStringLiteral("/Update.deb");
    QVERIFY(QFile::copy(iPackage, package) && Own(package, kUser, 0600));
    DatabaseHolder holder;
    QVERIFY(holder.IsHeld());
    const QStringList before = Copies();
    Updater updater(package, iSha256);
    // The updater shows that the installer waits (after its five seconds'
    // sleep and its copy).
    QTRY_VERIFY_WITH_TIMEOUT(updater.Logged().contains(QStringLiteral("|MainWindow::onInstallStatus|Waiting for the "
                                                                      "package manager")),
                             60000);
    iInstallerPid = ReadAll(kInstallerPid).trimmed().toLongLong();
    QVERIFY(iInstallerPid > 0 && Alive(iInstallerPid));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(updater.Signal(SIGTERM));
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(iInstallerPid), 20000);
    const qint64 installerEnded = clock.elapsed();
    const int exitCode = updater.Finish(20000);
    qInfo("after SIGTERM the installer ended in %lld ms, the updater by %lld ms", installerEnded, clock.elapsed());
    QCOMPARE(exitCode, int(SIGTERM));
    QVERIFY2(installerEnded < 2500, qPrintable(QString::number(installerEnded)));

    // It said why it ended, installed nothing, and nothing was started; the
    // updater's copy is gone.
    const QString logged = updater.Logged();
    for (const QString& line :
         {QStringLiteral("|Warning|MainWindow::onStop|the updater was ended by signal 15"),
          QStringLiteral("|MainWindow::onInstallFinished|error message the program that asked for the installation "
                         "has ended before the installation began: nothing was installed")})
        QVERIFY2(logged.contains(line), qPrintable(logged));
    QVERIFY2(!logged.contains(QStringLiteral("onStopWaitOver")) && !logged.contains(QStringLiteral("StartApplication")),
             qPrintable(logged));
    QCOMPARE(PkexecCalls().size(), 1);
    QCOMPARE(Copies(), before);
    QCOMPARE(DpkgStatus(), QString());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/share/rd-updater-stops-test/installed.txt")));
}

void tst_UpdaterStops::aStopWhileThePasswordPromptWaits()
{
    const QString folder = PreparedFolder();
    QVERIFY(!folder.isEmpty());
    const QString package = folder + QStringLiteral("/Update.deb");
    QVERIFY(QFile::copy(iPackage, package) && Own(package, kUser, 0600));
    // Nobody answers the prompt.
    QVERIFY(WriteFile(kPkexecFolder + QStringLiteral("/answer"), "wait\n"));
    const QStringList before = Copies();
    Updater updater(package, iSha256);
    // The prompt is up (after the updater's sleep and its copy): pkexec
    // waits as the user.
    qint64 pkexec = 0;
    QTRY_VERIFY_WITH_TIMEOUT((pkexec = ReadAll(kPkexecFolder + QStringLiteral("/prompt")).trimmed().toLongLong()) > 0
                                 && Alive(pkexec),
                             60000);
    // A prompt a failed check left up is dismissed.
    const auto dismiss = qScopeGuard([] { WriteFile(kPkexecFolder + QStringLiteral("/answer"), "dismiss\n"); });
    QCOMPARE(Copies().size(), before.size() + 1);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(updater.Signal(SIGTERM));
    // pkexec goes at once, its prompt with it (a prompt left up would stay
    // until the updater's wait of 10 s is over, and beyond), then the copy.
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(pkexec), 5000);
    const qint64 pkexecGone = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(Copies() == before, 5000);
    const qint64 copyGone = clock.elapsed();
    const int exitCode = updater.Finish(20000);
    qInfo("after SIGTERM pkexec's prompt ended in %lld ms, the copy was gone in %lld ms, the updater ended by %lld ms",
          pkexecGone, copyGone, clock.elapsed());
    QCOMPARE(exitCode, int(SIGTERM));

    // The installer never started; nothing was installed, and the updater
    // says so.
    const QString logged = updater.Logged();
    QVERIFY2(logged.contains(QStringLiteral("|MainWindow::onInstallFinished|error message the updater is ending: the "
                                            "installer was not started, and nothing was installed")),
             qPrintable(logged));
    QVERIFY2(!logged.contains(QStringLiteral("onStopWaitOver")) && !logged.contains(QStringLiteral("StartApplication"))
                 && !logged.contains(QStringLiteral("message to user")),
             qPrintable(logged));
    QCOMPARE(PkexecCalls().size(), 1);
    QVERIFY(!QFileInfo::exists(kInstallerPid));
    QCOMPARE(DpkgStatus(), QString());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/share/rd-updater-stops-test/installed.txt")));
}

void tst_UpdaterStops::aStopDuringTheCopy_data()
{
    // How the package's reads answer: each 300 ms late (the copy ends at its
    // next block), or not at all (the updater ends without its run once its
    // wait of 10 s is over).
    QTest::addColumn<bool>("silent");
    QTest::newRow("slow reads") << false;
    QTest::newRow("reads that do not answer") << true;
}

void tst_UpdaterStops::aStopDuringTheCopy()
{
    QFETCH(bool, silent);
    // The package (16 MiB) in the prepared folder, read through the stalling
    // file system mounted on it, which shows the folder and the package as
    // the user's.
    const QString folder = PreparedFolder();
    QVERIFY(!folder.isEmpty());
    const QString backing = iDir.filePath(QStringLiteral("backing-%1").arg(iCase));
    QVERIFY(QDir().mkpath(backing) && Own(backing, kUser, 0700));
    const QString package = backing + QStringLiteral("/Update.deb");
    {
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(16) << 20));
    }
    QVERIFY(Own(package, kUser, 0600));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    {
        QFile file(package);
        QVERIFY(file.open(QIODevice::ReadOnly) && hash.addData(&file));
    }
    StallingMount mount(folder, iDir.filePath(QStringLiteral("control-%1").arg(iCase)), backing);
    const QString error = mount.Start({QStringLiteral("--stall"), QStringLiteral("read"),
                                       QStringLiteral("--interruptible"), QStringLiteral("--allow-other")});
    if (!error.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the stalling file system cannot be mounted here (FUSE): ") + error));
    if (silent)
        QVERIFY(mount.Stall());
    else
        mount.SetDelay(300);

    const QStringList before = Copies();
    Updater updater(folder + QStringLiteral("/Update.deb"), hash.result().toHex());
    // Once the copy is under way: its folder made, and (slow reads) its
    // first bytes written.
    QString copy;
    const auto underWay = [&] {
        for (const QString& name : Copies()) {
            const QFileInfo file(kCopies + QLatin1Char('/') + name + QStringLiteral("/Update.deb"));
            if (!before.contains(name) && file.exists() && (silent || file.size() > 0)) {
                copy = file.filePath();
                return true;
            }
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(underWay(), 60000);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(updater.Signal(SIGTERM));
    const int exitCode = updater.Finish(30000);
    qInfo("the updater ended %lld ms after SIGTERM", clock.elapsed());
    mount.Release();
    QCOMPARE(exitCode, int(SIGTERM));
    // Slow reads: at its next block; silent ones: once the wait is over (its
    // coarse timer may end up to 5 % early).
    if (silent)
        QVERIFY2(clock.elapsed() >= 9500 && clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    else
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

    // The half-written copy and its folder are gone; pkexec was never asked.
    QVERIFY2(!QFileInfo::exists(QFileInfo(copy).path()), qPrintable(copy));
    QCOMPARE(Copies(), before);
    QCOMPARE(PkexecCalls(), QStringList());
    const QString logged = updater.Logged();
    QVERIFY2(logged.contains(QStringLiteral("|Warning|MainWindow::onStop|the updater was ended by signal 15")),
             qPrintable(logged));
    if (silent)
        QVERIFY2(logged.contains(QStringLiteral("|Warning|MainWindow::onStopWaitOver|the run has not ended 10000 ms "
                                                "after the signal (an installer that has begun ends on its own): the "
                                                "updater ends without it; its copy of the package %1 is removed")
                                     .arg(copy)),
                 qPrintable(logged));
    else
        QVERIFY2(logged.contains(QStringLiteral("|MainWindow::onInstallFinished|error message the updater is ending: "
                                                "the installer was not started"))
                     && !logged.contains(QStringLiteral("onStopWaitOver")),
                 qPrintable(logged));
    QCOMPARE(DpkgStatus(), QString());
}

void tst_UpdaterStops::aStopOnceThePackageManagerBegan()
{
    // The application's package whose preinst waits (at most a minute) for
    // the test, once it has said that it runs.
    const QString running = QStringLiteral("/etc/rd-updater-stops-test/preinst.running");
    const QString go = QStringLiteral("/etc/rd-updater-stops-test/preinst.go");
    QFile::remove(running);
    QFile::remove(go);
    const auto released = qScopeGuard([&go] { WriteFile(go, QByteArray()); });
    const QString root = iDir.filePath(QStringLiteral("waiting-root"));
    QVERIFY(WriteFile(root + QStringLiteral("/DEBIAN/control"),
                      "Package: " + kPackage.toUtf8()
                          + "\nVersion: 1.0\nArchitecture: all\nMaintainer: Rovanta Dizidov tests <tests@localhost>\n"
                            "Description: package of the updater's tests\n Its preinst waits for the test.\n"));
    QVERIFY(WriteFile(root + QStringLiteral("/DEBIAN/preinst"),
                      "#!/bin/sh\ntouch " + running.toUtf8() + "\ni=0\nwhile [ ! -e " + go.toUtf8()
                          + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n",
                      0755));
    QVERIFY(WriteFile(root + QStringLiteral("/usr/share/rd-updater-stops-test/installed.txt"), "installed\n"));
    const QString built = iDir.filePath(QStringLiteral("waiting.deb"));
    const Ran made
        = Run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), root, built});
    QVERIFY2(made.code == 0, made.output.constData());
    const QString folder = PreparedFolder();
    QVERIFY(!folder.isEmpty());
    const QString package = folder + QStringLiteral("/Update.deb");
    QVERIFY(QFile::copy(built, package) && Own(package, kUser, 0600));
    const QString note = kUpdates + QStringLiteral("/UpdaterRun.note");
    QFile::remove(note);
    // The test's log where /dev/log leads into the private root's own /run.
    std::unique_ptr<LogListener> log;
    const QString devLog = LogListener::PrivateDevLog();
    if (!devLog.isEmpty())
        log.reset(new LogListener(devLog));
    const bool logListens = LogListener::Listens();

    Updater updater(package, QCryptographicHash::hash(ReadAll(built), QCryptographicHash::Sha256).toHex(), true);
    // Once dpkg runs the update's preinst.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(running), 60000);
    iInstallerPid = ReadAll(kInstallerPid).trimmed().toLongLong();
    QVERIFY(iInstallerPid > 0 && Alive(iInstallerPid));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(updater.SignalGroup(SIGTERM));
    const int exitCode = updater.Finish(30000);
    const qint64 ended = clock.elapsed();
    qInfo("the updater ended %lld ms after SIGTERM to its process group", ended);
    QCOMPARE(exitCode, int(SIGTERM));
    // The installer, root as the test is, is in the updater's process group
    // and gets the signal too: it leaves dpkg at work within a few seconds,
    // and the updater ends with it. (Run through the real pkexec, the user's
    // signal does not reach it, and the updater ends once its wait for the
    // run is over, 10 s after the signal.) Either way, not much later.
    QVERIFY2(ended < 15000, qPrintable(QString::number(ended)));
    const QString logged = updater.Logged();
    QVERIFY2(ended >= 9500
                 ? logged.contains(QStringLiteral("|Warning|MainWindow::onStopWaitOver|the run has not ended 10000 ms "
                                                  "after the signal"))
                 : logged.contains(QStringLiteral("onInstallFinished")),
             qPrintable(logged));
    QVERIFY2(!logged.contains(QStringLiteral("StartApplication")) && !logged.contains(QStringLiteral("message to user")),
             qPrintable(logged));
    // Its note stays: the update's version, the time, the updater; the
    // outcome only when the run ended within the updater's wait (the
    // installer's words: the package manager goes on without it).
    const QByteArray left = ReadAll(note);
    QVERIFY2(left.startsWith("version=1.0\nstarted=") && left.contains("\nupdater=" + QByteArray::number(updater.Pid()) + ":")
                 && (ended >= 9500 ? !left.contains("outcome=") : left.contains("goes on without it")),
             left.constData());

    // dpkg goes on and installs the update.
    QVERIFY(WriteFile(go, QByteArray()));
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(iInstallerPid), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(DpkgStatus(), QStringLiteral("install ok installed 1.0"), 60000);

    // The program's next start tells the user.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("HOME"), kHome);
    environment.insert(QStringLiteral("USER"), kUserName);
    QProcess client;
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clock.restart();
    client.start(QStringLiteral("/usr/bin/setpriv"),
                 {QStringLiteral("--reuid=%1").arg(kUser), QStringLiteral("--regid=%1").arg(kUser),
                  QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral(RD_STOPPED_UPDATE_CLIENT)});
    QVERIFY(client.waitForFinished(90000));
    qInfo("the program's look took %lld ms", clock.elapsed());
    QCOMPARE(QString::fromUtf8(client.readAllStandardOutput()).trimmed(),
             QStringLiteral("told The updater was stopped while it installed version 1.0 of Rovanta Dizidov. The "
                            "installation went on without it: version 1.0 is installed now.")
                 + (logListens ? QStringLiteral(" The package installer's own account of it is in the system log, "
                                                "under \"PackageInstaller\".")
                               : QString()));
    QVERIFY(!QFileInfo::exists(note));
    // The updater's own lines went to that log, under its name.
    const QList<QByteArray> messages = log ? log->Messages() : QList<QByteArray>();
    int updaters = 0;
    int installers = 0;
    for (const QByteArray& message : messages) {
        updaters += message.contains(" RovantaDizidovUpdater[" + QByteArray::number(updater.Pid()) + "]: ") ? 1 : 0;
        installers += message.contains(" PackageInstaller[") ? 1 : 0;
    }
    qInfo("the system log got %d lines: %d of the updater, %d of the installer", int(messages.size()), updaters,
          installers);
    QVERIFY(messages.isEmpty() || updaters > 0);
}

QTEST_GUILESS_MAIN(tst_UpdaterStops)
#include "tst_UpdaterStops.moc"
