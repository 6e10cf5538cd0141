/*
 * Turns the volume manager's reports into device signals. A new volume's path is compared with the
 * listed devices, then offered to the detectors, and each record they make is announced; a
 * vanished volume is traced back to the listed device that holds it. No device list is kept here:
 * the controller's is read on each call, so what a later report leads to depends on the receivers
 * having updated that list.
 */
#include "VolumeSubscriber.h"

#include "DeviceNav.h"
#include "DeviceNavMassStorage.h"
#include "IDeviceNavVolumeDetector.h"
#include "IUnitController.h"
#include "Log.h"
#include "LoggerDefs.h"
#include "ProductTable.h"
#include "VolumeDetectorHelper.h"
#include "VolumeManager.h"
#include "VolumeManagerFactoryMac.h"
#include "VolumeProperties.h"

#include <memory>

namespace {

// The process's volume manager.
std::unique_ptr<VolumeManager> sInstance(VolumeManagerFactoryMac::Create());
} // namespace

VolumeManager& VolumeSubscriber::SharedManager()
{
    return *sInstance;
}

VolumeSubscriber::VolumeSubscriber(IUnitController& aController, QObject* aParent)
    : QObject(aParent)
    , iController(aController)
{
}

VolumeSubscriber::~VolumeSubscriber()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~VolumeSubscriber"), QStringLiteral("Enter."));
    // The manager is shared and not owned by this object, so the subscription has to end before
    // the object it refers to is gone.
    Unsubscribe();
}

void VolumeSubscriber::Subscribe(IEventDispatcher* aDispatcher, long aWinId)
{
    RD_INFO(QString());
    sInstance->SetWinID(aWinId);
    // What the detectors look at is asked of each new volume's file system
    // off this thread, before the volume is reported.
    sInstance->LookUpWithEachVolume(VolumeDetectorHelper::LookedUpPaths());
    sInstance->InitialRefresh(aDispatcher);
    sInstance->SubscribeAndReport(*this, true);
}

void VolumeSubscriber::Unsubscribe()
{
    // Reads the controller's list even when called from the destructor, so the controller must
    // still be alive at that point.
    RD_INFO(QStringLiteral("Number of devices: %1").arg(iController.Devices().size()));
    sInstance->UnSubscribe(*this);
    sInstance->Release();
}

void VolumeSubscriber::Refresh()
{
    Unsubscribe();
    Subscribe(nullptr, 0);
}

void VolumeSubscriber::NotifyNew(const VolumeProperties& aVolume)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "NotifyNew"), QStringLiteral("Enter."));
    const QString path = QString::fromStdWString(aVolume.GetPath());
    if (path.isEmpty()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "NotifyNew"), QStringLiteral("Ignoring device: empty path"));
        return;
    }
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "NotifyNew"), QStringLiteral("device path: %1").arg(path));
    // A path that a listed device already holds ends the call before any detector is asked, so
    // reporting the same volume twice does not announce it twice once the first record is listed.
    for (const DeviceNav* device : iController.Devices()) {
        if (device->HasPath(aVolume.GetPath())) {
            RD_INFO_AS(RD_CLASS_FUNCTION(this, "NotifyNew"), QStringLiteral("Device already detected as Vorlix device at path: %1").arg(path));
            return;
        }
    }
    const QList<IDeviceNavVolumeDetector*> detectors = iController.Detectors();
    // The loop does not stop at the first match: if two detectors each return a record for the
    // volume, deviceAdded is emitted twice.
    for (const IDeviceNavVolumeDetector* detector : detectors) {
        std::unique_ptr<DeviceNav> device(detector->Detect(aVolume));
        if (!device)
            continue;
        const unsigned long product = device->ProductId();
        // The product id selects the candidates and the cast confirms the class, since only a
        // DeviceNavMassStorage can take a volume. This happens before the signal so that a
        // receiver's clone already contains the volume.
        if (product == ProductTable::kMassStorage || product == ProductTable::kInDashV2) {
            if (auto* storage = dynamic_cast<DeviceNavMassStorage*>(device.get()))
                storage->AddVolume(aVolume.Clone());
        }
        device->SetState(Dizidoving);
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "NotifyNew"), QStringLiteral("Device added. MUID: %1, Path: %2")
                       .arg(QString::fromStdWString(device->MUID()),
                   QString::fromStdWString(device->Path())));
        // The record is destroyed at the end of this pass, so a receiver must clone it during the
        // signal and not keep its address.
        Q_EMIT deviceAdded(*device);
    }
}

void VolumeSubscriber::NotifyDelete(const VolumeProperties& aVolume)
{
    const QString path = QString::fromStdWString(aVolume.GetPath());
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "NotifyDelete"), QStringLiteral("Volume path: %1").arg(path));
    if (path.isEmpty()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "NotifyDelete"), QStringLiteral("empty path"));
        return;
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "NotifyDelete"), QStringLiteral("number of devices %1").arg(iController.Devices().size()));
    // Iterates over a copy of the list, because a receiver of deviceRemoved may take the device
    // out of the controller's list while the signal is running.
    const QList<DeviceNav*> devices = iController.Devices();
    for (DeviceNav* device : devices) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "NotifyDelete"), QStringLiteral("device path %1").arg(QString::fromStdWString(device->Path())));
        if (device->HasPath(aVolume.GetPath())) {
            RD_INFO_AS(RD_CLASS_FUNCTION(this, "NotifyDelete"), QStringLiteral("About deviceRemoved: %1, path: %2")
                           .arg(QString::fromStdWString(device->MUID()),
                       QString::fromStdWString(device->Path())));
            Q_EMIT deviceRemoved(*device);
            // The controller disposes of a removed record right after announcing it, so the device
            // must not be touched after the signal. Only the first device holding the path is
            // announced.
            return;
        }
    }
}

void VolumeSubscriber::LogInformation(const char* aFunction, const std::string& aText)
{
    RD_INFO_AS(aFunction, QString::fromStdString(aText));
}

void VolumeSubscriber::LogInformation(const char* aFunction, const std::wstring& aText)
{
    RD_INFO_AS(aFunction, QString::fromStdWString(aText));
}

// The serial is compared with the MUID exactly, including case, and the first match wins. The
// result is the listed record itself, not a copy, so it is valid only while the controller keeps
// it; null means no match.
DeviceNav* VolumeSubscriber::FindDeviceBySerial(const QString& aSerial) const
{
    for (DeviceNav* device : iController.Devices()) {
        if (QString::fromStdWString(device->MUID()) == aSerial)
            return device;
    }
    return nullptr;
}

DeviceNav* VolumeSubscriber::FindDeviceByUSBId(const QString& aUsbId) const
{
    for (DeviceNav* device : iController.Devices()) {
        if (QString::fromStdWString(device->USBID()) == aUsbId)
            return device;
    }
    return nullptr;
}
