#pragma once

#include "VorlixCaretakerBaseExport.h"

// A process-wide object that is registered by name in the SingletonHook.
//
// An implementing class keeps its own static pointer to its one instance.
// Delete() first releases what the object holds where the class needs that,
// then deletes the instance held in that static pointer and sets the pointer
// to null. Delete() runs while the hook is being destroyed: it must not look
// up another hooked singleton, which may already be gone.
class VORLIXCARETAKERBASE_EXPORT ICaretakerInstance
{
public:
    virtual ~ICaretakerInstance();
    virtual void Delete() = 0;
};
