#pragma once

#include "IDeviceManagerDelegate.h"

class NavLinkV56Manager;

// What the relay worker asks of a protocol-5 or protocol-6 manager, from the
// worker's thread. Every call but Delete holds the manager's state lock (a
// recursive mutex that the manager's own operations on that state take too),
// so that each call sees the record, the connected-to-service flag and the
// rescue mode as one. The worker deletes the delegate through Delete() when
// it is stopped. EthernetManagerV5Delegate and EthernetManagerV6Delegate are
// this class under their protocol's name.
class EthernetManagerV56Delegate : public IDeviceManagerDelegate
{
public:
    explicit EthernetManagerV56Delegate(NavLinkV56Manager& aManager);
    ~EthernetManagerV56Delegate() override;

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
    NavLinkV56Manager& iManager;
};
