/*
 * Gives access to one file of a union volume through whichever layer holds it. The constructor
 * binds the first match, as either iExt3 or iNative, and the other methods forward to the one that
 * is set; at most one is set at a time. With neither bound the file counts as missing until open
 * creates it. Create and remove are the steps that change the binding after construction, and both
 * go through Unbind.
 */
#include "UnionFSFile.h"

#include "EXT3FSFile.h"
#include "FacadeTrace.h"
#include "UnionFileSystemManager.h"
#include "UnionLayer.h"
#include "VLFSFile.h"
#include "VLFSFileSystem.h"

#include <limits>

namespace {

// The engine's open mode for a Qt open mode: 6 append, 3 read and write,
// 2 write, 1 read.
VLFS::OpenMode VlfsMode(QIODevice::OpenMode mode)
{
    // The order of the tests matters. Append usually comes together with WriteOnly, and ReadWrite
    // contains the WriteOnly bit, so the wider cases must be caught first.
    if (mode & QIODevice::Append)
        return VLFS::WriteAppendMode;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        return VLFS::ReadWriteMode;
    if (mode & QIODevice::WriteOnly)
        return VLFS::WriteMode;
    return VLFS::ReadMode;
}

// One request to the engine moves at most 4 GiB - 1 bytes.
quint32 Count(qint64 length)
{
    // A 5 GiB request (5368709120) is cut to 4294967295 bytes, and the caller sees a short count.
    // Zero and negative lengths are refused by the callers, since a negative one would turn into a
    // huge unsigned value.
    return quint32(qMin<qint64>(length, std::numeric_limits<quint32>::max()));
}

bool IsReadOnlyVolume(const QString& path)
{
    return VLFSFileSystem::GetInstance()->IsReadOnly(path);
}

} // namespace

UnionFSFile::UnionFSFile(const QString& path)
    : iVolume(UnionFileSystemManager::GetVolume(path))
    , iRelativePath(VLFSFileSystem::SimplePath(path.mid(iVolume.size())))
    , iLayers(UnionFileSystemManager::GetInstance()->GetVolumes(path))
{
    const char* function = "UnionFSFile::UnionFSFile";
    FACADE_TRACE(function, QStringLiteral("The path is %1").arg(path));
    // The layer order decides which copy is used: the loop stops at the first match, and copies in
    // later layers stay hidden.
    for (const QString& root : iLayers) {
        const QString backing = UnionLayer::BackingPath(root, iRelativePath);
        if (UnionLayer::IsExt3(root)) {
            // A folder of that name is passed over.
            std::unique_ptr<VLFSFile> file(new VLFSFile(backing, VLFS::ReadMode));
            if (file->isFile() && file->exists()) {
                iExt3 = std::move(file);
                FACADE_TRACE(function, QStringLiteral("Using ext3 file at %1").arg(backing));
                break;
            }
            continue;
        }
        // A host folder of that name counts, as QFile::exists says.
        if (QFile::exists(backing)) {
            iNative.reset(new QFile(backing));
            FACADE_TRACE(function, QStringLiteral("Using native file at %1").arg(backing));
            break;
        }
    }
}

UnionFSFile::~UnionFSFile()
{
    close();
}

void UnionFSFile::Unbind()
{
    iExt3.reset();
    iNative.reset();
}

bool UnionFSFile::exists() const
{
    if (iExt3)
        return iExt3->exists();
    if (iNative)
        return iNative->exists();
    return false;
}

QString UnionFSFile::fileName() const
{
    return iVolume + iRelativePath;
}

