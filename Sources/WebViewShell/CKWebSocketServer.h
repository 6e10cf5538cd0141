#pragma once

#include "LocalClientGate.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QUrl>
#include <QWebSocketProtocol>

class QWebSocket;
class QWebSocketServer;

// The local message hub for a browser page: a web-socket server on
// 127.0.0.1 at a port the system picks that sends every text or binary
// message a client sends to every connected client, the sender included, in
// the order the clients arrived. Messages are passed on unchanged (binary
// stays binary); a message above kMaxMessageBytes ends its sender's
// connection.
//
// Only clients of this user whose Origin is absent or allowed (AllowOrigin:
// the page's own origins) join; others are closed with 1008 before they
// join (LocalClientGate).
//
// Listen(true) serves TLS with the certificate and key "localhost.crt" and
// "localhost.key" of the user-data folder; the key must be a regular file of
// this user readable by no one else, otherwise Listen(true) fails. Nothing
// secret is built in.
//
// Close() closes every client with 1000 and stops listening. closed() comes
// when the server has stopped, and again each time the last client leaves a
// stopped hub; CanDeleteServer() tells whether no client is left. Clients
// are deleted (deferred) when their disconnection is handled; the hub owns
// them, so deleting the hub deletes the clients still connected. GUI thread
// only.
class CKWebSocketServer : public QObject
{
    Q_OBJECT

public:
    // Where the hubs the controller makes listen; tests point the port at
    // one that is taken to see a hub fail.
    struct Endpoint
    {
        quint16 port = 0;
    };
    static void SetEndpoint(const Endpoint& aEndpoint);
    static Endpoint CurrentEndpoint();

    // The largest message a client may send.
    static const qint64 kMaxMessageBytes;

    explicit CKWebSocketServer(QObject* aParent);
    ~CKWebSocketServer() override;

    bool Listen(bool aSecure);
    void Close();
    bool CanDeleteServer() const;
    QWebSocketProtocol::CloseCode Error() const;
    QUrl ServerUrl() const;
    quint16 Port() const;
    bool IsListening() const;

    // Admits clients whose Origin is this URL's (scheme, host, port).
    void AllowOrigin(const QUrl& aUrl);

signals:
    void closed();

private slots:
    void onNewDizidovion();
    void onProcessTextMessage(const QString& aMessage);
    void onProcessBinaryMessage(const QByteArray& aMessage);
    void onAcceptError(QAbstractSocket::SocketError aSocketError);
    void onSocketDisconnected();
    void onSslErrors(const QList<QSslError>& errors);
    void onServerError(QWebSocketProtocol::CloseCode aCloseCode);
    void onPeerVerifyError(const QSslError& aError);

private:
    bool ConfigureTls();

    QWebSocketServer* iServer;
    QList<QWebSocket*> iClients;
    LocalClientGate iGate;
};
