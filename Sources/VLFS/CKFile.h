#pragma once

#include "VLFSExport.h"

#include <QFileDevice>
#include <QString>

class IFileInstance;

// The layer's work-alike of QFile for native files, files inside a mounted
// card image ("ext%1:/...") and files of a union volume ("union%1:/...").
//
// A CKFile is a QFileDevice, so it plugs into everything that takes an I/O
// device, but the file work is done by one file backend, chosen from the name
// by FileSystemFactory::CreateFile. open, seek and close act on the backend
// and on the device part (open mode, buffer, position) together; reads and
// writes reach the backend through readData/writeData, line reads included;
// pos and atEnd are the plain QIODevice answers over size(). The destructor
// closes an open file.
//
// QFileDevice members that are not virtual go to QFileDevice's own (absent)
// file engine and must not be called through a QFileDevice pointer: flush,
// error, unsetError, handle, map, unmap, fileTime, setFileTime. CKFile's own
// flush and error hide the first two and answer from the backend.
//
// Not locked: one thread at a time.
class VLFS_EXPORT CKFile : public QFileDevice
{
    Q_OBJECT

public:
    CKFile();
    explicit CKFile(const QString& name);
    ~CKFile() override;

    // An empty name changes nothing. Otherwise an open file is closed and the
    // backend replaced by one for the new name.
    void setFileName(const QString& name);
    CKFile& operator=(const QString& name);
    CKFile& operator=(const CKFile& other);

    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    bool isSequential() const override;
    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    QString fileName() const override;
    bool resize(qint64 size) override;
    QFileDevice::Permissions permissions() const override;
    bool setPermissions(QFileDevice::Permissions permissions) override;

    bool exists() const;
    bool flush();
    // Removes the file through the backend; an open file is not closed first.
    bool remove();
    // The backend's error, not the device part's.
    QFileDevice::FileError error() const;

    // Copies this file's bytes, from its start, to newName, which is opened
    // for writing and truncated, and closes both afterwards (this file too). False when this
    // file does not exist, when either side cannot be opened, when newName is
    // this very file, or when fewer bytes than the size could be read or
    // written (the error string then says which).
    bool copy(const QString& newName);
    // A plain rename between two native names; across or inside card-image
    // and union volumes, a copy followed by removing this file. On success the
    // facade names the new file.
    bool rename(const QString& newName);

    static bool exists(const QString& name);
    static bool remove(const QString& name);
    static bool rename(const QString& oldName, const QString& newName);
    static bool copy(const QString& fileName, const QString& newName);
    static bool resize(const QString& name, qint64 size);
    static bool setPermissions(const QString& name, QFileDevice::Permissions permissions);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;
    // QFileDevice's line reading needs a file engine of its own; lines are
    // read through readData instead.
    qint64 readLineData(char* data, qint64 maxSize) override;

private:
    IFileInstance* iInstance = nullptr;
    // The name up to and including its first '/' (empty without one).
    QString iVolume;
};
