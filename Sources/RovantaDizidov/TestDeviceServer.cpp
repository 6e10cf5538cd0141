/*
 * Accepts local TCP connections that fake devices through small XML commands. A new socket must
 * first prove to belong to the same user; it then gets a receive buffer, and having one is what
 * makes onReadyRead listen to it. Bytes collect there until a tag can be complete, the document is
 * parsed, and HandleCommand checks the values, updates the status store, emits the matching signal
 * and writes the reply. The connection closes after that, and the socket deletes itself once
 * disconnected.
 */
#include "TestDeviceServer.h"

#include "BoundedXmlReader.h"
#include "DeviceNavFactory.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "Log.h"
#include "TcpPeerOwner.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QXmlStreamReader>

#include <memory>

namespace {

bool IsValidMUID(const QString& aMUID)
{
    // Anchored at both ends, so the whole text has to match: "TB01" passes, while "TB01/x", an
    // empty text or one with a line break at the end does not.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{1,64}")));
    return pattern.match(aMUID).hasMatch();
}

// Four decimal octets of 0 to 255 without leading zeros: "010" could be
// read as octal and "096" either way elsewhere, so neither is taken.
bool IsValidIPv4(const QString& aAddress)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}")));
    if (!pattern.match(aAddress).hasMatch())
        return false;
    const QStringList parts = aAddress.split(QLatin1Char('.'));
    for (const QString& part : parts) {
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

bool IsValidPort(const QString& aPort)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
    if (!pattern.match(aPort).hasMatch())
        return false;
    // At most five ASCII digits, so the conversion cannot overflow. "0" and "99999" fit the
    // pattern and are refused by the range.
    const int port = aPort.toInt();
    return port >= 1 && port <= 65535;
}

} // namespace

TestDeviceServer::TestDeviceServer(QObject* aParent)
    : QTcpServer(aParent)
    , iPeerOwner(Platform::TcpPeerOwner::Create())
{
    DeviceNav::RegisterMetaTypes();
}

bool TestDeviceServer::ListenOnLoopback(quint16 aPort)
{
    // Bound to the IPv4 loopback address, so other machines cannot connect. Port 0 lets the system
    // pick a free one; false means that listening failed.
    return listen(QHostAddress(QHostAddress::LocalHost), aPort);
}

void TestDeviceServer::incomingConnection(qintptr aSocketDescriptor)
{
    auto* socket = new QTcpSocket(this);
    connect(socket, SIGNAL(readyRead()), this, SLOT(onReadyRead()));
    // A closed connection is deleted, whatever closed it.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The pointer serves as a key and is not followed, as the socket is already being destroyed.
    connect(socket, &QObject::destroyed, this, [this, socket] { iReceiveBuffers.remove(socket); });
    if (!socket->setSocketDescriptor(aSocketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        socket->deleteLater();
        return;
    }
    // Any local process may connect; only this user's own may fake devices.
    const std::optional<uint> owner = iPeerOwner->SocketPeerUid(*socket);
    // An owner that cannot be found out counts as a stranger.
    if (!owner || *owner != iPeerOwner->OwnUid()) {
        RD_WARNING(owner ? QStringLiteral("Refusing a connection of user %1").arg(*owner)
                         : QStringLiteral("Refusing a connection whose user is unknown"));
        // No buffer has been made at this point, so data already received from the refused peer is
        // ignored by onReadyRead.
        socket->abort();
        socket->deleteLater();
        return;
    }
    iReceiveBuffers.insert(socket, QByteArray());
}

void TestDeviceServer::ScheduleDeletion(QTcpSocket* aSocket)
{
    // Removing the buffer first makes onReadyRead ignore whatever else arrives while the socket is
    // closing.
    iReceiveBuffers.remove(aSocket);
    if (aSocket->state() == QAbstractSocket::UnconnectedState)
        aSocket->deleteLater();
    else
        aSocket->disconnectFromHost(); // deleted once disconnected, after the reply is out
}

void TestDeviceServer::onReadyRead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket || !iReceiveBuffers.contains(socket))
        return;
    // The reference is good only until ScheduleDeletion removes the entry, which is why those
    // calls below are followed by a return.
    QByteArray& buffer = iReceiveBuffers[socket];

    char chunk[1024];
    while (socket->bytesAvailable() > 0) {
        const qint64 read = socket->read(chunk, sizeof chunk);
        if (read <= 0)
            break;
        buffer.append(chunk, int(read));
    }

    // Anything ahead of the first '<' is noise: "\r\n<device" shrinks to "<device", and a buffer
    // without '<' is emptied while the connection stays open.
    const int start = buffer.indexOf('<');
    if (start < 0) {
        buffer.clear();
        return;
    }
    if (start > 0)
        buffer.remove(0, start);
    // Without a '>' no tag can be complete, so the bytes stay for the next readyRead, up to the
    // size limit.
    if (!buffer.contains('>')) {
        if (buffer.size() > kMaxBufferBytes) {
            RD_WARNING(QStringLiteral("command of more than %1 bytes, connection closed").arg(kMaxBufferBytes));
            ScheduleDeletion(socket);
        }
        return;
    }

    BoundedXmlReader reader(buffer); // holds its own copy of the bytes
    for (;;) {
        if (reader.atEnd()) {
            ScheduleDeletion(socket);
            return;
        }
        reader.readNext();
        if (reader.hasError()) {
            RD_TRACE(QStringLiteral("XML error %1, connection closed").arg(reader.errorString()));
            ScheduleDeletion(socket);
            return;
        }
        if (reader.isStartElement() && reader.name() == QLatin1String("device")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            // An attribute that is absent arrives as an empty text, which the checks in
            // HandleCommand refuse where it is needed.
            HandleCommand(socket, attributes.value(QLatin1String("pnd_muid")).toString(),
                          attributes.value(QLatin1String("pnd_webserver_ipaddress")).toString(),
                          attributes.value(QLatin1String("pnd_webserver_port")).toString(),
                          attributes.value(QLatin1String("action")).toString());
            // The reply ends the connection; further elements of the same
            // document are still acted on.
            socket->disconnectFromHost();
            // Emptied so that a later readyRead does not run the same command again. The entry is
            // looked up first, because indexing a missing key would create one.
            if (iReceiveBuffers.contains(socket))
                iReceiveBuffers[socket].clear();
        }
    }
}

