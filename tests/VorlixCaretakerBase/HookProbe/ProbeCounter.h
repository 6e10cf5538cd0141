#pragma once

#include "ICaretakerInstance.h"

// A hooked singleton written the way every hooked class is: its own static
// pointer, then the hook, then a new object registered under its name.
// Compiled into the test program and, separately, into the test plug-in.
class ProbeCounter : public ICaretakerInstance
{
public:
    static ProbeCounter* GetInstance();
    void Delete() override;

    int count = 0;
    static ProbeCounter* sInstance;
};
