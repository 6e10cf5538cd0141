#include "PlatformUtilities.h"

#include "ApplicationShell.h"

using Platform::ApplicationShell;

void AddApplicationIconToDock()
{
    const auto shell = ApplicationShell::Create();
    shell->SetActivationPolicy(ApplicationShell::Regular);
    shell->Activate();
    shell->Console(QStringLiteral("AddApplicationToDock: current activation policy %1").arg(int(shell->GetActivationPolicy())));
}

void RemoveApplicationIconFromDock()
{
    const auto shell = ApplicationShell::Create();
    shell->Console(
        QStringLiteral("RemoveApplicationIconFromDock: current activation policy %1").arg(int(shell->GetActivationPolicy())));
    if (shell->GetActivationPolicy() != ApplicationShell::Accessory
        && !shell->SetActivationPolicy(ApplicationShell::Accessory)) {
        shell->Console(QStringLiteral("RemoveApplicationIconFromDock: setting activation policy %1")
                           .arg(int(ApplicationShell::Prohibited)));
        shell->SetActivationPolicy(ApplicationShell::Prohibited);
    }
    shell->Console(
        QStringLiteral("RemoveApplicationIconFromDock: current activation policy %1").arg(int(shell->GetActivationPolicy())));
}

bool UIIsEditable()
{
    const ApplicationShell::ActivationPolicy policy = ApplicationShell::Create()->GetActivationPolicy();
    return policy == ApplicationShell::Accessory || policy == ApplicationShell::Regular;
}

bool IsBackgroundAppOrAgent()
{
    const ApplicationShell::ActivationPolicy policy = ApplicationShell::Create()->GetActivationPolicy();
    return policy == ApplicationShell::Accessory || policy == ApplicationShell::Prohibited;
}