void TestDeviceServer::HandleCommand(QTcpSocket* aSocket, const QString& aMUID, const QString& aAddress,
                                     const QString& aPort, const QString& aAction)
{
    // May be null. The two device commands check for that, and the other actions do not use the
    // record.
    std::unique_ptr<DeviceNav> device(DeviceNavFactory::CreateDevice(aMUID, QStringLiteral("USBEMULATOR"), kProductId));
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();

    // Actions match by their beginning, so extra text after the word is accepted. No word here
    // begins another, so the order of the tests does not matter.
    if (aAction.startsWith(QLatin1String("dizidov"))) {
        RD_TRACE(QStringLiteral("device connect"));
        if (!device || !IsValidMUID(aMUID) || !IsValidIPv4(aAddress) || !IsValidPort(aPort)) {
            RD_WARNING(QStringLiteral("connect command refused: MUID, IPv4 address or port not valid"));
        } else {
            // Address and port are stored before deviceAdded goes out, so a receiver can already
            // look them up.
            store->SetProperty(*device, QString(), DeviceProperty(QStringLiteral("AnyIPAddress"), QStringLiteral("true")));
            store->SetProperty(*device, QString(), DeviceProperty(QStringLiteral("WebServerPort"), aPort));
            store->SetIPAddress(*device, aAddress);
            RD_TRACE(QStringLiteral("Found Ethernet/USB PND: %1, %2:%3").arg(aMUID, aAddress, aPort));
            device->SetState(Dizidoved);
            emit deviceAdded(*device);
        }
    } else if (aAction.startsWith(QLatin1String("disconnect"))) {
        RD_TRACE(QStringLiteral("device disconect"));
        if (!device || !IsValidMUID(aMUID)) {
            RD_WARNING(QStringLiteral("disconnect command refused: MUID not valid"));
        } else {
            // The empty address is stored ahead of the signal for the same reason.
            store->SetIPAddress(*device, QString());
            device->SetState(Disconnected);
            emit deviceRemoved(*device);
        }
    } else if (aAction.startsWith(QLatin1String("trigger"))) {
        emit trigger();
    } else if (aAction.startsWith(QLatin1String("jobStatusStart"))) {
        emit jobStatusStart();
    } else if (aAction.startsWith(QLatin1String("jobStatusStop"))) {
        emit jobStatusStop();
    }
    device.reset();
    // Sent for refused and unknown actions as well: it tells the client that the command was read,
    // not that it took effect.
    aSocket->write("<ok />");
}
