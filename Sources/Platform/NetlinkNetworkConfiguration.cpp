/*
 * Answers questions about interfaces and IPv4 addresses from fresh getifaddrs() snapshots, and
 * turns rtnetlink notices into state keys that changed. Nothing is cached: each query takes its
 * own snapshot, and the watching state is just the socket and its notifier. An interface name
 * serves as the service id, so keys built by IPv4StateKey() for a notice can be handed back to
 * IPv4Addresses(), which recovers the name with ServiceIdOfKey(). StartWatching() must succeed
 * before OnReadable() can run.
 */
#include "NetlinkNetworkConfiguration.h"

#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {

// Owns one getifaddrs() list and frees it on every way out of the caller. The entries point into
// that list, so texts are copied out before it goes, and the struct itself must not be copied, or
// the list would be freed twice. ok tells a failed call from an empty list.
struct IfAddrs
{
    ifaddrs* list = nullptr;
    bool ok = false;
    IfAddrs() { ok = ::getifaddrs(&list) == 0; }
    ~IfAddrs() { if (list) ::freeifaddrs(list); }
};

// These two must match the text that NetworkConfiguration::IPv4StateKey() builds, or keys sent out
// in notices would no longer be recognised here.
const QString kStatePrefix = QStringLiteral("State:/Network/Service/");
const QString kIPv4Suffix = QStringLiteral("/IPv4");

} // namespace

NetlinkNetworkConfiguration::NetlinkNetworkConfiguration(QObject* parent)
    : NetworkConfiguration(parent)
{
}

NetlinkNetworkConfiguration::~NetlinkNetworkConfiguration()
{
    StopWatching();
}

QString NetlinkNetworkConfiguration::ServiceIdOfKey(const QString& stateKey)
{
    if (!stateKey.startsWith(kStatePrefix) || !stateKey.endsWith(kIPv4Suffix))
        return QString();
    // For "State:/Network/Service/usb0/IPv4", 32 characters less 23 of prefix and 5 of suffix
    // leave 4: "usb0".
    return stateKey.mid(kStatePrefix.size(), stateKey.size() - kStatePrefix.size() - kIPv4Suffix.size());
}

std::optional<QVector<NetworkService>> NetlinkNetworkConfiguration::ServiceOrder() const
{
    IfAddrs addrs;
    if (!addrs.ok)
        return std::nullopt;
    QVector<NetworkService> services;
    for (ifaddrs* a = addrs.list; a; a = a->ifa_next) {
        // One AF_PACKET entry per interface, in index order.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !(a->ifa_flags & IFF_UP))
            continue;
        const QString name = QString::fromUtf8(a->ifa_name);
        // Linux offers no separate service id or display name here, so the device name fills all
        // three fields.
        services.append({ name, name, name });
    }
    return services;
}

std::optional<QVector<NetworkInterfaceInfo>> NetlinkNetworkConfiguration::Interfaces() const
{
    IfAddrs addrs;
    if (!addrs.ok)
        return std::nullopt;
    QVector<NetworkInterfaceInfo> interfaces;
    // The first pass makes one record per link entry; the second can then attach addresses by
    // name. An address whose interface got no record is dropped.
    for (ifaddrs* a = addrs.list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        NetworkInterfaceInfo info;
        info.name = QString::fromUtf8(a->ifa_name);
        info.type = link->sll_hatype == ARPHRD_ETHER ? QStringLiteral("Ethernet")
            : link->sll_hatype == ARPHRD_LOOPBACK    ? QStringLiteral("Loopback")
                                                     : QStringLiteral("Other");
        QStringList bytes;
        // sll_addr holds 8 bytes, so a longer reported length is cut there. Each byte becomes two
        // hex digits: 2 and 10 give "02:0a". A length of zero leaves the text empty.
        for (int i = 0; i < link->sll_halen && i < 8; ++i)
            bytes.append(QStringLiteral("%1").arg(link->sll_addr[i], 2, 16, QLatin1Char('0')));
        info.hardwareAddress = bytes.join(QLatin1Char(':'));
        info.up = (a->ifa_flags & IFF_UP) != 0;
        interfaces.append(info);
    }
    for (ifaddrs* a = addrs.list; a; a = a->ifa_next) {
        if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = a->ifa_addr->sa_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr);
        if (!::inet_ntop(a->ifa_addr->sa_family, raw, text, sizeof text))
            continue;
        // An alias ("eth0:1") belongs to its interface.
        const QString name = QString::fromUtf8(a->ifa_name).section(QLatin1Char(':'), 0, 0);
        for (NetworkInterfaceInfo& info : interfaces) {
            if (info.name == name)
                info.addresses.append(QString::fromLatin1(text));
        }
    }
    return interfaces;
}

// Gives std::nullopt just when the snapshot fails; a key of another form, or an interface without
// IPv4 addresses, gives an empty list. Names are compared whole, so an alias such as "eth0:1" is
// found under its own label, not under "eth0".
std::optional<QStringList> NetlinkNetworkConfiguration::IPv4Addresses(const QString& stateKey) const
{
    const QByteArray name = ServiceIdOfKey(stateKey).toUtf8();
    IfAddrs addrs;
    if (!addrs.ok)
        return std::nullopt;
    QStringList result;
    if (name.isEmpty())
        return result;
    for (ifaddrs* a = addrs.list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            result.append(QString::fromLatin1(text));
    }
    return result;
}

