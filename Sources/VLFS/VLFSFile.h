#pragma once

#include "VLFSNode.h"

struct ext2_file;

// A regular file on a card-image volume, read and written through a
// libext2fs file handle: open (creating a missing file and its folders when
// the mode has the write bit), read, write, position, size, flush, close.
// Sizes and positions are 64-bit. Operations leave their VLFS::Error in
// lastError() (see VLFSNode); a short read is no failure.
//
// A node built on a folder's path does not exist (it detaches itself, and
// answers NoVLFS); only regular files are opened (a symbolic link or device
// entry gives OpenFailed).
//
// Threads: as VLFSNode — one thread at a time, blocking I/O.
class VLFS_EXPORT VLFSFile : public VLFSNode
{
public:
    VLFSFile(const QString& aPath, VLFS::OpenMode aMode);
    // Closes an open file first.
    ~VLFSFile() override;

    bool isDir() const override { return false; }
    bool isFile() const override { return true; }

    // Opens in aMode; opening an open file answers true and leaves FileOpen.
    bool open(VLFS::OpenMode aMode);
    // Applies the size the file reached, closes the handle and flushes the
    // file system. Always true; a failure shows in lastError().
    bool close();
    bool isOpen() const;
    bool canRead() const;
    bool canWrite() const;

    bool read(void* aBuffer, quint32 aLength, quint32& aCount);
    // True when at least one byte was written.
    bool write(const void* aData, quint32 aLength, quint32& aCount);
    quint64 tell() const;
    // aWhence: 0 from the start, 1 from the current position, 2 from the end
    // (anything else counts as 0).
    bool seek(quint64 aPosition, int aWhence);
    // The open file's size; 0 while closed.
    quint64 size() const override;
    // Sets the size; a closed file is opened for the change and closed again.
    bool setSize(quint64 aSize);
    // Writes back the handle's buffer.
    void flush() override;

    bool chmod(quint16 aMode) override;
    bool rename(const QString& aNewPath) override;
    bool remove() override;

protected:
    void Detach() override;

private:
    void ApplySizeAndClose();

    quint32 iInode = 0;
    struct ext2_file* iHandle = nullptr;
    quint64 iRecordedSize = 0;
    quint64 iSizeAtOpen = 0;
};
