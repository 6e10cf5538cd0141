#include "VolumeProperties.h"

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

bool VolumeProperties::IsEmptyVolume() const { return iEmptyVolume; }

void VolumeProperties::SetEmptyVolume(bool aEmpty) { iEmptyVolume = aEmpty; }
