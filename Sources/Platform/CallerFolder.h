#pragma once

#include "EntryWriters.h"
#include "PlatformExport.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

namespace Platform {

// A folder opened on behalf of a user by a program that acts for that user
// (the package installer, as root), and the same walk for the user's own
// programs that prepare what it takes (the updater), so that both judge
// alike:
//
//   - the path's links are resolved first (realpath); then its folders are
//     walked from "/" one descriptor at a time, each opened without
//     following a link, so that a folder swapped for a link after the path
//     was resolved is refused, not followed;
//   - every folder must be on a file system whose answers can be judged
//     (EntryWriters::UnjudgedFileSystem), be the user's or root's
//     (OwnerRefusal), and be writable by nobody else
//     (EntryWriters::OthersWho, no access control list taken for absent);
//   - one exception: a folder of root's that anyone may write but whose
//     sticky bit is set (/tmp, /var/tmp) is accepted on the way to a folder
//     below it, never as the folder asked for itself when that holds the
//     object (aLast HoldsObject): in it nobody but root and an entry's owner
//     may rename or remove the entry, so the user's folder in it stays put;
//   - what decides the bytes taken from the object (aChecksum): without a
//     checksum (None) only who could have written them does, and the
//     folder asked for is refused on any overlay file system, metacopy or
//     not (EntryWriters::Overlays::Refused): the owner, mode and access
//     control lists an overlay shows are its layers' answers, which the
//     merged view does not reveal. The folders above it are judged as with
//     a checksum (an overlay without metacopy passes): the folder asked for
//     is opened and judged by its own descriptor, so nothing above it can
//     put other bytes under the object's name, and a machine whose "/" is
//     an overlay still takes an object kept on another file system (a
//     tmpfs, the runtime folder). With a checksum computed over the bytes
//     (Given), an overlay without metacopy passes there too.
//
// The path is taken as the bytes it is: a name need not be text.
class PLATFORM_EXPORT CallerFolder
{
public:
    enum Status
    {
        Opened,
        Missing,
        Refused
    };
    // What the folder asked for holds: the object itself (a sticky folder
    // anyone may write is refused), or a folder of the user's that the
    // caller makes in it.
    enum Last
    {
        HoldsObject,
        HoldsFolder
    };
    // Whether a checksum computed over the object's bytes decides what is
    // used of it (Given: the package installer's --sha256), or who could
    // have written it is all there is (None: a package handed over by hand,
    // and a folder that takes a copy of it).
    enum class Checksum
    {
        None,
        Given
    };

    CallerFolder() = default;
    ~CallerFolder();
    CallerFolder(const CallerFolder&) = delete;
    CallerFolder& operator=(const CallerFolder&) = delete;

    // Opens the absolute folder aFolder (O_RDONLY | O_DIRECTORY) for aUser.
    Status Open(const QByteArray& aFolder, uid_t aUser, Last aLast, Checksum aChecksum);

    // The open folder (-1 unless Open() gave Opened); closed with the
    // object unless taken.
    int Descriptor() const { return iFd; }
    // Hands the descriptor over: the caller closes it.
    int Take();
    // The folder as far as it was walked when the walk failed, as it is
    // shown ("/home/user"), and why ("is owned by another user (uid 1001)",
    // "cannot be opened: ...").
    const QString& FailedFolder() const { return iFailedFolder; }
    const QString& Reason() const { return iReason; }

    // Why an entry may not be used for aUser for its owner; empty when it
    // may: the user's own, or root's (a file only when aUser is root: an
    // object root left is no ordinary user's).
    static QString OwnerRefusal(const struct stat& aStat, uid_t aUser, bool aFile);
    // Why the entry open at aFd, whose status is aStat, may not be used for
    // aUser at all: its file system (an overlay judged as aOverlays says),
    // its owner, or who else may write it.
    static QString Refusal(int aFd, const struct stat& aStat, uid_t aUser, bool aFile,
                           EntryWriters::Overlays aOverlays);

private:
    Status Fail(Status aStatus, const QByteArray& aFolder, const QString& aReason);

    int iFd = -1;
    QString iFailedFolder;
    QString iReason;
};

} // namespace Platform
