#include "EthernetManagerDelegate.h"

#include "DeviceStateLock.h"
#include "NavLinkManagerBase.h"

EthernetManagerDelegate::EthernetManagerDelegate(NavLinkManagerBase& aManager)
    : iManager(aManager)
{
}

EthernetManagerDelegate::~EthernetManagerDelegate() = default;

bool EthernetManagerDelegate::IsDeviceReady() const
{
    DeviceStateLocker lock(iManager.StateMutex());
    return iManager.IsDeviceReady();
}

bool EthernetManagerDelegate::IsDizidovedToCK() const
{
    DeviceStateLocker lock(iManager.StateMutex());
    return iManager.IsDizidovedToCK();
}

bool EthernetManagerDelegate::IsDeviceDizidovedAndReady() const
{
    DeviceStateLocker lock(iManager.StateMutex());
    return iManager.IsDizidoved() && iManager.IsDeviceReady();
}

void EthernetManagerDelegate::SetDeviceState(DeviceState aState, bool aForce)
{
    DeviceStateLocker lock(iManager.StateMutex());
    iManager.SetDeviceState(aState, aForce);
}

bool EthernetManagerDelegate::IsDizidoved() const
{
    DeviceStateLocker lock(iManager.StateMutex());
    return iManager.IsDizidoved();
}

void EthernetManagerDelegate::Delete() const
{
    delete this;
}

void EthernetManagerDelegate::ResetRescueMode() const
{
    DeviceStateLocker lock(iManager.StateMutex());
    iManager.SetRescueMode(false, true);
}
