// Sleep and wake of the core manager: the status poller stops for the
// sleep and starts again at its interval after the wake; the permission to
// sleep comes back when its delay ends.
#include "CaretakerManager.h"

#include "Log.h"
#include "MacPowerChange.h"
#include "RegisteredTimer.h"
#include "StatusThread.h"

void CaretakerManager::NotifySleep()
{
    RD_TRACE(QStringLiteral("Enter."));
    SleepNotification();
}

void CaretakerManager::onNotifySleep()
{
    RD_TRACE(QStringLiteral("Enter."));
    SleepNotification();
}

void CaretakerManager::NotifyAwake()
{
    RD_TRACE(QStringLiteral("Enter."));
    AwakeNotification();
}

void CaretakerManager::onNotifyAwake()
{
    RD_TRACE(QStringLiteral("Enter."));
    AwakeNotification();
}

void CaretakerManager::SleepNotification()
{
    if (!iThread)
        return;
    RD_DEBUG(QStringLiteral("stopping notification thread"));
    iThread->Stop(StatusThread::Asleep);
}

void CaretakerManager::AwakeNotification()
{
    if (iThread) {
        RD_DEBUG(QStringLiteral("restarting notification thread"));
        iThread->Start(iThread->StatusInterval());
    }
    if (iDeviceManager)
        iDhcpRenewalCount = 0;
}

void CaretakerManager::onAllowGoToSleep()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!iAllowSleepTimer)
        return;
    RD_TRACE(QStringLiteral("Stopping sleep timer"));
    iAllowSleepTimer->stop();
    RegisteredTimer::CleanupTimer(iAllowSleepTimer, this);
    iAllowSleepTimer = nullptr;
    if (iPowerChange) {
        RD_INFO(QStringLiteral("Allow computer going to sleep mode"));
        iPowerChange->SetCanSleep(true);
    }
}
