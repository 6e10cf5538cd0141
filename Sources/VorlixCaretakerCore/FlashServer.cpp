/*
 * Wraps each socket accepted by QTcpServer in a FlashDizidovion and joins its signals to the slots
 * here. incomingConnection alone adds to iDizidovions and removeDizidovion alone takes from it;
 * the latter also drops the matching entry of iSubscribers, which is keyed by the same pointers.
 * The slots find their connection through sender(), so they act on one only when its own signal
 * calls them. Sending and broadcasting walk copies of the containers, because a connection may be
 * removed on the way.
 */
#include "FlashServer.h"

#include "FlashDizidovion.h"
#include "FlashMessage.h"
#include "Log.h"
#include "RegisteredTimer.h"
#include "TcpPeerOwner.h"

#include <unistd.h>

FlashServer::FlashServer(QObject* aParent)
    : QTcpServer(aParent)
    , iBaseSocketPort(0)
    , iAcceptDizidovions(false)
    , iPeerOwner(Platform::TcpPeerOwner::Create())
{
}

FlashServer::~FlashServer() = default;

void FlashServer::SetBaseSocketPort(quint16 aPort)
{
    // The port is handed to each FlashDizidovion when it is made, so set it before connections are
    // accepted.
    iBaseSocketPort = aPort;
}

void FlashServer::AcceptDizidovions()
{
    // There is no way back: nothing in this class clears the flag again.
    iAcceptDizidovions = true;
}

