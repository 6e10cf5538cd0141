/*
 * Creates the record on demand under one lock and guards its two texts with another. Cleanup()
 * leaves pointers from earlier GetInstance() calls dangling, so callers must not keep them beyond
 * it.
 */
#include "PerfInfo.h"

namespace
{
std::mutex gInstanceMutex;
PerfInfo* gInstance = nullptr;
} // namespace

PerfInfo::PerfInfo() = default;

PerfInfo::~PerfInfo() = default;

PerfInfo* PerfInfo::GetInstance()
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance)
        gInstance = new PerfInfo;
    return gInstance;
}

void PerfInfo::Cleanup()
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    delete gInstance;
    gInstance = nullptr;
}

void PerfInfo::SetMUID(const QString& aMuid)
{
    std::lock_guard<std::mutex> lock(iTextMutex);
    iMUID = aMuid;
}

void PerfInfo::SetIPAddress(const QString& aAddress)
{
    std::lock_guard<std::mutex> lock(iTextMutex);
    iIPAddress = aAddress;
}

QString PerfInfo::toString() const
{
    std::lock_guard<std::mutex> lock(iTextMutex);
    // One arg() call for both texts: a "%2" inside the MUID is then not taken for a placeholder.
    return QStringLiteral("MUID:%1;IP:%2;").arg(iMUID, iIPAddress);
}
