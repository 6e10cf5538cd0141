/*
 * Turns a path into a checked descriptor in stages: the folder part is resolved, its folders are
 * walked and judged from the root down, the name is looked up without opening the file, and the
 * file is then reopened and judged again. A stage that fails closes the descriptor it holds and
 * returns through Fail(). The members receive the descriptor and size only at the very end, so a
 * failed call leaves -1 and 0. Where a close() comes before the message, errno is copied first,
 * since close() may overwrite it.
 */
#include "CallerFile.h"

#include "EntryWriters.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString SystemError(int aErrno)
{
    return QString::fromLocal8Bit(std::strerror(aErrno));
}
} // namespace

CallerFile::~CallerFile()
{
    if (iFd >= 0)
        ::close(iFd);
}

CallerFile::Status CallerFile::Fail(Status aStatus, const QString& aText)
{
    iErrorText = aText;
    return aStatus;
}

QString CallerFile::OwnerRefusal(const struct stat& aStat, uid_t aCaller, bool aFile)
{
    // For caller 1000, an entry of uid 1000 passes and one of uid 1001 is refused; one of uid 0
    // passes as a folder but not as the file. When the caller is root, root's own file already
    // passes this first test.
    if (aStat.st_uid != aCaller) {
        if (aStat.st_uid != 0)
            return QStringLiteral("is owned by another user (uid %1)").arg(aStat.st_uid);
        if (aFile)
            return QStringLiteral("is owned by root, not by the calling user (uid %1)").arg(aCaller);
    }
    return QString();
}

QString CallerFile::Refusal(int aFd, const struct stat& aStat, uid_t aCaller, bool aFile)
{
    const QString owner = OwnerRefusal(aStat, aCaller, aFile);
    // The owner is judged first, so OthersWho() is asked only about entries whose owner is
    // acceptable.
    return owner.isEmpty() ? Platform::EntryWriters::OthersWho(aFd, aStat, aCaller) : owner;
}