bool NetlinkNetworkConfiguration::StartWatching()
{
    if (iNotifier)
        return true;
    // OnReadable() reads until the socket has nothing left, so it must be non-blocking: otherwise
    // the last recv() would hold up the notifier's thread.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return false;
    }
    // The members are set once bind() has succeeded, so a failed start leaves the object unwatched
    // and a later call can try again.
    iSocket = fd;
    iNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(iNotifier, &QSocketNotifier::activated, this, &NetlinkNetworkConfiguration::OnReadable);
    return true;
}

void NetlinkNetworkConfiguration::StopWatching()
{
    // Deleted before the socket is closed, so the notifier never refers to a closed descriptor.
    // Both steps can be repeated without effect.
    delete iNotifier;
    iNotifier = nullptr;
    if (iSocket >= 0)
        ::close(iSocket);
    iSocket = -1;
}

// Empties the socket, gathers the distinct interface names from its messages and emits one signal
// for them all. Three notices about "usb0" in one wake-up therefore give one key.
void NetlinkNetworkConfiguration::OnReadable()
{
    QStringList names;
    bool overrun = false;
    // The buffer is read in place as nlmsghdr records, hence the alignment.
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(iSocket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            overrun = overrun || errno == ENOBUFS;
            // ENOBUFS reports lost notices but does not end the reading: later ones may still be
            // queued, so the loop goes on and the loss is made good after it.
            if (errno == ENOBUFS)
                continue;
            break; // EAGAIN: drained
        }
        if (n == 0)
            break;
        // NLMSG_NEXT subtracts each record's size from this, so it must be a modifiable count of
        // the bytes left. One datagram may hold several records.
        int length = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
            QString name;
            if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) {
                auto* msg = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
                // The record must be long enough for its fixed part before the attributes behind
                // it are walked.
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof *msg) || msg->ifa_family != AF_INET)
                    continue;
                int attrLength = int(IFA_PAYLOAD(h));
                for (auto* rta = IFA_RTA(msg); RTA_OK(rta, attrLength); rta = RTA_NEXT(rta, attrLength)) {
                    // The label is the name getifaddrs() reports for an IPv4 address, which lets
                    // IPv4Addresses() match the resulting key. The payload size bounds the text
                    // even if it has no terminating zero.
                    if (rta->rta_type == IFA_LABEL)
                        name = QString::fromUtf8(static_cast<const char*>(RTA_DATA(rta)),
                                                 int(qstrnlen(static_cast<const char*>(RTA_DATA(rta)), RTA_PAYLOAD(rta))));
                }
                // Without a label the index is looked up. If the interface has already gone, the
                // lookup fails, the name stays empty and the notice is skipped.
                if (name.isEmpty()) {
                    char ifname[IF_NAMESIZE] = {};
                    if (::if_indextoname(msg->ifa_index, ifname))
                        name = QString::fromUtf8(ifname);
                }
            } else if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK) {
                auto* msg = static_cast<ifinfomsg*>(NLMSG_DATA(h));
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof *msg))
                    continue;
                int attrLength = int(IFLA_PAYLOAD(h));
                for (auto* rta = IFLA_RTA(msg); RTA_OK(rta, attrLength); rta = RTA_NEXT(rta, attrLength)) {
                    if (rta->rta_type == IFLA_IFNAME)
                        name = QString::fromUtf8(static_cast<const char*>(RTA_DATA(rta)),
                                                 int(qstrnlen(static_cast<const char*>(RTA_DATA(rta)), RTA_PAYLOAD(rta))));
                }
            }
            if (!name.isEmpty() && !names.contains(name))
                names.append(name);
        }
    }
    // Which notices were lost is unknown, so the interfaces present now are added to the names
    // already read. Those names stay, since an interface that was removed is missing from the
    // snapshot.
    if (overrun) {
        if (const auto interfaces = Interfaces()) {
            for (const NetworkInterfaceInfo& info : *interfaces) {
                if (!names.contains(info.name))
                    names.append(info.name);
            }
        }
    }
    if (names.isEmpty())
        return;
    QStringList keys;
    for (const QString& name : qAsConst(names))
        keys.append(IPv4StateKey(name));
    // Link notices also lead here, so a key can be reported although its addresses are unchanged;
    // receivers should read the value again.
    Q_EMIT ipv4StateChanged(keys);
}

std::optional<QPair<QString, QStringList>> NetlinkNetworkConfiguration::DhcpRenewCommand(const QString& interfaceName) const
{
    // Checked first, because the name becomes an argument of a program run with administrator
    // rights. An empty name or one of 16 characters gives nothing.
    if (!IsValidInterfaceName(interfaceName))
        return std::nullopt;
    const QFileInfo nmcli(QStringLiteral("/usr/bin/nmcli"));
    if (nmcli.isFile() && nmcli.isExecutable())
        return qMakePair(nmcli.filePath(), QStringList { QStringLiteral("device"), QStringLiteral("connect"), interfaceName });
    const QFileInfo networkctl(QStringLiteral("/usr/bin/networkctl"));
    if (networkctl.isFile() && networkctl.isExecutable())
        return qMakePair(networkctl.filePath(), QStringList { QStringLiteral("renew"), interfaceName });
    return std::nullopt;
}

} // namespace Platform
