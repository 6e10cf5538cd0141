#pragma once

#include "IFileInstance.h"

#include <QFile>

// File backend for host files: a QFile on the name given at construction;
// reads and writes go through the QFile's own position. Destroying the
// backend closes an open file.
class VLFS_EXPORT NativeFile : public IFileInstance
{
public:
    explicit NativeFile(const QString& name);

    bool exists() const override;
    QString fileName() const override;
    bool open(QIODevice::OpenMode mode) override;
    bool flush() override;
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

private:
    QFile iFile;
};
