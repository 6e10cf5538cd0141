#include "VLFSDebug.h"

#include <atomic>

namespace VLFS
{
namespace
{
// Atomic so that a reader on another thread never races the one setter.
std::atomic<SpyLevel> gSpyLevel{5};
} // namespace

SpyLevel spyLevel()
{
    return gSpyLevel.load(std::memory_order_relaxed);
}

void SetSpyLevel(SpyLevel aLevel)
{
    gSpyLevel.store(aLevel, std::memory_order_relaxed);
}
} // namespace VLFS
