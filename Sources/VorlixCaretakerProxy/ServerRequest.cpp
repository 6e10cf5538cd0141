/*
 * Runs one HTTP exchange at a time and reports its end through signals. SendRequest sets up the
 * exchange and Send creates the reply, whose signals then drive the slots; a followed redirect
 * goes through Send again. One timer covers the wait for the first sign of an answer, a second one
 * the whole exchange. Endings take the reply out of iReply and set the error fields before they
 * emit, because a receiver may send again or delete the object from its slot. iExchange numbers
 * the sendings, so that a late report of an old one can be recognised and dropped.
 */
#include "ServerRequest.h"

#include "Log.h"
#include "LogRedaction.h"
#include "NetLog.h"
#include "NetReply.h"
#include "NetworkAccessManager.h"
#include "NetworkDiskCache.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"
#include "TlsTrust.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSslConfiguration>

IServerRequestInspector* ServerRequestInspectorHook::iInspector = nullptr;
QMutex ServerRequestInspectorHook::iMutex;

IServerRequestInspector::~IServerRequestInspector() = default;

namespace
{
// Living objects, counted for the trace lines only. The constructors count up before tracing and
// the destructor counts down after it, so the number shown includes the object itself.
int gRequestCount = 0;

QString Instances(const QObject* parent, int count)
{
    QString text;
    if (parent)
        text = QStringLiteral("Parent: %1, ").arg(QString::fromLatin1(parent->metaObject()->className()));
    return text + QString::number(count);
}

// Latin-1 text up to the first NUL byte.
QString Latin1UpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul));
}

// Headers that carry credentials (those whose values the log never shows):
// they do not follow a redirect to another origin.
bool CarriesCredentials(const QByteArray& name)
{
    return LogRedaction::IsSecretHeader(name);
}

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    // A missing port counts as the scheme's usual one: under https, a host without a port and the
    // same host with port 443 are one origin. The same host under http and https is two.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}
} // namespace

// --- inspector hook ---------------------------------------------------------------

bool ServerRequestInspectorHook::RegisterInspector(IServerRequestInspector* aInspector)
{
    QMutexLocker lock(&iMutex);
    // One inspector at a time: a second one is refused until the first is unregistered.
    if (iInspector)
        return false;
    iInspector = aInspector;
    return true;
}

void ServerRequestInspectorHook::UnregisterInspector()
{
    QMutexLocker lock(&iMutex);
    iInspector = nullptr;
}

IServerRequestInspector* ServerRequestInspectorHook::GetInspector()
{
    // The lock covers reading the pointer, not the use made of it. An inspector therefore has to
    // stay alive while a request may still be calling it.
    QMutexLocker lock(&iMutex);
    return iInspector;
}

// --- construction -------------------------------------------------------------------

ServerRequest::ServerRequest(QObject* parent)
    : QObject(parent)
{
    ++gRequestCount;
    RD_TRACE_AS(Function("ServerRequest1").constData(), Instances(parent, gRequestCount));
}

ServerRequest::ServerRequest(bool aUseResponseCache, QObject* parent)
    : QObject(parent)
    , iUseResponseCache(aUseResponseCache)
{
    ++gRequestCount;
    RD_TRACE_AS(Function("ServerRequest2").constData(), Instances(parent, gRequestCount));
}

ServerRequest::~ServerRequest()
{
    StopTimer();
    StopDeadline();
    // Nobody reads the answer any more: it does not run on for its manager.
    NetReply::Discard(GiveUpReply());
    RD_TRACE_AS("ServerRequest::~ServerRequest", Instances(parent(), gRequestCount));
    --gRequestCount;
}

QByteArray ServerRequest::Function(const char* aOperation) const
{
    // Uses the run-time class, so a subclass appears in the log under its own name. Inside the
    // constructors the subclass part does not exist yet, and the name is ServerRequest.
    return QByteArray(metaObject()->className()) + "::" + aOperation;
}

void ServerRequest::AddHeader(const QString& aName, const QString& aValue)
{
    // The headers stay with the object for later requests; a redirect to another origin takes out
    // those that carry credentials, for good.
    iExtraHeaders.insert(aName.toLatin1(), aValue.toUtf8());
}

void ServerRequest::AddUserAgent(const QString& aUserAgent)
{
    iUserAgent = aUserAgent.toUtf8();
}

