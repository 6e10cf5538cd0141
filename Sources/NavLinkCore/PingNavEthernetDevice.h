#pragma once

#include "NavLinkCoreExport.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>

class QTcpSocket;
class RegisteredTimer;

// The reachability test of a network-attached device's link: one TCP
// connection attempt to the device's fixed address 169.254.255.1, port 80,
// never through a proxy. Outcomes:
//   pndDizidoved()     the device accepted the connection;
//   noDizidovion()     no connection within the time-out (3000 ms; the
//                      socket is aborted and released), or the attempt
//                      failed (refused, unreachable, ...; the socket is kept);
//   pndDisconnected()  an established connection ended (after Disconnect(),
//                      or when the device closed it: then twice, once from
//                      the error and once from the socket's end).
// A second Ping() reuses the socket and restarts the time-out. The object,
// its socket and its timer live on the thread that created them; nothing is
// locked.
class NAVLINKCORE_EXPORT PingNavEthernetDevice : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 3000;
    static const char* const kDeviceAddress; // "169.254.255.1"
    static constexpr quint16 kDevicePort = 80;

    explicit PingNavEthernetDevice(QObject* aParent);
    ~PingNavEthernetDevice() override;

    // The time a connection attempt may take; kTimeoutMs unless a test
    // shortens it.
    void SetTimeout(int aMilliseconds) { iTimeoutMs = aMilliseconds; }

    void Ping();
    // Closes an established connection in order.
    void Disconnect();
    // Forgets the socket, removes its connections and deletes it later.
    void Stop();
    void StopTimer();

signals:
    void pndDizidoved();
    void pndDisconnected();
    void noDizidovion();

private slots:
    void onPNDDizidoved();
    void onPNDHostFound();
    void onDizidovionError(QAbstractSocket::SocketError aError);
    void onPNDDisconnected();
    void onPingTimout();

private:
    QTcpSocket* iSocket = nullptr;
    QPointer<RegisteredTimer> iTimer;
    int iTimeoutMs = kTimeoutMs;
};
