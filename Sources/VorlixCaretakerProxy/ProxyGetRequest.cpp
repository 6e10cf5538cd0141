/*
 * Fetches a URL with a GET on the device's behalf and writes the answer back to the device as HTTP
 * text. SendRequest rebuilds the device's headers, starts the stall timer and asks
 * RelayTargetPolicy for a verdict; Send then starts the reply. onMetaDataChanged writes the answer
 * head, and body bytes are left to the ProxyThrottler base, which is given both devices.
 * iHeadWritten divides the failure paths: before the head, an error or stall is answered with a
 * status block; after it, the answer can only end early. Answers to "peek" URLs are also compared
 * with the state held by EtagInfo and may reach the device as a 204.
 */
#include "ProxyGetRequest.h"
#include "MakerNames.h"

#include "CachedItem.h"
#include "EtagInfo.h"
#include "Log.h"
#include "NetLog.h"
#include "NetReply.h"
#include "NetworkAccessManager.h"
#include "RelayTargetPolicy.h"
#include "ServerRequest.h"
#include "SystemConfig.h"

#include <QAuthenticator>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace
{
const qint64 kReadBufferBytes = 102400;
const int kMaxPeekAgeSeconds = 3600;

// The authority keeps user info and port along with the host, which is why log lines pass it
// through LoggableAuthority first.
QString Authority(const QString& aUrl)
{
    return QUrl(aUrl, QUrl::TolerantMode).authority();
}

QString LoggableAuthority(const QString& aAuthority)
{
    QUrl url;
    url.setAuthority(aAuthority);
    url.setPassword(QString());
    return url.authority();
}
}

ProxyGetRequest::ProxyGetRequest(const QString& aUrl, const QByteArray& aRequest, const ProxyChain& aChain,
                                 bool aCheckPeek, QIODevice* aLocalDevice)
    : ProxyGetRequest(aUrl, aRequest, aChain, aCheckPeek, aLocalDevice, nullptr)
{
}

ProxyGetRequest::ProxyGetRequest(const QString& aUrl, const QByteArray& aRequest, const ProxyChain& aChain,
                                 bool aCheckPeek, QIODevice* aLocalDevice, NetworkAccessManager* aSharedManager)
    : ProxyThrottler(aLocalDevice)
    , iRequest(aRequest)
    , iUrl(aUrl)
    , iCheckPeek(aCheckPeek)
{
    // A shared manager must come with its proxy and credentials handler already set up, as
    // SharedManager does; only an own manager is configured here.
    if (aSharedManager) {
        iNetworkAccessManager = aSharedManager;
        iOwnManager = false;
    } else {
        iNetworkAccessManager = new NetworkAccessManager(this);
        iNetworkAccessManager->SetChainedProxy(aChain);
        connect(iNetworkAccessManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                &ProxyGetRequest::onProxyAuthenticationRequired);
    }
    // Connected before the owner's handler: the end of the call is reported
    // before the owner lets the request go.
    connect(this, &ProxyThrottler::connectionDropped, this, &ProxyGetRequest::ReportDeviceEnvironment);
    SetLocalDevice(aLocalDevice);
}

ProxyGetRequest::~ProxyGetRequest()
{
    // Disconnected first, so that ending the reply cannot call back into a request that is being
    // destroyed.
    if (iReply) {
        iReply->disconnect(this);
        if (!iOwnManager) {
            // A shared manager stays: the reply goes with the request.
            NetReply::Discard(iReply);
        }
    }
    // Taken out of the child list and deleted from the event loop, because this destructor may run
    // inside a signal of the manager or its reply. The reply is the manager's child and goes with
    // it.
    if (iOwnManager && iNetworkAccessManager) {
        iNetworkAccessManager->setParent(nullptr);
        iNetworkAccessManager->deleteLater();
    }
    iNetworkAccessManager = nullptr;
}

NetworkAccessManager* ProxyGetRequest::SharedManager(const ProxyChain& aChain, QObject* aParent)
{
    auto* manager = new NetworkAccessManager(aParent);
    manager->SetChainedProxy(aChain);
    // The manager is its own context object, so the handler lasts as long as the manager and does
    // not depend on any single request. The credentials are read from the chain at each challenge.
    connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, manager,
            [manager](const QNetworkProxy&, QAuthenticator* aAuthenticator) {
                const ProxyChain chain = manager->ChainedProxy();
                aAuthenticator->setPassword(chain.Password());
                aAuthenticator->setUser(chain.Username());
            });
    return manager;
}

