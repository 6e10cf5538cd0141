/*
 * Relays each client message to all connected clients and manages the listening server behind
 * them. Listen() creates the server on first use, loads the TLS files in secure mode and wires the
 * signals; onNewDizidovion() then passes each socket through the gate before it enters iClients.
 * That list drives both the broadcasts and CanDeleteServer(), and a client leaves it only when its
 * disconnection is handled, so shutting down continues after Close() returns.
 */
#include "CKWebSocketServer.h"

#include "Log.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>

#include <unistd.h>

namespace {

// One value shared by all hubs in the process. Members of the class must write ::Endpoint(),
// because the plain name means the nested struct there.
CKWebSocketServer::Endpoint& Endpoint()
{
    static CKWebSocketServer::Endpoint endpoint;
    return endpoint;
}

// A file that can't be opened yields empty data, from which ConfigureTls() gets no certificate or
// a null key and so fails.
QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly)) {
        RD_WARNING_AS("CKWebSocketServer::Listen", QStringLiteral("failed to open file %1").arg(aPath));
        return QByteArray();
    }
    return file.readAll();
}

// The key must be this user's own regular file that no one else may read.
bool KeyFileIsPrivate(const QString& aPath)
{
    const QFileInfo info(aPath);
    // The link test is needed as well, because isFile() is also true for a link to a regular file.
    if (!info.exists() || info.isSymLink() || !info.isFile())
        return false;
    // Any single one of these bits refuses the key: mode 0600 passes, 0640 fails on ReadGroup.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther;
    return (info.permissions() & others) == 0 && info.ownerId() == ::getuid();
}

} // namespace

// 4194304 bytes, set on each admitted socket for whole messages and for single frames.
const qint64 CKWebSocketServer::kMaxMessageBytes = 4 * 1024 * 1024;

// Listen() reads the port when it is called, so a hub already listening keeps the port it has.
void CKWebSocketServer::SetEndpoint(const Endpoint& aEndpoint)
{
    ::Endpoint() = aEndpoint;
}

CKWebSocketServer::Endpoint CKWebSocketServer::CurrentEndpoint()
{
    return ::Endpoint();
}

CKWebSocketServer::CKWebSocketServer(QObject* aParent)
    : QObject(aParent)
    , iServer(nullptr)
    , iGate(LocalClientGate::ListedOrigins)
{
}

CKWebSocketServer::~CKWebSocketServer()
{
    if (iServer) {
        iServer->deleteLater();
        iServer = nullptr;
    }
}

void CKWebSocketServer::AllowOrigin(const QUrl& aUrl)
{
    iGate.AllowOrigin(aUrl);
}

bool CKWebSocketServer::ConfigureTls()
{
    const QDir folder(SystemConfig::GetUserDataPath());
    const QString certificatePath = folder.filePath(QStringLiteral("localhost.crt"));
    const QString keyPath = folder.filePath(QStringLiteral("localhost.key"));
    // A missing key passes this test; ReadFile() then logs it and the null-key check below ends
    // the attempt.
    if (QFileInfo::exists(keyPath) && !KeyFileIsPrivate(keyPath)) {
        RD_WARNING_AS("CKWebSocketServer::Listen",
                      QStringLiteral("the key %1 may be read by others or is not the user's own; not serving TLS")
                          .arg(keyPath));
        return false;
    }
    const QByteArray certificateData = ReadFile(certificatePath);
    const QByteArray keyData = ReadFile(keyPath);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(certificateData, QSsl::Pem);
    // QSslKey has to be told the algorithm and is null when the data does not match, so RSA is
    // tried first and then elliptic curve.
    QSslKey key(keyData, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray());
    if (key.isNull())
        key = QSslKey(keyData, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey, QByteArray());
    if (certificates.isEmpty() || key.isNull())
        return false;
    // Starting from the server's own configuration keeps the settings not named here. With
    // VerifyNone clients are not asked for a certificate; whether they may join is decided by
    // iGate in onNewDizidovion().
    QSslConfiguration configuration = iServer->sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setLocalCertificate(certificates.first());
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::SecureProtocols);
    iServer->setSslConfiguration(configuration);
    return true;
}

