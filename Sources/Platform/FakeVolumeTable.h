#pragma once

#include "VolumeTable.h"

#include <QHash>
#include <QSet>

namespace Platform {

// A volume table that tests drive: Mount() and Unmount() change the list and
// announce the change when watching. Space and write protection come from
// the real folders the entries point at unless scripted here. Ask() answers
// at once, within the call, from the real folder (AskNow), except for the
// mount points in silent: their questions stay out until the test answers
// them (Answer) or lets their bound pass (Overdue), or their mount is
// removed or asked about under another mount point (forgotten).
class FakeVolumeTable : public VolumeTable
{
    Q_OBJECT
public:
    using VolumeTable::VolumeTable;

    QSet<QString> silent;
    QStringList asked; // mount points of the questions, in order
    // The silent mount's question gets its answer now.
    void Answer(const QString& mountPoint);
    // The silent mount's question is overdue (it stays out).
    void Overdue(const QString& mountPoint);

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
    bool Ask(const VolumeEntry& entry, const QStringList& paths) override;
    bool IsAsking(int id) const override;

private:
    struct Held
    {
        QString mountPoint;
        QStringList paths;
    };

    void Changed();

    QVector<VolumeEntry> iEntries;
    QHash<QString, std::optional<VolumeSpace>> iSpace;
    QHash<int, Held> iHeld; // silent questions, per mount id
    int iNextId = 1000;
    bool iWatching = false;
};

} // namespace Platform
