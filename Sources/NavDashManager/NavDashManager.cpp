/*
 * Manages one in-dash navigation unit: it keeps its own copy of the device record, has the card
 * image checked on a thread, and mounts or releases that image. IdentifyDevice announces the new
 * state, starts the check and returns without waiting; the thread's finished() signal brings the
 * outcome back. A non-null iExt3Thread marks a check as under way, and IdentifyDevice,
 * SetInterrupted and the destructor go by it. The parts are unlocked for a mount and locked again
 * when the image is released.
 */
#include "NavDashManager.h"

#include "DeviceNavInDashV3.h"
#include "DeviceStatusInlineServer.h"
#include "ImageFileProperties.h"
#include "InterruptedException.h"
#include "Log.h"
#include "VLFSFileSystemManager.h"

#include <QFileInfo>

namespace
{
// The manager's own copy of a record; a record of another class (the device
// factory makes in-dash records for product 0x1000) is taken over into one.
DeviceNavInDashV3* InDashCopy(const DeviceNav& aDevice)
{
    // Either way the caller gets a new object of its own to delete, never aDevice itself.
    DeviceNav* clone = aDevice.Clone();
    if (auto* inDash = dynamic_cast<DeviceNavInDashV3*>(clone))
        return inDash;
    delete clone;
    return new DeviceNavInDashV3(aDevice);
}
} // namespace

NavDashManager::NavDashManager(const DeviceNav& aDevice, QObject* aParent, const Ext3Thread::Settings& aCheck)
    : NavUnitManager(aParent)
    , iDevice(nullptr)
    , iExt3Thread(nullptr)
    , iStarted(false)
    , iInterrupted(false)
    , iCheckSettings(aCheck)
{
    VLFSFileSystemManager::SwitchOffSpyInfo();
    iDevice = InDashCopy(aDevice);
}

NavDashManager::~NavDashManager()
{
    // A check thread may not be destroyed while it runs: ask it to stop and
    // wait for its end (one step plus ending the checker).
    if (iExt3Thread) {
        // Cut first, so that a check ending during the wait below no longer calls a slot of this
        // object.
        disconnect(iExt3Thread, nullptr, this, nullptr);
        iExt3Thread->SetInterrupted();
        // Must return before iDevice is deleted: the reader given to the thread captures this
        // object and runs on that thread.
        iExt3Thread->wait();
        // As after any check that did not identify the card.
        ImageFileProperties(iDevice->ImageExt3()).SetReadOnlyFlag(true);
    }
    delete iDevice;
}

void NavDashManager::SendTrigger(bool, bool)
{
}

void NavDashManager::SendJobStatusRequest()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void NavDashManager::SendProgressRequest()
{
    RD_TRACE(QStringLiteral("Enter."));
}

bool NavDashManager::IsDizidovedToCK() const
{
    return iStarted;
}

const DeviceNav& NavDashManager::Device() const
{
    return *iDevice;
}

void NavDashManager::UpdateDevice(const DeviceNav& aDevice)
{
    // Copied before the old record is deleted, since aDevice may be the very object that Device()
    // hands out. References taken from Device() earlier are invalid after this call.
    DeviceNavInDashV3* copy = InDashCopy(aDevice);
    delete iDevice;
    iDevice = copy;
}

void NavDashManager::SetName(const QString& aName)
{
    iDevice->SetName(aName.toStdWString());
}

void NavDashManager::SetState(DeviceState aState)
{
    RD_TRACE(QStringLiteral("device state %1").arg(int(aState)));
    iDevice->SetState(aState);
    emit deviceStateChanged(*iDevice);
}

bool NavDashManager::IsDeviceDetected() const
{
    // Stricter than IsDeviceReady: a record with a USBID but no MUID is ready, yet not detected.
    return !iDevice->MUID().empty() && !iDevice->USBID().empty() && iDevice->IsIdentified();
}

bool NavDashManager::IsDeviceReady() const
{
    return !iDevice->USBID().empty();
}

bool NavDashManager::IsDeviceStopped() const
{
    return !iStarted;
}

void NavDashManager::StartDevice(NetworkAccessManager*, bool, DownloadFileCache*, const IniFile&)
{
    RD_TRACE(QStringLiteral("Enter."));
    iStarted = true;
    emit hello();
}

