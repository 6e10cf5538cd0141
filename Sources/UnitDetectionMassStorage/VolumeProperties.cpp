/*
 * Holds the platform-independent part of a volume: fields start as unknown (-1 sizes, empty path)
 * until a derived class fills them, and LookUp answers from stored entries or from the file
 * system.
 */
#include "VolumeProperties.h"

#include <QDir>
#include <QFile>

VolumeProperties::VolumeProperties()
    : iTotalSize(-1)
    , iBlockSize(-1)
    , iEmptyVolume(false)
{
}

VolumeProperties::~VolumeProperties() = default;

bool VolumeProperties::operator!=(const IVolumeProperties& aOther) const
{
    return !(*this == aOther);
}

const std::wstring& VolumeProperties::GetPath() const { return iPath; }

std::int64_t VolumeProperties::TotalSize() const { return iTotalSize; }

std::int64_t VolumeProperties::BlockSize() const { return iBlockSize; }

// The object must come from new and must not be touched after this call.
void VolumeProperties::Delete() { delete this; }

Platform::VolumeFileAnswer VolumeProperties::LookUp(const IVolumeProperties& aVolume, const std::string& aPath)
{
    const auto* volume = dynamic_cast<const VolumeProperties*>(&aVolume);
    // Once stored answers exist the disk is not touched: a path that was not asked yields a
    // default answer.
    if (volume && volume->iAnsweredEntries)
        return volume->iAnsweredEntries->value(QString::fromStdString(aPath));
    const QString root = QString::fromStdWString(aVolume.GetPath());
    if (root.isEmpty())
        return Platform::VolumeFileAnswer();
    // With root "/Volumes/A", "x/y" becomes "/Volumes/A/x/y".
    const QString path = aPath.empty() ? root : QDir(root).filePath(QString::fromStdString(aPath));
    return Platform::VolumeFileAnswer::Of(QFile::encodeName(path).constData());
}

bool VolumeProperties::IsEmptyVolume() const { return iEmptyVolume; }

void VolumeProperties::SetEmptyVolume(bool aEmpty) { iEmptyVolume = aEmpty; }
