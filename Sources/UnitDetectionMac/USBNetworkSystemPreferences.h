#pragma once

#include "UnitDetectionMacExport.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

class NetworkDetector;
class USBDeviceDetector;

// Remembers the network interfaces of the maker's devices that it has
// handled, and has the privileged settings program give an interface without
// a network service one: at most once per interface name while the name is
// remembered.
class UNITDETECTIONMAC_EXPORT USBNetworkSystemPreferences
{
public:
    USBNetworkSystemPreferences();
    ~USBNetworkSystemPreferences();

    USBNetworkSystemPreferences(const USBNetworkSystemPreferences&) = delete;
    USBNetworkSystemPreferences& operator=(const USBNetworkSystemPreferences&) = delete;

    // A new network detector for the USB device detector (its log target).
    NetworkDetector* SetDeviceDetector(USBDeviceDetector* aDetector);
    // True when the settings program was started for the interface. A name
    // that is not a valid interface name is refused (false, not remembered).
    bool UpdatePreferencesForBSDName(const std::string& aName);
    void RemoveName(const std::string& aName);
    void LogMessage(const QString& aTag, const QString& aMessage) const;
    void LogErrorMessage(unsigned int aCode, const char* aTag, const QString& aMessage) const;

    // The names handled so far, in the order first seen.
    QStringList KnownNames() const { return iKnownBSDNames.value_or(QStringList()); }

private:
    std::unique_ptr<NetworkDetector> iNetworkDetector;
    std::optional<QStringList> iKnownBSDNames;
};
