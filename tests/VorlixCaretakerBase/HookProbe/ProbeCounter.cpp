/*
 * Shares one counter by name: the static pointer is tried first, then the hook, and only a miss in
 * both creates and registers an object.
 */
#include "ProbeCounter.h"

#include "HookedSingleton.h"
#include "SingletonHook.h"

#include <QString>

ProbeCounter* ProbeCounter::sInstance = nullptr;

ProbeCounter* ProbeCounter::GetInstance()
{
    if (sInstance)
        return sInstance;
    SingletonHook* hook = HookedSingleton::GetInstance();
    if (ICaretakerInstance* found = hook->GetInstance(QStringLiteral("ProbeCounter"))) {
        // The cast is unchecked, so this name must be registered for no other type.
        sInstance = static_cast<ProbeCounter*>(found);
        return sInstance;
    }
    sInstance = new ProbeCounter;
    hook->SetInstance(QStringLiteral("ProbeCounter"), sInstance);
    return sInstance;
}

void ProbeCounter::Delete()
{
    ProbeCounter* instance = sInstance;
    sInstance = nullptr;
    delete instance;
}
