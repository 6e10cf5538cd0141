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
//   - no named user (but the user or root) and no named group in its access
//     control list (the xattr "system.posix_acl_access", read from the
//     descriptor) with effective write access: the entry's write bit and the
//     list's mask's. Under such a list the mode's group bits are the mask,
//     and the owning group's own write access is its entry's, masked too;
//   - writable by its owning group only when the entry is the user's and the
//     group is the user's private group (IsPrivateGroup).
// An access control list that cannot be read, or that is not of the one
// format known, is refused: what cannot be judged is not trusted. A
// folder's default list is not the folder's own access: it is what new
// entries get, and each entry is judged by its own list.
class PLATFORM_EXPORT EntryWriters
{
public:
    // Why others than aUser and root may write the entry open at aFd (any
    // descriptor but O_PATH), whose status is aStatus (from that
    // descriptor); empty when nobody else may. The text continues "<the
    // entry> ...": "is writable by other users (...)".
    static QString OthersWho(int aFd, const struct stat& aStatus, uid_t aUser);

    // Whether aGroup is the private group of aUser, by the convention of
    // user private groups: the user's primary group, named as the user, whose
    // every entry in the group database (every line with that id, and the
    // database's answer for the id) has that name and lists no member but
    // the user, and which is the primary group of no other account the user
    // database lists. Accounts a directory does not list cannot be seen, so
    // membership alone ("nobody else is listed") never makes a group private.
    static bool IsPrivateGroup(gid_t aGroup, uid_t aUser);
};

} // namespace Platform
