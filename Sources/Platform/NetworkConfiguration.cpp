/*
 * Creates the configuration object through PlatformFactory and defines the text forms of state
 * keys and interface names.
 */
#include "NetworkConfiguration.h"

#include "NetlinkNetworkConfiguration.h"
#include "PlatformFactory.h"

#include <QRegularExpression>

namespace Platform {

NetworkConfiguration::~NetworkConfiguration() = default;

std::shared_ptr<NetworkConfiguration> NetworkConfiguration::Create()
{
    return PlatformFactory<NetworkConfiguration>::Create<NetlinkNetworkConfiguration>();
}

NetworkConfiguration::Factory NetworkConfiguration::SetFactory(Factory factory)
{
    return PlatformFactory<NetworkConfiguration>::Set(std::move(factory));
}

QString NetworkConfiguration::IPv4StateKey(const QString& serviceId)
{
    // "usb0" gives "State:/Network/Service/usb0/IPv4".
    // NetlinkNetworkConfiguration::ServiceIdOfKey() undoes this, so change both together.
    return QStringLiteral("State:/Network/Service/") + serviceId + QStringLiteral("/IPv4");
}

bool NetworkConfiguration::IsValidInterfaceName(const QString& name)
{
    // Being static, the pattern is built once, on the first call, and then reused.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9._-]{1,15}$"));
    return valid.match(name).hasMatch();
}

} // namespace Platform
