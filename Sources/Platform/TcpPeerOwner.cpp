/*
 * Applies the address-based PeerUid of a back end to a QAbstractSocket and compares the owner with
 * this process's user.
 */
#include "TcpPeerOwner.h"

#include "PlatformFactory.h"
#include "SockDiagTcpPeerOwner.h"

#include <QAbstractSocket>

namespace Platform {

TcpPeerOwner::~TcpPeerOwner() = default;

std::shared_ptr<TcpPeerOwner> TcpPeerOwner::Create()
{
    return PlatformFactory<TcpPeerOwner>::Create<SockDiagTcpPeerOwner>();
}

TcpPeerOwner::Factory TcpPeerOwner::SetFactory(Factory factory)
{
    return PlatformFactory<TcpPeerOwner>::Set(std::move(factory));
}

std::optional<uint> TcpPeerOwner::SocketPeerUid(const QAbstractSocket& socket) const
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return std::nullopt;
    return PeerUid(socket.localAddress(), socket.localPort(), socket.peerAddress(), socket.peerPort());
}

bool TcpPeerOwner::IsSameUser(const QAbstractSocket& socket) const
{
    const std::optional<uint> owner = SocketPeerUid(socket);
    // An unknown owner counts as a different user. The optional is tested before its value, since
    // user id 0 is a valid owner.
    return owner && *owner == OwnUid();
}

} // namespace Platform
