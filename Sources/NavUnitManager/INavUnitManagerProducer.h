#pragma once

#include <QtPlugin>

class DeviceNav;
class NavUnitManager;
class QObject;
class SingletonHook;

// The root object of a device-manager plug-in. The device factory finds it
// through the interface id below and asks it for managers.
class INavUnitManagerProducer
{
public:
    virtual ~INavUnitManagerProducer() {}
    // The device group (USB product id) that the plug-in serves.
    virtual unsigned long ProductId() const = 0;
    // The plug-in adopts the host process's singleton hook.
    virtual void InstallHook(SingletonHook* aHook) = 0;
    // A new manager for the device; the caller owns it.
    virtual NavUnitManager* CreateManager(const DeviceNav& aDevice, QObject* aParent) const = 0;
};

#define INavUnitManagerProducer_iid "com.vorlix.MyVorlixCK.INavUnitManagerProducer/1.0"
Q_DECLARE_INTERFACE(INavUnitManagerProducer, INavUnitManagerProducer_iid)
