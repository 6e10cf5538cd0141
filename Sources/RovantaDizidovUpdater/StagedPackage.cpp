#include "StagedPackage.h"

#include "CallerFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString SystemError(int aErrno)
{
    return QString::fromLocal8Bit(std::strerror(aErrno));
}

const char kNamePrefix[] = "rovanta-dizidov-update.";
// A copy's folder that has not changed for this long and that no updater
// holds is one an earlier updater left.
const time_t kStaleAfterSeconds = 60;

QByteArray RandomName()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name(kNamePrefix);
    for (int i = 0; i < 12; ++i)
        name += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)];
    return name;
}

// Copies what aSource reads into aTarget; false with the reason.
bool Copy(int aSource, int aTarget, QString& aReason)
{
    static thread_local char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(aSource, buffer, sizeof buffer, offset);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            aReason = QStringLiteral("the package cannot be read: %1").arg(SystemError(errno));
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(aTarget, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                aReason = QStringLiteral("the copy cannot be written: %1")
                              .arg(put < 0 ? SystemError(errno) : QStringLiteral("nothing written"));
                return false;
            }
            done += put;
        }
        offset += got;
    }
}
// The names of the entries of the folder aFolder (a descriptor of it, kept).
QList<QByteArray> Entries(int aFolder)
{
    QList<QByteArray> names;
    const int scan = ::openat(aFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = scan >= 0 ? ::fdopendir(scan) : nullptr;
    if (!dir) {
        if (scan >= 0)
            ::close(scan);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Removes the copies an earlier updater left in the candidate folder aParent
// (it was ended before it could remove them): the folders named as this
// updater names them that are the user's own (opened without following a
// link), that no living updater holds (each holds a lock on its folder) and
// that have not changed for a while, with what they hold.
void RemoveLeftCopies(int aParent)
{
    const QByteArray prefix(kNamePrefix);
    for (const QByteArray& name : Entries(aParent)) {
        if (!name.startsWith(prefix))
            continue;
        const int folder =
            ::openat(aParent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (folder < 0)
            continue;
        struct stat info;
        if (::fstat(folder, &info) == 0 && info.st_uid == ::getuid()
            && ::time(nullptr) - info.st_mtime >= kStaleAfterSeconds && ::flock(folder, LOCK_EX | LOCK_NB) == 0) {
            for (const QByteArray& inner : Entries(folder))
                ::unlinkat(folder, inner.constData(), 0);
            ::unlinkat(aParent, name.constData(), AT_REMOVEDIR);
        }
        ::close(folder);
    }
}
} // namespace

QStringList StagedPackage::DefaultCandidates()
{
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime))
        candidates << runtime;
    return candidates << QStringLiteral("/var/tmp") << QStringLiteral("/tmp");
}

StagedPackage::StagedPackage(const QString& aPackage, const QStringList& aCandidates, const Names& aNames)
    : iNames(aNames ? aNames : Names(RandomName))
{
    const int source = ::open(QFile::encodeName(aPackage).constData(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (source < 0 || ::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        iErrorText = QStringLiteral("%1 cannot be copied: %2")
                         .arg(aPackage, source < 0 ? SystemError(errno) : QStringLiteral("not a regular file"));
        if (source >= 0)
            ::close(source);
        return;
    }
    const QByteArray name = QFile::encodeName(QFileInfo(aPackage).fileName());
    QStringList reasons;
    for (const QString& candidate : aCandidates) {
        QString reason;
        if (StageIn(candidate, name, source, reason))
            break;
        reasons << QStringLiteral("%1: %2").arg(candidate, reason);
    }
    ::close(source);
    if (!IsReady())
        iErrorText = QStringLiteral("no folder the package installer accepts could take the copy of %1 (%2)")
                         .arg(aPackage, reasons.join(QStringLiteral("; ")));
}

StagedPackage::~StagedPackage()
{
    Remove();
}

void StagedPackage::Remove()
{
    if (iFolder >= 0) {
        if (!iFileName.isEmpty())
            ::unlinkat(iFolder, iFileName.constData(), 0);
        ::close(iFolder);
    }
    if (iParent >= 0) {
        if (!iFolderName.isEmpty())
            ::unlinkat(iParent, iFolderName.constData(), AT_REMOVEDIR);
        ::close(iParent);
    }
    iFolder = -1;
    iParent = -1;
    iFileName.clear();
    iFolderName.clear();
    iPath.clear();
}

bool StagedPackage::StageIn(const QString& aCandidate, const QByteArray& aName, int aSource, QString& aReason)
{
    Platform::CallerFolder candidate;
    if (candidate.Open(QFile::encodeName(aCandidate), ::getuid(), Platform::CallerFolder::HoldsFolder)
        != Platform::CallerFolder::Opened) {
        aReason = candidate.FailedFolder().isEmpty()
            ? candidate.Reason()
            : QStringLiteral("the folder %1 %2").arg(candidate.FailedFolder(), candidate.Reason());
        return false;
    }
    const int parent = candidate.Take();
    RemoveLeftCopies(parent);
    // A name nobody took: mkdirat fails on one that exists, whoever made it.
    QByteArray folderName;
    for (int attempt = 0; attempt < 100 && folderName.isEmpty(); ++attempt) {
        const QByteArray name = iNames();
        if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
            continue;
        if (::mkdirat(parent, name.constData(), 0700) == 0)
            folderName = name;
        else if (errno != EEXIST)
            break;
    }
    if (folderName.isEmpty()) {
        aReason = QStringLiteral("no folder can be made there: %1").arg(SystemError(errno));
        ::close(parent);
        return false;
    }
    iParent = parent;
    iFolderName = folderName;
    iFolder = ::openat(parent, folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat folder;
    // The lock says that this copy is in use, as long as the object lives.
    if (iFolder < 0 || ::fstat(iFolder, &folder) != 0 || folder.st_uid != ::getuid() || ::fchmod(iFolder, 0700) != 0
        || ::flock(iFolder, LOCK_EX | LOCK_NB) != 0) {
        aReason = QStringLiteral("the folder made there cannot be made private");
        Remove();
        return false;
    }
    const int target = ::openat(iFolder, aName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
        aReason = QStringLiteral("the copy cannot be made: %1").arg(SystemError(errno));
        Remove();
        return false;
    }
    iFileName = aName;
    bool copied = ::fchmod(target, 0600) == 0 && Copy(aSource, target, aReason);
    if (::close(target) != 0 && copied) {
        aReason = QStringLiteral("the copy cannot be written: %1").arg(SystemError(errno));
        copied = false;
    }
    if (!copied) {
        // Passed over: what was made here goes.
        Remove();
        return false;
    }
    iPath = QDir(aCandidate).filePath(QFile::decodeName(folderName + '/' + aName));
    return true;
}
