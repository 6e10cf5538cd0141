#pragma once

// The updater's installer run (tst_UpdaterInstaller.cpp: the outcomes, the
// packages it refuses, where its copy goes; tst_UpdaterInstallerWaits.cpp:
// the sleep, the wait for the quitting program, a stop, the order of the
// worker's signals; tst_UpdaterInstallerLog.cpp: the package manager's lines
// in the system log; tst_UpdaterInstallerNote.cpp: the run's note): the test
// object and the helpers the sources share.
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
inline qint64 ProcessUser(qint64 aPid)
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

inline bool WriteFile(const QString& aPath, const QByteArray& aData, QFile::Permissions aPermissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(aData) != aData.size())
        return false;
    file.close();
    return file.setPermissions(aPermissions);
}

// An administrator's overlay (metacopy=off) at aAt, its layers on a memory
// file system at aLayers, the user's alone (mode 0700); mounted in a mount
// namespace of the test's own (the calling thread's, which the programs it
// starts inherit) and detached when the object goes.
class Overlay
{
public:
    Overlay(const QString& aLayers, const QString& aAt)
        : iLayers(aLayers)
        , iAt(aAt)
    {
    }
    ~Overlay()
    {
        for (const QString& mounted : {iAt, iLayers}) {
            if (iMounted.contains(mounted))
                ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        }
    }
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // Empty when it is mounted, else why not.
    QString Mount()
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("no mount namespace of its own with private mounts (%1)").arg(qt_error_string(errno));
        if (!QDir().mkpath(iLayers) || !QDir().mkpath(iAt)
            || ::mount("rd-updater-layers", QFile::encodeName(iLayers).constData(), "tmpfs", 0, "mode=0700") != 0)
            return QStringLiteral("no memory file system for the layers (%1)").arg(qt_error_string(errno));
        iMounted << iLayers;
        for (const char* layer : {"/lower", "/upper", "/work"}) {
            if (!QDir().mkpath(iLayers + QLatin1String(layer))
                || !QFile::setPermissions(iLayers + QLatin1String(layer), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                return QStringLiteral("no layer %1").arg(QLatin1String(layer));
        }
        const QByteArray options = "lowerdir=" + QFile::encodeName(iLayers) + "/lower,upperdir=" + QFile::encodeName(iLayers)
            + "/upper,workdir=" + QFile::encodeName(iLayers) + "/work,metacopy=off";
        if (::mount("rd-updater-overlay", QFile::encodeName(iAt).constData(), "overlay", 0, options.constData()) != 0)
            return QStringLiteral("no overlay can be mounted here (%1)").arg(qt_error_string(errno));
        iMounted << iAt;
        return QString();
    }

private:
    const QString iLayers;
    const QString iAt;
    QStringList iMounted;
};

class tst_UpdaterInstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void theInstallersWordsAndThePackageManagersLines_data();
    void theInstallersWordsAndThePackageManagersLines();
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
    void thePackageManagersLinesInTheSystemLog_data();
    void thePackageManagersLinesInTheSystemLog();
    void aStopEndsTheWaitForTheSystemLog();
    void theRunsNote_data();
    void theRunsNote();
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
