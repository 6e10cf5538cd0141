/*
 * Answers questions about network services and addresses from one shared network configuration
 * object, and can keep that object watched for IPv4 changes. Lookups read the service list afresh
 * on each call, so nothing here has to be refreshed. A failed read and a missing entry both come
 * back as a null text from the name and id lookups, while the address and list methods pass the
 * optional through. The watch belongs to the object handed to the caller and can outlive the
 * detector that started it.
 */
#include "NetworkDetector.h"

#include "USBDeviceDetector.h"

#include <QObject>
#include <QPointer>

const char* const NetworkDetector::kStatePrefix = "State:/Network/Service/";
const char* const NetworkDetector::kIPv4Suffix = "/IPv4";
const char* const NetworkDetector::kIncorrectService = "incorrectservice";

namespace {

// Keeps the configuration watched while it lives.
class ChangeSource : public QObject
{
public:
    explicit ChangeSource(std::shared_ptr<Platform::NetworkConfiguration> aConfiguration)
        : iConfiguration(std::move(aConfiguration))
    {
    }
    // Deleting the source is what ends the watch. The shared pointer guarantees that the
    // configuration still exists at that moment.
    ~ChangeSource() override { iConfiguration->StopWatching(); }

private:
    std::shared_ptr<Platform::NetworkConfiguration> iConfiguration;
};

} // namespace

NetworkDetector::NetworkDetector(USBDeviceDetector* aDetector)
    : iUSBDetector(aDetector)
    , iConfiguration(Platform::NetworkConfiguration::Create())
{
}

NetworkDetector::~NetworkDetector() = default;

