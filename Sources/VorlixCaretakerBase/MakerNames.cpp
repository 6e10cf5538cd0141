/*
 * Keeps one process-wide override of the host names behind a mutex; overrides nest like a stack,
 * so they must be destroyed in reverse order of creation.
 */
#include "MakerNames.h"

#include <mutex>

namespace
{
std::mutex gHostsMutex;
MakerHosts* gHosts = nullptr; // null: the built-in names
}

MakerHosts MakerHosts::Current()
{
    std::lock_guard<std::mutex> lock(gHostsMutex);
    return gHosts ? *gHosts : MakerHosts();
}

MakerHosts::Scoped::Scoped(const MakerHosts& aHosts)
{
    std::lock_guard<std::mutex> lock(gHostsMutex);
    iPrevious = gHosts;
    gHosts = new MakerHosts(aHosts);
}

MakerHosts::Scoped::~Scoped()
{
    std::lock_guard<std::mutex> lock(gHostsMutex);
    delete gHosts;
    gHosts = iPrevious;
}
