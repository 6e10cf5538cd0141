/*
 * Carries QWebChannel messages over web sockets. The server wraps each accepted socket in a
 * transport that is its own child, connects it to the channel and then announces it. Incoming text
 * is parsed and handed on by messageReceived; outgoing objects pass through sendMessage. The child
 * list doubles as the client list, so a transport that deletes itself on disconnect drops out of
 * it without further bookkeeping.
 */
#include "WebSocketTransport.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebSocket>
#include <QWebSocketServer>

WebSocketTransport::WebSocketTransport(QWebSocket* aSocket, QObject* aParent)
    : QWebChannelAbstractTransport(aParent)
    , iSocket(aSocket)
{
    // Until now the socket belongs to the QWebSocketServer; from here it is deleted together with
    // the transport.
    aSocket->setParent(this);
    connect(aSocket, &QWebSocket::textMessageReceived, this, &WebSocketTransport::onTextMessage);
    // Deferred, because the signal comes from the transport's own child, which must not be
    // destroyed while it is still emitting.
    connect(aSocket, &QWebSocket::disconnected, this, &QObject::deleteLater);
}

WebSocketTransport::~WebSocketTransport() = default;

void WebSocketTransport::sendMessage(const QJsonObject& aMessage)
{
    if (!iSocket || iSocket->state() != QAbstractSocket::ConnectedState)
        return;
    iSocket->sendTextMessage(QString::fromUtf8(QJsonDocument(aMessage).toJson(QJsonDocument::Compact)));
}

void WebSocketTransport::onTextMessage(const QString& aText)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(aText.toUtf8(), &error);
    // Valid JSON can still be refused here: "[1]" parses without error but is an array.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning("WebSocketTransport: dropping a frame that is no JSON object: %s", qPrintable(error.errorString()));
        return;
    }
    emit messageReceived(document.object(), this);
}

WebSocketChannelServer::WebSocketChannelServer(QWebChannel* aChannel, QObject* aParent)
    : QObject(aParent)
    , iChannel(aChannel)
    , iServer(new QWebSocketServer(QStringLiteral("test web channel"), QWebSocketServer::NonSecureMode, this))
{
    connect(iServer, &QWebSocketServer::newConnection, this, &WebSocketChannelServer::onNewConnection);
}

WebSocketChannelServer::~WebSocketChannelServer() = default;

bool WebSocketChannelServer::Listen()
{
    return iServer->listen(QHostAddress::LocalHost, 0);
}

quint16 WebSocketChannelServer::Port() const
{
    return iServer->serverPort();
}

QUrl WebSocketChannelServer::Url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(Port()));
}

QList<WebSocketTransport*> WebSocketChannelServer::Transports() const
{
    return findChildren<WebSocketTransport*>(QString(), Qt::FindDirectChildrenOnly);
}

void WebSocketChannelServer::onNewConnection()
{
    // Takes every waiting socket, not just one per signal.
    while (QWebSocket* socket = iServer->nextPendingConnection()) {
        // Connected before the signal, so a receiver of clientConnected gets a transport the
        // channel already serves.
        auto* transport = new WebSocketTransport(socket, this);
        iChannel->connectTo(transport);
        emit clientConnected(transport);
    }
}
