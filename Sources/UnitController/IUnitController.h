#pragma once

#include <QList>

class DeviceNav;
class IDeviceNavVolumeDetector;

// What the subscribers see of the device controller: its detectors and its
// list of detected devices.
class IUnitController
{
public:
    // Registers a detector under its ProductID (replacing, not deleting, an
    // earlier one of that id); the controller owns it.
    virtual void Add(IDeviceNavVolumeDetector* aDetector) = 0;
    // The detectors in ascending product id order.
    virtual QList<IDeviceNavVolumeDetector*> Detectors() const = 0;
    virtual bool CanDetect(int aProduct) const = 0;
    // The detected devices, in order of listing (owned by the controller).
    virtual const QList<DeviceNav*>& Devices() const = 0;

protected:
    ~IUnitController() = default;
};
