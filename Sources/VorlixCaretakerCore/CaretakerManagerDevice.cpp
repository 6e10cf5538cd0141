// Device session of the core manager: device arrival, poll and removal, the
// device manager's creation and wiring, and the hello.
#include "CaretakerManager.h"

#include "CaretakerConfiguration.h"
#include "CaretakerManagerSessionSupport.h"
#include "CaretakerUpdater.h"
#include "CachedItem.h"
#include "CheckInternetRequest.h"
#include "CheckVorlixAppsRunning.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "ErrorReporter.h"
#include "JobStatus.h"
#include "Log.h"
#include "LogRedaction.h"
#include "MacPowerChange.h"
#include "NavUnitManager.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "ProgressReport.h"
#include "RegisteredTimer.h"
#include "ServerRequest.h"
#include "StatusThread.h"
#include "UrlQueryManager.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QUrl>
#include <QXmlStreamReader>

#include <memory>

// ---------------------------------------------------------------------------
// Device arrival, polling and removal
// ---------------------------------------------------------------------------

bool CaretakerManager::IsDeviceReady() const
{
    // A missing manager counts as not ready, so callers such as onDeviceArrival may ask before a
    // manager has been created.
    return iDeviceManager && iDeviceManager->IsDeviceReady();
}

bool CaretakerManager::CheckForPossiblePNDInterface() const
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    RD_DEBUG(QStringLiteral("The no. of network interfaces are: %1").arg(interfaces.size()));
    for (const QNetworkInterface& networkInterface : interfaces)
    {
        const auto flags = networkInterface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        RD_DEBUG(QStringLiteral("name: %1 mac address:%2")
                     .arg(networkInterface.name(), networkInterface.hardwareAddress()));
        for (const QNetworkAddressEntry& entry : networkInterface.addressEntries())
        {
            RD_DEBUG(QStringLiteral("ip: %1 mask:%2").arg(entry.ip().toString(), entry.netmask().toString()));
            if (entry.ip().toString().startsWith(QLatin1String("169.254")))
                return true;
        }
    }
    return false;
}

// Decides what an arriving device becomes. If another device is connected, the newcomer is put on
// the waiting list or tried out on the current manager. In the other cases it goes to SetDevice as
// the current device, and detection polling starts if it is not ready by then.
void CaretakerManager::onDeviceArrival(const DeviceNav& aDevice)
{
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    const QString newMUID = ToQString(aDevice.MUID());
    RD_INFO(QStringLiteral("MUID: ") + newMUID);
    const DeviceNav& current = Device();
    const QString oldMUID = ToQString(current.MUID());
    NavUnitManager* const m = iDeviceManager;
    RD_DEBUG(QStringLiteral("Old device: %1; new device: %2; old device connected: %3; %4 - %5 - %6 - %7 - %8.")
                 .arg(oldMUID, newMUID)
                 .arg(Bit(current.IsDizidoved()))
                 .arg(Bit(m && m->IsDizidoved()))
                 .arg(Bit(m && m->IsDizidovedToCK()))
                 .arg(Bit(m && m->IsDeviceDetected()))
                 .arg(Bit(m && m->IsDeviceReady()))
                 .arg(Bit(m && m->IsManagerBusy())));
    RD_INFO(QStringLiteral("New device IP %1. old device IP %2.")
                .arg(store->GetIPAddress(aDevice), store->GetIPAddress(current)));

    // MUIDs are compared without regard to case, so a current AB12 and an arriving ab12 count as
    // one device and go straight on to SetDevice. The same holds when the current device is no
    // longer connected.
    if (current.IsDizidoved() && oldMUID.compare(newMUID, Qt::CaseInsensitive) != 0)
    {
        const bool valid = NavUnitManager::IsValidMUID(newMUID);
        RD_DEBUG(QStringLiteral("Is New device muid %1 is valid %2").arg(newMUID).arg(Bit(valid)));
        // A newcomer with a valid MUID waits while the current device stays connected. A record
        // whose MUID is not valid goes on to the trial below, which needs a manager to run on;
        // without one it waits as well.
        if (valid || !m)
        {
            RD_INFO(QStringLiteral("New device connected. Keeping previously connected device."));
            RememberWaitingDevice(aDevice);
            return;
        }
        // The copy has to be taken before UpdateDevice puts the new record into the manager,
        // because the revert below needs the old record to restore. The trial counts as passed
        // when the manager reports the new record as both detected and ready; one of the two is
        // not enough.
        std::unique_ptr<DeviceNav> kept(current.Clone());
        RD_DEBUG(QStringLiteral("swapping current device with new"));
        m->UpdateDevice(aDevice);
        const bool detected = m->IsDeviceDetected();
        const bool ready = m->IsDeviceReady();
        RD_DEBUG(QStringLiteral("New device is detected %1 and is ready %2").arg(Bit(detected)).arg(Bit(ready)));
        if (detected && ready)
            RD_DEBUG(QStringLiteral("replacing current device"));
        else
        {
            RD_DEBUG(QStringLiteral("reverting device change"));
            m->UpdateDevice(*kept);
            RD_INFO(QStringLiteral("New device connected. Keeping previously connected device."));
            RememberWaitingDevice(aDevice);
            return;
        }
    }

    // The device leaves the waiting list before it becomes the current one. Were its entry kept,
    // TakeUpWaitingDevice could bring the same device up again after its removal.
    ForgetWaitingDevice(aDevice);
    UpdateConfigurableURLS(newMUID);
    SetDevice(aDevice);

    QString value;
    // The setting is applied when the key can be read from the preferences; otherwise the stored
    // value is left alone. onDeviceRemoval sets it back to false for the current device.
    if (iPreferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("Report500Error"), value))
    {
        RD_DEBUG(QStringLiteral("setting report 500 error %1 and for device %2").arg(value, newMUID));
        store->SetReport500Error(aDevice, IniFile::ToBool(value));
    }

    // The flag allows one chain of polls at a time: a second arrival during polling starts no
    // second timer. The count is zeroed here, so a new chain gets the full number of polls
    // whatever the last one left behind.
    if (!iDetectionPolling && !IsDeviceReady())
    {
        RD_DEBUG(QStringLiteral("start onPollUnitDetection timer"));
        iDetectionPolling = true;
        iDetectionPollCount = 0;
        RegisteredTimer::singleShot(iTimings.detectionPollMs, this, SLOT(onPollUnitDetection()));
    }
}

