/*
 * Supplies the three choices NavLinkV56Manager leaves open for protocol 5: device group, error
 * severity for an unresponsive device, and delegate class.
 */
#include "NavLinkV5Manager.h"

#include "EthernetManagerV5Delegate.h"

NavLinkV5Manager::NavLinkV5Manager(const DeviceNav& aDevice, QObject* aParent, const Timings& aTimings)
    : NavLinkV56Manager(aDevice, aParent, Protocol{kDeviceGroup, true}, aTimings)
{
}

NavLinkV5Manager::~NavLinkV5Manager()
{
    // Called here because virtual calls no longer reach this class's overrides once its destructor
    // has finished.
    Shutdown();
}

IDeviceManagerDelegate* NavLinkV5Manager::CreateDelegate()
{
    return new EthernetManagerV5Delegate(*this);
}
