/*
 * Carries web-channel messages between JSON objects and the text of one socket. Incoming text is
 * parsed and emitted together with this transport, so that the channel knows which client to
 * answer, and replies return through sendMessage(). Close() clears iSocket, which the other
 * methods test before use.
 */
#include "CKWebChannelTransport.h"

#include "Log.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QWebSocket>

namespace {

// A dropped message is logged up to this many characters.
const int kLoggedMessageLength = 1024;

} // namespace

CKWebChannelTransport::CKWebChannelTransport(QWebSocket* aSocket)
    : QWebChannelAbstractTransport(aSocket)
    , iSocket(aSocket)
{
    connect(iSocket, &QWebSocket::textMessageReceived, this, &CKWebChannelTransport::onTextMessageReceived);
    connect(iSocket, &QWebSocket::disconnected, this, &CKWebChannelTransport::onDisconnected);
    // QWebSocket::error names both a getter and a signal, so QOverload picks the signal by its
    // argument.
    connect(iSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), iSocket,
            [](QAbstractSocket::SocketError aError) {
                RD_TRACE_AS("CKWebChannelTransport::CKWebChannelTransport",
                            QStringLiteral("socket error %1").arg(aError));
            });
}

CKWebChannelTransport::~CKWebChannelTransport() = default;

void CKWebChannelTransport::sendMessage(const QJsonObject& aMessage)
{
    const QString text = QString::fromUtf8(QJsonDocument(aMessage).toJson(QJsonDocument::Compact));
    if (iSocket)
        iSocket->sendTextMessage(text);
}

void CKWebChannelTransport::onTextMessageReceived(const QString& aMessage)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(aMessage.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        RD_WARNING(QStringLiteral("Failed to parse text message as JSON object: %1 Error is %2")
                       .arg(aMessage.left(kLoggedMessageLength), error.errorString()));
        return;
    }
    // Parsing without an error is not enough: the text [1,2] is valid JSON but an array.
    if (!document.isObject()) {
        RD_WARNING(QStringLiteral("Received JSON message that is not an object: %1").arg(aMessage.left(kLoggedMessageLength)));
        return;
    }
    emit messageReceived(document.object(), this);
}

void CKWebChannelTransport::onDisconnected()
{
    // The pointer is null if this signal arrives after Close(); the owner is told either way.
    if (iSocket)
        RD_TRACE(QStringLiteral("socket error %1 %2").arg(iSocket->error()).arg(iSocket->errorString()));
    emit deleteTransport();
}

void CKWebChannelTransport::Close()
{
    if (!iSocket)
        return;
    iSocket->abort();
    iSocket->close(QWebSocketProtocol::CloseCodeNormal);
    // Deletion is deferred because the socket is this object's parent: deleting it directly would
    // destroy the transport while Close() is still running.
    iSocket->deleteLater();
    iSocket = nullptr;
}
