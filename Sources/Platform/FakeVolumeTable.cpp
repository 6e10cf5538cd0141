#include "FakeVolumeTable.h"

#include <cerrno>

namespace Platform {

int FakeVolumeTable::Mount(VolumeEntry entry)
{
    if (entry.id == 0)
        entry.id = iNextId++;
    iEntries.append(entry);
    Changed();
    return entry.id;
}

void FakeVolumeTable::Remove(int id)
{
    for (int i = 0; i < iEntries.size(); ++i) {
        if (iEntries[i].id == id) {
            iEntries.removeAt(i);
            Changed();
            return;
        }
    }
}

void FakeVolumeTable::SetSpace(const QString& mountPoint, std::optional<VolumeSpace> space)
{
    iSpace.insert(mountPoint, space);
}

std::optional<QVector<VolumeEntry>> FakeVolumeTable::Entries() const
{
    if (!readable)
        return std::nullopt;
    return iEntries;
}

std::optional<VolumeSpace> FakeVolumeTable::Space(const QString& path) const
{
    const auto it = iSpace.find(path);
    return it != iSpace.end() ? it.value() : VolumeTable::Space(path);
}

int FakeVolumeTable::Unmount(const QString& mountPoint)
{
    unmountRequests.append(mountPoint);
    int id = 0;
    for (const VolumeEntry& entry : qAsConst(iEntries)) {
        if (entry.mountPoint == mountPoint)
            id = entry.id;
    }
    if (id == 0)
        return EINVAL;
    Remove(id);
    return 0;
}

void FakeVolumeTable::Changed()
{
    if (iWatching && notifyOnChange)
        Q_EMIT changed();
}

} // namespace Platform
