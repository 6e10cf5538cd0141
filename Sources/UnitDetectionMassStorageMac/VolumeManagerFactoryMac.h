#pragma once

#include "UnitDetectionMacExport.h"

class VolumeManager;

// Makes the process's volume manager.
class UNITDETECTIONMAC_EXPORT VolumeManagerFactoryMac
{
public:
    // A new VolumeManagerMac on the machine's volume table; the caller owns it.
    static VolumeManager* Create();
};
