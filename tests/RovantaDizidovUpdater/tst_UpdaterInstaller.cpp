// The updater's installer run: first the five-second sleep, whatever the
// quitting main program does, then the wait for that program to end when it
// still runs (through its process descriptor, or by its id when there is
// none; never for another user's process, nor for one that took its number
// later; never longer than its bound), then the installer program through
// pkexec with the path of the updater's own copy of the package as one
// argument, never a shell; the outcomes of a stand-in pkexec (0, 126, 127, 1
// with its error output, a stop signal with the installer's own words) as
// the window sees them (126 the cancelled text, 127 a plain sentence in
// place of pkexec's words, which says when no password prompt could be
// shown for want of an authentication agent), and what the installer says
// while it runs, line by line; packages the main program did not prepare,
// which never reach the installer (a folder someone else may write is not
// prepared: by its mode, by any group, by an access control list; the
// package installer's own rule); no installed application to install into,
// said plainly; and the copy the installer gets: in the first candidate
// folder the installer accepts (not one its group may write, not one on a
// FUSE file system), in a folder of its own (0700) under a name nobody took
// first, mode 0600 whatever the umask, gone once the installer has ended.
// With the SHA-256 of the package the program checked, the copy's bytes
// decide before pkexec is asked, and the installer gets that hash; without
// one, the package must pass the installer's own rule before it is copied. A
// stop (the updater is ending) ends the sleep, the wait and the copy at once
// and starts no installer; during the installer's run it ends the
// installer's input, so that an installer still waiting for the package
// database ends at once. The worker's signals come in their order.
#include "FakeAdminRunner.h"
#include "LogCapture.h"
#include "MacInstaller.h"
#include "MacInstallerWorker.h"
#include "PkexecAdminRunner.h"
#include "StagedPackage.h"
#include "StallingFileSystem.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaMethod>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <linux/sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// The real user id of a process, -1 when it is gone.
qint64 ProcessUser(qint64 aPid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Child processes that stand for the quitting program, ended and reaped by
// their process ids, at the latest when this goes.
class Children
{
public:
    ~Children()
    {
        const QList<pid_t> pids = iPids;
        for (const pid_t pid : pids)
            End(pid);
    }

    // Starts aArguments (the program's absolute path first).
    pid_t Spawn(const QList<QByteArray>& aArguments)
    {
        QVector<char*> arguments;
        for (const QByteArray& argument : aArguments)
            arguments << const_cast<char*>(argument.constData());
        arguments << nullptr;
        pid_t pid = 0;
        if (posix_spawn(&pid, arguments.first(), nullptr, nullptr, arguments.data(), environ) != 0)
            return -1;
        iPids << pid;
        return pid;
    }

    // Starts aArguments as the process number aPid (clone3 with set_tid:
    // root rights); -1 with errno when the kernel refuses.
    pid_t SpawnAs(qint64 aPid, const QList<QByteArray>& aArguments)
    {
        QVector<char*> arguments;
        for (const QByteArray& argument : aArguments)
            arguments << const_cast<char*>(argument.constData());
        arguments << nullptr;
        pid_t wanted = pid_t(aPid);
        struct clone_args clone = {};
        clone.exit_signal = SIGCHLD;
        clone.set_tid = reinterpret_cast<quintptr>(&wanted);
        clone.set_tid_size = 1;
        const long pid = ::syscall(SYS_clone3, &clone, sizeof clone);
        if (pid == 0) {
            ::execv(arguments.first(), arguments.data());
            ::_exit(127);
        }
        if (pid > 0)
            iPids << pid_t(pid);
        return pid_t(pid);
    }

    void End(qint64 aPid)
    {
        if (!iPids.removeOne(pid_t(aPid)))
            return;
        ::kill(pid_t(aPid), SIGKILL);
        ::waitpid(pid_t(aPid), nullptr, 0);
    }

private:
    QList<pid_t> iPids;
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
    void checkedBytesDecide_data();
    void checkedBytesDecide();
    void unpreparedPackagesAreRefused_data();
    void unpreparedPackagesAreRefused();
    void whoMayWriteThePreparedFolder_data();
    void whoMayWriteThePreparedFolder();
    void stagesTheCopyWhereTheInstallerAcceptsIt_data();
    void stagesTheCopyWhereTheInstallerAcceptsIt();
    void removesTheCopiesAnEndedUpdaterLeft();
    void installedApplicationMissing();
    void waitAfterTheDelay_data();
    void waitAfterTheDelay();
    void aStopEndsTheRun_data();
    void aStopEndsTheRun();
    void signalsInTheirOrder();

private:
    // A stand-in pkexec that records its arguments and the modes of the
    // package it gets and of its folder, writes aOutput to its output and
    // aError to its error output and exits with aExit (ends by the signal
    // -aExit when negative).
    QString StubPkexec(int aExit, const QByteArray& aError, const QByteArray& aOutput = QByteArray());
    QStringList RecordedArguments() const;
    QByteArray Recorded(const char* aName) const;
    MacInstaller::Settings Settings(const QString& aPkexec) const;

    LogCapture iLog;
    QTemporaryDir iDir;
    QString iUpdates;
    QString iPrivate;
    QString iPackage;
    QString iInstaller;
    QString iRuntime; // where the updater's copy goes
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
    iRuntime = iDir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(iRuntime));
    QVERIFY(QFile::setPermissions(iRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QString tst_UpdaterInstaller::StubPkexec(int aExit, const QByteArray& aError, const QByteArray& aOutput)
{
    const QString path = iDir.filePath(QStringLiteral("pkexec"));
    for (const char* name : {"pkexec.args", "pkexec.modes"})
        QFile::remove(iDir.filePath(QLatin1String(name)));
    const QByteArray script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + iDir.filePath(QStringLiteral("pkexec.args")).toUtf8()
        + "'\nstat -c %a \"$3\" \"$(dirname \"$3\")\" > '" + iDir.filePath(QStringLiteral("pkexec.modes")).toUtf8()
        + "' 2>&1\nprintf '%s' '" + aOutput + "'\nprintf '%s' '" + aError + "' >&2\n"
        + (aExit < 0 ? "kill -" + QByteArray::number(-aExit) + " $$\n" : "exit " + QByteArray::number(aExit) + "\n");
    return WriteFile(path, script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ? path : QString();
}

QByteArray tst_UpdaterInstaller::Recorded(const char* aName) const
{
    QFile file(iDir.filePath(QLatin1String(aName)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
    settings.stagingFolders = QStringList{iRuntime};
    return settings;
}

void tst_UpdaterInstaller::outcomes_data()
{
    // pkexec's exit (a signal's number when negative), its error output and
    // output, the outcome, the text the window gets, and the lines it is
    // told while the installer runs.
    QTest::addColumn<int>("pkexecExit");
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QStringList>("status");
    QTest::newRow("installed") << 0 << QByteArray() << QByteArray() << true << QString() << QStringList();
    const QByteArray waiting = "Waiting for the package manager, which another program (apt-get, process 812) is using: "
                               "the update waits up to 120 s for it.";
    QTest::newRow("installed after waiting for the package database")
        << 0 << QByteArray() << QByteArray(waiting + "\nThe package manager was in use by another program.\n") << true
        << QString() << QStringList{QString::fromUtf8(waiting), QStringLiteral("The package manager was in use by another program.")};
    // pkexec's words as Debian 12's pkexec writes them.
    QTest::newRow("prompt dismissed") << 126 << QByteArray("Error executing command as another user: Request dismissed\n")
                                      << QByteArray() << false << "Benutzer hat abgebrochen" << QStringList();
    // pkexec's 127, whatever its words: a plain sentence that nothing changed.
    const QString notApproved = QStringLiteral("An administrator's approval was not given, so the update was not "
                                               "installed. The installed version of Rovanta Dizidov is unchanged.");
    QTest::newRow("not authorised")
        << 127 << QByteArray("Error executing command as another user: Not authorized\n\nThis incident has been reported.\n")
        << QByteArray() << false << notApproved << QStringList();
    QTest::newRow("no authentication agent")
        << 127 << QByteArray("Error executing command as another user: No authentication agent found.\n") << QByteArray()
        << false
        << "No password prompt could be shown, because this session has no authentication agent (the program that "
           "asks for an administrator's password), so the update was not installed. The installed version of Rovanta "
           "Dizidov is unchanged."
        << QStringList();
    QTest::newRow("installer failed") << 1 << QByteArray("dpkg: error: cannot access archive\n") << QByteArray() << false
                                      << "dpkg: error: cannot access archive" << QStringList();
    QTest::newRow("installer failed silently") << 6 << QByteArray() << QByteArray() << false
                                               << "the installer ended with status 6" << QStringList();
    // The installer's own words, not "crashed".
    QTest::newRow("installer stopped by a signal")
        << -15 << QByteArray("stopped by signal 15 before the installation began: nothing was installed\n") << QByteArray()
        << false << "stopped by signal 15 before the installation began: nothing was installed" << QStringList();
    QTest::newRow("installer stopped by a signal silently") << -15 << QByteArray() << QByteArray() << false
                                                            << "the installer was ended by signal 15" << QStringList();
}

void tst_UpdaterInstaller::outcomes()
{
    QFETCH(int, pkexecExit);
    QFETCH(QByteArray, errorOutput);
    QFETCH(QByteArray, output);
    QFETCH(bool, success);
    QFETCH(QString, errorText);
    QFETCH(QStringList, status);
    const QString pkexec = StubPkexec(pkexecExit, errorOutput, output);
    QVERIFY(!pkexec.isEmpty());

    InstallerWorker::Timings timings;
    timings.startDelayMs = 0;
    // Under a umask that would give everybody everything.
    const mode_t umask = ::umask(0);
    MacInstallerWorker worker(iPackage, QStringLiteral("Benutzer hat abgebrochen"), Settings(pkexec), timings);
    QSignalSpy finished(&worker, &InstallerWorker::installFinished);
    QSignalSpy said(&worker, &InstallerWorker::installStatus);
    worker.onInstall();
    ::umask(umask);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), success);
    QCOMPARE(finished.at(0).at(1).toString(), errorText);
    QStringList lines;
    for (const QList<QVariant>& line : said)
        lines << line.at(0).toString();
    QCOMPARE(lines, status);
    // pkexec, without its own textual agent, ran the installer with the path
    // of the updater's copy as one argument: the package's name in a folder
    // of its own in the runtime folder, the folder 0700, the copy 0600.
    const QStringList arguments = RecordedArguments();
    QCOMPARE(arguments.size(), 3);
    QCOMPARE(arguments.mid(0, 2), QStringList({QStringLiteral("--disable-internal-agent"), iInstaller}));
    QVERIFY2(arguments.at(2).startsWith(iRuntime + QStringLiteral("/rovanta-dizidov-update."))
                 && arguments.at(2).endsWith(QStringLiteral("/it's \"new\" \\ 1.pkg")),
             qPrintable(arguments.at(2)));
    QCOMPARE(Recorded("pkexec.modes"), QByteArray("600\n700\n"));
    // The copy is gone, the prepared package stays.
    QCOMPARE(QDir(iRuntime).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(QFileInfo(iPackage).isFile());
}

void tst_UpdaterInstaller::checkedBytesDecide_data()
{
    // The package's mode, the bytes whose SHA-256 the program checked (none:
    // started by hand), and what the window is told (empty: the installer
    // ran).
    QTest::addColumn<uint>("mode");
    QTest::addColumn<QByteArray>("checked");
    QTest::addColumn<QString>("errorText");
    QTest::newRow("the bytes the program checked") << 0600u << QByteArray("package") << QString();
    QTest::newRow("the bytes the program checked, its group may write the file (umask 002)")
        << 0664u << QByteArray("package") << QString();
    QTest::newRow("other bytes than the program checked")
        << 0600u << QByteArray("packagf")
        << "The package at %1 is not the package the program downloaded and checked, so nothing was installed. The "
           "installed version of Rovanta Dizidov is unchanged.";
    QTest::newRow("by hand, its group may write the file") << 0664u << QByteArray() << "%1 is refused: it is writable";
}

void tst_UpdaterInstaller::checkedBytesDecide()
{
    QFETCH(uint, mode);
    QFETCH(QByteArray, checked);
    QFETCH(QString, errorText);
    const QString pkexec = StubPkexec(0, QByteArray());
    QVERIFY(!pkexec.isEmpty());
    QCOMPARE(::chmod(QFile::encodeName(iPackage).constData(), mode_t(mode)), 0);
    MacInstaller::Settings settings = Settings(pkexec);
    const QByteArray sha256 = checked.isEmpty() ? QByteArray()
                                                : QCryptographicHash::hash(checked, QCryptographicHash::Sha256).toHex();
    settings.packageSha256 = sha256;
    MacInstaller installer(settings);
    QString error;
    const int result = installer.launchInstaller(iPackage, QStringLiteral("cancelled"), error);
    QCOMPARE(::chmod(QFile::encodeName(iPackage).constData(), 0600), 0);
    if (errorText.isEmpty()) {
        QCOMPARE(error, QString());
        QCOMPARE(result, 0);
        // The installer is told the hash, then the copy's path.
        const QStringList arguments = RecordedArguments();
        QCOMPARE(arguments.size(), 4);
        QCOMPARE(arguments.mid(0, 3), QStringList({QStringLiteral("--disable-internal-agent"), iInstaller,
                                                   QStringLiteral("--sha256=") + QString::fromLatin1(sha256)}));
        QVERIFY2(arguments.at(3).startsWith(iRuntime + QStringLiteral("/rovanta-dizidov-update.")), qPrintable(arguments.at(3)));
    } else {
        // Refused before pkexec is asked for the administrator's password.
        QCOMPARE(result, MacInstaller::kInstallFailed);
        QVERIFY2(error.startsWith(errorText.arg(iPackage)), qPrintable(error));
        QVERIFY(!QFile::exists(iDir.filePath(QStringLiteral("pkexec.args"))));
    }
    QCOMPARE(QDir(iRuntime).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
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
                                                  | QFile::WriteOther | QFile::ExeOther));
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

void tst_UpdaterInstaller::whoMayWriteThePreparedFolder_data()
{
    // The prepared folder's mode, its group ("own": the user's primary
    // group, else nogroup), what setfacl adds, and whether the package in it
    // counts as prepared.
    QTest::addColumn<uint>("mode");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("setfacl");
    QTest::addColumn<bool>("prepared");
    QTest::newRow("others may read it") << 0755u << "own" << QStringList() << true;
    QTest::newRow("umask 002: the user's own group may write it") << 0775u << "own" << QStringList() << false;
    QTest::newRow("another group may write it") << 0775u << "nogroup" << QStringList() << false;
    QTest::newRow("its access control list lets another user write")
        << 0700u << "own" << QStringList{QStringLiteral("-m"), QStringLiteral("u:nobody:rwx")} << false;
}

void tst_UpdaterInstaller::whoMayWriteThePreparedFolder()
{
    QFETCH(uint, mode);
    QFETCH(QString, group);
    QFETCH(QStringList, setfacl);
    QFETCH(bool, prepared);
    const QString folder = iUpdates + QStringLiteral("/Writers %1.AbC123").arg(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(folder));
    const QByteArray path = QFile::encodeName(folder);
    QCOMPARE(::chmod(path.constData(), mode), 0);
    if (group != QLatin1String("own") && ::chown(path.constData(), uid_t(-1), 65534) != 0)
        QSKIP("the folder's group cannot be changed to nogroup (needs root)");
    if (!setfacl.isEmpty()) {
        QProcess tool;
        tool.start(QStringLiteral("setfacl"), setfacl + QStringList{folder});
        if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            QSKIP("no access control list can be set here (setfacl, the package acl)");
    }
    const QString package = folder + QStringLiteral("/p.pkg");
    QVERIFY(WriteFile(package, "package"));
    QString reason;
    QCOMPARE(MacInstaller::IsPreparedPackage(package, iUpdates, reason), prepared);
    QCOMPARE(reason, prepared ? QString() : package + QStringLiteral(" is not an update prepared by the application"));
}

void tst_UpdaterInstaller::stagesTheCopyWhereTheInstallerAcceptsIt_data()
{
    // The first candidate folder: the user's alone, one its group may write
    // (a runtime folder under a home of mode 0775), one on a FUSE file
    // system (a home on sshfs), one where another user took the first name
    // tried; or no candidate the installer accepts. Then whether the copy
    // goes into the first candidate (else into the second, the user's
    // alone), or nowhere.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("goes");
    QTest::newRow("the runtime folder, the user's alone") << "private" << "first";
    QTest::newRow("a runtime folder its group may write") << "group" << "second";
    QTest::newRow("a runtime folder on a FUSE file system") << "fuse" << "second";
    QTest::newRow("another user took the first name in it first") << "taken" << "first";
    QTest::newRow("no folder the installer accepts") << "group" << "nowhere";
}

void tst_UpdaterInstaller::stagesTheCopyWhereTheInstallerAcceptsIt()
{
    QFETCH(QString, first);
    QFETCH(QString, goes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString candidate = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(candidate));
    QVERIFY(QDir().mkpath(second));
    QCOMPARE(::chmod(QFile::encodeName(candidate).constData(), first == QLatin1String("group") ? 0770 : 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(second).constData(), goes == QLatin1String("nowhere") ? 0777 : 0700), 0);
    std::unique_ptr<StallingMount> fuse;
    if (first == QLatin1String("fuse")) {
        const QString skip = EnterPrivateMountNamespace();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        fuse = std::make_unique<StallingMount>(candidate, dir.filePath(QStringLiteral("control")));
        const QString failed = fuse->Start({});
        if (!failed.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the stalling file system cannot be mounted here (FUSE): ") + failed));
    }
    // The names the folder tries; another user made the first one first.
    QStringList names{QStringLiteral("rd-first-name"), QStringLiteral("rd-second-name")};
    if (first == QLatin1String("taken")) {
        const QString taken = candidate + QStringLiteral("/rd-first-name");
        QVERIFY(QDir().mkpath(taken));
        QCOMPARE(::chmod(QFile::encodeName(taken).constData(), 0777), 0);
        if (::chown(QFile::encodeName(taken).constData(), 65534, 65534) != 0)
            QSKIP("another user's folder cannot be made here (needs root)");
    }
    const mode_t umask = ::umask(0);
    QString path;
    {
        StagedPackage staged(iPackage, {candidate, second}, [&names] { return names.isEmpty() ? QByteArray() : QFile::encodeName(names.takeFirst()); });
        ::umask(umask);
        path = staged.Path();
        if (goes == QLatin1String("nowhere")) {
            QVERIFY(!staged.IsReady());
            QVERIFY2(staged.ErrorText().contains(candidate + QStringLiteral(": the folder ") + candidate)
                         && staged.ErrorText().contains(second + QStringLiteral(": the folder ") + second),
                     qPrintable(staged.ErrorText()));
        } else {
            const QString folder = (goes == QLatin1String("first") ? candidate : second)
                + (first == QLatin1String("taken") ? QStringLiteral("/rd-second-name") : QStringLiteral("/rd-first-name"));
            QCOMPARE(path, folder + QStringLiteral("/it's \"new\" \\ 1.pkg"));
            QCOMPARE(QFileInfo(path).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
            QCOMPARE(QFileInfo(folder).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                                                   | QFile::WriteUser | QFile::ExeUser);
            QCOMPARE(QFileInfo(path).ownerId(), uint(::getuid()));
            QFile copy(path);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), QByteArray("package"));
        }
    }
    // Gone with the object; another user's folder stays as it was.
    QVERIFY(path.isEmpty() || !QFileInfo::exists(QFileInfo(path).path()));
    if (first == QLatin1String("taken")) {
        QCOMPARE(QFileInfo(candidate + QStringLiteral("/rd-first-name")).ownerId(), 65534u);
        QCOMPARE(QDir(candidate + QStringLiteral("/rd-first-name")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
}

// An updater ended before it removed its copy (killed during the install)
// leaves the copy in the folder; the next one removes it, and nothing that
// is not such a copy: one a living updater holds, one just made (not yet
// held), another user's, a link.
void tst_UpdaterInstaller::removesTheCopiesAnEndedUpdaterLeft()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString candidate = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(candidate));
    QCOMPARE(::chmod(QFile::encodeName(candidate).constData(), 0700), 0);
    const auto make = [&candidate](const QString& aName, bool aOld) {
        const QString folder = candidate + QStringLiteral("/rovanta-dizidov-update.") + aName;
        if (!QDir().mkpath(folder) || !WriteFile(folder + QStringLiteral("/Update.deb"), "left"))
            return QString();
        const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - (aOld ? 3600 : 0), 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0) == 0 ? folder : QString();
    };
    const QString left = make(QStringLiteral("left"), true);
    const QString held = make(QStringLiteral("held"), true);
    const QString fresh = make(QStringLiteral("fresh"), false);
    const QString others = make(QStringLiteral("others"), true);
    QVERIFY(!left.isEmpty() && !held.isEmpty() && !fresh.isEmpty() && !others.isEmpty());
    if (::chown(QFile::encodeName(others).constData(), 65534, 65534) != 0)
        QSKIP("another user's folder cannot be made here (needs root)");
    // A link of that name to an old folder held by nobody.
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(target) && WriteFile(target + QStringLiteral("/Update.deb"), "elsewhere"));
    const struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), old, 0), 0);
    const QString link = candidate + QStringLiteral("/rovanta-dizidov-update.link");
    QVERIFY(QFile::link(target, link));
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    {
        StagedPackage staged(iPackage, {candidate});
        QVERIFY2(staged.IsReady(), qPrintable(staged.ErrorText()));
        QVERIFY(!QFileInfo::exists(left));
        for (const QString& kept : {held, fresh, others})
            QVERIFY2(QFileInfo::exists(kept + QStringLiteral("/Update.deb")), qPrintable(kept));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/Update.deb")));
        // A living updater's copy is not taken for a left one, however old.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(QFileInfo(staged.Path()).path()).constData(), old, 0), 0);
        StagedPackage second(iPackage, {candidate});
        QVERIFY(second.IsReady());
        QVERIFY(QFileInfo::exists(staged.Path()));
    }
    ::close(holder);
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

void tst_UpdaterInstaller::waitAfterTheDelay_data()
{
    // The program that handed the update over: none, gone before the updater
    // looks, ending while the updater sleeps, ending while it waits, never
    // ending (the wait's bound), a process of another user, or ending while
    // the updater sleeps while another process gets its number. Each through
    // the program's process descriptor, or by its id when pidfd_open fails
    // with openError.
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("openError");
    QTest::newRow("no program named") << "none" << 0;
    QTest::newRow("ended before, descriptor") << "ended" << 0;
    QTest::newRow("ended before, by id (ENOSYS)") << "ended" << ENOSYS;
    QTest::newRow("ends during the delay, descriptor") << "ends in the delay" << 0;
    QTest::newRow("ends during the delay, by id (EPERM)") << "ends in the delay" << EPERM;
    QTest::newRow("ends during the wait, descriptor") << "ends in the wait" << 0;
    QTest::newRow("ends during the wait, by id (ENOSYS)") << "ends in the wait" << ENOSYS;
    QTest::newRow("ends during the wait, by id (EPERM)") << "ends in the wait" << EPERM;
    QTest::newRow("ends during the wait, by id (EMFILE)") << "ends in the wait" << EMFILE;
    QTest::newRow("does not end, descriptor") << "runs on" << 0;
    QTest::newRow("does not end, by id (EMFILE)") << "runs on" << EMFILE;
    QTest::newRow("another user's process, descriptor") << "another user" << 0;
    QTest::newRow("another user's process, by id (ENOSYS)") << "another user" << ENOSYS;
    QTest::newRow("its number taken during the delay, descriptor") << "number taken" << 0;
    QTest::newRow("its number taken during the delay, by id (ENOSYS)") << "number taken" << ENOSYS;
}

void tst_UpdaterInstaller::waitAfterTheDelay()
{
    QFETCH(QString, program);
    QFETCH(int, openError);
    const bool byId = openError != 0;
    if ((program == QLatin1String("another user") || program == QLatin1String("number taken")) && ::geteuid() != 0)
        QSKIP("another user's process, and a chosen process number, need root rights");
    InstallerWorker::Timings timings;
    // The production values.
    QCOMPARE(timings.startDelayMs, 5000);
    QCOMPARE(timings.programExitWaitMs, 30000);
    timings.startDelayMs = 400;
    timings.programExitWaitMs = 1500;

    Children children;
    std::atomic<bool> programEnded{false};
    if (program == QLatin1String("another user")) {
        timings.programPid = children.Spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             "/bin/sleep", "30"});
        // Once it runs as that user.
        QTRY_COMPARE(ProcessUser(timings.programPid), qint64(65534));
    } else if (program != QLatin1String("none")) {
        timings.programPid = children.Spawn({"/bin/sleep", "30"});
        QVERIFY(timings.programPid > 0);
        if (program == QLatin1String("ended")) {
            children.End(timings.programPid);
            programEnded = true;
        }
    }
    // The first look at the program opens its descriptor (or fails to); the
    // program ends, and another process may take its number, from then on.
    QSemaphore looked;
    timings.openProcess = [&](qint64 aPid) {
        const int descriptor = byId ? (errno = openError, -1) : Platform::ProcessWatch::OpenDescriptor(aPid);
        const int error = errno;
        looked.release();
        errno = error;
        return descriptor;
    };
    int takenError = 0;
    std::thread ender([&] {
        if (program != QLatin1String("ends in the delay") && program != QLatin1String("ends in the wait")
            && program != QLatin1String("number taken"))
            return;
        if (!looked.tryAcquire(1, 20000))
            return;
        QThread::msleep(program == QLatin1String("ends in the wait") ? timings.startDelayMs + 300 : 100);
        // Raised before the kill: the worker may see the end (its descriptor
        // turns readable) before End() has reaped the child and returned.
        programEnded = true;
        children.End(timings.programPid);
        if (program == QLatin1String("number taken") && children.SpawnAs(timings.programPid, {"/bin/sleep", "30"}) <= 0)
            takenError = errno;
    });

    // The runner notes when it ran, and whether the program had ended.
    QElapsedTimer clock;
    struct RecordingRunner : Platform::FakeAdminRunner
    {
        std::function<void()> ran;
        Result Run(const QString& aProgram, const QStringList& aArguments) override
        {
            ran();
            return FakeAdminRunner::Run(aProgram, aArguments);
        }
    };
    auto runner = std::make_shared<RecordingRunner>();
    qint64 ranAfter = -1;
    bool endedWhenRan = false;
    runner->ran = [&] {
        ranAfter = clock.elapsed();
        endedWhenRan = programEnded;
    };
    MacInstaller::Settings settings = Settings(QString());
    settings.runner = [runner] { return runner; };
    MacInstallerWorker worker(iPackage, QStringLiteral("cancelled"), settings, timings);
    QSignalSpy finished(&worker, &InstallerWorker::installFinished);
    iLog.Text();
    clock.start();
    worker.onInstall();
    ender.join();
    if (takenError != 0)
        QSKIP(qPrintable(QStringLiteral("no process can be given the number %1 here: %2")
                             .arg(timings.programPid)
                             .arg(qt_error_string(takenError))));

    // The sleep always comes first; the wait follows only for a program of
    // this user that still runs, and ends with it, or at its bound.
    qInfo("the installer ran %lld ms after the start", ranAfter);
    QCOMPARE(runner->calls.size(), 1);
    QCOMPARE(finished.count(), 1);
    QVERIFY2(ranAfter >= timings.startDelayMs, qPrintable(QString::number(ranAfter)));
    if (program == QLatin1String("runs on")) {
        QVERIFY2(ranAfter >= timings.startDelayMs + timings.programExitWaitMs, qPrintable(QString::number(ranAfter)));
        QVERIFY2(ranAfter < timings.startDelayMs + timings.programExitWaitMs + 1500, qPrintable(QString::number(ranAfter)));
    } else {
        QVERIFY2(ranAfter < timings.startDelayMs + timings.programExitWaitMs / 2, qPrintable(QString::number(ranAfter)));
    }
    if (program == QLatin1String("ends in the wait"))
        QVERIFY(endedWhenRan);

    // The worker's lines, in their order, without the measured times.
    QStringList lines;
    for (const QString& line : iLog.Lines()) {
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.value(3) != QLatin1String("MacInstallerWorker::onInstall"))
            continue;
        QString text = fields.mid(4).join(QLatin1Char('|'));
        const QRegularExpression measured(QStringLiteral("(\\(|after )\\d+ ms"));
        if (text.contains(measured))
            qInfo("%s", qPrintable(text));
        lines << fields.value(2) + QLatin1Char('|') + text.replace(measured, QStringLiteral("\\1N ms"));
    }
    const QString road = byId ? QStringLiteral("by its process id (no process descriptor: %1)")
                                    .arg(QLatin1String(openError == ENOSYS  ? "Function not implemented"
                                                       : openError == EPERM ? "Operation not permitted"
                                                                            : "Too many open files"))
                              : QStringLiteral("through its process descriptor");
    const QString waiting =
        QStringLiteral("Trace|waiting up to 1500 ms for the program (process %1) to end, %2").arg(timings.programPid).arg(road);
    QStringList expected{QStringLiteral("Trace|delaying start of install to allow RVL to stop"),
                         QStringLiteral("Trace|delay finished")};
    if (program == QLatin1String("ends in the wait"))
        expected << waiting << QStringLiteral("Trace|the program has ended (N ms)");
    else if (program == QLatin1String("runs on"))
        expected << waiting << QStringLiteral("Warning|the program has not ended after N ms: installing all the same");
    else if (program != QLatin1String("none"))
        expected << QStringLiteral("Trace|no program of this user runs as process %1 any more: no wait")
                        .arg(timings.programPid);
    expected << QStringLiteral("Trace|install complete");
    QCOMPARE(lines, expected);
}