// One step of the detection poll. It goes on while the manager has a connected device that is not
// ready yet, and requests a controller reset before each further wait. It ends when the device is
// ready or gone, when the manager is missing, when the wrong service answers, or when the poll
// limit is passed.
void CaretakerManager::onPollUnitDetection()
{
    // Ending the chain needs no timer to be cancelled: the timers are single-shot, and the next
    // one is started further down only while iDetectionPolling is still true.
    auto stopPolling = [this](bool aLog) {
        iDetectionPolling = false;
        iDetectionPollCount = 0;
        if (aLog)
            RD_DEBUG_AS("CaretakerManager::onPollUnitDetection",
                        QStringLiteral("reset the polling, so if we get a device arrival, polling will restart"));
    };
    // sender() is null when the slot is called directly, and then there is no fired timer to clean
    // up.
    if (auto* timer = qobject_cast<QTimer*>(sender()))
        RegisteredTimer::CleanupTimer(timer, this);

    NavUnitManager* const m = iDeviceManager;
    if (m && !m->IsDeviceReady() && m->IsDizidoved())
    {
        std::unique_ptr<DeviceNav> device(m->Device().Clone());
        const unsigned long productId = device->ProductId();
        // The wrong service ends the polling at once, without waiting for the limit. stopPolling
        // also zeroes the count, which keeps the limit test below from reporting a second error in
        // the same pass.
        if (device->DeviceInfo() == "incorrectservice")
        {
            RD_ERROR(0x0200007E, ErrorExtras::HexSecond(-1, int(productId)),
                     QStringLiteral("Unresponsive: Incorrect service returned"));
            SetDeviceState(Unresponsive, true);
            stopPolling(true);
        }
        // The count is raised at the end of a pass, so the first poll sees 0. Were the limit 3,
        // the polls would see 0, 1, 2 and 3 and carry on, and the fifth, seeing 4, would declare
        // the device unresponsive.
        if (iDetectionPollCount > kDetectionPollLimit)
        {
            const QString address = DeviceStatusInlineServer::GetInstance()->GetIPAddress(*device);
            const ErrorExtras extras =
                productId ? ErrorExtras::HexSecond(-1, int(productId)) : ErrorExtras::None();
            if (address.isEmpty())
                RD_ERROR(0x0200007A, extras, QStringLiteral("Unresponsive: Failed to connect to PND"));
            else if (address == QLatin1String("169.254.255.1"))
                RD_ERROR(0x0200007C, extras,
                         QStringLiteral("Unresponsive: Failed to connect to PND using correct IP %1").arg(address));
            else
                RD_ERROR(0x0200007B, extras,
                         QStringLiteral("Unresponsive: Failed to connect to PND using incorrect IP %1").arg(address));
            SetDeviceState(Unresponsive, true);
            stopPolling(true);
        }
        // False here means that one of the two checks above has given up, so neither a reset nor
        // another timer follows. The wait before the next poll is iTimings.detectionPollMs.
        if (iDetectionPolling)
        {
            RD_DEBUG(QStringLiteral("Request a reset of the device controller"));
            emit resetUnitController();
            RD_TRACE(QStringLiteral("delay 5 sec"));
            RegisteredTimer::singleShot(iTimings.detectionPollMs, this, SLOT(onPollUnitDetection()));
        }
        ++iDetectionPollCount;
    }
    else if (m)
    {
        RD_DEBUG(QStringLiteral("Stop polling further: device is connected %1: device is ready %3")
                     .arg(Bit(m->IsDizidoved()))
                     .arg(Bit(m->IsDeviceReady())));
        stopPolling(true);
    }
    else
    {
        RD_DEBUG(QStringLiteral("Stop polling further: no device manager"));
        stopPolling(false);
    }
    RD_DEBUG(QStringLiteral("Device detection next poll %1").arg(iDetectionPollCount));
}

// Handles a device that has gone. A removal may merely close a message, be part of an expected
// reboot, or concern a device other than the current one; each of these returns early. Otherwise
// the current device is replaced by a bare record of itself, and a waiting device may take its
// place.
void CaretakerManager::onDeviceRemoval(const DeviceNav& aDevice)
{
    RD_DEBUG(QStringLiteral("MUID: %1").arg(ToQString(aDevice.MUID())));
    RD_DEBUG(QStringLiteral("Location Identifier: %1").arg(ToQString(aDevice.LocationIdentifier())));
    // onRenewDHCPLease counts against this, so after a removal the full number of lease renewals
    // is available again.
    iDhcpRenewalCount = 0;
    ForgetWaitingDevice(aDevice);

    const unsigned long group = NavUnitManager::DeviceGroup(aDevice);
    // While a not-supported message is showing, the removal of a device from these two groups
    // closes the message and ends there. The current device is not touched.
    if ((group == kGroupMassStorage || group == kGroupInDash) && (iNav2MessageShown || iInDashV3MessageShown))
    {
        emit closeDeviceNotSupportedMessage();
        if (iNav2MessageShown)
            iNav2MessageShown = false;
        else
            iInDashV3MessageShown = false;
        return;
    }

    NavUnitManager* const m = iDeviceManager;
    // A rebooting device is expected to disappear. If the removed device is the current one and
    // the manager is in Rebooting, the requests are cleared and the device is stopped, but the
    // application stays in DeviceInRebootMode instead of treating the device as lost.
    if (iState == DeviceInRebootMode && m && aDevice.State() == Disconnected && m->State() == Rebooting
        && aDevice.DetectedSameDevice(Device()))
    {
        RD_INFO(QStringLiteral("Application state is rebooting and device is old device.Keeping rebooting state"));
        ClearRequests(7);
        m->StopDevice(false);
        return;
    }

    const DeviceNav& current = Device();
    RD_DEBUG(QStringLiteral("Current MUID: %1").arg(ToQString(current.MUID())));
    RD_DEBUG(QStringLiteral("Current Location Identifier: %1").arg(ToQString(current.LocationIdentifier())));
    // Another device was unplugged: ForgetWaitingDevice above has already dropped it from the
    // waiting list, so nothing is left to do. Without a manager the code goes on even if the
    // records differ.
    if (!aDevice.DetectedSameDevice(current) && m)
    {
        RD_INFO(QStringLiteral("Current device is still connected."));
        return;
    }
    RD_DEBUG(QStringLiteral("Detected the same device: new: %1, %2; old: %3, %4")
                 .arg(ToQString(aDevice.MUID()), ToQString(aDevice.Path()), ToQString(current.MUID()),
                      ToQString(current.Path())));
    // The replacement record needs a MUID. If the current device has none, the last connected
    // device's MUID is used, together with its product id, so that the two belong to the same
    // device.
    QString muid = ToQString(current.MUID());
    unsigned long productId = aDevice.ProductId();
    if (muid.isEmpty())
    {
        muid = GetLastDizidovedDeviceMUID();
        productId = GetLastDizidovedDeviceProductId(aDevice.ProductId());
    }
    RD_TRACE(QStringLiteral("reset report 500 Error"));
    DeviceStatusInlineServer::GetInstance()->SetReport500Error(Device(), false);
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(muid, QString(), productId));
    // Where MUID and product id agree with the current manager, SetDevice updates that manager
    // instead of replacing it. CreateDevice can yield null; the record is then left as it is, and
    // the waiting devices are still looked at.
    if (record)
        SetDevice(*record);
    // This comes last because TakeUpWaitingDevice does nothing while the current device still
    // counts as connected; SetDevice above has to put the bare record in place first.
    TakeUpWaitingDevice();
}

