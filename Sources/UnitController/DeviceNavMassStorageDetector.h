#pragma once

#include "IDeviceNavVolumeDetector.h"
#include "UnitControllerExport.h"

// Product 1: any volume that holds no loopback ext3 image (the path need not
// exist).
class UNITCONTROLLER_EXPORT DeviceNavMassStorageDetector : public IDeviceNavVolumeDetector
{
public:
    DeviceNav* Detect(const IVolumeProperties& aVolume) const override;
    int ProductID() const override;
    void Delete() const override;
};
