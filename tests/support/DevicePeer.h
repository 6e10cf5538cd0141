#pragma once
// DevicePeer: tests/peers/device_peer.py, which plays a network-attached
// device's reverse server: the first connection it accepts is the control
// link, on which it writes bytes on command; on every later (relayed) link
// it runs a script: sends a request in pieces, a body or an endless head,
// a tunnel request followed by TLS, then reads the answer fully, slowly or
// not at all, recording the bytes and when and by whom the link was closed.
// It can also refuse further links, drop the control link and hold hundreds
// of links. See the script's own text for the command and script format.
//
// Usage:
//     DevicePeer device;
//     QVERIFY2(device.start(), qPrintable(device.errorText()));
//     ... point the relay at device.host():device.reversePort() ...
//     device.queue({DevicePeer::request("GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n")});
//     QVERIFY(device.sendControl(QByteArray(1, '\x01')));
//     QJsonObject link = device.waitForClosed(0);
//     QCOMPARE(DevicePeer::received(link), expected);
//
// Waiting for the peer runs the caller's event loop, so in-process servers
// of the test keep answering meanwhile. The peer is stopped by its process
// id (see TestProcess).
#include "TestProcess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QTcpSocket;

class DevicePeer : public QObject
{
    Q_OBJECT
public:
    explicit DevicePeer(QObject* parent = nullptr);
    ~DevicePeer() override;

    // Starts the peer listening on host (127.0.0.1, or an address of a
    // network namespace the test made) at a free port.
    bool start(const QString& host = QStringLiteral("127.0.0.1"));
    void stop();
    QString errorText() const { return iError; }
    QString host() const { return iHost; }
    quint16 reversePort() const { return iReversePort; }

    // One command; the answer, or {"ok": false, "error": ...} on a time-out.
    QJsonObject command(const QJsonObject& command, int timeoutMs = 15000);

    bool sendControl(const QByteArray& bytes);
    bool closeControl();
    bool stopListening();
    // Accepts links again (after stopListening), on the same port.
    bool listen();
    bool closeLinks();
    // Closes and forgets every link: the next connection is a control link
    // again (one peer can serve several relays in turn).
    bool reset();
    bool queue(const QJsonArray& scripts);
    QJsonObject state();
    // Waits until the condition holds; the peer's state then (or, after a
    // time-out, with "ok" false).
    QJsonObject wait(const QString& what, const QJsonObject& arguments = QJsonObject(), int timeoutMs = 10000);
    bool waitForLinks(int count, int timeoutMs = 10000);
    // Waits until the peer has taken the control link. A relay is up as
    // soon as its connection is made, before the peer has accepted it; a
    // reset() in between would let that connection, accepted afterwards,
    // pass for the next relay's control link (whose own link then counts
    // as a relayed one). Call it once a relay is up, before anything may
    // reset the peer.
    bool waitForControl(int timeoutMs = 30000);
    // The record of link id once it is closed; "ok" false after a time-out.
    QJsonObject waitForClosed(int id, int timeoutMs = 10000);
    QJsonObject link(int id);

    // A script that sends the text and then reads the whole answer.
    static QJsonObject request(const QByteArray& text);
    // The bytes a link record holds (its first record_limit bytes).
    static QByteArray received(const QJsonObject& link);
    // byte(i) = i % 251, as the peer's "send_pattern" sends.
    static QByteArray pattern(qint64 size);

private:
    TestProcess iProcess;
    QTcpSocket* iCommands = nullptr;
    QByteArray iBuffer;
    QString iHost;
    quint16 iReversePort = 0;
    QString iError;
};