// The list owns clones, so the caller's record may go away afterwards. Forgetting first means a
// device that arrives twice has one entry, moved to the end, where TakeUpWaitingDevice looks
// first.
void CaretakerManager::RememberWaitingDevice(const DeviceNav& aDevice)
{
    ForgetWaitingDevice(aDevice);
    iWaitingDevices.append(aDevice.Clone());
    RD_DEBUG(QStringLiteral("waiting devices: %1").arg(iWaitingDevices.size()));
}

// Deletes the waiting entries that match the device. The loop runs downwards because takeAt shifts
// later entries: with three entries, removing index 1 moves the last one to index 1, and that one
// has already been checked. The match is asked in both directions, so it is enough that one of the
// two records recognises the other.
void CaretakerManager::ForgetWaitingDevice(const DeviceNav& aDevice)
{
    for (int i = iWaitingDevices.size() - 1; i >= 0; --i)
    {
        if (iWaitingDevices.at(i)->DetectedSameDevice(aDevice) || aDevice.DetectedSameDevice(*iWaitingDevices.at(i)))
            delete iWaitingDevices.takeAt(i);
    }
}

void CaretakerManager::TakeUpWaitingDevice()
{
    if (iWaitingDevices.isEmpty() || Device().IsDizidoved())
        return;
    // The newest arrival goes first. The entry is off the list and owned here before
    // onDeviceArrival runs, so that call can change the list freely while the record stays alive
    // until it returns.
    std::unique_ptr<DeviceNav> waiting(iWaitingDevices.takeLast());
    RD_INFO(QStringLiteral("Taking up the device still present: MUID %1, path %2")
                .arg(ToQString(waiting->MUID()), ToQString(waiting->Path())));
    onDeviceArrival(*waiting);
}

void CaretakerManager::onRenewDHCPLease()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Grants kDhcpRenewals renewals and then declares the device unresponsive. Were the constant
    // 2, the first two requests would be passed on and the third would set Unresponsive.
    // onDeviceRemoval resets the count.
    if (iDhcpRenewalCount < kDhcpRenewals)
    {
        ++iDhcpRenewalCount;
        emit renewDHCPLease();
    }
    else
        SetDeviceState(Unresponsive, true);
}

// ---------------------------------------------------------------------------
// Device-manager creation and wiring
// ---------------------------------------------------------------------------

