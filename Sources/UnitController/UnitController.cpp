/*
 * Keeps the list of detected devices and merges what the volume side and the USB side report
 * separately. Both subscribers feed onDeviceAdded and onDeviceRemoved, which match a report
 * against the list, join volumes to the storage record with the same serial, and emit an added,
 * updated or removed signal. The list owns its records, and these two slots delete an outgoing one
 * only after the signal has been delivered. Detectors arrive through Add and outlive
 * StopUnitDetection; Stop and the destructor let them go.
 */
#include "UnitController.h"

#include "DeviceNav.h"
#include "DeviceNavMassStorage.h"
#include "DeviceStatusInlineServer.h"
#include "IDeviceNavVolumeDetector.h"
#include "IVolumeProperties.h"
#include "Log.h"
#include "LoggerDefs.h"
#include "ProductTable.h"
#include "USBEthernet.h"
#include "USBSubscriber.h"
#include "VolumeProperties.h"
#include "VolumeSubscriber.h"
#include "VolumeTable.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

const unsigned long kMassStorage = ProductTable::kMassStorage;

QString W(const std::wstring& aText)
{
    return QString::fromStdWString(aText);
}

// A product that is missing from the table counts as neither, so onDeviceAdded does not list it.
bool IsNetworkOrInDash(unsigned long aProduct)
{
    const ProductTable::Row* row = ProductTable::Find(aProduct);
    return row && row->kind != ProductTable::Kind::MassStorage;
}

// Whether a volume is still there: its path is still the root of a mount. A
// folder that stays behind after its file system was unmounted is no
// volume. Only the volume table is read, never the volume's file system,
// which may have stopped answering; a table that cannot be read says
// nothing, and the volume stays.
bool VolumePathExists(const std::wstring& aPath)
{
    const QString path = W(aPath);
    if (path.isEmpty())
        return false;
    const auto table = Platform::VolumeTable::Create();
    const auto entries = table ? table->Entries() : std::nullopt;
    if (!entries)
        return true;
    // Mount points are compared as exact text, so the path is made absolute and cleaned first:
    // "/Volumes/X/" becomes "/Volumes/X".
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return std::any_of(entries->cbegin(), entries->cend(),
                       [&](const Platform::VolumeEntry& aEntry) { return aEntry.mountPoint == clean; });
}

// A copy of the volume at the path that a storage record holds (the volume
// as the volume manager found it, whose sizes and entries were asked off
// this thread, or whatever volume object the record was given), or a new
// volume object for the path.
IVolumeProperties* VolumeAt(const DeviceNav& aHolder, const std::wstring& aPath)
{
    if (const auto* storage = dynamic_cast<const DeviceNavMassStorage*>(&aHolder)) {
        for (int i = 0; i < storage->VolumeCount(); ++i) {
            const IVolumeProperties* volume = storage->GetVolume(i);
            if (volume->GetPath() == aPath) {
                if (IVolumeProperties* copy = volume->Clone())
                    return copy;
            }
        }
    }
    return VolumeProperties::Create(aPath);
}

} // namespace

// Starts nothing by itself. With aWatchUsb false no USB subscriber is ever created by
// StartUnitDetection, so serial lookups give an empty string and storage volumes cannot be matched
// by serial.
UnitController::UnitController(bool aWatchUsb, QObject* aParent)
    : QObject(aParent)
    , iVolumeSubscriber(nullptr)
    , iUSBSubscriber(nullptr)
    , iWinId(0)
    , iWatchUsb(aWatchUsb)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "UnitController"), QStringLiteral("Enter."));
}

UnitController::~UnitController()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~UnitController"), QStringLiteral("Enter."));
    ClearDetectors();
    for (DeviceNav* device : qAsConst(iDevices)) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~UnitController"), QStringLiteral("deleting device"));
        delete device;
    }
    iDevices.clear();
}

