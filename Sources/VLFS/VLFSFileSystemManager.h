#pragma once

#include "VLFSExport.h"

#include <QObject>
#include <QString>
#include <QStringList>

class IPackageValidator;
class IProgressReporter;

// The front of the card-image layer that other libraries call: finds the
// card image in a folder (its first part "VORLIX.000") and mounts it as a
// volume "ext00:/" ..., unmounts a volume and tells which image it came
// from, reports a volume's free space, lowers the trace level, and offers a
// few file utilities (native folders, permissions of a volume path, volume
// paths). The manager holds no state: the volumes live in VLFSFileSystem.
// Failures come back only as an empty string, false or 0; nothing is logged.
//
// Threads: every operation runs on the calling thread and blocks on file
// I/O (mounting reads the card's superblock and group descriptors). The
// volume table may be asked from any thread (it has its own lock); one
// volume is mounted, read and unmounted by one thread at a time — the
// in-dash plug-in uses the application's main thread.
class VLFS_EXPORT VLFSFileSystemManager : public QObject
{
    Q_OBJECT

public:
    explicit VLFSFileSystemManager(QObject* aParent = nullptr);
    ~VLFSFileSystemManager() override;

    // Sets the layer's trace level to 2.
    static void SwitchOffSpyInfo();
    // The image in a folder (folder/VORLIX.000), or the path itself when it
    // names an existing file; empty for a volume path or when nothing is
    // there.
    static QString FindEXT3ImageInPath(const QString& aPath);
    // Mounts the image found at aPath; the volume name, or empty. An image
    // mounted already gives its volume (in the mode it was mounted with).
    static QString MountEXT3(const QString& aPath, bool aReadOnly);
    // Unmounts the volume of a volume path (ext00:/a/b unmounts ext00:/);
    // the image path it was mounted from, or empty when it was not mounted.
    // With aKeepOpen the file system and its nodes stay open and only the
    // name is dropped.
    static QString UnmountEXT3(const QString& aPath, bool aKeepOpen);
    // Mounts exactly the image file aImagePath (no folder search).
    static QString MountExt3Image(const QString& aImagePath, bool aReadOnly);
    static QString UnMountExt3Image(const QString& aPath);
    // True when the image of the mounted volume aVolume (exact name,
    // "ext00:/") is locked (no write permission bits) or not writable.
    static bool IsEXT3ImageReadOnly(const QString& aVolume);
    static QStringList DriveList();
    // Free bytes of the file system when aPath names a folder of a mounted
    // volume; 0 otherwise.
    static quint64 freeBytes(const QString& aPath);
    // Gives the entry at a volume path read, write and execute for owner and
    // group and read and execute for others (rwxrwxr-x): nothing on a card
    // becomes writable for everyone. False when no node could be made.
    static bool SetPermissionsAll(const QString& aPath);
    // aPath on aVolume: ext00:/ with /a/b gives ext00:/a/b.
    static QString AddVolumeToPath(const QString& aVolume, const QString& aPath);

    // Creates one native folder level; aError is left unchanged.
    bool CreateFolder(const QString& aPath, QString& aError);
    // Removes a native file, or a folder (with its content when aRecursive).
    // Symbolic links are removed, never followed. aError is emptied.
    bool DeletePath(const QString& aPath, QString& aError, bool aRecursive);

    // Copies aSource into the folder aDestination on a thread of its own
    // (CopyFileThread, a child of the manager) and returns at once; the
    // outcome comes with copyFileDone. Reporter and validator may be null;
    // they are called on the copying thread.
    void CopyFile(const QString& aSource, const QString& aDestination, IProgressReporter* aReporter,
                  IPackageValidator* aValidator);

signals:
    // The outcome of a copy: 0, or the copy's error code.
    void copyFileDone(int aError);

private slots:
    void onCopyFileFinished();
};
