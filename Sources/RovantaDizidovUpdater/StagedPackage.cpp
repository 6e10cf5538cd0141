#include "StagedPackage.h"

#include "CallerFile.h"
#include "CallerFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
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

// Copies at most aLimit bytes that aSource reads into aTarget, each into
// aHash too as it is written; the bytes copied, -1 with the reason. Asks
// aStop before each block; aStopped is set when it answered true.
qint64 Copy(int aSource, int aTarget, qint64 aLimit, QCryptographicHash& aHash, const std::function<bool()>& aStop,
            bool& aStopped, QString& aReason)
{
    static thread_local char buffer[1 << 16];
    qint64 offset = 0;
    while (offset < aLimit) {
        if (aStop && aStop()) {
            aStopped = true;
            aReason = QStringLiteral("after %1 of its %2 bytes").arg(offset).arg(aLimit);
            return -1;
        }
        const ssize_t got = ::pread(aSource, buffer, size_t(qMin<qint64>(sizeof buffer, aLimit - offset)), off_t(offset));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            aReason = QStringLiteral("the package cannot be read: %1").arg(SystemError(errno));
            return -1;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(aTarget, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                aReason = QStringLiteral("the copy cannot be written: %1")
                              .arg(put < 0 ? SystemError(errno) : QStringLiteral("nothing written"));
                return -1;
            }
            done += put;
        }
        aHash.addData(buffer, int(got));
        offset += got;
    }
    return offset;
}

extern "C" void OnLeaseBreak(int)
{
}

// The kernel tells the holder of a lease that another program opens the
// file for writing with SIGIO, whose default ends the program: the updater
// notes the break from the lease itself once the copy is done.
void KeepLeaseBreaksFromEndingTheProgram()
{
    struct sigaction current = {};
    if (::sigaction(SIGIO, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0
        || current.sa_handler != SIG_DFL)
        return;
    struct sigaction action = {};
    action.sa_handler = OnLeaseBreak;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGIO, &action, nullptr);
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

StagedPackage::StagedPackage(const QString& aPackage, const QStringList& aCandidates, const Names& aNames,
                             Source aSource, const Watch& aWatch)
    : iNames(aNames ? aNames : Names(RandomName))
    , iChecksum(aSource == Source::AsIs ? Platform::CallerFolder::Checksum::Given : Platform::CallerFolder::Checksum::None)
    , iWatch(aWatch)
{
    // The file opened once; everything after works from that descriptor.
    Platform::CallerFile judged;
    int source = -1;
    if (aSource == Source::CallersOwn) {
        KeepLeaseBreaksFromEndingTheProgram();
        if (judged.Open(QFile::encodeName(aPackage), ::getuid(), Platform::CallerFile::Checksum::None)
            != Platform::CallerFile::Opened) {
            iErrorText = judged.ErrorText();
            return;
        }
        source = judged.Descriptor();
    } else {
        source = ::open(QFile::encodeName(aPackage).constData(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    struct stat before;
    if (source < 0 || ::fstat(source, &before) != 0 || !S_ISREG(before.st_mode)) {
        iErrorText = QStringLiteral("%1 cannot be copied: %2")
                         .arg(aPackage, source < 0 ? SystemError(errno) : QStringLiteral("not a regular file"));
        if (source >= 0 && aSource == Source::AsIs)
            ::close(source);
        return;
    }
    const QByteArray name = QFile::encodeName(QFileInfo(aPackage).fileName());
    QStringList reasons;
    const auto stop = [this] { return iWatch.stop && iWatch.stop(); };
    for (const QString& candidate : aCandidates) {
        QString reason = QStringLiteral("before it began");
        if (!stop() && StageIn(candidate, name, source, qint64(before.st_size), reason))
            break;
        // No other candidate is tried after a stop, whatever this one met.
        if (iStopped || stop()) {
            iStopped = true;
            iErrorText = QStringLiteral("the copy of %1 was stopped (%2)").arg(aPackage, reason);
            break;
        }
        reasons << QStringLiteral("%1: %2").arg(candidate, reason);
    }
    if (iStopped) {
        // Removed already: nothing is left to judge.
    } else if (!IsReady()) {
        iErrorText = QStringLiteral("no folder the package installer accepts could take the copy of %1 (%2)")
                         .arg(aPackage, reasons.join(QStringLiteral("; ")));
    } else if (aSource == Source::CallersOwn) {
        // What was judged is what was copied: nobody opened the file for
        // writing meanwhile (which breaks the lease), and nothing changed it
        // through a descriptor the lease does not see (a read-only open
        // that truncates).
        struct stat after;
        const bool unchanged = ::fstat(source, &after) == 0 && after.st_size == before.st_size
            && after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec
            && after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec
            && iCopied == judged.Size() && iCopied == qint64(before.st_size);
        if (!judged.LeaseHeld())
            iErrorText = QStringLiteral("%1 is refused: another program opened it for writing while it was copied").arg(aPackage);
        else if (!unchanged)
            iErrorText = QStringLiteral("%1 is refused: it changed while it was copied").arg(aPackage);
        if (!iErrorText.isEmpty())
            Remove();
    }
    if (aSource == Source::AsIs)
        ::close(source);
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
    iSha256.clear();
    iCopied = 0;
}

bool StagedPackage::StageIn(const QString& aCandidate, const QByteArray& aName, int aSource, qint64 aSize,
                            QString& aReason)
{
    Platform::CallerFolder candidate;
    if (candidate.Open(QFile::encodeName(aCandidate), ::getuid(), Platform::CallerFolder::HoldsFolder, iChecksum)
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
    // Known before a byte is written: a half-written copy can be removed by
    // whoever cannot wait for this one.
    if (iWatch.folderMade)
        iWatch.folderMade(QDir(aCandidate).filePath(QFile::decodeName(folderName + '/' + aName)));
    const int target = ::openat(iFolder, aName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
        aReason = QStringLiteral("the copy cannot be made: %1").arg(SystemError(errno));
        Remove();
        return false;
    }
    iFileName = aName;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = -1;
    if (::fchmod(target, 0600) != 0)
        aReason = QStringLiteral("the copy cannot be made private: %1").arg(SystemError(errno));
    else
        size = Copy(aSource, target, aSize, hash, iWatch.stop, iStopped, aReason);
    bool copied = size >= 0;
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
    iSha256 = hash.result().toHex();
    iCopied = size;
    return true;
}