void CaretakerManager::SetDevice(const DeviceNav& aDevice)
{
    // SetDevice makes a record the current device in numbered steps. Steps 2 to 4 may return early
    // and leave the manager as it is. Step 6 updates or retires the manager, step 7 creates a new
    // one, and steps 8 and 9 split on whether a MUID is known. Steps 10 and 11 are in
    // FollowDevice, called at the end of step 9.
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    // 1. Identify the record.
    QString muid = ToQString(aDevice.MUID());
    InitialisedErrorReporter(muid);
    const bool valid = NavUnitManager::IsValidMUID(muid);
    const unsigned long group = NavUnitManager::DeviceGroup(aDevice);
    RD_INFO(QStringLiteral("MUID: %1").arg(muid));
    if (group == kGroupInDash || ProductTable::IsRescueOnly(group))
        RD_INFO(QStringLiteral("Path: %1").arg(ToQString(aDevice.Path())));
    RD_INFO(QStringLiteral("LocationIdentifier: %1").arg(ToQString(aDevice.LocationIdentifier())));

    // 2. A record without a valid MUID does not displace a connected device.
    if (!valid && iDeviceManager && iDeviceManager->IsDizidoved() && iDeviceManager->MUID() != muid
        && NavUnitManager::IsValidMUID(iDeviceManager->MUID()))
    {
        // The manager's own MUID must be valid and different for the record to be ignored. A
        // manager that has no valid MUID itself still lets the record through.
        RD_DEBUG(QStringLiteral("Device ignored (invalid MUID)"));
        return;
    }

    // 3. The current device, unchanged or just talking.
    const QDateTime lastModified = store->GetLastModified(aDevice);
    // The branch is also taken while there is no network access object, even if there is no
    // manager, hence the null checks on m inside. When neither check below returns, the steps that
    // follow run for the same device and can start it again.
    if (!iNetworkAccess || (iDeviceManager && iDeviceManager->Device() == aDevice))
    {
        RD_DEBUG(QStringLiteral("is same device"));
        NavUnitManager* const m = iDeviceManager;
        // Nothing is done if the store's time stamp is unchanged and the manager is up and
        // running. Both stamps must be valid, so two missing stamps do not pass as equal.
        if (iDeviceLastModified.isValid() && lastModified.isValid() && iDeviceLastModified == lastModified && m
            && m->IsDeviceReady() && m->IsDizidovedToCK() && !m->IsDeviceStopped())
        {
            RD_DEBUG(QStringLiteral("device not modified"));
            return;
        }
        // The record has changed or has no usable time stamp, but communication is running. It is
        // enough to remember the stamp and, if the manager is still in Dizidoving, to move it on
        // to Dizidoved.
        if (m && m->IsDeviceReady() && m->IsDeviceDetected() && m->IsDizidovedToCK() && !m->IsDeviceStopped())
        {
            if (m->State() == Dizidoving)
                SetDeviceState(Dizidoved, true);
            RD_DEBUG(QStringLiteral("The same device, it is connected and 'ck/hello' parsed"));
            iDeviceLastModified = lastModified;
            return;
        }
        RD_DEBUG(QStringLiteral("The same device, try to restart communication with PND"));
    }

    // 4. Devices that get no manager.
    if (group == kGroupMassStorage)
    {
        // iNav2MessageShown keeps the message from being shown again while it is up; it is cleared
        // when the message is closed. With or without a message the method returns here, so an
        // existing manager stays in place.
        RD_DEBUG(QStringLiteral("Device state: %1").arg(DeviceStateToString(aDevice.State())));
        if (!iNav2MessageShown && aDevice.IsDizidoved())
        {
            if (CheckVorlixAppsRunning::IsRunning(QStringLiteral("VorlixLODGERunner")))
                RD_DEBUG(QStringLiteral("mass-storage device and VLL is running"));
            else
            {
                iNav2MessageShown = true;
                RD_DEBUG(QStringLiteral("show message for mass-storage device"));
                emit showNav2DeviceMessage();
            }
        }
        RD_DEBUG(QStringLiteral("ignore mass-storage devices"));
        return;
    }
    if (group == kGroupInDash)
    {
        RD_DEBUG(QStringLiteral("Device state: %1").arg(DeviceStateToString(aDevice.State())));
        // An in-dash device is turned away here only while that program is running and the in-dash
        // message is not up. Otherwise it carries on and gets a manager like the other groups.
        if (!iInDashV3MessageShown && aDevice.IsDizidoved()
            && CheckVorlixAppsRunning::IsRunning(QStringLiteral("BriskMediaDizidov")))
        {
            RD_DEBUG(QStringLiteral("in dash v3 device and BMC is running"));
            RD_DEBUG(QStringLiteral("ignore mass-storage devices"));
            return;
        }
    }

    // 5. The relay counters.
    PerfInfo::GetInstance()->SetMUID(aDevice.USBID().empty() ? QString() : muid);
    PerfInfo::GetInstance()->SetIPAddress(store->GetIPAddress(aDevice));

    // 6. Update the current manager or replace it.
    const bool sameDevice =
        iDeviceManager
        && (iDeviceManager->HasExceptionPending()
            || (iDeviceManager->Device().ProductId() == aDevice.ProductId()
                && (muid.isEmpty() || muid.compare(iDeviceManager->MUID(), Qt::CaseInsensitive) == 0)));
    // A pending exception keeps the manager whatever the record says. Otherwise the product id
    // must match, and the MUID must be empty or equal regardless of case. For a manager with MUID
    // AB12, a record ab12 or one without a MUID is an update if the product id agrees, while CD34
    // means a new manager.
    if (!sameDevice)
    {
        RD_DEBUG(QStringLiteral("new device"));
        if (iState != BusyCaching)
        {
            iJobsWaitingOnODS = false;
            RD_DEBUG(QStringLiteral("resetting jobs waiting on ods: %1").arg(Bit(iJobsWaitingOnODS)));
        }
        iNewItemsCount = 0;
        iRescueModeOn = false;
        RD_DEBUG(QStringLiteral("Application State: %1, iNewItemsCount: %2")
                     .arg(ApplicationStateToString(iState))
                     .arg(iNewItemsCount));
        // With an empty MUID the state is left alone here, because step 8 decides it. The caching
        // states are kept so that a run in progress is not lost from view when the device changes.
        if (!muid.isEmpty() && iState != NoLastDizidovedDevice && iState != BusyCaching && iState != BusyAutoCaching)
            SetState(UnknownState);
        if (iDeviceManager)
        {
            NavUnitManager* old = iDeviceManager;
            if (iThread)
            {
                // Both directions are cut, so the old manager's status and progress no longer
                // reach the status thread and its pings no longer reach the old manager.
                // onSayHello connects the new one.
                disconnect(iThread, nullptr, old, nullptr);
                disconnect(old, nullptr, iThread, nullptr);
            }
            old->SetState(aDevice.State());
            RD_DEBUG(QStringLiteral("New device, stopping old"));
            // Cleared before StopDevice because onDeviceManagerGoodbye releases a manager only if
            // it is not the current one. A goodbye sent from inside StopDevice would otherwise
            // leave the old manager unreleased.
            iDeviceManager = nullptr;
            // Parked before it is stopped, so that a goodbye() that comes at
            // once finds it. A manager parked earlier stays listed until its
            // own goodbye() or Stop, instead of being overwritten.
            NavUnitManager* const earlier = iOldDeviceManager;
            if (earlier)
                iRetiredDeviceManagers.append(earlier);
            iOldDeviceManager = old;
            // True means that a goodbye is still to come, and onDeviceManagerGoodbye will then
            // release the manager. False means there is nothing to wait for, so it is released
            // here.
            if (old->StopDevice(true))
                RD_DEBUG(QStringLiteral("Deferring the deletion of the device manager"));
            else
            {
                RD_DEBUG(QStringLiteral("deleting the device manager"));
                // Undoes the parking, unless a goodbye during StopDevice has already moved the
                // slot on. If A was parked earlier and B is being replaced, the slot holds B and
                // the list ends in A; afterwards the slot holds A again and A is off the list, so
                // it is not tracked twice.
                if (iOldDeviceManager == old)
                {
                    iOldDeviceManager = earlier;
                    iRetiredDeviceManagers.removeAll(earlier);
                }
                ReleaseDeviceManager(old);
            }
        }
    }
    else
    {
        RD_INFO(QStringLiteral("Updating device, new state: %1, previous state: %2")
                    .arg(DeviceStateToString(aDevice.State()), DeviceStateToString(iDeviceManager->State())));
        iDeviceManager->UpdateDevice(aDevice);
    }
    // Step 3 compares the next record's time stamp with this one to recognise an unmodified
    // device.
    iDeviceLastModified = lastModified;
    RD_DEBUG(QStringLiteral("Device modified: %1").arg(lastModified.toString()));

    // 7. A new manager from the group's plug-in, wired.
    bool created = false;
    if (!sameDevice)
    {
        NavUnitManager* manager = iFactory.deviceManager ? iFactory.deviceManager(aDevice, this) : nullptr;
        if (!manager)
        {
            RD_WARNING(QStringLiteral("DeviceManager failed to load for MUID: %1 Product Id:%2")
                           .arg(muid)
                           .arg(aDevice.ProductId()));
            // Without a manager the MUID is of no use. Clearing it sends the code down the
            // empty-MUID road, where m is null, so a record that is not connected ends in
            // Disconnected and identification is not attempted.
            muid.clear();
            emit failedToLoadDeviceManager();
        }
        else
        {
            // The manager is made current and wired before steps 8 and 9 identify or start it, so
            // that signals it sends while doing so find their slots connected.
            iDeviceManager = manager;
            created = true;
            WireDeviceManager(manager);
        }
    }

    NavUnitManager* const m = iDeviceManager;
    if (muid.isEmpty())
    {
        // 8. The empty-MUID road.
        if (IsNetworkGroup(group) || (!aDevice.IsDizidoved() && iState != DeviceVLFSCorrupted))
        {
            // Reached without a MUID by a network device, or by a device that is not connected
            // unless the file system state DeviceVLFSCorrupted is to be kept. A caching run keeps
            // its application state.
            SetDeviceState(Disconnected, false);
            if (iState != BusyCaching)
            {
                RD_TRACE(QStringLiteral("MUID empty so set no last connected device"));
                SetState(NoLastDizidovedDevice);
            }
        }
        else if (m && aDevice.IsDizidoved() && aDevice.State() != Broken)
        {
            if (group == kGroupInDash)
            {
                // An in-dash device without a MUID is taken to be the last connected one. The RSID
                // saved for that MUID in step 9 goes back into the store before IdentifyDevice is
                // called. If no last MUID is known, identification runs with an empty one.
                const QString last = GetLastDizidovedDeviceMUID();
                if (!last.isEmpty())
                {
                    store->SetRSID(last, GetLastDizidovedDeviceSetting(last, "RSID"));
                    muid = last;
                }
            }
            m->IdentifyDevice(muid, iPreferences);
        }
    }
    else if (m)
    {
        // 9. The MUID road.
        RD_INFO(QStringLiteral("MUID checkes out: %1").arg(Bit(valid)));
        // Setting ForcedWaitOnMUID to true, in any letter case, holds back HandleNewMUID.
        // nameHandled then stays false, a detected device is put into WaitOnMUID, and onSayHello
        // fetches the name and shows the page later.
        QString forced;
        iPreferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("ForcedWaitOnMUID"), forced);
        bool nameHandled = false;
        if (valid && forced.compare(QLatin1String("true"), Qt::CaseInsensitive) != 0)
        {
            HandleNewMUID();
            nameHandled = true;
        }
        if (!m->IsDeviceDetected())
        {
            RD_DEBUG(QStringLiteral("IsDeviceDetected() false"));
            // An undetected device must not be counted under its MUID, so the one set in step 5 is
            // taken back. A broken in-dash device keeps its Broken state, which onIdentified also
            // looks at, instead of becoming Disconnected.
            PerfInfo::GetInstance()->SetMUID(QString());
            if (!(m->DeviceManagerId() == kGroupInDash && m->State() == Broken))
                SetDeviceState(Disconnected, false);
            ClearRequests(7);
        }
        else if (iState == CriticalUpdateAvailable)
        {
            RD_DEBUG(QStringLiteral("IsDeviceDetected() true"));
            RD_INFO(QStringLiteral("Critical update available, stopping"));
            // With a critical update pending the device is not started. Further server requests
            // are switched off, and the page is shown for a ready device that is not in-dash.
            DisableFurtherServerRequests();
            if (m->DeviceManagerId() != kGroupInDash && m->IsDeviceReady())
            {
                RD_DEBUG(QStringLiteral("showing the desktop app to show critical update message"));
                HandleShowWebPage();
            }
        }
        else
        {
            RD_DEBUG(QStringLiteral("IsDeviceDetected() true"));
            SetDeviceState(nameHandled ? Dizidoving : WaitOnMUID, false);
            if (!m->IsDeviceReady())
                RD_DEBUG(QStringLiteral("IsDeviceReady() false"));
            else
            {
                RD_DEBUG(QStringLiteral("IsDeviceReady() true"));
                // The MUID, product id and in-dash settings saved here are what onDeviceRemoval,
                // onIdentified and step 8 fall back on when a later record comes without a MUID.
                SetLastDizidovedDeviceMUID(muid);
                SetLastDizidovedDeviceProductId(m->DeviceManagerId());
                if (m->DeviceManagerId() == kGroupInDash)
                {
                    const QString vehicle = store->GetVehicleInfo(aDevice);
                    SetLastDizidovedDeviceSetting(muid, "RSID", store->GetRSID(muid));
                    SetLastDizidovedDeviceSetting(muid, "Brand", store->GetVehicleBrand(vehicle));
                    SetLastDizidovedDeviceSetting(muid, "OEM", store->GetVehicleOEM(vehicle));
                    SetLastDizidovedDeviceSetting(muid, "Model", store->GetVehicleModel(vehicle));
                }
                // A device that can be used is now ready, so a message left over from an
                // unsupported one is closed and its flag cleared, which also lets the message
                // appear again later.
                if (iNav2MessageShown)
                {
                    emit closeDeviceNotSupportedMessage();
                    iNav2MessageShown = false;
                }
                if (iInDashV3MessageShown)
                {
                    emit closeDeviceNotSupportedMessage();
                    iInDashV3MessageShown = false;
                }
                QString useProxy;
                iPreferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("UseProxyForPND"), useProxy);
                // UseProxyForPND must be exactly true in lower case; True does not switch the
                // proxy on, unlike ForcedWaitOnMUID above. The download cache is handed over when
                // caching is enabled, but an in-dash device gets it regardless.
                m->StartDevice(iNetworkAccess, useProxy == QLatin1String("true"),
                               (iCacheEnabled || m->DeviceManagerId() == kGroupInDash) ? iDownloadCache : nullptr,
                               iPreferences);
                // When the name has not been handled, the page waits for the hello: onSayHello
                // shows it for a manager in WaitOnMUID.
                if (m->DeviceManagerId() != kGroupInDash && nameHandled)
                    HandleShowWebPage();
                iLastDizidovionDate = CurrentTime();
                SetLastDizidovedDeviceSetting(muid, "LastDizidovionDate",
                                              QString::number(iLastDizidovionDate.toSecsSinceEpoch()));
            }
        }
        FollowDevice(aDevice);
    }

    // 12. A new, connected manager is no longer reported unresponsive.
    if (created && iDeviceManager && iDeviceManager->IsDizidoved())
        store->SetReportPNDUnresponsiveToStats(Device(), false);
}