bool UnionFSFile::open(QIODevice::OpenMode mode)
{
    const char* function = "UnionFSFile::open";
    const VLFS::OpenMode vlfsMode = VlfsMode(mode);
    // Existence is asked again here, so a file that has vanished since it was bound is treated as
    // missing and may be created anew.
    const bool ext3Exists = iExt3 && iExt3->exists();
    const bool nativeExists = !ext3Exists && iNative && iNative->exists();
    bool create = false;
    if (ext3Exists) {
        // Opening again is allowed: the earlier session is closed first. The host branch below
        // does the same, as QFile refuses to open twice.
        if (iExt3->isOpen())
            iExt3->close();
        if (!(mode & QIODevice::Truncate)) {
            bool result = iExt3->open(vlfsMode);
            // The engine does not append by itself: start at the end.
            if (result && (mode & QIODevice::Append))
                result = iExt3->seek(0, 2);
            FACADE_TRACE(function, QStringLiteral("vlfs file, mode: %1, result: %2").arg(int(vlfsMode)).arg(FacadeBit(result)));
            return result;
        }
        // Truncation on a card image is done by removing the node and letting Create make a new
        // one.
        FACADE_TRACE(function, QStringLiteral("Truncate the file"));
        if (IsReadOnlyVolume(iExt3->volumeName()))
            return false;
        // The node was bound for reading; the removal needs the mode asked for.
        iExt3->SetOpenMode(vlfsMode);
        if (!iExt3->remove()) {
            FACADE_WARNING(function, QStringLiteral("Failed to remove the file: ") + iExt3->fullPathName());
            return false;
        }
        Unbind();
        create = true;
    } else if (nativeExists) {
        if (iNative->isOpen())
            iNative->close();
        const bool result = iNative->open(mode);
        FACADE_TRACE(function, QStringLiteral("native file, mode: %1, result: %2").arg(uint(mode)).arg(FacadeBit(result)));
        return result;
    } else {
        // ReadWrite includes the WriteOnly bit, so both may create the file. A missing file opened
        // just for reading fails.
        create = bool(mode & QIODevice::WriteOnly);
    }
    return create && Create(mode, vlfsMode);
}

bool UnionFSFile::Create(QIODevice::OpenMode mode, int vlfsMode)
{
    const char* function = "UnionFSFile::open";
    // Layers are tried in order until one accepts the new file; a failure moves on to the next.
    // The old binding is dropped only once a new file is open, so a round without success leaves
    // it untouched.
    for (const QString& root : iLayers) {
        const QString backing = UnionLayer::BackingPath(root, iRelativePath);
        if (UnionLayer::IsExt3(root)) {
            if (UnionLayer::IsReadOnly(root)) {
                FACADE_TRACE(function, QStringLiteral("read-only mount: %1").arg(root));
                continue;
            }
            // The node is made through a read-write object and then opened in the mode the caller
            // asked for.
            std::unique_ptr<VLFSFile> file(new VLFSFile(backing, VLFS::ReadWriteMode));
            if (file->create() && file->open(VLFS::OpenMode(vlfsMode))) {
                Unbind();
                iExt3 = std::move(file);
                return true;
            }
            continue;
        }
        std::unique_ptr<QFile> file(new QFile(backing));
        // QFile creates the file itself when it is opened for writing, so no separate create step
        // is needed.
        const bool result = file->open(mode);
        FACADE_TRACE(function, QStringLiteral("Creating native: %1, mode: %2, result: %3")
                                   .arg(file->fileName())
                                   .arg(uint(mode))
                                   .arg(FacadeBit(result)));
        if (result) {
            Unbind();
            iNative = std::move(file);
            return true;
        }
    }
    return false;
}

bool UnionFSFile::flush()
{
    if (iExt3) {
        iExt3->flush();
        return true;
    }
    if (iNative)
        return iNative->flush();
    return true;
}

qint64 UnionFSFile::readData(char* data, qint64 maxSize)
{
    const char* function = "UnionFSFile::readData";
    FACADE_TRACE(function, QString());
    if (iExt3) {
        quint32 count = 0;
        // The length is tested before Count converts it. A refused or failed card-image read gives
        // 0, while QFile::read reports an error as -1.
        if (!iExt3->canRead() || maxSize <= 0 || !iExt3->read(data, Count(maxSize), count))
            count = 0;
        FACADE_TRACE(function, QStringLiteral("read %1 bytes from ext3 file").arg(count));
        return qint64(count);
    }
    if (iNative) {
        const qint64 count = iNative->read(data, maxSize);
        FACADE_TRACE(function, QStringLiteral("read %1 bytes from native file").arg(count));
        return count;
    }
    return 0;
}

