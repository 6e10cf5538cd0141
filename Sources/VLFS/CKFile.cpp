/*
 * Makes a file backend usable as a Qt I/O device. There are two halves to keep in step: the
 * backend in iInstance, which does the file work, and the QIODevice part, which holds open mode,
 * buffer and position. open, seek and close therefore act on both, while QIODevice's read and
 * write come back through readData and writeData. copy drives a second CKFile as its target, and
 * rename uses either a native rename or copy plus remove. The static methods work through a
 * temporary CKFile.
 */
#include "CKFile.h"

#include "FacadeTrace.h"
#include "FileSystemFactory.h"
#include "IFileInstance.h"
#include "UnionFileSystemManager.h"
#include "VLFSFileSystem.h"
#include "CKFileInfo.h"

#include <QByteArray>
#include <QFile>

#include <memory>

namespace {
// Bytes moved per step of copy, and the size of its heap buffer.
constexpr qint64 kCopyChunk = 16384;

// True for a path in a union volume or a card image; rename must not hand such a path to QFile.
bool IsVolumePath(const QString& path)
{
    return UnionFileSystemManager::CanHandlePath(path) || VLFSFileSystem::IsExt3Image(path);
}

// Two names of one file: the same name, or the same canonical path.
bool SameFile(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QString canonical = CKFileInfo(a).canonicalFilePath();
    // A canonical path is empty when the file does not exist. Without the empty test, two missing
    // files would pass for the same one.
    return !canonical.isEmpty() && canonical == CKFileInfo(b).canonicalFilePath();
}
} // namespace

CKFile::CKFile()
    : iInstance(FileSystemFactory::CreateFile(QString()))
{
}

CKFile::CKFile(const QString& name)
{
    // setFileName ignores an empty name and would leave iInstance null, so the backend for that
    // case is made here.
    if (name.isEmpty())
        iInstance = FileSystemFactory::CreateFile(QString());
    else
        setFileName(name);
}

CKFile::~CKFile()
{
    // QFileDevice's own destructor would close through a file engine that a
    // CKFile does not have.
    if (isOpen())
        close();
    // Only after close, which still calls the backend.
    delete iInstance;
}

void CKFile::setFileName(const QString& name)
{
    if (name.isEmpty())
        return;
    // Kept for rename, which tests this prefix rather than the full name: "ext1:/a/b.jpg" leaves
    // "ext1:/".
    iVolume = UnionFileSystemManager::GetVolume(name);
    if (iInstance) {
        // An open file is closed while its old backend still exists, since close goes through it.
        if (isOpen())
            close();
        delete iInstance;
    }
    iInstance = FileSystemFactory::CreateFile(name);
}

CKFile& CKFile::operator=(const QString& name)
{
    FACADE_TRACE("CKFile::operator=::QString", QStringLiteral("The path is %1").arg(name));
    setFileName(name);
    return *this;
}

// Takes over the name only: the new backend is not opened, and mode and position stay with the
// other file. If the other has no name, this file is left unchanged.
CKFile& CKFile::operator=(const CKFile& other)
{
    const QString otherName = other.fileName();
    FACADE_TRACE("CKFile::operator=::CKFileInfo", QStringLiteral("The file name is %1").arg(otherName));
    setFileName(otherName);
    return *this;
}

bool CKFile::open(QIODevice::OpenMode mode)
{
    // The backend goes first, so when it refuses, the device part stays closed and isOpen() keeps
    // answering false.
    const bool result = iInstance->open(mode);
    if (!result)
        return false;
    // As with QFile, appending implies writing, from the end.
    QIODevice::open(mode & QIODevice::Append ? mode | QIODevice::WriteOnly : mode);
    if ((mode & QIODevice::Append) && !isSequential())
        seek(size());
    return true;
}

void CKFile::close()
{
    iInstance->close();
    // QIODevice's close is called directly, because QFileDevice's would go to a file engine that
    // is not there.
    QIODevice::close();
}

bool CKFile::isSequential() const { return iInstance->isSequential(); }
qint64 CKFile::pos() const { return QIODevice::pos(); }
qint64 CKFile::size() const { return iInstance->size(); }

bool CKFile::seek(qint64 pos)
{
    // The device position moves only once the backend has agreed, so a refused seek leaves pos()
    // where it was.
    const bool result = iInstance->seek(pos);
    if (result)
        QIODevice::seek(pos);
    return result;
}

bool CKFile::atEnd() const { return QIODevice::atEnd(); }
QString CKFile::fileName() const { return iInstance->fileName(); }
bool CKFile::resize(qint64 size) { return iInstance->resize(size); }
QFileDevice::Permissions CKFile::permissions() const { return iInstance->permissions(); }
bool CKFile::setPermissions(QFileDevice::Permissions permissions) { return iInstance->setPermissions(permissions); }
bool CKFile::exists() const { return iInstance->exists(); }
bool CKFile::flush() { return iInstance->flush(); }
bool CKFile::remove() { return iInstance->remove(); }
QFileDevice::FileError CKFile::error() const { return iInstance->error(); }

