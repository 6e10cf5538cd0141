/*
 * Keeps the list of mounted volumes and passes news of them to subscribers, with the enumeration
 * itself left to a derived class through Refresh. Refresh sorts volumes between iVolumes and
 * iDeletePending, new ones go out through NotifyNew, and Cleanup reports and releases what stayed
 * pending. iState ties these together: a report raises it from idle to reporting, a Refresh asked
 * for meanwhile turns it into owed, and Cleanup or SubscribeAndReport then carries out the owed
 * refresh. Exceptions from subscribers are swallowed one by one, so a failing subscriber does not
 * keep the next from its report.
 */
#include "VolumeManager.h"

#include <algorithm>

VolumeManager::VolumeManager()
    : iState(kStateIdle)
{
}

VolumeManager::~VolumeManager()
{
    for (VolumeProperties* volume : iVolumes)
        volume->Delete();
    iVolumes.clear();
    // Volumes whose removal was never reported are released as well.
    for (VolumeProperties* volume : iDeletePending)
        volume->Delete();
    iDeletePending.clear();
}

void VolumeManager::SetWinID(long /*aWinId*/) {}

void VolumeManager::Subscribe(VolumeSubscriberInterface& aSubscriber)
{
    iSubscribers.insert(&aSubscriber);
}

void VolumeManager::SubscribeAndReport(VolumeSubscriberInterface& aSubscriber, bool aReport)
{
    iSubscribers.insert(&aSubscriber);
    if (aReport) {
        // A nested event loop in the subscriber may ask for a refresh while
        // the known volumes are walked: that refresh is postponed, so that no
        // volume of the walk is released under it.
        const bool wasIdle = iState == kStateIdle;
        if (wasIdle)
            iState = kStateReporting;
        const std::vector<VolumeProperties*> volumes = iVolumes;
        for (VolumeProperties* volume : volumes) {
            // The subscriber may have unsubscribed during the previous report and may be gone by
            // now, so membership is checked before each call.
            if (iSubscribers.count(&aSubscriber) == 0)
                break;
            try {
                aSubscriber.NotifyNew(*volume);
            } catch (...) {
            }
        }
        // An owed state must survive this point, because the check below relies on it to run the
        // postponed refresh.
        if (wasIdle && iState == kStateReporting)
            iState = kStateIdle;
    }
    if (iState == kStateRefreshOwed) {
        // Refresh does its work in the idle state only; called while still owed, it would just
        // mark itself owed again and return false.
        iState = kStateIdle;
        if (Refresh())
            Cleanup();
    }
}

void VolumeManager::UnSubscribe(VolumeSubscriberInterface& aSubscriber)
{
    iSubscribers.erase(&aSubscriber);
}

void VolumeManager::Cleanup()
{
    for (;;) {
        std::set<VolumeProperties*> pending;
        // Swapping leaves iDeletePending empty for a refresh made later in this loop. What that
        // refresh leaves pending is reported and released on the next pass.
        pending.swap(iDeletePending);
        for (VolumeProperties* volume : pending) {
            NotifyDelete(*volume);
            volume->Delete();
        }
        if (iState != kStateRefreshOwed)
            break;
        iState = kStateIdle;
        if (!Refresh())
            break;
    }
    iState = kStateIdle;
}

std::vector<VolumeProperties*> VolumeManager::GetAllVolumes()
{
    std::vector<VolumeProperties*> result;
    for (VolumeProperties* volume : iVolumes) {
        // A volume without a path stays in iVolumes but is not handed out here.
        if (!volume->GetPath().empty())
            result.push_back(volume);
    }
    return result;
}

void VolumeManager::NotifyNew(const VolumeProperties& aVolume) const
{
    NotifyAll(Report::New, aVolume);
}

void VolumeManager::NotifyDelete(const VolumeProperties& aVolume) const
{
    NotifyAll(Report::Delete, aVolume);
}

void VolumeManager::NotifyAll(Report aReport, const VolumeProperties& aVolume) const
{
    if (iSubscribers.empty())
        return;
    if (iState == kStateIdle)
        iState = kStateReporting;
    const char* function =
        aReport == Report::New ? "VolumeManager::NotifyNew" : "VolumeManager::NotifyDelete";
    // Walk a copy: a subscriber may leave (or another join) during its report.
    const std::set<VolumeSubscriberInterface*> subscribers = iSubscribers;
    for (VolumeSubscriberInterface* subscriber : subscribers) {
        // The copy may still hold a subscriber that an earlier one removed; its pointer must not
        // be used any more.
        if (iSubscribers.count(subscriber) == 0)
            continue;
        try {
            LogInformation(function, aVolume.GetPath());
            if (aReport == Report::New)
                subscriber->NotifyNew(aVolume);
            else
                subscriber->NotifyDelete(aVolume);
        } catch (...) {
        }
    }
    // An owed state is left standing for Cleanup to find.
    if (iState == kStateReporting)
        iState = kStateIdle;
}

void VolumeManager::LogInformation(const char* aFunction, const std::string& aText) const
{
    const std::set<VolumeSubscriberInterface*> subscribers = iSubscribers;
    for (VolumeSubscriberInterface* subscriber : subscribers) {
        try {
            subscriber->LogInformation(aFunction, aText);
        } catch (...) {
        }
    }
}

void VolumeManager::LogInformation(const char* aFunction, const std::wstring& aText) const
{
    const std::set<VolumeSubscriberInterface*> subscribers = iSubscribers;
    for (VolumeSubscriberInterface* subscriber : subscribers) {
        try {
            subscriber->LogInformation(aFunction, aText);
        } catch (...) {
        }
    }
}

int VolumeManager::GetState() const { return iState; }

void VolumeManager::LookUpWithEachVolume(const std::vector<std::string>& aPaths)
{
    for (const std::string& path : aPaths) {
        // Keeps the order of first asking and drops repeats: "a", "b", then "a" again leaves "a",
        // "b".
        if (std::find(iLookedUp.begin(), iLookedUp.end(), path) == iLookedUp.end())
            iLookedUp.push_back(path);
    }
}
