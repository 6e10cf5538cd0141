/*
 * Keeps the mount table behind a lock that is waited for only a limited time. Mount, UnMount and
 * GetVolumes each hold a UnionTableGuard while they use the table and give up with an empty result
 * if it is not owned. The lock is not recursive: calling one of them while holding the guard would
 * wait out the full time and fail. The path helpers are pure text work and need no lock.
 */
#include "UnionFileSystemManager.h"

#include "FacadeTrace.h"
#include "Log.h"

#include <QDir>

#include <chrono>

namespace {
constexpr int kVolumeCount = 256;

QString VolumeName(int number)
{
    return QStringLiteral("union%1:/").arg(number, 2, 16, QLatin1Char('0'));
}
} // namespace

// Holds the table lock for a scope when it could be had within the wait.
class UnionTableGuard
{
public:
    // The gate mutex is held just long enough to test and set the busy flag; the flag is what
    // marks the table as taken. The wait releases the gate meanwhile.
    explicit UnionTableGuard(const UnionFileSystemManager& aTable)
        : iTable(aTable)
    {
        std::unique_lock<std::mutex> gate(iTable.iGate);
        iOwned = iTable.iFree.wait_for(gate, std::chrono::milliseconds(UnionFileSystemManager::kLockWaitMs),
                                       [this] { return !iTable.iBusy; });
        if (iOwned)
            iTable.iBusy = true;
    }
    ~UnionTableGuard()
    {
        // A guard that timed out must leave the flag alone, since it belongs to another holder.
        if (!iOwned)
            return;
        {
            const std::lock_guard<std::mutex> gate(iTable.iGate);
            iTable.iBusy = false;
        }
        iTable.iFree.notify_one();
    }
    UnionTableGuard(const UnionTableGuard&) = delete;
    UnionTableGuard& operator=(const UnionTableGuard&) = delete;

    bool Owned() const { return iOwned; }

private:
    const UnionFileSystemManager& iTable;
    bool iOwned = false;
};

UnionFileSystemManager* UnionFileSystemManager::GetInstance()
{
    // Created once, by whichever thread comes first (the language guarantees
    // a single construction), and never destroyed.
    static UnionFileSystemManager* const sInstance = new UnionFileSystemManager;
    return sInstance;
}

QString UnionFileSystemManager::Mount(const QStringList& layers)
{
    const UnionTableGuard lock(*this);
    if (!lock.Owned())
        return QString();
    if (iVolumes.size() >= kVolumeCount || layers.isEmpty())
        return QString();
    // Probing starts at the number of mounted volumes and wraps around: with only 01 and 02 in use
    // it tries 02, then takes 03.
    const int first = iVolumes.size();
    for (int i = 0; i < kVolumeCount; ++i) {
        const QString name = VolumeName((first + i) % kVolumeCount);
        if (!iVolumes.contains(name)) {
            iVolumes.insert(name, layers);
            return name;
        }
    }
    return QString();
}

QStringList UnionFileSystemManager::UnMount(const QString& volume)
{
    const UnionTableGuard lock(*this);
    if (!lock.Owned())
        return QStringList();
    // Read before the removal, which would otherwise lose the list.
    const QStringList layers = iVolumes.value(volume);
    const int removed = iVolumes.remove(volume);
    Log::Trace("UnMount", QStringLiteral("Unmounted file system: %1, %2").arg(volume).arg(removed));
    return layers;
}

QStringList UnionFileSystemManager::GetVolumes(const QString& path) const
{
    const QString volume = GetVolume(path);
    const UnionTableGuard lock(*this);
    if (!lock.Owned())
        return QStringList();
    return iVolumes.value(volume);
}

QString UnionFileSystemManager::GetVolume(const QString& path)
{
    const int slash = path.indexOf(Separator());
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString UnionFileSystemManager::CleanPath(const QString& path)
{
    const QString volume = GetVolume(path);
    if (volume.isEmpty())
        return QDir::cleanPath(path);
    QString rest = path;
    rest.remove(volume);
    // For union00:/a/./b/../c/ the cleaned rest is /a/c; its slash is dropped because the volume
    // already ends with one.
    rest = QDir::cleanPath(Separator() + rest);
    return volume + rest.mid(1);
}

bool UnionFileSystemManager::CanHandlePath(const QString& path)
{
    return path.startsWith(QLatin1String("union")) && path.size() >= 9 && path.at(7) == QLatin1Char(':')
           && path.at(8) == QLatin1Char('/');
}
