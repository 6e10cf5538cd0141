#pragma once

#include "IVolumeProperties.h"
#include "UnitDetectionExport.h"

#include <cstdint>
#include <string>

// The fields every volume has. The platform half of the volume layer derives
// the concrete class, fills the fields in Init() and defines the two static
// factories Create and NoVolume.
class UNITDETECTION_EXPORT VolumeProperties : public IVolumeProperties
{
public:
    VolumeProperties();
    ~VolumeProperties() override;

    bool operator!=(const IVolumeProperties& aOther) const override;
    const std::wstring& GetPath() const override;
    std::int64_t TotalSize() const override;
    std::int64_t BlockSize() const override;
    void Delete() override;
    // Asks the file system now, below GetPath(): blocks as long as it takes.
    VolumeEntryState LookUp(const std::string& aPath) const override;

    // Reads the platform's data into the fields.
    virtual void Init() = 0;

    bool IsEmptyVolume() const;
    void SetEmptyVolume(bool aEmpty);

    // A new volume object for the volume that holds the path; never null.
    // Defined by the platform half of the volume layer.
    static VolumeProperties* Create(const std::wstring& aPath);
    // The process-wide object with no volume behind it (empty path).
    // Defined by the platform half of the volume layer.
    static VolumeProperties& NoVolume();

protected:
    VolumeProperties(const VolumeProperties& aOther) = default;
    VolumeProperties& operator=(const VolumeProperties& aOther) = default;

    std::int64_t iTotalSize;
    std::int64_t iBlockSize;
    std::wstring iPath;
    bool iEmptyVolume;
};
