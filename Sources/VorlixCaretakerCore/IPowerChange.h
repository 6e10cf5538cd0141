#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <string>

// The system's power notices as the core manager sees them: sleep is about
// to happen, the computer has woken. Freed through Delete(), never through
// the delete operator on the interface.
class VORLIXCARETAKERCORE_EXPORT IPowerChange
{
public:
    // An Information line under the given function name (both UTF-8).
    virtual void LogInformation(const std::string& aFunction, const std::string& aMessage) = 0;
    virtual void NotifySleep() = 0;
    virtual void NotifyAwake() = 0;
    virtual void Delete() = 0;
    virtual ~IPowerChange();
};
