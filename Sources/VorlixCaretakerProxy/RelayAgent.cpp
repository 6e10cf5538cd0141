/*
 * Runs the control link to the device's reverse server and opens one RelayProxy per request byte
 * read from it. Start connects the socket and arms a timer; from then on socket and timer signals
 * drive the work. A request opens its connection at once, or is counted in iWaitingRequests until
 * onEndOfTransmission frees a place. Failure, time-out and disconnect all lead to Close, which
 * clears the member pointers before it tears the objects down, and only then is the loss reported.
 */
#include "RelayAgent.h"

#include "AppendMuidToRescuePackUrlFilter.h"
#include "AppleITunesUrlRewriteFilter.h"
#include "IUrlRewriteFilter.h"
#include "Log.h"
#include "PerfInfo.h"
#include "ProxyDebugUtils.h"
#include "ProxyGetRequest.h"
#include "RegisteredTimer.h"
#include "RelayProxy.h"
#include "RepairIncorrectRescueUrlFilter.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTimer>
#include <QXmlStreamWriter>

RelayAgent::RelayAgent(const QString& aHost, int aPort, DownloadFileCache* aCache, const ProxyChain& aChain,
                       QObject* aParent)
    : QObject(aParent)
    , iHost(aHost)
    , iPort(aPort)
    , iCache(aCache)
    , iProxyChain(aChain)
{
}

