/*
 * Describes one mounted volume by the id and mount point of its table entry, and passes questions
 * about it to a shared volume table. The constructors that take an entry, and Create, which finds
 * the entry from a path, set id, entry and table first and then run Init for the sizes. An id of 0
 * means no volume: free size is then 0, the yes/no queries answer false, and Unmount and Eject
 * report failure.
 */
#include "VolumePropertiesMac.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

VolumePropertiesMac::VolumePropertiesMac()
    : iVolumeRefNum(0)
{
}

VolumePropertiesMac::VolumePropertiesMac(std::shared_ptr<Platform::VolumeTable> aTable, const Platform::VolumeEntry& aEntry)
    : iVolumeRefNum(aEntry.id)
    , iEntry(aEntry)
    , iTable(std::move(aTable))
{
    Init();
}

VolumePropertiesMac::VolumePropertiesMac(std::shared_ptr<Platform::VolumeTable> aTable,
                                         const Platform::VolumeEntry& aEntry,
                                         std::shared_ptr<const Platform::VolumeAnswer> aAnswer)
    : iVolumeRefNum(aEntry.id)
    , iEntry(aEntry)
    , iTable(std::move(aTable))
    , iAnswer(std::move(aAnswer))
{
    // A null answer is allowed: no entries are taken over, and Init asks the table instead.
    if (iAnswer)
        iAnsweredEntries = iAnswer->files;
    Init();
}

VolumePropertiesMac::VolumePropertiesMac(const VolumePropertiesMac& aOther) = default;

VolumePropertiesMac::~VolumePropertiesMac() = default;

QString VolumePropertiesMac::MountPoint() const
{
    return iEntry.mountPoint;
}

void VolumePropertiesMac::Init()
{
    if (iVolumeRefNum == 0 || !iTable)
        return;
    // When there is an answer but it holds no space figures, the table is not asked as a fallback;
    // both sizes keep their earlier values.
    if (const auto space = iAnswer ? iAnswer->space : iTable->Space(MountPoint())) {
        iTotalSize = space->totalBytes;
        iBlockSize = space->blockSize;
    }
    // A path given to Create stays as it was, even when it lies deeper than the mount point.
    if (iPath.empty())
        iPath = MountPoint().toStdWString();
}

// Does not return null; the caller owns the result. When the path is empty or missing, the mounts
// cannot be listed or none holds the path, the volume keeps id 0 but still carries the path.
VolumeProperties* VolumeProperties::Create(const std::wstring& aPath)
{
    auto* volume = new VolumePropertiesMac;
    volume->iPath = aPath;
    // Zeroed here because the early returns skip Init, and Init leaves the sizes alone when no
    // space figures come back.
    volume->iTotalSize = 0;
    volume->iBlockSize = 0;
    const QString path = QString::fromStdWString(aPath);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return volume;
    volume->iTable = Platform::VolumeTable::Create();
    const auto entries = volume->iTable->Entries();
    if (!entries)
        return volume;
    // The canonical path has its symbolic links resolved, so the mount found is the one where the
    // target really lies.
    const int index = Platform::VolumeTable::IndexOfMountHolding(*entries, QFileInfo(path).canonicalFilePath());
    if (index < 0)
        return volume;
    volume->iEntry = entries->at(index);
    // Must be set before Init, which returns at once on id 0.
    volume->iVolumeRefNum = volume->iEntry.id;
    volume->Init();
    return volume;
}

// One shared object, made on the first call; callers must not delete it.
VolumeProperties& VolumeProperties::NoVolume()
{
    static VolumePropertiesMac none;
    return none;
}

// The caller owns the copy, which shares table and answer with this volume.
IVolumeProperties* VolumePropertiesMac::Clone() const
{
    return new VolumePropertiesMac(*this);
}

// Only the ids count, not path or sizes, so two objects without a volume are equal.
bool VolumePropertiesMac::operator==(const IVolumeProperties& aOther) const
{
    const auto* other = dynamic_cast<const VolumePropertiesMac*>(&aOther);
    return other && other->iVolumeRefNum == iVolumeRefNum;
}

std::uint64_t VolumePropertiesMac::FreeSize() const
{
    if (iVolumeRefNum == 0 || !iTable)
        return 0;
    const auto space = iTable->Space(MountPoint());
    // 0 can mean a full volume or a failed query.
    return space ? std::uint64_t(space->freeBytes) : 0;
}

int VolumePropertiesMac::Unmount()
{
    if (iVolumeRefNum == 0 || !iTable)
        return 2;
    // The table's 0 means success, which becomes 1 here but stays 0 in Eject.
    return iTable->Unmount(MountPoint()) == 0 ? 1 : 2;
}

int VolumePropertiesMac::Eject()
{
    if (iVolumeRefNum == 0 || !iTable)
        return 2;
    return iTable->Unmount(MountPoint()) == 0 ? 0 : 2;
}

bool VolumePropertiesMac::CanWrite() const
{
    return iVolumeRefNum != 0 && iTable && iTable->IsWritable(MountPoint());
}

bool VolumePropertiesMac::FileExists(const char* aName, bool aPartial) const
{
    if (iVolumeRefNum == 0 || !aName)
        return false;
    const QString name = QString::fromUtf8(aName);
    // The exact test really opens the file, so one that exists but cannot be read counts as
    // absent.
    if (!aPartial) {
        QFile file(QDir(MountPoint()).filePath(name));
        return file.open(QIODevice::ReadOnly);
    }
    const QDir root(MountPoint());
    if (!root.exists())
        return false;
    const QStringList entries = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The match is case-sensitive: "DCI" finds "DCIM", "dci" does not.
    return std::any_of(entries.cbegin(), entries.cend(), [&](const QString& entry) { return entry.contains(name); });
}

bool VolumePropertiesMac::IsCDorDVD(const Platform::VolumeEntry& aEntry)
{
    return Platform::VolumeTable::Kind(aEntry) == Platform::VolumeTable::VolumeKind::Optical;
}