void UnitController::Add(IDeviceNavVolumeDetector* aDetector)
{
    if (!aDetector)
        return;
    // The controller owns its detectors: one that a second detector of the
    // same product replaces goes now, as ClearDetectors would let it go.
    IDeviceNavVolumeDetector* replaced = iDetectors.value(aDetector->ProductID(), nullptr);
    iDetectors.insert(aDetector->ProductID(), aDetector);
    // The same object may be added twice; without the second test it would be destroyed while
    // still registered.
    if (replaced && replaced != aDetector)
        replaced->Delete();
}

QList<IDeviceNavVolumeDetector*> UnitController::Detectors() const
{
    return iDetectors.values();
}

bool UnitController::CanDetect(int aProduct) const
{
    return iDetectors.contains(aProduct);
}

const QList<DeviceNav*>& UnitController::Devices() const
{
    return iDevices;
}

// Overwrites both subscriber pointers, so a running detection must be stopped before it is started
// again.
void UnitController::StartUnitDetection(IEventDispatcher* aDispatcher, long aWinId)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartUnitDetection"), QStringLiteral("%1, aWinId=%2").arg(quintptr(aDispatcher)).arg(aWinId));
    iWinId = aWinId;
    iVolumeSubscriber = new VolumeSubscriber(*this, this);
    // Signals are connected before Subscribe, so that devices reported while subscribing are not
    // lost.
    connect(iVolumeSubscriber, &VolumeSubscriber::deviceAdded, this, &UnitController::onDeviceAdded);
    connect(iVolumeSubscriber, &VolumeSubscriber::deviceRemoved, this, &UnitController::onDeviceRemoved);
    if (iWatchUsb) {
        iUSBSubscriber = new USBSubscriber(*this, this);
        connect(iUSBSubscriber, &USBSubscriber::deviceAdded, this, &UnitController::onDeviceAdded);
        connect(iUSBSubscriber, &USBSubscriber::deviceRemoved, this, &UnitController::onDeviceRemoved);
        connect(iUSBSubscriber, &USBSubscriber::internetAdapterAdded, this, &UnitController::internetAdapterAdded);
        // USB comes before the volumes: onDeviceAdded asks the USB side for a volume's serial, and
        // without its detector the answer would be empty.
        iUSBSubscriber->Subscribe(static_cast<unsigned long>(aWinId));
    }
    iVolumeSubscriber->Subscribe(aDispatcher, aWinId);
}

// Ends the event sources but keeps the listed devices and the detectors. Does nothing for a
// subscriber that is already gone.
void UnitController::StopUnitDetection()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StopUnitDetection"), QStringLiteral("Enter."));
    if (iUSBSubscriber) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StopUnitDetection"), QStringLiteral("Stopping device detection"));
        // Blocked first, so that nothing reported during Unsubscribe reaches the list. The object
        // is deleted later by the event loop, as this call may come from one of its own signals,
        // but the pointer is cleared now so that the serial and card slot lookups stop using it.
        iUSBSubscriber->blockSignals(true);
        iUSBSubscriber->Unsubscribe();
        iUSBSubscriber->deleteLater();
        iUSBSubscriber = nullptr;
    }
    if (iVolumeSubscriber) {
        iVolumeSubscriber->blockSignals(true);
        iVolumeSubscriber->Unsubscribe();
        iVolumeSubscriber->deleteLater();
        iVolumeSubscriber = nullptr;
    }
}

void UnitController::Stop()
{
    // Detection stops first, since a subscriber can still reach the detectors through the
    // controller.
    StopUnitDetection();
    ClearDetectors();
}

void UnitController::ClearDetectors()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ClearDetectors"), QStringLiteral("Enter."));
    for (IDeviceNavVolumeDetector* detector : qAsConst(iDetectors)) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ClearDetectors"), QStringLiteral("deleting detector"));
        detector->Delete();
    }
    iDetectors.clear();
}

