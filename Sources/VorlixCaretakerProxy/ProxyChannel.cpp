/*
 * Serves one client connection: received bytes gather in iHeadBuffer, and Dispatch() takes
 * requests from it and answers them from the download cache, through a ProxyGetRequest or by
 * forwarding a ProxyRequest. While iCurrentRequest, iStreamingRequest or iCachedBodySource is set,
 * no further request is started. With iStreamingRequest set, new bytes belong to that request and
 * are passed on at once; otherwise they wait their turn. A cached body goes out in portions, and
 * its end starts the next dispatch. A 407 from the upstream proxy can make the same request go out
 * again with credentials.
 */
#include "ProxyChannel.h"

#include "DownloadFileCache.h"
#include "IUrlRewriteFilter.h"
#include "Log.h"
#include "MakerNames.h"
#include "NetLog.h"
#include "ProxyGetRequest.h"
#include "ProxyRequest.h"
#include "RegisteredTimer.h"

#include <QFile>

#include <sys/socket.h>

namespace
{
// A cached body is topped up to kFillTarget bytes in the socket's write queue, but only once the
// queue is down to kTopUpThreshold or less, so the file is read in large portions rather than a
// few bytes at a time.
const qint64 kFillTarget = 102400;
const qint64 kTopUpThreshold = 51199;
const qint64 kReadBufferBytes = 102400;
// The try count starts at 0 and is compared with <=, so counts 0 to 4 each allow one more sending;
// at 5 the 407 goes through to the client.
const int kMaxAuthenticationTries = 4;

const QByteArray kOwnPageBody =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"
    "<HTML><HEAD><TITLE>Vorlix Proxy</TITLE></HEAD><BODY><H1>Vorlix Proxy</H1><P>Thanks for testing!</P></BODY></HTML>";
}

QByteArray GetDomainName(const QByteArray& aUrl)
{
    const int scheme = aUrl.indexOf("://");
    const int start = scheme < 0 ? 0 : scheme + 3;
    int end = aUrl.indexOf(':', start);
    if (end < 0)
        end = aUrl.indexOf('/', start);
    if (end < 0)
        end = aUrl.size();
    return aUrl.mid(start, end - start);
}

ProxyChannel::ProxyChannel(unsigned int aLocalAddress, unsigned short aLocalPort, DownloadFileCache* aCache,
                           const ProxyChain& aChain, QObject* aParent)
    : QSslSocket(aParent)
    , iLocalAddress(aLocalAddress)
    , iLocalPort(aLocalPort)
    , iCache(aCache)
    , iProxyChain(aChain)
{
    setProtocol(QSsl::SecureProtocols);
    connect(this, &QIODevice::readyRead, this, &ProxyChannel::processReadyRead);
    connect(this, &QIODevice::bytesWritten, this, &ProxyChannel::onBytesWritten);
}

ProxyChannel::ProxyChannel(unsigned int aLocalAddress, unsigned short aLocalPort, DownloadFileCache* aCache,
                           const ProxyChain& aChain, const QList<IUrlRewriteFilter*>& aFilters, QObject* aParent)
    : ProxyChannel(aLocalAddress, aLocalPort, aCache, aChain, aParent)
{
    // The channel owns its clones and ends them with Delete(), so the caller's filters may have a
    // different lifetime.
    for (IUrlRewriteFilter* filter : aFilters)
        iUrlFilters << filter->Clone();
}

ProxyChannel::~ProxyChannel()
{
    ReleaseCachedBody();
    for (IUrlRewriteFilter* filter : qAsConst(iUrlFilters))
        filter->Delete();
    iUrlFilters.clear();
}

// Requests are silenced and dropped before the socket closes, so none of them calls back into a
// closing channel. The filters go as well: a closed channel rewrites no more URLs. Pointers and
// lists are emptied on the way, which lets the destructor, or a second close(), run over them
// again.
void ProxyChannel::close()
{
    DropRequest(iStreamingRequest);
    iStreamingRequest = nullptr;
    DropRequest(iCurrentRequest);
    iCurrentRequest = nullptr;
    RegisteredTimer::Cleanup(this, false);
    // A body still being served lets go of its content file.
    ReleaseCachedBody();
    QSslSocket::close();
    for (IUrlRewriteFilter* filter : qAsConst(iUrlFilters))
        filter->Delete();
    iUrlFilters.clear();
}