CallerFile::Status CallerFile::Open(const QByteArray& aPath, uid_t aCaller)
{
    // The object can be used again: the earlier file is closed first, even if the new path then
    // turns out to be refused.
    if (iFd >= 0) {
        ::close(iFd);
        iFd = -1;
    }
    iSize = 0;
    iErrorText.clear();
    // The path as the messages show it; the file system gets its bytes.
    const QString shown = QFile::decodeName(aPath);
    // "/home/u/a.pkg" gives the folder "/home/u" and the name "a.pkg". For "/a.pkg" the slash is
    // at 0, and the folder becomes "/" instead of an empty text.
    const int slash = aPath.lastIndexOf('/');
    const QByteArray name = aPath.mid(slash + 1);
    // The system calls below stop at a NUL byte, so a path holding one would be looked up as a
    // shorter path than the one given. A path that ends in a slash has an empty name and is turned
    // away here too.
    if (!aPath.startsWith('/') || aPath.contains('\0') || name.isEmpty() || name == "." || name == "..")
        return Fail(Missing, QStringLiteral("no package at %1").arg(shown));

    // The folder part without its links; each of its folders is then
    // opened by descriptor, so that what is checked is what is used.
    const QByteArray folder = slash > 0 ? aPath.left(slash) : QByteArray("/");
    char* resolved = ::realpath(folder.constData(), nullptr);
    if (!resolved)
        return Fail(Missing, QStringLiteral("no package at %1: %2").arg(shown, SystemError(errno)));
    const QByteArray realFolder(resolved);
    std::free(resolved);

    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return Fail(Missing, QStringLiteral("no package at %1: %2").arg(shown, SystemError(errno)));
    QByteArray walked = "/";
    const QList<QByteArray> parts = realFolder.split('/');
    // Each round judges the folder held in dir and then opens the next part, so the last folder is
    // judged as well before the loop ends. "/home/u" splits into "", "home" and "u"; the empty
    // part is skipped, and the rounds judge "/", "/home" and "/home/u".
    for (int i = 0;; ++i) {
        while (i < parts.size() && parts.at(i).isEmpty())
            ++i;
        struct stat info;
        if (::fstat(dir, &info) != 0) {
            const int error = errno;
            ::close(dir);
            return Fail(Missing, QStringLiteral("no package at %1: %2").arg(shown, SystemError(error)));
        }
        const QString refusal = Refusal(dir, info, aCaller, false);
        if (!refusal.isEmpty()) {
            ::close(dir);
            return Fail(NotCallers,
                        QStringLiteral("%1 is refused: the folder %2 %3").arg(shown, QFile::decodeName(walked), refusal));
        }
        if (i >= parts.size())
            break;
        const int next = ::openat(dir, parts.at(i).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(dir);
        // This text serves the messages only. The root already ends in a slash, so none is added
        // after it; the part is appended before the test below, so that a failure names the folder
        // that did not open.
        if (walked.size() > 1)
            walked += '/';
        walked += parts.at(i);
        if (next < 0)
            return Fail(Missing,
                        QStringLiteral("no package at %1: the folder %2 cannot be opened: %3")
                            .arg(shown, QFile::decodeName(walked), SystemError(error)));
        dir = next;
    }

    // The name as a path only: nothing is opened, whatever it names.
    const int pathFd = ::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    if (pathFd < 0)
        return Fail(Missing, QStringLiteral("no package at %1: %2").arg(shown, SystemError(error)));
    // Zeroed so that a failed fstat() leaves a mode that is neither a link nor a regular file,
    // which selects the second message.
    struct stat checked = {};
    if (::fstat(pathFd, &checked) != 0 || !S_ISREG(checked.st_mode)) {
        const bool link = S_ISLNK(checked.st_mode);
        ::close(pathFd);
        return Fail(Missing,
                    link ? QStringLiteral("%1 is a link, not a package").arg(shown)
                         : QStringLiteral("%1 is not a regular file").arg(shown));
    }
    // Only the owner is judged at this point, because an access control list cannot be read
    // through an O_PATH descriptor; the other writers are judged after the reopening.
    const QString owner = OwnerRefusal(checked, aCaller, true);
    if (!owner.isEmpty()) {
        ::close(pathFd);
        return Fail(NotCallers, QStringLiteral("%1 is refused: it %2").arg(shown, owner));
    }
    // The checked regular file of the caller's itself, opened through its
    // descriptor.
    char reopen[64];
    // For descriptor 7 this is "/proc/self/fd/7", which leads to the inode held by pathFd even if
    // the name has since been given to another file. So pathFd must stay open until open()
    // returns, and O_NOFOLLOW must not be set, as the entry is itself a link.
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", pathFd);
    const int fd = ::open(reopen, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int reopenError = errno;
    ::close(pathFd);
    if (fd < 0)
        return Fail(Missing, QStringLiteral("%1 cannot be opened: %2").arg(shown, SystemError(reopenError)));
    struct stat opened;
    // An inode number is unique only within its file system, so the device number is compared
    // along with it.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != checked.st_dev
        || opened.st_ino != checked.st_ino) {
        ::close(fd);
        return Fail(Missing, QStringLiteral("%1 changed while it was opened").arg(shown));
    }
    // Who else may write it, from the opened file (its access control list
    // is read from that descriptor).
    const QString refusal = Refusal(fd, opened, aCaller, true);
    // Refusal() repeats the owner test on the fresh data, so a change of owner since the first
    // look is caught as well.
    if (!refusal.isEmpty()) {
        ::close(fd);
        return Fail(NotCallers, QStringLiteral("%1 is refused: it %2").arg(shown, refusal));
    }
    // From here the object owns the descriptor, and the destructor or the next Open() closes it.
    // The size is the one fstat() gave above and does not follow later changes to the file.
    iFd = fd;
    iSize = qint64(opened.st_size);
    return Opened;
}
