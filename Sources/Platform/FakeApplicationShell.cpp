/*
 * Stands in for the application shell by logging calls as strings in order, so a test can compare
 * a whole sequence, and by answering from public fields. The listening flag, which StartListening
 * sets and both StopListening and Quitting clear, gates the two Emit methods.
 */
#include "FakeApplicationShell.h"

namespace Platform {

ApplicationShell::Instance FakeApplicationShell::ClaimInstance(const QString& aFolder, const QString& aRequest)
{
    // With folder /tmp/a the default request logs "Claim(/tmp/a)", while a request "open" logs
    // "Claim(/tmp/a, open)".
    calls << (aRequest == QLatin1String(kShowRequest) ? QStringLiteral("Claim(%1)").arg(aFolder)
                                                      : QStringLiteral("Claim(%1, %2)").arg(aFolder, aRequest));
    return claimResult;
}

void FakeApplicationShell::ReleaseInstance()
{
    calls << QStringLiteral("Release");
}

void FakeApplicationShell::StartListening()
{
    calls << QStringLiteral("StartListening");
    listening = true;
}

void FakeApplicationShell::StopListening()
{
    calls << QStringLiteral("StopListening");
    listening = false;
}

void FakeApplicationShell::Quitting()
{
    calls << QStringLiteral("Quitting");
    listening = false;
}

ApplicationShell::ActivationPolicy FakeApplicationShell::GetActivationPolicy() const
{
    return policy;
}

bool FakeApplicationShell::SetActivationPolicy(ActivationPolicy aPolicy)
{
    // Logged before the refusal check, so a refused policy still shows in calls although policy
    // keeps its old value.
    calls << QStringLiteral("SetActivationPolicy(%1)").arg(int(aPolicy));
    if (refusedPolicies.contains(aPolicy))
        return false;
    policy = aPolicy;
    return true;
}

void FakeApplicationShell::Activate()
{
    calls << QStringLiteral("Activate");
}

void FakeApplicationShell::Console(const QString& aLine)
{
    consoleLines << aLine;
}

void FakeApplicationShell::EmitReopen()
{
    if (listening)
        emit reopenRequested();
}

void FakeApplicationShell::EmitActive()
{
    if (listening)
        emit becameActive();
}

} // namespace Platform