void ProxyChannel::ReleaseCachedBody()
{
    if (!iCachedBodySource)
        return;
    iCachedBodySource->close();
    delete iCachedBodySource;
    iCachedBodySource = nullptr;
}

// Ends a request without letting it signal any more; null is allowed. It is often called from a
// slot the request itself has triggered, so the object must outlive the call: deleteLater() frees
// it once control is back in the event loop.
void ProxyChannel::DropRequest(QObject* aRequest)
{
    if (!aRequest)
        return;
    aRequest->blockSignals(true);
    QObject::disconnect(aRequest, nullptr, nullptr, nullptr);
    if (auto* forward = qobject_cast<ProxyRequest*>(aRequest))
        forward->Abandon();
    else if (auto* get = qobject_cast<ProxyGetRequest*>(aRequest))
        get->Abandon();
    aRequest->deleteLater();
}

// True only for a request already streaming to a host with the device service prefix, and then for
// a POST or a tunnel to port 443. A request still waiting for its connection does not count.
bool ProxyChannel::IsPNDProxyCallInProgress()
{
    ProxyRequest* request = iStreamingRequest;
    if (!request)
        return false;
    const QString prefix = MakerHosts::Current().deviceServiceHostPrefix;
    if (!request->TargetHost().startsWith(prefix, Qt::CaseInsensitive))
        return false;
    return request->IsPost() || (request->IsDizidov() && request->TargetPort() == 443);
}

qint64 ProxyChannel::ContentLength() const
{
    // Both kinds of request are throttlers, so one cast serves them; with no current request the
    // result is 0.
    const auto* request = qobject_cast<ProxyThrottler*>(iCurrentRequest.data());
    return request ? qint64(request->ContentLength()) : 0;
}

qint64 ProxyChannel::Length() const
{
    const auto* request = qobject_cast<ProxyThrottler*>(iCurrentRequest.data());
    return request ? qint64(request->Length()) : 0;
}

void ProxyChannel::ResumeReading()
{
    // Bytes that waited in the socket while reading was held back raise no
    // new readyRead(): read them once the channel can take them.
    if (iResumeQueued || bytesAvailable() <= 0)
        return;
    // Several calls before the event loop runs again lead to one read. Queuing also keeps
    // processReadyRead() from running inside the caller, and the call is dropped if the channel is
    // destroyed first.
    iResumeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // Cleared before reading, so that the read can queue another one.
            iResumeQueued = false;
            if (state() == QAbstractSocket::ConnectedState)
                processReadyRead();
        },
        Qt::QueuedConnection);
}

void ProxyChannel::processReadyRead()
{
    // The refusal has been sent and only the client's end is awaited: what still arrives is read
    // and thrown away.
    if (iDiscarding) {
        const QByteArray dropped = readAll();
        Q_UNUSED(dropped);
        return;
    }
    // While another answer is under way or a connection is pending, bytes wait in iHeadBuffer, but
    // no more than kReadBufferBytes. With 100000 bytes held, at most 2400 more are read and the
    // rest stays in the socket until ResumeReading(). A streaming request takes its bytes at once
    // and needs no cap.
    const bool capped = (iCurrentRequest && !iStreamingRequest) || iCachedBodySource;
    for (;;) {
        qint64 count = bytesAvailable();
        if (capped)
            count = qMin(count, qMax<qint64>(0, kReadBufferBytes - iHeadBuffer.size()));
        if (count <= 0)
            break;
        RD_INFO(QStringLiteral("bytes:%1").arg(count));
        iHeadBuffer += read(count);
    }

    if (iStreamingRequest) {
        // A finished request can take no more bytes, so these are dropped and the owner is told.
        if (iStreamingRequest->IsRequestDone()) {
            RD_INFO(QStringLiteral("Bytes not sent: %1").arg(NetLog::Body(iHeadBuffer)));
            iHeadBuffer.clear();
            emit connectionDropped();
        } else if (!iHeadBuffer.isEmpty()) {
            RD_INFO(QStringLiteral("Appending to existing request"));
            iStreamingRequest->AppendBuffer(iHeadBuffer);
            iStreamingRequest->Send();
            iHeadBuffer.clear();
        }
        return;
    }
    Dispatch();
}

