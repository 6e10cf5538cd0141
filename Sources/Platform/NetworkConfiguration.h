#pragma once

#include "PlatformExport.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {

// A network service: an interface that the machine's network set-up has
// taken in hand.
struct NetworkService
{
    QString serviceId;
    QString interfaceName; // the interface's device name, for example "usb0"
    QString userDefinedName;
};

// A network interface of the machine, configured or not.
struct NetworkInterfaceInfo
{
    QString name;
    QString type; // "Ethernet", "Loopback" or "Other"
    QString hardwareAddress;
    bool up = false;       // switched on (IFF_UP)
    QStringList addresses; // its IPv4 and IPv6 addresses as text, aliases included
};

// The machine's network configuration, as a current set of services plus a
// dynamic store of IPv4 state.
//
// - ServiceOrder(): the services of the current set, in order.
// - IPv4Addresses(key): the "Addresses" of one IPv4 state key,
//   "State:/Network/Service/<service id>/IPv4"; an empty list when the key
//   has no value.
// - ipv4StateChanged(keys): the IPv4 state keys whose value changed, emitted
//   on the thread that called StartWatching().
// - DhcpRenewCommand(): the fixed program and arguments that renew the
//   lease of an interface with administrator rights, or nothing when the
//   name is not a valid interface name or the machine has no such program.
// Failures give nothing (std::nullopt); nothing throws.
class PLATFORM_EXPORT NetworkConfiguration : public QObject
{
    Q_OBJECT
public:
    using Factory = std::function<std::shared_ptr<NetworkConfiguration>()>;
    // The machine's configuration, or what SetFactory() installed.
    static std::shared_ptr<NetworkConfiguration> Create();
    static Factory SetFactory(Factory factory);

    static QString IPv4StateKey(const QString& serviceId);
    // ^[A-Za-z0-9._-]{1,15}$: a name that can safely be handed to a program.
    static bool IsValidInterfaceName(const QString& name);

    using QObject::QObject;
    ~NetworkConfiguration() override;

    virtual std::optional<QVector<NetworkService>> ServiceOrder() const = 0;
    virtual std::optional<QVector<NetworkInterfaceInfo>> Interfaces() const = 0;
    virtual std::optional<QStringList> IPv4Addresses(const QString& stateKey) const = 0;
    virtual bool StartWatching() = 0;
    virtual void StopWatching() = 0;
    virtual std::optional<QPair<QString, QStringList>> DhcpRenewCommand(const QString& interfaceName) const = 0;

Q_SIGNALS:
    void ipv4StateChanged(const QStringList& stateKeys);
};

} // namespace Platform
