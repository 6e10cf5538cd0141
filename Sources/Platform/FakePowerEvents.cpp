/*
 * Plays the system's power notices for tests. Register and WatchShutdown each set their own flag,
 * and a notice goes out only while its flag is set; otherwise it is dropped without a trace in
 * calls.
 */
#include "FakePowerEvents.h"

namespace Platform {

bool FakePowerEvents::Register()
{
    calls << QStringLiteral("Register");
    // With registerResult false this also ends a registration made earlier.
    registered = registerResult;
    return registerResult;
}

bool FakePowerEvents::Deregister()
{
    calls << QStringLiteral("Deregister");
    // The answer is the state before the call, so a second Deregister in a row returns false.
    const bool was = registered;
    registered = false;
    return was;
}

void FakePowerEvents::AllowPowerChange(qintptr aArgument)
{
    calls << QStringLiteral("Allow(%1)").arg(aArgument);
}

void FakePowerEvents::CancelPowerChange(qintptr aArgument)
{
    calls << QStringLiteral("Cancel(%1)").arg(aArgument);
}

void FakePowerEvents::PreventIdleSleep(bool aPrevent)
{
    calls << QStringLiteral("PreventIdleSleep(%1)").arg(aPrevent ? 1 : 0);
    idleSleepPrevented = aPrevent;
}

void FakePowerEvents::EmitCanSleep()
{
    EmitMessage(kCanSystemSleep);
}

void FakePowerEvents::EmitWillSleep()
{
    EmitMessage(kSystemWillSleep);
}

void FakePowerEvents::EmitDidWake()
{
    EmitMessage(kSystemHasPoweredOn);
}

void FakePowerEvents::EmitMessage(quint32 aMessageType)
{
    // iNext moves only when a notice is sent: one dropped before Register uses up no number, and
    // the first delivered still carries 1.
    if (registered)
        emit powerMessage(aMessageType, ++iNext);
}

bool FakePowerEvents::WatchShutdown()
{
    calls << QStringLiteral("WatchShutdown");
    watchingShutdown = registerResult;
    return registerResult;
}

bool FakePowerEvents::StopWatchingShutdown()
{
    calls << QStringLiteral("StopWatchingShutdown");
    const bool was = watchingShutdown;
    watchingShutdown = false;
    return was;
}

void FakePowerEvents::EmitWillPowerOff()
{
    if (watchingShutdown)
        emit powerMessage(kSystemWillPowerOff, -1);
}

} // namespace Platform
