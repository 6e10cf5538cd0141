#pragma once

#include "IDeviceListener.h"
#include "UnitControllerExport.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class DeviceNav;
class IUnitController;
class USBDeviceDetector;
class USBEthernet;

// The device controller's USB side: it owns the USB device detector and the
// USB network watcher, receives their events, keeps the stored IP address of
// network devices current, and reports arrivals, removals and usable network
// adapters. It also answers the controller's two questions about volumes.
class UNITCONTROLLER_EXPORT USBSubscriber : public QObject, public IDeviceListener
{
    Q_OBJECT
public:
    static const char* const kPlaceholderAddress;  // "169.254.10.1"
    static const char* const kDeviceLinkPrefix;    // "169.254.255"
    static const char* const kExpectedDeviceAddress; // "169.254.255.1"

    USBSubscriber(IUnitController& aController, QObject* aParent);
    ~USBSubscriber() override;

    void Subscribe(unsigned long aWinId);
    void Unsubscribe();
    void Refresh(unsigned long aWinId);
    std::wstring FindSerialForVorlixPND(const QString& aVolumePath);
    bool HasEmptySDCardSlot(const QString& aVolumePath) const;
    DeviceNav* FindDeviceBySerial(const QString& aSerial) const;
    bool MacIPAddressIsKnown(const DeviceNav& aDevice, const QString& aAddress) const;

    // IDeviceListener
    void DeviceArrival(const DeviceNav& aDevice) override;
    void DeviceRemoval(const DeviceNav& aDevice) override;
    void Modified(IDeviceNetworkChangeEvent& aEvent) override;
    void InternetAdapterAdded(const std::vector<std::string>& aAddresses) override;
    bool IsServicePathFromVorlixDevice(const std::string& aMediaPath, const std::string& aServicePath) override;
    void LogError(unsigned int aCode, const char* aFunction, const std::string& aText) override;
    void LogTrace(const char* aFunction, const std::string& aText) override;
    void LogInformation(const char* aFunction, const std::string& aText) override;
    void LogInformation(const char* aFunction, const std::wstring& aText) override;

    USBDeviceDetector* Detector() const { return iDetector; }
    USBEthernet& Ethernet() const { return *iEthernet; }

Q_SIGNALS:
    void deviceAdded(const DeviceNav& aDevice);
    void deviceRemoved(const DeviceNav& aDevice);
    void internetAdapterAdded();

private:
    IUnitController& iController;
    USBDeviceDetector* iDetector;
    std::unique_ptr<USBEthernet> iEthernet;
};
