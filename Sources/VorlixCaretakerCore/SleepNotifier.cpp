/*
 * Forwards sleep and wake notices as Qt signals, keeping no state itself.
 */
#include "SleepNotifier.h"

SleepNotifier::SleepNotifier(QObject* aParent)
    : QObject(aParent)
{
}

SleepNotifier::~SleepNotifier() = default;

void SleepNotifier::NotifySleep()
{
    emit notifySleep();
}

void SleepNotifier::NotifyAwake()
{
    emit notifyAwake();
}
