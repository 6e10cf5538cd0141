#pragma once

#include "PowerEvents.h"

#include <QStringList>

namespace Platform {

// Power events a test drives: it answers Register and WatchShutdown with
// registerResult, records every call in order ("Register", "Deregister",
// "Allow(1)", "Cancel(1)", "PreventIdleSleep(1)", "WatchShutdown",
// "StopWatchingShutdown"), and sends the notices the test asks for, on the
// calling thread: sleep notices while registered, the shutdown notice (with
// the argument -1) while watching shutdown.
class FakePowerEvents : public PowerEvents
{
    Q_OBJECT

public:
    bool registerResult = true;
    QStringList calls;
    bool registered = false;
    bool idleSleepPrevented = false;
    bool watchingShutdown = false;

    bool Register() override;
    bool Deregister() override;
    void AllowPowerChange(qintptr aArgument) override;
    void CancelPowerChange(qintptr aArgument) override;
    void PreventIdleSleep(bool aPrevent) override;
    bool WatchShutdown() override;
    bool StopWatchingShutdown() override;

    // The sleep notices, each with its own argument (1, 2, ...).
    void EmitCanSleep();
    void EmitWillSleep();
    void EmitDidWake();
    void EmitMessage(quint32 aMessageType);
    // The shutdown notice.
    void EmitWillPowerOff();

private:
    qintptr iNext = 0;
};

} // namespace Platform
