/*
 * Publishes one hook holder through an atomic pointer: the first InstallHook wins while its holder
 * stands, and GetInstance reads without the lock, giving null when there is none.
 */
#include "HookedSingleton.h"

std::atomic<HookedSingleton*> HookedSingleton::iInstance{nullptr};

HookedSingleton::HookedSingleton(SingletonHook* aHook)
    : iHook(aHook)
{
}

HookedSingleton::~HookedSingleton()
{
    HookedSingleton* self = this;
    // Clears the pointer only if it still names this object.
    iInstance.compare_exchange_strong(self, nullptr);
}

QRecursiveMutex& HookedSingleton::CreationMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

void HookedSingleton::InstallHook(SingletonHook* aHook)
{
    QMutexLocker locker(&CreationMutex());
    // The release store pairs with the acquire load in GetInstance, so a thread that sees the
    // holder also sees its hook.
    if (!iInstance.load(std::memory_order_relaxed))
        iInstance.store(new HookedSingleton(aHook), std::memory_order_release);
}

SingletonHook* HookedSingleton::GetInstance()
{
    HookedSingleton* holder = iInstance.load(std::memory_order_acquire);
    return holder ? holder->iHook : nullptr;
}
