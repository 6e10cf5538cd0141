/*
 * Gives each caller of Create() a LogindPowerEvents of its own, unless an installed factory
 * supplies the object instead.
 */
#include "PowerEvents.h"

#include "LogindPowerEvents.h"
#include "PlatformFactory.h"

namespace Platform {

PowerEvents::~PowerEvents() = default;

std::shared_ptr<PowerEvents> PowerEvents::Create()
{
    return PlatformFactory<PowerEvents>::Create<LogindPowerEvents>();
}

PowerEvents::Factory PowerEvents::SetFactory(Factory factory)
{
    return PlatformFactory<PowerEvents>::Set(std::move(factory));
}

} // namespace Platform
