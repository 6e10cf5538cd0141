#pragma once

#include "PlatformExport.h"

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

namespace Platform {

// Who besides a user may write a file system entry: the one rule of the
// programs that take a file the user prepared (the package installer, which
// runs as root, and the updater's check of a prepared update).
//
// Nobody but the user and root may write the entry:
//   - not writable by others (the mode's "other" write bit, or an access
//     control list's "other" entry);
//   - not writable by its group: who holds a group's id is more than the
//     group database lists (members in /etc/gshadow only, a group's
//     password, a member removed whose session keeps the id, pam_group,
//     directories such as LDAP, sssd, winbind or systemd-userdb), so no
//     group is taken for the user's alone, not even the user's private group;
//   - no named user (but the user or root) and no named group in its access
//     control list (the xattr "system.posix_acl_access", read from the
//     descriptor) with effective write access: the entry's write bit and the
//     list's mask's. Under such a list the mode's group bits are the mask,
//     and the owning group's own write access is its entry's, masked too.
// An access control list that cannot be read, or that is not of the one
// format known, is refused: what cannot be judged is not trusted. A file
// system that keeps no such lists (the list cannot be asked: EOPNOTSUPP) is
// refused too, unless the caller judges by the mode alone (ModeAlone). A
// folder's default list is not the folder's own access: it is what new
// entries get, and each entry is judged by its own list.
//
// Those answers are the kernel's own only on a local file system whose
// permissions are the mode and POSIX access control lists
// (UnjudgedFileSystem): on FUSE (whatever its program reports), on network
// file systems (NFS, CIFS, 9p, ceph: the server decides, and their access
// control lists are of other kinds) owner, mode and list say nothing sure.
class PLATFORM_EXPORT EntryWriters
{
public:
    // How an entry whose file system keeps no access control lists is
    // judged: refused (a program that runs as root), or by its mode alone
    // (the user's own programs, looking at the user's own folders).
    enum class WithoutAcls
    {
        Refused,
        ModeAlone
    };

    // Why others than aUser and root may write the entry open at aFd (any
    // descriptor but O_PATH), whose status is aStatus (from that
    // descriptor); empty when nobody else may. The text continues "<the
    // entry> ...": "is writable by other users (...)".
    static QString OthersWho(int aFd, const struct stat& aStatus, uid_t aUser,
                             WithoutAcls aWithoutAcls = WithoutAcls::Refused);

    // How an entry on an overlay file system is judged. The owner, mode and
    // access control lists an overlay shows are those its layers answer,
    // and the merged view does not reveal what those layers are: an
    // overlay without metacopy may lie over another overlay with metacopy,
    // or over another user's FUSE view that shows the caller as owner.
    enum class Overlays
    {
        // Taken unless it may copy a file's owner and mode up without its
        // data (metacopy): for a folder on the way to the entry used, or
        // where a checksum computed over the bytes decides what is used.
        UnlessMetacopy,
        // Refused, metacopy or not: for the entry that is used and its own
        // folder, where who could have written it is all that decides.
        Refused
    };

    // Why the answers about the entry open at aFd (any descriptor, O_PATH
    // too) cannot be judged: its file system (fstatfs on that descriptor)
    // is not one of the local file systems whose permissions are the mode
    // and POSIX access control lists (ext2/3/4, xfs, btrfs, tmpfs, f2fs,
    // jfs, reiserfs, zfs, bcachefs, and overlayfs, which only an
    // administrator mounts, as aOverlays says: with UnlessMetacopy, unless it
    // may copy a file's owner and mode up without its data, by its mount's
    // options or the overlay module's default). Empty when they can; the
    // text continues "<the entry> ...": "is on a file system of the type
    // fuse.sshfs (...)", "is on a file system of the type overlay (...)",
    // named as the mount table names it.
    static QString UnjudgedFileSystem(int aFd, Overlays aOverlays);
};

} // namespace Platform