// The follow-up to step 9, run whether or not the device was detected. It reports the state and
// informs the status thread; for a disconnected device it also stops the manager and moves the
// application out of states that need a device.
void CaretakerManager::FollowDevice(const DeviceNav& aDevice)
{
    NavUnitManager* const m = iDeviceManager;
    if (!m)
        return;
    // 10. Report, and tell the poller whether the device is connected.
    SendDeviceStateChanged(m->Device());
    const bool connected = m->IsDizidoved();
    RD_DEBUG(QStringLiteral("Device is connected %1").arg(Bit(connected)));
    if (iThread)
    {
        // A rescue-only device outside rescue mode does not report status, so the thread's
        // connected flag is left as it was instead of being set from this device.
        const unsigned long group = NavUnitManager::DeviceGroup(aDevice);
        if (ProductTable::IsRescueOnly(group)
            && !DeviceStatusInlineServer::GetInstance()->IsInRescueMode(aDevice))
            RD_DEBUG(QStringLiteral("status reporting disabled for Ostra/Varnell"));
        else
        {
            RD_DEBUG(QStringLiteral("Status thread update with connected state %1").arg(Bit(connected)));
            iThread->SetDeviceDizidoved(connected);
            iThread->SetReportStatusDisconnected(m->IsManagerBusy());
        }
    }
    if (connected)
        return;

    // 11. A disconnected device: stop it and put the application state right.
    const ApplicationState state = iState;
    ClearRequests(7);
    RD_DEBUG(QStringLiteral("device disconnected stopping device"));
    iDeviceEnvCompared = false;
    m->StopDevice(false);
    const bool busy = m->IsManagerBusy();
    // The switch judges the application state read before ClearRequests and StopDevice, so changes
    // they cause do not alter the case taken. Whether the manager is busy is read after the stop.
    // States not listed stay as they are.
    switch (state)
    {
    // A manager that is still busy keeps the installation state, and only the display is
    // refreshed. Otherwise the installation is over: completed if iIsInstalledOK was set before
    // the device went away, interrupted if not.
    case BusyInstalling:
        if (busy)
            emit updateUI(m->Device(), state);
        else
        {
            iJobsWaitingOnODS = false;
            iNewItemsCount = 0;
            RD_DEBUG(QStringLiteral("jobs waiting on ods: %1, new items: %2")
                         .arg(Bit(iJobsWaitingOnODS))
                         .arg(iNewItemsCount));
            SetState(iIsInstalledOK ? InstallCompleted : InstallInterrupted);
        }
        break;
    case WaitOnStartInstall:
        if (busy)
            emit updateUI(m->Device(), state);
        else
        {
            const DeviceState deviceState = m->State();
            RD_DEBUG(QStringLiteral("Resetting device state from %1 to %2 and application state to %3")
                         .arg(QStringLiteral("Disconnected"), DeviceStateToString(deviceState),
                              QStringLiteral("ItemsToInstall")));
            // The installation had not begun, so the items are offered again. The device state is
            // forced to Disconnected only if the manager still reports something else.
            SetState(ItemsToInstall);
            if (deviceState != Disconnected)
                SetDeviceState(Disconnected, true);
        }
        break;
    case InstallFailedToStart:
    case DeviceNotResponsing:
    case DeviceVLFSCorrupted:
        SetState(UnknownState);
        break;
    case DeviceInRescueMode:
        EndRescueSession();
        break;
    default:
        break;
    }
}