void ServerRequest::AddSSLCertificate(const QSslCertificate& aCertificate, const QSslKey& aKey)
{
    // The pair holds the key first and the certificate second, the reverse of the parameters; Send
    // relies on that order.
    iClientIdentity.reset(new QPair<QSslKey, QSslCertificate>(aKey, aCertificate));
}

// --- sending ------------------------------------------------------------------------

void ServerRequest::SendRequest(NetworkAccessManager* aManager, const QUrl& aUrl, const char* aAccept,
                                const char* aMethod, const QByteArray& aBody, bool aFollowRedirects)
{
    iAccept = aAccept ? QByteArray(aAccept) : QByteArray("application/xml");
    iMethod = aMethod ? QByteArray(aMethod) : QByteArray("get");
    iRequestBody = aBody;
    iFollowRedirects = aFollowRedirects;
    iRedirects = 0;
    // Started here and not in Send, so that all redirects share one allowance. Example: with a
    // deadline of 60000 ms and a redirect after 50000 ms, the next answer has 10000 ms left.
    StartDeadline();
    Send(aManager, aUrl, false);
}

void ServerRequest::Send(NetworkAccessManager* aManager, const QUrl& aUrl, bool aRedirect)
{
    const QByteArray fn = Function("SendRequest");
    // A new number makes a report still queued by onReplyDestroyed for an earlier sending find a
    // mismatch and do nothing.
    ++iExchange;
    iUrl = aUrl.toString();
    // Counts the body of this reply alone; a redirect starts from 0 again.
    iReceived = 0;
    iBodyTooLarge = false;
    RD_DEBUG_AS(fn.constData(), QStringLiteral("URL: %1").arg(NetLog::Url(aUrl)));
    if (!aManager) {
        // Nothing can be sent: end the exchange like a failed one.
        RD_WARNING_AS(fn.constData(), QStringLiteral("no network access manager"));
        StopDeadline();
        iErrorCode = QNetworkReply::UnknownNetworkError;
        // A receiver of unresponsive may delete this object. The QPointer then turns null and done
        // is not emitted on a dead object; the other endings that emit both signals use the same
        // guard.
        QPointer<ServerRequest> self(this);
        emit unresponsive();
        if (self)
            emit done();
        return;
    }

    QNetworkRequest request(aUrl);
    // The system's user agent is fetched once and then kept for later sendings of this object.
    if (iUserAgent.isEmpty())
        iUserAgent = SystemConfig::UserAgent().toUtf8();
    request.setRawHeader("User-Agent", iUserAgent);
    request.setRawHeader("Accept", iAccept);
    // The date comes from an earlier answer to this object and makes the request conditional; the
    // server may then reply 304, which onMetaDataChanged ends without a body.
    if (!iLastModified.isEmpty())
        request.setRawHeader("If-Modified-Since", iLastModified.toUtf8());
    // Set last, so an extra header named like one of those above replaces its value.
    for (auto it = iExtraHeaders.constBegin(); it != iExtraHeaders.constEnd(); ++it)
        request.setRawHeader(it.key(), it.value());

    RD_TRACE_AS(fn.constData(), QStringLiteral("checking for https"));
    if (iUrl.toLower().startsWith(QLatin1String("https"))) {
        // The system's authorities and the shipped root (TlsTrust).
        const TlsTrust::ShippedRoot root = TlsTrust::Root();
        RD_TRACE_AS(fn.constData(), QStringLiteral("the path is %1").arg(root.path));
        if (root.opened)
            RD_TRACE_AS(fn.constData(), QStringLiteral("read root cert"));
        QSslConfiguration configuration = request.sslConfiguration();
        // A client certificate is offered only together with a key that is not null; otherwise the
        // connection is set up without a client identity.
        if (iClientIdentity && !iClientIdentity->first.isNull()) {
            RD_TRACE_AS(fn.constData(), QStringLiteral("setting local certificate and private key"));
            TlsTrust::Apply(configuration, iClientIdentity->first, iClientIdentity->second);
        } else {
            TlsTrust::Apply(configuration);
        }
        request.setSslConfiguration(configuration);
    }

    QAbstractNetworkCache* cache = aManager->cache();
    if (iUseResponseCache) {
        RD_DEBUG_AS(fn.constData(), QStringLiteral("using cache for url is %1").arg(NetLog::Url(aUrl)));
        // The cache belongs to the manager, so the one made here for the first caching request
        // also serves the manager's later requests.
        if (!cache) {
            RD_TRACE_AS(fn.constData(), QStringLiteral("adding to cache for url %1").arg(NetLog::Url(aUrl)));
            cache = new NetworkDiskCache(aManager);
            aManager->setCache(cache);
        }
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
        RD_TRACE_AS(fn.constData(), QStringLiteral("cache control is %1")
                                             .arg(request.attribute(QNetworkRequest::CacheLoadControlAttribute).toString()));
        if (auto* diskCache = qobject_cast<NetworkDiskCache*>(cache))
            diskCache->AddUrl(aUrl);
    } else if (cache) {
        // The manager may have a cache because of another request. This one does not want its
        // answer cached, so its URL is taken off the disk cache's list.
        if (auto* diskCache = qobject_cast<NetworkDiskCache*>(cache))
            diskCache->RemoveUrl(aUrl);
    }

    if (Log::IsOn(LoggerDefs::Debug)) {
        Log::Debug(fn.constData(), QStringLiteral("request url is %1").arg(NetLog::Url(aUrl)));
        Log::Debug(fn.constData(), QStringLiteral("port for the url is %1").arg(aUrl.port()));
    }
    if (Log::IsOn(LoggerDefs::Trace)) {
        Log::Trace(fn.constData(), QStringLiteral("encoded request url is %1")
                                             .arg(NetLog::Url(QString::fromLatin1(aUrl.toEncoded()))));
        Log::Trace(fn.constData(), QStringLiteral("------"));
        const auto names = request.rawHeaderList();
        for (const QByteArray& name : names)
            Log::Trace(fn.constData(), NetLog::Header(name, request.rawHeader(name)));
        Log::Trace(fn.constData(), QStringLiteral("------"));
    }

    // The match is case sensitive and by prefix: "post" and "head" are recognised in lower case,
    // and any other method is sent as a GET. Only a post sends iRequestBody.
    if (iMethod.startsWith("post"))
        iReply = aManager->post(request, iRequestBody);
    else if (iMethod.startsWith("head"))
        iReply = aManager->head(request);
    else
        iReply = aManager->get(request);

    if (Log::IsOn(LoggerDefs::Trace)) {
        Log::Trace(fn.constData(), QStringLiteral("Sent headers ------"));
        const auto names = iReply->rawHeaderList();
        for (const QByteArray& name : names)
            Log::Trace(fn.constData(), NetLog::Header(name, request.rawHeader(name)));
        Log::Trace(fn.constData(), QStringLiteral("------"));
    }
    if (Log::IsOn(LoggerDefs::Debug)) {
        Log::Debug(fn.constData(), QStringLiteral("After done '%1' method.").arg(QString::fromLatin1(iMethod.toLower())));
        if (aRedirect)
            Log::Debug(fn.constData(), QStringLiteral("redirect %1 of this exchange").arg(iRedirects));
    }
    // The time is needed only for InspectRequest, so it is not taken when nobody inspects.
    if (ServerRequestInspectorHook::GetInspector())
        iSendTime = QDateTime::currentDateTime();

    // Received data waits in the network layer only up to this much: a
    // large answer is not held twice in memory while it is read.
    iReply->setReadBufferSize(kReadBufferSize);
    connect(iReply, &QNetworkReply::metaDataChanged, this, &ServerRequest::onMetaDataChanged);
    connect(iReply, &QNetworkReply::readyRead, this, &ServerRequest::onReadyRead);
    connect(iReply, &QNetworkReply::finished, this, &ServerRequest::onRequestFinished);
    connect(iReply, &QNetworkReply::errorOccurred, this, &ServerRequest::onError);
    connect(iReply, &QNetworkReply::sslErrors, this, &ServerRequest::onSSLError);
    // Tells of a reply deleted from outside. GiveUpReply disconnects first, so a reply this object
    // drops itself does not end up in that slot.
    connect(iReply, &QObject::destroyed, this, &ServerRequest::onReplyDestroyed);
    // Each redirect comes through here too and gets the full iTimeout for its own first sign of an
    // answer, within what the deadline leaves.
    StartTimer();
}