void ProxyChannel::Dispatch()
{
    // Goes round again only after an answer from the cache; the other ways out return. A short
    // cached body is queued whole at once, so a second head already in the buffer is handled in
    // the same call. A longer one leaves iCachedBodySource set, which ends the loop until the body
    // is through.
    while (!iCurrentRequest && !iStreamingRequest && !iCachedBodySource
           && state() == QAbstractSocket::ConnectedState) {
        // Line ends between two requests are allowed and mean nothing.
        int skip = 0;
        while (iHeadBuffer.mid(skip, 2) == "\r\n")
            skip += 2;
        if (skip > 0)
            iHeadBuffer.remove(0, skip);
        if (iHeadBuffer.isEmpty())
            return;

        // The head, finished or not, up to its blank line; what follows it
        // (a body) does not count.
        const int end = iHeadBuffer.indexOf("\r\n\r\n");
        // An unfinished head is measured by all that has come so far, so a client that sends no
        // blank line cannot make the buffer grow without limit.
        if ((end >= 0 ? end + 4 : iHeadBuffer.size()) > kMaxHeadBytes) {
            RD_INFO(QStringLiteral("request head longer than %1 bytes").arg(kMaxHeadBytes));
            WriteStatusAndClose("400 Bad Request");
            return;
        }
        QString url;
        QString method;
        long long offset = 0;
        if (!GetUrlMethod(url, method, offset)) {
            // With the blank line present, more bytes cannot mend the head, so it is refused.
            // Without it the head is merely incomplete and the next readyRead() tries again.
            if (end >= 0) {
                RD_INFO(QStringLiteral("not a request head: %1").arg(NetLog::Message(iHeadBuffer.left(end + 4))));
                WriteStatusAndClose("400 Bad Request");
            }
            return;
        }
        iRequestUrl = url;

        // A rewrite in GetUrlMethod() can change the length of the head, so the blank line is
        // searched for anew here and `end` is not used again.
        if (iCache && iCache->InPackageDownloadList(url)) {
            // The cache answers this head; it is used up, and what follows
            // it is a further request.
            iHeadBuffer.remove(0, iHeadBuffer.indexOf("\r\n\r\n") + 4);
            AnswerFromCache(url, method, offset);
            continue;
        }

        // The buffer stays as it is until the request is complete. The next round parses it from
        // the start, so URL filters may be given a head they have already rewritten.
        if (!ProxyRequest::RequestComplete(iHeadBuffer))
            return;
        const QByteArray lower = iHeadBuffer.toLower();
        // Both words are looked for in the whole lower-cased buffer, URL included, not in one
        // header line. A GET that names no encoding, or contains "peek", takes this way;
        // everything else is forwarded below.
        if (method.toLower() == QLatin1String("get")
            && (!lower.contains("accept-encoding") || lower.contains("peek"))) {
            RD_DEBUG(QStringLiteral("creating Parse get request for url %1").arg(NetLog::Url(url)));
            iAuthenticationTries = 0;
            const int end = iHeadBuffer.indexOf("\r\n\r\n") + 4;
            auto* request = new ProxyGetRequest(url, iHeadBuffer, iProxyChain, iCache != nullptr, this,
                                                iManagerSource ? iManagerSource() : nullptr);
            request->SetTimings(iTimings);
            // Only the head is removed: what follows a GET is the next request and waits in the
            // buffer. A forwarded request below takes the whole buffer, body bytes included.
            iHeadBuffer.remove(0, end);
            connect(request, &ProxyThrottler::connectionDropped, this, &ProxyChannel::onGetDizidovionDropped);
            iCurrentRequest = request;
            request->SendRequest();
            connect(request, &ProxyGetRequest::jobListPeek, this, &ProxyChannel::jobListPeek);
            connect(request, &ProxyGetRequest::deviceEnv, this, &ProxyChannel::deviceEnv);
            return;
        }

        RD_DEBUG(QStringLiteral("creating Parse request"));
        iAuthenticationTries = 0;
        ProxyRequest* request =
            ProxyRequest::ParseRequest(iHeadBuffer, iProxyChain, AuthenticationInfo(QStringLiteral("Basic")), this);
        iHeadBuffer.clear();
        if (!request) {
            WriteStatusAndClose("400 Bad Request");
            return;
        }
        StartForwarding(request);
        return;
    }
}

