/*
 * Gives one file of a card image the usual open, read, write and close calls and turns the
 * engine's modes, errors and permissions into their Qt counterparts and back. The work goes
 * through a file node that exists only while the file does: the constructor sets it for an
 * existing file, Create for a new one, and a removal drops it. Without a node most calls simply
 * fail, and error() falls back on the error kept from Create. Calls that change data or size set
 * an error on the node when the volume is read-only.
 */
#include "EXT3FSFile.h"

#include "FacadeTrace.h"
#include "VLFSFile.h"
#include "VLFSFileSystem.h"

#include <limits>

namespace {

// One request to the engine moves at most 4 GiB - 1 bytes.
quint32 Count(qint64 length)
{
    // A length of 5368709120 is cut to 4294967295, so callers have to go by the count they get
    // back. A negative length would wrap to a large one; readData and writeData ask for more than
    // 0 first.
    return quint32(qMin<qint64>(length, std::numeric_limits<quint32>::max()));
}

} // namespace

EXT3FSFile::EXT3FSFile(const QString& path)
    : iMountPoint(VLFSFileSystem::GetVolume(path))
    , iRelativePath(path.mid(iMountPoint.size()))
{
    const char* function = "EXT3FSFile::EXT3FSFile";
    FACADE_TRACE(function, QStringLiteral("The path is %1").arg(path));
    iRelativePath.replace(QLatin1Char('\\'), VLFSFileSystem::Separator());
    // One slash at each end goes, so that the volume name, which ends with '/', and the path join
    // cleanly: "ext00:/a/f.txt/" leaves "a/f.txt".
    if (iRelativePath.startsWith(QLatin1Char('/')))
        iRelativePath.remove(0, 1);
    if (iRelativePath.endsWith(QLatin1Char('/')))
        iRelativePath.chop(1);
    FACADE_TRACE(function, QStringLiteral("The mount point is %1, path is %2").arg(iMountPoint, iRelativePath));
    const QString full = iMountPoint + iRelativePath;
    if (VLFSFileSystem::IsExt3Image(full)) {
        std::unique_ptr<VLFSFile> node(new VLFSFile(full, VLFS::ReadMode));
        // A missing file, or a path that names a folder, leaves the node null; open() reads that
        // as a file still to be made.
        if (node->isFile() && node->exists()) {
            iNode = std::move(node);
            FACADE_TRACE(function, QStringLiteral("Using ext3 file at %1").arg(full));
        }
    }
}

EXT3FSFile::~EXT3FSFile() = default;

bool EXT3FSFile::IsReadOnlyVolume() const
{
    return VLFSFileSystem::GetInstance()->IsReadOnly(iMountPoint);
}

bool EXT3FSFile::exists() const
{
    FACADE_TRACE("EXT3FSFile::exists", QString());
    return iNode && iNode->exists();
}

QString EXT3FSFile::fileName() const
{
    return iMountPoint + iRelativePath;
}

// Picks the engine mode, then takes one of three ways: open the existing node, remove and make the
// file anew for Truncate, or make a missing one. Contents are dropped only when Truncate is given;
// WriteOnly alone keeps them.
bool EXT3FSFile::open(QIODevice::OpenMode flags)
{
    const char* function = "EXT3FSFile::open";
    VLFS::OpenMode mode = VLFS::ReadMode;
    if (flags & QIODevice::WriteOnly) {
        mode = VLFS::WriteMode;
        FACADE_TRACE(function, QStringLiteral("file is writable"));
    }
    if (flags & QIODevice::ReadOnly) {
        FACADE_TRACE(function, QStringLiteral("file can be read"));
        mode = VLFS::ReadMode;
        if (flags & QIODevice::WriteOnly) {
            mode = VLFS::ReadWriteMode;
            FACADE_TRACE(function, QStringLiteral("file can be read and written"));
        }
    }
    // Comes last because it overrides the mode chosen from the read and write flags.
    if (flags & QIODevice::Append)
        mode = VLFS::WriteAppendMode;

    if (iNode) {
        // Opening again starts over on the same node, so the earlier opening is ended first.
        if (iNode->isOpen())
            iNode->close();
        if (!(flags & QIODevice::Truncate)) {
            bool result = iNode->open(mode);
            // The engine does not append by itself: start at the end.
            if (result && (flags & QIODevice::Append))
                result = iNode->seek(0, 2);
            FACADE_TRACE(function, QStringLiteral("vlfs file, mode: %1, result: %2").arg(int(mode)).arg(FacadeBit(result)));
            return result;
        }
        FACADE_TRACE(function, QStringLiteral("Truncate the file"));
        // Tested before the removal, since truncating works by deleting the file and making it
        // again.
        if (VLFSFileSystem::GetInstance()->IsReadOnly(iNode->volumeName())) {
            iNode->SetLastError(VLFS::FileOpen);
            return false;
        }
        iNode->SetOpenMode(mode);
        if (!iNode->remove()) {
            FACADE_WARNING(function, QStringLiteral("Failed to remove the file: ") + iNode->fullPathName());
            return false;
        }
        // The old node stands for a removed file. If Create now fails, the object has no node and
        // error() reports what Create kept.
        iNode.reset();
    } else if (!(flags & QIODevice::WriteOnly)) {
        // A missing file is not made for reading.
        return false;
    }
    return Create(mode);
}

