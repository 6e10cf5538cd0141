/*
 * Hands out the facts object through PlatformFactory: a shared LinuxSystemFacts, or whatever an
 * installed factory makes instead.
 */
#include "SystemFacts.h"

#include "LinuxSystemFacts.h"
#include "PlatformFactory.h"

namespace Platform {

SystemFacts::~SystemFacts() = default;

std::shared_ptr<SystemFacts> SystemFacts::Create()
{
    return PlatformFactory<SystemFacts>::Shared<LinuxSystemFacts>();
}

SystemFacts::Factory SystemFacts::SetFactory(Factory factory)
{
    return PlatformFactory<SystemFacts>::Set(std::move(factory));
}

} // namespace Platform
