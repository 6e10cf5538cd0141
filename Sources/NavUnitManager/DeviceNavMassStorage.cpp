/*
 * Manages the volumes behind a mass-storage record, from adoption in AddVolume() to release
 * through their Delete(). Copying a record clones its volumes, so two records never share one.
 * AddVolume() also decides the order and can move the record's own path to the internal volume,
 * which changes the base that MakeAbsolute() joins to. Inserting or removing a volume shifts
 * positions, so an index for GetVolume() holds only until the list changes.
 */
#include "DeviceNavMassStorage.h"

#include "IVolumeProperties.h"
#include "VolumeProperties.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

const char* const DeviceNavMassStorage::kInternalDat = "internal.dat";

DeviceNavMassStorage::DeviceNavMassStorage(const DeviceNav& aDevice)
    : DeviceNav(aDevice)
    , iEmptySDCardSlot(false)
{
}

DeviceNavMassStorage::DeviceNavMassStorage(const DeviceNavMassStorage& aOther)
    : DeviceNav(aOther)
    , iEmptySDCardSlot(aOther.iEmptySDCardSlot)
{
    CopyVolumes(aOther);
}

DeviceNavMassStorage& DeviceNavMassStorage::operator=(const DeviceNavMassStorage& aOther)
{
    // Without this test a self-assignment would release the volumes that CopyVolumes() is about to
    // clone.
    if (this != &aOther) {
        DeviceNav::operator=(aOther);
        ReleaseVolumes();
        iEmptySDCardSlot = aOther.iEmptySDCardSlot;
        CopyVolumes(aOther);
    }
    return *this;
}

DeviceNavMassStorage::~DeviceNavMassStorage()
{
    ReleaseVolumes();
}

void DeviceNavMassStorage::ReleaseVolumes()
{
    for (IVolumeProperties* volume : iVolumes)
        volume->Delete();
    iVolumes.clear();
}

void DeviceNavMassStorage::CopyVolumes(const DeviceNavMassStorage& aOther)
{
    iVolumes.reserve(aOther.iVolumes.size());
    for (const IVolumeProperties* volume : aOther.iVolumes)
        iVolumes.push_back(volume->Clone());
}

bool DeviceNavMassStorage::HasPath(const std::wstring& aPath) const
{
    return std::any_of(iVolumes.begin(), iVolumes.end(),
                       [&aPath](const IVolumeProperties* volume) { return volume->GetPath() == aPath; });
}

DeviceNav* DeviceNavMassStorage::Clone() const
{
    return new DeviceNavMassStorage(*this);
}

QString DeviceNavMassStorage::MakeAbsolute(const QString& aPath, bool /*aFlag*/) const
{
    return QDir(QString::fromStdWString(Path())).filePath(aPath);
}

void DeviceNavMassStorage::AddVolume(IVolumeProperties* aVolume)
{
    if (!aVolume)
        return;
    // The path and both answers are taken before the branches, because the volume may be released
    // there while they are still needed below.
    const std::wstring path = aVolume->GetPath();
    const bool known = HasPath(path);
    // A volume the volume manager found answers from what its file system
    // said, without asking it again.
    const bool internal = !path.empty() && VolumeProperties::LookUp(*aVolume, kInternalDat).exists;
    if (known)
        aVolume->Delete();
    else if (internal)
        iVolumes.insert(iVolumes.begin(), aVolume);
    else
        iVolumes.push_back(aVolume);

    // This applies to a duplicate volume too. With record path "/media/card", adding "/media/unit"
    // that holds internal.dat changes the path to "/media/unit"; a record with an empty path keeps
    // it empty.
    if (!Path().empty() && internal)
        SetPath(path);
}

bool DeviceNavMassStorage::RemoveVolume(IVolumeProperties* aVolume)
{
    // The pointer is searched for before it is dereferenced, so a volume of another record is
    // never touched.
    const auto it = std::find(iVolumes.begin(), iVolumes.end(), aVolume);
    if (it == iVolumes.end())
        return false;
    iVolumes.erase(it);
    aVolume->Delete();
    return true;
}

IVolumeProperties* DeviceNavMassStorage::GetVolume(int aIndex) const
{
    // Negative positions must be refused before the cast, which would turn -1 into a huge index.
    // With two volumes, 0 and 1 are valid.
    if (aIndex < 0 || aIndex >= VolumeCount())
        return nullptr;
    return iVolumes[static_cast<std::size_t>(aIndex)];
}

int DeviceNavMassStorage::VolumeCount() const
{
    return static_cast<int>(iVolumes.size());
}

void DeviceNavMassStorage::SetEmptySDCardSlot(bool aEmpty)
{
    iEmptySDCardSlot = aEmpty;
}

bool DeviceNavMassStorage::HasEmptySDCardSlot() const
{
    return iEmptySDCardSlot;
}

bool DeviceNavMassStorage::IsInternalVolume(const std::wstring& aPath) const
{
    // QDir treats an empty path as the current directory, so an internal.dat there would otherwise
    // count.
    if (aPath.empty())
        return false;
    // This asks the file system directly, whereas AddVolume() asks through
    // VolumeProperties::LookUp().
    return QFileInfo::exists(
        QDir(QString::fromStdWString(aPath)).filePath(QString::fromLatin1(kInternalDat)));
}
