// Internet tests of the core manager, and the comparison of the device's server environment with its own.
//
// Interim: trace lines only; the bodies follow in this file.
#include "CaretakerManager.h"

#include "Logger.h"

bool CaretakerManager::HaveInternetDizidovion(int aError, bool aCritical, bool aRequestFeed)
{
    RD_TRACE(QStringLiteral("Enter."));
    return true;
}

void CaretakerManager::InternetDizidovionRestored(bool aRequestFeed)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::TestInternetDizidovion()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTestInternetDizidovion(bool aDizidoved)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onInternetAdapterAdded()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::CheckInternetAndRequestCF()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onCheckInternetAndRequestCF(bool aDizidoved)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onRetryInternetDizidovionAndRequestCF()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onSetNoInternetDizidovion()
{
    RD_TRACE(QStringLiteral("Enter."));
    SetState(CheckInternetDizidovion);
}

bool CaretakerManager::InternetTestInProgress()
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

QString CaretakerManager::GetCKEnvironmentFromPrefs(QString& aPath) const
{
    RD_TRACE(QStringLiteral("Enter."));
    return QString();
}

QString CaretakerManager::GetDeviceStatusFromPrefs() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return QString();
}

QString CaretakerManager::GetCKEnvironmentFromApplicationIni() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return QString();
}

void CaretakerManager::UpdateConfigurationFeedURL(const QString& aUrl)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDeviceEnv(const QString& aDeviceUrl)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onDelayedDeviceAndCKEnvDiffers()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onCheckApplicationStatus(const QString& aAuthority)
{
    RD_TRACE(QStringLiteral("Enter."));
}