qint64 UnionFSFile::writeData(const char* data, qint64 size)
{
    if (iExt3) {
        quint32 count = 0;
        if (!iExt3->canWrite() || size <= 0 || !iExt3->write(data, Count(size), count))
            return 0;
        return qint64(count);
    }
    if (iNative)
        return iNative->write(data, size);
    return 0;
}

bool UnionFSFile::remove()
{
    if (iExt3 && !IsReadOnlyVolume(iExt3->volumeName())) {
        if (iExt3->isOpen())
            iExt3->close();
        // The bound object may have been made for reading, so the removal runs through a second
        // object in write mode. The first is closed beforehand.
        VLFSFile other(iExt3->fullPathName(), VLFS::WriteMode);
        if (other.remove()) {
            // Only the bound copy is removed. The object is unbound afterwards and does not look
            // for the name in other layers.
            Unbind();
            return true;
        }
        // The failure happened on the temporary object, so its code is carried over for error() to
        // report.
        iExt3->SetLastError(other.lastError());
    }
    if (iNative && iNative->remove()) {
        Unbind();
        return true;
    }
    return false;
}

qint64 UnionFSFile::size() const
{
    if (iExt3)
        return qint64(iExt3->size());
    if (iNative)
        return iNative->size();
    return 0;
}

void UnionFSFile::close()
{
    if (iExt3)
        iExt3->close();
    if (iNative)
        iNative->close();
}

bool UnionFSFile::setPermissions(QFileDevice::Permissions permissions)
{
    // An empty permission set is refused for card-image files without calling chmod.
    if (iExt3)
        return permissions && iExt3->chmod(EXT3FSFile::ToUnixMode(permissions));
    if (iNative)
        return iNative->setPermissions(permissions);
    return false;
}

QFileDevice::Permissions UnionFSFile::permissions() const
{
    if (iExt3)
        return VLFSFileSystem::GetPermissions(iExt3->fullPathName());
    if (iNative)
        return iNative->permissions();
    return {};
}

bool UnionFSFile::seek(qint64 pos)
{
    FACADE_TRACE("UnionFSFile::seek", QString());
    // Origin 0 counts from the start of the file, while open uses origin 2 for the end. A negative
    // position is refused before the cast to unsigned.
    if (iExt3)
        return pos >= 0 && iExt3->seek(quint64(pos), 0);
    if (iNative)
        return iNative->seek(pos);
    return false;
}

bool UnionFSFile::isSequential() const
{
    // Without a bound file the answer is true, so callers do not expect a seekable file.
    const bool result = iExt3 ? false : iNative ? iNative->isSequential() : true;
    FACADE_TRACE("UnionFSFile::isSequential", QStringLiteral("the retval is %1").arg(FacadeBit(result)));
    return result;
}

bool UnionFSFile::resize(qint64 size)
{
    FACADE_TRACE("UnionFSFile::resize", QString());
    if (iExt3) {
        if (IsReadOnlyVolume(iExt3->volumeName())) {
            // Set by hand because the engine is not called in this case, and error() would
            // otherwise have nothing about the refusal.
            iExt3->SetLastError(VLFS::SetFileSizeFailed);
            return false;
        }
        // The sign test comes before the cast, as -1 would become the largest 64-bit size.
        return size >= 0 && iExt3->setSize(quint64(size));
    }
    if (iNative)
        return iNative->resize(size);
    return false;
}

QFileDevice::FileError UnionFSFile::error() const
{
    // Engine error codes are translated to Qt's, so callers see one set of errors for both kinds
    // of layer.
    if (iExt3)
        return EXT3FSFile::ToFileError(iExt3->lastError());
    if (iNative)
        return iNative->error();
    return QFileDevice::NoError;
}

bool UnionFSFile::IsOpen() const
{
    if (iExt3)
        return iExt3->isOpen();
    if (iNative)
        return iNative->isOpen();
    return false;
}
