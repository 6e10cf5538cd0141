// The producer of this plug-in serves device group 0x5A05 and makes
// NavLinkV6Manager objects.
#include "NavLinkV6Manager.h"
#include "NavUnitManagerProducer.h"

namespace NavUnitManagerProducerConfig
{
unsigned long ProductId()
{
    return NavLinkV6Manager::kDeviceGroup;
}

NavUnitManager* CreateManager(const DeviceNav& aDevice, QObject* aParent)
{
    return new NavLinkV6Manager(aDevice, aParent);
}
}
