#include "LinuxApplicationShell.h"

#include "LocalListener.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <poll.h>

namespace Platform {

namespace {
const char kLockName[] = "instance.lock";
const char kSocketName[] = "instance.socket";
// Written by an instance that has begun to end, removed before its lock.
const char kQuittingName[] = "instance.quitting";
// Each connection's wait for a request.
const char kIdleTimer[] = "idle";
// The first instance's answer to a request it passed on.
const QByteArray kAnswer = QByteArrayLiteral("ok");

// Waits at most aMs for aSocket or aInterrupt (either -1: none) to be
// readable: 0 the socket, 1 the interrupt, -1 neither in time.
int WaitReadable(int aSocket, int aInterrupt, int aMs)
{
    struct pollfd wait[2] = {{aSocket, POLLIN, 0}, {aInterrupt, POLLIN, 0}};
    QDeadlineTimer deadline(qMax(0, aMs));
    for (;;) {
        const int ready = ::poll(wait, 2, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready > 0)
            return aInterrupt >= 0 && wait[1].revents != 0 ? 1 : 0;
        if (ready == 0 || errno != EINTR)
            return -1;
        // A signal handler ran (the termination pipe's): the next round sees
        // what it wrote.
    }
}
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

bool LinuxApplicationShell::Interrupted(int aMs) const
{
    if (Interrupt() < 0) {
        if (aMs > 0)
            QThread::msleep(static_cast<unsigned long>(aMs));
        return false;
    }
    return WaitReadable(-1, Interrupt(), aMs) == 1;
}

LinuxApplicationShell::Sent LinuxApplicationShell::SendRequest(const QString& aSocketPath,
                                                               const QByteArray& aRequest) const
{
    QLocalSocket socket;
    socket.connectToServer(aSocketPath);
    if (!socket.waitForConnected(iTimings.connectWaitMs))
        return Sent::NotReached;
    socket.write(aRequest + '\n');
    if (!socket.waitForBytesWritten(iTimings.connectWaitMs)) {
        socket.abort();
        return Sent::NotReached;
    }
    // The first one answers once it has passed the request on; while it is
    // still starting, that may take a while. The wait ends on the interrupt
    // as well.
    QDeadlineTimer deadline(iTimings.answerWaitMs);
    const int descriptor = int(socket.socketDescriptor());
    QByteArray answer;
    while (!socket.canReadLine() && socket.bytesAvailable() < kMaxRequestBytes) {
        if (socket.state() != QLocalSocket::ConnectedState || deadline.hasExpired())
            break;
        const int left = int(qBound<qint64>(1, deadline.remainingTime(), iTimings.answerWaitMs));
        if (WaitReadable(descriptor, Interrupt(), left) == 1) {
            socket.abort();
            return Sent::Interrupted;
        }
        // Takes in what is there (or the end of the connection).
        socket.waitForReadyRead(0);
    }
    if (socket.canReadLine())
        answer = socket.readLine(kMaxRequestBytes).trimmed();
    const bool closed = socket.state() != QLocalSocket::ConnectedState;
    // Leaving before the answer tells the first one to drop the request.
    socket.abort();
    if (answer == kAnswer)
        return Sent::Taken;
    return closed ? Sent::NotReached : Sent::NotAnswered;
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

    const QString quittingPath = QDir(iFolder).filePath(QLatin1String(kQuittingName));
    QDeadlineTimer deadline(iTimings.claimWaitMs);
    bool quitting = false; // the running one was seen ending
    for (;;) {
        // A signal to end this start, come before or during the claim.
        if (Interrupted(0)) {
            iFolder.clear();
            return Instance::Interrupted;
        }
        if (TakeLock()) {
            // Holding the lock, a note left here is of a process that ended
            // while it quit.
            QFile::remove(quittingPath);
            Listen();
            return Instance::First;
        }
        if (!QFileInfo(iFolder).isDir()) {
            // The running one has ended and its folder went with it: the
            // caller makes it again.
            iFolder.clear();
            return Instance::Failed;
        }
        if (QFileInfo::exists(quittingPath)) {
            // It takes no request any more: this start runs once it has ended.
            if (!quitting) {
                quitting = true;
                Console(QStringLiteral("ClaimInstance: the running instance is quitting: waiting for its end"));
                deadline = QDeadlineTimer(qMax<qint64>(0, deadline.remainingTime()) + iTimings.quitWaitMs);
            }
        } else {
            const Sent sent = SendRequest(socketPath, aRequest.toLatin1());
            if (sent == Sent::Taken)
                return Instance::Other;
            if (sent == Sent::Interrupted) {
                iFolder.clear();
                return Instance::Interrupted;
            }
            if (sent == Sent::NotAnswered) {
                Console(QStringLiteral("ClaimInstance: the running instance did not take the request \"%1\"").arg(aRequest));
                iFolder.clear();
                return Instance::Failed;
            }
        }
        if (deadline.hasExpired())
            break;
        if (Interrupted(qMax(1, iTimings.retryPauseMs))) {
            iFolder.clear();
            return Instance::Interrupted;
        }
    }
    Console(quitting ? QStringLiteral("ClaimInstance: the running instance did not end in time")
                     : QStringLiteral("ClaimInstance: the running instance could not be reached"));
    iFolder.clear();
    return Instance::Failed;
}

void LinuxApplicationShell::Listen()
{
    LocalListener::Limits limits;
    limits.maxConnections = kMaxConnections;
    limits.retryPauseMs = iTimings.acceptRetryMs;
    iListener = new LocalListener(limits, this);
    connect(iListener, &LocalListener::newConnection, this, &LinuxApplicationShell::onNewConnection);
    connect(iListener, &LocalListener::acceptFailed, this, [this](const QString& aReason) {
        Console(QStringLiteral("the instance socket cannot take a connection now (%1): it takes them again shortly")
                    .arg(aReason));
    });
    QString error;
    if (!iListener->Listen(ServerPath(), &error))
        Console(QStringLiteral("ClaimInstance: cannot listen on %1: %2").arg(ServerPath(), error));
}

int LinuxApplicationShell::Connections() const
{
    return iListener ? iListener->Connections() : 0;
}

void LinuxApplicationShell::ReleaseInstance()
{
    // The kept requests go with their connections: their senders learn that
    // they were not taken.
    iPending.clear();
    if (iListener) {
        iListener->Close();
        iListener->deleteLater();
        iListener = nullptr;
    }
    if (iLock) {
        // The note goes before the lock: a start that waits for this one
        // finds the lock free once the note has gone.
        QFile::remove(QDir(iFolder).filePath(QLatin1String(kQuittingName)));
        iLock->unlock();
        iLock.reset();
    }
    iQuitting = false;
}

void LinuxApplicationShell::Quitting()
{
    if (!iLock || iQuitting)
        return;
    iQuitting = true;
    iListening = false;
    // The note first: a start whose connection is closed now finds it when
    // it tries again.
    QFile note(QDir(iFolder).filePath(QLatin1String(kQuittingName)));
    if (note.open(QIODevice::WriteOnly | QIODevice::Truncate))
        note.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    note.close();
    iPending.clear();
    if (iListener) {
        // Quitting may come from a receiver of a connection's request.
        iListener->Close();
        iListener->deleteLater();
        iListener = nullptr;
    }
    Console(QStringLiteral("Quitting: a later start waits for this instance to end"));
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
    // Those that came before, once the caller has finished starting to listen.
    if (!iPending.isEmpty())
        QTimer::singleShot(0, this, &LinuxApplicationShell::PassPending);
}

void LinuxApplicationShell::StopListening()
{
    iListening = false;
    if (iStateConnection) {
        disconnect(iStateConnection);
        iStateConnection = QMetaObject::Connection();
    }
}

void LinuxApplicationShell::onNewConnection(QLocalSocket* aSocket)
{
    connect(aSocket, &QLocalSocket::readyRead, this, [this, aSocket] { onReadyRead(aSocket); });
    connect(aSocket, &QLocalSocket::disconnected, this, [this, aSocket] {
        // The sender stopped waiting: what it asked for is dropped.
        for (int i = iPending.size() - 1; i >= 0; --i) {
            if (iPending.at(i).socket == aSocket)
                iPending.removeAt(i);
        }
    });
    connect(aSocket, &QLocalSocket::disconnected, aSocket, &QObject::deleteLater);
    aSocket->setProperty("received", 0);
    auto* idle = new QTimer(aSocket);
    idle->setObjectName(QLatin1String(kIdleTimer));
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, this, [this, aSocket] { onIdle(aSocket); });
    idle->start(iTimings.idleConnectionMs);
    if (aSocket->bytesAvailable() > 0)
        onReadyRead(aSocket);
}

void LinuxApplicationShell::onIdle(QLocalSocket* aSocket)
{
    for (const Pending& pending : qAsConst(iPending)) {
        if (pending.socket == aSocket) {
            // Its request waits for this one to listen: not idle.
            if (auto* idle = aSocket->findChild<QTimer*>(QLatin1String(kIdleTimer)))
                idle->start();
            return;
        }
    }
    aSocket->abort();
    aSocket->deleteLater();
}

void LinuxApplicationShell::onReadyRead(QLocalSocket* aSocket)
{
    int received = aSocket->property("received").toInt();
    bool overflow = false;
    while (received < kMaxRequestBytes && aSocket->canReadLine()) {
        const QByteArray line = aSocket->readLine(kMaxRequestBytes + 1);
        received += line.size();
        const QString request = QString::fromLatin1(line.trimmed());
        if (!IsRequest(request) || iQuitting)
            continue;
        // A request: the connection is not idle.
        if (auto* idle = aSocket->findChild<QTimer*>(QLatin1String(kIdleTimer)))
            idle->start();
        if (iListening) {
            Pass(aSocket, request);
        } else if (iPending.size() < kMaxPendingRequests) {
            iPending.append({aSocket, request});
        } else {
            overflow = true;
            break;
        }
    }
    aSocket->setProperty("received", received);
    if (overflow || received >= kMaxRequestBytes || aSocket->bytesAvailable() >= kMaxRequestBytes) {
        // A request is one short line; a peer that sends more is cut off,
        // and so is one that comes while too many wait already.
        aSocket->abort();
        aSocket->deleteLater();
    }
}

void LinuxApplicationShell::Pass(QLocalSocket* aSocket, const QString& aRequest)
{
    // The answer first: a sender waits for it, whatever the request does
    // here (a quit may end this program before the event loop runs again).
    aSocket->write(kAnswer + '\n');
    aSocket->flush();
    if (aRequest == QLatin1String(kShowRequest))
        emit reopenRequested();
    else
        emit requested(aRequest);
}

void LinuxApplicationShell::PassPending()
{
    while (iListening && !iPending.isEmpty()) {
        const Pending pending = iPending.takeFirst();
        if (pending.socket && pending.socket->state() == QLocalSocket::ConnectedState)
            Pass(pending.socket, pending.request);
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
