#include "NavLinkManagerBase.h"

#include "DeviceStatusInlineServer.h"
#include "Log.h"

#include <QMutexLocker>

#include <memory>

NavLinkManagerBase::NavLinkManagerBase(const DeviceNav& aDevice, QObject* aParent)
    : NavUnitManager(aParent)
    , iDevice(aDevice.Clone())
{
}

NavLinkManagerBase::~NavLinkManagerBase()
{
    delete iDevice;
    iDevice = nullptr;
}

const DeviceNav& NavLinkManagerBase::Device() const
{
    return *iDevice;
}

void NavLinkManagerBase::UpdateDevice(const DeviceNav& aDevice)
{
    QMutexLocker lock(&iStateMutex);
    DeviceNav* old = iDevice;
    iDevice = aDevice.Clone();
    delete old;
}

void NavLinkManagerBase::SetName(const QString& aName)
{
    QMutexLocker lock(&iStateMutex);
    iDevice->SetName(aName.toStdWString());
}

void NavLinkManagerBase::SetState(DeviceState aState)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetState"), QStringLiteral("Enter."));
    {
        QMutexLocker lock(&iStateMutex);
        iDevice->SetState(aState);
    }
    emit state(aState);
}

void NavLinkManagerBase::SetDeviceState(DeviceState aState, bool aForce)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetDeviceState"), QStringLiteral("Enter."));
    std::unique_ptr<DeviceNav> changed;
    {
        QMutexLocker lock(&iStateMutex);
        const DeviceState current = State();
        const bool allowed = current != Disconnected && aState != Unresponsive;
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetDeviceState"),
                    QStringLiteral("device state change allowed %1 old state %2 new state %3")
                        .arg(allowed ? 1 : 0)
                        .arg(int(current))
                        .arg(int(aState)));
        if (aState == current || !(allowed || aForce))
            return;
        iDevice->SetState(aState);
        changed.reset(iDevice->Clone());
    }
    // The signals go out without the state lock (a receiver may stop the
    // device, which waits for the relay worker), with a copy of the record.
    emit state(aState);
    emit deviceStateChanged(*changed);
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetDeviceState"), QStringLiteral("emit deviceStateChanged done"));
}

DeviceState NavLinkManagerBase::LockedState() const
{
    QMutexLocker lock(&iStateMutex);
    return State();
}

bool NavLinkManagerBase::LockedIsDizidoved() const
{
    QMutexLocker lock(&iStateMutex);
    return IsDizidoved();
}

QString NavLinkManagerBase::IPAddress() const
{
    QMutexLocker lock(&iStateMutex);
    if (!iDevice)
        return QString();
    return DeviceStatusInlineServer::GetInstance()->GetIPAddress(*iDevice);
}
