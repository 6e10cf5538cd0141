#pragma once

#include "IFileInstance.h"
#include "VLFSError.h"

#include <memory>

class VLFSFile;

// File backend for files inside a mounted card image ("ext%1:/...", path
// cleaned by the factory), over one VLFSFile node: present when the file
// existed when the object was made, or once this object created it.
//
// open maps the Qt flags to the engine's modes (ReadOnly 1, WriteOnly 2,
// ReadWrite 3, Append 6) and closes an open node first; with Append the
// position starts at the end (the engine itself does not append). A missing
// file is created when WriteOnly is set; Truncate removes an existing file
// and creates it anew, empty. Reads and writes act at the node's position
// and answer 0 on any failure, never -1.
//
// On a read-only volume nothing changes: a creating open fails, a truncating
// open fails with FileOpen (RenameError), flush and remove with WriteFailed
// (WriteError), resize with SetFileSizeFailed (ResizeError). error() maps the
// node's last engine error to QFileDevice::FileError (ToFileError); without a
// node it reports why the last creating open failed, else NoError.
//
// Not locked: one thread at a time, the volume's (see VLFSFileSystem).
class VLFS_EXPORT EXT3FSFile : public IFileInstance
{
public:
    explicit EXT3FSFile(const QString& path);
    ~EXT3FSFile() override;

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

    bool IsOpen() const;

    // The file error for an engine error code (values of 40 and above, and 1,
    // are FatalError).
    static QFileDevice::FileError ToFileError(int vlfsError);
    // The Unix permission bits for Qt permission flags (the owner and user
    // flags both give the owner bits).
    static quint16 ToUnixMode(QFileDevice::Permissions permissions);

private:
    bool IsReadOnlyVolume() const;
    bool Create(VLFS::OpenMode mode);

    QString iMountPoint;
    QString iRelativePath;
    std::unique_ptr<VLFSFile> iNode;
    // Why the last creating open failed, while there is no node.
    VLFS::Error iCreateError = VLFS::NoError;
};