void UnitController::Refresh()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "Refresh"), QStringLiteral("Enter."));
    const QList<DeviceNav*> devices = iDevices;
    // The list is emptied before its records are deleted, so it never holds a dangling pointer. No
    // removal signal is sent. The empty list also lets the subscribers report devices again that
    // USBSubscriber::DeviceArrival would otherwise drop as known.
    iDevices.clear();
    for (DeviceNav* device : devices) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "Refresh"), QStringLiteral("clear device with product id is %1").arg(device->ProductId()));
        delete device;
    }
    if (iUSBSubscriber) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "Refresh"), QStringLiteral("Refresh USB subscriber"));
        // USB first, as in StartUnitDetection, so that serials can be looked up when the volumes
        // come in.
        iUSBSubscriber->Refresh(static_cast<unsigned long>(iWinId));
    }
    if (iVolumeSubscriber) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "Refresh"), QStringLiteral("Refresh Volumber subscriber"));
        iVolumeSubscriber->Refresh();
    }
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "Refresh"), QStringLiteral("number of devices connected is %1").arg(iDevices.size()));
}

std::wstring UnitController::FindVorlixSerial(const std::wstring& aPath)
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "FindVorlixSerial"), QStringLiteral("path is %1").arg(W(aPath)));
    // Without USB watching there is no source of serials.
    return iUSBSubscriber ? iUSBSubscriber->FindSerialForVorlixPND(W(aPath)) : std::wstring();
}

// Gives a serial only for a storage record that holds at least one volume. A storage record
// without volumes yields an empty string, and onDeviceAdded uses that to tell the USB side's
// report from the volume side's.
std::wstring UnitController::FindVolumeMUID(const DeviceNav& aDevice)
{
    if (aDevice.ProductId() != kMassStorage)
        return std::wstring();
    const auto* storage = dynamic_cast<const DeviceNavMassStorage*>(&aDevice);
    if (!storage || storage->VolumeCount() < 1)
        return std::wstring();
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "FindVolumeMUID"), QStringLiteral("Device has %1 volumes").arg(storage->VolumeCount()));
    return FindVorlixSerial(aDevice.Path());
}

bool UnitController::MatchMUIDs(DeviceNav& aDevice, const std::wstring& aMUID)
{
    return aDevice.MUID() == aMUID;
}

// Joins the volume at aPath to a storage record; aHolder is the record whose volume object is
// copied if it has one for that path. True means that a volume object could be had, not that it
// was added: if the path is no longer mounted, the object is dropped, and the result is still
// true.
bool UnitController::AddVolume(DeviceNav* aDevice, const std::wstring& aPath, const DeviceNav& aHolder)
{
    if (!aDevice || aDevice->ProductId() != kMassStorage)
        return false;
    auto* storage = dynamic_cast<DeviceNavMassStorage*>(aDevice);
    if (!storage)
        return false;
    IVolumeProperties* volume = VolumeAt(aHolder, aPath);
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "AddVolume"), QStringLiteral("Adding volume for path %1").arg(W(aPath)));
    if (!volume)
        return false;
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "AddVolume"), QStringLiteral("Added volume"));
    const bool exists = VolumePathExists(aPath);
    // A vanished volume counts as an empty slot without asking the detector. Without a USB
    // subscriber the flag is left as it was.
    if (iUSBSubscriber && (!exists || iUSBSubscriber->HasEmptySDCardSlot(W(aPath)))) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "AddVolume"), QStringLiteral("Found an empty SD Card, Volume path %1").arg(W(aPath)));
        storage->SetEmptySDCardSlot(true);
    }
    if (exists)
        storage->AddVolume(volume);
    else
        volume->Delete();
    return true;
}

// Refuses a record that is not mass storage and an index at or past the count, such as 2 for two
// volumes.
bool UnitController::RemoveVolume(DeviceNav* aDevice, unsigned int aIndex)
{
    if (!aDevice || aDevice->ProductId() != kMassStorage)
        return false;
    auto* storage = dynamic_cast<DeviceNavMassStorage*>(aDevice);
    if (!storage || int(aIndex) >= storage->VolumeCount())
        return false;
    IVolumeProperties* volume = storage->GetVolume(int(aIndex));
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "RemoveVolume"), QStringLiteral("Removing volume for path %1").arg(W(volume->GetPath())));
    return storage->RemoveVolume(volume);
}

