/*
 * Forwards the relay worker's calls to the manager, taking the state mutex for the length of each
 * one except Delete. The manager is held by reference and must outlive the delegate.
 */
#include "EthernetManagerV56Delegate.h"

#include "NavLinkV56Manager.h"

#include <QMutexLocker>

EthernetManagerV56Delegate::EthernetManagerV56Delegate(NavLinkV56Manager& aManager)
    : iManager(aManager)
{
}

EthernetManagerV56Delegate::~EthernetManagerV56Delegate() = default;

bool EthernetManagerV56Delegate::IsDeviceReady() const
{
    QMutexLocker lock(&iManager.StateMutex());
    return iManager.IsDeviceReady();
}

bool EthernetManagerV56Delegate::IsDizidovedToCK() const
{
    QMutexLocker lock(&iManager.StateMutex());
    return iManager.IsDizidovedToCK();
}

bool EthernetManagerV56Delegate::IsDeviceDizidovedAndReady() const
{
    QMutexLocker lock(&iManager.StateMutex());
    // One lock spans both questions, so the state cannot change between them.
    return iManager.IsDizidoved() && iManager.IsDeviceReady();
}

void EthernetManagerV56Delegate::SetDeviceState(DeviceState aState, bool aForce)
{
    QMutexLocker lock(&iManager.StateMutex());
    iManager.SetDeviceState(aState, aForce);
}

bool EthernetManagerV56Delegate::IsDizidoved() const
{
    QMutexLocker lock(&iManager.StateMutex());
    return iManager.IsDizidoved();
}

void EthernetManagerV56Delegate::Delete() const
{
    // Requires an object created with new, and nobody may touch it after this call.
    delete this;
}

void EthernetManagerV56Delegate::ResetRescueMode() const
{
    QMutexLocker lock(&iManager.StateMutex());
    iManager.SetRescueMode(false, true);
}
