#include "PrivateFolder.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Deeper than anything a run or the package manager puts there.
constexpr int kMaxDepth = 16;
// How often a new name is tried when one is taken.
constexpr int kNameTries = 100;

QString SystemError(int aErrno)
{
    return QString::fromLocal8Bit(std::strerror(aErrno));
}

// flock, again when a signal interrupted it (another run holds the lock only
// while it tidies up and makes its own folder).
bool Lock(int aFd, int aOperation)
{
    for (;;) {
        if (::flock(aFd, aOperation) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Removes the entry aName of the folder aParent and, when it is a folder,
// everything in it, never following a link: a link is removed as a link.
void RemoveEntry(int aParent, const char* aName, int aDepth)
{
    const int folder = ::openat(aParent, aName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        if (errno == ENOTDIR || errno == ELOOP)
            ::unlinkat(aParent, aName, 0);
        return;
    }
    DIR* entries = aDepth < kMaxDepth ? ::fdopendir(folder) : nullptr;
    if (!entries) {
        ::close(folder);
        return;
    }
    // fdopendir owns the descriptor, which openat and unlinkat use too.
    while (const struct dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        RemoveEntry(folder, entry->d_name, aDepth + 1);
    }
    ::closedir(entries);
    ::unlinkat(aParent, aName, AT_REMOVEDIR);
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

// Removes what lies in root's folder aFolder that no run and no job holds;
// the ids of the jobs whose files lay there go to aJobs.
void RemoveLeftovers(int aFolder, QStringList& aJobs)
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
                ::unlinkat(aFolder, entry->d_name, 0);
            continue;
        }
        // Held (shared) by a living run or a running job: it stays.
        if (::flock(leftover, LOCK_EX | LOCK_NB) == 0) {
            aJobs << JobsIn(leftover);
            RemoveEntry(aFolder, entry->d_name, 0);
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
        RemoveEntry(iParentFolder, QFile::encodeName(iName).constData(), 0);
    if (iFolder >= 0)
        ::close(iFolder);
    if (iParentFolder >= 0)
        ::close(iParentFolder);
}

bool PrivateFolder::Make(QString& aError)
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
    if (!Lock(iParentFolder, LOCK_EX)) {
        aError = QStringLiteral("no private folder: %1 cannot be locked: %2").arg(iParent, SystemError(errno));
        return false;
    }
    RemoveLeftovers(iParentFolder, iLeftJobs);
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
        if (iFolder >= 0 && !Lock(iFolder, LOCK_SH)) {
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
