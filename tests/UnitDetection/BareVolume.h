#pragma once

// A volume object for tests that has nothing but the operations of the
// volume interface, as another platform's volume class may: it does not
// derive from VolumeProperties, so whoever takes it can only use the
// interface. An id stands for the platform's volume reference; the path is
// a folder whose entries the file system gives. It counts the live objects
// so that tests can see which ones were released.

#include "IVolumeProperties.h"

class BareVolume : public IVolumeProperties
{
public:
    BareVolume(int aId, const std::wstring& aPath)
        : iId(aId)
        , iPath(aPath)
    {
        ++LiveCount();
    }
    BareVolume(const BareVolume& aOther)
        : IVolumeProperties()
        , iId(aOther.iId)
        , iPath(aOther.iPath)
    {
        ++LiveCount();
    }
    BareVolume& operator=(const BareVolume&) = delete;
    ~BareVolume() override { --LiveCount(); }

    static int& LiveCount()
    {
        static int count = 0;
        return count;
    }

    IVolumeProperties* Clone() const override { return new BareVolume(*this); }
    bool operator==(const IVolumeProperties& aOther) const override
    {
        const auto* other = dynamic_cast<const BareVolume*>(&aOther);
        return other && other->iId == iId;
    }
    bool operator!=(const IVolumeProperties& aOther) const override { return !(*this == aOther); }
    const std::wstring& GetPath() const override { return iPath; }
    std::int64_t TotalSize() const override { return 1024; }
    std::int64_t BlockSize() const override { return 512; }
    std::uint64_t FreeSize() const override { return 0; }
    int Unmount() override { return 2; }
    int Eject() override { return 2; }
    void Delete() override { delete this; }

private:
    int iId;
    std::wstring iPath;
};
