#include "NetworkConfiguration.h"

#include "NetlinkNetworkConfiguration.h"

#include <QRegularExpression>

namespace Platform {

namespace {
NetworkConfiguration::Factory& InstalledFactory()
{
    static NetworkConfiguration::Factory factory;
    return factory;
}
} // namespace

NetworkConfiguration::~NetworkConfiguration() = default;

std::shared_ptr<NetworkConfiguration> NetworkConfiguration::Create()
{
    if (InstalledFactory())
        return InstalledFactory()();
    return std::make_shared<NetlinkNetworkConfiguration>();
}

void NetworkConfiguration::SetFactory(Factory factory)
{
    InstalledFactory() = std::move(factory);
}

QString NetworkConfiguration::IPv4StateKey(const QString& serviceId)
{
    return QStringLiteral("State:/Network/Service/") + serviceId + QStringLiteral("/IPv4");
}

bool NetworkConfiguration::IsValidInterfaceName(const QString& name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9._-]{1,15}$"));
    return valid.match(name).hasMatch();
}

} // namespace Platform
