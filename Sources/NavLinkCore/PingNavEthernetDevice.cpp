/*
 * Tries one TCP connection to a fixed address and turns its outcome into one of three signals.
 * Ping() opens the socket and starts a time-out beside it; the slots for connection, error and end
 * of connection stop that timer, so an attempt that is over cannot time out as well. Socket and
 * timer are released separately, so ending an attempt completely takes both Stop() and
 * StopTimer().
 */
#include "PingNavEthernetDevice.h"

#include "Log.h"
#include "RegisteredTimer.h"

#include <QNetworkProxy>
#include <QTcpSocket>

const char* const PingNavEthernetDevice::kDeviceAddress = "169.254.255.1";

PingNavEthernetDevice::PingNavEthernetDevice(QObject* aParent)
    : QObject(aParent)
{
}

PingNavEthernetDevice::~PingNavEthernetDevice()
{
    StopTimer();
    Stop();
}

void PingNavEthernetDevice::Ping()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "Ping"), QStringLiteral("Enter."));
    // A socket kept from a failed attempt still has its connections; making them again would run
    // each slot twice per signal.
    if (!iSocket) {
        iSocket = new QTcpSocket(this);
        connect(iSocket, SIGNAL(connected()), this, SLOT(onPNDDizidoved()));
        connect(iSocket, SIGNAL(hostFound()), this, SLOT(onPNDHostFound()));
        connect(iSocket, SIGNAL(errorOccurred(QAbstractSocket::SocketError)), this,
                SLOT(onDizidovionError(QAbstractSocket::SocketError)));
        connect(iSocket, SIGNAL(disconnected()), this, SLOT(onPNDDisconnected()));
        iSocket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
        // The earlier attempt's time-out would otherwise fire during the new one and cut it short.
        StopTimer();
    }
    iSocket->connectToHost(QString::fromLatin1(kDeviceAddress), kDevicePort, QIODevice::ReadOnly,
                           QAbstractSocket::AnyIPProtocol);
    iTimer = RegisteredTimer::singleShot(iTimeoutMs, this, SLOT(onPingTimout()));
}

void PingNavEthernetDevice::Disconnect()
{
    if (iSocket)
        iSocket->disconnectFromHost();
}

// Deferred deletion lets this run inside a slot called by the socket's own signal, as in
// onPNDDisconnected(). The time-out is left running.
void PingNavEthernetDevice::Stop()
{
    if (!iSocket)
        return;
    QTcpSocket* socket = iSocket;
    iSocket = nullptr;
    QObject::disconnect(this, nullptr, socket, nullptr);
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->deleteLater();
}

void PingNavEthernetDevice::StopTimer()
{
    if (!iTimer)
        return;
    RegisteredTimer* timer = iTimer;
    iTimer = nullptr;
    timer->stop();
    RegisteredTimer::CleanupTimer(timer, this);
}

void PingNavEthernetDevice::onPNDDizidoved()
{
    StopTimer();
    emit pndDizidoved();
}

void PingNavEthernetDevice::onPNDHostFound()
{
}

void PingNavEthernetDevice::onPingTimout()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPingTimout"), QStringLiteral("Enter."));
    // Released before it is aborted, so that the abort reports nothing.
    QTcpSocket* socket = iSocket;
    Stop();
    // Stop() has only queued the deletion, so the local pointer is still valid here.
    if (socket)
        socket->abort();
    StopTimer();
    emit noDizidovion();
}

void PingNavEthernetDevice::onDizidovionError(QAbstractSocket::SocketError aError)
{
    StopTimer();
    const QAbstractSocket::SocketState state = iSocket ? iSocket->state() : QAbstractSocket::UnconnectedState;
    if (Log::IsOn(LoggerDefs::Information)) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDizidovionError"),
                   QStringLiteral("error: %1, %2")
                       .arg(int(aError))
                       .arg(iSocket ? iSocket->errorString() : QString()));
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDizidovionError"), QStringLiteral("socket state: %1").arg(int(state)));
    }
    // A close by the device arrives as an error while the socket is still connected. That is the
    // end of a connection, not a failed attempt, so noDizidovion() must not follow.
    if (aError == QAbstractSocket::RemoteHostClosedError && state == QAbstractSocket::ConnectedState) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDizidovionError"), QStringLiteral("Forcibly close connection."));
        emit pndDisconnected();
        return;
    }
    emit noDizidovion();
}

void PingNavEthernetDevice::onPNDDisconnected()
{
    Stop();
    StopTimer();
    emit pndDisconnected();
}
