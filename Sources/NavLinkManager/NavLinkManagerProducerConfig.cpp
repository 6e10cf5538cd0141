// The producer of this plug-in serves device group 0x564C (0x5456 is grouped
// with it by the device factory) and makes NavLinkManager objects.
#include "NavLinkManager.h"
#include "NavUnitManagerProducer.h"

namespace NavUnitManagerProducerConfig
{
unsigned long ProductId()
{
    return NavLinkManager::kDeviceGroup;
}

NavUnitManager* CreateManager(const DeviceNav& aDevice, QObject* aParent)
{
    return new NavLinkManager(aDevice, aParent);
}
}
