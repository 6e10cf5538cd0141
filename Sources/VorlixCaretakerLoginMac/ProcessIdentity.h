#pragma once

#include <QString>

// The process's effective user and groups, as the helper reads and changes
// them. Back end: PosixProcessIdentity (geteuid, getegid, initgroups,
// setegid, seteuid); tests use a fake. A call that changes something
// answers 0, or -1 with errno set.
class ProcessIdentity
{
public:
    virtual ~ProcessIdentity();

    virtual unsigned EffectiveUserId() const = 0;
    virtual unsigned EffectiveGroupId() const = 0;
    // The supplementary groups of the named user (dropping root's own).
    virtual int InitGroups(const QString& aUserName, unsigned aGroupId) = 0;
    virtual int SetEffectiveGroupId(unsigned aGroupId) = 0;
    virtual int SetEffectiveUserId(unsigned aUserId) = 0;
};
