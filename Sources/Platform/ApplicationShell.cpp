#include "ApplicationShell.h"

#include "LinuxApplicationShell.h"
#include "PlatformFactory.h"

namespace Platform {

ApplicationShell::~ApplicationShell() = default;

std::shared_ptr<ApplicationShell> ApplicationShell::Create()
{
    return PlatformFactory<ApplicationShell>::Shared<LinuxApplicationShell>();
}

ApplicationShell::Factory ApplicationShell::SetFactory(Factory factory)
{
    return PlatformFactory<ApplicationShell>::Set(std::move(factory));
}

} // namespace Platform
