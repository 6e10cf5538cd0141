#pragma once

class DeviceNav;
class IVolumeProperties;

// Decides whether a newly mounted volume is one of the maker's devices of
// one product, and makes its record. Detectors hold no state.
class IDeviceNavVolumeDetector
{
public:
    // A new record for the volume (the caller owns it), or null.
    virtual DeviceNav* Detect(const IVolumeProperties& aVolume) const = 0;
    // The product id the detector stands for.
    virtual int ProductID() const = 0;
    // Destroys the detector.
    virtual void Delete() const = 0;
    virtual ~IDeviceNavVolumeDetector() {}
};
