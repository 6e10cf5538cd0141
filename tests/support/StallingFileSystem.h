#pragma once
// A mounted file system that stops answering, for tests of what waits on one:
// the stalling FUSE peer (tests/peers/stalling_fs.c, built as rd_stalling_fs)
// showing a backing folder at a mount point. Its control file stalls the
// requests it was started to stall: each for a number of milliseconds from
// its coming (SetDelay), or until released (Stall, Release). It is mounted as
// a share, under a type name of the test's choice, or, over a loop device
// (LoopDevice), as a device's file system ("fuseblk").
//
// Mounting needs /dev/fuse and the right to administer mounts: a test first
// moves into a mount namespace of its own with EnterPrivateMountNamespace(),
// which says why not when it cannot, so that nothing the test mounts reaches
// the machine. The peer is stopped by its process id and its mount detached
// when the object goes, also when a test fails.
#include "TestProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

// Moves this process into a mount namespace of its own whose mounts are
// private, where FUSE file systems can be mounted: empty, or why not (for
// QSKIP).
inline QString EnterPrivateMountNamespace()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("no /dev/fuse: this kernel offers no FUSE, so no file system can be made to stop "
                              "answering");
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("no mount namespace of its own (%1): mounting needs the right to administer mounts")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    // In a chroot whose root is no mount point of its own the mounts cannot
    // be made private: they would reach the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("the mounts cannot be made private here (%1): the root is no mount point, as in a "
                              "chroot")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

// Whether the thread whose folder in /proc is aTask (with its slash:
// "/proc/<pid>/task/<tid>/") waits inside a FUSE request now, as its kernel
// stack says (or, where that cannot be read, its wait channel).
inline bool WaitsInFuse(const QString& aTask)
{
    QFile stack(aTask + QStringLiteral("stack"));
    QFile wchan(aTask + QStringLiteral("wchan"));
    const QByteArray where = stack.open(QIODevice::ReadOnly) ? stack.readAll()
                             : wchan.open(QIODevice::ReadOnly) ? wchan.readAll()
                                                               : QByteArray();
    return where.contains("fuse");
}

// The stalling file system at a mount point.
class StallingMount
{
public:
    // The peer at aMountPoint with its control file aControl; it shows the
    // folder aBacking, by default "<mount point>.backing".
    StallingMount(const QString& aMountPoint, const QString& aControl, const QString& aBacking = QString())
        : iMountPoint(aMountPoint)
        , iControl(aControl)
        , iBacking(aBacking.isEmpty() ? aMountPoint + QStringLiteral(".backing") : aBacking)
    {
        QDir().mkpath(iBacking);
        Release();
    }
    ~StallingMount() { Stop(); }
    StallingMount(const StallingMount&) = delete;
    StallingMount& operator=(const StallingMount&) = delete;

    // Mounts it with the peer's options (--stall, --interruptible, --log,
    // --type, --blkdev, --leave-mount). Empty on success, else why not.
    QString Start(const QStringList& aOptions)
    {
        QDir().mkpath(iMountPoint);
        QByteArray line;
        if (!iPeer.startReportingLine(
                QStringLiteral(RD_TEST_BIN_DIR "/rd_stalling_fs"),
                aOptions + QStringList{QStringLiteral("--control"), iControl, iBacking, iMountPoint}, "mounted", line))
            return iPeer.errorText();
        return QString();
    }
    // Every request stalls as the control file says and is noted for
    // Requests(); over aBlockDevice the mount is that device's file system,
    // else a share.
    QString StartStalling(const QString& aBlockDevice = QString())
    {
        QStringList options{QStringLiteral("--stall"), QStringLiteral("all"), QStringLiteral("--log")};
        if (!aBlockDevice.isEmpty())
            options << QStringLiteral("--blkdev") << aBlockDevice;
        return Start(options);
    }
    QString Backing() const { return iBacking; }
    QString MountPoint() const { return iMountPoint; }
    qint64 Pid() const { return iPeer.pid(); }
    bool IsRunning() const { return iPeer.isRunning(); }

    // Every stalled request waits aMs from its coming (0: none waits).
    void SetDelay(int aMs)
    {
        QFile file(iControl);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(aMs));
    }
    // The stalled requests wait until Release().
    bool Stall()
    {
        QFile file(iControl);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    // Every waiting request goes on, and none waits any more.
    void Release() { QFile::remove(iControl); }

    // The requests the file system got so far ("<operation> <path>"), when
    // started with --log.
    QList<QByteArray> Requests()
    {
        QList<QByteArray> requests;
        for (const QByteArray& line : iPeer.output().split('\n')) {
            if (line.startsWith("REQUEST "))
                requests.append(line.mid(8));
        }
        return requests;
    }
    void Stop()
    {
        Release();
        if (iPeer.isRunning())
            iPeer.stop();
        ::umount2(QFile::encodeName(iMountPoint).constData(), MNT_DETACH);
    }

private:
    QString iMountPoint;
    QString iControl;
    QString iBacking;
    TestProcess iPeer;
};

// A loop device over a file; detached when the object goes.
class LoopDevice
{
public:
    explicit LoopDevice(const QString& aImage)
    {
        QFile image(aImage);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(8 << 20))
            return;
        image.close();
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), aImage});
        if (losetup.waitForFinished(10000) && losetup.exitCode() == 0)
            iDevice = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        else
            iError = QString::fromLocal8Bit(losetup.readAllStandardError()).trimmed();
    }
    ~LoopDevice()
    {
        if (!iDevice.isEmpty())
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), iDevice});
    }
    QString Device() const { return iDevice; }
    QString Error() const { return iError.isEmpty() ? QStringLiteral("losetup failed") : iError; }

private:
    QString iDevice;
    QString iError;
};
