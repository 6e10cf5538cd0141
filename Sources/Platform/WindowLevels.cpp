#include "WindowLevels.h"

#include "PlatformFactory.h"
#include "QtWindowLevels.h"

namespace Platform {

WindowLevels::~WindowLevels() = default;

std::shared_ptr<WindowLevels> WindowLevels::Create()
{
    return PlatformFactory<WindowLevels>::Create<QtWindowLevels>();
}

void WindowLevels::SetFactory(Factory factory)
{
    PlatformFactory<WindowLevels>::Set(std::move(factory));
}

} // namespace Platform