// --- timer --------------------------------------------------------------------------

void ServerRequest::StartTimer()
{
    RD_TRACE_AS(Function("StartTimer").constData(), QStringLiteral("Enter."));
    // Stops a timer still running, so one timer at most can fire for this object. The slot is
    // named as text, so renaming onTimer means changing it here as well.
    StopTimer();
    iTimer = RegisteredTimer::singleShot(iTimeout, this, SLOT(onTimer()));
}

void ServerRequest::StopTimer()
{
    RD_TRACE_AS(Function("StopTimer").constData(), QStringLiteral("Enter."));
    if (!iTimer)
        return;
    // The member is cleared before the timer is stopped and cleaned up, so a nested call finds
    // nothing left to do.
    RegisteredTimer* timer = iTimer.data();
    iTimer = nullptr;
    timer->stop();
    RD_TRACE_AS(Function("StopTimer").constData(), QStringLiteral("cleaning up timer"));
    RegisteredTimer::CleanupTimer(timer, this);
}

void ServerRequest::StartDeadline()
{
    StopDeadline();
    // A deadline of 0 or less means none: the exchange may then take as long as data keep coming.
    if (iReplyDeadline > 0)
        iDeadline = RegisteredTimer::singleShot(iReplyDeadline, this, SLOT(onDeadline()));
}

