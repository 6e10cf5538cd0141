#include "LinuxApplicationShell.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <cstdio>

namespace Platform {

namespace {
const char kLockName[] = "instance.lock";
const char kSocketName[] = "instance.socket";
} // namespace

LinuxApplicationShell::LinuxApplicationShell(QObject* aParent)
    : ApplicationShell(aParent)
{
}

LinuxApplicationShell::~LinuxApplicationShell()
{
    StopListening();
    ReleaseInstance();
}

QString LinuxApplicationShell::ServerPath() const
{
    return iFolder.isEmpty() ? QString() : QDir(iFolder).filePath(QLatin1String(kSocketName));
}

bool LinuxApplicationShell::TakeLock()
{
    auto lock = std::make_unique<QLockFile>(QDir(iFolder).filePath(QLatin1String(kLockName)));
    // Only a lock of a process that no longer runs is stale, whatever its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    iLock = std::move(lock);
    return true;
}

bool LinuxApplicationShell::SendRequest(const QString& aSocketPath, const QByteArray& aRequest) const
{
    QLocalSocket socket;
    socket.connectToServer(aSocketPath);
    if (!socket.waitForConnected(iTimings.connectWaitMs))
        return false;
    socket.write(aRequest + '\n');
    const bool sent = socket.waitForBytesWritten(iTimings.connectWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(iTimings.connectWaitMs);
    return sent;
}

ApplicationShell::Instance LinuxApplicationShell::ClaimInstance(const QString& aFolder, const QString& aRequest)
{
    if (iLock)
        return Instance::First;
    if (!IsRequest(aRequest)) {
        Console(QStringLiteral("ClaimInstance: not a request: %1").arg(aRequest));
        return Instance::Failed;
    }
    if (aFolder.isEmpty() || !QFileInfo(aFolder).isDir()) {
        Console(QStringLiteral("ClaimInstance: no folder for the instance lock: %1").arg(aFolder));
        return Instance::Failed;
    }
    iFolder = aFolder;
    const QString socketPath = ServerPath();

    QDeadlineTimer deadline(iTimings.claimWaitMs);
    for (;;) {
        if (TakeLock()) {
            // Holding the lock, any socket file left here is a dead one's.
            QLocalServer::removeServer(socketPath);
            iServer = new QLocalServer(this);
            iServer->setSocketOptions(QLocalServer::UserAccessOption);
            connect(iServer, &QLocalServer::newConnection, this, &LinuxApplicationShell::onNewConnection);
            if (!iServer->listen(socketPath))
                Console(QStringLiteral("ClaimInstance: cannot listen on %1: %2").arg(socketPath, iServer->errorString()));
            return Instance::First;
        }
        if (SendRequest(socketPath, aRequest.toLatin1()))
            return Instance::Other;
        if (deadline.hasExpired())
            break;
        QThread::msleep(static_cast<unsigned long>(qMax(1, iTimings.retryPauseMs)));
    }
    Console(QStringLiteral("ClaimInstance: the running instance could not be reached"));
    iFolder.clear();
    return Instance::Failed;
}

void LinuxApplicationShell::ReleaseInstance()
{
    if (iServer) {
        iServer->close();
        delete iServer;
        iServer = nullptr;
    }
    if (iLock) {
        iLock->unlock();
        iLock.reset();
    }
}

void LinuxApplicationShell::StartListening()
{
    iListening = true;
    if (!iStateConnection) {
        if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            iStateConnection = connect(application, &QGuiApplication::applicationStateChanged, this,
                                       &LinuxApplicationShell::onApplicationStateChanged);
        }
    }
}

void LinuxApplicationShell::StopListening()
{
    iListening = false;
    if (iStateConnection) {
        disconnect(iStateConnection);
        iStateConnection = QMetaObject::Connection();
    }
}

void LinuxApplicationShell::onNewConnection()
{
    while (QLocalSocket* socket = iServer ? iServer->nextPendingConnection() : nullptr) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->setProperty("received", 0);
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void LinuxApplicationShell::onReadyRead(QLocalSocket* aSocket)
{
    int received = aSocket->property("received").toInt();
    while (received < kMaxRequestBytes && aSocket->canReadLine()) {
        const QByteArray line = aSocket->readLine(kMaxRequestBytes + 1);
        received += line.size();
        const QString request = QString::fromLatin1(line.trimmed());
        if (!iListening || !IsRequest(request))
            continue;
        if (request == QLatin1String(kShowRequest))
            emit reopenRequested();
        else
            emit requested(request);
    }
    aSocket->setProperty("received", received);
    if (received >= kMaxRequestBytes || aSocket->bytesAvailable() >= kMaxRequestBytes) {
        // A request is one short line; a peer that sends more is cut off.
        aSocket->abort();
        aSocket->deleteLater();
    }
}

void LinuxApplicationShell::onApplicationStateChanged(Qt::ApplicationState aState)
{
    if (iListening && aState == Qt::ApplicationActive)
        emit becameActive();
}

ApplicationShell::ActivationPolicy LinuxApplicationShell::GetActivationPolicy() const
{
    return iPolicy;
}

bool LinuxApplicationShell::SetActivationPolicy(ActivationPolicy aPolicy)
{
    iPolicy = aPolicy;
    return true;
}

void LinuxApplicationShell::Activate()
{
    // The desktop lets a window ask for the focus itself (the dialog that is
    // shown activates its window); the application as a whole has no
    // separate activation.
}

void LinuxApplicationShell::Console(const QString& aLine)
{
    const QByteArray text = aLine.toLocal8Bit() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace Platform