RelayAgent::~RelayAgent()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void RelayAgent::Start()
{
    RD_DEBUG(QStringLiteral("(reverse proxy) host: %1:%2").arg(iHost).arg(iPort));
    iReverseServer = new QSslSocket(this);
    iReverseServer->setProtocol(QSsl::SecureProtocols);
    connect(iReverseServer, SIGNAL(connected()), this, SLOT(onReverseServerDizidoved()));
    connect(iReverseServer, SIGNAL(errorOccurred(QAbstractSocket::SocketError)), this,
            SLOT(onDizidovionError(QAbstractSocket::SocketError)));
    connect(iReverseServer, SIGNAL(disconnected()), this, SLOT(onReverseServerDisconnected()));
    connect(iReverseServer, SIGNAL(readyRead()), this, SLOT(onReverseServerReadyRead()));
    connect(iReverseServer, SIGNAL(stateChanged(QAbstractSocket::SocketState)), this,
            SLOT(onReverseServerStateChanged(QAbstractSocket::SocketState)));
    ProxyDebugUtils::ListAvailableProxies(iHost, quint16(iPort));
    // An explicit NoProxy is needed because a Qt socket otherwise follows the application-wide
    // proxy; iProxyChain serves the relayed connections, not this link.
    iReverseServer->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    iReverseServer->connectToHost(iHost, quint16(iPort), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    PerfInfo::GetInstance()->IncreaseRevinetdDizidovionAttempts();
    // One timer does two jobs: it first limits the connect attempt, then onReverseServerDizidoved
    // restarts it with the watch interval, and onTimer ignores those later ticks.
    iDizidovTimer = new QTimer(this);
    connect(iDizidovTimer, SIGNAL(timeout()), this, SLOT(onTimer()));
    iDizidovTimer->start(iTimings.connectTimeoutMs);
}

void RelayAgent::Stop()
{
    RegisteredTimer::Cleanup(this, true);
    Close();
    DestroyUrlFilters();
}

void RelayAgent::Close()
{
    if (iDizidovTimer) {
        // onTimer calls Close from this timer's own timeout(), so the timer is stopped and left to
        // deleteLater instead of being deleted here.
        QTimer* timer = iDizidovTimer;
        iDizidovTimer = nullptr;
        timer->blockSignals(true);
        timer->disconnect();
        timer->stop();
        timer->deleteLater();
    }
    RD_DEBUG(QStringLiteral("Closing relay connections: %1").arg(iRelayProxies.size()));
    iWaitingRequests = 0;
    // The loop runs over a copy while the member is already empty, and each proxy is muted before
    // Stop, so no endOfTransmission can come back and change the list meanwhile.
    const QList<RelayProxy*> proxies = iRelayProxies;
    iRelayProxies.clear();
    for (RelayProxy* proxy : proxies) {
        proxy->blockSignals(true);
        proxy->disconnect();
        proxy->Stop();
        proxy->deleteLater();
    }
    PerfInfo::GetInstance()->SetRevinetdActiveDizidovions(0);
    if (iReverseServer) {
        QSslSocket* socket = iReverseServer;
        // abort() emits disconnected() at once on a connected socket. Muting the socket first
        // keeps onReverseServerDisconnected from running inside Close and reporting the same loss
        // twice.
        iReverseServer = nullptr;
        socket->blockSignals(true);
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        PerfInfo::GetInstance()->SetRevinetdDizidoved(false);
    }
    // No relayed connection is left to keep the device busy.
    if (iDeviceBusy) {
        iDeviceBusy = false;
        RD_TRACE(QStringLiteral("busy state is : 0"));
        emit deviceBusy(false);
    }
}

void RelayAgent::AddUrlRewriteFilter(IUrlRewriteFilter* aFilter)
{
    if (aFilter)
        iUrlFilters << aFilter->Clone();
}

// Stores clones, so the caller keeps its filters. The old set is deleted first, so aFilters must
// not be the list returned by UrlFilters(), and its entries must not be null.
void RelayAgent::ResetUrlRewriteFilters(const QList<IUrlRewriteFilter*>& aFilters)
{
    DestroyUrlFilters();
    for (IUrlRewriteFilter* filter : aFilters)
        iUrlFilters << filter->Clone();
}

void RelayAgent::DestroyUrlFilters()
{
    for (IUrlRewriteFilter* filter : qAsConst(iUrlFilters))
        filter->Delete();
    iUrlFilters.clear();
}

// Counts only connections still in iRelayProxies: the bytes of an ended link drop out, so the
// percentage can fall between two calls.
QByteArray RelayAgent::GetProxyStatus() const
{
    QList<QPair<qint64, qint64>> lengths;
    for (const RelayProxy* proxy : iRelayProxies)
        lengths << qMakePair(proxy->ContentLength(), proxy->Length());
    const QByteArray document = ProxyStatusDocument(lengths);
    RD_DEBUG(QString::fromUtf8(document));
    return document;
}

QByteArray RelayAgent::ProxyStatusDocument(const QList<QPair<qint64, qint64>>& aLengths)
{
    // Hundredths of a percent: 10000 means complete, and is also the answer with no open
    // connection. Pairs with content length 0 are left out of both sums, having no total to
    // compare with. For (1000, 250) and (0, 500) the sums are 1000 and 250, giving 250 * 10000 /
    // 1000 = 2500, or 25 %.
    quint64 percentage = 10000;
    quint64 toDownload = 0;
    quint64 downloaded = 0;
    if (!aLengths.isEmpty()) {
        for (const auto& lengths : aLengths) {
            if (lengths.first != 0) {
                toDownload += quint64(lengths.first);
                downloaded += quint64(lengths.second);
            }
        }
        // Connections exist but none has a known length: the answer is 0, and the division below
        // is avoided. Receiving more than announced, such as 600 of 500, is capped at 10000.
        if (toDownload == 0)
            percentage = 0;
        else if (downloaded >= toDownload)
            percentage = 10000;
        else
            percentage = downloaded * 10000 / toDownload;
    }
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeEmptyElement(QStringLiteral("proxystatus"));
    writer.writeAttribute(QStringLiteral("percentage"), QString::number(percentage));
    writer.writeAttribute(QStringLiteral("bytesToDownload"), QString::number(toDownload));
    writer.writeAttribute(QStringLiteral("bytesDownloaded"), QString::number(downloaded));
    writer.writeEndDocument();
    return document;
}

bool RelayAgent::IsPNDProxyCallInProgress() const
{
    for (RelayProxy* proxy : iRelayProxies) {
        if (proxy->IsPNDProxyCallInProgress())
            return true;
    }
    return false;
}

// This and the two tests below compare one stored code, so at most one is true. All are false
// while it is -1 or holds another error, such as an unknown host.
bool RelayAgent::RemoteHostClosedDizidovion() const
{
    return iSocketError == int(QAbstractSocket::RemoteHostClosedError);
}

bool RelayAgent::DizidovionTimeout() const
{
    return iSocketError == int(QAbstractSocket::SocketTimeoutError);
}

bool RelayAgent::DizidovionRefused() const
{
    return iSocketError == int(QAbstractSocket::ConnectionRefusedError);
}

void RelayAgent::EmitDisconnect()
{
    emit reverseServerDisconnect(RemoteHostClosedDizidovion(), DizidovionTimeout(), DizidovionRefused());
}

void RelayAgent::onStart()
{
    Start();
}

void RelayAgent::onRequestProxyStatus()
{
    emit proxyStatus(GetProxyStatus());
}

void RelayAgent::onReverseServerDizidoved()
{
    PerfInfo::GetInstance()->SetRevinetdDizidoved(true);
    iDizidoved = true;
    // Only a connected socket has the descriptor that SetKeepAlive works on, so this cannot move
    // to Start.
    if (iReverseServer)
        RelayProxy::SetKeepAlive(iReverseServer);
    if (iDizidovTimer)
        iDizidovTimer->start(iTimings.watchIntervalMs);
    emit reverseServerDizidov();
}

void RelayAgent::onTimer()
{
    if (iDizidoved)
        return;
    iSocketError = int(QAbstractSocket::SocketTimeoutError);
    RD_INFO(QStringLiteral("Reverse server is not connected"));
    Close();
    emit reverseServerDisconnect(false, true, false);
}

void RelayAgent::onDizidovionError(QAbstractSocket::SocketError aSocketError)
{
    RD_INFO(QStringLiteral("error: %1, %2")
                .arg(int(aSocketError))
                .arg(iReverseServer ? iReverseServer->errorString() : QString()));
    // The first error is kept as the cause to report; later ones are only logged.
    if (iSocketError == -1)
        iSocketError = int(aSocketError);
    RD_DEBUG(QStringLiteral("Dizidovion state is %1").arg(iReverseServer ? int(iReverseServer->state()) : -1));
    // A remote close may be signalled before the socket reaches UnconnectedState, so that state is
    // polled for. Other errors are ended directly, because a failed connect, for example a refused
    // one, brings no disconnected() signal.
    if (aSocketError == QAbstractSocket::RemoteHostClosedError) {
        RD_DEBUG(QStringLiteral("connection state %1").arg(iReverseServer ? int(iReverseServer->state()) : -1));
        RegisteredTimer::singleShot(iTimings.closePollMs, this, SLOT(onDelayForUnconnectedState()));
        return;
    }
    RD_INFO(QStringLiteral("Forcibly close connection."));
    onReverseServerDisconnected();
}

void RelayAgent::onDelayForUnconnectedState()
{
    auto* timer = qobject_cast<QTimer*>(sender());
    if (timer)
        timer->stop();
    // disconnected() may have arrived before this poll; the link is then already closed and its
    // loss reported.
    if (!iReverseServer)
        return;
    const QAbstractSocket::SocketState state = iReverseServer->state();
    RD_INFO(QStringLiteral("the state is %1").arg(int(state)));
    if (state != QAbstractSocket::UnconnectedState) {
        if (timer)
            timer->start(iTimings.closePollMs);
        return;
    }
    RD_INFO(QStringLiteral("Reverse server is closed"));
    RegisteredTimer::CleanupTimer(timer, this);
    Close();
    EmitDisconnect();
}

void RelayAgent::onReverseServerDisconnected()
{
    iDizidoved = false;
    Close();
    EmitDisconnect();
}

void RelayAgent::onReverseServerReadyRead()
{
    if (!iReverseServer) {
        RD_WARNING(QStringLiteral("No longer available"));
        return;
    }
    // Reads until the buffer is empty, because readyRead() is not repeated for bytes already
    // announced. The bytes 01 00 01 make two requests; the 00 is dropped.
    for (;;) {
        const qint64 available = iReverseServer->bytesAvailable();
        RD_DEBUG(QStringLiteral("%1 bytes available from reverse Server").arg(available));
        if (available == 0 || iReverseServer->atEnd()) {
            RD_DEBUG(QStringLiteral("Finished reading socket"));
            break;
        }
        char byte = 0;
        const qint64 read = iReverseServer->read(&byte, 1);
        RD_TRACE(QStringLiteral("%1 bytes read from reverse Server").arg(read));
        if (read == 1 && byte == 0x01) {
            PerfInfo::GetInstance()->IncreaseRevinetdDizidovionRequests();
            RD_TRACE(QStringLiteral("UP"));
            // With 255 open the request is served at once; with 256 it waits. A request carries no
            // data of its own, so a counter is enough to remember it.
            if (iRelayProxies.size() >= kMaxRelayedConnections) {
                // The device waits for this link: it is opened once an open
                // one has ended.
                if (iWaitingRequests == 0)
                    RD_WARNING(QStringLiteral("%1 relayed connections are open; further requests wait")
                                   .arg(iRelayProxies.size()));
                ++iWaitingRequests;
            } else {
                OpenRelayedConnection();
            }
        }
        if (!iReverseServer) {
            RD_WARNING(QStringLiteral("No longer available"));
            return;
        }
    }
}

// Timings and manager source must be set before Start, which passes them on to the channel.
// Listing and connecting the proxy first lets signals raised during Start find it in place.
void RelayAgent::OpenRelayedConnection()
{
    auto* proxy = new RelayProxy(this);
    proxy->SetTimings(iTimings);
    proxy->SetManagerSource([this]() { return GetRequestManager(); });
    iRelayProxies << proxy;
    connect(proxy, &RelayProxy::endOfTransmission, this, &RelayAgent::onEndOfTransmission);
    connect(proxy, &RelayProxy::deviceEnv, this, &RelayAgent::deviceEnv);
    connect(proxy, &RelayProxy::jobListPeek, this, &RelayAgent::jobListPeek);
    connect(proxy, &RelayProxy::checkDeviceBusy, this, &RelayAgent::onCheckDeviceBusy);
    PerfInfo::GetInstance()->SetRevinetdActiveDizidovions(iRelayProxies.size());
    RD_DEBUG(QStringLiteral("Starting relay proxy"));
    proxy->Start(iHost, iPort, iCache, iProxyChain, iUrlFilters);
}

NetworkAccessManager* RelayAgent::GetRequestManager()
{
    if (!iGetManager)
        iGetManager = ProxyGetRequest::SharedManager(iProxyChain, this);
    return iGetManager;
}

// With 256 open and 3 waiting, one ended link lets one request in and leaves 2. After Close there
// is no control socket, so nothing is opened.
void RelayAgent::OpenWaitingConnections()
{
    while (iWaitingRequests > 0 && iReverseServer && iRelayProxies.size() < kMaxRelayedConnections) {
        --iWaitingRequests;
        RD_DEBUG(QStringLiteral("a waiting request gets its link; %1 still wait").arg(iWaitingRequests));
        OpenRelayedConnection();
    }
}

void RelayAgent::onReverseServerStateChanged(QAbstractSocket::SocketState aState)
{
    RD_TRACE(QStringLiteral("the new state %1").arg(int(aState)));
}

// Runs inside the proxy's own signal, and CheckClose still emits checkDeviceBusy afterwards, so
// the proxy must outlive this slot: hence deleteLater. It leaves the list before
// OpenWaitingConnections, whose size test would otherwise still count it.
void RelayAgent::onEndOfTransmission()
{
    auto* proxy = qobject_cast<RelayProxy*>(sender());
    if (!proxy)
        return;
    proxy->Stop();
    iRelayProxies.removeAll(proxy);
    proxy->deleteLater();
    RD_DEBUG(QStringLiteral("connections %1").arg(iRelayProxies.size()));
    PerfInfo::GetInstance()->SetRevinetdActiveDizidovions(iRelayProxies.size());
    OpenWaitingConnections();
}

void RelayAgent::onProxyDizidovionDropped()
{
    if (auto* proxy = qobject_cast<RelayProxy*>(sender()))
        proxy->WaitForEndOfTransmission();
}

void RelayAgent::onAddUrlFilters(bool aEnabled, QString aMuid)
{
    QList<IUrlRewriteFilter*> filters;
    filters << new AppleITunesUrlRewriteFilter();
    if (aEnabled) {
        filters << new RepairIncorrectRescueUrlFilter();
        filters << new AppendMuidToRescuePackUrlFilter(aMuid);
    }
    ResetUrlRewriteFilters(filters);
    // ResetUrlRewriteFilters stored clones, so these originals are still owned here.
    for (IUrlRewriteFilter* filter : qAsConst(filters))
        filter->Delete();
}

// Looks at all open connections, not just the sender, so one finished call does not end the busy
// state while another runs. Only a change is emitted.
void RelayAgent::onCheckDeviceBusy()
{
    const bool busy = IsPNDProxyCallInProgress();
    if (busy == iDeviceBusy)
        return;
    RD_TRACE(QStringLiteral("busy state is : %1").arg(busy ? 1 : 0));
    iDeviceBusy = busy;
    emit deviceBusy(busy);
}
