#pragma once

#include "PlatformExport.h"

#include <QHostAddress>

#include <functional>
#include <memory>
#include <optional>

class QAbstractSocket;

namespace Platform {

// Which user owns the other end of a TCP connection made on this machine.
//
// A local server that must serve only the user it runs for asks, for each
// connection it accepts, who owns the peer socket (IsSameUser). The answer
// comes from the machine's socket table: the socket bound at the peer's
// address and port whose remote end is the server side's address and port.
//
// Linux back end (SockDiagTcpPeerOwner): the kernel's sock_diag look-up of
// the one socket, else /proc/net/tcp and /proc/net/tcp6 of the calling
// process's network namespace, read at each call (ProcNetTcpPeerOwner).
// Only a live socket counts: one that no process holds any more (closed and
// waiting out its time, or orphaned) has no owner and gives "unknown".
//
// Failures (unreadable table, no matching socket, a peer on another machine,
// a socket that is not connected) give "unknown", never an exception. Any
// thread may call it; it keeps no state.
class PLATFORM_EXPORT TcpPeerOwner
{
public:
    using Factory = std::function<std::shared_ptr<TcpPeerOwner>()>;

    // The machine's back end, or what the factory installed with
    // SetFactory() gives (tests install a fake this way, see
    // FakeTcpPeerOwner.h).
    static std::shared_ptr<TcpPeerOwner> Create();
    // Installs the factory used by Create() and gives the one it replaces;
    // an empty one restores the machine's back end (see PlatformFactory.h).
    static Factory SetFactory(Factory factory);

    virtual ~TcpPeerOwner();

    // The user id owning the socket at peerAddress:peerPort that is connected
    // to localAddress:localPort; nothing when unknown. IPv4 addresses also
    // match their IPv4-mapped IPv6 form.
    virtual std::optional<uint> PeerUid(const QHostAddress& localAddress, quint16 localPort,
                                        const QHostAddress& peerAddress, quint16 peerPort) const = 0;
    // The effective user id of this process.
    virtual uint OwnUid() const = 0;

    // PeerUid for a connected socket (its local and peer ends); nothing when
    // the socket is not connected.
    std::optional<uint> SocketPeerUid(const QAbstractSocket& socket) const;
    // True only when the peer's owner is known and is this process's user.
    bool IsSameUser(const QAbstractSocket& socket) const;
};

} // namespace Platform