// Three outcomes: the refusal status the cache holds, the cached file, or 503 when there is
// neither. None of them closes the connection, so Dispatch() can go on to the next head whatever
// the result.
bool ProxyChannel::AnswerFromCache(const QString& aUrl, const QString& aMethod, long long aOffset)
{
    QString status;
    if (iCache->DizidovionRefused(aUrl, status)) {
        RD_INFO(QStringLiteral("%1:%2").arg(status, NetLog::Url(aUrl)));
        // The text goes straight behind the version, so it has to hold both code and reason, as in
        // "404 Not Found".
        write("HTTP/1.1 " + status.toLatin1() + gNewLine + gNewLine);
        return true;
    }
    if (QFile* file = iCache->GetCachedData(aUrl, false)) {
        WriteFromCache(aUrl, aMethod, file, aOffset);
        return true;
    }
    RD_INFO(QStringLiteral("503:%1").arg(NetLog::Url(aUrl)));
    write(QByteArrayLiteral("HTTP/1.1 503 Service unavailable") + gNewLine + gNewLine);
    return false;
}

void ProxyChannel::StartForwarding(ProxyRequest* aRequest)
{
    // Signals, retry setting and iCurrentRequest are all in place before DizidovToHost(), since
    // the slots rely on them as soon as the request reports back.
    connect(aRequest, &ProxyRequest::connected, this, &ProxyChannel::onSocketDizidoved);
    connect(aRequest, &ProxyThrottler::connectionDropped, this, &ProxyChannel::onDizidovionDropped);
    aRequest->SetTimings(iTimings);
    // The upstream proxy's 407 is kept from the device only when the request
    // will be sent again with credentials.
    aRequest->SetRetryOnChallenge(iProxyChain.IsProxyRequiresPassword() && aRequest->ViaUpstreamProxy()
                                  && iAuthenticationTries <= kMaxAuthenticationTries);
    iCurrentRequest = aRequest;
    aRequest->DizidovToHost();
    // Limits what the socket takes in ahead of the upstream side: once its buffer is full Qt stops
    // reading, and TCP slows the sender down.
    if (aRequest->IsPost())
        setReadBufferSize(kReadBufferBytes);
}

void ProxyChannel::WriteStatusAndClose(const QByteArray& aStatusText)
{
    write("HTTP/1.1 " + aStatusText + gNewLine + "Proxy-agent: VorlixProxy/1.0" + gNewLine + gNewLine);
    iHeadBuffer.clear();
    // The sending side may be ended only when Qt's own buffer is empty, as bytes still in it could
    // not be sent afterwards. If some remain, or shutdown() fails, the plain close() below is
    // used.
    flush();
    // Closing while the device still sends would reset the link and could
    // lose the block: end the sending side, drop what still comes, and close
    // when the device is done (or after a while).
    if (bytesToWrite() == 0 && ::shutdown(int(socketDescriptor()), SHUT_WR) == 0) {
        iDiscarding = true;
        RegisteredTimer::singleShot(iTimings.badHeadLingerMs, this, SLOT(onLingerEnd()));
        // Throws away what is already waiting in the socket, which would raise no new readyRead().
        processReadyRead();
        return;
    }
    close();
}

void ProxyChannel::onLingerEnd()
{
    close();
}

