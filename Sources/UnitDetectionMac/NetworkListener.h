#pragma once

#include "UnitDetectionMacExport.h"

#include <QString>
#include <QStringList>

#include <string>

class QObject;
class USBDeviceDetector;
namespace Platform { class NetworkConfiguration; }

// The network-side entry points of the USB device detector.
class UNITDETECTIONMAC_EXPORT NetworkListener
{
public:
    // Watches the IPv4 state of every service and hands changes to the
    // detector (GetNetworkChange). Delete the returned object to stop; null
    // when watching cannot start.
    static QObject* ListenForNetworkChange(USBDeviceDetector* aDetector);
    // The device's address on the interface (the host's ".2" address with
    // the final 2 made 1), or a null text.
    static QString FindDeviceIPAddress(const QString& aBSDName, USBDeviceDetector* aDetector);
    static QString SearchForNetworkName(const QString& aPath, unsigned short aVendorId, unsigned short aProductId,
                                        USBDeviceDetector* aDetector);
    static std::string UTF8String(const QString& aText);

    // The change callback: a service whose IPv4 state changed gives the
    // detector a network-change arrival (addresses present) or removal
    // (none left); keys of services outside the current set are skipped.
    static void GetNetworkChange(Platform::NetworkConfiguration& aStore, const QStringList& aChangedKeys,
                                 USBDeviceDetector* aDetector);
};
