/*
 * Holds the named singletons as pointers in a sorted map: lookups of unknown names give null,
 * registering overwrites, and the destructor calls Delete() on the non-null ones before clearing
 * the map.
 */
#include "SingletonHook.h"

#include "ICaretakerInstance.h"

SingletonHook::SingletonHook() = default;

SingletonHook::~SingletonHook()
{
    // QMap iterates in ascending key order, which is the deletion order.
    for (auto it = iInstances.cbegin(); it != iInstances.cend(); ++it) {
        if (it.value())
            it.value()->Delete();
    }
    iInstances.clear();
}

ICaretakerInstance* SingletonHook::GetInstance(const QString& aName) const
{
    return iInstances.value(aName, nullptr);
}

void SingletonHook::SetInstance(const QString& aName, ICaretakerInstance* aInstance)
{
    iInstances.insert(aName, aInstance);
}
