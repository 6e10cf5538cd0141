#include "CallerFile.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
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

// Why an entry may not be used for the caller; empty when it may: it
// belongs to the caller or to root, and nobody else may write it.
QString Unowned(const struct stat& aStat, uid_t aCaller)
{
    if (aStat.st_uid != aCaller && aStat.st_uid != 0)
        return QStringLiteral("is owned by another user (uid %1)").arg(aStat.st_uid);
    if (aStat.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("is writable by other users");
    return QString();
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

CallerFile::Status CallerFile::Open(const QString& aPath, uid_t aCaller)
{
    if (iFd >= 0) {
        ::close(iFd);
        iFd = -1;
    }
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
        const QString refusal = Unowned(info, aCaller);
        if (!refusal.isEmpty()) {
            ::close(dir);
            return Fail(NotCallers, QStringLiteral("%1 is refused: the folder %2 %3")
                                        .arg(aPath, QFile::decodeName(walked), refusal));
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
            return Fail(Missing, QStringLiteral("no package at %1: the folder %2 cannot be opened: %3")
                                     .arg(aPath, QFile::decodeName(walked), SystemError(error)));
        dir = next;
    }

    const int fd = ::openat(dir, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    if (fd < 0) {
        if (error == ELOOP)
            return Fail(Missing, QStringLiteral("%1 is a link, not a package").arg(aPath));
        return Fail(Missing, QStringLiteral("no package at %1: %2").arg(aPath, SystemError(error)));
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Fail(Missing, QStringLiteral("%1 is not a regular file").arg(aPath));
    }
    const QString refusal = Unowned(info, aCaller);
    if (!refusal.isEmpty()) {
        ::close(fd);
        return Fail(NotCallers, QStringLiteral("%1 is refused: it %2").arg(aPath, refusal));
    }
    iFd = fd;
    return Opened;
}
