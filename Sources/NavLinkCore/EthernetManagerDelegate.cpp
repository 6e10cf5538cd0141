/*
 * Passes a relay worker's questions and requests on to the network-device manager, holding the
 * manager's state mutex for the whole of each forwarded call.
 */
#include "EthernetManagerDelegate.h"

#include "RecursiveLock.h"
#include "NavLinkManagerBase.h"

EthernetManagerDelegate::EthernetManagerDelegate(NavLinkManagerBase& aManager)
    : iManager(aManager)
{
}

EthernetManagerDelegate::~EthernetManagerDelegate() = default;

bool EthernetManagerDelegate::IsDeviceReady() const
{
    RecursiveLocker lock(iManager.StateMutex());
    return iManager.IsDeviceReady();
}

bool EthernetManagerDelegate::IsDizidovedToCK() const
{
    RecursiveLocker lock(iManager.StateMutex());
    return iManager.IsDizidovedToCK();
}

bool EthernetManagerDelegate::IsDeviceDizidovedAndReady() const
{
    // One lock spans both tests, so the state cannot change between them; the manager's own
    // locking nests inside it.
    RecursiveLocker lock(iManager.StateMutex());
    return iManager.IsDizidoved() && iManager.IsDeviceReady();
}

void EthernetManagerDelegate::SetDeviceState(DeviceState aState, bool aForce)
{
    RecursiveLocker lock(iManager.StateMutex());
    iManager.SetDeviceState(aState, aForce);
}

bool EthernetManagerDelegate::IsDizidoved() const
{
    RecursiveLocker lock(iManager.StateMutex());
    return iManager.IsDizidoved();
}

void EthernetManagerDelegate::Delete() const
{
    // The object must come from new, and nothing may touch it afterwards.
    delete this;
}

void EthernetManagerDelegate::ResetRescueMode() const
{
    RecursiveLocker lock(iManager.StateMutex());
    // The second argument matters: without it a flag that is already set would stay set.
    iManager.SetRescueMode(false, true);
}
