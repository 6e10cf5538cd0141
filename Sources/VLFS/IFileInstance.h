#pragma once

#include "VLFSExport.h"

#include <QFileDevice>
#include <QIODevice>
#include <QString>

// A file backend behind the file facade CKFile: one per facade, chosen by
// FileSystemFactory::CreateFile from the name, owned by the facade and deleted
// through the virtual destructor. The backend keeps its own open state and its
// own read and write position; readData and writeData act at that position
// and advance it.
class VLFS_EXPORT IFileInstance
{
public:
    virtual bool exists() const = 0;
    virtual QString fileName() const = 0;
    virtual bool open(QIODevice::OpenMode mode) = 0;
    virtual bool flush() = 0;
    // Bytes read, -1 on an error (a backend may answer 0 instead).
    virtual qint64 readData(char* data, qint64 maxSize) = 0;
    // Bytes written, -1 on an error (a backend may answer 0 instead).
    virtual qint64 writeData(const char* data, qint64 size) = 0;
    virtual bool remove() = 0;
    virtual qint64 size() const = 0;
    virtual void close() = 0;
    virtual bool setPermissions(QFileDevice::Permissions permissions) = 0;
    virtual QFileDevice::Permissions permissions() const = 0;
    virtual bool seek(qint64 pos) = 0;
    virtual bool isSequential() const = 0;
    virtual bool resize(qint64 size) = 0;
    virtual QFileDevice::FileError error() const = 0;
    virtual ~IFileInstance() = default;
};
