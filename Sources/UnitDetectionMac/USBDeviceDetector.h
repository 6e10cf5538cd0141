#pragma once

#include "UnitDetectionMacExport.h"
#include "UsbRegistry.h"

#include <QHash>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class DeviceNav;
class IDeviceListener;
class QObject;

// Watches the USB registry for the maker's devices (vendor 0x7E2D), keeps a
// record of each device present, switches network devices into their network
// configuration, finds the name of their network interface, and reports
// arrivals and removals to one listener. It also matches the network-interface
// changes of the network listener to its devices, and answers which USB
// storage device holds a mounted volume.
//
// The registry is the USB stand-in (Platform::UsbRegistry::Create()); its
// notices arrive on the thread that called StartListening.
//
// The serial number becomes the device's MUID, a key of the settings and of
// the status store: a device whose serial is not 1 to 64 letters and digits
// is ignored, with a log line.
class UNITDETECTIONMAC_EXPORT USBDeviceDetector
{
public:
    // (vendor, product) pairs watched, in this order: the USB products of
    // the product table (ProductTable.h) in the table's order.
    static const std::vector<std::pair<unsigned short, unsigned short>>& MatchTable();
    // A network-attached device of the product table.
    static bool IsNetworkProduct(unsigned long aProductId);
    static bool IsValidMUID(const QString& aSerial);

    explicit USBDeviceDetector(IDeviceListener* aListener);
    virtual ~USBDeviceDetector();

    USBDeviceDetector(const USBDeviceDetector&) = delete;
    USBDeviceDetector& operator=(const USBDeviceDetector&) = delete;

    // 0 when watching started (devices already present are reported before
    // it returns); -1 when the registry refused.
    int StartListening();
    // Ends all notices and forgets every record.
    void StopListening();
    IDeviceListener* GetListener() const;
    bool FindDevice(const DeviceNav& aDevice) const;

    // USB arrival of a device record.
    void DeviceArrival(const DeviceNav& aDevice);
    // A network interface got these IPv4 addresses. A network device first
    // seen before its interface existed gets its interface name now when
    // the registry has it.
    void DeviceArrival(const QString& aBSDName, const std::vector<std::string>& aAddresses);
    // A network interface appeared, changed or went (a change notice of the
    // network configuration). A network device whose interface the registry
    // names now (first seen before its interface existed, or its interface
    // renamed) takes that name and is reported again at once, so that its
    // interface is set up and its address found from this moment on rather
    // than at the next full re-scan. True when a device was reported.
    bool NetworkInterfaceChanged();
    // USB removal of the device with this serial.
    void DeviceRemoval(const std::wstring& aSerial);
    // A network interface lost its IPv4 addresses.
    void DeviceRemoval(const QString& aBSDName);
    // The device's own address on its network interface, or empty.
    std::string FindDeviceEthernetAddress(const DeviceNav& aDevice);

    // Storage queries.
    std::wstring FindVorlixSerial(const std::string& aVolumePath) const;
    std::wstring FindVorlixSerialFromMediaID(const char* aMediaId) const;
    std::string GetDeviceMediaId(const std::string& aVolumePath) const;
    bool IsServicePathFromVorlixDevice(const QString& aMediaPath, const QString& aServicePath) const;
    bool HasEmptySDCardSlot(const std::string& aVolumePath) const;
    // 0: no such unit or it lacks identification; 1: the unit holds no
    // medium (an empty card slot); 2: a medium is present.
    int FindLogicalSlot(const QString& aDevicePath, int aUnit) const;
    std::string GetMediaName(const QString& aProduct, const QString& aVendor) const;

    static std::wstring GetSerialNumber(const Platform::UsbDevice& aEntry);
    // The registry entry at that path (any vendor's device; an empty
    // registryPath when none sits there), read from the given registry, or
    // from the machine's (Platform::UsbRegistry::Create()) when it is null.
    static Platform::UsbDevice GetRegistryEntry(const Platform::UsbRegistry* aPort, const std::string& aPath);
    std::string GetLogMessage(const QString& aText) const;
    void LogInformation(const char* aFunction, const QString& aText) const;
    void LogErrorMessage(unsigned int aCode, const char* aFunction, const QString& aText) const;

    // Where the device with that USB id sits in the registry.
    void RememberRegistryPath(const std::wstring& aUSBID, const QString& aPath);
    // The object that lives while notices arrive; null when not listening.
    QObject* NotifyPort() const;
    // The registry this detector reads.
    Platform::UsbRegistry& Registry() const;
    // Records of the devices present, in arrival order (owned).
    const std::vector<DeviceNav*>& Devices() const;

private:
    std::shared_ptr<Platform::UsbRegistry> iRegistry;
    QObject* iNotifyPort; // holds the registry notices; null when not listening
    std::vector<DeviceNav*> iDevices;
    IDeviceListener* iListener;
    QObject* iNetworkChangeSource;
    QHash<QString, QString> iRegistryPaths; // by USB id

    // Gives each network device the interface name the registry has for it
    // now; the devices whose name changed, in arrival order.
    std::vector<DeviceNav*> NameNetworkInterfaces();
};
