#pragma once

#include "VorlixCaretakerBaseExport.h"

class SingletonHook;

// Holds the process-wide SingletonHook.
//
// The first hook installed in a process stays the process-wide hook: later
// InstallHook calls, with the same or another hook, have no effect. A plug-in
// that shares the process's base library therefore sees the program's hook.
//
// A hooked singleton class finds its instance this way (in its own static
// GetInstance): its static pointer when set; else the object registered
// under its name in the hook (then kept in the static pointer); else a new
// instance, kept in the static pointer and registered under its name.
class VORLIXCARETAKERBASE_EXPORT HookedSingleton
{
public:
    explicit HookedSingleton(SingletonHook* aHook);
    ~HookedSingleton();

    HookedSingleton(const HookedSingleton&) = delete;
    HookedSingleton& operator=(const HookedSingleton&) = delete;

    // Creates the holder for the hook unless one exists already.
    static void InstallHook(SingletonHook* aHook);

    // The installed hook; null before the first InstallHook.
    static SingletonHook* GetInstance();

    static HookedSingleton* iInstance;

private:
    SingletonHook* iHook;
};