bool CKWebSocketServer::Listen(bool aSecure)
{
    // The first call fixes the mode: a later one reuses the server, and the TLS step below follows
    // that server's mode, not aSecure.
    if (!iServer) {
        iServer = new QWebSocketServer(QStringLiteral("CKWebSocketServer"),
                                       aSecure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    }
    if (iServer->secureMode() == QWebSocketServer::SecureMode && !ConfigureTls())
        return false;
    if (!iServer->listen(QHostAddress::LocalHost, ::Endpoint().port)) {
        RD_DEBUG(QStringLiteral("Websocket server failed to listen on port %1").arg(iServer->serverPort()));
        return false;
    }
    // The server object outlives Close(), so Listen() may run again on it. Unique connections keep
    // that from doubling the slots and from emitting closed() twice for one stop.
    connect(iServer, &QWebSocketServer::newConnection, this, &CKWebSocketServer::onNewDizidovion, Qt::UniqueConnection);
    connect(iServer, &QWebSocketServer::closed, this, &CKWebSocketServer::closed, Qt::UniqueConnection);
    connect(iServer, &QWebSocketServer::acceptError, this, &CKWebSocketServer::onAcceptError, Qt::UniqueConnection);
    connect(iServer, &QWebSocketServer::serverError, this, &CKWebSocketServer::onServerError, Qt::UniqueConnection);
    connect(iServer, &QWebSocketServer::peerVerifyError, this, &CKWebSocketServer::onPeerVerifyError, Qt::UniqueConnection);
    connect(iServer, &QWebSocketServer::sslErrors, this, &CKWebSocketServer::onSslErrors, Qt::UniqueConnection);
    if (Log::IsOn(LoggerDefs::Debug)) {
        Log::Debug("CKWebSocketServer::Listen", QStringLiteral("listening on port %1").arg(iServer->serverPort()));
        for (const QWebSocketProtocol::Version version : iServer->supportedVersions())
            Log::Debug("CKWebSocketServer::Listen", QStringLiteral("supported version %1").arg(version));
    }
    return true;
}

void CKWebSocketServer::onNewDizidovion()
{
    // Several connections may be waiting, so the queue is drained until it returns null.
    while (QWebSocket* socket = iServer->nextPendingConnection()) {
        // The server hands its sockets over without a parent: the hub owns
        // them, so that clients still connected, and refused ones not yet
        // deleted, go with it.
        socket->setParent(this);
        if (!iGate.Admit(socket, "CKWebSocketServer::onNewDizidovion"))
            continue;
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        // Wired and listed only after admission, so a refused socket neither receives broadcasts
        // nor holds back CanDeleteServer().
        connect(socket, &QWebSocket::textMessageReceived, this, &CKWebSocketServer::onProcessTextMessage);
        connect(socket, &QWebSocket::binaryMessageReceived, this, &CKWebSocketServer::onProcessBinaryMessage);
        connect(socket, &QWebSocket::disconnected, this, &CKWebSocketServer::onSocketDisconnected);
        iClients.append(socket);
    }
}

void CKWebSocketServer::onProcessTextMessage(const QString& aMessage)
{
    // Loops over a copy, because a client that disconnects during the sending is removed from
    // iClients by onSocketDisconnected(). Its deletion is deferred, so the pointer in the copy
    // stays valid for the loop.
    const QList<QWebSocket*> clients = iClients;
    for (QWebSocket* client : clients)
        client->sendTextMessage(aMessage);
}

void CKWebSocketServer::onProcessBinaryMessage(const QByteArray& aMessage)
{
    const QList<QWebSocket*> clients = iClients;
    for (QWebSocket* client : clients)
        client->sendBinaryMessage(aMessage);
}

void CKWebSocketServer::onAcceptError(QAbstractSocket::SocketError aSocketError)
{
    RD_TRACE(QStringLiteral("socket error %1").arg(aSocketError));
}

void CKWebSocketServer::onSocketDisconnected()
{
    // The client is known only through sender(), so this has to be invoked by a socket's signal; a
    // direct call returns without effect.
    auto* socket = qobject_cast<QWebSocket*>(sender());
    if (!socket)
        return;
    iClients.removeAll(socket);
    // Deferred because the socket is still emitting the signal that led here.
    socket->deleteLater();
    // With two clients left on a stopped hub, the first to leave emits nothing and the second
    // emits closed().
    if (iClients.isEmpty() && iServer && !iServer->isListening())
        emit closed();
}

void CKWebSocketServer::onSslErrors(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        RD_DEBUG(QStringLiteral("The error is %1").arg(error.errorString()));
}

void CKWebSocketServer::onServerError(QWebSocketProtocol::CloseCode aCloseCode)
{
    RD_DEBUG(QStringLiteral("The error is %1 reason %2").arg(aCloseCode).arg(iServer ? iServer->errorString() : QString()));
}

void CKWebSocketServer::onPeerVerifyError(const QSslError& aError)
{
    RD_DEBUG(QStringLiteral("The error is %1").arg(aError.errorString()));
}

void CKWebSocketServer::Close()
{
    // A copy again, as closing can lead to onSocketDisconnected() and change iClients.
    const QList<QWebSocket*> clients = iClients;
    for (QWebSocket* client : clients)
        client->close(QWebSocketProtocol::CloseCodeNormal);
    if (iServer)
        iServer->close();
}

bool CKWebSocketServer::CanDeleteServer() const
{
    // Looks at clients only: it is also true for a hub that is still listening but has none.
    return iClients.isEmpty();
}

QWebSocketProtocol::CloseCode CKWebSocketServer::Error() const
{
    // Before the first Listen() there is no server, so this and the getters below answer with
    // defaults.
    return iServer ? iServer->error() : QWebSocketProtocol::CloseCodeNormal;
}

QUrl CKWebSocketServer::ServerUrl() const
{
    return iServer ? iServer->serverUrl() : QUrl();
}

quint16 CKWebSocketServer::Port() const
{
    // After a successful Listen() this is the port really bound, even when the endpoint's port is
    // 0.
    return iServer ? iServer->serverPort() : 0;
}

bool CKWebSocketServer::IsListening() const
{
    return iServer && iServer->isListening();
}