bool ProxyChannel::GetUrlMethod(QString& aUrl, QString& aMethod, long long& aOffset)
{
    aUrl.clear();
    aMethod.clear();
    aOffset = 0;
    const int version = iHeadBuffer.indexOf(" HTTP/1.");
    int end = iHeadBuffer.indexOf("\r\n\r\n");
    if (!(version > 0 && version < end) || !ProxyRequest::HasRequestLine(iHeadBuffer))
        return false;
    const int blank = iHeadBuffer.indexOf(' ');
    aMethod = QString::fromLatin1(iHeadBuffer.left(blank));
    // Both positions are the same when no URL stands between method and version; the URL is then
    // empty.
    const QByteArray received = blank < version ? iHeadBuffer.mid(blank + 1, version - blank - 1) : QByteArray();
    QByteArray url = received;
    bool rewritten = false;
    // Filters work in a chain: the next one gets the URL the last one produced, so their order
    // matters.
    for (IUrlRewriteFilter* filter : qAsConst(iUrlFilters)) {
        QByteArray output;
        if (!filter->Rewrite(url, output))
            continue;
        const QByteArray oldHost = GetDomainName(url);
        const QByteArray newHost = GetDomainName(output);
        // Only the head changes; body bytes behind it stay as sent.
        QByteArray head = iHeadBuffer.left(end + 4);
        head.replace(url, output);
        // Other lines of the head that name the old host, such as Host, must follow the URL to the
        // new one. An empty old host gives nothing to search for.
        if (!oldHost.isEmpty() && oldHost != newHost)
            head.replace(oldHost, newHost);
        iHeadBuffer = head + iHeadBuffer.mid(end + 4);
        // The head may have changed length, and both the next filter and the range search depend
        // on its end.
        end = iHeadBuffer.indexOf("\r\n\r\n");
        url = output;
        rewritten = true;
    }
    if (rewritten)
        RD_INFO(QStringLiteral("URL %1 was rewritten to %2")
                    .arg(NetLog::Url(QString::fromUtf8(received)), NetLog::Url(QString::fromUtf8(url))));
    aUrl = QString::fromUtf8(url);

    // Takes only the start of the range, and only from the head: "Range: bytes=500-999" gives 500,
    // the 13 being the length of the text before the number. The end of the range is not used, and
    // text that is no number gives 0.
    const int range = iHeadBuffer.indexOf("Range: bytes=");
    if (range > 0 && range < end) {
        const int start = range + 13;
        const int lineEnd = iHeadBuffer.indexOf("\r\n", start);
        const int dash = iHeadBuffer.indexOf('-', start);
        const int stop = dash >= 0 && dash < lineEnd ? dash : lineEnd;
        bool ok = false;
        const qlonglong value = iHeadBuffer.mid(start, stop - start).trimmed().toLongLong(&ok);
        aOffset = ok ? value : 0;
    }
    return true;
}

void ProxyChannel::RespondAndCloseLocalhostDizidovion(QSslSocket* aSocket)
{
    QByteArray answer = "HTTP/1.1 200 OK";
    answer += gNewLine;
    answer += "Content-Length: " + QByteArray::number(kOwnPageBody.size()) + gNewLine;
    answer += QByteArray("Content-Type: text/html") + gNewLine;
    answer += QByteArray("Connection: close") + gNewLine;
    answer += gNewLine;
    aSocket->write(answer);
    aSocket->write(kOwnPageBody);
    aSocket->close();
}

void ProxyChannel::onSocketDizidoved()
{
    auto* request = qobject_cast<ProxyRequest*>(sender());
    if (!request)
        return;
    // The request is aimed at this proxy's own address and port; forwarding it would make the
    // proxy connect to itself, so a small page is the answer.
    if (request->LocalAddress() == iLocalAddress && request->Port() == iLocalPort) {
        RespondAndCloseLocalhostDizidovion(this);
        // The close() inside the call above may have dropped this request already; the pointer is
        // still valid because deletion is deferred.
        DropRequest(request);
        RD_INFO(QStringLiteral("proxy accessed as web server"));
        return;
    }
    if (request->IsDizidov()) {
        // On a direct tunnel no other proxy answers the client, so the channel writes the 200
        // itself, and does so before Send() so that it precedes any tunnelled bytes. Behind a
        // chained proxy that proxy's own answer is passed on.
        if (request->IsDirectTunnel()) {
            write(QByteArray("HTTP/1.1 200 Dizidovion established") + gNewLine + "Proxy-agent: VorlixProxy/1.0"
                  + gNewLine + gNewLine);
            RD_INFO(QStringLiteral("Start the HTTPS messaging"));
            request->Send();
        } else {
            RD_INFO(QStringLiteral("The chained proxy will answer"));
            if (request->IsPost()) {
                request->AppendBuffer(iHeadBuffer);
                iHeadBuffer.clear();
            }
            request->Send();
        }
        iStreamingRequest = request;
        emit checkDeviceBusy();
    } else {
        RD_INFO(QStringLiteral("Send HTTP request"));
        // Body bytes that came while the connection was being made have waited in iHeadBuffer;
        // they are handed over before later ones can stream past them. Without a body
        // iStreamingRequest stays null, and further bytes are kept as the next request.
        if (request->IsPost()) {
            request->AppendBuffer(iHeadBuffer);
            iHeadBuffer.clear();
            iStreamingRequest = request;
            emit checkDeviceBusy();
        }
        request->Send();
    }
    // Reading was capped until now, so bytes may be left in the socket that no signal will
    // announce.
    if (iStreamingRequest)
        ResumeReading();
}

