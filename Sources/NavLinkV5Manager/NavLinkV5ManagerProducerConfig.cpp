// The producer of this plug-in serves device group 0x5A01 and makes
// NavLinkV5Manager objects.
#include "NavLinkV5Manager.h"
#include "NavUnitManagerProducer.h"

namespace NavUnitManagerProducerConfig
{
unsigned long ProductId()
{
    return NavLinkV5Manager::kDeviceGroup;
}

NavUnitManager* CreateManager(const DeviceNav& aDevice, QObject* aParent)
{
    return new NavLinkV5Manager(aDevice, aParent);
}
}
