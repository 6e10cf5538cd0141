#include "UnionFSFile.h"

#include "FacadeTrace.h"
#include "UnionFileSystemManager.h"
#include "UnionLayer.h"

namespace {

QString CleanPathSimple(QString path)
{
    path.replace(QLatin1Char('\\'), UnionFileSystemManager::Separator());
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString Bit(bool value)
{
    return QString::number(value ? 1 : 0);
}

// The engine's open mode for a Qt open mode: 6 append, 3 read and write,
// 2 write, 1 read.
int VlfsMode(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::Append)
        return 6;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        return 3;
    if (mode & QIODevice::WriteOnly)
        return 2;
    return 1;
}

} // namespace

UnionFSFile::UnionFSFile(const QString& path)
    : iVolume(UnionFileSystemManager::GetVolume(path))
    , iRelativePath(CleanPathSimple(path.mid(iVolume.size())))
    , iLayers(UnionFileSystemManager::GetInstance()->GetVolumes(path))
{
    FACADE_TRACE("UnionFSFile::UnionFSFile", QStringLiteral("The path is %1").arg(path));
    for (const QString& root : iLayers) {
        const QString backing = UnionLayer::BackingPath(root, iRelativePath);
        if (UnionLayer::IsExt3(root)) {
            // PRE-MERGE: bind a card-image copy.
            continue;
        }
        // A host folder of that name counts, as QFile::exists says.
        if (QFile::exists(backing)) {
            iNative.reset(new QFile(backing));
            FACADE_TRACE("UnionFSFile::UnionFSFile", QStringLiteral("Using native file at %1").arg(backing));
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
    iNative.reset();
}

bool UnionFSFile::exists() const
{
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
    const int vlfsMode = VlfsMode(mode);
    const bool nativeExists = iNative && iNative->exists();
    if (nativeExists) {
        if (iNative->isOpen())
            iNative->close();
        const bool result = iNative->open(mode);
        FACADE_TRACE("UnionFSFile::open", QStringLiteral("native file, mode: %1, result: %2")
                                              .arg(uint(mode))
                                              .arg(Bit(result)));
        return result;
    }
    if (!(mode & QIODevice::WriteOnly))
        return false;
    return Create(mode, vlfsMode);
}

bool UnionFSFile::Create(QIODevice::OpenMode mode, int vlfsMode)
{
    for (const QString& root : iLayers) {
        const QString backing = UnionLayer::BackingPath(root, iRelativePath);
        if (UnionLayer::IsExt3(root)) {
            if (UnionLayer::IsReadOnly(root)) {
                FACADE_TRACE("UnionFSFile::open", QStringLiteral("read-only mount: %1").arg(root));
                continue;
            }
            // PRE-MERGE: create in a card-image layer.
            continue;
        }
        std::unique_ptr<QFile> file(new QFile(backing));
        const bool result = file->open(mode);
        FACADE_TRACE("UnionFSFile::open", QStringLiteral("Creating native: %1, mode: %2, result: %3")
                                              .arg(file->fileName())
                                              .arg(uint(mode))
                                              .arg(Bit(result)));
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
    if (iNative)
        return iNative->flush();
    return true;
}

qint64 UnionFSFile::readData(char* data, qint64 maxSize)
{
    FACADE_TRACE("UnionFSFile::readData", QString());
    if (iNative) {
        const qint64 count = iNative->read(data, maxSize);
        FACADE_TRACE("UnionFSFile::readData", QStringLiteral("read %1 bytes from native file").arg(count));
        return count;
    }
    return 0;
}

qint64 UnionFSFile::writeData(const char* data, qint64 size)
{
    if (iNative)
        return iNative->write(data, size);
    return 0;
}

bool UnionFSFile::remove()
{
    if (iNative && iNative->remove()) {
        Unbind();
        return true;
    }
    return false;
}

qint64 UnionFSFile::size() const
{
    if (iNative)
        return iNative->size();
    return 0;
}

void UnionFSFile::close()
{
    if (iNative)
        iNative->close();
}

bool UnionFSFile::setPermissions(QFileDevice::Permissions permissions)
{
    if (iNative)
        return iNative->setPermissions(permissions);
    return false;
}

QFileDevice::Permissions UnionFSFile::permissions() const
{
    if (iNative)
        return iNative->permissions();
    return {};
}

bool UnionFSFile::seek(qint64 pos)
{
    FACADE_TRACE("UnionFSFile::seek", QString());
    if (iNative)
        return iNative->seek(pos);
    return false;
}

bool UnionFSFile::isSequential() const
{
    const bool result = iNative ? iNative->isSequential() : true; // PRE-MERGE
    FACADE_TRACE("UnionFSFile::isSequential", QStringLiteral("the retval is %1").arg(Bit(result)));
    return result;
}

bool UnionFSFile::resize(qint64 size)
{
    FACADE_TRACE("UnionFSFile::resize", QString());
    if (iNative)
        return iNative->resize(size);
    return false;
}

QFileDevice::FileError UnionFSFile::error() const
{
    if (iNative)
        return iNative->error();
    return QFileDevice::NoError;
}

bool UnionFSFile::IsOpen() const
{
    if (iNative)
        return iNative->isOpen();
    return false;
}
