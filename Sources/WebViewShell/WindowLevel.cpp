/*
 * Both public setters run through one shared helper and differ only in the level and the name they
 * hand it.
 */
#include "WindowLevel.h"

#include "Log.h"
#include "WindowLevels.h"

namespace {

void SetLevel(const char* aFunction, QWidget* aWidget, Platform::WindowLevels::Level aLevel)
{
    // This one object serves both the change and the two readings around it.
    const std::shared_ptr<Platform::WindowLevels> levels = Platform::WindowLevels::Create();
    RD_TRACE_AS(aFunction, QStringLiteral("Window level is %1").arg(levels->CurrentLevel(aWidget)));
    levels->SetLevel(aWidget, aLevel);
    // Asks for the level again instead of printing aLevel, so the log shows what the platform
    // reports.
    RD_TRACE_AS(aFunction, QStringLiteral("new Window level is %1").arg(levels->CurrentLevel(aWidget)));
}

} // namespace

void WindowLevel::SetWindowLevelTopMost(QWidget* aWidget)
{
    SetLevel("WindowLevel::SetWindowLevelTopMost", aWidget, Platform::WindowLevels::TopMost);
}

void WindowLevel::SetWindowLevelNormal(QWidget* aWidget)
{
    SetLevel("WindowLevel::SetWindowLevelNormal", aWidget, Platform::WindowLevels::Normal);
}