// To be called once per manager, before it is started: a second call would connect most of these
// signals twice, and their slots would run twice. The links to the status thread are not made here
// but in onSayHello.
void CaretakerManager::WireDeviceManager(NavUnitManager* aManager)
{
    NavUnitManager* const m = aManager;
    connect(m, &NavUnitManager::hello, this, &CaretakerManager::onSayHello);
    connect(m, &NavUnitManager::goodbye, this, &CaretakerManager::onDeviceManagerGoodbye);
    connect(m, &NavUnitManager::helloResentToPND, this, &CaretakerManager::onHelloResentToPND);
    connect(m, &NavUnitManager::requestRestoreImage, this, &CaretakerManager::requestRestoreImage);
    connect(m, &NavUnitManager::trigger, this, &CaretakerManager::onTrigger);
    connect(m, &NavUnitManager::unresponsive, this, &CaretakerManager::onDeviceNotResponding);
    connect(m, &NavUnitManager::answersAgain, this, &CaretakerManager::onDeviceAnswersAgain);
    connect(m, &NavUnitManager::proxyStatus, this, &CaretakerManager::onStatus);
    connect(m, &NavUnitManager::identified, this, &CaretakerManager::onIdentified);
    connect(m, &NavUnitManager::resendTrigger, this, &CaretakerManager::onResendTrigger);
    connect(m, &NavUnitManager::requestRestartInstallation, this, &CaretakerManager::requestRestartInstallation);
    connect(m, &NavUnitManager::deviceCancelDownloadsResult, this, &CaretakerManager::onDeviceCancelDownloadsResult);
    connect(m, &NavUnitManager::renewDHCPLease, this, &CaretakerManager::onRenewDHCPLease);
    connect(m, &NavUnitManager::association, this, &CaretakerManager::association);
    // The device manager's own slots are private virtuals a plug-in may
    // override; they are reached by their signature text.
    connect(this, SIGNAL(deviceAssociate(const QString&)), m, SLOT(onAssociate(const QString&)));
    connect(m, &NavUnitManager::requestUserLogin, this, &CaretakerManager::requestUserLogin);
    // Connections made by signature text are checked at run time. If a slot is renamed or its
    // parameters change, the code still compiles, Qt merely prints a warning, and the signal goes
    // nowhere.
    connect(this, SIGNAL(authorizationTokenRecieved(const QByteArray&)), m,
            SLOT(onAuthorizationTokenRecieved(const QByteArray&)));
    connect(m, &NavUnitManager::authenticationSubstitutionTokenResponse, this,
            &CaretakerManager::authenticationSubstitutionTokenResponse);
    connect(this, SIGNAL(authenticationSubstitutionTokenRequest(const QByteArray&)), m,
            SLOT(onAuthenticationSubstitutionTokenRequest(const QByteArray&)));
    connect(m, &NavUnitManager::processedPrepareXML, this, &CaretakerManager::onProcessedPrepareXML);
    // Qt can queue a signal only if its argument types are registered, so this comes before the
    // connections that pass device data.
    DeviceNav::RegisterMetaTypes();
    connect(m, &NavUnitManager::deviceStateChanged, this, &CaretakerManager::onDeviceStateChanged);
    connect(m, &NavUnitManager::pleaseReconnectDevice, this, &CaretakerManager::onPleaseReconnectDevice);
    connect(m, &NavUnitManager::deviceEnv, this, &CaretakerManager::onDeviceEnv);
    connect(m, &NavUnitManager::jobListPeek, this, &CaretakerManager::onCheckApplicationStatus);
}

// Cuts a manager off in all directions and then schedules its deletion. deleteLater is needed
// because this can run inside the manager's own goodbye signal, where a direct delete would
// destroy the object still emitting. The caller must have dropped its pointers or do so right
// after.
void CaretakerManager::ReleaseDeviceManager(NavUnitManager* aManager)
{
    aManager->blockSignals(true);
    disconnect(aManager, nullptr, nullptr, nullptr);
    disconnect(this, nullptr, aManager, nullptr);
    if (iThread)
        disconnect(iThread, nullptr, aManager, nullptr);
    aManager->deleteLater();
}

