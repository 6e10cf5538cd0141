#pragma once

#include "DeviceNavMassStorage.h"
#include "NavUnitManagerExport.h"

#include "IVolumeProperties.h"
#include "VolumeFileAnswer.h"

#include <QString>

#include <functional>

// An in-dash unit whose memory card holds the navigation file system as an
// ext3 image in numbered part files.
class NAVUNITMANAGER_EXPORT DeviceNavInDashV3 : public DeviceNavMassStorage
{
public:
    enum FileSystemImageTypes
    {
        Ext3Image = 1,
        NoImage = 2
    };

    // The first part files of the card image.
    static const char* const kEXT3ImageFilename0;
    static const char* const kEXT3ImageFilename1;

    explicit DeviceNavInDashV3(const DeviceNav& aDevice);
    DeviceNavInDashV3(const DeviceNavInDashV3& aOther);
    DeviceNavInDashV3& operator=(const DeviceNavInDashV3& aOther);
    ~DeviceNavInDashV3() override;

    // Tests the record's own path, not the volumes.
    bool HasPath(const std::wstring& aPath) const override;
    DeviceNav* Clone() const override;
    // Also the same device when both paths match ignoring letter case.
    bool DetectedSameDevice(const DeviceNav& aOther) const override;

    QString Version() const;
    void SetVersion(const QString& aVersion);
    bool IsIdentified() const;
    void SetIsIdentified(bool aIdentified);
    const QString& BackupImagePath() const;
    void SetBackupImagePath(const QString& aPath);
    bool IsCorruptImage() const;
    void SetIsCorruptImage(bool aCorrupt);

    // The card image under the record's path; null without a path, empty
    // when none is found.
    QString ImageExt3() const;

    // Looks for the card image in the folder: "VORLIX.000" as a regular file,
    // else a writable "VORLIX.001". A file counts as writable when the
    // process may write it and it carries a write permission bit, so that a
    // file marked read-only is refused also for the superuser.
    static bool GetImageExt3(const QString& aFolder, QString& aImage, FileSystemImageTypes& aType);
    // The same in a volume's root folder, through VolumeProperties::LookUp
    // (for a volume the volume manager found: what its file system answered,
    // so nothing waits on it).
    static bool GetImageExt3(const IVolumeProperties& aVolume, QString& aImage, FileSystemImageTypes& aType);

private:
    static bool ChooseImageExt3(const QString& aFolder,
                                const std::function<Platform::VolumeFileAnswer(const char*)>& aLookUp, QString& aImage,
                                FileSystemImageTypes& aType);

    QString iVersion;
    bool iIdentified;
    QString iBackupImagePath;
    bool iCorruptImage;
};
