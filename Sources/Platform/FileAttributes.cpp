/*
 * Ties the file attributes interface to PlatformFactory with LinuxFileAttributes as its back end,
 * so that users of the header include neither.
 */
#include "FileAttributes.h"

#include "LinuxFileAttributes.h"
#include "PlatformFactory.h"

namespace Platform {

IFileAttributes::~IFileAttributes() = default;

std::shared_ptr<IFileAttributes> IFileAttributes::Create()
{
    return PlatformFactory<IFileAttributes>::Shared<LinuxFileAttributes>();
}

IFileAttributes::Factory IFileAttributes::SetFactory(Factory factory)
{
    return PlatformFactory<IFileAttributes>::Set(std::move(factory));
}

} // namespace Platform
