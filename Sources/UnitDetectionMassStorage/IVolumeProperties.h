#pragma once

#include <cstdint>
#include <string>

// One mounted file-system volume. Objects handed out through this interface
// are released with Delete(), not with delete.
class IVolumeProperties
{
public:
    // A new volume object with the same contents; the caller owns it.
    virtual IVolumeProperties* Clone() const = 0;
    // The same volume, as the platform identifies volumes.
    virtual bool operator==(const IVolumeProperties& aOther) const = 0;
    virtual bool operator!=(const IVolumeProperties& aOther) const = 0;
    // The volume's root folder; empty when the platform gave no path.
    virtual const std::wstring& GetPath() const = 0;
    // Capacity and allocation block size in bytes; -1 when not read.
    virtual std::int64_t TotalSize() const = 0;
    virtual std::int64_t BlockSize() const = 0;
    // Free space in bytes, asked of the platform at each call; 0 when unknown.
    virtual std::uint64_t FreeSize() const = 0;
    // 1 unmounted, 2 failed.
    virtual int Unmount() = 0;
    // 0 ejected, 2 failed.
    virtual int Eject() = 0;
    virtual void Delete() = 0;
    virtual ~IVolumeProperties() {}
};