bool NavDashManager::StopDevice(bool aFlag)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!aFlag)
        return false;
    // Only asks the check to end and does not wait for it; true tells the caller that a check
    // thread was still there.
    const bool running = SetInterrupted();
    if (running)
        RD_TRACE(QStringLiteral("Ext3 thread still running"));
    iStarted = false;
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    store->SetStatusId(*iDevice, QString());
    store->SetPersonalContentEnabled(*iDevice, false);
    RD_TRACE(QStringLiteral("Done."));
    return running;
}

unsigned long NavDashManager::DeviceManagerId() const
{
    return kProductId;
}

int NavDashManager::StatusErrorCode()
{
    return 0;
}

bool NavDashManager::HasExceptionPending() const
{
    return false;
}

bool NavDashManager::IsManagerBusy() const
{
    return false;
}

void NavDashManager::IdentifyDevice(const QString& aLastDizidovedDevice, const IniFile&)
{
    RD_TRACE(QStringLiteral("Last connected device is %1").arg(aLastDizidovedDevice));
    // One check at a time: the outcome of a running check may mount the very
    // image a second check would repair.
    if (iExt3Thread) {
        RD_WARNING(QStringLiteral("A check of the card is still running; the identification is not started again"));
        return;
    }
    iLastDizidovedDevice = aLastDizidovedDevice;
    // Cleared before the new check, or an earlier StopDevice(true) would still make
    // CheckInterruption() throw.
    iInterrupted = false;
    RD_TRACE(QStringLiteral("Starting the identication of the Device"));
    SetState(Dizidoving);
    iExt3Thread = new Ext3Thread(this, iCheckSettings);
    // Connected before Start, so that a check that ends at once, as with an empty image path, is
    // not missed. The signal comes from the check thread, so the slot is queued to this object's
    // thread.
    connect(iExt3Thread, &QThread::finished, this, &NavDashManager::onExt3ThreadFinished);
    // Runs on the check thread, so ReadReadOnlyCard must not touch what belongs to this object's
    // thread alone.
    iExt3Thread->SetReadOnlyReader([this](const QString& aImage) { return ReadReadOnlyCard(aImage); });
    iExt3Thread->Start(iDevice->ImageExt3());
}

bool NavDashManager::SetInterrupted()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Set even when no check thread exists, because CheckInterruption() tests this flag and not
    // the thread's own.
    iInterrupted = true;
    if (!iExt3Thread)
        return false;
    iExt3Thread->SetInterrupted();
    return true;
}

QString NavDashManager::MountEXT3(const QString& aImagePath)
{
    // Stays empty, with no mount tried, when a part cannot be unlocked or the folder holds none.
    QString volume;
    if (ImageFileProperties(aImagePath).SetReadOnlyFlag(false))
        volume = VLFSFileSystemManager::MountEXT3(aImagePath, false);
    RD_INFO(QStringLiteral("Mount '%1' done: %2").arg(aImagePath, volume));
    return volume;
}

void NavDashManager::UnmountEXT3(const QString& aImagePath, const QString& aVolumeId)
{
    RD_TRACE(QStringLiteral("Path: %1, VolumeId: %2").arg(aImagePath, aVolumeId));
    if (QFileInfo::exists(aImagePath)) {
        RD_TRACE(QStringLiteral("Releasing EXT3 image, VolumeId: %1").arg(aVolumeId));
        VLFSFileSystemManager::UnmountEXT3(aVolumeId, false);
        // Locked only after the unmount, so that the parts stay writable for as long as the volume
        // is mounted.
        ImageFileProperties(aImagePath).SetReadOnlyFlag(true);
    } else {
        RD_TRACE(QStringLiteral("Path: %1, VolumeId: %2 no longer exists").arg(aImagePath, aVolumeId));
        // With the image gone, for instance after the card was pulled, there is nothing to lock
        // and only the volume is released.
        VLFSFileSystemManager::UnmountEXT3(aVolumeId, true);
    }
}

QString NavDashManager::GetExt3ImagePath() const
{
    return iDevice->ImageExt3();
}

void NavDashManager::onChangeDeviceState(DeviceState aState)
{
    // SetState emits its signal on each call; this test spares listeners a repeat of the state
    // they already know.
    if (State() == aState)
        return;
    RD_TRACE(QStringLiteral("DeviceManager changing state to %1").arg(int(aState)));
    SetState(aState);
}

void NavDashManager::CheckInterruption() const
{
    // raise() throws, so callers need a handler for InterruptedException around the steps they
    // guard with this.
    if (iInterrupted)
        InterruptedException(QStringLiteral("Interrupted"), InterruptedException::ActionInterrupted).raise();
}
