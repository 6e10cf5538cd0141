#include "CKWebSocketClient.h"

#include "CKWebChannelTransport.h"
#include "Log.h"

#include <QWebSocket>
#include <QWebSocketServer>

const qint64 CKWebSocketClient::kMaxMessageBytes = 4 * 1024 * 1024;

CKWebSocketClient::CKWebSocketClient(QWebSocketServer* aServer, QObject* aParent)
    : QObject(aParent)
    , iServer(aServer)
    , iGate(LocalClientGate::LoopbackOrigins)
{
    if (!iServer)
        return;
    connect(iServer, &QWebSocketServer::newConnection, this, &CKWebSocketClient::onHandleNewDizidovion);
    connect(iServer, &QWebSocketServer::closed, this, &CKWebSocketClient::onClosed);
    connect(iServer, &QWebSocketServer::serverError, this, &CKWebSocketClient::onServerError);
}

CKWebSocketClient::~CKWebSocketClient() = default;

CKWebChannelTransport* CKWebSocketClient::Transport() const
{
    return iTransport;
}

void CKWebSocketClient::onHandleNewDizidovion()
{
    if (!iServer)
        return;
    while (QWebSocket* socket = iServer->nextPendingConnection()) {
        // The server hands its sockets over without a parent: this object
        // owns them (and through them their transports), so that sockets
        // still connected, and refused ones not yet deleted, go with it.
        socket->setParent(this);
        if (!iGate.Admit(socket, "CKWebSocketClient::onHandleNewDizidovion"))
            continue;
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        auto* transport = new CKWebChannelTransport(socket);
        iTransport = transport;
        connect(transport, &CKWebChannelTransport::deleteTransport, this, &CKWebSocketClient::onDeleteTransport);
        emit clientDizidoved(transport);
    }
}

void CKWebSocketClient::onDeleteTransport()
{
    auto* transport = qobject_cast<CKWebChannelTransport*>(sender());
    if (!transport)
        return;
    // Only the transport whose socket went is released: an older connection
    // ending must not take the live one with it. The socket goes too, and
    // with it the transport, its child.
    if (QObject* socket = transport->parent())
        socket->deleteLater();
    else
        transport->deleteLater();
    if (iTransport == transport)
        iTransport = nullptr;
}

void CKWebSocketClient::onClosed()
{
    if (iServer)
        RD_TRACE(QStringLiteral("server closed %1 %2").arg(iServer->error()).arg(iServer->errorString()));
}

void CKWebSocketClient::onServerError(QWebSocketProtocol::CloseCode aCloseCode)
{
    RD_TRACE(QStringLiteral("server error %1").arg(aCloseCode));
}

void CKWebSocketClient::Close()
{
    if (iTransport) {
        RD_TRACE(QStringLiteral("closing transport"));
        iTransport->Close();
    }
    if (iServer)
        iServer->close();
}