void tst_UpdaterInstaller::aStopEndsTheRun_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("the sleep") << "the sleep";
    QTest::newRow("the wait for the program") << "the wait";
    QTest::newRow("the copy for the installer") << "the copy";
    QTest::newRow("the installer's wait for the package database") << "the installer";
}

void tst_UpdaterInstaller::aStopEndsTheRun()
{
    QFETCH(QString, during);
    Children children;
    InstallerWorker::Timings timings;
    timings.startDelayMs = during == QLatin1String("the sleep") ? 60000 : 0;
    timings.programExitWaitMs = 60000;
    if (during == QLatin1String("the wait")) {
        timings.programPid = children.Spawn({"/bin/sleep", "60"});
        QVERIFY(timings.programPid > 0);
    }
    auto runner = std::make_shared<Platform::FakeAdminRunner>();
    MacInstaller::Settings settings = Settings(QString());
    settings.runner = [runner] { return runner; };
    // The installer says that it waits for the package database, and does
    // until its input ends: then it says why it ends, as the package
    // installer does.
    const bool installer = during == QLatin1String("the installer");
    const QString waitingMark = iDir.filePath(QStringLiteral("pkexec.waiting"));
    QFile::remove(waitingMark);
    if (installer) {
        const QString pkexec = iDir.filePath(QStringLiteral("pkexec-waiting"));
        QVERIFY(WriteFile(pkexec,
                          "#!/bin/sh\necho 'Waiting for the package manager, which another program (apt-get, process "
                          "812) is using: the update waits up to 120 s for it.'\n: > '"
                              + waitingMark.toUtf8()
                              + "'\ncat > /dev/null\necho 'the program that asked for the installation has ended "
                                "before the installation began: nothing was installed' >&2\nexit 14\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        settings = Settings(pkexec);
    }
    std::shared_ptr<InstallerStop> stop;
    QStringList told;
    settings.stagedCopy = [&](const QString& aCopy) {
        told << aCopy;
        // The stop comes once the copy's folder is made, before its bytes.
        if (!aCopy.isEmpty() && during == QLatin1String("the copy"))
            stop->Request();
    };
    MacInstallerWorker worker(iPackage, QStringLiteral("cancelled"), settings, timings);
    stop = worker.StopRequest();
    QSignalSpy finished(&worker, &InstallerWorker::installFinished);
    iLog.Text();

    // The run on a thread of its own, as in the updater; it ends when the
    // test does, whatever happens.
    std::atomic<bool> ended{false};
    std::thread run([&] {
        worker.onInstall();
        ended = true;
    });
    const auto join = qScopeGuard([&] {
        stop->Request();
        run.join();
    });
    QString logged;
    if (installer) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(waitingMark) || ended, 20000);
        QVERIFY(!ended);
        stop->Request();
    } else if (during != QLatin1String("the copy")) {
        const QString waiting = during == QLatin1String("the sleep")
            ? QStringLiteral("|delaying start of install to allow RVL to stop")
            : QStringLiteral("|waiting up to 60000 ms for the program (process %1) to end").arg(timings.programPid);
        QVERIFY(QTest::qWaitFor([&] { return (logged += iLog.Text()).contains(waiting); }, 20000));
        QVERIFY(!ended);
        stop->Request();
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY(QTest::qWaitFor([&] { return ended.load(); }, 20000));
    qInfo("the run ended %lld ms after the stop", clock.elapsed());
    // At once (in the worker's steps of 100 ms, the runner's of 250 ms), not
    // after the sleep or the wait.
    QVERIFY2(clock.elapsed() < (installer ? 1500 : 10000), qPrintable(QString::number(clock.elapsed())));
    logged += iLog.Text();

    // No installer ran (or the one that waited has ended); the copy is gone.
    QCOMPARE(runner->calls.size(), 0);
    QCOMPARE(QDir(iRuntime).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    if (installer) {
        // Its own words.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("the program that asked for the installation has "
                                                                 "ended before the installation began: nothing was "
                                                                 "installed"));
        QCOMPARE(told.size(), 2);
        QCOMPARE(told.last(), QString());
    } else if (during == QLatin1String("the copy")) {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("the updater is ending: the installer was not started"));
        QCOMPARE(told.size(), 2);
        QVERIFY2(told.first().startsWith(iRuntime + QStringLiteral("/rovanta-dizidov-update.")), qPrintable(told.first()));
        QCOMPARE(told.last(), QString());
    } else {
        // Nothing is reported: the updater is ending.
        QCOMPARE(finished.count(), 0);
        QVERIFY(told.isEmpty());
        QVERIFY2(logged.contains(QStringLiteral("|Trace|MacInstallerWorker::onInstall|the updater is ending: nothing is installed")),
                 qPrintable(logged));
        QVERIFY(!logged.contains(QStringLiteral("|the program has")));
        QCOMPARE(logged.contains(QStringLiteral("|delay finished")), during == QLatin1String("the wait"));
        // The quitting program is left alone.
        if (during == QLatin1String("the wait"))
            QCOMPARE(::kill(pid_t(timings.programPid), 0), 0);
    }
}

// The worker's own signals, in the order of their declaration (the order
// of the meta-object's signal indexes): the outcome first, then what the
// installer says.
void tst_UpdaterInstaller::signalsInTheirOrder()
{
    const QMetaObject& meta = InstallerWorker::staticMetaObject;
    QStringList own;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            own << QString::fromLatin1(meta.method(i).methodSignature());
    }
    QCOMPARE(own, QStringList({QStringLiteral("installFinished(bool,QString)"), QStringLiteral("installStatus(QString)")}));
    QVERIFY(meta.indexOfSignal("installFinished(bool,QString)") < meta.indexOfSignal("installStatus(QString)"));
}

QTEST_GUILESS_MAIN(tst_UpdaterInstaller)
#include "tst_UpdaterInstaller.moc"
