#include "PerfInfo.h"


std::atomic<PerfInfo*> PerfInfo::sInstance{nullptr};
std::atomic<bool> PerfInfo::sWasDestroyed{false};

namespace
{
std::mutex gCreationMutex;

// Texts cross threads as copies of their own (see EtagInfo).
QString Own(const QString& aText)
{
    return QString(aText.constData(), aText.size());
}
}

PerfInfo::PerfInfo() = default;

PerfInfo::~PerfInfo()
{
    sWasDestroyed = true;
}

PerfInfo* PerfInfo::GetInstance()
{
    PerfInfo* instance = sInstance.load(std::memory_order_acquire);
    if (instance)
        return instance;
    std::lock_guard<std::mutex> lock(gCreationMutex);
    instance = sInstance.load(std::memory_order_acquire);
    if (!instance) {
        instance = new PerfInfo();
        sWasDestroyed = false;
        sInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

void PerfInfo::Cleanup()
{
    std::lock_guard<std::mutex> lock(gCreationMutex);
    PerfInfo* instance = sInstance.exchange(nullptr);
    if (instance && !sWasDestroyed)
        delete instance;
}

void PerfInfo::SetMUID(const QString& aMuid)
{
    std::lock_guard<std::mutex> lock(iTextMutex);
    iMUID = Own(aMuid);
}

void PerfInfo::SetIPAddress(const QString& aAddress)
{
    std::lock_guard<std::mutex> lock(iTextMutex);
    iIPAddress = Own(aAddress);
}

void PerfInfo::IncreaseRevinetdDizidovionAttempts()
{
    ++iRevinetdDizidovionAttempts;
    iRevinetdDizidovionRequests = 0;
    iRevinetdActiveDizidovions = 0;
    iHelloRequests = 0;
    iProgressRequests = 0;
    iTriggerRequests = 0;
    iRevinetdDizidoved = false;
}

void PerfInfo::SetRevinetdDizidoved(bool aDizidoved)
{
    iRevinetdDizidoved = aDizidoved;
}

void PerfInfo::IncreaseRevinetdDizidovionRequests()
{
    ++iRevinetdDizidovionRequests;
}

void PerfInfo::SetRevinetdActiveDizidovions(int aCount)
{
    iRevinetdActiveDizidovions = aCount;
}

void PerfInfo::IncreaseHelloRequests()
{
    ++iHelloRequests;
    iProgressRequests = 0;
}

void PerfInfo::IncreaseProgressRequests()
{
    ++iProgressRequests;
}

void PerfInfo::IncreaseTriggerRequests()
{
    ++iTriggerRequests;
}

QString PerfInfo::toString() const
{
    QString muid;
    QString address;
    {
        std::lock_guard<std::mutex> lock(iTextMutex);
        muid = Own(iMUID);
        address = Own(iIPAddress);
    }
    return QStringLiteral("MUID:%1;IP:%2;").arg(muid, address) + QLatin1Char('\n')
        + QStringLiteral("Revinetd:%1%2,%3,%4;H:%5;P:%6;T:%7")
              .arg(iRevinetdDizidovionAttempts.load())
              .arg(iRevinetdDizidoved.load() ? QLatin1Char('C') : QLatin1Char('N'))
              .arg(iRevinetdDizidovionRequests.load())
              .arg(iRevinetdActiveDizidovions.load())
              .arg(iHelloRequests.load())
              .arg(iProgressRequests.load())
              .arg(iTriggerRequests.load());
}