qint64 CKFile::readData(char* data, qint64 maxSize)
{
    FACADE_TRACE("CKFile::readData", QStringLiteral("max bytes to read %1").arg(maxSize));
    return iInstance->readData(data, maxSize);
}

qint64 CKFile::writeData(const char* data, qint64 size)
{
    FACADE_TRACE("CKFile::writeData", QStringLiteral("max bytes to write %1").arg(size));
    return iInstance->writeData(data, size);
}

qint64 CKFile::readLineData(char* data, qint64 maxSize)
{
    return QIODevice::readLineData(data, maxSize);
}

bool CKFile::copy(const QString& newName)
{
    CKFile target(newName);
    // Tested before the target is opened, so a missing source neither creates nor empties the
    // target.
    if (!iInstance->exists())
        return false;
    // Opening the target for writing would truncate this very file.
    if (SameFile(target.fileName(), fileName())) {
        setErrorString(QStringLiteral("Destination file is the same file."));
        return false;
    }
    // The whole file, also when it was open and read from before.
    if (isOpen() ? !seek(0) : !open(QIODevice::ReadOnly))
        return false;
    const qint64 total = size();
    // Truncate: an existing target longer than the source must not keep its
    // old tail.
    const QIODevice::OpenMode targetMode = QIODevice::WriteOnly | QIODevice::Truncate;
    if (!target.iInstance->open(targetMode))
        return false;
    // The device half needs opening too; without it target.write would refuse to write.
    target.QIODevice::open(targetMode);

    const std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    qint64 written = 0;
    while (written < total) {
        // The last chunk is whatever remains: 40000 bytes go as 16384, 16384 and 7232.
        const qint64 chunk = qMin(total - written, kCopyChunk);
        // A short read counts as an error, since the size promised these bytes.
        if (read(buffer.get(), chunk) != chunk) {
            FACADE_WARNING("CKFile::copy", QStringLiteral("error: readError"));
            setErrorString(QStringLiteral(
                "An error has occurred: the bytes read does not match the requested bytes to read"));
            break;
        }
        const qint64 count = target.write(buffer.get(), chunk);
        if (count != chunk) {
            FACADE_WARNING("CKFile::copy", QStringLiteral("error: writeError"));
            setErrorString(QStringLiteral(
                "An error has occurred: the bytes written does not match the requested bytes to write"));
            // Bytes of a partial write are counted, while a -1 for an error must not be subtracted
            // from the total.
            if (count > 0)
                written += count;
            break;
        }
        written += count;
    }
    // The size is asked again while the source is still open, so a file that changed length
    // meanwhile yields false. An empty file skips the loop and succeeds with 0 == 0, leaving an
    // empty target.
    const bool result = written == size();
    target.iInstance->close();
    target.QIODevice::close();
    close();
    return result;
}

bool CKFile::rename(const QString& newName)
{
    bool result = false;
    // The two routes treat an existing target differently: QFile::rename refuses it, whereas copy
    // truncates and replaces it.
    if (!IsVolumePath(iVolume) && !IsVolumePath(newName)) {
        result = QFile::rename(fileName(), newName);
    } else {
        result = copy(newName);
        // Removal goes through a fresh backend for the old name. If it fails, the result is false,
        // both files exist and this object keeps the old name.
        if (result)
            result = CKFile(fileName()).iInstance->remove();
    }
    if (result)
        setFileName(newName);
    return result;
}

bool CKFile::exists(const QString& name)
{
    return CKFile(name).exists();
}

bool CKFile::remove(const QString& name)
{
    return !name.isEmpty() && CKFile(name).iInstance->remove();
}

bool CKFile::rename(const QString& oldName, const QString& newName)
{
    if (oldName.isEmpty() || newName.isEmpty())
        return false;
    return CKFile(oldName).rename(newName);
}

bool CKFile::copy(const QString& fileName, const QString& newName)
{
    CKFile source(fileName);
    // Opening both halves here makes isOpen() true, so the member copy rewinds instead of opening
    // again.
    if (!source.iInstance->open(QIODevice::ReadOnly))
        return false;
    source.QIODevice::open(QIODevice::ReadOnly);
    return source.copy(newName);
}

bool CKFile::resize(const QString& name, qint64 size)
{
    return !name.isEmpty() && CKFile(name).iInstance->resize(size);
}

bool CKFile::setPermissions(const QString& name, QFileDevice::Permissions permissions)
{
    CKFile file(name);
    // A missing file gives false without the backend being asked to set anything.
    return file.iInstance->exists() && file.iInstance->setPermissions(permissions);
}
