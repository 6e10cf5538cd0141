/*
 * Holds the current ETag, date text and status code for readers on other threads. GetInstance
 * finds or creates the object under gInstanceMutex, which Delete takes too, while the setters and
 * getters use the object's own iMutex. Each call locks on its own, so several getters in a row are
 * not one snapshot.
 */
#include "EtagInfo.h"

#include "HookedSingleton.h"
#include "SingletonHook.h"

#include <mutex>

EtagInfo* EtagInfo::iInstance = nullptr;

namespace
{
// Values cross threads as copies of their own, so that no buffer is shared
// between a writer and a reader (the framework's reference counts live in a
// library that thread checkers cannot see into).
QByteArray Own(const QByteArray& aValue)
{
    // The pointer-and-size constructor copies the bytes, zero bytes included, where a plain
    // QByteArray copy would only share the buffer.
    return QByteArray(aValue.constData(), aValue.size());
}

const QString kName = QStringLiteral("EtagInfo");
std::recursive_mutex gInstanceMutex;
}

EtagInfo::EtagInfo() = default;

EtagInfo::~EtagInfo() = default;

EtagInfo* EtagInfo::GetInstance()
{
    std::lock_guard<std::recursive_mutex> lock(gInstanceMutex);
    SingletonHook* hook = HookedSingleton::GetInstance();
    if (!hook) {
        if (!iInstance)
            iInstance = new EtagInfo();
        return iInstance;
    }
    // With a registry, its answer replaces iInstance on each call. A null answer and an object of
    // another type both give null here and lead to a new registration.
    iInstance = dynamic_cast<EtagInfo*>(hook->GetInstance(kName));
    if (!iInstance) {
        iInstance = new EtagInfo();
        hook->SetInstance(kName, iInstance);
    }
    return iInstance;
}

void EtagInfo::SetETag(const QByteArray& aETag)
{
    std::lock_guard<std::mutex> lock(iMutex);
    iETag = Own(aETag);
}

QByteArray EtagInfo::GetETag() const
{
    std::lock_guard<std::mutex> lock(iMutex);
    return Own(iETag);
}

void EtagInfo::SetDate(const QByteArray& aDate)
{
    std::lock_guard<std::mutex> lock(iMutex);
    iDate = Own(aDate);
}

QByteArray EtagInfo::Date() const
{
    std::lock_guard<std::mutex> lock(iMutex);
    return Own(iDate);
}

void EtagInfo::SetStatusCode(int aStatusCode)
{
    std::lock_guard<std::mutex> lock(iMutex);
    iStatusCode = aStatusCode;
}

int EtagInfo::GetStatusCode() const
{
    std::lock_guard<std::mutex> lock(iMutex);
    return iStatusCode;
}

void EtagInfo::Delete()
{
    std::lock_guard<std::recursive_mutex> lock(gInstanceMutex);
    if (iInstance) {
        EtagInfo* instance = iInstance;
        // Cleared before the delete, so a second call finds null and does nothing. The object may
        // be the one this method runs on, so no member may be used after the delete.
        iInstance = nullptr;
        delete instance;
    }
}
