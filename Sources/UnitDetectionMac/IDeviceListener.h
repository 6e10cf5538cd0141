#pragma once

#include <string>
#include <vector>

class DeviceNav;
class IDeviceNetworkChangeEvent;

// What the USB device detector reports to its user. The listener is not
// owned by the detector and is never deleted through this interface.
class IDeviceListener
{
public:
    // A device was plugged in, or an interface of a known device got an address.
    virtual void DeviceArrival(const DeviceNav& aDevice) = 0;
    // A device was unplugged, or an interface of a known device lost its address.
    virtual void DeviceRemoval(const DeviceNav& aDevice) = 0;
    virtual void Modified(IDeviceNetworkChangeEvent& aEvent) = 0;
    // A network interface of no known device got these IPv4 addresses.
    virtual void InternetAdapterAdded(const std::vector<std::string>& aAddresses) = 0;
    // Whether a storage medium's registry path lies under a USB device's.
    virtual bool IsServicePathFromVorlixDevice(const std::string& aMediaPath, const std::string& aServicePath) = 0;
    virtual void LogError(unsigned int aCode, const char* aFunction, const std::string& aText) = 0;
    virtual void LogTrace(const char* aFunction, const std::string& aText) = 0;
    virtual void LogInformation(const char* aFunction, const std::string& aText) = 0;
    virtual void LogInformation(const char* aFunction, const std::wstring& aText) = 0;

protected:
    ~IDeviceListener() = default;
};
