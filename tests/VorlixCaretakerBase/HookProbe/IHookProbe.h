#pragma once

#include <QString>
#include <QtPlugin>

class ICaretakerInstance;
class SingletonHook;
class SystemConfig;

// The root object of the test plug-in: reports what the plug-in's own code
// sees of the process-wide singletons.
class IHookProbe
{
public:
    virtual ~IHookProbe() = default;
    // Passes the hook on to HookedSingleton::InstallHook, as every producer does.
    virtual void InstallHook(SingletonHook* aHook) = 0;
    virtual SingletonHook* HookSeen() const = 0;
    virtual SystemConfig* ConfigSeen() const = 0;
    virtual QString PrefsPathSeen() const = 0;
    // The plug-in's own copy of ProbeCounter: whether its static pointer was
    // still empty, then the object its GetInstance finds (and counts on).
    virtual bool CounterStaticEmpty() const = 0;
    virtual ICaretakerInstance* CountOnce() = 0;
};

#define IHookProbe_iid "test.rd.IHookProbe/1.0"
Q_DECLARE_INTERFACE(IHookProbe, IHookProbe_iid)
