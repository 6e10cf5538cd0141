#include "VolumeProperties.h"

#include <QDir>
#include <QFileInfo>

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

void VolumeProperties::Delete() { delete this; }

VolumeEntryState VolumeProperties::LookUp(const std::string& aPath) const
{
    VolumeEntryState state;
    const QString root = QString::fromStdWString(iPath);
    if (root.isEmpty())
        return state;
    const QFileInfo info(aPath.empty() ? root : QDir(root).filePath(QString::fromStdString(aPath)));
    state.exists = info.exists();
    state.isFile = info.isFile();
    state.isFolder = info.isDir();
    // isWritable is what this process may do (always for the superuser);
    // the write bits are the entry's own.
    state.writable
        = info.isWritable() && (info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    return state;
}

bool VolumeProperties::IsEmptyVolume() const { return iEmptyVolume; }

void VolumeProperties::SetEmptyVolume(bool aEmpty) { iEmptyVolume = aEmpty; }
