#pragma once

#include "NetworkPreferences.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <functional>

// The network preferences of NetworkManager, changed through nmcli (run
// with an argument list, never through a shell), and the interfaces of
// /sys/class/net.
//
// Create() reads NetworkManager's Ethernet connections into one set
// ("/Sets/0", the current set): each connection is a service whose id is the
// connection's UUID, listed in the set's service order in nmcli's order; its
// Interface entity names the interface the connection is bound to (none when
// it is not bound to one), its IPv4 entity holds the method ("DHCP" for
// "auto", "Manual", "LinkLocal"; none when IPv4 is disabled) and the fixed
// addresses, masks and router where the connection has them. A connection
// that does not connect by itself (autoconnect "no") is a service out of use
// ("__INACTIVE__" 1).
//
// CommitChanges() stores what changed since Create(): a new service becomes
// an Ethernet connection with that UUID, bound to the service's interface
// by its name and by the hardware address of the service's Ethernet entity
// (NetworkManager uses it only on an interface that has both), with IPv4
// by DHCP; a new service without a hardware address fails the commit. A
// changed IPv4 method is written to its connection (BOOTP, which
// NetworkManager does not have, is stored as DHCP and remembered by this
// object, whose later views show it as BOOTP).
// A removed service deletes its connection; a service taken out of use, or
// in use again, switches its connection's autoconnect off or on.
// ApplyChanges() makes NetworkManager use what was committed: a new or
// changed connection, or one in use again, is activated (nmcli waits until
// it has its address), one changed to BOOTP or out of use is deactivated. A
// renewal (BOOTP, then DHCP) thus re-activates the connection and fetches a
// new lease. Nothing else of a service (name changes, other entities) nor
// of a set's global settings reaches NetworkManager: it stays in the view.
// RefreshInterface() has NetworkManager apply the interface's connection to
// it again ("nmcli device reapply").
//
// Failures carry nmcli's error output; without nmcli (a machine whose
// network NetworkManager does not manage) they say that NetworkManager is
// not installed. The interfaces' type is "Ethernet"
// for Ethernet-like links (veth included), "IEEE80211" for wireless,
// "Loopback", or "Other"; the display name is the interface name. An
// interface counts as USB when its device ("<folder>/<name>/device") belongs
// to the USB bus: that device's "subsystem" link leads to the folder
// "bus/usb" beside the class folder ("<folder>/../../bus/usb"; a USB network
// adapter's device is a USB interface). Each interface's attributes, its bus
// included, are read from its folder opened once, so that one record never
// mixes two interfaces that swap a name meanwhile.
class NmcliNetworkPreferences : public NetworkPreferences
{
public:
    struct Output
    {
        bool started = false;
        int exitCode = -1;
        QByteArray standardOutput;
        QByteArray standardError;
    };
    // Runs nmcli with the arguments and waits for it.
    using Runner = std::function<Output(const QStringList& aArguments)>;

    static constexpr int kActivationWaitSeconds = 60;

    explicit NmcliNetworkPreferences(const QString& aNmcli = QStringLiteral("/usr/bin/nmcli"),
                                     const QString& aInterfaceFolder = QStringLiteral("/sys/class/net"),
                                     Runner aRunner = Runner());
    ~NmcliNetworkPreferences() override;

    QVector<Interface> CopyAllInterfaces() override;
    bool Create(const QString& aClientName) override;
    void Release() override;
    bool CommitChanges() override;
    bool ApplyChanges() override;
    bool RefreshInterface(const QString& aBSDName) override;

    // The fields of one line of nmcli's terse output ("-t -e yes"): split at
    // ":" that is not escaped, with "\:" and "\\" unescaped.
    static QStringList SplitTerse(const QString& aLine);
    // NetworkManager's IPv4 method for a service's method, and back.
    static QString ToNetworkManagerMethod(const QString& aMethod);
    static QString FromNetworkManagerMethod(const QString& aMethod);

private:
    struct Connection
    {
        QString id;
        QString uuid;
        QString interfaceName;
        QString method;
        QString autoconnect;
        QString addresses; // "a.b.c.d/n, ..."
        QString gateway;
    };
    enum class Activation { Up, Down };
    struct Pending
    {
        QString uuid;
        Activation activation;
    };

    Output Run(const QStringList& aArguments);
    bool RunChecked(const QStringList& aArguments);
    bool ReadConnections(QVector<Connection>& aConnections);
    static PreferencesTree TreeOf(const QVector<Connection>& aConnections);
    // The fixed addresses, masks and router of a connection into its IPv4
    // entity.
    static void AddAddresses(const Connection& aConnection, QVariantMap& aIPv4);
    // Removed services and services taken in or out of use.
    bool CommitRemovalsAndUse(const QVariantMap& aNow, const QVariantMap& aBefore);

    QString iNmcli;
    QString iInterfaceFolder;
    Runner iRunner;
    PreferencesTree iLoaded;
    QVector<Pending> iPending;
    // Connections committed as BOOTP (stored in NetworkManager as "auto").
    QSet<QString> iBootp;
};