// Makes the file, then opens it in the wanted mode. The node becomes the object's own only when
// both steps succeed.
bool EXT3FSFile::Create(VLFS::OpenMode mode)
{
    const char* function = "EXT3FSFile::open";
    const QString full = iMountPoint + iRelativePath;
    iCreateError = VLFS::NoError;
    if (!VLFSFileSystem::IsExt3Image(full))
        return false;
    if (IsReadOnlyVolume()) {
        FACADE_TRACE(function, QStringLiteral("read-only mount: %1").arg(iMountPoint));
        iCreateError = VLFS::FileSystemReadOnly;
        return false;
    }
    FACADE_TRACE(function, QStringLiteral("openning file %1").arg(full));
    std::unique_ptr<VLFSFile> node(new VLFSFile(full, VLFS::ReadWriteMode));
    if (!node->create() || !node->open(mode)) {
        // The node dies with this return, so its error is saved for error() to find.
        iCreateError = node->lastError();
        return false;
    }
    iNode = std::move(node);
    return true;
}

bool EXT3FSFile::flush()
{
    if (!iNode)
        return false;
    if (IsReadOnlyVolume()) {
        iNode->SetLastError(VLFS::WriteFailed);
        return false;
    }
    iNode->flush();
    return true;
}

// Returns 0 for the end of the file, a failed read and a file that is not open alike, and never a
// negative number.
qint64 EXT3FSFile::readData(char* data, qint64 maxSize)
{
    FACADE_TRACE("EXT3FSFile::readData", QStringLiteral("Bytes to read %1").arg(maxSize));
    quint32 count = 0;
    if (iNode && iNode->canRead() && maxSize > 0 && iNode->read(data, Count(maxSize), count))
        return qint64(count);
    return 0;
}

qint64 EXT3FSFile::writeData(const char* data, qint64 size)
{
    quint32 count = 0;
    if (iNode && iNode->canWrite() && size > 0 && iNode->write(data, Count(size), count))
        return qint64(count);
    return 0;
}

// Removes the file from the image. On success the node goes too, so exists() is false from then
// on.
bool EXT3FSFile::remove()
{
    const char* function = "EXT3FSFile::remove";
    if (!iNode)
        return false;
    const QString full = iMountPoint + iRelativePath;
    bool result = false;
    if (IsReadOnlyVolume()) {
        iNode->SetLastError(VLFS::WriteFailed);
        FACADE_TRACE(function, QStringLiteral("image is read only %1").arg(full));
    } else {
        // Closes this object's own opening before a second node, made for writing, deletes the
        // same path.
        if (iNode->isOpen())
            iNode->close();
        VLFSFile node(full, VLFS::WriteMode);
        FACADE_TRACE(function, QStringLiteral("path to remove %1").arg(full));
        result = node.remove();
        if (result)
            iNode.reset();
        else
            iNode->SetLastError(node.lastError());
    }
    FACADE_TRACE(function, QStringLiteral("retval is %1").arg(FacadeBit(result)));
    return result;
}

// An open file is asked directly and stays open. A closed one is opened for reading just for the
// question and closed again; 0 also stands for a file that is missing or cannot be opened.
qint64 EXT3FSFile::size() const
{
    if (!iNode)
        return 0;
    if (iNode->isOpen())
        return qint64(iNode->size());
    if (!iNode->open(VLFS::ReadMode))
        return 0;
    const qint64 result = qint64(iNode->size());
    iNode->close();
    return result;
}

