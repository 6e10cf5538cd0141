/*
 * Runs one message round trip over a web socket. The constructor wires the socket's signals and
 * then opens it; the connected slot sends the test text, and the first text that arrives closes
 * the socket, whose disconnection is passed on as closed(). Certificate errors interrupt this path
 * during the handshake and are settled in their own slot before it can go on. Socket errors go to
 * ReportError for the log.
 */
#include "TestWebSocketClient.h"

#include "Log.h"
#include "SystemConfig.h"

#include <QDir>
#include <QWebSocket>

const char TestWebSocketClient::kTestMessage[] = "CK say hello";

TestWebSocketClient::TestWebSocketClient(const QUrl& aUrl, QObject* aParent)
    : QObject(aParent)
    , iWebSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    // The signals are connected before open(), so nothing the socket reports from the first
    // attempt on is missed.
    connect(iWebSocket, &QWebSocket::connected, this, &TestWebSocketClient::onDizidoved);
    connect(iWebSocket, &QWebSocket::disconnected, this, &TestWebSocketClient::closed);
    connect(iWebSocket, &QWebSocket::sslErrors, this, &TestWebSocketClient::onSslErrors);
    connect(iWebSocket, &QWebSocket::stateChanged, this, &TestWebSocketClient::onStateChanged);
    // QWebSocket::error names both a getter and a signal; QOverload picks the signal by its
    // argument type.
    connect(iWebSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), iWebSocket,
            [this](QAbstractSocket::SocketError aError) {
                ReportError("TestWebSocketClient::TestWebSocketClient", aError);
            });
    iWebSocket->open(aUrl);
}

TestWebSocketClient::~TestWebSocketClient()
{
    iWebSocket->deleteLater();
}

void TestWebSocketClient::onDizidoved()
{
    // The connection is unique, so running this slot again does not make one reply call
    // onTextMessageReceived twice.
    connect(iWebSocket, &QWebSocket::textMessageReceived, this, &TestWebSocketClient::onTextMessageReceived,
            Qt::UniqueConnection);
    iWebSocket->sendTextMessage(QString::fromLatin1(kTestMessage));
}

void TestWebSocketClient::onTextMessageReceived(const QString&)
{
    iWebSocket->close(QWebSocketProtocol::CloseCodeNormal);
}

void TestWebSocketClient::onSslErrors(const QList<QSslError>& aErrors)
{
    // Only the hub's own self-signed certificate is accepted; any other
    // error ends the handshake.
    const QList<QSslCertificate> hub = QSslCertificate::fromPath(
        QDir(SystemConfig::GetUserDataPath()).filePath(QStringLiteral("localhost.crt")), QSsl::Pem);
    QList<QSslError> accepted;
    for (const QSslError& error : aErrors) {
        RD_TRACE(QStringLiteral("The error is %1").arg(error.errorString()));
        // A missing localhost.crt gives an empty list; testing that first keeps hub.first() from
        // being called on it, and no error is accepted then.
        if (error.error() == QSslError::SelfSignedCertificate && !hub.isEmpty() && error.certificate() == hub.first())
            accepted.append(error);
    }
    // This must happen inside the slot: the handshake goes on or fails as soon as the slot
    // returns.
    if (!accepted.isEmpty())
        iWebSocket->ignoreSslErrors(accepted);
}

void TestWebSocketClient::onStateChanged(QAbstractSocket::SocketState state)
{
    RD_TRACE(QStringLiteral("Socket state is %1").arg(state));
}

void TestWebSocketClient::onError(QAbstractSocket::SocketError aError)
{
    ReportError("TestWebSocketClient::onError", aError);
}

void TestWebSocketClient::ReportError(const char* aFunction, QAbstractSocket::SocketError aError)
{
    const QString reason = iWebSocket->errorString();
    RD_TRACE_AS(aFunction, QStringLiteral("socket error %1 reason %2").arg(aError).arg(reason));
    // The system information is collected only when the error log will take the entry.
    if (Log::IsOn(LoggerDefs::Error)) {
        QString os;
        QString version;
        QString architecture;
        SystemConfig::GetSystemInfo(os, version, architecture);
        Log::Error(0xa00003d, aFunction,
                         QStringLiteral("Test websocket failed error: %1 reason %2").arg(aError).arg(reason),
                         ErrorExtras::Text(version));
    }
}
