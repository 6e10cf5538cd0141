/*
 * Finds the user id owning the far end of a TCP connection between two sockets of this machine.
 * PeerUid sends one sock_diag request over netlink and reads one answer; when that names no owner,
 * the same four values go to iTable, whose result is final. A failure on the kernel path is an
 * empty optional, so it leads to the table and is never taken as a user.
 */
#include "SockDiagTcpPeerOwner.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {

// The address as the kernel keeps it for the family: IPv4 (also in its
// IPv4-mapped IPv6 form) in the first word, IPv6 in all four.
bool Fill(const QHostAddress& address, int family, __be32 (&out)[4])
{
    std::memset(out, 0, sizeof(out));
    if (family == AF_INET) {
        bool ok = false;
        const quint32 value = address.toIPv4Address(&ok);
        if (!ok)
            return false;
        out[0] = htonl(value);
        return true;
    }
    // Already sixteen bytes in network order. When only one end is IPv4, that end becomes
    // ::ffff:a.b.c.d here.
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(out, bytes.c, sizeof(out));
    return true;
}

// Closes the netlink socket on each return path of KernelPeerUid.
class Descriptor
{
public:
    explicit Descriptor(int fd) : iFd(fd) {}
    ~Descriptor()
    {
        if (iFd >= 0)
            ::close(iFd);
    }
    int Get() const { return iFd; }

private:
    int iFd;
};

} // namespace

std::optional<uint> SockDiagTcpPeerOwner::KernelPeerUid(const QHostAddress& localAddress, quint16 localPort,
                                                        const QHostAddress& peerAddress, quint16 peerPort)
{
    if (localAddress.isNull() || peerAddress.isNull() || localPort == 0 || peerPort == 0)
        return std::nullopt;
    bool localV4 = false;
    bool peerV4 = false;
    localAddress.toIPv4Address(&localV4);
    peerAddress.toIPv4Address(&peerV4);
    const int family = localV4 && peerV4 ? AF_INET : AF_INET6;

    // Header and request go out as one block, and nlmsg_len covers both.
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    std::memset(&message, 0, sizeof(message));
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP this asks for one exact socket, not a listing.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The socket wanted is the peer's: its own end is the peer's address.
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);
    // The cookie is unknown here; this value tells the kernel not to compare it.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!Fill(peerAddress, family, message.request.id.idiag_src)
        || !Fill(localAddress, family, message.request.id.idiag_dst))
        return std::nullopt;

    const Descriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (socket.Get() < 0)
        return std::nullopt;
    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof(kernel));
    // nl_pid stays 0, which addresses the kernel.
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.Get(), &message, sizeof(message), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof(kernel))
        != ssize_t(sizeof(message)))
        return std::nullopt;

    // The kernel handles the request within sendto(): the answer is there
    // (or it gave none), nothing is waited for.
    alignas(nlmsghdr) char buffer[8192];
    ssize_t size = -1;
    do {
        size = ::recv(socket.Get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    } while (size < 0 && errno == EINTR);
    if (size <= 0)
        return std::nullopt;
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, size);
         header = NLMSG_NEXT(header, size)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY
            || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt; // an error (no such socket) or something else
        // The length check above must come before this cast is read. The ports are compared again
        // because a look-up can land on a listening socket, whose remote port is 0.
        const auto* answer = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // A socket no process holds (time-wait, orphaned) has no owner.
        if (ntohs(answer->id.idiag_sport) != peerPort || ntohs(answer->id.idiag_dport) != localPort
            || answer->idiag_inode == 0)
            return std::nullopt;
        return uint(answer->idiag_uid);
    }
    return std::nullopt;
}

std::optional<uint> SockDiagTcpPeerOwner::PeerUid(const QHostAddress& localAddress, quint16 localPort,
                                                  const QHostAddress& peerAddress, quint16 peerPort) const
{
    if (const std::optional<uint> owner = KernelPeerUid(localAddress, localPort, peerAddress, peerPort))
        return owner;
    return iTable.PeerUid(localAddress, localPort, peerAddress, peerPort);
}

uint SockDiagTcpPeerOwner::OwnUid() const
{
    return iTable.OwnUid();
}

} // namespace Platform