// Gives the current manager its name. A name saved for this MUID is used directly; without one, a
// request for it is sent.
void CaretakerManager::HandleNewMUID()
{
    if (!iDeviceManager)
        return;
    const QString muid = iDeviceManager->MUID();
    RD_TRACE(QStringLiteral("the muid is now %1").arg(muid));
    const QString name = GetLastDizidovedDeviceSetting(muid, "name");
    if (!name.isEmpty())
        iDeviceManager->SetName(name);
    else
        SendDeviceNameRequest(muid);
}

unsigned long CaretakerManager::DeviceManagerId() const
{
    return iDeviceManager ? iDeviceManager->DeviceManagerId() : DeviceNav::NoDevice().ProductId();
}

void CaretakerManager::StopDevice()
{
    if (iDeviceManager)
        iDeviceManager->StopDevice(true);
}

void CaretakerManager::SayGoodbyeToPND()
{
    RD_TRACE(QStringLiteral("Enter."));
    // A goodbye is worth sending to a device that is connected and answering. In
    // DeviceNotResponsing there would be no point in waiting for it, so goodbye is emitted at
    // once.
    if (iDeviceManager && iDeviceManager->IsDizidoved() && iState != DeviceNotResponsing)
    {
        RD_INFO(QStringLiteral("device currently connected"));
        // Those waiting for goodbye hear it either way: if StopDevice returns true, the manager's
        // own goodbye is passed on by onDeviceManagerGoodbye, and if it returns false the signal
        // is emitted here.
        if (!iDeviceManager->StopDevice(true))
            emit goodbye();
        if (iThread)
        {
            RD_INFO(QStringLiteral("iThread, device not connected"));
            iThread->SetDeviceDizidoved(false);
        }
    }
    else
    {
        RD_DEBUG(QStringLiteral("About 'emit goodbye'"));
        emit goodbye();
    }
    RD_TRACE(QStringLiteral("Done."));
}

void CaretakerManager::onDeviceManagerGoodbye()
{
    RD_TRACE(QStringLiteral("Enter."));
    auto* sender = qobject_cast<NavUnitManager*>(QObject::sender());
    // The goodbye of a replaced manager releases that one; a manager retired
    // before it stays listed until its own goodbye or Stop.
    NavUnitManager* retired = nullptr;
    // A goodbye from the current manager releases nothing. With A and then B replaced, the slot
    // holds B and the list holds A. If B answers first, it is released and A moves into the slot;
    // if A answers first, it is taken off the list and B stays in the slot.
    if (sender && sender != iDeviceManager)
    {
        if (sender == iOldDeviceManager)
        {
            retired = iOldDeviceManager;
            iOldDeviceManager = iRetiredDeviceManagers.isEmpty() ? nullptr : iRetiredDeviceManagers.takeLast();
        }
        else if (iRetiredDeviceManagers.removeAll(sender) > 0)
            retired = sender;
    }
    else if (!sender && iOldDeviceManager)
    {
        // A direct call has no sender, so it is taken to concern the manager parked last.
        retired = iOldDeviceManager;
        iOldDeviceManager = iRetiredDeviceManagers.isEmpty() ? nullptr : iRetiredDeviceManagers.takeLast();
    }
    if (retired)
    {
        RD_INFO(QStringLiteral("It is now safe to delete the manager"));
        ReleaseDeviceManager(retired);
    }
    if (iThread)
        iThread->SetDeviceDizidoved(false);
    emit goodbye();
}

// Releases the replaced managers without waiting for their goodbyes. The one in the slot joins the
// list first, so one loop covers them all. ReleaseDeviceManager does not touch the list, which may
// therefore be walked while it runs.
void CaretakerManager::ReleaseRetiredDeviceManagers()
{
    if (iOldDeviceManager)
        iRetiredDeviceManagers.append(iOldDeviceManager);
    iOldDeviceManager = nullptr;
    for (NavUnitManager* retired : qAsConst(iRetiredDeviceManagers))
        ReleaseDeviceManager(retired);
    iRetiredDeviceManagers.clear();
}

void CaretakerManager::onPleaseReconnectDevice()
{
    RD_INFO(QStringLiteral("Setting state to InstallInterrupted"));
    SetState(InstallInterrupted);
}

// ---------------------------------------------------------------------------
// Device hello
// ---------------------------------------------------------------------------

