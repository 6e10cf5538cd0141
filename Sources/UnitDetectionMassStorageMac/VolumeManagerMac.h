#pragma once

#include "UnitDetectionMacExport.h"
#include "VolumeManager.h"
#include "VolumeTable.h"

#include <memory>

class QObject;
class VolumePropertiesMac;

// The volume manager of this platform: it enumerates the volume table (the
// volumes stand-in) and turns the table's change notices into mount and
// unmount events. Local volumes only: network file systems, optical media
// and kernel file systems without storage are left aside, and a file system
// mounted at several places (bind mounts) counts once, at its first full
// mount.
class UNITDETECTIONMAC_EXPORT VolumeManagerMac : public VolumeManager
{
public:
    static const unsigned int kVolumeMounted = 1;
    static const unsigned int kVolumeUnmounted = 2;

    // Without a table, the machine's (VolumeTable::Create()) is taken at the
    // first InitialRefresh.
    explicit VolumeManagerMac(std::shared_ptr<Platform::VolumeTable> aTable = nullptr);
    ~VolumeManagerMac() override;

    void InitialRefresh(IEventDispatcher* aDispatcher) override;
    void Release() override;
    bool Refresh() override;

    // A volume was mounted (kind 1) or unmounted (kind 2).
    void VolumeChange(int aVolumeRefNum, unsigned int aKind);
    // Stops watching the table.
    void Unregister();

    const std::vector<VolumeProperties*>& KnownVolumes() const { return iVolumes; }
    bool IsWatching() const { return iHandler != nullptr; }

private:
    // The table changed: works out which volumes went and came.
    void OnTableChanged();
    static bool IsVolume(const Platform::VolumeEntry& aEntry);
    VolumePropertiesMac* Known(int aVolumeRefNum) const;

    std::shared_ptr<Platform::VolumeTable> iTable;
    QObject* iHandler; // the installed change handler; null when none
};
