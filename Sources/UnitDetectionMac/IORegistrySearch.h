#pragma once

#include "UnitDetectionMacExport.h"

#include <QString>

class USBDeviceDetector;

// Finds the network interface of a USB device by walking the registry's
// devices of its vendor and product id. An interface node met in the wrong
// place gives "incorrectservice".
class UNITDETECTIONMAC_EXPORT IORegistrySearch
{
public:
    explicit IORegistrySearch(USBDeviceDetector* aDetector);

    // The interface name, "incorrectservice", or a null text.
    QString findNetworkName(const QString& aPath, unsigned short aVendorId, unsigned short aProductId) const;
    void logMessage(const char* aFunction, const QString& aText) const;

private:
    USBDeviceDetector* iUSBDetector;
};
