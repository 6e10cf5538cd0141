#pragma once

#include "UnitControllerExport.h"

#include <QString>

UNITCONTROLLER_EXPORT extern const char* const kEXT3ImageFolder;      // "loopdir"
UNITCONTROLLER_EXPORT extern const char* const kEXT3ImageFilename;    // "ext3_loopback"
UNITCONTROLLER_EXPORT extern const char* const kEXT3ImageFilenameNew; // "loopback.ex3"

class UNITCONTROLLER_EXPORT VolumeDetectorHelper
{
public:
    // Whether "loopdir" under the volume holds an entry "ext3_loopback" or
    // "loopback.ex3" (only the entry's existence counts).
    static bool HasExt3Image(const QString& aVolumePath);
};
