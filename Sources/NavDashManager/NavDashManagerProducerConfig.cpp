// The producer of this plug-in serves in-dash units (product 0x1000) and
// makes NavDashManager objects.
#include "NavDashManager.h"
#include "NavUnitManagerProducer.h"

namespace NavUnitManagerProducerConfig
{
unsigned long ProductId()
{
    return NavDashManager::kProductId;
}

NavUnitManager* CreateManager(const DeviceNav& aDevice, QObject* aParent)
{
    return new NavDashManager(aDevice, aParent);
}
}
