#pragma once

#include "INavUnitManagerProducer.h"

#include <QObject>

class DeviceNav;
class NavUnitManager;

// The root object of a device-manager plug-in: the device factory casts it to
// INavUnitManagerProducer, registers it under ProductId(), hands it the
// host's singleton hook and asks it for one manager per device. It holds no
// state; the framework's plug-in instance keeps one per process (made again
// when it was deleted).
//
// Every device-manager plug-in uses this class under this name: it links the
// object library NavUnitManagerProducer and defines the two functions of
// NavUnitManagerProducerConfig for its own device group and manager class.
class NavUnitManagerProducer : public QObject, public INavUnitManagerProducer
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID INavUnitManagerProducer_iid)
    Q_INTERFACES(INavUnitManagerProducer)

public:
    unsigned long ProductId() const override;
    // Only the first hook installed in the process takes effect.
    void InstallHook(SingletonHook* aHook) override;
    // A new manager of the plug-in's class, whatever the device; never null.
    NavUnitManager* CreateManager(const DeviceNav& aDevice, QObject* aParent) const override;
};

// What a plug-in defines for its producer.
namespace NavUnitManagerProducerConfig
{
unsigned long ProductId();
NavUnitManager* CreateManager(const DeviceNav& aDevice, QObject* aParent);
}
