#pragma once
// What the browser-channel tests share: frames as bytes, and an in-process
// page (a QTcpSocket on 127.0.0.1) that collects what the application sends.
//
//     PageSocket page;
//     QVERIFY(page.Connect(server.serverPort()));
//     page.Send(Frame("PING", 7));
//     QVERIFY(page.WaitForFrames(1));
//     QCOMPARE(page.Frames().at(0).type, QByteArray("PONG"));
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

// One frame: "VLNC", type, id, length, payload, "VLVL". A length other than
// the payload's size makes a malformed frame.
inline QByteArray Frame(const QByteArray& aType, quint32 aID, const QByteArray& aPayload = QByteArray(),
                        qint64 aLength = -1)
{
    QByteArray frame("VLNC");
    frame += aType.leftJustified(4, '\0', true);
    uchar number[4];
    qToBigEndian(aID, number);
    frame.append(reinterpret_cast<const char*>(number), 4);
    qToBigEndian(quint32(aLength < 0 ? aPayload.size() : aLength), number);
    frame.append(reinterpret_cast<const char*>(number), 4);
    frame += aPayload;
    frame += "VLVL";
    return frame;
}

struct ReceivedFrame
{
    QByteArray type;
    quint32 id = 0;
    QByteArray payload;
};

// Whole, well-formed frames at the start of the bytes; what follows the last
// whole one is left in aRest.
inline QList<ReceivedFrame> DecodeFrames(const QByteArray& aBytes, QByteArray* aRest = nullptr)
{
    QList<ReceivedFrame> frames;
    int position = 0;
    while (aBytes.size() - position >= 20 && aBytes.mid(position, 4) == "VLNC") {
        const quint32 length = qFromBigEndian<quint32>(aBytes.constData() + position + 12);
        if (qint64(position) + 20 + length > aBytes.size())
            break;
        ReceivedFrame frame;
        frame.type = aBytes.mid(position + 4, 4);
        frame.id = qFromBigEndian<quint32>(aBytes.constData() + position + 8);
        frame.payload = aBytes.mid(position + 16, int(length));
        if (aBytes.mid(position + 16 + int(length), 4) != "VLVL")
            break;
        frames.append(frame);
        position += 20 + int(length);
    }
    if (aRest)
        *aRest = aBytes.mid(position);
    return frames;
}

// A page connected to the channel from this process.
class PageSocket
{
public:
    PageSocket()
    {
        QObject::connect(&iSocket, &QIODevice::readyRead, &iSocket, [this] { iReceived += iSocket.readAll(); });
    }

    bool Connect(quint16 aPort, const QHostAddress& aAddress = QHostAddress(QHostAddress::LocalHost))
    {
        iSocket.connectToHost(aAddress, aPort);
        return iSocket.waitForConnected(5000);
    }

    // Writes the bytes and waits until they have left this socket.
    void Send(const QByteArray& aBytes)
    {
        iSocket.write(aBytes);
        while (iSocket.bytesToWrite() > 0 && iSocket.waitForBytesWritten(5000)) {
        }
    }

    bool WaitForFrames(int aCount, int aTimeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (Frames().size() < aCount && clock.elapsed() < aTimeoutMs)
            QTest::qWait(5);
        return Frames().size() >= aCount;
    }

    bool WaitForBytes(int aCount, int aTimeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (iReceived.size() < aCount && clock.elapsed() < aTimeoutMs)
            QTest::qWait(5);
        return iReceived.size() >= aCount;
    }

    // Waits until the application has closed the connection.
    bool WaitForClose(int aTimeoutMs = 5000)
    {
        if (iSocket.state() == QAbstractSocket::UnconnectedState)
            return true;
        QSignalSpy closed(&iSocket, &QAbstractSocket::disconnected);
        return closed.wait(aTimeoutMs) || iSocket.state() == QAbstractSocket::UnconnectedState;
    }

    QList<ReceivedFrame> Frames() const { return DecodeFrames(iReceived); }
    const QByteArray& Received() const { return iReceived; }
    void Clear() { iReceived.clear(); }
    QTcpSocket& Socket() { return iSocket; }

private:
    QTcpSocket iSocket;
    QByteArray iReceived;
};
