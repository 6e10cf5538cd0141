#pragma once

#include <QJsonObject>
#include <QWebChannelAbstractTransport>

class QWebSocket;

// A web-channel transport over one web socket: each incoming text message is
// one JSON object of the channel's protocol (messageReceived); each outgoing
// object goes out as one text message of compact JSON. Messages are neither
// looked into nor changed. Text that is no JSON, or JSON that is no object,
// is dropped with a Warning.
//
// The socket is the transport's parent: deleting the socket deletes the
// transport. Close() ends the connection and schedules the socket's
// deletion; from then on nothing is sent. deleteTransport() is emitted when
// the socket reports its disconnection. GUI thread only.
class CKWebChannelTransport : public QWebChannelAbstractTransport
{
    Q_OBJECT

public:
    explicit CKWebChannelTransport(QWebSocket* aSocket);
    ~CKWebChannelTransport() override;

    void sendMessage(const QJsonObject& aMessage) override;
    // Aborts the connection, closes the socket (1000) and schedules its
    // deletion; nothing when the socket is already gone.
    void Close();

signals:
    void deleteTransport();

private slots:
    void onTextMessageReceived(const QString& aMessage);
    void onDisconnected();

private:
    QWebSocket* iSocket;
};
