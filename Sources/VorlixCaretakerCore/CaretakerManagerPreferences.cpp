// Preferences of the core manager: at start, after the settings window, limited logging.
//
// Interim: trace lines only; the bodies follow in this file.
#include "CaretakerManager.h"

#include "Logger.h"

bool CaretakerManager::ReadPreferences()
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

bool CaretakerManager::CheckCFAgainstOS(const QString& aUrl, QString& aNewUrl) const
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::UpdateStoredSettings()
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool CaretakerManager::StartAtBootEnabled() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return true;
}

bool CaretakerManager::IsApplicationUpdate() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::SetApplicationUpdate(bool aUpdate)
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool CaretakerManager::IsStartDesktopApp() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::SetStartDesktopApp(bool aStart)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::StartLoggingTimer(int aMilliseconds)
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::StopLoggingTimer()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onTimerWaitReduceLoggingLevel()
{
    RD_TRACE(QStringLiteral("Enter."));
}
