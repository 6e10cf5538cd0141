#include "ProcNetTcpPeerOwner.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>

#include <unistd.h>

namespace Platform {

namespace {

// "0100007F:1F90" (IPv4) or 32 hex digits ":" port (IPv6). The kernel prints
// each 32-bit word of the address as the host's unsigned number, so the
// bytes of that number in memory are the address in network order.
bool ParseEndpoint(const QByteArray& text, QHostAddress& address, quint16& port)
{
    const int colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    bool ok = false;
    const uint portValue = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || portValue > 0xFFFF)
        return false;
    quint8 bytes[16];
    for (int word = 0; word < colon / 8; ++word) {
        const quint32 value = text.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (colon == 8) {
        quint32 networkOrder;
        std::memcpy(&networkOrder, bytes, 4);
        address.setAddress(qFromBigEndian(networkOrder));
    } else {
        address.setAddress(bytes);
    }
    port = quint16(portValue);
    return true;
}

bool SameAddress(const QHostAddress& a, const QHostAddress& b)
{
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

QByteArray ReadTable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

ProcNetTcpPeerOwner::ProcNetTcpPeerOwner(const QString& procNetFolder) : iFolder(procNetFolder) {}

std::optional<uint> ProcNetTcpPeerOwner::FindOwner(const QByteArray& table, const QHostAddress& localAddress,
                                                   quint16 localPort, const QHostAddress& peerAddress,
                                                   quint16 peerPort)
{
    // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid
    // timeout inode ...; the first line is the heading.
    const QList<QByteArray> lines = table.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10)
            continue;
        QHostAddress ownAddress;
        quint16 ownPort = 0;
        QHostAddress remoteAddress;
        quint16 remotePort = 0;
        if (!ParseEndpoint(fields.at(1), ownAddress, ownPort) || !ParseEndpoint(fields.at(2), remoteAddress, remotePort))
            continue;
        if (ownPort != peerPort || remotePort != localPort || !SameAddress(ownAddress, peerAddress)
            || !SameAddress(remoteAddress, localAddress))
            continue;
        bool ok = false;
        const uint uid = fields.at(7).toUInt(&ok);
        const qulonglong inode = fields.at(9).toULongLong();
        // A socket no process holds (time-wait, orphaned) has inode 0 and
        // no meaningful owner.
        if (!ok || inode == 0)
            return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

std::optional<uint> ProcNetTcpPeerOwner::PeerUid(const QHostAddress& localAddress, quint16 localPort,
                                                 const QHostAddress& peerAddress, quint16 peerPort) const
{
    if (localAddress.isNull() || peerAddress.isNull() || localPort == 0 || peerPort == 0)
        return std::nullopt;
    for (const char* name : {"tcp", "tcp6"}) {
        const std::optional<uint> owner = FindOwner(ReadTable(iFolder + QLatin1Char('/') + QLatin1String(name)),
                                                    localAddress, localPort, peerAddress, peerPort);
        if (owner)
            return owner;
    }
    return std::nullopt;
}

uint ProcNetTcpPeerOwner::OwnUid() const
{
    return uint(geteuid());
}

} // namespace Platform