void ServerRequest::StopDeadline()
{
    if (!iDeadline)
        return;
    RegisteredTimer* timer = iDeadline.data();
    iDeadline = nullptr;
    timer->stop();
    RegisteredTimer::CleanupTimer(timer, this);
}

void ServerRequest::onDeadline()
{
    // Unlike onTimer, this ends an exchange whose data still flow. Example: with a deadline of
    // 30000 ms, a server that sends one byte a second stops the first timer with its first bytes
    // but is cut off here after 30 seconds.
    StopDeadline();
    if (!iReply)
        return; // the exchange has ended meanwhile
    RD_WARNING_AS(Function("onDeadline").constData(),
                  QStringLiteral("the answer of %1 did not end within %2 ms (%3 bytes of its body came): the exchange is ended")
                      .arg(NetLog::Url(iUrl))
                      .arg(iReplyDeadline)
                      .arg(iReceived));
    StopTimer();
    // The reply is dropped and the error set before the signals, so receivers see the final state
    // and may send again at once.
    QNetworkReply* reply = GiveUpReply();
    NetReply::Discard(reply);
    iErrorCode = QNetworkReply::TimeoutError;
    iErrorString = QStringLiteral("The answer did not end within %1 ms").arg(iReplyDeadline);
    QPointer<ServerRequest> self(this);
    emit unresponsive();
    if (self)
        emit done();
}

// --- answers ------------------------------------------------------------------------

QNetworkReply* ServerRequest::GiveUpReply()
{
    // The caller takes over the reply and has to discard it. With iReply null, a slot that still
    // runs sees that the exchange has no answer any more.
    QNetworkReply* reply = iReply;
    iReply = nullptr;
    // Nothing of this object hears the answer any more. Its own signals are
    // not blocked: the network layer's worker learns of an abort only
    // through them, and an answer it is not told to drop keeps reading (and
    // holds one of the host's few connections) until the server stops.
    if (reply)
        disconnect(reply, nullptr, this, nullptr);
    return reply;
}

