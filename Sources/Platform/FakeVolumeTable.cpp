/*
 * Holds a scripted list of mounts and plays the questions asked about them. Mount and Remove edit
 * the list and then go through Changed, which signals only while watching with notifyOnChange set.
 * Ask either answers within the call or parks the question in iHeld, where Answer, Remove or a
 * question for another mount point under the same id takes it out.
 */
#include "FakeVolumeTable.h"

#include <cerrno>

namespace Platform {

int FakeVolumeTable::Mount(VolumeEntry entry)
{
    // Fresh ids start at 1000. No listed entry keeps id 0, which Unmount relies on as its mark for
    // not found.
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
            // As the machine's table does, the question of a mount that went
            // is forgotten.
            iHeld.remove(id);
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
    // A scripted nullopt is still an entry and is returned as a failure; only a path with no entry
    // goes to the base class.
    return it != iSpace.end() ? it.value() : VolumeTable::Space(path);
}

int FakeVolumeTable::Unmount(const QString& mountPoint)
{
    unmountRequests.append(mountPoint);
    int id = 0;
    for (const VolumeEntry& entry : qAsConst(iEntries)) {
        // The loop runs on after a match, so of mounts 1000 and 1001 on one mount point, the later
        // 1001 is removed.
        if (entry.mountPoint == mountPoint)
            id = entry.id;
    }
    if (id == 0)
        return EINVAL;
    Remove(id);
    return 0;
}

bool FakeVolumeTable::Ask(const VolumeEntry& entry, const QStringList& paths)
{
    if (entry.mountPoint.isEmpty())
        return false;
    // One question at a time per mount; one of another mount under the same
    // id is forgotten.
    const auto held = iHeld.constFind(entry.id);
    if (held != iHeld.cend() && held->mountPoint == entry.mountPoint)
        return false;
    iHeld.remove(entry.id);
    asked.append(entry.mountPoint);
    if (silent.contains(entry.mountPoint)) {
        iHeld.insert(entry.id, Held{entry.mountPoint, paths});
        return true;
    }
    // Receivers run before Ask returns, so the caller must be ready for the answer beforehand.
    Q_EMIT answered(entry.id, AskNow(entry.mountPoint, paths));
    return true;
}

bool FakeVolumeTable::IsAsking(int id) const
{
    return iHeld.contains(id);
}

void FakeVolumeTable::Answer(const QString& mountPoint)
{
    for (auto it = iHeld.begin(); it != iHeld.end(); ++it) {
        if (it->mountPoint == mountPoint) {
            const int id = it.key();
            const Held held = it.value();
            // Erased before the signal, so a receiver sees IsAsking false and may Ask again
            // without disturbing the iterator.
            iHeld.erase(it);
            Q_EMIT answered(id, AskNow(held.mountPoint, held.paths));
            return;
        }
    }
}

void FakeVolumeTable::Overdue(const QString& mountPoint)
{
    for (auto it = iHeld.cbegin(); it != iHeld.cend(); ++it) {
        if (it->mountPoint == mountPoint) {
            Q_EMIT overdue(it.key());
            return;
        }
    }
}

void FakeVolumeTable::Changed()
{
    if (iWatching && notifyOnChange)
        Q_EMIT changed();
}

} // namespace Platform
