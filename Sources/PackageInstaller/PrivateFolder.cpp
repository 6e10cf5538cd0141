#include "PrivateFolder.h"

#include "PackageManagerJob.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// How often a new name is tried when one is taken.
constexpr int kNameTries = 100;

QString SystemError(int aErrno)
{
    return QString::fromLocal8Bit(std::strerror(aErrno));
}

// How often a lock another run holds is tried again.
constexpr long kLockLookMs = 100;

// flock, tried again while another run holds the lock (it holds it only
// while it tidies up and makes its own folder), until aStopCame says that a
// stop came (asked before every try, and at once when a signal ends the
// pause between them): false then, with errno EINTR.
bool Lock(int aFd, int aOperation, const std::function<bool()>& aStopCame)
{
    for (;;) {
        if (aStopCame && aStopCame()) {
            errno = EINTR;
            return false;
        }
        if (::flock(aFd, aOperation | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        struct timespec pause = {0, kLockLookMs * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

// Where an open entry lies: its device and inode, its mount (where the
// kernel tells its id: statx's STATX_MNT_ID, Linux 5.8) and whether it is a
// folder.
struct Place
{
    dev_t device = 0;
    ino_t inode = 0;
    quint64 mount = 0;
    bool mountKnown = false;
    bool folder = false;

    bool IsSame(const Place& aOther) const
    {
        return device == aOther.device && inode == aOther.inode
            && (!mountKnown || !aOther.mountKnown || mount == aOther.mount);
    }
};

bool PlaceOf(int aFd, Place& aPlace)
{
    struct statx info = {};
    if (::statx(aFd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_MNT_ID, &info) != 0)
        return false;
    aPlace.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    aPlace.inode = ino_t(info.stx_ino);
    aPlace.mountKnown = (info.stx_mask & STATX_MNT_ID) != 0;
    aPlace.mount = aPlace.mountKnown ? quint64(info.stx_mnt_id) : 0;
    aPlace.folder = S_ISDIR(info.stx_mode);
    return true;
}

// A folder on the walk: its name in the folder above, where it lies, the
// entries still to be removed from it (as a look at it found them) and
// those that stay.
struct Level
{
    QByteArray name;
    Place place;
    std::vector<QByteArray> pending;
    QSet<QByteArray> kept;
};

// Whether the folder aEntry, found in the last folder of aLevels, is a mount
// point. Its mount id decides where the kernel tells both (a bind mount of
// the same file system has the same device; a folder on another device of
// the same mount, as a btrfs subvolume, is no mount point). Where it does
// not, as tools that tell a mount point compare a folder with its parent:
// another device, or the very folder it lies in or one above it (a bind
// mount of it).
bool IsMountPoint(const Place& aEntry, const std::vector<Level>& aLevels)
{
    const Place& folder = aLevels.back().place;
    if (aEntry.mountKnown && folder.mountKnown)
        return aEntry.mount != folder.mount;
    if (aEntry.device != folder.device)
        return true;
    for (const Level& level : aLevels) {
        if (level.place.device == aEntry.device && level.place.inode == aEntry.inode)
            return true;
    }
    return false;
}

// The entries of the open folder aFolder but "." and "..", and those in
// aKept (read through a descriptor of its own, from the start).
std::vector<QByteArray> EntriesOf(int aFolder, const QSet<QByteArray>& aKept)
{
    std::vector<QByteArray> names;
    const int scan = ::openat(aFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = scan >= 0 ? ::fdopendir(scan) : nullptr;
    if (!entries) {
        if (scan >= 0)
            ::close(scan);
        return names;
    }
    while (const struct dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const QByteArray name(entry->d_name);
        if (!aKept.contains(name))
            names.push_back(name);
    }
    ::closedir(entries);
    return names;
}

// The path of the entry aName of the last folder of aLevels, the first of
// which is aTop.
QString PathOf(const QString& aTop, const std::vector<Level>& aLevels, const QByteArray& aName)
{
    QString path = aTop;
    for (size_t i = 1; i < aLevels.size(); ++i)
        path += QLatin1Char('/') + QFile::decodeName(aLevels[i].name);
    return path + QLatin1Char('/') + QFile::decodeName(aName);
}

// Why a file or a folder that an earlier run left stays.
const char kMountPoint[] = ", which an earlier run left, stays: it is a mount point, and nothing mounted there is "
                           "removed. Once it is unmounted, the next update removes it.";

// Removes the entry aName of the folder aParent (whose path is aParentPath)
// and, when it is a folder, everything in it at any depth, never following
// a link and never entering a mount point (which stays, and so do the
// folders that hold it). It holds one folder open at a time: it goes back up
// through "..", which must lead to the folder it came from, or it stops
// there. What stays and why goes to aLeft (when set), a sentence for each.
void RemoveEntry(int aParent, const QString& aParentPath, const QByteArray& aName, QStringList* aLeft)
{
    std::vector<Level> levels(1);
    if (!PlaceOf(aParent, levels.front().place))
        return;
    levels.front().pending.push_back(aName);
    const auto left = [&](const QString& aWhy, const QByteArray& aEntry) {
        if (aLeft)
            aLeft->append(aWhy.arg(PathOf(aParentPath, levels, aEntry)));
    };
    int folder = aParent;
    for (;;) {
        Level& here = levels.back();
        // Below the top, what a look at the folder finds (again, once what
        // an earlier look found is done): a folder nothing more can be
        // removed from is done.
        if (here.pending.empty() && levels.size() > 1)
            here.pending = EntriesOf(folder, here.kept);
        if (here.pending.empty()) {
            if (levels.size() == 1)
                break;
            const Level done = std::move(levels.back());
            levels.pop_back();
            int up = aParent;
            if (levels.size() > 1) {
                // The folder above, which must be the one the walk came from.
                up = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                Place place;
                if (up < 0 || !PlaceOf(up, place) || !place.IsSame(levels.back().place)) {
                    if (up >= 0)
                        ::close(up);
                    ::close(folder);
                    left(QStringLiteral("The folder %1, which an earlier run left, stays in part: it moved while it "
                                        "was being removed."),
                         done.name);
                    return;
                }
            }
            ::close(folder);
            folder = up;
            // A folder that holds what stays stays too.
            if (!done.kept.isEmpty() || ::unlinkat(folder, done.name.constData(), AT_REMOVEDIR) != 0)
                levels.back().kept.insert(done.name);
            continue;
        }
        const QByteArray name = here.pending.back();
        here.pending.pop_back();
        // The entry itself, never what a link points to.
        const int entry = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        Place place;
        if (entry < 0 || !PlaceOf(entry, place)) {
            if (entry >= 0 || errno != ENOENT)
                here.kept.insert(name);
            if (entry >= 0)
                ::close(entry);
            continue;
        }
        // What is not a folder goes by its name alone: the kernel refuses to
        // remove a mount point (EBUSY), and nothing mounted on it goes.
        if (!place.folder) {
            ::close(entry);
            if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT) {
                if (errno == EBUSY)
                    left(QStringLiteral("The file %1") + QLatin1String(kMountPoint), name);
                here.kept.insert(name);
            }
            continue;
        }
        if (IsMountPoint(place, levels)) {
            ::close(entry);
            here.kept.insert(name);
            left(QStringLiteral("The folder %1") + QLatin1String(kMountPoint), name);
            continue;
        }
        // The folder the entry is (its descriptor's, whatever the name
        // leads to now).
        const int inner = ::openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(entry);
        if (inner < 0) {
            here.kept.insert(name);
            continue;
        }
        if (folder != aParent)
            ::close(folder);
        folder = inner;
        Level down;
        down.name = name;
        down.place = place;
        levels.push_back(std::move(down));
    }
    if (folder != aParent)
        ::close(folder);
}

// The ids of the jobs whose output files lie in the folder aFolder
// ("<16 hexadecimal digits>.output", PackageManagerJob::OutputFile).
QStringList JobsIn(int aFolder)
{
    QStringList ids;
    const int scan = ::fcntl(aFolder, F_DUPFD_CLOEXEC, 0);
    DIR* entries = scan >= 0 ? ::fdopendir(scan) : nullptr;
    if (!entries) {
        if (scan >= 0)
            ::close(scan);
        return ids;
    }
    static const QRegularExpression kOutput(QStringLiteral("^([0-9a-f]{16})\\.output$"));
    while (const struct dirent* entry = ::readdir(entries)) {
        const QRegularExpressionMatch output = kOutput.match(QString::fromLatin1(entry->d_name));
        if (output.hasMatch())
            ids << output.captured(1);
    }
    ::closedir(entries);
    return ids;
}

// Removes what lies in root's folder aFolder (at aPath) that no run and no
// job holds; the ids of the jobs whose files lay there go to aJobs, what
// stays of it, and why, to aLeft.
void RemoveLeftovers(int aFolder, const QString& aPath, QStringList& aJobs, QStringList& aLeft)
{
    const int scan = ::fcntl(aFolder, F_DUPFD_CLOEXEC, 0);
    DIR* entries = scan >= 0 ? ::fdopendir(scan) : nullptr;
    if (!entries) {
        if (scan >= 0)
            ::close(scan);
        return;
    }
    while (const struct dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const int leftover = ::openat(aFolder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (leftover < 0) {
            // Not a folder: nothing holds it.
            if (errno == ENOTDIR || errno == ELOOP)
                RemoveEntry(aFolder, aPath, QByteArray(entry->d_name), &aLeft);
            continue;
        }
        // Held (shared) by a living run or a running job: it stays. So does
        // a job's folder while someone uses the package database: flock may
        // have been ended (from outside, or by a maintainer script) while the
        // apt or dpkg it started still reads the copy there.
        if (::flock(leftover, LOCK_EX | LOCK_NB) == 0) {
            const QStringList jobs = JobsIn(leftover);
            if (jobs.isEmpty() || PackageManagerJob::CurrentHolder().isEmpty()) {
                aJobs << jobs;
                RemoveEntry(aFolder, aPath, QByteArray(entry->d_name), &aLeft);
            }
        }
        ::close(leftover);
    }
    ::closedir(entries);
}
} // namespace

PrivateFolder::PrivateFolder(const QString& aParent)
    : iParent(aParent)
{
}

PrivateFolder::~PrivateFolder()
{
    if (iFolder >= 0 && !iKept)
        RemoveEntry(iParentFolder, iParent, QFile::encodeName(iName), nullptr);
    if (iFolder >= 0)
        ::close(iFolder);
    if (iParentFolder >= 0)
        ::close(iParentFolder);
}

bool PrivateFolder::Make(QString& aError, const std::function<bool()>& aStopCame)
{
    const QByteArray parent = QFile::encodeName(iParent);
    if (::mkdir(parent.constData(), 0700) != 0 && errno != EEXIST) {
        aError = QStringLiteral("no private folder: %1 cannot be made: %2").arg(iParent, SystemError(errno));
        return false;
    }
    iParentFolder = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iParentFolder < 0) {
        const int error = errno;
        aError = error == ENOTDIR || error == ELOOP
            ? QStringLiteral("no private folder: %1 is refused: it is not a folder (a link or a file lies there)")
                  .arg(iParent)
            : QStringLiteral("no private folder: %1 cannot be opened: %2").arg(iParent, SystemError(error));
        return false;
    }
    struct stat parentStat = {};
    if (::fstat(iParentFolder, &parentStat) != 0) {
        aError = QStringLiteral("no private folder: %1 cannot be read: %2").arg(iParent, SystemError(errno));
        return false;
    }
    if (parentStat.st_uid != 0 || (parentStat.st_mode & 07777) != 0700) {
        aError = QStringLiteral("no private folder: %1 is refused: it is not a folder of root's own that only root may "
                                "enter (its owner is uid %2, its mode %3, not root and 0700)")
                     .arg(iParent)
                     .arg(uint(parentStat.st_uid))
                     .arg(uint(parentStat.st_mode & 07777), 4, 8, QLatin1Char('0'));
        return false;
    }

    // The lock of root's folder: one run at a time tidies up and makes its
    // folder, so that none removes another's new folder before it holds it.
    if (!Lock(iParentFolder, LOCK_EX, aStopCame)) {
        aError = errno == EINTR
            ? QStringLiteral("no private folder: a stop came while another run held %1").arg(iParent)
            : QStringLiteral("no private folder: %1 cannot be locked: %2").arg(iParent, SystemError(errno));
        return false;
    }
    RemoveLeftovers(iParentFolder, iParent, iLeftJobs, iLeftBehind);
    int error = EEXIST;
    for (int i = 0; i < kNameTries && iFolder < 0 && error == EEXIST; ++i) {
        const QString name
            = QStringLiteral("run-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        const QByteArray encoded = QFile::encodeName(name);
        if (::mkdirat(iParentFolder, encoded.constData(), 0700) != 0) {
            error = errno;
            continue;
        }
        iFolder = ::openat(iParentFolder, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        error = errno;
        if (iFolder >= 0 && !Lock(iFolder, LOCK_SH, std::function<bool()>())) {
            error = errno;
            ::close(iFolder);
            iFolder = -1;
        }
        if (iFolder < 0)
            ::unlinkat(iParentFolder, encoded.constData(), AT_REMOVEDIR);
        else
            iName = name;
    }
    ::flock(iParentFolder, LOCK_UN);
    if (iFolder < 0) {
        aError = QStringLiteral("no private folder in %1: %2").arg(iParent, SystemError(error));
        return false;
    }
    iPath = iParent + QLatin1Char('/') + iName;
    return true;
}