// Replaces the device service label wherever it occurs, in any letter case; an authority without
// it comes back unchanged.
QString ProxyGetRequest::ServiceAuthority(const QString& aAuthority)
{
    QString result = aAuthority;
    result.replace(QLatin1String(RVL_GLOBALS::gDeviceServiceLabel), QLatin1String(RVL_GLOBALS::gServiceLabel),
                   Qt::CaseInsensitive);
    return result;
}

QDateTime ProxyGetRequest::PeekDate(const QByteArray& aText)
{
    const QString text = QString::fromLatin1(aText).trimmed();
    QDateTime date = CachedItem::ConvertDateTime(text);
    if (!date.isValid())
        return date;
    // The date parser reads zone words as literal text; an HTTP date names
    // GMT, so its fields are universal time, not local time.
    static const QRegularExpression universal(QStringLiteral("\\b(GMT|UTC)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Only the zone is relabelled, the clock fields stay. On a machine at UTC+2, 08:00:00 GMT read
    // as local time would be 7200 seconds off, twice the hour the peek comparisons allow.
    if (universal.match(text).hasMatch())
        date = QDateTime(date.date(), date.time(), Qt::UTC);
    return date;
}

void ProxyGetRequest::SendRequest()
{
    RD_INFO(QStringLiteral("%1|get on %2").arg(RequestNumber()).arg(NetLog::Url(iUrl)));

    QList<QByteArray> kept;
    const int version = iRequest.indexOf(" HTTP/1.");
    const int end = iRequest.indexOf("\r\n\r\n");
    // Headers are taken over only from a complete head with an HTTP/1.x request line. Without the
    // blank line, end is -1, the test fails and the default headers below are used.
    if (version > 0 && version < end) {
        int start = iRequest.indexOf("\r\n") + 2;
        // The last header's line break is at end itself, so start becomes end + 2 after it and the
        // loop stops. For "GET / HTTP/1.1", "A: 1" and a blank line, start is 16, end is 20, and
        // one pass moves start to 22.
        while (start < end + 2) {
            const int lineEnd = iRequest.indexOf("\r\n", start);
            if (lineEnd < 0)
                break;
            const QByteArray line = iRequest.mid(start, lineEnd - start).trimmed();
            start = lineEnd + 2;
            if (line.isEmpty())
                break;
            const QByteArray lower = line.toLower();
            // These headers describe the device's link to the relay, not the link to the server,
            // for which Qt writes its own.
            if (lower.startsWith("proxy-connection") || lower.startsWith("connection"))
                continue;
            kept << line;
        }
    }

    QNetworkRequest request(QUrl(iUrl, QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The device's own Cookie lines go as they are; nothing from an earlier
    // answer is added, and the answer's cookies are only passed on.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const QString userAgent = SystemConfig::UserAgent();
    if (!kept.isEmpty()) {
        for (const QByteArray& line : qAsConst(kept)) {
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue; // no name: nothing to send
            const QByteArray name = line.left(colon).trimmed();
            QByteArray value = line.mid(colon + 1).trimmed();
            // The first line of a name wins; setRawHeader would otherwise replace its value with
            // that of a later duplicate.
            if (name.isEmpty() || request.hasRawHeader(name))
                continue;
            // The application's agent text is added behind the device's own, so the server sees
            // both.
            if (name.toLower().startsWith("user-agent"))
                value += ' ' + userAgent.toUtf8();
            request.setRawHeader(name, value);
        }
    } else {
        request.setRawHeader("user-agent", userAgent.toLatin1());
        request.setRawHeader("accept", "*/*");
    }

    // The word may stand anywhere in the URL, the query included, in any letter case. The flag
    // lets onError try the stored peek status.
    iPNDGetCall.iIsPeek = iCheckPeek && iUrl.toLower().contains(QLatin1String("peek"));
    iPNDGetCall.iCallTime = QDateTime::currentDateTime();

    // The clock starts before the target check, so time spent waiting for the verdict counts
    // towards the stall limit too.
    iLastProgress.start();
    iProgressTimer = new QTimer(this);
    connect(iProgressTimer, &QTimer::timeout, this, &ProxyGetRequest::onProgressTimeout);
    iProgressTimer->start(Timings().getProgressTickMs);

    // Through a proxy the proxy resolves the target's name.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(request.url()));
    const QNetworkProxy managerProxy = iNetworkAccessManager->proxy();
    // DefaultProxy means that no proxy was set on the manager itself. The platform's answer then
    // counts by its first entry, the preferred one.
    const bool proxied = (managerProxy.type() != QNetworkProxy::DefaultProxy && managerProxy.type() != QNetworkProxy::NoProxy)
        || (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy);
    // The request is captured by copy, so the callback does not need SendRequest to be still
    // running. A verdict that arrives after Abandon is ignored.
    RelayTargetPolicy::Check(request.url().host(), !proxied, this,
                             [this, request](RelayTargetPolicy::Verdict aVerdict, const QList<QHostAddress>&) {
                                 if (iAbandoned)
                                     return;
                                 if (aVerdict == RelayTargetPolicy::kRefused) {
                                     RD_INFO_AS("ProxyGetRequest::SendRequest",
                                                QStringLiteral("%1|target %2 refused")
                                                    .arg(RequestNumber())
                                                    .arg(request.url().host()));
                                     WriteBlock(403, QStringLiteral("Forbidden"));
                                     return;
                                 }
                                 Send(request);
                             });
}

void ProxyGetRequest::Send(const QNetworkRequest& aRequest)
{
    QNetworkReply* reply = iNetworkAccessManager->get(aRequest);
    iReply = reply;
    SetRemoteDevice(reply);
    // Caps what the reply holds unread at 102400 bytes, so a device that reads slowly holds back
    // the download instead of letting it fill memory.
    reply->setReadBufferSize(kReadBufferBytes);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ProxyGetRequest::onMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &ProxyThrottler::readyRead);
    connect(reply, &QNetworkReply::finished, this, &ProxyGetRequest::onRequestFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &ProxyGetRequest::onError);
    // A shared manager taken down with the relay takes its replies along.
    connect(reply, &QObject::destroyed, this, [this]() { SetRemoteDevice(nullptr); });
}

void ProxyGetRequest::onMetaDataChanged()
{
    // Qt can emit this signal more than once for a reply; a second head would land in the middle
    // of the body.
    if (iHeadWritten || iAbandoned || !iReply)
        return;
    iLastProgress.restart();
    const int status = iReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = iReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QList<QByteArray> names = iReply->rawHeaderList();
    // A missing length header converts to 0, and a negative value is raised to 0 before the cast
    // to unsigned.
    SetContentLength(quint64(qMax<qlonglong>(0, iReply->header(QNetworkRequest::ContentLengthHeader).toLongLong())));

    const QByteArray statusLine = QStringLiteral("HTTP/1.1 %1 %2").arg(status).arg(reason).toLatin1();
    QByteArray head = statusLine + gNewLine;

    const bool peekRules = iCheckPeek && iUrl.toLower().contains(QLatin1String("peek"));
    int currentStatus = status;
    bool rewritten = false;
    QString authority;
    for (const QByteArray& name : names) {
        const QByteArray lower = name.toLower();
        const QByteArray value = iReply->rawHeader(name);
        // Qt has already removed the chunked framing, so passing Transfer-Encoding on would make
        // the device look for chunk sizes that are not in the data.
        if (lower != "transfer-encoding" && lower != "content-encoding") {
            // Repeated headers come joined by line feeds: one line each.
            const QList<QByteArray> parts = value.split('\n');
            for (QByteArray part : parts) {
                part.replace('\r', QByteArray());
                head += name + ": " + part + gNewLine;
            }
        }
        // Only a 200 or 202 answer to a checked peek can be rewritten; other answers keep their
        // status.
        if (!peekRules || (currentStatus != 200 && currentStatus != 202))
            continue;
        bool decided = false;
        bool rewrite = false;
        // Whichever of ETag and Date comes first in the reply's header order settles the matter;
        // the other is not consulted. An ETag that differs from the stored one leads to a rewrite.
        if (lower == "etag") {
            decided = true;
            rewrite = value != EtagInfo::GetInstance()->GetETag();
        } else if (lower == "date") {
            decided = true;
            EtagInfo* info = EtagInfo::GetInstance();
            const QByteArray appDate = info->Date();
            const int appStatus = info->GetStatusCode();
            if (appDate.isEmpty()) {
                rewrite = true;
            } else if (appStatus == currentStatus || value.isEmpty()) {
                rewrite = false;
            } else {
                const QDateTime app = PeekDate(appDate);
                const QDateTime device = PeekDate(value);
                if (app.isValid() && device.isValid()) {
                    const qint64 difference = app.secsTo(device);
                    // A device date from 0 to 3600 seconds after the stored one keeps the status.
                    // With 10:00:00 stored, 10:59:59 gives 3599 and stays, while 09:59:59 gives -1
                    // and is rewritten. If either date is invalid, nothing is rewritten.
                    rewrite = difference < 0 || difference > kMaxPeekAgeSeconds;
                }
            }
        }
        if (!decided)
            continue;
        if (rewrite) {
            // Only the status line is exchanged. "HTTP/1.1 200 OK" has 15 characters, so mid(15)
            // keeps its line break and the headers collected so far.
            head = QStringLiteral("HTTP/1.1 %1 No Content").arg(204).toLatin1() + head.mid(statusLine.size());
            currentStatus = 204;
            authority = Authority(iUrl);
            rewritten = true;
        }
        break;
    }
    head += gNewLine;
    if (LocalDevice())
        LocalDevice()->write(head);
    // Set even when the local device is gone, so later signals treat the head as dealt with.
    iHeadWritten = true;
    RD_DEBUG(QStringLiteral("%1|answer head %2").arg(RequestNumber()).arg(NetLog::Message(head)));
    if (rewritten) {
        const QString peek = ServiceAuthority(authority);
        RD_DEBUG(QStringLiteral("%1|job list peek rewritten to 204 for %2")
                     .arg(RequestNumber())
                     .arg(LoggableAuthority(peek)));
        // The device sees a 204 with no job list, so this signal is how the rest of the program
        // learns which service authority to ask.
        emit jobListPeek(peek);
    }
}

bool ProxyGetRequest::AnswerFailedPeek()
{
    EtagInfo* info = EtagInfo::GetInstance();
    const int status = info->GetStatusCode();
    // A status of 0 or an unusable date leaves the failure to the ordinary error answer in
    // onError.
    if (status == 0)
        return false;
    const QDateTime appDate = PeekDate(info->Date());
    if (!appDate.isValid() || !iPNDGetCall.iCallTime.isValid())
        return false;
    // The stored date must lie at least 3601 seconds before the call: a gap of 3600 returns false,
    // 3601 goes on to write the stored status.
    if (appDate.secsTo(iPNDGetCall.iCallTime) < kMaxPeekAgeSeconds + 1)
        return false;
    WritePeekStatusToDevice(status);
    return true;
}

void ProxyGetRequest::onError(QNetworkReply::NetworkError aError)
{
    iLastError = int(aError);
    if (iAbandoned || !LocalDevice())
        return;
    if (iHeadWritten) {
        // The answer is under way: it ends as it is, through finished().
        RD_DEBUG(QStringLiteral("%1|error %2 after the answer head").arg(RequestNumber()).arg(int(aError)));
        return;
    }
    if (iPNDGetCall.iIsPeek && AnswerFailedPeek())
        return;
    int status = 0;
    QString text;
    // This error gets a fixed 502; the others carry over whatever status the reply has. A host
    // that cannot be found has none, so status stays 0 and WriteErrorStatusToDevice turns it into
    // 502 as well.
    if (aError == QNetworkReply::RemoteHostClosedError) {
        status = 502;
        text = QStringLiteral("Bad Gateway");
        RD_DEBUG(QStringLiteral("%1|Remote host indicated it will close connection. Wait for it.")
                     .arg(RequestNumber()));
    } else {
        if (iReply) {
            status = iReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            text = iReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            // peek() leaves the bytes in the reply, so logging them does not consume them.
            RD_DEBUG(QStringLiteral("%1|unread data: %2")
                         .arg(RequestNumber())
                         .arg(NetLog::Body(iReply->peek(iReply->bytesAvailable()))));
        }
        RD_ERROR(0x03000064, ErrorExtras::First(status),
                 QStringLiteral("Network error: %1 error code: %2 error string: %3")
                     .arg(ServerRequest::UserFriendlyErrorString(aError))
                     .arg(int(aError))
                     .arg(iReply ? iReply->errorString() : QString()));
    }
    WriteErrorStatusToDevice(status, text);
}

// Qt emits finished() after an error too, so this runs for failed replies as well, by which time
// onError has already answered the device.
void ProxyGetRequest::onRequestFinished()
{
    RD_TRACE(QStringLiteral("%1|%2").arg(RequestNumber()).arg(NetLog::Url(iUrl)));
    if (iProgressTimer)
        iProgressTimer->stop();
    ReportDeviceEnvironment();
    RequestDone();
}

void ProxyGetRequest::ReportDeviceEnvironment()
{
    if (iEnvironmentReported || !iUrl.toLower().contains(QLatin1String("peek")))
        return;
    // Reached from both connectionDropped and finished; the flag limits the report to one per
    // request. It is set before the check for an empty authority, so that case is not tried again.
    iEnvironmentReported = true;
    const QString environment = ServiceAuthority(Authority(iUrl));
    if (environment.isEmpty())
        return;
    RD_DEBUG(QStringLiteral("%1|device environment %2").arg(RequestNumber()).arg(LoggableAuthority(environment)));
    emit deviceEnv(environment);
}

void ProxyGetRequest::onProgressTimeout()
{
    // Progress is measured by a change of Length() between ticks, so a stall shows at the first
    // tick at or past the limit. With a 1000 ms tick and a 2500 ms limit, that is the third tick
    // without change.
    if (Length() != iLastSeenLength) {
        iLastSeenLength = Length();
        iLastProgress.restart();
    }
    if (iLastProgress.elapsed() < Timings().getStallAfterMs)
        return;
    // If the timer keeps running, the next report is a full stall limit away instead of coming
    // with the next tick.
    iLastProgress.restart();
    if (!iHeadWritten) {
        WriteErrorStatusToDevice(400, QStringLiteral("Bad Request"));
    } else {
        // Nothing more comes: the answer is given up, and the link closes
        // once what is queued for the device has gone.
        RD_INFO(QStringLiteral("%1|no progress; the answer is given up").arg(RequestNumber()));
        iProgressTimer->stop();
        NetReply::Abort(iReply);
    }
    emit stalled();
}

// Connected only for an own manager; a shared one answers through the handler installed by
// SharedManager.
void ProxyGetRequest::onProxyAuthenticationRequired(QNetworkProxy aProxy, QAuthenticator* aAuthenticator)
{
    Q_UNUSED(aProxy);
    const ProxyChain chain = iNetworkAccessManager->ChainedProxy();
    aAuthenticator->setPassword(chain.Password());
    aAuthenticator->setUser(chain.Username());
}

void ProxyGetRequest::WriteBlock(int aStatus, const QString& aText)
{
    QIODevice* local = LocalDevice();
    if (!local)
        return;
    const QByteArray pieces[] = {QStringLiteral("HTTP/1.1 %1 %2").arg(aStatus).arg(aText).toLatin1(), gNewLine,
                                 "Proxy-agent: VorlixProxy/1.0", gNewLine, gNewLine};
    // A failed write returns -1 and is counted as 0, so the total never goes down.
    for (const QByteArray& piece : pieces)
        iBytesWrittenToLocal += qMax<qint64>(0, local->write(piece));
    if (iProgressTimer)
        iProgressTimer->stop();
    // The block carries no Content-Length, so closing the device is what marks its end.
    local->close();
}

void ProxyGetRequest::WriteErrorStatusToDevice(int aStatus, const QString& aText)
{
    // 0 stands for a failure in which no HTTP status was received.
    if (aStatus == 0)
        WriteBlock(502, QStringLiteral("Bad Gateway"));
    else
        WriteBlock(aStatus, aText);
}

void ProxyGetRequest::WritePeekStatusToDevice(int aStatus)
{
    QString text;
    switch (aStatus) {
    case 200: text = QStringLiteral("OK"); break;
    case 202: text = QStringLiteral("Accepted"); break;
    case 204: text = QStringLiteral("No Content"); break;
    case 304: text = QStringLiteral("Not Modified"); break;
    case 401: text = QStringLiteral("Unauthorized"); break;
    case 404: text = QStringLiteral("Not Found"); break;
    case 407: text = QStringLiteral("Proxy Authentication Required"); break;
    default:
        // Only the statuses listed above are passed on; a stored 500, for example, reaches the
        // device as 502.
        aStatus = 502;
        text = QStringLiteral("Bad Gateway");
        break;
    }
    WriteBlock(aStatus, text);
}

void ProxyGetRequest::Abandon()
{
    // The flag stops a pending policy verdict from starting the GET, and clearing the local device
    // keeps later error handling from writing to it.
    iAbandoned = true;
    SetLocalDevice(nullptr);
    if (iProgressTimer)
        iProgressTimer->stop();
    if (iReply) {
        iReply->disconnect(this);
        // Not from inside the reply's own signals: the reply may be
        // reporting its end right now.
        QPointer<QNetworkReply> reply = iReply;
        // The call captures the reply and not this request, which may be gone by the time it runs.
        // With the reply as context object, Qt drops the call if the reply is destroyed first.
        QMetaObject::invokeMethod(
            iReply.data(),
            [reply]() { NetReply::Abort(reply); },
            Qt::QueuedConnection);
    }
}
