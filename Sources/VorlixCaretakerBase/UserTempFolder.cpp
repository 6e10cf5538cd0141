#include "UserTempFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Fail(QString* aError, const QString& aText)
{
    if (aError)
        *aError = aText;
    return QString();
}

QString SystemError(const QString& aWhat, const QString& aPath)
{
    return QStringLiteral("%1 %2: %3").arg(aWhat, aPath, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

QString UserTempFolder::PathFor(const QString& aName, const QString& aBase)
{
    if (aName.isEmpty() || aName == QLatin1String(".") || aName == QLatin1String("..")
        || aName.contains(QLatin1Char('/')) || aName.contains(QChar(0))) {
        return QString();
    }
    const QString base = aBase.isEmpty() ? QDir::tempPath() : aBase;
    return QDir(base).filePath(QStringLiteral("%1-%2").arg(aName).arg(::geteuid()));
}

QString UserTempFolder::Create(const QString& aName, QString* aError, const QString& aBase)
{
    const QString path = PathFor(aName, aBase);
    if (path.isEmpty())
        return Fail(aError, QStringLiteral("not a folder name: %1").arg(aName));
    const QByteArray native = QFile::encodeName(path);

    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return Fail(aError, SystemError(QStringLiteral("cannot create"), path));

    // Whether just made or found, check what is there now without following
    // a symbolic link, then fix the mode through the opened folder itself.
    struct stat link;
    if (::lstat(native.constData(), &link) != 0)
        return Fail(aError, SystemError(QStringLiteral("cannot inspect"), path));
    if (S_ISLNK(link.st_mode))
        return Fail(aError, QStringLiteral("refusing a symbolic link: %1").arg(path));
    if (!S_ISDIR(link.st_mode))
        return Fail(aError, QStringLiteral("not a folder: %1").arg(path));
    if (link.st_uid != ::geteuid())
        return Fail(aError, QStringLiteral("owned by another user: %1").arg(path));

    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fail(aError, SystemError(QStringLiteral("cannot open"), path));
    struct stat opened;
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == link.st_dev && opened.st_ino == link.st_ino
        && opened.st_uid == ::geteuid();
    const bool modeOk = same && ((opened.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    const QString modeError = modeOk ? QString() : SystemError(QStringLiteral("cannot set mode 0700 on"), path);
    ::close(fd);
    if (!same)
        return Fail(aError, QStringLiteral("folder changed while checked: %1").arg(path));
    if (!modeOk)
        return Fail(aError, modeError);
    return path;
}
