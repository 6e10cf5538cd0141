/*
 * Each overridden call appends one line to calls and does no device work. Calls that change the
 * record also apply the change to the object's own copy, so Device() shows it afterwards, while
 * results come from fields the test sets beforehand.
 */
#include "RecordingNavUnitManager.h"

#include "IniFile.h"

RecordingNavUnitManager::RecordingNavUnitManager(const DeviceNav& aDevice, unsigned long aGroup, QObject* aParent)
    : NavUnitManager(aParent)
    , iDevice(aDevice.Clone())
    , iGroup(aGroup)
{
}

RecordingNavUnitManager::~RecordingNavUnitManager() = default;

void RecordingNavUnitManager::SendTrigger(bool aJobsWaiting, bool aCancelDownloads)
{
    calls << QStringLiteral("SendTrigger(%1, %2)").arg(aJobsWaiting ? 1 : 0).arg(aCancelDownloads ? 1 : 0);
}

void RecordingNavUnitManager::SendJobStatusRequest()
{
    calls << QStringLiteral("SendJobStatusRequest");
}

void RecordingNavUnitManager::SendProgressRequest()
{
    calls << QStringLiteral("SendProgressRequest");
}

void RecordingNavUnitManager::UpdateDevice(const DeviceNav& aDevice)
{
    calls << QStringLiteral("UpdateDevice");
    // The clone is made before the old record is deleted, so aDevice may be the very record
    // Device() returned. References taken from Device() earlier end here.
    iDevice.reset(aDevice.Clone());
}

void RecordingNavUnitManager::SetName(const QString& aName)
{
    calls << QStringLiteral("SetName(%1)").arg(aName);
    iDevice->SetName(aName.toStdWString());
}

void RecordingNavUnitManager::SetState(DeviceState aState)
{
    calls << QStringLiteral("SetState(%1)").arg(int(aState));
    iDevice->SetState(aState);
}

void RecordingNavUnitManager::StartDevice(NetworkAccessManager* aNetworkAccess, bool aUseProxy,
                                          DownloadFileCache* aCache, const IniFile& aPreferences)
{
    calls << QStringLiteral("StartDevice(proxy=%1, cache=%2)").arg(aUseProxy ? 1 : 0).arg(aCache ? 1 : 0);
    // Pointers are kept as given, but of the preferences only the file name.
    starts << Start{aNetworkAccess, aUseProxy, aCache, aPreferences.GetFileName()};
}

bool RecordingNavUnitManager::StopDevice(bool aGoodbye)
{
    calls << QStringLiteral("StopDevice(%1)").arg(aGoodbye ? 1 : 0);
    // The field stopped is left alone; a test that wants IsDeviceStopped() to change sets it
    // itself.
    return stopResult;
}

void RecordingNavUnitManager::UpdateDevicePreferences(const IniFile&)
{
    calls << QStringLiteral("UpdateDevicePreferences");
}

bool RecordingNavUnitManager::StartPcmi()
{
    calls << QStringLiteral("StartPcmi");
    // There is no separate result field: an empty pcmiUrl makes the start fail.
    return !pcmiUrl.isEmpty();
}

void RecordingNavUnitManager::StopPcmi()
{
    calls << QStringLiteral("StopPcmi");
}

void RecordingNavUnitManager::onDeviceStatusPing()
{
    calls << QStringLiteral("onDeviceStatusPing");
}