void CaretakerManager::onSayHello()
{
    // The hello completes the connection: it lifts an unresponsive declaration, marks the device
    // connected, links the manager to the status thread, enters or leaves rescue mode and finally
    // sends the trigger. With no manager there is nothing to greet.
    NavUnitManager* const m = iDeviceManager;
    if (!m)
    {
        RD_TRACE(QStringLiteral("there is no device manager"));
        return;
    }
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    // An accepted hello: a device declared unresponsive answers again, also
    // when the connection that took the hello is not the one that reported
    // it (a renewed address lease, a restarted service), and the internet
    // test of a report still on its way declares nothing. The hello's road
    // below then takes the device up as ever.
    iDeviceAnsweredSinceReport = true;
    LiftDeclaration();
    // Catches up on what SetDevice put off when it left the manager in WaitOnMUID: the name and
    // the page.
    if (m->State() == WaitOnMUID)
    {
        HandleNewMUID();
        HandleShowWebPage();
    }
    const DeviceState initialState = m->Device().State();
    const unsigned long group = m->DeviceManagerId();
    bool reachable = true;
    if (IsNetworkGroup(group))
    {
        const QString address = store->GetIPAddress(m->Device());
        RD_TRACE(QStringLiteral("device IP %1").arg(address));
        reachable = address.startsWith(QLatin1String("169.254")) || address.startsWith(QLatin1String("127.0.0.1"));
    }
    RD_DEBUG(QStringLiteral("device is really connected %1").arg(Bit(reachable)));
    const QString muid = ToQString(m->Device().MUID());
    if (reachable && store->IsCancelDownloadsSupported(muid))
    {
        RD_DEBUG(QStringLiteral("Cache is enable %1").arg(Bit(iCacheEnabled)));
        if (!iDownloadCache || !iCacheEnabled)
        {
            RD_DEBUG(QStringLiteral("Disable cancel downloads support as caching is not enabled"));
            store->SetCancelDownloadsSupported(m->Device(), false);
        }
        if (iDelayedCancelDownload)
        {
            // The flag is cleared before the request goes out, so a cancel that was held back is
            // sent once and not again at the next hello.
            iDelayedCancelDownload = false;
            RequestCancelDownload(true);
        }
    }
    // An upload in progress keeps its own device state; the hello must not overwrite it with
    // Dizidoved.
    if (initialState != Uploading && reachable)
        SetDeviceState(Dizidoved, true);
    iRetryCount = 0;
    const ApplicationState state = iState;
    // Without internet the method ends here: the device is already marked connected, but the
    // status thread is not linked, the application state is not checked and no trigger is sent.
    if (state == CheckInternetDizidovion || state == DownLoadCacheInterrupted)
    {
        RD_DEBUG(QStringLiteral("No internet connection, thus communication with PND is disabled"));
        return;
    }
    const bool rescue = store->IsInRescueMode(m->Device());
    if (iThread)
    {
        RD_DEBUG(QStringLiteral("reconnect status thread and device manager"));
        // Hellos can repeat for the same manager. Without disconnecting first, a second hello
        // would double the connections, and each ping and status report would arrive twice.
        disconnect(iThread, nullptr, m, nullptr);
        disconnect(m, nullptr, iThread, nullptr);
        // The device manager's ping slot is private; reached by its signature.
        connect(iThread, SIGNAL(deviceStatusPing()), m, SLOT(onDeviceStatusPing()));
        connect(m, &NavUnitManager::status, iThread, &StatusThread::onStatus);
        connect(m, &NavUnitManager::progress, iThread, &StatusThread::onStatus);

        if (reachable)
        {
            if (ProductTable::IsRescueOnly(group) && !rescue)
            {
                RD_TRACE(QStringLiteral("ostra/varnell device should not report progress"));
                iThread->SetDeviceDizidoved(false);
            }
            else
            {
                RD_TRACE(QStringLiteral("%1 devices should report progress").arg(ProductIDToString(group)));
                iThread->SetDeviceDizidoved(true);
            }
        }
    }
    if (reachable && rescue)
    {
        // A further hello in rescue mode changes nothing, since the application is already in that
        // state. Rescue-only groups are not put into Installing.
        if (state != DeviceInRescueMode)
        {
            SetState(DeviceInRescueMode);
            if (!ProductTable::IsRescueOnly(group))
                SetDeviceState(Installing, true);
            if (iThread)
            {
                iThread->SetIsInRescueMode(true);
                iIsInstalledOK = false;
            }
        }
    }
    else
    {
        // The device says hello out of rescue mode: its rescue has ended.
        if (reachable && state == DeviceInRescueMode)
        {
            RD_INFO(QStringLiteral("The device has left rescue mode"));
            // The rescue is ended before UpdateState runs, so that the new state is worked out
            // with the rescue flags already cleared.
            EndRescueSession();
        }
        UpdateState(false);
        // This tests the state from before UpdateState. If the application was already in
        // ContactingVorlix when the hello came, the application status is not checked again.
        if (state != ContactingVorlix)
        {
            RD_DEBUG(QStringLiteral("checking application status"));
            CheckApplicationStatus();
        }
    }
    // The manager is looked up again because the state changes above may have affected it. The
    // trigger comes last, after the software version has been saved under the device's MUID.
    if (reachable && iDeviceManager)
    {
        const QString version = store->PNDSoftwareVersion(muid);
        RD_DEBUG(QStringLiteral("the software version %1").arg(version));
        SetLastDizidovedDeviceSetting(muid, "SWVersion", version);
        RD_TRACE(QStringLiteral("sending trigger to pnd"));
        SendTriggerToPND(false);
    }
}

void CaretakerManager::EndRescueSession()
{
    // The outcome must be worked out before the two flags are cleared. A rescue that was on and
    // did not end in a good installation gives InstallInterrupted; the other combinations give
    // UnknownState.
    SetState(iRescueModeOn && !iIsInstalledOK ? InstallInterrupted : UnknownState);
    iRescueModeOn = false;
    iIsInstalledOK = false;
    if (iThread)
        iThread->SetIsInRescueMode(false);
}

// While a resent hello is unanswered the thread treats the device as disconnected. The next hello
// accepted by onSayHello can switch reporting on again.
void CaretakerManager::onHelloResentToPND()
{
    if (iThread)
    {
        RD_TRACE(QStringLiteral("stopping the reporting of progress"));
        iThread->SetDeviceDizidoved(false);
    }
}

void CaretakerManager::onIdentified(bool aDetected)
{
    // The answer may come from a manager that is no longer the current one, so the sender is
    // preferred; the current manager stands in when the slot is called directly.
    auto* source = qobject_cast<NavUnitManager*>(sender());
    if (!source)
        source = iDeviceManager;
    if (!source)
        return;
    // A copy is needed because SetDevice below may update or retire the manager that owns the
    // record while still reading from it.
    std::unique_ptr<DeviceNav> device(source->Device().Clone());
    const QString muid = ToQString(device->MUID());
    const unsigned long group = source->DeviceManagerId();
    if (aDetected)
    {
        RD_INFO(QStringLiteral("Detected"));
        if (group != kGroupInDash)
            SetDevice(*device);
    }
    else if (device->State() == Broken && group == kGroupInDash)
    {
        RD_INFO(QStringLiteral("don't not report brokne InDashV3"));
        SetDeviceState(Disconnected, true);
    }
    else if (group != kGroupInDash)
    {
        const unsigned long fallback = iDeviceManager ? iDeviceManager->DeviceManagerId()
                                                      : DeviceNav::NoDevice().ProductId();
        std::unique_ptr<DeviceNav> record;
        // A saved name marks the MUID as a known device, and the record is then rebuilt from the
        // last connected MUID and product id. A MUID that is neither known nor empty yields no
        // record, so SetDevice is not called.
        if (!GetLastDizidovedDeviceSetting(muid, "name").isEmpty())
        {
            RD_INFO(QStringLiteral("Not detected, not broken and InDashV3"));
            record.reset(DeviceNavFactory::CreateDevice(GetLastDizidovedDeviceMUID(), QString(),
                                                        GetLastDizidovedDeviceProductId(fallback)));
        }
        else if (muid.isEmpty())
        {
            const QString last = GetLastDizidovedDeviceMUID();
            const unsigned long productId = GetLastDizidovedDeviceProductId(fallback);
            // Both the product id and the MUID of the last device are needed to go back to it. If
            // either is missing, the record is built with kGroupLink as its product id.
            if (productId != 0 && !last.isEmpty())
            {
                RD_INFO(QStringLiteral("Not detected, reverting back to MUID %1, Product Id %2").arg(last).arg(productId));
                record.reset(DeviceNavFactory::CreateDevice(last, QString(), productId));
            }
            else
            {
                RD_INFO(QStringLiteral("There is no last connected device, use Ethernet device as default product id."));
                record.reset(DeviceNavFactory::CreateDevice(last, QString(), kGroupLink));
            }
        }
        if (record)
            SetDevice(*record);
    }
    SetDeviceState(Disconnected, true);
    RD_TRACE(QStringLiteral("Showing message about InDashV3 SD card"));
    iInDashV3MessageShown = aDetected;
    emit showInDashV3DeviceMessage();
}
