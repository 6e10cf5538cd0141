// Sleep and wake of the core manager.
//
// Interim: trace lines only; the bodies follow in this file.
#include "CaretakerManager.h"

#include "Logger.h"

void CaretakerManager::NotifySleep()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::NotifyAwake()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::SleepNotification()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::AwakeNotification()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onNotifySleep()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onNotifyAwake()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerManager::onAllowGoToSleep()
{
    RD_TRACE(QStringLiteral("Enter."));
}
