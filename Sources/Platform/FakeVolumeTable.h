#pragma once

#include "VolumeTable.h"

#include <QHash>

namespace Platform {

// A volume table that tests drive: Mount() and Unmount() change the list and
// announce the change when watching. Space and write protection come from
// the real folders the entries point at unless scripted here.
class FakeVolumeTable : public VolumeTable
{
    Q_OBJECT
public:
    using VolumeTable::VolumeTable;

    bool readable = true;      // false: Entries() fails
    bool notifyOnChange = true;

    // Adds a mount (a fresh id when entry.id is 0) and returns its id.
    int Mount(VolumeEntry entry);
    // Removes the mount with that id (the table no longer lists it).
    void Remove(int id);
    void SetSpace(const QString& mountPoint, std::optional<VolumeSpace> space);
    bool IsWatching() const { return iWatching; }
    QStringList unmountRequests;

    std::optional<QVector<VolumeEntry>> Entries() const override;
    bool StartWatching() override { iWatching = true; return true; }
    void StopWatching() override { iWatching = false; }
    std::optional<VolumeSpace> Space(const QString& path) const override;
    int Unmount(const QString& mountPoint) override;

private:
    void Changed();

    QVector<VolumeEntry> iEntries;
    QHash<QString, std::optional<VolumeSpace>> iSpace;
    int iNextId = 1000;
    bool iWatching = false;
};

} // namespace Platform
