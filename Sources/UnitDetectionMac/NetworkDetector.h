#pragma once

#include "NetworkConfiguration.h"
#include "UnitDetectionMacExport.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QObject;
class USBDeviceDetector;

// Read access to the network configuration (the network stand-in): the
// services of the current set by interface name and back, a service's IPv4
// addresses, the notice of IPv4 changes, and the host-to-device address rule.
// A null QString stands for "none". Its log lines go to the USB device
// detector given at construction (none without one).
class UNITDETECTIONMAC_EXPORT NetworkDetector
{
public:
    static const char* const kStatePrefix;   // "State:/Network/Service/"
    static const char* const kIPv4Suffix;    // "/IPv4"
    static const char* const kIncorrectService; // "incorrectservice"

    // Receives the changed IPv4 state keys.
    using ChangeCallback = void (*)(Platform::NetworkConfiguration& aStore, const QStringList& aChangedKeys,
                                    USBDeviceDetector* aDetector);

    explicit NetworkDetector(USBDeviceDetector* aDetector);
    ~NetworkDetector();

    NetworkDetector(const NetworkDetector&) = delete;
    NetworkDetector& operator=(const NetworkDetector&) = delete;

    // The service id of an IPv4 state key ("/IPv4" in any letter case).
    QString splitServiceID(const QString& aKey) const;
    bool isSelfAssignedAddress(const QString& aAddress) const;
    // The device's address from the host's: a final octet of 2 becomes 1
    // (169.254.255.2 gives 169.254.255.1); any other address gives none.
    QString replaceLastDigit(const QString& aAddress) const;
    std::optional<QStringList> copyIPAddressListSCF(const QString& aServiceId) const;
    std::optional<QStringList> copyServiceIPAddressListSCF(const QString& aKey) const;
    // Starts watching the IPv4 state of every service; the callback gets the
    // changed keys on this thread. The returned object ends the watch when
    // deleted (the caller owns it); null when watching cannot start.
    QObject* createIPAddressListChangeCallbackSCF(ChangeCallback aCallback, USBDeviceDetector* aDetector);
    QString findSCCopyServiceIDs(const QString& aBSDName) const;
    QString findBSDName(const QString& aServiceId) const;
    QString getSCCopyDeviceNameOfService(const QString& aSetId, const QString& aServiceId) const;
    // The service order of the current set (the set id is not used here).
    std::optional<QVector<Platform::NetworkService>> findSCCopyServicesDict(const QString& aSetId) const;
    // Every network interface of the machine.
    std::optional<QVector<Platform::NetworkInterfaceInfo>> copyAllInterfaces() const;

    void logMessage(const char* aFunction, const QString& aText) const;
    void logErrorMessage(unsigned int aCode, const char* aFunction, const QString& aText) const;

    USBDeviceDetector* Detector() const { return iUSBDetector; }
    Platform::NetworkConfiguration& Configuration() const { return *iConfiguration; }

private:
    USBDeviceDetector* iUSBDetector;
    std::shared_ptr<Platform::NetworkConfiguration> iConfiguration;
};
