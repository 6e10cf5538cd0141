#pragma once

#include "ProcessIdentity.h"

// The running process's identity through the system calls.
class PosixProcessIdentity : public ProcessIdentity
{
public:
    unsigned EffectiveUserId() const override;
    unsigned EffectiveGroupId() const override;
    int InitGroups(const QString& aUserName, unsigned aGroupId) override;
    int SetEffectiveGroupId(unsigned aGroupId) override;
    int SetEffectiveUserId(unsigned aUserId) override;
};
