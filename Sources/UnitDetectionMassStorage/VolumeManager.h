#pragma once

#include "UnitDetectionExport.h"
#include "VolumeProperties.h"
#include "VolumeSubscriberInterface.h"

#include <set>
#include <string>
#include <vector>

class IEventDispatcher;

// Keeps the mounted volumes, reports new and vanished ones to the subscribers
// and postpones a re-enumeration asked for while a report is running.
//
// The platform manager derives from it. Its Refresh must follow this
// contract: when the state is not idle, set it to kStateRefreshOwed and
// return false without touching anything; otherwise move every known volume
// into iDeletePending, enumerate the volumes, move each one still present
// back into iVolumes, append a new object for each new one, report each new
// volume with NotifyNew and return true. The caller then runs Cleanup().
//
// The platform manager never lets the main thread wait on a file system:
// what it and the subscribers need to know of a new volume (its sizes, and
// the entries named with LookUpWithEachVolume) is asked off the main thread,
// with a bound, before the volume is reported, and a volume whose file
// system does not answer is reported once it does.
//
// Everything runs on the main thread; the state guards against re-entry from
// nested event loops that a subscriber may run.
class UNITDETECTION_EXPORT VolumeManager
{
public:
    enum State
    {
        kStateIdle = 0,
        kStateReporting = 1,
        kStateRefreshOwed = 3
    };

    VolumeManager();
    virtual ~VolumeManager();

    VolumeManager(const VolumeManager&) = delete;
    VolumeManager& operator=(const VolumeManager&) = delete;

    virtual void InitialRefresh(IEventDispatcher* aDispatcher) = 0;
    virtual void Release() = 0;
    virtual bool Refresh() = 0;
    virtual void SetWinID(long aWinId);

    void Subscribe(VolumeSubscriberInterface& aSubscriber);
    void SubscribeAndReport(VolumeSubscriberInterface& aSubscriber, bool aReport);
    void UnSubscribe(VolumeSubscriberInterface& aSubscriber);
    void Cleanup();
    std::vector<VolumeProperties*> GetAllVolumes();

    void NotifyNew(const VolumeProperties& aVolume) const;
    void NotifyDelete(const VolumeProperties& aVolume) const;
    void LogInformation(const char* aFunction, const std::string& aText) const;
    void LogInformation(const char* aFunction, const std::wstring& aText) const;

    int GetState() const;

    // Entries below a volume's root (VolumeProperties::LookUp paths) that
    // the subscribers look at: asked of each new volume's file system with
    // its sizes, before the volume is reported. Adds to those given before.
    void LookUpWithEachVolume(const std::vector<std::string>& aPaths);
    const std::vector<std::string>& LookedUpPaths() const { return iLookedUp; }

protected:
    std::vector<VolumeProperties*> iVolumes;
    std::set<VolumeProperties*> iDeletePending;
    std::set<VolumeSubscriberInterface*> iSubscribers;
    mutable int iState;

private:
    std::vector<std::string> iLookedUp;

    enum class Report
    {
        New,
        Delete
    };
    void NotifyAll(Report aReport, const VolumeProperties& aVolume) const;
};
