/*
 * Turns a failed apt run into one cause by testing the strongest evidence first and returning at
 * the first match. Judge asks dpkg for the package's present state and measures the disk only if
 * the package's files did not get into place. Lacks adds up what the entries and dpkg's database
 * need on each file system, then compares the sums with the free space at the time of the call.
 */
#include "InstallCause.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {
// What dpkg's database needs beside its status, which it writes anew: its
// lists of the package's files and its scripts.
constexpr qint64 kDatabaseRoom = qint64(1) << 20;

// A file system the package's files go to: what it has free, and what they
// need of it.
struct Room
{
    qint64 freeBytes = 0;
    qint64 freeInodes = -1; // -1: the file system does not count them
    qint64 block = 4096;
    qint64 neededBytes = 0;
    qint64 neededInodes = 0;
};
} // namespace

DebianPackage::AptRun::Cause InstallCause::Judge(const DebianPackage::AptRun& aApt, const QString& aName,
                                                 const QString& aVersion, const QString& aPackage)
{
    using AptRun = DebianPackage::AptRun;
    if (aApt.signalled || DebianPackage::CutOffWork())
        return AptRun::CutOff;
    const DebianPackage::State state = DebianPackage::Installed(aName);
    // An upgrade from 1.0 to 2.0 that failed while unpacking still shows 1.0 here, so it does not
    // count as in place; nor does an empty aVersion.
    const bool inPlace
        = state.IsInstalled() && !state.reinstall && !aVersion.isEmpty() && DebianPackage::IsSame(state.version, aVersion);
    if (inPlace && state.status == QLatin1String("half-configured"))
        return AptRun::ScriptFailed;
    // Contents() gives an empty list when the package cannot be listed; Lacks then weighs the
    // database's need alone.
    if (!inPlace && aApt.dpkgRan && Lacks(DebianPackage::Contents(aPackage)))
        return AptRun::DiskFull;
    if (aApt.scriptsFailed.contains(aName) || aApt.scriptsFailed.contains(aPackage))
        return AptRun::ScriptFailed;
    if (aApt.leftUnconfigured.contains(aName))
        return AptRun::NeedsUnfinished;
    return aApt.cause == AptRun::DownloadFailed ? AptRun::DownloadFailed : AptRun::Unknown;
}

bool InstallCause::Lacks(const QList<DebianPackage::Entry>& aContents, const QString& aDatabase)
{
    // Each file system by its device, each folder by the file system of the
    // nearest folder there is of its path.
    QMap<dev_t, Room> rooms;
    QHash<QString, dev_t> folders;
    // Climbs from a folder to the nearest existing one. If only /opt exists, /opt/a/b, /opt/a and
    // /opt are all remembered under /opt's device, so later entries skip the climb.
    const auto roomOf = [&rooms, &folders](const QString& aFolder) -> Room* {
        QString at = aFolder.isEmpty() ? QStringLiteral("/") : aFolder;
        QStringList walked;
        for (;;) {
            const auto known = folders.constFind(at);
            if (known != folders.constEnd()) {
                for (const QString& folder : walked)
                    folders.insert(folder, known.value());
                return &rooms[known.value()];
            }
            walked << at;
            const QByteArray path = QFile::encodeName(at);
            struct stat folder = {};
            if (::stat(path.constData(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
                if (!rooms.contains(folder.st_dev)) {
                    struct statvfs space = {};
                    // Without figures the caller leaves the entry out, so a file system that
                    // cannot be measured never counts as full.
                    if (::statvfs(path.constData(), &space) != 0)
                        return nullptr;
                    Room room;
                    room.block = space.f_frsize > 0 ? qint64(space.f_frsize) : 4096;
                    room.freeBytes = qint64(space.f_bfree) * room.block;
                    room.freeInodes = space.f_files > 0 ? qint64(space.f_ffree) : -1;
                    rooms.insert(folder.st_dev, room);
                }
                for (const QString& walkedFolder : walked)
                    folders.insert(walkedFolder, folder.st_dev);
                return &rooms[folder.st_dev];
            }
            if (at == QLatin1String("/"))
                return nullptr;
            at = QFileInfo(at).path();
        }
    };
    for (const DebianPackage::Entry& entry : aContents) {
        // A folder that is there already takes nothing.
        if (entry.folder && QFileInfo(entry.path).isDir())
            continue;
        Room* room = roomOf(QFileInfo(entry.path).path());
        if (!room)
            continue;
        ++room->neededInodes;
        // Rounded up to whole blocks: 5000 bytes in blocks of 4096 need 8192. Folders and links
        // count only as an inode.
        if (entry.file)
            room->neededBytes += (entry.size + room->block - 1) / room->block * room->block;
    }
    // When the database shares a file system with the package's files, both needs add up in the
    // same Room.
    if (Room* database = roomOf(aDatabase))
        database->neededBytes += QFileInfo(aDatabase + QStringLiteral("/status")).size() + kDatabaseRoom;
    for (const Room& room : qAsConst(rooms)) {
        // An exact fit is enough, and uncounted inodes (-1) are not compared.
        if (room.neededBytes > room.freeBytes || (room.freeInodes >= 0 && room.neededInodes > room.freeInodes))
            return true;
    }
    return false;
}
