#pragma once

#include "VLFSFileInfo.h"
#include "VLFSNode.h"

#include <QList>

// A folder on a card-image volume: listing, creation (with its missing
// parents, VLFSNode::create), removal of an empty folder, rename within its
// parent (the new path ends with '/'), and mode changes.
//
// A node built on a file's path does not exist (it detaches itself and
// answers NoVLFS).
//
// Threads: as VLFSNode — one thread at a time, blocking I/O.
class VLFS_EXPORT VLFSDir : public VLFSNode
{
public:
    VLFSDir(const QString& aPath, VLFS::OpenMode aMode);
    ~VLFSDir() override;

    bool isDir() const override { return true; }
    bool isFile() const override { return false; }

    // The folder's regular files and folders in the order of the folder,
    // "." and ".." included, as records whose folder is "/" and whose name is
    // the entry's. Symbolic links and other entries are left out. Empty on
    // failure (NoVLFS, NodeDoesNotExist, ListFailed).
    QList<VLFSFileInfo> entryList() const;
    // The sum of the listed entries' sizes.
    quint64 size() const override;

    bool chmod(quint16 aMode) override;
    bool rename(const QString& aNewPath) override;
    bool remove() override;
};
