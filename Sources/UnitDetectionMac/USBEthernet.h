#pragma once

#include "UnitDetectionMacExport.h"

#include <memory>
#include <string>

class DeviceNav;
class IDeviceListener;
class USBDeviceDetector;
class USBNetworkSystemPreferences;

// The USB network watcher of the USB subscriber: arrivals and removals of
// network devices go to the network-settings layer; the DHCP renewal is
// offered to the device controller.
class UNITDETECTIONMAC_EXPORT USBEthernet
{
public:
    USBEthernet();
    virtual ~USBEthernet();

    USBEthernet(const USBEthernet&) = delete;
    USBEthernet& operator=(const USBEthernet&) = delete;

    void DeviceArrival(const DeviceNav& aDevice);
    void DeviceRemoval(const DeviceNav& aDevice);
    void SetDeviceDetector(USBDeviceDetector* aDetector);
    USBNetworkSystemPreferences& Preferences() const;

    // Renews the lease of the interface; true when that worked. The listener
    // (may be null) receives the log lines.
    static bool RenewDHCPForBSDName(const std::string& aBSDName, IDeviceListener* aListener);

private:
    std::unique_ptr<USBNetworkSystemPreferences> iPreferences;
};
