#pragma once

#include "UnitControllerExport.h"
#include "VolumeSubscriberInterface.h"

#include <QObject>

class DeviceNav;
class IEventDispatcher;
class IUnitController;
class VolumeManager;

// Connects the process's volume manager to the device controller: every new
// volume is shown to the controller's detectors and each record they make is
// announced with deviceAdded; a vanished volume announces the listed device
// that holds it with deviceRemoved.
//
// All volume subscribers share one volume manager, made when the library is
// loaded and destroyed at process exit.
class UNITCONTROLLER_EXPORT VolumeSubscriber : public QObject, public VolumeSubscriberInterface
{
    Q_OBJECT
public:
    VolumeSubscriber(IUnitController& aController, QObject* aParent);
    ~VolumeSubscriber() override;

    void Subscribe(IEventDispatcher* aDispatcher, long aWinId);
    void Unsubscribe();
    void Refresh();

    void NotifyNew(const VolumeProperties& aVolume) override;
    void NotifyDelete(const VolumeProperties& aVolume) override;
    void LogInformation(const char* aFunction, const std::string& aText) override;
    void LogInformation(const char* aFunction, const std::wstring& aText) override;

    DeviceNav* FindDeviceBySerial(const QString& aSerial) const;
    DeviceNav* FindDeviceByUSBId(const QString& aUsbId) const;

    // The shared volume manager.
    static VolumeManager& SharedManager();

Q_SIGNALS:
    void deviceAdded(const DeviceNav& aDevice);
    void deviceRemoved(const DeviceNav& aDevice);

private:
    IUnitController& iController;
};
