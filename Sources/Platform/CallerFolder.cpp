/*
 * Walks a folder's path from "/" down, holding one descriptor at a time, and judges each folder
 * before the next is opened relative to it. Refusal() joins the three tests, file system, owner
 * and other writers, and serves CallerFile for the file itself. Open() ends with the last folder's
 * descriptor in iFd, which Take() hands over, or with the folder and reason of the first failure.
 */
#include "CallerFolder.h"

#include "EntryWriters.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {
QString SystemError(int aErrno)
{
    return QString::fromLocal8Bit(std::strerror(aErrno));
}

// A folder of root's that anyone may write, whose entries only their owners
// (and root) may rename or remove.
bool IsStickyShared(const struct stat& aStat)
{
    return aStat.st_uid == 0 && (aStat.st_mode & S_ISVTX) != 0;
}
} // namespace

CallerFolder::~CallerFolder()
{
    if (iFd >= 0)
        ::close(iFd);
}

int CallerFolder::Take()
{
    // With iFd back at -1 the destructor closes nothing, so the descriptor has one owner.
    const int fd = iFd;
    iFd = -1;
    return fd;
}

CallerFolder::Status CallerFolder::Fail(Status aStatus, const QByteArray& aFolder, const QString& aReason)
{
    iFailedFolder = QFile::decodeName(aFolder);
    iReason = aReason;
    return aStatus;
}

QString CallerFolder::OwnerRefusal(const struct stat& aStat, uid_t aUser, bool aFile)
{
    // For the user 1000, an entry of uid 1001 is refused, and one of root's passes as a folder but
    // not as a file. When the user is root, root's own file already passes this first test.
    if (aStat.st_uid != aUser) {
        if (aStat.st_uid != 0)
            return QStringLiteral("is owned by another user (uid %1)").arg(aStat.st_uid);
        if (aFile)
            return QStringLiteral("is owned by root, not by the calling user (uid %1)").arg(aUser);
    }
    return QString();
}

QString CallerFolder::Refusal(int aFd, const struct stat& aStat, uid_t aUser, bool aFile,
                              EntryWriters::Overlays aOverlays)
{
    // The file system comes first, since owner, mode and access control list mean something only
    // where its answers can be judged; the first reason found is the one given.
    QString refusal = EntryWriters::UnjudgedFileSystem(aFd, aOverlays);
    if (refusal.isEmpty())
        refusal = OwnerRefusal(aStat, aUser, aFile);
    return refusal.isEmpty() ? EntryWriters::OthersWho(aFd, aStat, aUser) : refusal;
}

CallerFolder::Status CallerFolder::Open(const QByteArray& aFolder, uid_t aUser, Last aLast, Checksum aChecksum)
{
    // An object may be opened again: the earlier folder is closed first, so a failed walk leaves
    // -1 and not the old descriptor.
    if (iFd >= 0) {
        ::close(iFd);
        iFd = -1;
    }
    iFailedFolder.clear();
    iReason.clear();
    if (!aFolder.startsWith('/') || aFolder.contains('\0'))
        return Fail(Missing, QByteArray(), QStringLiteral("not an absolute path"));
    // The path without its links; each of its folders is then opened by
    // descriptor, so that what is checked is what is used.
    char* resolved = ::realpath(aFolder.constData(), nullptr);
    if (!resolved)
        return Fail(Missing, QByteArray(), SystemError(errno));
    const QByteArray realFolder(resolved);
    std::free(resolved);

    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return Fail(Missing, QByteArray(), SystemError(errno));
    QByteArray walked = "/";
    // "/srv/in" splits into "", "srv" and "in": the rounds judge "/", then "/srv", then "/srv/in",
    // where i reaches 3 and last is true. For "/" both parts are empty, so the root is itself the
    // last folder.
    const QList<QByteArray> parts = realFolder.split('/');
    for (int i = 0;; ++i) {
        while (i < parts.size() && parts.at(i).isEmpty())
            ++i;
        const bool last = i >= parts.size();
        struct stat info;
        if (::fstat(dir, &info) != 0) {
            const int error = errno;
            ::close(dir);
            return Fail(Missing, walked, QStringLiteral("cannot be opened: %1").arg(SystemError(error)));
        }
        // A shared folder with the sticky bit only on the way; without a
        // checksum, no overlay for the folder asked for.
        const bool passage = IsStickyShared(info) && (!last || aLast == HoldsFolder);
        const EntryWriters::Overlays overlays = last && aChecksum == Checksum::None
            ? EntryWriters::Overlays::Refused
            : EntryWriters::Overlays::UnlessMetacopy;
        // A passage skips the owner and writer tests, but its file system is still judged.
        QString refusal
            = passage ? EntryWriters::UnjudgedFileSystem(dir, overlays) : Refusal(dir, info, aUser, false, overlays);
        if (!refusal.isEmpty()) {
            ::close(dir);
            return Fail(Refused, walked, refusal);
        }
        // The only way out of the loop that keeps dir open; each failure closes it first.
        if (last)
            break;
        const int next = ::openat(dir, parts.at(i).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(dir);
        if (walked.size() > 1)
            walked += '/';
        // Added before next is tested, so that a failure names the folder that could not be opened
        // and not its parent.
        walked += parts.at(i);
        if (next < 0)
            return Fail(Missing, walked, QStringLiteral("cannot be opened: %1").arg(SystemError(error)));
        dir = next;
    }
    iFd = dir;
    return Opened;
}

} // namespace Platform
