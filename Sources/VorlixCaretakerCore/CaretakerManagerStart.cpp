// Start, stop and restart of the core manager, and the clean-up after changed settings.
//
// Interim: trace lines only; the bodies follow in this file.
#include "CaretakerManager.h"

#include "Logger.h"

void CaretakerManager::Start()
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool CaretakerManager::RegisterPowerChange()
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::onDownloadsCancelled(bool aRequestFromCKHello)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onUpdateCacheFolder(const QString& aCacheDirectory)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::Stop()
{
    RD_TRACE(QStringLiteral("Enter."));
    iStopped = true;
}

void CaretakerManager::SaveSettings()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::AbortChildRequests(QObject* aParent)
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool CaretakerManager::RestartApplication(bool aRetry)
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::onTimerEmitRestart()
{
    RD_TRACE(QStringLiteral("Enter."));
    emit restartApplication();
}

void CaretakerManager::onTimerRestart()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::ClearCacheIfSettingsChanged()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::RemoveLastDizidovedDeviceName()
{
    RD_TRACE(QStringLiteral("Enter."));
}
