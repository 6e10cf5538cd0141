#pragma once

#include "SingletonHook.h"
#include "VorlixCaretakerBaseExport.h"

#include <QLatin1String>
#include <QRecursiveMutex>

#include <atomic>

class ICaretakerInstance;

// Holds the process-wide SingletonHook.
//
// The first hook installed in a process stays the process-wide hook: later
// InstallHook calls, with the same or another hook, have no effect. A plug-in
// that shares the process's base library therefore sees the program's hook.
//
// A hooked singleton class finds its instance with Resolve (in its own static
// GetInstance): its static pointer when set; else the object registered
// under its name in the hook (then kept in the static pointer); else a new
// instance, kept in the static pointer and registered under its name.
//
// First use is thread-safe: whatever threads ask first, one object is made
// and registered (under one process-wide creation lock, which may be taken
// again by a constructor that asks for another singleton); later calls read
// the static pointer without a lock.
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

    // The process's object of a hooked singleton class T kept in aSlot and
    // registered as aName: the one in aSlot, else the one registered in the
    // hook (aHook, or the installed hook when null), else aMake(hook)'s new
    // object, which is then registered.
    template <class T, class Make>
    static T* Resolve(std::atomic<T*>& aSlot, const char* aName, SingletonHook* aHook, Make aMake)
    {
        if (T* found = aSlot.load(std::memory_order_acquire))
            return found;
        QMutexLocker locker(&CreationMutex());
        if (T* found = aSlot.load(std::memory_order_relaxed))
            return found;
        SingletonHook* hook = aHook ? aHook : GetInstance();
        T* object = hook ? dynamic_cast<T*>(hook->GetInstance(QLatin1String(aName))) : nullptr;
        if (!object) {
            object = aMake(hook);
            // Without a hook (a caller that skipped the start-up) the object
            // is still usable; it is simply not shared or deleted at the end.
            if (hook)
                hook->SetInstance(QLatin1String(aName), object);
        }
        aSlot.store(object, std::memory_order_release);
        return object;
    }

    // The lock Resolve and InstallHook create under.
    static QRecursiveMutex& CreationMutex();

    static std::atomic<HookedSingleton*> iInstance;

private:
    SingletonHook* iHook;
};