bool ServerRequest::Redirect(QNetworkReply* aReply)
{
    // Returns true when the redirect was dealt with, by a new request or by ending the exchange;
    // the caller must then return at once, as this object may be gone. False means that the answer
    // is handled like any other.
    const QByteArray fn = Function("onMetaDataChanged");
    const QString location = Latin1UpToNul(aReply->rawHeader("Location"));
    // A subclass can veto the redirect here; it is given the number of redirects already followed,
    // 0 for the first.
    const QString refusal = CheckRedirect(aReply->url(), location, iRedirects);
    if (!refusal.isEmpty()) {
        RD_WARNING_AS(fn.constData(),
                      QStringLiteral("redirect from %1 to %2 refused: %3")
                          .arg(NetLog::Url(aReply->url()), NetLog::Url(location), refusal));
        EndRefused(refusal);
        return true;
    }
    // Lower case serves the comparison only; the next URL is made from the unchanged text, since
    // paths are case sensitive. A relative location, or a change between http and https, is not
    // followed.
    const QString from = aReply->url().toString().toLower();
    const QString target = location.toLower();
    const bool allowed = (from.startsWith(QLatin1String("http://")) && target.startsWith(QLatin1String("http://")))
        || (from.startsWith(QLatin1String("https://")) && target.startsWith(QLatin1String("https://")));
    if (!allowed) {
        RD_WARNING_AS(fn.constData(), QStringLiteral("Failed to redirect from %1 to %2")
                                               .arg(NetLog::Url(from), NetLog::Url(location)));
        return false;
    }
    auto* manager = qobject_cast<NetworkAccessManager*>(aReply->manager());
    const QUrl next(location);
    // With a limit of 5, for example, redirects one to five are followed and the sixth ends the
    // exchange. This ending emits done alone, without unresponsive.
    if (iRedirects >= kMaxRedirects) {
        RD_WARNING_AS(fn.constData(), QStringLiteral("Too many redirects: stopped after %1, at %2")
                                               .arg(kMaxRedirects)
                                               .arg(NetLog::Url(location)));
        QNetworkReply* old = GiveUpReply();
        NetReply::Discard(old);
        StopDeadline();
        iErrorCode = QNetworkReply::TooManyRedirectsError;
        iErrorString = QStringLiteral("Too many redirects");
        emit done();
        return true;
    }
    if (!SameOrigin(aReply->url(), next)) {
        // Credentials and a posted body stay with the origin they were meant for.
        for (auto it = iExtraHeaders.begin(); it != iExtraHeaders.end();) {
            if (CarriesCredentials(it.key()))
                it = iExtraHeaders.erase(it);
            else
                ++it;
        }
        if (iMethod.startsWith("post")) {
            // The change holds for the rest of the exchange: a later redirect, even one back to
            // the first origin, is a get without a body.
            iMethod = "get";
            iRequestBody.clear();
        }
    }
    ++iRedirects;
    // Disconnected before Send puts the new reply into iReply, so no late signal of the old one
    // can be taken for the new exchange.
    QNetworkReply* old = GiveUpReply();
    RD_DEBUG_AS(fn.constData(), QStringLiteral("redirecting to %1").arg(NetLog::Url(location)));
    Send(manager, next, true);
    // Without a manager Send emits done, and a receiver may then delete this object. So only the
    // local pointer is used after it.
    NetReply::Discard(old);
    return true;
}

void ServerRequest::onMetaDataChanged()
{
    // The wait for an answer is over; from here on only the deadline limits how long the body may
    // take.
    StopTimer();
    if (!iReply)
        return;
    const QByteArray fn = Function("onMetaDataChanged");
    // 0 when the reply has no HTTP status.
    iStatusCode = iReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    RD_DEBUG_AS(fn.constData(), QStringLiteral("server status code %1").arg(iStatusCode));
    // The headers of an earlier answer, such as a redirect, do not mix with these. Names are kept
    // in lower case because GetHeader looks them up that way.
    iResponseHeaders.clear();
    const auto names = iReply->rawHeaderList();
    for (const QByteArray& name : names) {
        iResponseHeaders.insert(name.toLower(), iReply->rawHeader(name));
        RD_TRACE_AS(fn.constData(), NetLog::Header(name, iReply->rawHeader(name)));
    }

    // Other redirect codes, such as 303 and 308, are not followed and reach the receiver as
    // answers.
    if (iFollowRedirects && (iStatusCode == 301 || iStatusCode == 302 || iStatusCode == 307)) {
        if (Redirect(iReply))
            return;
    }

    // Not modified: the receiver learns it from the status code, as no error is set here.
    // iLastModified stays as it was, so the next request asks with the same date.
    if (iStatusCode == 304) {
        QNetworkReply* reply = GiveUpReply();
        StopDeadline();
        emit done();
        // The receiver may have deleted this object: only the reply is touched.
        NetReply::Discard(reply);
        return;
    }

    // An announced body beyond the limit is refused before a byte of it is
    // read (a HEAD's length is that of a body that does not come; a
    // streaming subclass keeps none of the body in memory).
    if (iStreamChunk == 0 && !iMethod.startsWith("head") && ContentLength() > iMaximumBodySize) {
        RefuseBody("onMetaDataChanged");
        return;
    }

    // An answer without the header clears the date, and the next request is then unconditional.
    iLastModified.clear();
    const QByteArray lastModified = iReply->rawHeader("Last-Modified");
    if (!lastModified.isEmpty())
        iLastModified = Latin1UpToNul(lastModified);
    iErrorString.clear();
    if (iErrorCode != 0)
        iErrorString = iReply->errorString();
}

