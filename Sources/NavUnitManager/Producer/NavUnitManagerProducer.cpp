/*
 * Forwards the factory's calls to the plug-in's own NavUnitManagerProducerConfig functions and
 * passes the hook to HookedSingleton, adding no logic in between.
 */
#include "NavUnitManagerProducer.h"

#include "HookedSingleton.h"

unsigned long NavUnitManagerProducer::ProductId() const
{
    return NavUnitManagerProducerConfig::ProductId();
}

void NavUnitManagerProducer::InstallHook(SingletonHook* aHook)
{
    HookedSingleton::InstallHook(aHook);
}

NavUnitManager* NavUnitManagerProducer::CreateManager(const DeviceNav& aDevice, QObject* aParent) const
{
    return NavUnitManagerProducerConfig::CreateManager(aDevice, aParent);
}
