/*
 * Opens one file for a caller in stages, each working from the descriptor of the stage before.
 * CallerFolder walks and judges the folder; the name is then opened as a path and its type and
 * owner are checked; the same inode is reopened for reading, leased, and judged in full. A failure
 * at any stage closes what that stage holds and leaves the descriptor at -1, the size at 0 and a
 * sentence in iErrorText.
 */
#include "CallerFile.h"

#include "CallerFolder.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {
QString SystemError(int aErrno)
{
    return QString::fromLocal8Bit(std::strerror(aErrno));
}
} // namespace

CallerFile::~CallerFile()
{
    Close();
}

void CallerFile::Close()
{
    if (iFd >= 0)
        ::close(iFd);
    // Resetting to -1 lets Open(), the destructor and a caller each call this without closing a
    // descriptor twice.
    iFd = -1;
}

CallerFile::Status CallerFile::Fail(Status aStatus, const QString& aText)
{
    iErrorText = aText;
    return aStatus;
}

bool CallerFile::LeaseHeld() const
{
    // Once a writer's open has begun to break the lease, F_GETLEASE answers F_UNLCK, so this turns
    // false even before the lease is gone.
    return iFd >= 0 && ::fcntl(iFd, F_GETLEASE) == F_RDLCK;
}

CallerFile::Status CallerFile::Open(const QByteArray& aPath, uid_t aCaller, Checksum aChecksum)
{
    Close();
    iSize = 0;
    iErrorText.clear();
    // The path as the messages show it; the file system gets its bytes.
    const QString shown = QFile::decodeName(aPath);
    const int slash = aPath.lastIndexOf('/');
    const QByteArray name = aPath.mid(slash + 1);
    // "/a/b" splits into the folder "/a" and the name "b", and "/b" into "/" and "b"; "/a/" has an
    // empty name and ends here. A zero byte would cut the path short in the system calls below.
    if (!aPath.startsWith('/') || aPath.contains('\0') || name.isEmpty() || name == "." || name == "..")
        return Fail(Missing, QStringLiteral("no package at %1").arg(shown));

    Platform::CallerFolder folder;
    switch (folder.Open(slash > 0 ? aPath.left(slash) : QByteArray("/"), aCaller, Platform::CallerFolder::HoldsObject,
                        aChecksum)) {
    case Platform::CallerFolder::Opened: break;
    case Platform::CallerFolder::Missing:
        return Fail(Missing, folder.FailedFolder().isEmpty()
                                 ? QStringLiteral("no package at %1: %2").arg(shown, folder.Reason())
                                 : QStringLiteral("no package at %1: the folder %2 %3")
                                       .arg(shown, folder.FailedFolder(), folder.Reason()));
    case Platform::CallerFolder::Refused:
        return Fail(NotCallers,
                    QStringLiteral("%1 is refused: the folder %2 %3").arg(shown, folder.FailedFolder(), folder.Reason()));
    }
    // From here the folder's descriptor belongs to this function, which closes it as soon as the
    // name is opened.
    const int dir = folder.Take();

    // The name as a path only: nothing is opened, whatever it names.
    const int pathFd = ::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // Saved at once, since close() may overwrite errno.
    const int error = errno;
    ::close(dir);
    if (pathFd < 0)
        return Fail(Missing, QStringLiteral("no package at %1: %2").arg(shown, SystemError(error)));
    // Zeroed so that after a failed fstat the link test below reads no leftover bytes and answers
    // false.
    struct stat checked = {};
    if (::fstat(pathFd, &checked) != 0 || !S_ISREG(checked.st_mode)) {
        const bool link = S_ISLNK(checked.st_mode);
        ::close(pathFd);
        return Fail(Missing,
                    link ? QStringLiteral("%1 is a link, not a package").arg(shown)
                         : QStringLiteral("%1 is not a regular file").arg(shown));
    }
    // The owner is checked before the file is opened for reading; the full judgement further down
    // needs a readable descriptor and comes later.
    const QString owner = Platform::CallerFolder::OwnerRefusal(checked, aCaller, true);
    if (!owner.isEmpty()) {
        ::close(pathFd);
        return Fail(NotCallers, QStringLiteral("%1 is refused: it %2").arg(shown, owner));
    }
    // The checked regular file of the caller's itself, opened through its
    // descriptor.
    char reopen[64];
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", pathFd);
    // No O_NOFOLLOW here: the /proc entry is itself a link and must be followed to reach the
    // inode. O_NONBLOCK makes the open fail rather than wait when another program holds a
    // conflicting lease.
    const int fd = ::open(reopen, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int reopenError = errno;
    ::close(pathFd);
    if (fd < 0)
        return Fail(Missing, QStringLiteral("%1 cannot be opened: %2").arg(shown, SystemError(reopenError)));
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != checked.st_dev
        || opened.st_ino != checked.st_ino) {
        ::close(fd);
        return Fail(Missing, QStringLiteral("%1 changed while it was opened").arg(shown));
    }
    // Nobody holds it open for writing now, and whoever opens it so from now
    // on breaks the lease.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        // EAGAIN is the kernel's answer when the file is open for writing; any other error refuses
        // the file too, because a writer could not be ruled out.
        const int error = errno;
        ::close(fd);
        return Fail(NotCallers, error == EAGAIN || error == EBUSY
                                    ? QStringLiteral("%1 is refused: another program holds it open for writing").arg(shown)
                                    : QStringLiteral("%1 is refused: who holds it open for writing cannot be told (%2)")
                                          .arg(shown, SystemError(error)));
    }
    // Its file system, and who else may write it, from the opened file (its
    // access control list is read from that descriptor).
    const QString refusal =
        Platform::CallerFolder::Refusal(fd, opened, aCaller, true,
                                        aChecksum == Checksum::None ? Platform::EntryWriters::Overlays::Refused
                                                                    : Platform::EntryWriters::Overlays::UnlessMetacopy);
    if (!refusal.isEmpty()) {
        ::close(fd);
        return Fail(NotCallers, QStringLiteral("%1 is refused: it %2").arg(shown, refusal));
    }
    iFd = fd;
    iSize = qint64(opened.st_size);
    return Opened;
}

} // namespace Platform