void ServerRequest::onReadyRead()
{
    RD_TRACE_AS(Function("onReadyRead").constData(), QStringLiteral("Enter."));
    StopTimer();
    if (iReply && iBody.isEmpty() && iStreamChunk == 0) {
        // Room for the announced body at once (within the limit), so that a
        // large answer is not copied again and again while it grows.
        const qint64 announced = qMin(qMin(ContentLength(), iMaximumBodySize), kMaximumReservation);
        // kMaximumReservation keeps a large announced length from taking that much memory before
        // any data has come. Without an announced length the value is 0 and nothing is reserved.
        if (announced > iBody.capacity())
            iBody.reserve(int(announced));
    }
    // Pieces go through this small buffer, or, for a streaming subclass, through iChunk, which is
    // kept between calls and holds iStreamChunk bytes.
    char small[1024];
    char* buffer = small;
    qint64 size = sizeof(small);
    if (iStreamChunk > 0) {
        if (iChunk.size() < iStreamChunk)
            iChunk.resize(int(iStreamChunk));
        buffer = iChunk.data();
        size = iStreamChunk;
    }
    // Example: 2500 waiting bytes are read as 1024, 1024 and 452; the last piece equals what was
    // available, and the loop ends. iReply is tested in each round because the subclass hooks
    // called below may end the exchange.
    while (iReply && iReply->bytesAvailable() != 0) {
        const qint64 available = iReply->bytesAvailable();
        const qint64 count = iReply->read(buffer, size);
        if (count <= 0)
            break;
        // Tested before the piece is appended, so it also limits a body without an announced
        // length. Example: with a limit of 1000 and 990 bytes held, a piece of 20 ends the
        // exchange. For a streaming subclass it limits what is held, not the total.
        if (iBody.size() + count > iMaximumBodySize) {
            RefuseBody("onReadyRead");
            return;
        }
        // The first argument is the position of the piece in the body: 0 for the first, 1024 after
        // one full small buffer. The check comes before the append, so a refused piece does not
        // enter iBody.
        const QString refusal = CheckChunk(iReceived, buffer, count);
        if (!refusal.isEmpty()) {
            EndRefused(refusal);
            return;
        }
        ReportBytesRead(count);
        iBody.append(buffer, int(count));
        // Counts the whole body, also when a streaming subclass has emptied iBody meanwhile;
        // BodyCutShort compares it with the announced length.
        iReceived += count;
        // A streaming subclass takes the body after every piece.
        if (count == available || iStreamChunk > 0)
            break;
    }
}

void ServerRequest::RefuseBody(const char* aOperation)
{
    // Read now, because ContentLength needs the reply, which EndRefused gives up.
    const qint64 announced = ContentLength();
    RD_WARNING_AS(Function(aOperation).constData(),
                  QStringLiteral("the answer of %1 is larger than %2 bytes%3: the exchange is ended")
                      .arg(NetLog::Url(iUrl))
                      .arg(iMaximumBodySize)
                      .arg(announced > iMaximumBodySize ? QStringLiteral(" (%1 announced)").arg(announced) : QString()));
    // Set before EndRefused, since receivers look at it while that function emits its signals.
    iBodyTooLarge = true;
    EndRefused(QStringLiteral("The answer is larger than %1 bytes").arg(iMaximumBodySize));
}

void ServerRequest::EndRefused(const QString& aErrorString)
{
    StopTimer();
    StopDeadline();
    QNetworkReply* reply = GiveUpReply();
    NetReply::Discard(reply);
    // This error is 299, just above the range for which onError stays silent, so unresponsive goes
    // out with it.
    iErrorCode = QNetworkReply::UnknownContentError;
    iErrorString = aErrorString;
    // An error outside the content errors (202 to 298), as onError has it.
    QPointer<ServerRequest> self(this);
    emit unresponsive();
    if (self)
        emit done();
}

void ServerRequest::onError(QNetworkReply::NetworkError aError)
{
    RD_TRACE_AS(Function("onError").constData(), QStringLiteral("Enter."));
    StopTimer();
    // Only the code is kept here. The network layer still reports the reply as finished, and
    // onRequestFinished then emits done.
    iErrorCode = aError;
    RD_DEBUG_AS(Function("onError").constData(), QStringLiteral("Error code %1 Error string %2")
                                                          .arg(int(aError))
                                                          .arg(UserFriendlyErrorString(aError)));
    // Example: 203, content not found, means that the server did answer, so nothing is emitted. A
    // timeout (4) or an internal server error (401) counts as unresponsive.
    if (aError < 202 || aError > 298)
        emit unresponsive();
}

void ServerRequest::onSSLError(QList<QSslError> aErrors)
{
    // Certificate errors are never ignored: the handshake fails and the
    // exchange ends with SslHandshakeFailedError.
    for (const QSslError& error : aErrors)
        RD_WARNING_AS(Function("onSSLError").constData(), QStringLiteral("The error is %1").arg(error.errorString()));
}

