#pragma once

#include "IDeviceNavVolumeDetector.h"
#include "UnitControllerExport.h"

// Product 0x2000: an existing volume with a loopback ext3 image. Such units are
// recognised and logged, but yield no record.
class UNITCONTROLLER_EXPORT DeviceNavInDashV2Detector : public IDeviceNavVolumeDetector
{
public:
    DeviceNav* Detect(const IVolumeProperties& aVolume) const override;
    int ProductID() const override;
    void Delete() const override;
};
