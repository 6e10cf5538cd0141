#include "EthernetManagerDelegate.h"

#include "NavLinkManagerBase.h"

#include <QMutexLocker>

EthernetManagerDelegate::EthernetManagerDelegate(NavLinkManagerBase& aManager)
    : iManager(aManager)
{
}

EthernetManagerDelegate::~EthernetManagerDelegate() = default;

bool EthernetManagerDelegate::IsDeviceReady() const
{
    QMutexLocker lock(&iManager.StateMutex());
    return iManager.IsDeviceReady();
}

bool EthernetManagerDelegate::IsDizidovedToCK() const
{
    QMutexLocker lock(&iManager.StateMutex());
    return iManager.IsDizidovedToCK();
}

bool EthernetManagerDelegate::IsDeviceDizidovedAndReady() const
{
    QMutexLocker lock(&iManager.StateMutex());
    return iManager.IsDizidoved() && iManager.IsDeviceReady();
}

void EthernetManagerDelegate::SetDeviceState(DeviceState aState, bool aForce)
{
    QMutexLocker lock(&iManager.StateMutex());
    iManager.SetDeviceState(aState, aForce);
}

bool EthernetManagerDelegate::IsDizidoved() const
{
    QMutexLocker lock(&iManager.StateMutex());
    return iManager.IsDizidoved();
}

void EthernetManagerDelegate::Delete() const
{
    delete this;
}

void EthernetManagerDelegate::ResetRescueMode() const
{
    QMutexLocker lock(&iManager.StateMutex());
    iManager.SetRescueMode(false, true);
}
