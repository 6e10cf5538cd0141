/*
 * Forwards every call to the singleton code as seen from the plug-in's own side, so a caller can
 * compare it with the host program's view.
 */
#include "HookProbePlugin.h"

#include "HookedSingleton.h"
#include "ProbeCounter.h"
#include "SystemConfig.h"

void HookProbePlugin::InstallHook(SingletonHook* aHook)
{
    HookedSingleton::InstallHook(aHook);
}

SingletonHook* HookProbePlugin::HookSeen() const
{
    return HookedSingleton::GetInstance();
}

SystemConfig* HookProbePlugin::ConfigSeen() const
{
    return SystemConfig::GetInstance();
}

QString HookProbePlugin::PrefsPathSeen() const
{
    return SystemConfig::GetPrefsIniPath();
}

// Tells something only before CountOnce, whose GetInstance call fills this pointer.
bool HookProbePlugin::CounterStaticEmpty() const
{
    return ProbeCounter::sInstance == nullptr;
}

ICaretakerInstance* HookProbePlugin::CountOnce()
{
    ProbeCounter* counter = ProbeCounter::GetInstance();
    ++counter->count;
    return counter;
}
