#pragma once

#include "DeviceNav.h"
#include "NavUnitManagerExport.h"

#include <QString>

#include <string>
#include <vector>

class IVolumeProperties;

// A device whose memory shows up as mounted volumes. The record owns its
// volumes and releases each with the volume's Delete(). The internal-memory
// volume (the one holding "internal.dat") comes first in the list.
class NAVUNITMANAGER_EXPORT DeviceNavMassStorage : public DeviceNav
{
public:
    // Marks the volume of a device's internal memory.
    static const char* const kInternalDat;

    explicit DeviceNavMassStorage(const DeviceNav& aDevice);
    // Deep copy: every volume is cloned, in order.
    DeviceNavMassStorage(const DeviceNavMassStorage& aOther);
    DeviceNavMassStorage& operator=(const DeviceNavMassStorage& aOther);
    ~DeviceNavMassStorage() override;

    // True when one of the volumes has exactly this path.
    bool HasPath(const std::wstring& aPath) const override;
    DeviceNav* Clone() const override;
    // The path joined to the record's path; an absolute path comes back as
    // it is. The flag is not used.
    virtual QString MakeAbsolute(const QString& aPath, bool aFlag) const;

    // Takes ownership of the volume. A volume whose path the record already
    // has (HasPath) is released at once. A volume holding "internal.dat"
    // (asked through VolumeProperties::LookUp) goes first.
    void AddVolume(IVolumeProperties* aVolume);
    // Removes and releases the volume when it is one of this record's (by
    // pointer); otherwise leaves it alone and returns false.
    bool RemoveVolume(IVolumeProperties* aVolume);
    // The volume at the position, or null when the position is not below
    // VolumeCount().
    IVolumeProperties* GetVolume(int aIndex) const;
    int VolumeCount() const;

    void SetEmptySDCardSlot(bool aEmpty);
    bool HasEmptySDCardSlot() const;

    // True when the folder at the path holds an entry named "internal.dat".
    bool IsInternalVolume(const std::wstring& aPath) const;

private:
    void ReleaseVolumes();
    void CopyVolumes(const DeviceNavMassStorage& aOther);

    std::vector<IVolumeProperties*> iVolumes;
    bool iEmptySDCardSlot;
};
