/*
 * Notes the four parts of each question, then gives the preset peerUid whatever the addresses and
 * ports.
 */
#include "FakeTcpPeerOwner.h"

namespace Platform {

std::optional<uint> FakeTcpPeerOwner::PeerUid(const QHostAddress& localAddress, quint16 localPort,
                                              const QHostAddress& peerAddress, quint16 peerPort) const
{
    questions.append(Question{localAddress, localPort, peerAddress, peerPort});
    return peerUid;
}

} // namespace Platform