// Turns "State:/Network/Service/ABC/IPv4" into "ABC". The prefix is cut off by its length and not
// compared, so the argument has to be a state key; a key without the suffix gives a null text.
QString NetworkDetector::splitServiceID(const QString& aKey) const
{
    logMessage("splitServiceID", QStringLiteral("NetworkDetector::splitServiceID"));
    if (aKey.isNull())
        return QString();
    const QString rest = aKey.mid(int(qstrlen(kStatePrefix)));
    const int at = rest.indexOf(QLatin1String(kIPv4Suffix), 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    return rest.left(at);
}

bool NetworkDetector::isSelfAssignedAddress(const QString& aAddress) const
{
    const QStringList parts = aAddress.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return true;
    const int first = parts[0].toInt();
    return first == 0 || first == 169;
}

QString NetworkDetector::replaceLastDigit(const QString& aAddress) const
{
    static const char* const kTag = "replaceLastDigit";
    logMessage(kTag, QStringLiteral("NetworkDetector::replaceLastDigit"));
    logMessage(kTag, QStringLiteral("address is %1").arg(aAddress));
    // Only a final octet of exactly 2 is the host's side of a device link;
    // 10.0.0.25 or 10.0.2.3 have no device address.
    if (!aAddress.endsWith(QLatin1String(".2")))
        return QString();
    return aAddress.left(aAddress.size() - 1) + QLatin1Char('1');
}

std::optional<QStringList> NetworkDetector::copyIPAddressListSCF(const QString& aServiceId) const
{
    return copyServiceIPAddressListSCF(Platform::NetworkConfiguration::IPv4StateKey(aServiceId));
}

std::optional<QStringList> NetworkDetector::copyServiceIPAddressListSCF(const QString& aKey) const
{
    return iConfiguration->IPv4Addresses(aKey);
}

QObject* NetworkDetector::createIPAddressListChangeCallbackSCF(ChangeCallback aCallback, USBDeviceDetector* aDetector)
{
    // The watch is started before the source is created, so a refusal leaves nothing to delete. A
    // null callback is turned away before any watch begins.
    if (!aCallback || !iConfiguration->StartWatching())
        return nullptr;
    std::shared_ptr<Platform::NetworkConfiguration> configuration = iConfiguration;
    auto* source = new ChangeSource(configuration);
    // The source is the context of the connection, so deleting it also disconnects the lambda. The
    // lambda holds its own reference to the configuration, which is released only with that
    // connection. The detector is a plain pointer here and has to outlive the source.
    QObject::connect(configuration.get(), &Platform::NetworkConfiguration::ipv4StateChanged, source,
                     [source, aCallback, aDetector, configuration](const QStringList& aKeys) {
                         // One key at a time: the detector can stop listening
                         // (and delete this source) while a key is reported.
                         const QPointer<QObject> alive(source);
                         for (const QString& key : aKeys) {
                             if (!alive)
                                 return;
                             aCallback(*configuration, { key }, aDetector);
                         }
                     });
    return source;
}

QString NetworkDetector::findSCCopyServiceIDs(const QString& aBSDName) const
{
    static const char* const kTag = "NetworkDetector::findSCCopyServiceIDs";
    const auto services = findSCCopyServicesDict(QString());
    if (!services)
        return QString();
    // The first service with this interface name wins, whatever the letter case.
    for (const Platform::NetworkService& service : *services) {
        logMessage(kTag, QStringLiteral("Interface Device Name %1").arg(service.interfaceName));
        if (service.interfaceName.compare(aBSDName, Qt::CaseInsensitive) == 0) {
            logMessage(kTag, QStringLiteral("Found Service ID %1").arg(service.serviceId));
            return service.serviceId;
        }
    }
    return QString();
}

QString NetworkDetector::findBSDName(const QString& aServiceId) const
{
    const auto services = findSCCopyServicesDict(QString());
    QString name;
    if (!services)
        return name;
    // The loop runs to the end on purpose of its result: if several services share the id, the
    // last one gives the name.
    for (const Platform::NetworkService& service : *services) {
        if (service.serviceId.compare(aServiceId, Qt::CaseInsensitive) == 0)
            name = service.interfaceName;
    }
    return name;
}

// The set id has no effect on the result, since findSCCopyServicesDict ignores it. Unlike
// findBSDName, the service id must match in letter case too, and the first match is taken.
QString NetworkDetector::getSCCopyDeviceNameOfService(const QString& aSetId, const QString& aServiceId) const
{
    static const char* const kTag = "NetworkDetector::getSCCopyDeviceNameOfService";
    logMessage(kTag, QStringLiteral("Service ID %1").arg(aServiceId));
    const auto services = findSCCopyServicesDict(aSetId);
    if (!services)
        return QString();
    for (const Platform::NetworkService& service : *services) {
        if (service.serviceId != aServiceId)
            continue;
        logMessage(kTag, QStringLiteral("getting SCPropNetInterfaceDeviceName name"));
        logMessage(kTag, QStringLiteral("Device name %1").arg(service.interfaceName));
        // The user-defined name only goes to the log; the returned name is the interface's device
        // name in either case.
        if (!service.userDefinedName.isEmpty()) {
            logMessage(kTag, QStringLiteral("getting SCPropNetInterfaceDeviceName SCNetworkInterfaceInfo"));
            logMessage(kTag, QStringLiteral("interface name %1").arg(service.userDefinedName));
        }
        return service.interfaceName;
    }
    return QString();
}

std::optional<QVector<Platform::NetworkService>> NetworkDetector::findSCCopyServicesDict(const QString&) const
{
    return iConfiguration->ServiceOrder();
}

std::optional<QVector<Platform::NetworkInterfaceInfo>> NetworkDetector::copyAllInterfaces() const
{
    return iConfiguration->Interfaces();
}

void NetworkDetector::logMessage(const char* aFunction, const QString& aText) const
{
    if (iUSBDetector)
        iUSBDetector->LogInformation(aFunction, aText);
}

void NetworkDetector::logErrorMessage(unsigned int aCode, const char* aFunction, const QString& aText) const
{
    if (iUSBDetector)
        iUSBDetector->LogErrorMessage(aCode, aFunction, aText);
}
