/*
 * Configures the shared manager for protocol 6: its own group and delegate, and false for
 * unresponsiveIsError.
 */
#include "NavLinkV6Manager.h"

#include "EthernetManagerV6Delegate.h"

NavLinkV6Manager::NavLinkV6Manager(const DeviceNav& aDevice, QObject* aParent, const Timings& aTimings)
    : NavLinkV56Manager(aDevice, aParent, Protocol{kDeviceGroup, false}, aTimings)
{
}

NavLinkV6Manager::~NavLinkV6Manager()
{
    // Must run in this destructor, while the object still has its final type and overrides.
    Shutdown();
}

IDeviceManagerDelegate* NavLinkV6Manager::CreateDelegate()
{
    return new EthernetManagerV6Delegate(*this);
}
