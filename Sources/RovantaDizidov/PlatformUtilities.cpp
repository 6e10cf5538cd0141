/*
 * Moves the application into and out of the dock, answers two questions about its activation
 * policy, and shifts widgets between window levels. Nothing is cached here: the policy is read
 * from the shell at each query, so an answer reflects the moment of the call. The two window level
 * functions differ only in their console name and target level and share the SetLevel helper.
 */
#include "PlatformUtilities.h"

#include "ApplicationShell.h"
#include "WindowLevels.h"

#include <QWidget>

using Platform::ApplicationShell;

void AddApplicationIconToDock()
{
    const auto shell = ApplicationShell::Create();
    shell->SetActivationPolicy(ApplicationShell::Regular);
    shell->Activate();
    shell->Console(
        QStringLiteral("AddApplicationToDock: current activation policy %1").arg(int(shell->GetActivationPolicy())));
}

void RemoveApplicationIconFromDock()
{
    const auto shell = ApplicationShell::Create();
    shell->Console(QStringLiteral("RemoveApplicationIconFromDock: current activation policy %1")
                       .arg(int(shell->GetActivationPolicy())));
    // An application that is already accessory skips both calls. Prohibited is tried only after
    // accessory was refused; its own result is not tested, so the closing console line is where
    // the outcome shows.
    if (shell->GetActivationPolicy() != ApplicationShell::Accessory
        && !shell->SetActivationPolicy(ApplicationShell::Accessory)) {
        shell->Console(QStringLiteral("RemoveApplicationIconFromDock: setting activation policy %1")
                           .arg(int(ApplicationShell::Prohibited)));
        shell->SetActivationPolicy(ApplicationShell::Prohibited);
    }
    shell->Console(QStringLiteral("RemoveApplicationIconFromDock: current activation policy %1")
                       .arg(int(shell->GetActivationPolicy())));
}

bool UIIsEditable()
{
    const ApplicationShell::ActivationPolicy policy = ApplicationShell::Create()->GetActivationPolicy();
    return policy == ApplicationShell::Accessory || policy == ApplicationShell::Regular;
}

// Not the opposite of UIIsEditable: accessory (1) makes both true, regular (0) only UIIsEditable,
// prohibited (2) only this one.
bool IsBackgroundAppOrAgent()
{
    const ApplicationShell::ActivationPolicy policy = ApplicationShell::Create()->GetActivationPolicy();
    return policy == ApplicationShell::Accessory || policy == ApplicationShell::Prohibited;
}

namespace {
void SetLevel(const char* aName, QWidget* aWidget, Platform::WindowLevels::Level aLevel)
{
    const auto shell = ApplicationShell::Create();
    const auto levels = Platform::WindowLevels::Create();
    // windowHandle() is null until the widget has a native window, so a null or not yet native
    // widget is only logged, with level 0 twice.
    const bool native = aWidget && aWidget->windowHandle();
    shell->Console(QStringLiteral("%1:Window level is %2")
                       .arg(QLatin1String(aName))
                       .arg(native ? int(levels->CurrentLevel(aWidget)) : 0));
    if (native)
        levels->SetLevel(aWidget, aLevel);
    shell->Console(QStringLiteral("%1:new Window level is %2")
                       .arg(QLatin1String(aName))
                       .arg(native ? int(levels->CurrentLevel(aWidget)) : 0));
}
} // namespace

void SetWindowLevelTopMost(QWidget* aWidget)
{
    SetLevel("SetWindowLevelTopMost", aWidget, Platform::WindowLevels::TopMost);
}

void SetWindowLevelNormal(QWidget* aWidget)
{
    SetLevel("SetWindowLevelNormal", aWidget, Platform::WindowLevels::Normal);
}
