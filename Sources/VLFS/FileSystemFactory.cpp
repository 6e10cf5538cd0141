#include "FileSystemFactory.h"

#include "IFSFactory.h"
#include "NativeFSFactory.h"
#include "UnionFSFactory.h"
#include "VLFSFactory.h"

#include <array>

namespace {

// The table: union first, then card image, then native, which accepts every
// path. The factories hold no data and live as long as the library.
const std::array<IFSFactory*, 3>& sFSFactories()
{
    static UnionFSFactory sUnion;
    static VLFSFactory sCardImage;
    static NativeFSFactory sNative;
    static const std::array<IFSFactory*, 3> factories{{&sUnion, &sCardImage, &sNative}};
    return factories;
}

template <class Result, class Create>
Result* FirstOf(Create aCreate)
{
    for (IFSFactory* factory : sFSFactories()) {
        if (Result* result = aCreate(factory))
            return result;
    }
    return nullptr;
}

} // namespace

IDirInstance* FileSystemFactory::CreateDir(const QString& path)
{
    return FirstOf<IDirInstance>([&](IFSFactory* f) { return f->CreateDir(path); });
}

IFileInstance* FileSystemFactory::CreateFile(const QString& path)
{
    return FirstOf<IFileInstance>([&](IFSFactory* f) { return f->CreateFile(path); });
}

IFileInfoInstance* FileSystemFactory::CreateFileInfo(const QString& path)
{
    return FirstOf<IFileInfoInstance>([&](IFSFactory* f) { return f->CreateFileInfo(path); });
}
