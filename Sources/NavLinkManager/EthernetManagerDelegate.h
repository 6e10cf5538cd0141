#pragma once

#include "IDeviceManagerDelegate.h"

class NavLinkManager;

// What the relay worker asks of its NavLinkManager, from the worker's
// thread. Every call holds the manager's state lock (a recursive mutex the
// manager's own operations on that state take too). The worker deletes the
// delegate through Delete() when it is stopped.
class EthernetManagerDelegate : public IDeviceManagerDelegate
{
public:
    explicit EthernetManagerDelegate(NavLinkManager& aManager);
    ~EthernetManagerDelegate() override;

    bool IsDeviceReady() const override;
    bool IsDizidovedToCK() const override;
    bool IsDeviceDizidovedAndReady() const override;
    void SetDeviceState(DeviceState aState, bool aForce) override;
    bool IsDizidoved() const override;
    void Delete() const override;
    void ResetRescueMode() const override;

private:
    NavLinkManager& iManager;
};