void EXT3FSFile::close()
{
    if (iNode)
        iNode->close();
}

bool EXT3FSFile::setPermissions(QFileDevice::Permissions permissions)
{
    // An empty set is refused, so this call cannot take away all permissions.
    if (!permissions || !iNode)
        return false;
    return iNode->chmod(ToUnixMode(permissions));
}

QFileDevice::Permissions EXT3FSFile::permissions() const
{
    if (!iNode)
        return {};
    return VLFSFileSystem::GetPermissions(iMountPoint + iRelativePath);
}

bool EXT3FSFile::seek(qint64 pos)
{
    FACADE_TRACE("EXT3FSFile::seek", QString());
    // 0 counts from the start, as 2 in open() counts from the end. A negative position is stopped
    // before the cast, where -1 would become the largest 64-bit value.
    return iNode && pos >= 0 && iNode->seek(quint64(pos), 0);
}

bool EXT3FSFile::isSequential() const
{
    return false;
}

bool EXT3FSFile::resize(qint64 size)
{
    FACADE_TRACE("EXT3FSFile::resize", QString());
    // The sign is tested before the cast to unsigned, which would turn a negative size into a huge
    // one.
    if (!iNode || size < 0)
        return false;
    if (IsReadOnlyVolume()) {
        iNode->SetLastError(VLFS::SetFileSizeFailed);
        return false;
    }
    return iNode->setSize(quint64(size));
}

QFileDevice::FileError EXT3FSFile::error() const
{
    // The node's own error counts as long as there is a node; the one from Create matters only
    // when none was made.
    return ToFileError(iNode ? iNode->lastError() : iCreateError);
}

bool EXT3FSFile::IsOpen() const
{
    FACADE_TRACE("EXT3FSFile::IsOpen", QString());
    return iNode && iNode->isOpen();
}

// The engine's error number is the index, so the order of the table is its meaning: 12 gives
// PermissionsError and 27 gives PositionError. An entry put in the middle would shift all that
// follow. Numbers outside 0 to 39 give FatalError.
QFileDevice::FileError EXT3FSFile::ToFileError(int vlfsError)
{
    using F = QFileDevice;
    static const F::FileError kTable[40] = {
        F::NoError,          F::FatalError,       F::ResourceError,    F::ResourceError,    F::ResourceError,
        F::ResourceError,    F::ResourceError,    F::ResourceError,    F::RemoveError,      F::RenameError,
        F::RenameError,      F::OpenError,        F::PermissionsError, F::ResourceError,    F::ResourceError,
        F::ResourceError,    F::ResourceError,    F::OpenError,        F::OpenError,        F::OpenError,
        F::OpenError,        F::FatalError,       F::ResourceError,    F::OpenError,        F::ReadError,
        F::ReadError,        F::ReadError,        F::PositionError,    F::ResizeError,      F::PermissionsError,
        F::ResourceError,    F::UnspecifiedError, F::RemoveError,      F::RemoveError,      F::WriteError,
        F::WriteError,       F::WriteError,       F::ResourceError,    F::ResourceError,    F::ResourceError,
    };
    if (vlfsError < 0 || vlfsError >= 40)
        return F::FatalError;
    return kTable[vlfsError];
}

// Builds the nine Unix permission bits in octal. ReadOwner, WriteOwner, ReadGroup and ReadOther
// give 0400 + 0200 + 0040 + 0004 = 0644. Qt's owner and user flags share one bit, as Unix has only
// the owner.
quint16 EXT3FSFile::ToUnixMode(QFileDevice::Permissions p)
{
    quint16 mode = 0;
    if (p & (QFileDevice::ReadOwner | QFileDevice::ReadUser))
        mode |= 0400;
    if (p & (QFileDevice::WriteOwner | QFileDevice::WriteUser))
        mode |= 0200;
    if (p & (QFileDevice::ExeOwner | QFileDevice::ExeUser))
        mode |= 0100;
    if (p & QFileDevice::ReadGroup)
        mode |= 0040;
    if (p & QFileDevice::WriteGroup)
        mode |= 0020;
    if (p & QFileDevice::ExeGroup)
        mode |= 0010;
    if (p & QFileDevice::ReadOther)
        mode |= 0004;
    if (p & QFileDevice::WriteOther)
        mode |= 0002;
    if (p & QFileDevice::ExeOther)
        mode |= 0001;
    return mode;
}
