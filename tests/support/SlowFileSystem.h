#pragma once
// A mounted file system that answers slowly, for tests of what waits on one:
// the slow FUSE peer (tests/peers/slow_fuse.c, built as rd_slow_fuse) at a
// folder, its delay set through a file, as a share or, over a loop device
// (LoopDevice), as a device's file system ("fuseblk"). Mounting needs the
// right to administer mounts and /dev/fuse: a test checks for those and
// works in a mount namespace of its own. The peer is stopped by its process
// id and its mount detached when the object goes, also when a test fails.
#include "TestProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <sys/mount.h>

// The slow file system at a folder, with the delay it answers with.
class SlowMount
{
public:
    SlowMount(const QString& aFolder, const QString& aDelayFile)
        : iFolder(aFolder)
        , iDelayFile(aDelayFile)
    {
        SetDelay(0);
    }
    ~SlowMount() { Stop(); }

    // Empty on success, else why not.
    QString Start(const QString& aBlockDevice = QString())
    {
        QDir().mkpath(iFolder);
        QStringList arguments{iFolder, iDelayFile, QStringLiteral("--log"), QStringLiteral("VORLIX.000")};
        if (!aBlockDevice.isEmpty())
            arguments << QStringLiteral("--blkdev") << aBlockDevice;
        QByteArray line;
        if (!iPeer.startReportingLine(QStringLiteral(RD_TEST_BIN_DIR "/rd_slow_fuse"), arguments, "READY", line))
            return iPeer.errorText();
        return QString();
    }
    void SetDelay(int aMs)
    {
        QFile file(iDelayFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(aMs));
    }
    // The requests the file system got so far.
    QList<QByteArray> Requests()
    {
        iOutput += iPeer.output();
        QList<QByteArray> requests;
        for (const QByteArray& line : iOutput.split('\n')) {
            if (line.startsWith("REQUEST "))
                requests.append(line.mid(8));
        }
        return requests;
    }
    void Stop()
    {
        SetDelay(0);
        if (iPeer.isRunning())
            iPeer.stop();
        ::umount2(QFile::encodeName(iFolder).constData(), MNT_DETACH);
    }

private:
    QString iFolder;
    QString iDelayFile;
    TestProcess iPeer;
    QByteArray iOutput;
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