void ProxyChannel::onDizidovionDropped()
{
    auto* request = qobject_cast<ProxyRequest*>(sender());
    if (!request)
        return;
    const int status = request->ResponseStatusCode();
    RD_DEBUG(QStringLiteral("connection dropped, status code %1, password required %2, authentication tries %3")
                 .arg(status)
                 .arg(iProxyChain.IsProxyRequiresPassword())
                 .arg(iAuthenticationTries));
    // Credentials go only to the configured upstream proxy, and only after
    // its own 407; a server's 401 reaches the device.
    const bool resend = status == gStatusCode407 && iProxyChain.IsProxyRequiresPassword()
        && request->ViaUpstreamProxy() && iAuthenticationTries <= kMaxAuthenticationTries;
    if (!resend) {
        emit connectionDropped();
        return;
    }
    // The request bytes and the challenge are taken from the old request before it is dropped. The
    // count is raised first, so the first resend carries try number 1.
    const QByteArray bytes = request->Request();
    ++iAuthenticationTries;
    const AuthenticationInfo authentication(request, iAuthenticationTries);
    DropRequest(request);
    if (iCurrentRequest != request)
        DropRequest(iCurrentRequest);
    iCurrentRequest = nullptr;
    if (iStreamingRequest == request)
        iStreamingRequest = nullptr;

    // Other schemes, such as NTLM, cannot be answered: they are logged and the connection is
    // reported as dropped.
    if (authentication.iAuthenticationType == QLatin1String("Basic")
        || authentication.iAuthenticationType == QLatin1String("Digest")) {
        RD_DEBUG(QStringLiteral("Resending request with authentication using method %1")
                     .arg(authentication.iAuthenticationType));
        if (ProxyRequest* again = ProxyRequest::ParseRequest(bytes, iProxyChain, authentication, this))
            StartForwarding(again);
        return;
    }
    RD_ERROR(0x03000050, ErrorExtras::First(status),
             QStringLiteral("unsupported authentication method %1").arg(authentication.iAuthenticationType));
    emit connectionDropped();
}

void ProxyChannel::onGetDizidovionDropped()
{
    QObject* request = sender();
    DropRequest(request);
    if (iCurrentRequest != request)
        DropRequest(iCurrentRequest);
    iCurrentRequest = nullptr;
    emit connectionDropped();
}

