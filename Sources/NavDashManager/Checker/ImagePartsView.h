#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

struct fuse;
struct struct_io_channel;

// A card image stored as numbered part files ("VORLIX.000", "VORLIX.001",
// ...) presented as one ordinary file, so that a program that knows only
// single files (the system's e2fsck) can read and repair the whole image.
//
// The parts are opened through the card-image layer's own multi-part channel
// (image_io_manager of libVLFS), with the same rules as a mount: the first
// part's size is the stride of every part, at most 256 parts, every part a
// regular file reached without a symbolic link, and the stride a whole number
// of the blocks of the file system that the primary superblock describes. The file lives in a FUSE
// mount of this process on the folder "view" of a private folder (mode 0700)
// "vorlix-image-check.<pid>.XXXXXX" below $XDG_RUNTIME_DIR, $TMPDIR or /tmp;
// its name is the first part's name, its size may pass 4 GiB (every offset is
// 64-bit). Reads and writes of the file become positioned reads and writes
// of the parts; a fsync of the file syncs the parts written since the last
// one; nothing is written that the reader of the file did not write. A part
// cut while the view is open fails the reads and writes that reach past its
// new end with EIO (no zeros are made up, no part grows again); IoErrors()
// and ResizedPart() tell the owner afterwards.
//
// Where the process may administer mounts, Mount() first moves the whole
// process into a mount namespace of its own (unshare, every mount private),
// so the view is seen only by this process and its children (the checker it
// starts afterwards); the mount ends with the namespace. Elsewhere the view
// is mounted in the user's namespace through fusermount3 with auto_unmount,
// so that it goes away with the process even when the process is killed; the
// application's volume watchers know it by its type "fuse.vorlix-image" and
// ignore it.
//
// The private folder holds a lock file "lock", locked (flock) from before
// the mount until the folder is removed, and the folder "view" the view is
// mounted on. Mount() also removes what checks of the same user killed
// earlier left behind in the folder it makes its own in: a private folder
// whose lock can be taken belongs to a check that has ended, so its view, if
// still mounted (auto_unmount may fail to remove a view whose process was
// killed: "Transport endpoint is not connected"), is unmounted lazily
// (fusermount3 -u -z), and the folder removed. The process number in a
// folder's name decides nothing: a live check in another PID namespace has a
// number that is free, or another process's, here. A live check's folder
// (its lock held), another user's, a folder without a lock file and any
// other mount stay; a folder that is itself a mount point is not even
// opened (its file system may not answer). Such a folder holding a view of
// the same user is an earlier version's, which mounted its view on the
// private folder itself with no lock file: once the kernel says that no
// program serves that view any more (asked by a child process, waited for
// a second at most), it is unmounted lazily and the folder removed; a view
// whose program still runs stays.
//
// The mount is served by one thread of this object (libfuse's single-threaded
// loop, woken through an event descriptor to end) from Mount() to Unmount().
// Only the mounting user may open the file.
class ImagePartsView
{
public:
    ImagePartsView() = default;
    ~ImagePartsView();

    ImagePartsView(const ImagePartsView&) = delete;
    ImagePartsView& operator=(const ImagePartsView&) = delete;

    // Opens the parts, read-write or read-only. False with a reason.
    bool Open(const QByteArray& aFirstPart, bool aWritable, QString* aError);
    // Mounts the view and starts serving it. False with a reason (no
    // /dev/fuse, mounting refused, ...).
    bool Mount(QString* aError);
    // The path of the whole image file while mounted.
    QByteArray FilePath() const { return iFolder + "/view/" + iName; }
    // Unmounts, ends the serving thread and closes the parts (which syncs
    // what was written). False when a sync failed.
    bool Unmount();

    // Size of the presented file in bytes.
    quint64 Size() const { return iSize; }
    // Reads, writes and syncs of the file that failed since Open (a part
    // that ends before a transfer does is one: its bytes are never made up
    // as zeros, nor is the part extended).
    int IoErrors() const { return iIoErrors.load(); }
    // The name of the first part whose size, read from the descriptor held
    // since Open, is no longer the size it had then; empty when all kept
    // theirs. After Unmount, the answer at the moment the parts were closed.
    QByteArray ResizedPart() const;
    // Whether the view is mounted in a namespace of this process's own.
    bool IsPrivate() const { return iPrivate; }

    // Unmounts the views and removes the private folders of checks that
    // have ended (see above).
    static void RemoveStaleFolders();

private:
    // The libfuse callbacks (ImagePartsView.cpp).
    friend struct ImagePartsViewOps;

    struct struct_io_channel* iChannel = nullptr;
    struct fuse* iFuse = nullptr;
    // Serves the mount until woken through iWake.
    void Serve();
    // Removes the private folder and lets go of its lock.
    void ReleaseFolder();

    std::thread iLoop;
    int iWake = -1;
    // The private folder and the descriptor of its locked lock file.
    QByteArray iFolder;
    int iLock = -1;
    QByteArray iName;
    quint64 iSize = 0;
    bool iWritable = false;
    bool iMounted = false;
    bool iPrivate = false;
    std::atomic<int> iSyncError{0};
    std::atomic<int> iIoErrors{0};
    QByteArray iResized;
};
