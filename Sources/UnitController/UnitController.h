#pragma once

#include "IUnitController.h"
#include "UnitControllerExport.h"

#include <QList>
#include <QMap>
#include <QObject>

#include <string>

class DeviceNav;
class IDeviceNavVolumeDetector;
class IEventDispatcher;
class USBSubscriber;
class VolumeSubscriber;

// The one object through which the main program learns which of the
// maker's devices are attached. It owns the volume detectors, runs the
// volume subscriber (and the USB subscriber when USB watching is on), keeps
// the detected devices, joins a device's USB record with the records of its
// mounted volumes, and announces every change.
//
// A record passed with deviceAdded or deviceUpdated is the listed record;
// one passed with deviceRemoved is disposed of right after the signal.
// Receivers clone what they keep. Everything runs on the main thread.
class UNITCONTROLLER_EXPORT UnitController : public QObject, public IUnitController
{
    Q_OBJECT
public:
    UnitController(bool aWatchUsb, QObject* aParent);
    ~UnitController() override;

    void Add(IDeviceNavVolumeDetector* aDetector) override;
    QList<IDeviceNavVolumeDetector*> Detectors() const override;
    bool CanDetect(int aProduct) const override;
    const QList<DeviceNav*>& Devices() const override;

    void StartUnitDetection(IEventDispatcher* aDispatcher, long aWinId);
    void StopUnitDetection();
    void Stop();
    void Refresh();
    void RemoveIfDeviceIsNotDetected(const DeviceNav& aDevice);
    bool RenewDHCPLease(const DeviceNav& aDevice);

Q_SIGNALS:
    void deviceAdded(const DeviceNav& aDevice);
    void deviceUpdated(const DeviceNav& aDevice);
    void deviceRemoved(const DeviceNav& aDevice);
    void internetAdapterAdded();

private Q_SLOTS:
    void onDeviceAdded(const DeviceNav& aDevice);
    void onDeviceRemoved(const DeviceNav& aDevice);

private:
    void ClearDetectors();
    std::wstring FindVorlixSerial(const std::wstring& aPath);
    std::wstring FindVolumeMUID(const DeviceNav& aDevice);
    bool MatchMUIDs(DeviceNav& aDevice, const std::wstring& aMUID);
    // Adds the volume at the path to a storage record: a copy of the one
    // aHolder holds at that path when it holds one (as the volume manager
    // reported it), else a volume object made for the path.
    bool AddVolume(DeviceNav* aDevice, const std::wstring& aPath, const DeviceNav& aHolder);
    bool RemoveVolume(DeviceNav* aDevice, unsigned int aIndex);

    VolumeSubscriber* iVolumeSubscriber;
    USBSubscriber* iUSBSubscriber;
    QMap<int, IDeviceNavVolumeDetector*> iDetectors;
    QList<DeviceNav*> iDevices;
    long iWinId;
    bool iWatchUsb;
};
