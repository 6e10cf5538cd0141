#pragma once

#include "PlatformExport.h"
#include "TcpPeerOwner.h"

#include <QByteArray>
#include <QString>

namespace Platform {

// TcpPeerOwner over the kernel's socket tables /proc/net/tcp and
// /proc/net/tcp6 (see TcpPeerOwner.h). The table folder can be changed for
// tests of the parsing.
class PLATFORM_EXPORT ProcNetTcpPeerOwner : public TcpPeerOwner
{
public:
    explicit ProcNetTcpPeerOwner(const QString& procNetFolder = QStringLiteral("/proc/net"));

    std::optional<uint> PeerUid(const QHostAddress& localAddress, quint16 localPort,
                                const QHostAddress& peerAddress, quint16 peerPort) const override;
    uint OwnUid() const override;

    // The owner of the socket at peer connected to local in one table's
    // text (the format of /proc/net/tcp and tcp6); nothing when no live
    // socket matches.
    static std::optional<uint> FindOwner(const QByteArray& table, const QHostAddress& localAddress,
                                         quint16 localPort, const QHostAddress& peerAddress, quint16 peerPort);

private:
    QString iFolder;
};

} // namespace Platform
