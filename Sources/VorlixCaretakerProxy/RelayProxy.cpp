/*
 * Carries one relayed connection: Start puts a ProxyChannel, itself the socket, on a new link to
 * the reverse server, and most of the remaining code decides when that link may close. The end of
 * either side, or a failed connect, reaches StartDelayedClose, which starts a timer and queues a
 * first check. CheckClose closes the channel once KeepLink finds nothing due and emits
 * endOfTransmission. iFinished is the shared guard: once it is set, late close requests and queued
 * checks return at once.
 */
#include "RelayProxy.h"

#include "Log.h"
#include "ProxyChannel.h"
#include "RegisteredTimer.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QVariant>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace
{
const QVariant kOption(1);
const int kKeepAliveIdleSeconds = 2;
const char* const kKeepAliveFunction = "RelayProxy::SetKeepAlive";
}

RelayProxy::RelayProxy(QObject* aParent)
    : QObject(aParent)
{
}

RelayProxy::~RelayProxy()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void RelayProxy::Start(const QString& aHost, int aPort, DownloadFileCache* aCache, const ProxyChain& aChain,
                       const QList<IUrlRewriteFilter*>& aFilters)
{
    RD_DEBUG(QStringLiteral("(reverse proxy)"));
    iReverseServerClosed = false;
    iChannel = new ProxyChannel(0, 0, aCache, aChain, aFilters, this);
    iChannel->SetTimings(iTimings);
    iChannel->SetManagerSource(iManagerSource);
    connect(iChannel, &QAbstractSocket::connected, this, &RelayProxy::onReverseServerDizidoved);
    connect(iChannel, &QAbstractSocket::disconnected, this, &RelayProxy::onReverseServerDisconnected);
    connect(iChannel, &ProxyChannel::connectionDropped, this, &RelayProxy::onTargetDisconnected);
    connect(iChannel, &ProxyChannel::deviceEnv, this, &RelayProxy::deviceEnv);
    connect(iChannel, &ProxyChannel::jobListPeek, this, &RelayProxy::jobListPeek);
    connect(iChannel, &ProxyChannel::checkDeviceBusy, this, &RelayProxy::checkDeviceBusy);
    connect(iChannel, &QIODevice::bytesWritten, this, &RelayProxy::onChannelBytesWritten);
    // A link that never comes up reports no disconnected(): its failure
    // ends the relayed connection as a closed device side does.
    connect(iChannel, &QAbstractSocket::errorOccurred, this, &RelayProxy::onReverseServerError);
    RD_TRACE(QStringLiteral("Reverse server: %1:%2").arg(aHost).arg(aPort));
    iChannel->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    iChannel->connectToHost(aHost, quint16(aPort), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

// iFinished is set first because abort() can emit disconnected() at once; StartDelayedClose then
// returns and no close check is started by the stop itself.
void RelayProxy::Stop()
{
    iFinished = true;
    RegisteredTimer::Cleanup(this, true);
    if (iChannel)
        iChannel->abort();
}

void RelayProxy::SetKeepAlive(QTcpSocket* aSocket)
{
    RD_INFO_AS(kKeepAliveFunction, QString());
    // Needs a connected socket, as the descriptor is used directly below. The option is set
    // through Qt, then read back from the system and set again if it is off or cannot be read.
    aSocket->setSocketOption(QAbstractSocket::KeepAliveOption, kOption);
    const int descriptor = int(aSocket->socketDescriptor());
    int value = 0;
    socklen_t size = sizeof(value);
    const bool read = ::getsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &value, &size) == 0;
    if (read)
        RD_INFO_AS(kKeepAliveFunction, QStringLiteral("keepalive is %1").arg(value));
    if (!read || value == 0) {
        const int on = 1;
        if (::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0)
            RD_WARNING_AS(kKeepAliveFunction, QStringLiteral("Failed to set keepalive on"));
    }
    // TCP_KEEPIDLE is the idle time in seconds before the first probe; set here, it overrides the
    // system-wide default for this socket alone.
    const int idle = kKeepAliveIdleSeconds;
    if (::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0)
        RD_WARNING_AS(kKeepAliveFunction, QStringLiteral("Failed to set the keepalive idle setting"));
    size = sizeof(value);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &value, &size) == 0)
        RD_INFO_AS(kKeepAliveFunction, QStringLiteral("keepalive is %1").arg(value));
    int idleRead = 0;
    size = sizeof(idleRead);
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idleRead, &size) == 0)
        RD_INFO_AS(kKeepAliveFunction, QStringLiteral("Get the keepalive idle setting %1").arg(idleRead));
    RD_INFO_AS(kKeepAliveFunction, QStringLiteral("qt keepalive is %1")
                                       .arg(aSocket->socketOption(QAbstractSocket::KeepAliveOption).toString()));
}

// True while bytes for the device are still buffered on an open link. Once the device has closed
// it is false whatever is buffered. A true result also tells callers that iChannel is not null.
bool RelayProxy::KeepLink() const
{
    return !iReverseServerClosed && iChannel && iChannel->isOpen() && iChannel->bytesToWrite() > 0;
}

