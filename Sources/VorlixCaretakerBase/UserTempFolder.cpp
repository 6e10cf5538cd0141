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

QString SystemText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool IsFolderName(const QString& aName)
{
    return !aName.isEmpty() && aName != QLatin1String(".") && aName != QLatin1String("..")
        && !aName.contains(QLatin1Char('/')) && !aName.contains(QChar(0));
}

// Makes the folder at aPath (its parent exists) with mode 0700, or checks
// what is there: a real folder of this user, whose mode is then set to 0700
// through the opened folder itself.
QString MakePrivate(const QString& aPath, QString* aError)
{
    const QByteArray native = QFile::encodeName(aPath);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return Fail(aError, QStringLiteral("%1 cannot be created: %2").arg(aPath, SystemText()));

    // Whether just made or found, check what is there now without following
    // a symbolic link, then fix the mode through the opened folder itself.
    struct stat link;
    if (::lstat(native.constData(), &link) != 0)
        return Fail(aError, QStringLiteral("%1 cannot be inspected: %2").arg(aPath, SystemText()));
    if (S_ISLNK(link.st_mode))
        return Fail(aError, QStringLiteral("%1 is a symbolic link").arg(aPath));
    if (!S_ISDIR(link.st_mode))
        return Fail(aError, QStringLiteral("%1 is not a folder").arg(aPath));
    if (link.st_uid != ::geteuid())
        return Fail(aError, QStringLiteral("%1 belongs to another user").arg(aPath));

    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fail(aError, QStringLiteral("%1 cannot be opened: %2").arg(aPath, SystemText()));
    struct stat opened;
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == link.st_dev && opened.st_ino == link.st_ino
        && opened.st_uid == ::geteuid();
    const bool modeOk = same && ((opened.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    const QString modeError
        = modeOk ? QString() : QStringLiteral("%1 cannot be made private: %2").arg(aPath, SystemText());
    ::close(fd);
    if (!same)
        return Fail(aError, QStringLiteral("%1 changed while it was checked").arg(aPath));
    if (!modeOk)
        return Fail(aError, modeError);
    return aPath;
}

// The runtime folder named by XDG_RUNTIME_DIR; empty when it is unset.
QString RuntimeFolder()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

// The session's runtime folder of this user below aRoot, checked through
// the opened folder itself: a real folder (not a symbolic link) of this user
// with mode 0700. Empty when it is missing or not such a folder.
QString SessionRuntimeFolder(const QString& aRoot)
{
    if (!QDir::isAbsolutePath(aRoot))
        return QString();
    const QString path = QDir::cleanPath(aRoot) + QStringLiteral("/%1").arg(::geteuid());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QString();
    struct stat info;
    const bool usable = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 07777) == 0700;
    ::close(fd);
    return usable ? path : QString();
}

// The user's cache folder, the place of the runtime folder's stand-in.
QString CacheFolder()
{
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(cache))
        return QDir::cleanPath(cache);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.cache"));
}

// Makes the folders of the absolute path that are missing, each 0700.
void MakeMissing(const QString& aPath)
{
    QString path;
    for (const QString& part : aPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        ::mkdir(QFile::encodeName(path).constData(), 0700);
    }
}

} // namespace

QString UserTempFolder::PathFor(const QString& aName, const QString& aBase)
{
    if (!IsFolderName(aName))
        return QString();
    const QString base = aBase.isEmpty() ? QDir::tempPath() : aBase;
    return QDir(base).filePath(QStringLiteral("%1-%2").arg(aName).arg(::geteuid()));
}

QString UserTempFolder::Create(const QString& aName, QString* aError, const QString& aBase)
{
    const QString path = PathFor(aName, aBase);
    if (path.isEmpty())
        return Fail(aError, QStringLiteral("not a folder name: %1").arg(aName));
    return MakePrivate(path, aError);
}

const char* const UserTempFolder::kSessionRuntimeRoot = "/run/user";

QString UserTempFolder::RuntimePathFor(const QString& aName, const QString& aSessionRoot)
{
    if (!IsFolderName(aName))
        return QString();
    QString base = RuntimeFolder();
    if (base.isEmpty())
        base = SessionRuntimeFolder(aSessionRoot);
    return QDir(base.isEmpty() ? CacheFolder() : QDir::cleanPath(base)).filePath(aName);
}

QString UserTempFolder::CreateRuntime(const QString& aName, QString* aError, const QString& aSessionRoot)
{
    if (!IsFolderName(aName))
        return Fail(aError, QStringLiteral("not a folder name: %1").arg(aName));
    QString base = RuntimeFolder();
    if (base.isEmpty()) {
        base = SessionRuntimeFolder(aSessionRoot);
        if (base.isEmpty()) {
            base = CacheFolder();
            MakeMissing(base);
        }
    } else if (!QDir::isAbsolutePath(base)) {
        return Fail(aError,
                    QStringLiteral("the runtime folder (XDG_RUNTIME_DIR) is not an absolute path: %1").arg(base));
    }
    base = QDir::cleanPath(base);
    const QString path = QDir(base).filePath(aName);
    // Another user's folder is no place for this user's files (a session
    // started with "su" may name the first user's runtime folder).
    struct stat info;
    if (::stat(QFile::encodeName(base).constData(), &info) != 0)
        return Fail(aError, QStringLiteral("%1 cannot be inspected: %2").arg(base, SystemText()));
    if (!S_ISDIR(info.st_mode))
        return Fail(aError, QStringLiteral("%1 is not a folder").arg(base));
    if (info.st_uid != ::geteuid())
        return Fail(aError, QStringLiteral("%1 belongs to another user").arg(base));
    return MakePrivate(path, aError);
}
