/*
 * Serves the file backend calls by passing each one straight to a single QFile, whose results and
 * error state are returned unchanged. Data moves through the public QFile::read and QFile::write,
 * so QFile's own buffering and position apply and seek affects the next transfer. Because error()
 * reads the same QFile, it describes the operations made through this object.
 */
#include "NativeFile.h"

NativeFile::NativeFile(const QString& name)
    : iFile(name)
{
}

bool NativeFile::exists() const { return iFile.exists(); }
QString NativeFile::fileName() const { return iFile.fileName(); }
bool NativeFile::open(QIODevice::OpenMode mode) { return iFile.open(mode); }
bool NativeFile::flush() { return iFile.flush(); }
qint64 NativeFile::readData(char* data, qint64 maxSize) { return iFile.read(data, maxSize); }
qint64 NativeFile::writeData(const char* data, qint64 size) { return iFile.write(data, size); }
bool NativeFile::remove() { return iFile.remove(); }
qint64 NativeFile::size() const { return iFile.size(); }
void NativeFile::close() { iFile.close(); }
bool NativeFile::setPermissions(QFileDevice::Permissions permissions) { return iFile.setPermissions(permissions); }
QFileDevice::Permissions NativeFile::permissions() const { return iFile.permissions(); }
bool NativeFile::seek(qint64 pos) { return iFile.seek(pos); }
bool NativeFile::isSequential() const { return iFile.isSequential(); }
bool NativeFile::resize(qint64 size) { return iFile.resize(size); }
QFileDevice::FileError NativeFile::error() const { return iFile.error(); }
