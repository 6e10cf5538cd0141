#include "EtagInfo.h"

#include "HookedSingleton.h"
#include "SingletonHook.h"

#include <mutex>

EtagInfo* EtagInfo::iInstance = nullptr;

namespace
{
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
    iInstance = dynamic_cast<EtagInfo*>(hook->GetInstance(kName));
    if (!iInstance) {
        iInstance = new EtagInfo();
        hook->SetInstance(kName, iInstance);
    }
    return iInstance;
}

void EtagInfo::SetETag(const QByteArray& aETag)
{
    QMutexLocker lock(&iMutex);
    iETag = aETag;
}

QByteArray EtagInfo::GetETag() const
{
    QMutexLocker lock(&iMutex);
    return iETag;
}

void EtagInfo::SetDate(const QByteArray& aDate)
{
    QMutexLocker lock(&iMutex);
    iDate = aDate;
}

QByteArray EtagInfo::Date() const
{
    QMutexLocker lock(&iMutex);
    return iDate;
}

void EtagInfo::SetStatusCode(int aStatusCode)
{
    QMutexLocker lock(&iMutex);
    iStatusCode = aStatusCode;
}

int EtagInfo::GetStatusCode() const
{
    QMutexLocker lock(&iMutex);
    return iStatusCode;
}

void EtagInfo::Delete()
{
    std::lock_guard<std::recursive_mutex> lock(gInstanceMutex);
    if (iInstance) {
        EtagInfo* instance = iInstance;
        iInstance = nullptr;
        delete instance;
    }
}
