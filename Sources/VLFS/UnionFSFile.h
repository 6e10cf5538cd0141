#pragma once

#include "IFileInstance.h"

#include <QFile>
#include <QStringList>

#include <memory>

class VLFSFile;

// File backend for files of a union volume ("union%1:/..."). When made, it
// binds to the copy of the file in the first layer that holds it (a VLFSFile
// in a card-image layer, a QFile in a host folder) and from then on every
// operation goes to that one copy. Only open can bind a file that no layer
// held: with WriteOnly (also within ReadWrite) it creates the file in the
// first layer, in order, that accepts it (read-only card-image layers are
// passed over). A truncating open of a card-image copy removes it and makes it
// anew in the first layer that accepts it; a host copy is truncated in place.
// remove deletes only the bound copy. With nothing bound, isSequential and
// flush answer true, error NoError, fileName the union path, everything else
// false, 0 or nothing. Not locked: one thread at a time.
class VLFS_EXPORT UnionFSFile : public IFileInstance
{
public:
    explicit UnionFSFile(const QString& path);
    ~UnionFSFile() override;

    bool exists() const override;
    QString fileName() const override;
    bool open(QIODevice::OpenMode mode) override;
    bool flush() override;
    // A failed card-image read or write answers 0, never -1.
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;
    bool remove() override;
    qint64 size() const override;
    void close() override;
    bool setPermissions(QFileDevice::Permissions permissions) override;
    QFileDevice::Permissions permissions() const override;
    bool seek(qint64 pos) override;
    bool isSequential() const override;
    bool resize(qint64 size) override;
    QFileDevice::FileError error() const override;

    bool IsOpen() const;

private:
    void Unbind();
    bool Create(QIODevice::OpenMode mode, int vlfsMode);

    QString iVolume;
    QString iRelativePath;
    QStringList iLayers;
    std::unique_ptr<VLFSFile> iExt3;
    std::unique_ptr<QFile> iNative;
};