void ServerRequest::onRequestFinished()
{
    RD_TRACE_AS(Function("onRequestFinished").constData(), QStringLiteral("Enter."));
    StopTimer();
    StopDeadline();
    if (IServerRequestInspector* inspector = ServerRequestInspectorHook::GetInspector()) {
        // Called while the reply is still held, so the inspector can read its headers and status.
        if (iReply)
            inspector->InspectRequest(iSendTime, iReply, iBody, iUseResponseCache);
    }
    // Only an exchange without an error so far is tested, so a more exact error from the network
    // layer is not overwritten.
    if (iErrorCode == 0 && BodyCutShort()) {
        // The network layer may end an answer whose connection closed before
        // the announced length arrived as if it were whole.
        iErrorCode = QNetworkReply::RemoteHostClosedError;
        iErrorString = QStringLiteral("The connection closed after %1 of %2 bytes").arg(iBody.size()).arg(ContentLength());
        QPointer<ServerRequest> self(this);
        emit unresponsive();
        if (!self)
            return;
    }
    if (iErrorCode != 0) {
        // A text set earlier, such as the one about the closed connection, wins over the reply's
        // own.
        if (iReply && iErrorString.isEmpty())
            iErrorString = iReply->errorString();
    } else {
        iResponseReceived = true;
    }
    // Given up before done is emitted: a receiver may send the next request from its slot, and
    // giving up afterwards would drop the new reply.
    NetReply::Discard(GiveUpReply());
    emit done();
}

bool ServerRequest::BodyCutShort()
{
    // These answers carry no body even when a length is announced: a HEAD, for example, states the
    // length a GET would bring.
    if (!iReply || iMethod.startsWith("head") || iStatusCode == 204 || iStatusCode == 304
        || (iStatusCode >= 100 && iStatusCode < 200))
        return false;
    // With a content coding the length counts the coded bytes, not the body.
    const QByteArray coding = iReply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!coding.isEmpty() && coding != "identity")
        return false;
    // Bytes not read yet count as arrived. Example: 1000 announced, 600 read and 100 waiting make
    // 700, so the body was cut short.
    return iReceived + iReply->bytesAvailable() < ContentLength(); // 0 when none was announced
}

void ServerRequest::onTimer()
{
    if (Log::IsOn(LoggerDefs::Debug)) {
        Log::Debug(Function("onTimer").constData(), QStringLiteral("URL: %1").arg(NetLog::Url(iUrl)));
        Log::Debug(Function("onTimer").constData(), QStringLiteral("Data: %1").arg(NetLog::Body(iRequestBody)));
    }
    StopTimer();
    StopDeadline();
    // The timeout error is set only when a reply was pending; both signals go out either way, so
    // the receiver is not left waiting.
    if (iReply) {
        QNetworkReply* reply = iReply;
        iReply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        NetReply::Discard(reply);
        iErrorCode = QNetworkReply::TimeoutError;
    }
    QPointer<ServerRequest> self(this);
    emit unresponsive();
    if (self)
        emit done();
}

void ServerRequest::onReplyDestroyed()
{
    // The network access manager took its answers with it while this
    // exchange ran (its owner was deleted or replaced it). Reported from the
    // event loop: the manager may still be on its way out.
    StopTimer();
    StopDeadline();
    RD_WARNING_AS(Function("onReplyDestroyed").constData(),
                  QStringLiteral("the answer of %1 went away with its network access manager").arg(NetLog::Url(iUrl)));
    iErrorCode = QNetworkReply::UnknownNetworkError;
    iErrorString = QStringLiteral("The network access manager went away");
    // The number is remembered for the queued call. Example: if it is 3 here and Abort raises it
    // to 4 before the event loop runs, the call does nothing.
    const quint32 exchange = iExchange;
    QMetaObject::invokeMethod(
        this,
        [this, exchange] {
            if (exchange != iExchange)
                return; // aborted or sent again meanwhile
            // Marks this exchange as reported, so a second queued call with the same number is
            // dropped.
            ++iExchange;
            QPointer<ServerRequest> self(this);
            emit unresponsive();
            if (self)
                emit done();
        },
        Qt::QueuedConnection);
}

