#include "MacPowerChange.h"

#include "Logger.h"
#include "SleepNotifier.h"

MacPowerChange::MacPowerChange(SleepNotifier* aSleepNotifier)
    : iSleepNotifier(aSleepNotifier)
{
}

MacPowerChange::~MacPowerChange()
{
    if (iSleepNotifier)
        iSleepNotifier->deleteLater();
}

void MacPowerChange::LogInformation(const std::string& aFunction, const std::string& aMessage)
{
    RD_INFO_AS(aFunction.c_str(), QString::fromStdString(aMessage));
}

void MacPowerChange::NotifySleep()
{
    if (iSleepNotifier)
        iSleepNotifier->NotifySleep();
}

void MacPowerChange::NotifyAwake()
{
    if (iSleepNotifier)
        iSleepNotifier->NotifyAwake();
}

void MacPowerChange::Delete()
{
    delete this;
}

bool MacPowerChange::ListenForSleep()
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

bool MacPowerChange::StopListeningForSleep()
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}
