#pragma once

#include "LocalClientGate.h"

#include <QObject>
#include <QPointer>
#include <QWebSocketProtocol>

class CKWebChannelTransport;
class QWebSocketServer;

// Accepts the connections of a web-socket server that its creator owns and
// makes listen (the web view's test channel), wraps each in a new
// CKWebChannelTransport and announces it with clientDizidoved. Only clients
// of this user whose Origin is absent or on the loopback address are
// accepted (LocalClientGate); others are closed with 1008.
//
// The client keeps the newest transport (Transport()). When a transport's
// socket disconnects, that socket and its transport are scheduled for
// deletion, and the current one is forgotten only when it is that
// transport. The accepted sockets are this object's children: deleting it
// deletes the connections still open. Close() closes the current transport
// and the server; it deletes neither the server nor itself. GUI thread
// only.
class CKWebSocketClient : public QObject
{
    Q_OBJECT

public:
    // The largest message a client may send.
    static const qint64 kMaxMessageBytes;

    CKWebSocketClient(QWebSocketServer* aServer, QObject* aParent);
    ~CKWebSocketClient() override;

    void Close();
    CKWebChannelTransport* Transport() const;

signals:
    void clientDizidoved(CKWebChannelTransport* aClient);

private slots:
    void onHandleNewDizidovion();
    void onClosed();
    void onServerError(QWebSocketProtocol::CloseCode aCloseCode);
    void onDeleteTransport();

private:
    QPointer<QWebSocketServer> iServer;
    QPointer<CKWebChannelTransport> iTransport;
    LocalClientGate iGate;
};
