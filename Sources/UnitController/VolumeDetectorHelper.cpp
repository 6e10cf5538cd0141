/*
 * Tells whether a volume carries one of two loopback images in a fixed folder, either from the
 * file system directly or through the volume's looked-up answers. LookedUpPaths supplies the paths
 * that VolumeSubscriber hands to the volume manager before it subscribes.
 */
#include "VolumeDetectorHelper.h"

#include "DeviceNavInDashV3.h"
#include "DeviceNavMassStorage.h"
#include "IVolumeProperties.h"
#include "VolumeProperties.h"

#include <QDir>
#include <QFileInfo>

const char* const kEXT3ImageFolder = "loopdir";
const char* const kEXT3ImageFilename = "ext3_loopback";
const char* const kEXT3ImageFilenameNew = "loopback.ex3";

bool VolumeDetectorHelper::HasExt3Image(const QString& aVolumePath)
{
    const QDir folder(QDir(aVolumePath).filePath(QLatin1String(kEXT3ImageFolder)));
    return QFileInfo::exists(folder.filePath(QLatin1String(kEXT3ImageFilename)))
        || QFileInfo::exists(folder.filePath(QLatin1String(kEXT3ImageFilenameNew)));
}

bool VolumeDetectorHelper::HasExt3Image(const IVolumeProperties& aVolume)
{
    // The lookup paths are relative to the volume's root, for example "loopdir/ext3_loopback".
    // LookedUpPaths builds the same spellings, so a name added here belongs there too.
    const std::string folder = std::string(kEXT3ImageFolder) + '/';
    return VolumeProperties::LookUp(aVolume, folder + kEXT3ImageFilename).exists
        || VolumeProperties::LookUp(aVolume, folder + kEXT3ImageFilenameNew).exists;
}

std::vector<std::string> VolumeDetectorHelper::LookedUpPaths()
{
    const std::string folder = std::string(kEXT3ImageFolder) + '/';
    return {std::string(),
            folder + kEXT3ImageFilename,
            folder + kEXT3ImageFilenameNew,
            DeviceNavInDashV3::kEXT3ImageFilename0,
            DeviceNavInDashV3::kEXT3ImageFilename1,
            DeviceNavMassStorage::kInternalDat};
}
