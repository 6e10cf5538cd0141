#pragma once
// A web-socket client of a hub that stops reading: it completes the opening
// handshake on a raw TCP socket, then keeps at most a few bytes in its read
// buffer, so that what the hub sends it piles up on the hub's side. Feed()
// makes the hub send it a few MiB through a second, ordinary client. While
// the backlog stands, closing the hub's side of the connection cannot
// finish; Abort() ends the connection from the client's side.
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QtTest>

class StalledClient
{
public:
    explicit StalledClient(quint16 aPort)
    {
        iSocket.connectToHost(QHostAddress::LocalHost, aPort);
        if (!iSocket.waitForConnected(5000))
            return;
        iSocket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray head;
        (void)QTest::qWaitFor([&] { head += iSocket.readAll(); return head.contains("\r\n\r\n"); }, 5000);
        iConnected = head.startsWith("HTTP/1.1 101");
        iSocket.setReadBufferSize(16);
    }
    bool IsConnected() const { return iConnected; }

    // Sends aMessages binary messages of 3 MiB through the hub.
    bool Feed(const QUrl& aHub, int aMessages = 4)
    {
        QWebSocket feeder;
        QSignalSpy back(&feeder, &QWebSocket::binaryMessageReceived);
        feeder.open(aHub);
        if (!QTest::qWaitFor([&] { return feeder.state() == QAbstractSocket::ConnectedState; }, 5000))
            return false;
        for (int i = 0; i < aMessages; ++i)
            feeder.sendBinaryMessage(QByteArray(3 * 1024 * 1024, char('a' + i)));
        const bool echoed = QTest::qWaitFor([&] { return back.count() == aMessages; }, 20000);
        feeder.close();
        (void)QTest::qWaitFor([&] { return feeder.state() == QAbstractSocket::UnconnectedState; }, 5000);
        return echoed;
    }
    void Abort() { iSocket.abort(); }

private:
    QTcpSocket iSocket;
    bool iConnected = false;
};