// Takes over aFile and deletes it, here or through ReleaseCachedBody(). With 1000 bytes and offset
// 200 the head says 206, Content-Length 800 and Content-Range "bytes 200-999/1000". With offset 0
// the status the cache holds is used and no range is given.
void ProxyChannel::WriteFromCache(const QString& aUrl, const QString& aMethod, QIODevice* aFile, long long aOffset)
{
    const int cacheStatus = iCache ? iCache->StatusCode(aUrl) : 200;
    const qint64 total = aFile->bytesAvailable();
    const qint64 start = aOffset >= 0 && aOffset < total ? aOffset : total;
    const int status = start > 0 ? 206 : cacheStatus;
    RD_DEBUG(QStringLiteral("%1:%2").arg(status).arg(NetLog::Url(aUrl)));
    const bool isHead = aMethod.toLower() == QLatin1String("head");
    RD_DEBUG(QStringLiteral("head:%1").arg(isHead ? 1 : 0));

    bool ranged = false;
    if (!isHead && start != 0 && start != total) {
        if (!aFile->seek(start)) {
            // No head over the wrong bytes.
            RD_INFO(QStringLiteral("503:%1 (cannot position at %2)").arg(NetLog::Url(aUrl)).arg(start));
            write(QByteArrayLiteral("HTTP/1.1 503 Service unavailable") + gNewLine + gNewLine);
            aFile->close();
            delete aFile;
            return;
        }
        ranged = true;
    }
    QByteArray head = QStringLiteral("HTTP/1.1 %1").arg(status).toLatin1() + gNewLine;
    head += QStringLiteral("Content-Length: %1").arg(total - start).toLatin1() + gNewLine;
    head += QByteArray("Content-Type: application/octet-stream") + gNewLine;
    head += QByteArray("Accept-Ranges: bytes") + gNewLine;
    if (ranged)
        head += QStringLiteral("Content-Range: bytes %1-%2/%3").arg(start).arg(total - 1).arg(total).toLatin1() + gNewLine;
    head += gNewLine;
    RD_DEBUG(QStringLiteral("Response header is") + QString::fromLatin1(head));
    write(head);

    // Nothing follows the head, so the file goes at once and iCachedBodySource stays null, leaving
    // the channel free for the next request.
    if (isHead || start >= total) {
        aFile->close();
        delete aFile;
        return;
    }
    // From here on Dispatch() starts nothing new and reading is capped, until ServeFromCache() has
    // read the file to its end.
    iCachedBodySource = aFile;
    setReadBufferSize(kReadBufferBytes);
    RD_INFO(QStringLiteral("setting buffer size:%1").arg(kReadBufferBytes));
    if (!ServeFromCache()) {
        RD_INFO(QStringLiteral("delaying next write"));
        // Kept so that onBytesWritten() can end the timer when it finishes the body first.
        iRefillTimer = RegisteredTimer::singleShot(iTimings.cacheRefillMs, this, SLOT(onTimerServeFromCache()));
    }
}

// True when no body is left to serve, false when more must follow. With 40000 bytes queued it
// reads up to 62400, filling the queue to 102400; with 60000 queued it reads nothing. True means
// that the last bytes are in the socket's queue, not that the client has them.
bool ProxyChannel::ServeFromCache()
{
    if (!iCachedBodySource)
        return true;
    const qint64 queued = bytesToWrite();
    if (queued <= kTopUpThreshold && !iCachedBodySource->atEnd()) {
        const QByteArray chunk = iCachedBodySource->read(kFillTarget - queued);
        if (!chunk.isEmpty())
            write(chunk);
    }
    if (iCachedBodySource->atEnd()) {
        RD_INFO(QStringLiteral("all content read from cache"));
        ReleaseCachedBody();
        return true;
    }
    return false;
}

void ProxyChannel::onTimerServeFromCache()
{
    auto* timer = qobject_cast<QTimer*>(sender());
    if (!ServeFromCache()) {
        // The same timer is started again for the next portion, so iRefillTimer stays valid.
        if (timer)
            timer->start(iTimings.cacheRefillMs);
        return;
    }
    // Ended before Dispatch(), which may begin another cached answer with a timer of its own.
    RegisteredTimer::CleanupTimer(timer, this);
    // The answer has gone out: a head that waited behind it is next.
    Dispatch();
    ResumeReading();
}

void ProxyChannel::onBytesWritten(qint64 aBytes)
{
    Q_UNUSED(aBytes);
    // Topping up on written bytes is optional; with the setting off, the refill timer alone moves
    // the body along.
    if (!iCachedBodySource || !iTimings.cacheTopUpOnBytesWritten)
        return;
    // A missing body was ruled out above, so true here means that this call finished it; what
    // follows is the same ending as in the timer slot.
    if (!ServeFromCache())
        return;
    if (iRefillTimer)
        RegisteredTimer::CleanupTimer(iRefillTimer, this);
    Dispatch();
    ResumeReading();
}
