#pragma once

#include <string>

// A change of the devices' network addresses, as a listener may be told of
// it (IDeviceListener::Modified).
class IDeviceNetworkChangeEvent
{
public:
    // The IP address text of the device with that USB id, empty when none.
    virtual std::string GetDeviceIPAddress(const std::wstring& aUSBID) = 0;

protected:
    ~IDeviceNetworkChangeEvent() = default;
};
