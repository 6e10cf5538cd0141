#pragma once

#include "IDeviceManagerDelegate.h"
#include "NavLinkCoreExport.h"

class NavLinkManagerBase;

// What the relay worker asks of its network-device manager, from the
// worker's thread. Every call but Delete holds the manager's state lock (a
// recursive mutex that the manager's own operations on that state take too),
// so that each call sees the record, the connected-to-service flag and the
// rescue mode as one. The worker deletes the delegate through Delete() when
// it is stopped. The protocol-3/4 manager hands the worker this class;
// EthernetManagerV5Delegate and EthernetManagerV6Delegate are this class
// under their protocol's name.
class NAVLINKCORE_EXPORT EthernetManagerDelegate : public IDeviceManagerDelegate
{
public:
    explicit EthernetManagerDelegate(NavLinkManagerBase& aManager);
    ~EthernetManagerDelegate() override;

    bool IsDeviceReady() const override;
    bool IsDizidovedToCK() const override;
    // Connected, and then ready.
    bool IsDeviceDizidovedAndReady() const override;
    void SetDeviceState(DeviceState aState, bool aForce) override;
    bool IsDizidoved() const override;
    void Delete() const override;
    // Clears the rescue mode.
    void ResetRescueMode() const override;

private:
    NavLinkManagerBase& iManager;
};
