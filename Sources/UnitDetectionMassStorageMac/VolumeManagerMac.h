#pragma once

#include "UnitDetectionMacExport.h"
#include "VolumeManager.h"
#include "VolumeTable.h"

#include <map>
#include <memory>

class QObject;
class VolumePropertiesMac;

// The volume manager of this platform: it enumerates the volume table (the
// volumes stand-in) and turns the table's change notices into mount and
// unmount events. Local volumes only: network file systems (FUSE shares
// among them), optical media and kernel file systems without storage are
// left aside without asking their file systems anything, and a file system
// mounted at several places (bind mounts) counts once, at its first full
// mount.
//
// The file system of a new local volume is asked for its sizes and the
// looked-up entries (LookUpWithEachVolume) off the main thread
// (VolumeTable::Ask, with the table's bound); the volume becomes known, and
// is reported, once it has answered. The mount events of one table change
// wait until every volume asked for it has answered or passed its bound, so
// that volumes mounted together are reported in mount order; a volume
// that answers after its bound is reported then. Nothing here waits on a
// file system.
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
    // A question to the file system of a local volume not known yet, and
    // the mount it was asked about (the kernel gives a mount's id to the
    // next one once it has gone).
    struct Question
    {
        QString mountPoint;
        QString device;
        bool out = false; // asked, no answer yet
        bool overdue = false; // out past its bound
        bool said = false; // "no answer yet" logged
        std::shared_ptr<const Platform::VolumeAnswer> answer;
    };

    // The table changed: works out which volumes went and came.
    void OnTableChanged();
    // Reports the new volumes whose file systems have answered.
    void MountAnswered();
    void OnAnswered(int aId, const Platform::VolumeAnswer& aAnswer);
    void OnOverdue(int aId);
    // Asks the volume's file system unless it has answered or is being
    // asked; gives its answer when there is one (a table may answer within
    // the call).
    std::shared_ptr<const Platform::VolumeAnswer> AskAbout(const Platform::VolumeEntry& aEntry);
    bool AnyQuestionWithinBound() const;
    void UseTable();
    static bool IsVolume(const Platform::VolumeEntry& aEntry);
    VolumePropertiesMac* Known(int aVolumeRefNum) const;

    std::shared_ptr<Platform::VolumeTable> iTable;
    QObject* iHandler; // the installed change handler; null when none
    QObject* iAnswers; // receives the table's answers; null when none
    std::map<int, Question> iQuestions; // per mount id
    int iAsking; // > 0 while the table is being asked: answers are only kept
    bool iSaidStuck; // logged that stuck questions keep new volumes waiting
};
