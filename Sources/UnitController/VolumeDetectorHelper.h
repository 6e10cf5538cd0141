#pragma once

#include "UnitControllerExport.h"

#include <QString>

#include <string>
#include <vector>

class IVolumeProperties;

UNITCONTROLLER_EXPORT extern const char* const kEXT3ImageFolder;      // "loopdir"
UNITCONTROLLER_EXPORT extern const char* const kEXT3ImageFilename;    // "ext3_loopback"
UNITCONTROLLER_EXPORT extern const char* const kEXT3ImageFilenameNew; // "loopback.ex3"

class UNITCONTROLLER_EXPORT VolumeDetectorHelper
{
public:
    // Whether "loopdir" under the volume holds an entry "ext3_loopback" or
    // "loopback.ex3" (only the entry's existence counts). Asks the file
    // system now.
    static bool HasExt3Image(const QString& aVolumePath);
    // The same through VolumeProperties::LookUp: for a volume the volume
    // manager found, from what its file system answered.
    static bool HasExt3Image(const IVolumeProperties& aVolume);
    // Every entry below a volume's root that the volume detectors and the
    // storage record look at (the root itself, the loopback images, the
    // card image's first parts, "internal.dat"): what the volume manager
    // asks of each new volume.
    static std::vector<std::string> LookedUpPaths();
};
