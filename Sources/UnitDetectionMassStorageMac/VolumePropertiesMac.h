#pragma once

#include "UnitDetectionMacExport.h"
#include "VolumeProperties.h"
#include "VolumeTable.h"

#include <memory>

// One mounted volume of the volume table (the volumes stand-in). Its volume
// reference number is the mount's id; 0 means no volume. Paths are wide
// strings decoded from the table's UTF-8 (and encoded back to UTF-8 for the
// file system).
//
// A volume made from the file system's answer to the table's Ask() (as the
// volume manager makes them) takes its sizes and what VolumeProperties::
// LookUp finds from that answer, and its clones keep it: nothing of it waits
// on the file system. FreeSize, CanWrite, FileExists, Unmount and Eject
// always ask the file system, as does Init of a volume made without an
// answer.
class UNITDETECTIONMAC_EXPORT VolumePropertiesMac : public VolumeProperties
{
public:
    // No volume; nothing is read.
    VolumePropertiesMac();
    // The volume of that table entry; runs Init, which asks the file system.
    VolumePropertiesMac(std::shared_ptr<Platform::VolumeTable> aTable, const Platform::VolumeEntry& aEntry);
    // The volume of that table entry as its file system answered; runs Init,
    // which reads the answer.
    VolumePropertiesMac(std::shared_ptr<Platform::VolumeTable> aTable, const Platform::VolumeEntry& aEntry,
                        std::shared_ptr<const Platform::VolumeAnswer> aAnswer);
    ~VolumePropertiesMac() override;

    IVolumeProperties* Clone() const override;
    bool operator==(const IVolumeProperties& aOther) const override;
    std::uint64_t FreeSize() const override;
    // Unmounts the file system: 1 done, 2 failed.
    int Unmount() override;
    // Unmounts it (there is nothing more to eject here): 0 done, 2 failed.
    int Eject() override;
    // Reads total and block size; sets the path from the mount point when
    // it is not set yet.
    void Init() override;
    // False when the volume is mounted read-only or its root folder has no
    // write bit (the volume is locked).
    virtual bool CanWrite() const;

    // Whether the root folder holds a readable file of that name (UTF-8),
    // or with partial, an entry whose name contains it.
    bool FileExists(const char* aName, bool aPartial) const;
    static bool IsCDorDVD(const Platform::VolumeEntry& aEntry);

    int VolumeRefNum() const { return iVolumeRefNum; }
    const Platform::VolumeEntry& Entry() const { return iEntry; }

private:
    friend class VolumeProperties;
    VolumePropertiesMac(const VolumePropertiesMac& aOther);
    QString MountPoint() const;

    int iVolumeRefNum;
    Platform::VolumeEntry iEntry;
    std::shared_ptr<Platform::VolumeTable> iTable;
    std::shared_ptr<const Platform::VolumeAnswer> iAnswer; // null: ask the file system
};
