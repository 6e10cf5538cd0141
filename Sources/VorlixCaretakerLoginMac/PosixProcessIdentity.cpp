/*
 * Forwards each identity operation to its system call and passes the result on, leaving errno for
 * the caller. To take on another user, set groups and group id before the user id, while the
 * super-user's rights remain.
 */
#include "PosixProcessIdentity.h"

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

unsigned PosixProcessIdentity::EffectiveUserId() const
{
    return unsigned(::geteuid());
}

unsigned PosixProcessIdentity::EffectiveGroupId() const
{
    return unsigned(::getegid());
}

int PosixProcessIdentity::InitGroups(const QString& aUserName, unsigned aGroupId)
{
    return ::initgroups(aUserName.toLocal8Bit().constData(), gid_t(aGroupId));
}

int PosixProcessIdentity::SetEffectiveGroupId(unsigned aGroupId)
{
    return ::setegid(gid_t(aGroupId));
}

int PosixProcessIdentity::SetEffectiveUserId(unsigned aUserId)
{
    return ::seteuid(uid_t(aUserId));
}
