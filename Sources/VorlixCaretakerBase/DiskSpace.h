#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QString>

class VORLIXCARETAKERBASE_EXPORT DiskSpace
{
public:
    // Free bytes of the volume that holds the existing file or folder at the
    // path; -1 when the path cannot be resolved or the volume cannot be asked
    // (callers must not take -1 as a size).
    static qint64 GetFreeDiskSpace(const QString& path);
};