// Handles three kinds of report. A storage volume with a known serial joins the listed record with
// that MUID. A storage record without one is copied, and the copy absorbs the listed volume
// records of its serial. Any other product replaces the first equal record. In the end "found" is
// the record to report, "replaced" selects the updated signal, and "takenOut" holds records that
// have left the list but still have to be deleted.
void UnitController::onDeviceAdded(const DeviceNav& aDevice)
{
    const unsigned long product = aDevice.ProductId();
    std::wstring volumeSerial = product == kMassStorage ? FindVolumeMUID(aDevice) : std::wstring();
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDeviceAdded"), QStringLiteral("Product id is %1").arg(product));

    DeviceNav* found = nullptr;
    DeviceNav* replaced = nullptr;
    std::unique_ptr<DeviceNav> absorber;
    QList<DeviceNav*> takenOut;

    // The loop runs over a copy, because records are taken out of iDevices on the way.
    const QList<DeviceNav*> devices = iDevices;
    for (DeviceNav* listed : devices) {
        if (product == kMassStorage && !volumeSerial.empty()) {
            // A mounted volume of a maker device whose USB serial is known.
            if (!MatchMUIDs(*listed, volumeSerial))
                continue;
            if (AddVolume(listed, aDevice.Path(), aDevice))
                found = listed;
            else
                volumeSerial.clear();
            listed->SetState(Dizidoving);
            break;
        }
        if (product == kMassStorage) {
            // Typically the USB record of a storage device: absorb the
            // volume records listed under its serial.
            RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDeviceAdded"), QStringLiteral("device has no muid "));
            const std::wstring listedSerial = FindVolumeMUID(*listed);
            if (listedSerial.empty())
                continue;
            RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDeviceAdded"), QStringLiteral("Found MUID %1 for device").arg(W(listedSerial)));
            // The argument is const and belongs to the sender, so volumes are gathered in a copy,
            // made once at the first listed record with a serial. If nothing is absorbed, the copy
            // is destroyed on return.
            if (!absorber)
                absorber.reset(aDevice.Clone());
            if (absorber->MUID() == listedSerial) {
                // The loop goes on after a match, since several volumes can share a serial. With
                // two listed volume records of serial S, a USB record with MUID S takes both
                // volumes, both old records leave the list, and a single signal follows.
                if (AddVolume(absorber.get(), listed->Path(), *listed)) {
                    iDevices.removeOne(listed);
                    takenOut.append(listed);
                    found = absorber.get();
                    replaced = listed;
                }
                absorber->SetState(Dizidoving);
            }
            continue;
        }
        if (*listed == aDevice) {
            iDevices.removeOne(listed);
            takenOut.append(listed);
            replaced = listed;
            break;
        }
    }

    // A storage device is listed only with a serial from either side, its volume's or its own
    // MUID; a stick with neither is ignored. Other products must be in the product table.
    const bool taken = product == kMassStorage ? (!volumeSerial.empty() || !aDevice.MUID().empty())
                                               : IsNetworkOrInDash(product);
    if (!found) {
        if (!taken) {
            // Records taken out no longer belong to the list, so this early return has to delete
            // them too.
            qDeleteAll(takenOut);
            return;
        }
        DeviceNav* added = aDevice.Clone();
        if (product == kMassStorage)
            added->SetState(Dizidoving);
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDeviceAdded"), QStringLiteral("Adding device location identifier %1").arg(W(added->LocationIdentifier())));
        iDevices.append(added);
        found = added;
    }
    // Ownership moves from the unique_ptr to the list, while "found" keeps pointing at the same
    // object. This comes before the signal, so that a receiver sees the record listed.
    if (absorber && found == absorber.get())
        iDevices.append(absorber.release());

    // Old records are deleted only after the emit, so that a receiver still holding a pointer to
    // one can let go of it. A volume that joined a listed record sets no "replaced" and is
    // therefore announced with deviceAdded.
    if (replaced) {
        Q_EMIT deviceUpdated(*found);
        qDeleteAll(takenOut);
    } else {
        Q_EMIT deviceAdded(*found);
    }
}

