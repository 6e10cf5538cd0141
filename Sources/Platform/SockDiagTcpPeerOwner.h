#pragma once

#include "PlatformExport.h"
#include "ProcNetTcpPeerOwner.h"

namespace Platform {

// TcpPeerOwner asking the kernel for the one socket at the peer's end
// (sock_diag netlink, an exact look-up by the connection's two ends). Its
// cost does not grow with the number of sockets on the machine, unlike
// reading the whole table, which can hold tens of thousands of lines and
// then takes milliseconds per connection.
//
// A live socket the kernel names gives its owner. Anything else (no answer,
// no such socket, a socket no process holds) is looked up in the table
// (ProcNetTcpPeerOwner), which decides: the answers are the table's.
class PLATFORM_EXPORT SockDiagTcpPeerOwner : public TcpPeerOwner
{
public:
    std::optional<uint> PeerUid(const QHostAddress& localAddress, quint16 localPort,
                                const QHostAddress& peerAddress, quint16 peerPort) const override;
    uint OwnUid() const override;

    // The kernel's answer alone: the owner of the live socket at peer
    // connected to local; nothing when the kernel names no live socket or
    // does not answer.
    static std::optional<uint> KernelPeerUid(const QHostAddress& localAddress, quint16 localPort,
                                             const QHostAddress& peerAddress, quint16 peerPort);

private:
    ProcNetTcpPeerOwner iTable;
};

} // namespace Platform
