#pragma once

#include "IVolumeProperties.h"
#include "UnitDetectionExport.h"
#include "VolumeFileAnswer.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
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

    // The entry at a path below a volume's root (UTF-8, "/" between folders;
    // "" is the root itself). A volume that the volume manager found, and
    // its clones, answer from what its file system said then, off the main
    // thread (VolumeManager::LookUpWithEachVolume names what was asked;
    // anything else counts as absent). Any other volume, of this class or
    // not, has its file system asked now, which blocks as long as it takes.
    static Platform::VolumeFileAnswer LookUp(const IVolumeProperties& aVolume, const std::string& aPath);

protected:
    VolumeProperties(const VolumeProperties& aOther) = default;
    VolumeProperties& operator=(const VolumeProperties& aOther) = default;

    std::int64_t iTotalSize;
    std::int64_t iBlockSize;
    std::wstring iPath;
    bool iEmptyVolume;
    // What the file system answered about the looked-up entries when the
    // volume manager asked it (keyed by the path as asked); nothing for a
    // volume whose file system is asked at each LookUp.
    std::optional<QHash<QString, Platform::VolumeFileAnswer>> iAnsweredEntries;
};
