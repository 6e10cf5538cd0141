#pragma once

#include "VLFSExport.h"

#include <QFileInfoList>
#include <QString>

class VLFSNode;

// Questions asked of one volume path as a whole: free and used bytes of its
// volume, permissions, mode, owner and hard links. The engine holds one node
// for the path (a folder node when the path names a folder or ends with '/',
// else a file node), made whether or not the path exists. canHandle() is the
// layer's test for a volume path.
//
// Threads: an engine is made for one query on the calling thread and dropped
// at once; it follows its volume's one-thread-at-a-time rule
// (VLFSFileSystem). freeBytes() only reads the volume's superblock in memory.
class VLFS_EXPORT VLFSFileEngine
{
public:
    VLFSFileEngine();
    explicit VLFSFileEngine(const QString& aPath);
    virtual ~VLFSFileEngine();

    VLFSFileEngine(const VLFSFileEngine&) = delete;
    VLFSFileEngine& operator=(const VLFSFileEngine&) = delete;

    // Replaces the node with one for aPath (ext00: stands for ext00:/).
    void SetFileName(const QString& aPath);
    // At least 6 characters, the sixth ':', beginning with "ext".
    static bool canHandle(const QString& aPath);

    // For a folder of a mounted volume: the free bytes (reserved blocks
    // included) and the size of its file system; 0 otherwise.
    quint64 freeBytes() const;
    quint64 usedBytes() const;
    // Framework permission flags (QFileDevice::Permissions) to the node's
    // mode (never writable for others, see VLFSNode::chmod); flags 0 change
    // nothing and answer true.
    virtual bool setPermissions(uint aFlags);
    bool chmod(quint16 aMode);
    bool chown(quint16 aUid, quint16 aGid);
    // Adds a second name for the node's file (folders cannot have two).
    bool hardLink(const QString& aNewName);

    // One native file-information record per mounted volume name, in the
    // volume table's order.
    static QFileInfoList volumes();

    // The node the engine holds, or null before a file name is set.
    const VLFSNode* Node() const { return iNode; }

private:
    VLFSNode* iNode = nullptr;
};