bool RelayProxy::BytesToTransmit() const
{
    return KeepLink();
}

qint64 RelayProxy::ContentLength() const
{
    // Once CheckClose has dropped the channel both lengths are 0, and the agent's status document
    // leaves such a pair out.
    return iChannel ? iChannel->ContentLength() : 0;
}

qint64 RelayProxy::Length() const
{
    return iChannel ? iChannel->Length() : 0;
}

bool RelayProxy::IsPNDProxyCallInProgress()
{
    return KeepLink() && iChannel->IsPNDProxyCallInProgress();
}

void RelayProxy::onReverseServerDizidoved()
{
    iLinkUp = true;
    if (auto* socket = qobject_cast<QTcpSocket*>(sender()))
        SetKeepAlive(socket);
}

void RelayProxy::onTargetDizidoved()
{
    if (auto* socket = qobject_cast<QTcpSocket*>(sender()))
        SetKeepAlive(socket);
}

void RelayProxy::onReverseServerReadyRead()
{
}

void RelayProxy::onReverseServerDisconnected()
{
    iReverseServerClosed = true;
    StartDelayedClose();
}

void RelayProxy::onReverseServerError()
{
    // Once the link was up, an error that ends it is followed by disconnected(), which starts the
    // closing; only a failed connect has to be handled here.
    if (iLinkUp || iReverseServerClosed)
        return;
    RD_DEBUG(QStringLiteral("the relayed link did not come up: %1")
                 .arg(iChannel ? iChannel->errorString() : QString()));
    onReverseServerDisconnected();
}

void RelayProxy::onTargetDisconnected()
{
    // iReverseServerClosed stays false here, so bytes still buffered for the device are sent
    // before the link closes.
    StartDelayedClose();
}

void RelayProxy::StartDelayedClose()
{
    if (iFinished)
        return;
    // Both sides may end in turn: the second call adds no second timer but still asks for a check.
    if (!iClosing) {
        iClosing = true;
        auto* timer = new RegisteredTimer(this);
        connect(timer, &QTimer::timeout, this, &RelayProxy::onDelayCloseTimeout);
        timer->start(iTimings.delayedCloseMs);
    }
    QueueCloseCheck();
}

void RelayProxy::QueueCloseCheck()
{
    // Not inside the channel's own signal: the check may close the channel.
    if (iCheckQueued)
        return;
    iCheckQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // Cleared before the check, so a request raised during it is queued anew.
            iCheckQueued = false;
            CheckClose();
        },
        Qt::QueuedConnection);
}

void RelayProxy::onChannelBytesWritten()
{
    if (iClosing && iChannel && iChannel->bytesToWrite() == 0)
        QueueCloseCheck();
}

void RelayProxy::onDelayCloseTimeout()
{
    CheckClose();
}

void RelayProxy::CheckClose()
{
    if (iFinished)
        return;
    const bool keep = KeepLink();
    RD_DEBUG(QStringLiteral("Keep connection? %1").arg(keep ? 1 : 0));
    if (!keep) {
        // Set before close(), whose disconnected() signal would otherwise start another closing
        // round.
        iFinished = true;
        RegisteredTimer::Cleanup(this, false);
        if (iChannel) {
            iChannel->close();
            iChannel->deleteLater();
            iChannel = nullptr;
        }
        // The agent's slot calls Stop and deleteLater on this object, which lives on until control
        // returns to the event loop, so the emit below still works. Coming second, that emit lets
        // the agent judge the busy state without this connection.
        emit endOfTransmission();
    }
    emit checkDeviceBusy();
}

// Emits endOfTransmission before returning when nothing is due, so callers must expect the signal
// inside the call.
void RelayProxy::WaitForEndOfTransmission()
{
    RD_TRACE(QString());
    if (iReverseServerClosed || !iChannel || !iChannel->isOpen() || iChannel->bytesToWrite() < 1) {
        emit endOfTransmission();
        return;
    }
    RD_TRACE(QStringLiteral("Wait for end of transmission"));
    iWaitTicks = 0;
    auto* timer = new RegisteredTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(onTimeoutWaitForEndOfTransmission()));
    timer->start(iTimings.endWaitTickMs);
}

void RelayProxy::onTimeoutWaitForEndOfTransmission()
{
    RD_TRACE(QString());
    const bool due = KeepLink();
    // With endWaitTicks at 3, the first three ticks raise iWaitTicks to 3 and the fourth gives up,
    // unless the bytes are gone earlier.
    if (due && iWaitTicks < iTimings.endWaitTicks) {
        ++iWaitTicks;
        return;
    }
    if (due)
        RD_TRACE(QStringLiteral("Timeout; giving up"));
    auto* timer = qobject_cast<QTimer*>(sender());
    if (timer)
        timer->stop();
    RegisteredTimer::CleanupTimer(timer, this);
    emit endOfTransmission();
}
