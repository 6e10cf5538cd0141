#pragma once

#include <string>

class VolumeProperties;

// Receives the volume manager's reports. Subscribers are not owned by the
// manager and are never deleted through this interface.
class VolumeSubscriberInterface
{
public:
    // A volume has been mounted, or is reported on subscription.
    virtual void NotifyNew(const VolumeProperties& aVolume) = 0;
    // A known volume has gone; the object is released right after the call.
    virtual void NotifyDelete(const VolumeProperties& aVolume) = 0;
    // Information lines of the manager, which has no logger of its own.
    virtual void LogInformation(const char* aFunction, const std::string& aText) = 0;
    virtual void LogInformation(const char* aFunction, const std::wstring& aText) = 0;

protected:
    ~VolumeSubscriberInterface() = default;
};
