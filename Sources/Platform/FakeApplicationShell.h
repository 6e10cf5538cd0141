#pragma once

#include "ApplicationShell.h"

#include <QStringList>

namespace Platform {

// An ApplicationShell a test drives: ClaimInstance answers claimResult,
// SetActivationPolicy refuses the policies in refusedPolicies, every call is
// recorded in calls ("Claim(<folder>)", or "Claim(<folder>, <request>)" for a
// request other than "show", "Release", "StartListening", "StopListening",
// "Quitting", "SetActivationPolicy(1)", "Activate") and console lines in
// consoleLines. EmitReopen / EmitActive send the notices while listening.
class FakeApplicationShell : public ApplicationShell
{
    Q_OBJECT

public:
    Instance claimResult = Instance::First;
    QList<ActivationPolicy> refusedPolicies;
    ActivationPolicy policy = Regular;
    bool listening = false;
    QStringList calls;
    QStringList consoleLines;

    Instance ClaimInstance(const QString& aFolder, const QString& aRequest = QLatin1String(kShowRequest)) override;
    void ReleaseInstance() override;
    void StartListening() override;
    void StopListening() override;
    void Quitting() override;
    ActivationPolicy GetActivationPolicy() const override;
    bool SetActivationPolicy(ActivationPolicy aPolicy) override;
    void Activate() override;
    void Console(const QString& aLine) override;

    void EmitReopen();
    void EmitActive();
};

} // namespace Platform
