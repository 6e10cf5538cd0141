#pragma once

#include "DeviceState.h"
#include "NavLinkCoreExport.h"

// What a relay worker asks of its device manager, from the worker's thread.
// Each device-manager plug-in implements it and serialises the calls with a
// recursive mutex of its own: the manager lives on the main thread and takes
// no lock itself. The worker destroys the delegate with Delete() when it is
// stopped.
class NAVLINKCORE_EXPORT IDeviceManagerDelegate
{
public:
    // The device is ready (each manager's own rule).
    virtual bool IsDeviceReady() const = 0;
    // The manager has had a hello reply from the device's web server.
    virtual bool IsDizidovedToCK() const = 0;
    // The device is connected and ready.
    virtual bool IsDeviceDizidovedAndReady() const = 0;
    // Asks the manager to change the device state; the manager's own state
    // rule applies unless aForce is true.
    virtual void SetDeviceState(DeviceState aState, bool aForce) = 0;
    // The device is connected.
    virtual bool IsDizidoved() const = 0;
    // Destroys the delegate object itself.
    virtual void Delete() const = 0;
    // Clears the device's rescue mode.
    virtual void ResetRescueMode() const = 0;
    virtual ~IDeviceManagerDelegate();
};
