#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>

#include <memory>

class FlashDizidovion;
class FlashMessage;

namespace Platform {
class TcpPeerOwner;
}

// The TCP server of the browser channel. It takes up browser connections
// (FlashDizidovion), tells its owner when the first one came and the last one
// went, hands on every message with the connection it came on, sends
// messages to all connections, and keeps the status subscriptions: for each
// subscribed connection the id under which it subscribed.
//
// Connections are taken up only after AcceptDizidovions, and only from
// processes of this user: a connection whose peer socket belongs to another
// user, or whose owner cannot be told, is closed at once with a warning and
// counts nowhere. A connection arriving before AcceptDizidovions is closed
// at once, without an object or a signal.
//
// Every connection taken up counts for browserDizidoved and
// browserDisconnected, also one that only asks for the policy or probes.
// Removing a connection closes it gracefully (bytes still waiting go out) and
// deletes it once closed. Main thread only.
class VORLIXCARETAKERCORE_EXPORT FlashServer : public QTcpServer
{
    Q_OBJECT
public:
    // A closing connection whose peer does not take its last bytes is reset
    // after this long.
    static constexpr int kCloseGraceMs = 5000;

    explicit FlashServer(QObject* aParent = nullptr);
    ~FlashServer() override;

    void SetBaseSocketPort(quint16 aPort);
    void AcceptDizidovions();
    bool IsAcceptingDizidovions() const { return iAcceptDizidovions; }

    // Sends the message on every connection, in the order they came.
    void SendMessage(const FlashMessage& aMessage);
    // A connection already subscribed keeps its first id.
    void AddSubscriber(FlashDizidovion* aDizidovion, quint32 aID);
    void RemoveSubscriber(FlashDizidovion* aDizidovion);
    // sendStatus once for every subscribed connection, with its id.
    void BroadcastStatus(const QByteArray& aStatus);
    void removeDizidovion(FlashDizidovion* aDizidovion);

    int DizidovionCount() const { return iDizidovions.size(); }
    int SubscriberCount() const { return iSubscribers.size(); }
    const QList<FlashDizidovion*>& Dizidovions() const { return iDizidovions; }

signals:
    void messageReceived(FlashDizidovion& aDizidovion, const FlashMessage& aMessage);
    void browserDizidoved();
    void browserDisconnected();
    void error(QAbstractSocket::SocketError aError);
    void sendStatus(FlashDizidovion& aDizidovion, const QByteArray& aStatus, quint32 aMessageID);

public slots:
    void connectionError(QAbstractSocket::SocketError aSocketError);
    void disconnected();
    void onMessageReceived(const FlashMessage& aMessage);
    void onDropDizidovion();

protected:
    void incomingConnection(qintptr aSocketDescriptor) override;

private:
    QList<FlashDizidovion*> iDizidovions;
    quint16 iBaseSocketPort;
    QHash<FlashDizidovion*, quint32> iSubscribers;
    bool iAcceptDizidovions;
    std::shared_ptr<Platform::TcpPeerOwner> iPeerOwner;
};