// Takes the first equal record out of the list, unless it is a storage device that has lost only a
// volume other than its own path; that one stays and is reported as updated.
void UnitController::onDeviceRemoved(const DeviceNav& aDevice)
{
    DeviceNav* found = nullptr;
    bool staysListed = false;
    const QList<DeviceNav*> devices = iDevices;
    for (DeviceNav* listed : devices) {
        if (!(*listed == aDevice))
            continue;
        auto* storage = aDevice.ProductId() == kMassStorage ? dynamic_cast<DeviceNavMassStorage*>(listed) : nullptr;
        if (storage) {
            for (int i = 0; i < storage->VolumeCount(); ++i) {
                // The path is copied, since it is still needed after the volume object has been
                // asked.
                const std::wstring path = storage->GetVolume(i)->GetPath();
                if (VolumePathExists(path))
                    continue;
                RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDeviceRemoved"), QStringLiteral("The Volume Path %1 does not exists").arg(W(path)));
                // The record's own path stands for the internal memory. For a record at
                // "/Volumes/A" with volumes A and B, losing B marks the card slot empty and keeps
                // the record, while losing A removes the record.
                if (path != listed->Path()) {
                    RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDeviceRemoved"), QStringLiteral("The Volume Path does not correspond to the Internal memory"));
                    staysListed = true;
                    storage->SetEmptySDCardSlot(true);
                }
                RemoveVolume(listed, unsigned(i));
                // One missing volume is handled per call; the removal also shifts the indexes, so
                // the loop must not go on.
                break;
            }
        }
        if (!staysListed)
            iDevices.removeOne(listed);
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDeviceRemoved"), QStringLiteral("fire event."));
        found = listed;
        break;
    }

    const QString address = DeviceStatusInlineServer::GetInstance()->GetIPAddress(aDevice);
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDeviceRemoved"), QStringLiteral("Device IP address %1").arg(address));
    if (!found) {
        // A network device whose interface never got an address.
        if (address != QLatin1String(USBSubscriber::kPlaceholderAddress))
            return;
        std::unique_ptr<DeviceNav> clone(aDevice.Clone());
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDeviceRemoved"), QStringLiteral("fire event."));
        // Clearing the placeholder keeps a second removal of the same device from passing the test
        // above.
        DeviceStatusInlineServer::GetInstance()->SetIPAddress(*clone, QString());
        Q_EMIT deviceRemoved(*clone);
        return;
    }
    if (staysListed) {
        Q_EMIT deviceUpdated(*found);
    } else {
        // The record has already left the list but must live through the signal, whose receivers
        // get a reference to it; the delete comes last.
        Q_EMIT deviceRemoved(*found);
        delete found;
    }
}

// Tells receivers that a device they know of is gone when no equal record is listed. The list
// itself is not changed.
void UnitController::RemoveIfDeviceIsNotDetected(const DeviceNav& aDevice)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "RemoveIfDeviceIsNotDetected"), QStringLiteral("Enter."));
    for (const DeviceNav* listed : qAsConst(iDevices)) {
        if (*listed == aDevice) {
            RD_TRACE_AS(RD_CLASS_FUNCTION(this, "RemoveIfDeviceIsNotDetected"), QStringLiteral("device exists."));
            return;
        }
    }
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "RemoveIfDeviceIsNotDetected"), QStringLiteral("emit device removal."));
    Q_EMIT deviceRemoved(aDevice);
}

// Detection is stopped before the renewal and stays stopped on return, whatever the result; the
// caller has to call StartUnitDetection to get events again. Listed devices are kept.
bool UnitController::RenewDHCPLease(const DeviceNav& aDevice)
{
    StopUnitDetection();
    // A subscriber that never subscribes: only the log listener.
    auto* listener = new USBSubscriber(*this, this);
    const bool renewed = USBEthernet::RenewDHCPForBSDName(aDevice.DeviceInfo(), listener);
    listener->deleteLater();
    return renewed;
}
