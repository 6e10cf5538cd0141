/*
 * Builds the volume manager without a table, so it takes the machine's own on first use.
 */
#include "VolumeManagerFactoryMac.h"

#include "VolumeManagerMac.h"

VolumeManager* VolumeManagerFactoryMac::Create()
{
    return new VolumeManagerMac;
}
