/*
 * Hands creation and factory replacement to PlatformFactory; QtWindowLevels is named here alone,
 * so callers depend only on the abstract class.
 */
#include "WindowLevels.h"

#include "PlatformFactory.h"
#include "QtWindowLevels.h"

namespace Platform {

WindowLevels::~WindowLevels() = default;

std::shared_ptr<WindowLevels> WindowLevels::Create()
{
    return PlatformFactory<WindowLevels>::Create<QtWindowLevels>();
}

WindowLevels::Factory WindowLevels::SetFactory(Factory factory)
{
    return PlatformFactory<WindowLevels>::Set(std::move(factory));
}

} // namespace Platform
