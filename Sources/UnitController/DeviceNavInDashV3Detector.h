#pragma once

#include "IDeviceNavVolumeDetector.h"
#include "UnitControllerExport.h"

// Product 0x1000: an existing volume that holds a card image ("VORLIX.000", or
// a writable "VORLIX.001").
class UNITCONTROLLER_EXPORT DeviceNavInDashV3Detector : public IDeviceNavVolumeDetector
{
public:
    DeviceNav* Detect(const IVolumeProperties& aVolume) const override;
    int ProductID() const override;
    void Delete() const override;
};
