#include "CallerFile.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString SystemError(int aErrno)
{
    return QString::fromLocal8Bit(std::strerror(aErrno));
}

// The name of a group for a message: its name, or its number.
QString GroupName(gid_t aGroup)
{
    const struct group* entry = ::getgrgid(aGroup);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(aGroup);
}
} // namespace

bool CallerFile::IsPrivateGroup(gid_t aGroup, uid_t aUser)
{
    const struct passwd* user = ::getpwuid(aUser);
    if (!user)
        return false;
    const QByteArray userName(user->pw_name);
    const struct group* group = ::getgrgid(aGroup);
    if (!group)
        return false;
    // The listed members: none, or the user alone.
    int members = 0;
    if (group->gr_mem && group->gr_mem[0]) {
        if (userName != group->gr_mem[0] || group->gr_mem[1])
            return false;
        ++members;
    }
    // The accounts whose primary group it is: the user alone (another name
    // for the same user id is the same user).
    bool others = false;
    ::setpwent();
    while (const struct passwd* account = ::getpwent()) {
        if (account->pw_gid != aGroup)
            continue;
        if (account->pw_uid != aUser) {
            others = true;
            break;
        }
        ++members;
    }
    ::endpwent();
    // A group that has no member the database shows (where accounts cannot
    // be listed, say) is not known to be the user's alone.
    return !others && members > 0;
}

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

QString CallerFile::Refusal(const struct stat& aStat, uid_t aCaller, bool aFile)
{
    if (aStat.st_uid != aCaller) {
        if (aStat.st_uid != 0)
            return QStringLiteral("is owned by another user (uid %1)").arg(aStat.st_uid);
        if (aFile)
            return QStringLiteral("is owned by root, not by the calling user (uid %1)").arg(aCaller);
    }
    if (aStat.st_mode & S_IWOTH)
        return QStringLiteral("is writable by other users");
    if ((aStat.st_mode & S_IWGRP) && (aStat.st_uid != aCaller || !IsPrivateGroup(aStat.st_gid, aCaller)))
        return QStringLiteral("is writable by other users (the group %1 is not the calling user's private group)")
            .arg(GroupName(aStat.st_gid));
    return QString();
}

CallerFile::Status CallerFile::Open(const QString& aPath, uid_t aCaller)
{
    if (iFd >= 0) {
        ::close(iFd);
        iFd = -1;
    }
    iSize = 0;
    iErrorText.clear();
    const int slash = aPath.lastIndexOf(QLatin1Char('/'));
    const QString name = aPath.mid(slash + 1);
    if (!QDir::isAbsolutePath(aPath) || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return Fail(Missing, QStringLiteral("no package at %1").arg(aPath));

    // The folder part without its links; each of its folders is then
    // opened by descriptor, so that what is checked is what is used.
    const QByteArray folder = QFile::encodeName(slash > 0 ? aPath.left(slash) : QStringLiteral("/"));
    char* resolved = ::realpath(folder.constData(), nullptr);
    if (!resolved)
        return Fail(Missing, QStringLiteral("no package at %1: %2").arg(aPath, SystemError(errno)));
    const QByteArray realFolder(resolved);
    std::free(resolved);

    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return Fail(Missing, QStringLiteral("no package at %1: %2").arg(aPath, SystemError(errno)));
    QByteArray walked = "/";
    const QList<QByteArray> parts = realFolder.split('/');
    for (int i = 0;; ++i) {
        while (i < parts.size() && parts.at(i).isEmpty())
            ++i;
        struct stat info;
        if (::fstat(dir, &info) != 0) {
            const int error = errno;
            ::close(dir);
            return Fail(Missing, QStringLiteral("no package at %1: %2").arg(aPath, SystemError(error)));
        }
        const QString refusal = Refusal(info, aCaller, false);
        if (!refusal.isEmpty()) {
            ::close(dir);
            return Fail(
                NotCallers,
                QStringLiteral("%1 is refused: the folder %2 %3").arg(aPath, QFile::decodeName(walked), refusal));
        }
        if (i >= parts.size())
            break;
        const int next = ::openat(dir, parts.at(i).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(dir);
        if (walked.size() > 1)
            walked += '/';
        walked += parts.at(i);
        if (next < 0)
            return Fail(Missing,
                        QStringLiteral("no package at %1: the folder %2 cannot be opened: %3")
                            .arg(aPath, QFile::decodeName(walked), SystemError(error)));
        dir = next;
    }

    // The name as a path only: nothing is opened, whatever it names.
    const int pathFd = ::openat(dir, QFile::encodeName(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    if (pathFd < 0)
        return Fail(Missing, QStringLiteral("no package at %1: %2").arg(aPath, SystemError(error)));
    struct stat checked = {};
    if (::fstat(pathFd, &checked) != 0 || !S_ISREG(checked.st_mode)) {
        const bool link = S_ISLNK(checked.st_mode);
        ::close(pathFd);
        return Fail(Missing,
                    link ? QStringLiteral("%1 is a link, not a package").arg(aPath)
                         : QStringLiteral("%1 is not a regular file").arg(aPath));
    }
    const QString refusal = Refusal(checked, aCaller, true);
    if (!refusal.isEmpty()) {
        ::close(pathFd);
        return Fail(NotCallers, QStringLiteral("%1 is refused: it %2").arg(aPath, refusal));
    }
    // The checked regular file itself, opened through its descriptor.
    char reopen[64];
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", pathFd);
    const int fd = ::open(reopen, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int reopenError = errno;
    ::close(pathFd);
    if (fd < 0)
        return Fail(Missing, QStringLiteral("%1 cannot be opened: %2").arg(aPath, SystemError(reopenError)));
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != checked.st_dev
        || opened.st_ino != checked.st_ino) {
        ::close(fd);
        return Fail(Missing, QStringLiteral("%1 changed while it was opened").arg(aPath));
    }
    iFd = fd;
    iSize = qint64(opened.st_size);
    return Opened;
}