void ServerRequest::Abort()
{
    RD_TRACE_AS(Function("Abort").constData(), QStringLiteral("Enter."));
    // Drops a report that onReplyDestroyed may have queued. Abort emits no signal itself, so a
    // caller must not wait for done after it.
    ++iExchange;
    StopTimer();
    StopDeadline();
    // The cancel error is set only when an answer was pending; after a finished exchange its
    // result stays as it is.
    if (QNetworkReply* reply = GiveUpReply()) {
        NetReply::Discard(reply);
        iErrorCode = QNetworkReply::OperationCanceledError;
    }
}

// A hook for subclasses: called with the size of each accepted piece, before the piece is added to
// iBody and iReceived.
void ServerRequest::ReportBytesRead(qint64)
{
}

// A hook for subclasses that want to judge the body as it arrives. An empty string accepts the
// piece; any other ends the exchange and becomes its error string.
QString ServerRequest::CheckChunk(qint64, const char*, qint64)
{
    return QString();
}

// Works like CheckChunk, but for the target of a redirect; it is asked before the scheme and the
// redirect limit are tested.
QString ServerRequest::CheckRedirect(const QUrl&, const QString&, int)
{
    return QString();
}

// --- results ------------------------------------------------------------------------

QByteArray ServerRequest::GetHeader(const char* aName) const
{
    // The lookup ignores the case of the name; a header that did not come gives an empty array.
    return iResponseHeaders.value(QByteArray(aName).toLower());
}

QByteArray ServerRequest::ReportAllHeaders()
{
    QByteArray report;
    for (auto it = iResponseHeaders.constBegin(); it != iResponseHeaders.constEnd(); ++it) {
        // Each header adds "[name:value]" and a space, with the name in lower case and the value
        // in the form NetLog gives it for the log.
        report += '[' + it.key() + ':' + NetLog::HeaderValue(it.key(), it.value()).toLatin1() + "] ";
    }
    return report;
}

qint64 ServerRequest::ContentLength()
{
    if (!iReply)
        return 0;
    bool ok = false;
    // No reply, no header and a value that is not a number all give 0. The callers rely on that: 0
    // exceeds no body limit, reserves nothing and makes no body look cut short.
    const qint64 length = iReply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok ? length : 0;
}

QString ServerRequest::UserFriendlyErrorString(QNetworkReply::NetworkError aError)
{
    // The cases are the numeric values of Qt's NetworkError. In this class the text goes to the
    // log only; iErrorString is taken from the reply or set by the ending itself.
    switch (int(aError)) {
    case 0: return QStringLiteral("No Error");
    case 1: return QStringLiteral("Dizidovion Refused Error");
    case 2: return QStringLiteral("Remote Host Closed Error");
    case 3: return QStringLiteral("Host Not Found Error");
    case 4: return QStringLiteral("Timeout Error");
    case 5: return QStringLiteral("Operation Canceled Error");
    case 6: return QStringLiteral("Ssl Handshake Failed Error");
    case 7: return QStringLiteral("Temporary Network Failure Error");
    case 8: return QStringLiteral("Network Session Failed Error");
    case 9: return QStringLiteral("Background Request Not Allowed Error");
    case 99: return QStringLiteral("Unknown Network Error");
    case 101: return QStringLiteral("Proxy Dizidovion Refused Error");
    case 102: return QStringLiteral("Proxy Dizidovion Closed Error");
    case 103: return QStringLiteral("Proxy Not Found Error");
    case 104: return QStringLiteral("Proxy Timeout Error");
    case 105: return QStringLiteral("Proxy Authentication Required Error");
    case 199: return QStringLiteral("Unknown Proxy Error");
    case 201: return QStringLiteral("Content Access Denied");
    case 202: return QStringLiteral("Content Operation Not Permitted Error");
    case 203: return QStringLiteral("Content Not Found Error");
    case 204: return QStringLiteral("Authentication Required Error");
    case 205: return QStringLiteral("Content Resend Error");
    case 206: return QStringLiteral("Content Conflict Error");
    case 207: return QStringLiteral("Content Gone Error");
    case 299: return QStringLiteral("Unknown Content Error");
    case 301: return QStringLiteral("Protocol Unknown Error");
    case 302: return QStringLiteral("Protocol Invalid Operation Error");
    case 399: return QStringLiteral("Protocol Failure");
    case 401: return QStringLiteral("Internal Server Error");
    case 402: return QStringLiteral("Operation Not Implemented Error");
    case 403: return QStringLiteral("Service Unavailable Error");
    case 499: return QStringLiteral("Unknown Server Error");
    default: return QStringLiteral("Unknown Error");
    }
}
