#include "HookedSingleton.h"

HookedSingleton* HookedSingleton::iInstance = nullptr;

HookedSingleton::HookedSingleton(SingletonHook* aHook)
    : iHook(aHook)
{
}

HookedSingleton::~HookedSingleton()
{
    iInstance = nullptr;
}

void HookedSingleton::InstallHook(SingletonHook* aHook)
{
    if (!iInstance)
        iInstance = new HookedSingleton(aHook);
}

SingletonHook* HookedSingleton::GetInstance()
{
    return iInstance ? iInstance->iHook : nullptr;
}
