#include "SystemFacts.h"

#include "LinuxSystemFacts.h"

#include <atomic>

namespace Platform {

namespace {
std::atomic<const SystemFacts*> gInstalled{nullptr};
}

SystemFacts::~SystemFacts() = default;

const SystemFacts& SystemFacts::Current()
{
    const SystemFacts* installed = gInstalled.load(std::memory_order_acquire);
    if (installed)
        return *installed;
    static const LinuxSystemFacts sLinux;
    return sLinux;
}

void SystemFacts::Install(const SystemFacts* aFacts)
{
    gInstalled.store(aFacts, std::memory_order_release);
}

} // namespace Platform
