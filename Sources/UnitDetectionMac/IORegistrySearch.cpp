/*
 * Looks up the network interface name of a USB device among the registry's devices with a given
 * vendor and product id. The last component of the caller's path selects the entry, and the first
 * selected entry that has an interface name ends the search. It uses the detector's registry, or
 * one of its own when there is no detector.
 */
#include "IORegistrySearch.h"

#include "NetworkDetector.h"
#include "USBDeviceDetector.h"

IORegistrySearch::IORegistrySearch(USBDeviceDetector* aDetector)
    : iUSBDetector(aDetector)
{
}

QString IORegistrySearch::findNetworkName(const QString& aPath, unsigned short aVendorId, unsigned short aProductId) const
{
    static const char* const kTag = "IORegistrySearch::findNetworkName";
    QString last;
    if (!aPath.isNull()) {
        const QStringList parts = aPath.split(QLatin1Char('/'));
        logMessage(kTag, QStringLiteral("count is %1").arg(parts.size()));
        last = parts.last();
        logMessage(kTag, last);
    }
    std::shared_ptr<Platform::UsbRegistry> own;
    // The shared pointer keeps a registry created here alive until the method returns; the raw
    // pointer serves both cases.
    Platform::UsbRegistry* registry = iUSBDetector ? &iUSBDetector->Registry() : (own = Platform::UsbRegistry::Create()).get();
    if (!registry->IsAvailable())
        return QString();
    for (const Platform::UsbDevice& entry : registry->Devices(aVendorId, aProductId)) {
        const QString text = QStringLiteral("path is %1").arg(entry.registryPath);
        if (!last.isNull() && text.contains(last)) {
            logMessage(kTag, text);
            const QString name = registry->NetworkInterfaceName(entry.registryPath);
            if (!name.isEmpty()) {
                logMessage(kTag, name);
                return name;
            }
        }
        // Reached also by an entry that matched but has no interface name. This check needs no
        // path, so a null aPath can still end in the marker.
        if (text.contains(QLatin1String("IOEthernetInterface"))) {
            logMessage(kTag, QStringLiteral("incorrect service found, reset"));
            return QString::fromLatin1(NetworkDetector::kIncorrectService);
        }
    }
    return QString();
}

void IORegistrySearch::logMessage(const char* aFunction, const QString& aText) const
{
    if (iUSBDetector)
        iUSBDetector->LogInformation(aFunction, aText);
}
