#pragma once

// A volume object for tests: an id that stands for the platform's volume
// reference and a path. Beside what VolumeProperties gives, it has only the
// operations of the volume interface and Init, as another platform's volume
// class may. It counts the live objects so that tests can see which ones
// were released.

#include "VolumeProperties.h"

class FakeVolume : public VolumeProperties
{
public:
    FakeVolume(int aId, const std::wstring& aPath)
        : iId(aId)
    {
        iPath = aPath;
        ++LiveCount();
    }
    FakeVolume(const FakeVolume& aOther)
        : VolumeProperties(aOther)
        , iId(aOther.iId)
    {
        ++LiveCount();
    }
    ~FakeVolume() override { --LiveCount(); }

    static int& LiveCount()
    {
        static int count = 0;
        return count;
    }

    int Id() const { return iId; }

    IVolumeProperties* Clone() const override { return new FakeVolume(*this); }
    bool operator==(const IVolumeProperties& aOther) const override
    {
        const FakeVolume* other = dynamic_cast<const FakeVolume*>(&aOther);
        return other && other->iId == iId;
    }
    std::uint64_t FreeSize() const override { return 0; }
    int Unmount() override { return 2; }
    int Eject() override { return 2; }
    void Init() override
    {
        iTotalSize = 1024;
        iBlockSize = 512;
    }

private:
    int iId;
};
