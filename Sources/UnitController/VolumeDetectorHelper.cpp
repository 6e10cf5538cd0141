#include "VolumeDetectorHelper.h"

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
