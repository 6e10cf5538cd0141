#include "StagedPackage.h"

#include "CallerFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString SystemError(int aErrno)
{
    return QString::fromLocal8Bit(std::strerror(aErrno));
}

QByteArray RandomName()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name("rovanta-dizidov-update.");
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
    if (iFolder < 0 || ::fstat(iFolder, &folder) != 0 || folder.st_uid != ::getuid() || ::fchmod(iFolder, 0700) != 0) {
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
