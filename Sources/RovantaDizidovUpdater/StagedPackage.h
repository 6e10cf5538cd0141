#pragma once

#include "CallerFolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The updater's own copy of a prepared package, made where the package
// installer (which runs as root and refuses what others may write or what it
// cannot judge) accepts it, whatever the user's home folder (on NFS, on an
// sshfs mount, group-writable under a umask of 002):
//
//   - in the first of the candidate folders (by default the user's runtime
//     folder, $XDG_RUNTIME_DIR, then /var/tmp, then /tmp) whose path the
//     package installer would accept for the user: walked as it walks it
//     (Platform::CallerFolder), on a local file system whose permissions are
//     the mode and POSIX access control lists, every folder the user's or
//     root's and nobody else's to write; a shared folder of root's with the
//     sticky bit (/var/tmp) may hold the copy's folder. With CallersOwn the
//     installer gets the copy without a checksum, and refuses one on an
//     overlay file system: a candidate on one is passed over (with AsIs,
//     only one on an overlay with metacopy, as on the way to any);
//   - a new folder of the user's there, under a name not used before
//     (aNames; by default "rovanta-dizidov-update.<random>"): made with
//     mkdirat, so that a name another user took first is passed over, never
//     entered; opened without following a link and checked to be the user's
//     own folder; mode 0700 set through its descriptor, whatever the umask
//     and the folder's default access control list;
//   - the package copied into it from the prepared file, under the same file
//     name, mode 0600 set through its descriptor, and closed: no descriptor
//     of the updater's holds it open for writing when the installer looks.
//     The prepared file is taken by one of two rules (aSource):
//       AsIs: opened without following a link, a regular file; what it
//         holds is judged by its bytes: Sha256() is the SHA-256 of the
//         bytes written into the copy, computed as they are written;
//       CallersOwn: judged first as the package installer judges a file
//         handed to it (Platform::CallerFile, for this user: the file and
//         every folder on its path the user's, on a file system that can be
//         judged, nobody else may write them, nobody holds the file open for
//         writing), and copied from that one descriptor while the read
//         lease taken then holds; refused when the lease was broken during
//         the copy (another program opened the file for writing), when the
//         file's size, modification or change time differ afterwards, or
//         when fewer bytes were copied than it had.
//     Either way the copy takes at most the bytes the file had when it was
//     opened.
// A candidate that fails (refused, out of space) is passed over for the
// next. The copy and its folder are removed with the object; while it lives
// it holds a lock on the folder.
//
// Its owner may watch the copy (aWatch): it is told the copy's path as soon
// as the copy's folder is made, before a byte is copied (in each candidate
// tried), so that a copy an owner leaves behind half-written can be removed
// all the same; and it is asked before each candidate and between the
// copy's blocks (64 KiB) whether the copy must stop: then the copy and its
// folder are removed at once, no other candidate is tried, and Stopped()
// says so. Copies an earlier updater left in a
// candidate (it was ended before it removed them) are removed when the
// candidate is used: the user's own folders of the default name that no
// updater holds and that have not changed for a minute.
class StagedPackage
{
public:
    using Names = std::function<QByteArray()>;
    // How the prepared file is taken (see above).
    enum class Source
    {
        AsIs,
        CallersOwn
    };
    // What the owner is told and asked while the copy is made (see above).
    struct Watch
    {
        std::function<void(const QString& aCopy)> folderMade;
        std::function<bool()> stop;
    };

    StagedPackage(const QString& aPackage, const QStringList& aCandidates = DefaultCandidates(),
                  const Names& aNames = Names(), Source aSource = Source::AsIs, const Watch& aWatch = Watch());
    ~StagedPackage();
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;

    bool IsReady() const { return !iPath.isEmpty(); }
    // The copy's path, empty when none could be made.
    const QString& Path() const { return iPath; }
    // Why no copy could be made: why the prepared file was refused, or each
    // candidate and why it was passed over.
    const QString& ErrorText() const { return iErrorText; }
    // The SHA-256 of the copy's bytes as 64 lowercase hexadecimal digits;
    // empty without a copy.
    const QByteArray& Sha256() const { return iSha256; }
    // Whether the copy was stopped (Watch::stop) before it was complete.
    bool Stopped() const { return iStopped; }

    // $XDG_RUNTIME_DIR when it is an absolute path, /var/tmp, /tmp.
    static QStringList DefaultCandidates();

private:
    // Makes the copy of at most aSize bytes of aSource in the candidate
    // folder aCandidate; false with the reason.
    bool StageIn(const QString& aCandidate, const QByteArray& aName, int aSource, qint64 aSize, QString& aReason);
    // Removes what was made: the copy, its folder.
    void Remove();

    Names iNames;
    // Whether the installer gets a checksum with the copy (AsIs) or not.
    Platform::CallerFolder::Checksum iChecksum;
    Watch iWatch;
    bool iStopped = false;
    int iParent = -1;  // the candidate folder that holds the copy's folder
    QByteArray iFolderName;
    int iFolder = -1;  // the copy's folder
    QByteArray iFileName;
    QString iPath;
    QString iErrorText;
    QByteArray iSha256;
    qint64 iCopied = 0; // the bytes the copy took
};
