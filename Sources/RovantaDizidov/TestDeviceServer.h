#pragma once

#include "DeviceNav.h"
#include "ProductTable.h"

#include <QByteArray>
#include <QHash>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

namespace Platform {
class TcpPeerOwner;
}

// A local TCP server through which a test tool fakes a network-attached
// device (product 0x564C, USB id "USBEMULATOR"): each connection carries one
// small XML document whose "device" elements (attributes "pnd_muid",
// "pnd_webserver_ipaddress", "pnd_webserver_port", "action") are turned into
// the signals the device controller would emit. After each handled "device"
// element the client gets "<ok />" and the connection is closed.
//
// Actions, tested as case-sensitive prefixes in this order: "dizidov"
// (connected: the address and port go into the device status store),
// "disconnect", "trigger", "jobStatusStart", "jobStatusStop"; anything else
// is only answered.
//
// Accepted input: "dizidov" and "disconnect" act only for a pnd_muid of 1 to
// 64 letters and digits, "dizidov" only with a dotted IPv4 address (four
// decimal octets of 0 to 255 without leading zeros) and a port of 1 to
// 65535; otherwise a warning is logged, nothing is stored and no signal goes
// out (the element is still answered).
//
// Only the user this process runs as may send commands: a connection whose
// peer socket belongs to another user, or to nobody known
// (Platform::TcpPeerOwner), is closed at once, unread, with one warning.
//
// Each connection has a buffer of its own (at most kMaxBufferBytes; a client
// that sends more without completing a tag is cut off). Connections end after
// a handled command, after an XML error, or when their document is complete;
// closed connections are deleted. The owner listens (on 127.0.0.1 only).
class TestDeviceServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr unsigned long kProductId = ProductTable::kLink;
    static constexpr int kMaxBufferBytes = 64 * 1024;

    explicit TestDeviceServer(QObject* aParent = nullptr);

    // Listens on the loopback address only (the result of QTcpServer::listen).
    bool ListenOnLoopback(quint16 aPort);

signals:
    void deviceAdded(const DeviceNav& aDevice);
    void deviceRemoved(const DeviceNav& aDevice);
    void trigger();
    void jobStatusStart();
    void jobStatusStop();

protected:
    void incomingConnection(qintptr aSocketDescriptor) override;

private slots:
    void onReadyRead();

private:
    void HandleCommand(QTcpSocket* aSocket, const QString& aMUID, const QString& aAddress, const QString& aPort,
                       const QString& aAction);
    void ScheduleDeletion(QTcpSocket* aSocket);

    QHash<QTcpSocket*, QByteArray> iReceiveBuffers;
    std::shared_ptr<Platform::TcpPeerOwner> iPeerOwner;
};
