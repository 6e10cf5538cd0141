/*
 * Connects the network configuration with the USB device detector. Changed IPv4 state keys come in
 * through GetNetworkChange, are resolved to an interface name and addresses, and go on as
 * arrivals, removals or a request to look for new interface names. The other entry points answer
 * the detector's own questions. Nothing is kept between calls: each one builds a short-lived
 * helper.
 */
#include "NetworkListener.h"

#include "IORegistrySearch.h"
#include "NetworkDetector.h"
#include "USBDeviceDetector.h"

#include <vector>

QObject* NetworkListener::ListenForNetworkChange(USBDeviceDetector* aDetector)
{
    // This helper is gone when the method returns; the watch goes on because the returned source
    // holds the configuration itself.
    NetworkDetector detector(aDetector);
    return detector.createIPAddressListChangeCallbackSCF(&NetworkListener::GetNetworkChange, aDetector);
}

void NetworkListener::GetNetworkChange(Platform::NetworkConfiguration&, const QStringList& aChangedKeys,
                                       USBDeviceDetector* aDetector)
{
    NetworkDetector detector(aDetector);
    detector.logMessage("GetNetworkChange", QStringLiteral("GetNetworkChange"));
    for (const QString& key : aChangedKeys) {
        const QString id = detector.splitServiceID(key);
        if (id.isNull() || !aDetector)
            continue;
        const QString bsd = detector.findBSDName(id);
        const auto addresses = detector.copyServiceIPAddressListSCF(key);
        // An address list with entries is an arrival. An empty list is a removal followed by the
        // search for new names, and a list that could not be read leads to that search alone, so a
        // failed read is not taken for a lost address.
        if (!bsd.isNull() && addresses && !addresses->isEmpty()) {
            std::vector<std::string> texts;
            for (const QString& address : *addresses)
                texts.push_back(UTF8String(address));
            aDetector->DeviceArrival(bsd, texts);
            continue;
        }
        if (!bsd.isNull() && addresses)
            aDetector->DeviceRemoval(bsd);
        // An interface that is not (yet) a service with an address: when it
        // is the interface of a device of ours that arrived before it, that
        // device is reported again now, with its interface's name.
        aDetector->NetworkInterfaceChanged();
    }
}

QString NetworkListener::FindDeviceIPAddress(const QString& aBSDName, USBDeviceDetector* aDetector)
{
    NetworkDetector detector(aDetector);
    const QString id = detector.findSCCopyServiceIDs(aBSDName);
    if (id.isNull())
        return QString();
    detector.logMessage("FindDeviceIPAddress", QStringLiteral("Service name is %1").arg(id));
    const auto addresses = detector.copyIPAddressListSCF(id);
    if (!addresses || addresses->isEmpty())
        return QString();
    // Only the first address counts. If it does not end in ".2" the result is null, even when a
    // later one would.
    return detector.replaceLastDigit(addresses->first());
}

QString NetworkListener::SearchForNetworkName(const QString& aPath, unsigned short aVendorId,
                                              unsigned short aProductId, USBDeviceDetector* aDetector)
{
    IORegistrySearch search(aDetector);
    return search.findNetworkName(aPath, aVendorId, aProductId);
}

std::string NetworkListener::UTF8String(const QString& aText)
{
    return aText.toUtf8().toStdString();
}
