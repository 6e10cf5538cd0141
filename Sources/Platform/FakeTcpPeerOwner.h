#pragma once

#include "TcpPeerOwner.h"

#include <QVector>

namespace Platform {

// A TcpPeerOwner whose answer a test sets: every connection is owned by
// peerUid (nothing = unknown), and this process runs as ownUid. Each question
// is recorded. Tests install it with
// Platform::ScopedFactory<Platform::TcpPeerOwner> (see PlatformFactory.h).
class FakeTcpPeerOwner : public TcpPeerOwner
{
public:
    struct Question
    {
        QHostAddress localAddress;
        quint16 localPort = 0;
        QHostAddress peerAddress;
        quint16 peerPort = 0;
    };

    std::optional<uint> PeerUid(const QHostAddress& localAddress, quint16 localPort,
                                const QHostAddress& peerAddress, quint16 peerPort) const override;
    uint OwnUid() const override { return ownUid; }

    uint ownUid = 1000;
    std::optional<uint> peerUid = 1000u;
    mutable QVector<Question> questions;
};

} // namespace Platform
