// The configuration feed of the core manager: request, reading, answer and retries, and the application-update check.
//
// Interim: trace lines only; the bodies follow in this file.
#include "CaretakerManager.h"

#include "Logger.h"

void CaretakerManager::SendConfigurationFeedRequest()
{
    RD_TRACE(QStringLiteral("Enter."));
}

int CaretakerManager::ReadConfiguration(const QByteArray& aData, const QString& aLastModified)
{
    RD_TRACE(QStringLiteral("Enter."));
    return 1;
}

bool CaretakerManager::CheckIfEnvironmentChanged()
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::CheckForUpdates()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDiscoveryDone()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::StartTimerDiscovery(bool aShortDelay)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTimerDiscovery()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::CheckInternetAndTimerDiscovery()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onCheckInternetAndTimerDiscovery(bool aDizidoved)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SetLastCheckForConfigurationFeed(const QDateTime& aTime)
{
    RD_TRACE(QStringLiteral("Enter."));
    iLastCheckForConfigurationFeed = aTime;
}

void CaretakerManager::onLastCommunication()
{
    RD_TRACE(QStringLiteral("Enter."));
    iLastCommunication = CurrentTime();
}
