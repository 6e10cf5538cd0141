// One relayed link without the agent: the channel is connected to a local
// "device" socket of the test and answers what the test writes there.
#include "ProxyChannel.h"
#include "RelayTargetPolicy.h"
#include "TestHttpServer.h"

#include <QBuffer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace
{
const QByteArray kBadRequest = "HTTP/1.1 400 Bad Request\r\nProxy-agent: VorlixProxy/1.0\r\n\r\n";

// A content file that cannot be positioned.
class Unseekable : public QBuffer
{
public:
    explicit Unseekable(const QByteArray& aData)
    {
        setData(aData);
        open(QIODevice::ReadOnly);
    }
    bool seek(qint64 aPosition) override { return aPosition == 0 && QBuffer::seek(0); }
};

// The two ends of one link in one thread: channel is the side under test, device the socket that
// server accepted. The server owns device; channel is declared after server and so is destroyed
// before it.
struct Link
{
    QTcpServer server;
    std::unique_ptr<ProxyChannel> channel;
    QTcpSocket* device = nullptr;
    QByteArray received;

    bool open(quint32 aLocalAddress = 0, quint16 aLocalPort = 0)
    {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        channel.reset(new ProxyChannel(aLocalAddress, aLocalPort, nullptr, ProxyChain(), nullptr));
        channel->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(5000))
            return false;
        device = server.nextPendingConnection();
        QElapsedTimer clock;
        clock.start();
        // The accepted socket says nothing yet about the channel's side: its state changes only
        // when its events are processed, so they are run until it is connected or 5 seconds have
        // passed.
        while (channel->state() != QAbstractSocket::ConnectedState && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return channel->state() == QAbstractSocket::ConnectedState;
    }
    // Reads until the channel closed the link.
    bool waitForClose(int aTimeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (device->state() == QAbstractSocket::ConnectedState && clock.elapsed() < aTimeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            received += device->readAll();
        }
        // If the link had already closed on entry, the loop never ran; what the socket still
        // buffers is taken here.
        received += device->readAll();
        return device->state() != QAbstractSocket::ConnectedState;
    }
};
} // namespace

class tst_ProxyChannel : public QObject
{
    Q_OBJECT

private slots:
    void badHeadsGetA400_data();
    void badHeadsGetA400();
    void failedPositioningAnswers503();
    void servedBodyIsBoundedAndReleasedOnClose();
    void pageWhenAddressedToItself();
};

void tst_ProxyChannel::badHeadsGetA400_data()
{
    QTest::addColumn<QByteArray>("head");
    // This head never ends with an empty line, so the channel has to answer on length alone. The
    // finished head further down does have its end and is too long by its other lines, as the
    // X-Long value already fills kMaxHeadBytes.
    QTest::newRow("endless head") << "GET http://h/ HTTP/1.1\r\nX-Long: " + QByteArray(ProxyChannel::kMaxHeadBytes + 10, 'a');
    QTest::newRow("no request line") << QByteArray("hello there\r\n\r\n");
    QTest::newRow("tunnel without port") << QByteArray("CONNECT h HTTP/1.1\r\nHost: h\r\n\r\n");
    QTest::newRow("no host") << QByteArray("POST /upload HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("finished head over the limit")
        << "GET http://h/ HTTP/1.1\r\nHost: h\r\nX-Long: " + QByteArray(ProxyChannel::kMaxHeadBytes, 'a') + "\r\n\r\n";
    QTest::newRow("request line across a line break")
        << QByteArray("GET http://h/a\r\nX-Twice: 1\r\nb HTTP/1.1\r\nHost: h\r\nAccept-Encoding: identity\r\n\r\n");
    QTest::newRow("request line with a bare line feed")
        << QByteArray("GET http://h/a\nX-Twice: 1\nb HTTP/1.1\r\nHost: h\r\nAccept-Encoding: identity\r\n\r\n");
}

void tst_ProxyChannel::badHeadsGetA400()
{
    QFETCH(QByteArray, head);
    Link link;
    QVERIFY(link.open());
    link.device->write(head);
    QVERIFY(link.waitForClose());
    // The whole of what came is compared, so a second answer or a body after the 400 would fail
    // too.
    QCOMPARE(link.received, kBadRequest);
}

void tst_ProxyChannel::failedPositioningAnswers503()
{
    Link link;
    QVERIFY(link.open());
    // The pointer turns null when the buffer is deleted. No events run between the call and the
    // check, so the file has to be deleted within WriteFromCache itself, not by a deferred delete.
    QPointer<QBuffer> file = new Unseekable(QByteArray(1000, 'c'));
    link.channel->WriteFromCache(QStringLiteral("http://h/p.bin"), QStringLiteral("GET"), file, 400);
    QVERIFY(file.isNull());
    QVERIFY(!link.channel->IsServingFromCache());
    // The expression is evaluated again on each try, so += gathers an answer that arrives in
    // parts.
    QTRY_COMPARE(link.received += link.device->readAll(), QByteArray("HTTP/1.1 503 Service unavailable\r\n\r\n"));
}

void tst_ProxyChannel::servedBodyIsBoundedAndReleasedOnClose()
{
    Link link;
    QVERIFY(link.open());
    // The device reads nothing; the kernel's buffers fill, then the link's.
    link.device->setReadBufferSize(1);
    auto* body = new QBuffer();
    // 64 MiB is far more than the socket buffers usually take, so serving should not finish during
    // the 1.5 seconds of the loop, while most keeps the highest fill seen.
    body->setData(QByteArray(64 * 1024 * 1024, 'b'));
    QVERIFY(body->open(QIODevice::ReadOnly));
    QPointer<QBuffer> file = body;
    link.channel->WriteFromCache(QStringLiteral("http://h/big.bin"), QStringLiteral("GET"), body, 0);
    qint64 most = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        most = qMax(most, link.channel->bytesToWrite());
    }
    QVERIFY(link.channel->IsServingFromCache());
    // A peak of 0 would mean that the link never backed up and the bound was not tried.
    QVERIFY2(most > 0 && most <= 102400, QByteArray::number(most).constData());
    link.channel->close();
    QVERIFY(file.isNull());
}

void tst_ProxyChannel::pageWhenAddressedToItself()
{
    RelayTargetPolicy::Scoped everything([](const QHostAddress&) { return true; });
    TestHttpServer server;
    QVERIFY(server.listen());
    Link link;
    // The channel is given the same address and port that the request names below, which makes the
    // request one to itself. The server really listens there, so the empty request list at the end
    // shows that the page did not come from it.
    QVERIFY(link.open(QHostAddress(QHostAddress::LocalHost).toIPv4Address(), server.port()));
    link.device->write(QStringLiteral("POST http://127.0.0.1:%1/ HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nContent-Length: 0\r\n\r\n")
                           .arg(server.port())
                           .toLatin1());
    QVERIFY(link.waitForClose());
    QVERIFY(link.received.startsWith("HTTP/1.1 200 OK\r\nContent-Length: 175\r\nContent-Type: text/html\r\n"
                                     "Connection: close\r\n\r\n<!DOCTYPE HTML PUBLIC"));
    QCOMPARE(server.requests().size(), 0);
}

QTEST_GUILESS_MAIN(tst_ProxyChannel)
#include "tst_ProxyChannel.moc"
