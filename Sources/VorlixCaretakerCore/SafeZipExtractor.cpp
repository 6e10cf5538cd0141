/*
 * Unpacks a zip archive into an empty or new folder, or only checks whether it may be unpacked.
 * Check reads the entry list, refuses bad names, links, special files and encryption, and holds
 * the declared sizes against a limit. Extract runs Check first, then opens the archive again and
 * tests names and types once more while writing, with the declared sizes as a budget. Any failure
 * during writing goes through one lambda that empties the folder again, so a caller finds either
 * the whole content or none of it.
 */
#include "SafeZipExtractor.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <limits>

namespace
{
// The upper 16 bits of a zip entry's external attributes carry the Unix mode
// when the archive was made on a Unix system.
constexpr quint32 kTypeMask = 0170000;
// These are compared with the mode after masking by kTypeMask: 0100644 and 0100755 both reduce to
// 0100000, a regular file.
constexpr quint32 kRegular = 0100000;
constexpr quint32 kFolder = 0040000;
constexpr quint32 kLink = 0120000;
constexpr quint16 kMadeByUnix = 3;

quint32 UnixMode(const QuaZipFileInfo64& aInfo)
{
    // The upper byte names the system that made the entry: 0x0314 gives 3, Unix. For others the
    // result is 0, which callers take as "no type stated" rather than as an error.
    if ((aInfo.versionCreated >> 8) != kMadeByUnix)
        return 0;
    // For example 0x81A40000 gives 0x81A4, octal 0100644.
    return aInfo.externalAttr >> 16;
}

bool IsFolderEntry(const QuaZipFileInfo64& aInfo)
{
    const quint32 type = UnixMode(aInfo) & kTypeMask;
    // The trailing slash marks folders in archives that carry no Unix mode.
    return aInfo.name.endsWith(QLatin1Char('/')) || type == kFolder;
}

qint64 FreeBytes(const QString& aFolder)
{
    // The target may not exist yet, so the nearest existing folder above it is asked. The root is
    // its own parent, which ends the climb.
    QString existing = aFolder;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
    QStorageInfo storage(existing);
    // A negative result means unknown, and Check then leaves free space out of the limit.
    if (!storage.isValid())
        return -1;
    return storage.bytesAvailable();
}

bool TargetUsable(const QString& aFolder)
{
    const QFileInfo info(aFolder);
    // Tested before exists(), which follows links: a link to nothing would otherwise pass as a
    // folder still to be made.
    if (info.isSymLink())
        return false;
    if (!info.exists())
        return true;
    if (!info.isDir())
        return false;
    // Hidden and system entries count too, because after a failure Extract deletes everything it
    // finds in the folder.
    return QDir(aFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}
}

qint64 SafeZipExtractor::UnpackLimit(qint64 aArchiveBytes)
{
    const qint64 archive = qMax<qint64>(aArchiveBytes, 0);
    // Dividing the ceiling first avoids an overflow in the product. Small archives are raised to
    // kMinimumAllowance, and the ceiling is applied last, so the result never exceeds
    // kCeilingBytes.
    const qint64 expanded = archive > kCeilingBytes / kMaxExpansion ? kCeilingBytes : archive * kMaxExpansion;
    return qMin(kCeilingBytes, qMax(kMinimumAllowance, expanded));
}

bool SafeZipExtractor::IsSafeEntryName(const QString& aName)
{
    if (aName.isEmpty() || aName.startsWith(QLatin1Char('/')) || aName.contains(QLatin1Char('\\'))
        || aName.contains(QChar(0)))
        return false;
    // Refuses drive-letter names such as "C:x".
    if (aName.size() >= 2 && aName.at(1) == QLatin1Char(':'))
        return false;
    // Only a whole part equal to ".." is refused: "a/../b" fails, "a..b" passes.
    const QStringList parts = aName.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

QString SafeZipExtractor::ErrorText(Error aError)
{
    switch (aError) {
    case NoError:
        return QStringLiteral("no error");
    case CannotOpen:
        return QStringLiteral("not a readable zip archive");
    case Empty:
        return QStringLiteral("the archive is empty");
    case BadEntryName:
        return QStringLiteral("an entry would be written outside its folder");
    case LinkEntry:
        return QStringLiteral("the archive holds a link");
    case SpecialEntry:
        return QStringLiteral("the archive holds a special file");
    case Encrypted:
        return QStringLiteral("the archive holds an encrypted entry");
    case TooLarge:
        return QStringLiteral("the archive unpacks to more than is allowed or free");
    case Corrupt:
        return QStringLiteral("an entry is damaged");
    case TargetNotUsable:
        return QStringLiteral("the target folder is not an empty folder");
    case WriteFailed:
        return QStringLiteral("a file could not be written");
    }
    return QString();
}

namespace {
// Opens the archive at aArchive (a regular file) and hands it to aUse.
template <typename Use>
SafeZipExtractor::Result WithOpenArchive(const QString& aArchive, Use aUse)
{
    QFile archive(aArchive);
    // The file object lives only for the duration of the call to aUse, so the result must not
    // refer to the device.
    if (!QFileInfo(aArchive).isFile() || !archive.open(QIODevice::ReadOnly)) {
        SafeZipExtractor::Result result;
        result.error = SafeZipExtractor::CannotOpen;
        return result;
    }
    return aUse(&archive);
}
} // namespace

SafeZipExtractor::Result SafeZipExtractor::Check(const QString& aArchive, const QString& aTargetFolder,
                                                 qint64 aMaximumBytes)
{
    return WithOpenArchive(aArchive, [&](QIODevice* aOpen) { return Check(aOpen, aTargetFolder, aMaximumBytes); });
}

SafeZipExtractor::Result SafeZipExtractor::Extract(const QString& aArchive, const QString& aTargetFolder,
                                                   qint64 aMaximumBytes)
{
    return WithOpenArchive(aArchive, [&](QIODevice* aOpen) { return Extract(aOpen, aTargetFolder, aMaximumBytes); });
}

SafeZipExtractor::Result SafeZipExtractor::Check(QIODevice* aArchive, const QString& aTargetFolder, qint64 aMaximumBytes)
{
    Result result;
    // A zip archive keeps its directory at the end, so the device has to be able to seek.
    if (!aArchive || !aArchive->isOpen() || !aArchive->isReadable() || aArchive->isSequential()) {
        result.error = CannotOpen;
        return result;
    }
    QuaZip zip(aArchive);
    // Leaves the caller's device open; Extract needs it again for its own pass after Check
    // returns.
    zip.setAutoClose(false);
    if (!zip.open(QuaZip::mdUnzip)) {
        result.error = CannotOpen;
        return result;
    }
    const QList<QuaZipFileInfo64> entries = zip.getFileInfoList64();
    // Tested before the empty list, so that an unreadable directory is reported as CannotOpen and
    // not as Empty.
    if (zip.getZipError() != UNZ_OK) {
        result.error = CannotOpen;
        return result;
    }
    if (entries.isEmpty()) {
        result.error = Empty;
        return result;
    }
    quint64 total = 0;
    for (const QuaZipFileInfo64& info : entries) {
        // Set ahead of the tests, so each refusal below names its entry; it is cleared once all
        // have passed.
        result.entry = info.name;
        if (!IsSafeEntryName(info.name)) {
            result.error = BadEntryName;
            return result;
        }
        const quint32 type = UnixMode(info) & kTypeMask;
        if (type == kLink || info.isSymbolicLink()) {
            result.error = LinkEntry;
            return result;
        }
        // A type of 0 is accepted because the entry states none; sockets, pipes and devices are
        // refused.
        if (type != 0 && type != kRegular && type != kFolder) {
            result.error = SpecialEntry;
            return result;
        }
        if (info.flags & 0x1) {
            result.error = Encrypted;
            return result;
        }
        if (!IsFolderEntry(info))
            ++result.files;
        total += info.uncompressedSize;
        // Keeps the total within qint64, so the conversion after the loop does not change its
        // value.
        if (total > quint64(std::numeric_limits<qint64>::max())) {
            result.error = TooLarge;
            return result;
        }
    }
    result.entry.clear();
    result.bytes = qint64(total);
    // The smallest of up to three limits counts. With 500 MB from the archive size, 300 MB free
    // and 200 MB from the caller, 200 MB is the limit, and a total of exactly that passes. A
    // negative aMaximumBytes sets no limit of its own.
    qint64 limit = UnpackLimit(aArchive->size());
    const qint64 free = FreeBytes(aTargetFolder);
    if (free >= 0)
        limit = qMin(limit, free);
    if (aMaximumBytes >= 0)
        limit = qMin(limit, aMaximumBytes);
    if (result.bytes > limit)
        result.error = TooLarge;
    return result;
}

SafeZipExtractor::Result SafeZipExtractor::Extract(QIODevice* aArchive, const QString& aTargetFolder,
                                                   qint64 aMaximumBytes)
{
    Result result = Check(aArchive, aTargetFolder, aMaximumBytes);
    if (!result.ok())
        return result;
    if (!TargetUsable(aTargetFolder)) {
        result.error = TargetNotUsable;
        return result;
    }
    // Must be noted before mkpath, since the clean-up removes the folder only if it was made here.
    // Parent folders made along with it stay.
    const bool created = !QFileInfo::exists(aTargetFolder);
    if (created) {
        if (!QDir().mkpath(aTargetFolder)) {
            result.error = WriteFailed;
            return result;
        }
        QFile::setPermissions(aTargetFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QDir target(aTargetFolder);
    // Ends the extraction with an error and undoes it. Since TargetUsable found the folder empty,
    // everything in it can go. The file and byte counts from Check stay in the result, but the
    // hashes are cleared, as their files no longer exist.
    auto fail = [&](Error aError, const QString& aEntry) {
        result.error = aError;
        result.entry = aEntry;
        result.sha256.clear();
        // Remove what was written; the folder itself only when made here.
        for (const QString& name : target.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString path = target.filePath(name);
            // A link to a folder is removed as a link; its content is not followed.
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
        if (created)
            target.rmdir(target.absolutePath());
        return result;
    };

    QuaZip zip(aArchive);
    zip.setAutoClose(false);
    if (!zip.open(QuaZip::mdUnzip))
        return fail(CannotOpen, QString());
    // The total that passed the limit in Check becomes the budget for the bytes really unpacked.
    const qint64 declaredTotal = result.bytes;
    qint64 written = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return fail(Corrupt, QString());
        // The entry list was checked, but the archive is read again here:
        // check each entry once more as it is met.
        const quint32 type = UnixMode(info) & kTypeMask;
        if (!IsSafeEntryName(info.name))
            return fail(BadEntryName, info.name);
        if (type == kLink || info.isSymbolicLink())
            return fail(LinkEntry, info.name);
        if (type != 0 && type != kRegular && type != kFolder)
            return fail(SpecialEntry, info.name);
        const QString path = QDir::cleanPath(target.absoluteFilePath(info.name));
        // A second barrier after the name test. The added slash matters: for the target /t/a, the
        // path /t/ab would otherwise match. An entry named "." cleans to the target itself and is
        // refused too.
        if (!path.startsWith(target.absolutePath() + QLatin1Char('/')))
            return fail(BadEntryName, info.name);
        if (IsFolderEntry(info)) {
            if (!QDir().mkpath(path))
                return fail(WriteFailed, info.name);
            continue;
        }
        const QString parent = QFileInfo(path).absolutePath();
        // An archive may hold a file without an entry for its folder, so the parent is made on
        // demand.
        if (QFileInfo(parent).isSymLink() || !QDir().mkpath(parent))
            return fail(WriteFailed, info.name);
        // The folder began empty, so an existing path means a repeated name, also in another
        // spelling such as "a/b" and "a/./b". The link test catches a link to nothing, for which
        // exists() is false.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return fail(BadEntryName, info.name);
        QuaZipFile in(&zip);
        if (!in.open(QIODevice::ReadOnly))
            return fail(Corrupt, info.name);
        QFile out(path);
        // NewOnly makes the open fail if the file has appeared since the test above, instead of
        // overwriting it.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return fail(WriteFailed, info.name);
        const qint64 declared = qint64(info.uncompressedSize);
        qint64 entryBytes = 0;
        QCryptographicHash sha256(QCryptographicHash::Sha256);
        char buffer[65536];
        for (;;) {
            const qint64 n = in.read(buffer, sizeof buffer);
            if (n < 0)
                return fail(Corrupt, info.name);
            if (n == 0)
                break;
            entryBytes += n;
            written += n;
            // Tested before the write, because the declared size is only a claim. If 70000 bytes
            // are declared and reads return 65536 and then 8000, the sum of 73536 stops the
            // extraction with the second block unwritten.
            if (entryBytes > declared || written > declaredTotal)
                return fail(Corrupt, info.name);
            if (out.write(buffer, n) != n)
                return fail(WriteFailed, info.name);
            sha256.addData(buffer, int(n));
        }
        in.close();
        // The checksum verdict comes with the closing, so the error is read after close(). The
        // size test catches an entry that ends short of its declared length.
        if (in.getZipError() != UNZ_OK || entryBytes != declared)
            return fail(Corrupt, info.name);
        // Buffered bytes may reach the disk only now, so a full disk can still show here.
        if (!out.flush())
            return fail(WriteFailed, info.name);
        out.close();
        // Only the owner's execute bit is taken from the archive: 0100755 ends as 0755 and 0100644
        // as 0644. Other mode bits are dropped, and an entry without a Unix mode is not
        // executable.
        const bool executable = UnixMode(info) & 0100;
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                                         | QFile::ReadGroup | QFile::ReadOther;
        if (executable)
            permissions |= QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
        out.setPermissions(permissions);
        // The key is the cleaned path relative to the target, so an entry "./a//b" is found under
        // "a/b".
        result.sha256.insert(target.relativeFilePath(path), sha256.result().toHex());
    }
    // goToNextFile returns false both at the end and on an error; this tells a damaged directory
    // from a finished one.
    if (zip.getZipError() != UNZ_OK)
        return fail(Corrupt, QString());
    result.entry.clear();
    return result;
}