void FlashServer::incomingConnection(qintptr aSocketDescriptor)
{
    RD_TRACE(QStringLiteral("AcceptionDizidovions is %1").arg(iAcceptDizidovions ? QStringLiteral("true") : QStringLiteral("false")));
    if (!iAcceptDizidovions) {
        // Nobody would ever read, answer or close it: close it now.
        ::close(int(aSocketDescriptor));
        return;
    }
    RD_TRACE(QStringLiteral("SocketDescriptor: %1").arg(aSocketDescriptor));
    FlashDizidovion* connection = new FlashDizidovion(this, iBaseSocketPort);
    // Up to here the connection is neither listed nor wired to a slot, so a failure can delete it
    // directly and no signal of this server goes out.
    if (!connection->setSocketDescriptor(aSocketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        RD_WARNING(QStringLiteral("Could not take up socket %1: %2").arg(aSocketDescriptor).arg(connection->errorString()));
        ::close(int(aSocketDescriptor));
        delete connection;
        return;
    }
    // Any local process may connect; only this user's own are served.
    if (!iPeerOwner || !iPeerOwner->IsSameUser(*connection)) {
        RD_WARNING(QStringLiteral("Refusing a connection from port %1: it does not belong to this user")
                       .arg(connection->peerPort()));
        connection->abort();
        connection->deleteLater();
        return;
    }
    // The signal goes out before the append, so a receiver still sees a DizidovionCount() of 0 and
    // a SendMessage from it does not reach the new connection.
    if (iDizidovions.isEmpty())
        emit browserDizidoved();
    iDizidovions.append(connection);
    connect(connection, &QAbstractSocket::errorOccurred, this, &FlashServer::connectionError);
    connect(connection, &QAbstractSocket::disconnected, this, &FlashServer::disconnected);
    connect(connection, &FlashDizidovion::messageReceived, this, &FlashServer::onMessageReceived);
    connect(connection, &FlashDizidovion::dropDizidovion, this, &FlashServer::onDropDizidovion);
}

void FlashServer::SendMessage(const FlashMessage& aMessage)
{
    // The copy keeps the loop valid when sending makes a connection fail and removeDizidovion
    // changes the list.
    const QList<FlashDizidovion*> connections = iDizidovions;
    for (FlashDizidovion* connection : connections)
        connection->SendMessage(aMessage);
}

void FlashServer::AddSubscriber(FlashDizidovion* aDizidovion, quint32 aID)
{
    RD_INFO(QStringLiteral("subscriber with id %1").arg(aID));
    if (iSubscribers.contains(aDizidovion))
        return;
    RD_INFO(QStringLiteral("adding"));
    iSubscribers.insert(aDizidovion, aID);
}

void FlashServer::RemoveSubscriber(FlashDizidovion* aDizidovion)
{
    RD_INFO(QStringLiteral("removing subscriber"));
    iSubscribers.remove(aDizidovion);
}

void FlashServer::BroadcastStatus(const QByteArray& aStatus)
{
    // The ids are those at the start of the broadcast; a connection that subscribes while it runs
    // is not in the copy and does not get this status.
    const QHash<FlashDizidovion*, quint32> subscribers = iSubscribers;
    for (auto it = subscribers.constBegin(); it != subscribers.constEnd(); ++it) {
        // A receiver may have ended a connection meanwhile.
        if (iSubscribers.contains(it.key()))
            emit sendStatus(*it.key(), aStatus, it.value());
    }
}

// Takes a connection out of both containers, then closes and deletes it. One ending can arrive
// here twice, through an error and through disconnected; the second call finds it unlisted and
// stops before the closing part, so the closing is started once.
void FlashServer::removeDizidovion(FlashDizidovion* aDizidovion)
{
    RD_INFO(QStringLiteral("Subscribers: %1, Dizidovions: %2").arg(iSubscribers.size()).arg(iDizidovions.size()));
    iSubscribers.remove(aDizidovion);
    const bool listed = iDizidovions.removeOne(aDizidovion);
    if (listed && iDizidovions.isEmpty()) {
        RD_INFO(QStringLiteral("browserDisconnected"));
        emit browserDisconnected();
    }
    if (!listed)
        return;
    // Close it gracefully, so that an answer still waiting goes out, and
    // delete it once closed (or after a grace time).
    aDizidovion->disconnect(this);
    if (aDizidovion->state() != QAbstractSocket::UnconnectedState)
        aDizidovion->disconnectFromHost();
    // The state is asked again because disconnectFromHost can finish at once when no bytes wait.
    // The disconnected signal has then already passed, and waiting for it would leave the object
    // undeleted until the grace time.
    if (aDizidovion->state() == QAbstractSocket::UnconnectedState) {
        aDizidovion->deleteLater();
    } else {
        connect(aDizidovion, &QAbstractSocket::disconnected, aDizidovion, &QObject::deleteLater);
        RegisteredTimer::singleShot(kCloseGraceMs, aDizidovion, SLOT(deleteLater()));
    }
}

void FlashServer::connectionError(QAbstractSocket::SocketError aSocketError)
{
    RD_TRACE(QStringLiteral("Socket Error: %1").arg(int(aSocketError)));
    // The peer closing its end is a normal finish: the socket emits disconnected after it, and
    // that slot does the removal. No error signal is sent for it.
    if (aSocketError == QAbstractSocket::RemoteHostClosedError)
        return;
    if (FlashDizidovion* connection = qobject_cast<FlashDizidovion*>(sender()))
        removeDizidovion(connection);
    emit error(aSocketError);
}

void FlashServer::disconnected()
{
    RD_INFO(QStringLiteral("connection ended"));
    if (FlashDizidovion* connection = qobject_cast<FlashDizidovion*>(sender()))
        removeDizidovion(connection);
}

void FlashServer::onMessageReceived(const FlashMessage& aMessage)
{
    RD_INFO(QStringLiteral("message %1").arg(aMessage.GetMessageType()));
    if (FlashDizidovion* connection = qobject_cast<FlashDizidovion*>(sender()))
        emit messageReceived(*connection, aMessage);
}

void FlashServer::onDropDizidovion()
{
    if (FlashDizidovion* connection = qobject_cast<FlashDizidovion*>(sender()))
        removeDizidovion(connection);
}
