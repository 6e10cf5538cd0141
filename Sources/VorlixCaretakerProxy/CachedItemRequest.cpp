// The request cycle of a CachedItem: sending, the progress watchdog, errors
// and the end of a request, stopping and suspending, response headers and
// body, the last-modified check and certificate errors.
#include "CachedItem.h"

#include "MakerNames.h"

#include "CacheErrors.h"
#include "HttpDate.h"
#include "IniFile.h"
#include "Log.h"
#include "LogRedaction.h"
#include "NetworkAccessManager.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"
#include "TlsTrust.h"

#include <QFile>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

namespace {

// Goes only into the log line of onHeadMetaDataChanged when a HEAD answer has no date that parses.
// The comparison there tests isValid() first, so this value never marks content as changed.
constexpr qint64 kUnknownTime = 0xFFFFFFFF;

// The maker's production service host: certificate errors are never accepted
// for it, whatever the user's setting says.
const char* const kProductionServiceHost = RVL_GLOBALS::gProductionServiceHost;

} // namespace

// ---------------------------------------------------------------------------
// Sending a request
// ---------------------------------------------------------------------------

bool CachedItem::SendRequest(bool aHead)
{
    // One request at a time: a live reply and a delayed send still waiting on its timer both count
    // as busy. The early return leaves the counters and the phase as they were, so a second call
    // does no harm.
    if (iReply || iRequestDelayed) {
        RD_DEBUG(QStringLiteral("Already caching URL: %1").arg(ActiveURL()));
        return false;
    }
    // An item that is not startable may still be sent when ShouldCheckLastModified has asked for a
    // check of its stored content.
    if (!IsStartable() && !iLastModifiedCheckRequired) {
        RD_DEBUG(QStringLiteral("Is not startable and should not check last modified. URL: %1").arg(ActiveURL()));
        return false;
    }
    // 206 means that a part of the content is stored. The lengths then survive, and onSendRequest
    // can ask for the rest with a Range header. With any other status they go to zero, which also
    // suppresses that header, and the download starts from the first byte.
    if (StatusCode() != 206) {
        iPercentage = 0;
        iCacheLength = 0;
        iContentLength = 0;
    }
    iIsHead = aHead;
    RD_DEBUG(QStringLiteral("URL: %1, head call is %2, resume count %3")
                                .arg(ActiveURL(), QString::number(iIsHead)).arg(iResumeCount));
    // Cleared for every attempt; onMetaDataChanged sets it again while it looks at the answer to a
    // resumed download.
    iServerRespectBytes = false;

    // The first attempt goes out at once. Later ones wait, so a failing server is not asked again
    // immediately; a failed chunk has a delay of its own.
    if (iResumeCount == 0) {
        // A GET has to fetch the checksum first as long as that is not complete. A HEAD needs no
        // checksum, and onSendRequest moves it to the Content phase anyway.
        if (!aHead && !iMd5Complete) {
            RD_DEBUG(QStringLiteral("Changing type to md5x as call is not head %1 or md5 not downloaded %2")
                                        .arg(QString::number(!aHead), QString::number(iMd5Complete)));
            iRequestPhase = ChecksumMd5x;
        }
        // Called directly, so iReply already exists when SendRequest returns true. In the delayed
        // branch iRequestDelayed takes over the part of iReply in the busy test.
        onSendRequest();
    } else {
        const CacheTimings& timings = iHost.GetTimings();
        const int delay = iChunkValidationFailed ? timings.ChunkFailedResendDelayMs : timings.ResendDelayMs;
        RD_DEBUG(QStringLiteral("The download was resumed %1 times; delaying the request for %2 mseconds, URL: %3")
                                    .arg(iResumeCount).arg(delay).arg(ActiveURL()));
        // Holds the item busy until the timer fires; onSendRequest clears it once a reply has been
        // created.
        iRequestDelayed = true;
        RegisteredTimer::singleShot(delay, this, SLOT(onSendRequest()));
    }
    // The count is raised after it was used to choose the delay. An item with status 206 and count
    // 0 is sent at once and leaves with count 1, so its next attempt is delayed. HEAD requests and
    // items without a status yet are not counted, which keeps them away from the limit tested in
    // EndRequest.
    if (!aHead && StatusCode() != 0)
        ++iResumeCount;
    return true;
}

void CachedItem::onSendRequest()
{
    // The code of an earlier answer must not survive into this request: EndRequest takes a 200
    // without a body as a whole, empty file, and onRead uses the code to decide whether a body is
    // stored. If the connection fails before any header arrives, it stays 0.
    iServerStatusCode = 0;
    if (iIsHead) {
        iRequestPhase = Content;
        RD_DEBUG(QStringLiteral("Performing head for %1").arg(ActiveURL()));
    }
    const QString activeUrl = ActiveURL();
    QNetworkRequest request(QUrl(activeUrl, QUrl::TolerantMode));

    // The configuration taken from the request is a copy. Nothing set on it counts until
    // setSslConfiguration hands it back, so that call has to come after the protocol, the peer
    // mode and the trust settings.
    if (activeUrl.toLower().startsWith(QLatin1String("https"))) {
        QSslConfiguration configuration = request.sslConfiguration();
        configuration.setProtocol(QSsl::SecureProtocols);
        RD_DEBUG(QStringLiteral("peer mode setting %1").arg(int(configuration.peerVerifyMode())));
        // With VerifyPeer a failed certificate check is reported through sslErrors, where
        // onSSLError decides. If that slot does not ignore the errors, the handshake fails.
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        RD_DEBUG(QStringLiteral("peer mode setting now is %1").arg(int(configuration.peerVerifyMode())));
        // The system's authorities and the shipped root, loaded once
        // (TlsTrust); the lines tell what was found of the root.
        const TlsTrust::ShippedRoot root = TlsTrust::Root();
        RD_DEBUG(QStringLiteral("the path is %1").arg(root.path));
        if (!root.opened) {
            RD_DEBUG(QStringLiteral("Cannot open certificate file."));
        } else {
            RD_DEBUG(QStringLiteral("certificate expire date %1").arg(root.certificate.expiryDate().toString()));
            if (root.certificate.isNull())
                RD_DEBUG(QStringLiteral("Certificate file is not valid."));
            else
                RD_DEBUG(QStringLiteral("Successfully opened a valid certificate from file."));
        }
        TlsTrust::Apply(configuration);
        request.setSslConfiguration(configuration);
        // Downloads that must never come from a server whose certificate
        // failed get connections of their own: a connection on which another
        // download's certificate errors were accepted is not shared with them.
        if (iValidationMandatory || IsApplicationUpdate() || IsCacheType(RVL_GLOBALS::CK))
            request.setPeerVerifyName(request.url().host());
    }

    // This relies on the order of the phase values: from Content upwards the package itself is
    // requested, while lower phases fetch checksum data and are served by the Md5 slots connected
    // below.
    if (iRequestPhase >= Content) {
        iStoredLength = -1; // the content is fetched: the restored length has had its say
        CutUncheckedTail();
        request.setRawHeader("User-Agent", SystemConfig::UserAgent().toLatin1());
        request.setRawHeader("Accept", "*/*");
        // Both validators come from the response headers that PrepareCache was given for the
        // earlier download, so they describe the bytes now in the content file.
        const QString etag = GetHeaderValueFromResponseFromDisk("ETag");
        const QString lastModified = GetHeaderValueFromResponseFromDisk("Last-Modified");
        RD_INFO(QStringLiteral("Last-Modified time from the CacheContent: %1").arg(lastModified));
        const QDateTime date = ConvertDateTime(lastModified);
        // Kept as seconds since the epoch, the form in which onMetaDataChanged compares it with
        // the server's date. A missing or unreadable date leaves the previous value in place.
        if (date.isValid())
            iLastModified = uint(date.toSecsSinceEpoch());
        // A range is asked for only when some bytes are stored and the total is known. With 1000
        // of 5000 bytes stored the header is "bytes=1000-"; offsets count from zero, so byte 1000
        // is the first one not yet stored.
        if (!iIsHead && iCacheLength != 0 && ContentLength() != 0) {
            const QString range = QStringLiteral("bytes=%1-").arg(iCacheLength);
            RD_INFO(QStringLiteral("Header Range: %1").arg(range));
            request.setRawHeader("Range", range.toLatin1());
            // If-Range lets the server decide: if the ETag still matches it sends the remaining
            // part as 206, otherwise the whole content as 200. onMetaDataChanged answers that 200
            // by starting again from zero.
            if (!etag.isEmpty()) {
                RD_INFO(QStringLiteral("If-Range: %1").arg(etag));
                request.setRawHeader("If-Range", etag.toLatin1());
            }
        }
    }

    // Results of the previous attempt are cleared before the new reply exists. EndRequest reads an
    // iError of 0 as success, so an old error would spoil a good download.
    iError = 0;
    iErrorText.clear();
    RD_INFO(QStringLiteral("Sending... %1").arg(toString()));
    iMd5Validated = false;
    iStallSignalled = false;

    NetworkAccessManager* access = iHost.NetworkAccess();
    // From here on iReply marks the item as busy. The slots compare sender() with it, so signals
    // of an earlier reply cannot act on this request.
    iReply = iIsHead ? access->head(request) : access->get(request);
    // The body is taken as fast as it is checked and stored; the network
    // layer holds no more than this ahead of it.
    iReply->setReadBufferSize(kReadBufferSize);

    if (iRequestPhase >= Content) {
        connect(iReply, SIGNAL(metaDataChanged()), this, SLOT(onMetaDataChanged()));
        connect(iReply, SIGNAL(finished()), this, SLOT(onRequestFinished()));
        // With chunk checksums active the body goes through onReadValidation, which checks it;
        // otherwise onRead stores it directly. The choice is made once for each request, when the
        // signals are connected.
        if (iMd5XActive)
            connect(iReply, SIGNAL(readyRead()), this, SLOT(onReadValidation()));
        else
            connect(iReply, SIGNAL(readyRead()), this, SLOT(onRead()));
    } else {
        connect(iReply, SIGNAL(metaDataChanged()), this, SLOT(onMetaDataChangedMd5()));
        connect(iReply, SIGNAL(finished()), this, SLOT(onMd5RequestFinished()));
        connect(iReply, SIGNAL(readyRead()), this, SLOT(onReadMd5()));
    }
    // Qt reports an error before finished(), so onError has filled iError by the time EndRequest
    // evaluates it.
    connect(iReply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), this, SLOT(onError(QNetworkReply::NetworkError)));
    connect(iReply, SIGNAL(sslErrors(QList<QSslError>)), this, SLOT(onSSLError(QList<QSslError>)));

    // Both times must be the very same value. onProgressTimeout takes equality of the two as the
    // sign that the server has not answered at all, and a second reading of the clock could differ
    // by a millisecond.
    iCacheTimestamp = QDateTime::currentDateTimeUtc();
    iLastActivity = iCacheTimestamp;
    iRequestDelayed = false;

    // A repeating timer: each tick compares the time since the last activity with two limits, so a
    // slow download that keeps delivering data is not cut off by its total duration.
    iRequestTimer = new QTimer(this);
    connect(iRequestTimer, SIGNAL(timeout()), this, SLOT(onProgressTimeout()));
    iRequestTimer->start(iHost.GetTimings().ProgressIntervalMs);
}

void CachedItem::onProgressTimeout()
{
    const CacheTimings& timings = iHost.GetTimings();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 silence = iLastActivity.msecsTo(now);

    // Tested before the stall limit and without regard to iStallSignalled, so a stall that was
    // already reported does not hide the later timeout.
    if (silence >= timings.TimeoutAfterMs) {
        // Has to be worked out before iLastActivity is moved further down, because that destroys
        // the equality with iCacheTimestamp.
        const bool noResponse = iLastActivity == iCacheTimestamp;
        RD_WARNING(QStringLiteral("Download stalled for %1 with %2; server status code %3")
                                         .arg(ActiveURL(), noResponse ? QStringLiteral("NO response") : QStringLiteral("response"))
                                         .arg(iServerStatusCode));
        // 504 is set only when the item has no status yet. A 206 stays, so the stored part can
        // still be resumed.
        if (StatusCode() == 0) {
            RD_TRACE(QStringLiteral("current status code is %1 reset to %2").arg(0).arg(504));
            iStatusCode = 504;
        }
        // Cleanup runs here only for a request that has had a response. One without any answer
        // keeps its reply while stalled(true) is sent.
        if (!noResponse)
            Cleanup();
        iErrorText = QStringLiteral("Call timed out");
        // Restarts the clock, so another report needs another full timeout period instead of
        // following on the next tick.
        iLastActivity = now;
        emit stalled(true);
        iStallSignalled = true;
    } else if (silence >= timings.StallAfterMs && !iStallSignalled) {
        const bool noResponse = iLastActivity == iCacheTimestamp;
        RD_WARNING(QStringLiteral("Download stalled for %1 with %2; server status code %3")
                                         .arg(ActiveURL(), noResponse ? QStringLiteral("NO response") : QStringLiteral("response"))
                                         .arg(iServerStatusCode));
        iErrorText = QStringLiteral("Call timed out");
        if (StatusCode() == 0) {
            RD_DEBUG(QStringLiteral("current status code is %1 reset to %2").arg(0).arg(504));
            iStatusCode = 504;
        }
        // The early warning: false tells the receiver that the timeout limit has not been reached.
        // The reply is left running, so data that comes late is still taken. iStallSignalled,
        // cleared when a request is sent, keeps the warning from being repeated on every tick.
        emit stalled(false);
        iStallSignalled = true;
    }
}

void CachedItem::onError(QNetworkReply::NetworkError aError)
{
    iError = int(aError);
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    // Zero when the failure came before any HTTP answer, or when the reply has already been
    // dropped.
    const int httpStatus = iReply ? iReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    QString text = QStringLiteral("Network error.");
    text += QStringLiteral(" Current Status code: %1.").arg(StatusCode());
    text += QStringLiteral(" Error Status code: %1.").arg(httpStatus);
    text += QStringLiteral(" Error code: %1.").arg(int(aError));
    text += QStringLiteral(" URL: %1").arg(ActiveURL());
    text += QStringLiteral(" Error message: %1. ").arg(reply ? reply->errorString() : QString());
    text += toString();
    iErrorText = text;
    RD_WARNING(text);

    // Failures of the connection itself, the proxy or the TLS handshake are announced at once as
    // networkError. HTTP errors such as a missing file take the default branch and are judged from
    // iError when the request ends.
    switch (aError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        emit networkError();
        break;
    default:
        break;
    }
}

void CachedItem::onRequestFinished()
{
    // A finished() from a reply that was dropped meanwhile must not end the request that replaced
    // it, hence the comparison with iReply.
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != iReply)
        return;
    RD_DEBUG(QStringLiteral("Type: %1").arg(int(iRequestPhase)));

    // Drain what is left on the reply.
    if (iMd5XActive) {
        if (iAfterWrites)
            return; // a failed chunk ends the request
        // Reading can stop the request and clear iReply, for example on a chunk that fails its
        // check. That is why iReply is tested again before its remaining bytes are asked for.
        onReadValidation();
        if (iReply && ((iChunks && iChunks->Busy()) || iReply->bytesAvailable() > 0)) {
            // A whole chunk is still being checked or stored, or the reads
            // wait for room while the rest of the answer lies in the reply:
            // the request ends when all of it has been read and stored
            // (FinishWhenSettled).
            iFinishPending = true;
            return;
        }
    } else {
        // A write error in here stops the request and clears iReply; EndRequest then returns
        // without a second report.
        onRead();
    }
    EndRequest();
}

void CachedItem::EndRequest()
{
    QNetworkReply* const reply = iReply;
    if (!reply) {
        // The drain stopped the request (a failed chunk, data without chunk
        // information, a write error) and has already told the cache.
        return;
    }

    iErrorText = QStringLiteral("Err: %1, done %2/%3").arg(reply->errorString()).arg(iCacheLength).arg(ContentLength());
    // An answer without a Content-Length leaves the total at 0. If 4096 bytes were stored without
    // an error, the total becomes 4096, so the stored length never exceeds it when the percentage
    // is worked out.
    if (ContentLength() < iCacheLength && StatusCode() != 0 && Error() == 0)
        iContentLength = iCacheLength;

    // A finished 200 without any body is a whole, empty file.
    if (!iIsHead && Error() == 0 && iServerStatusCode == 200 && iCacheLength == 0 && ContentLength() == 0) {
        iStatusCode = 200;
        SetComplete(true);
        iInCache = true;
        iPercentage = 100;
    }

    RD_DEBUG_AS("CachedItem::onRequestFinished", QStringLiteral("Content length %1, cachelength %2, resume length %3 md5 complete %4")
                                      .arg(ContentLength()).arg(iCacheLength).arg(iResumeLength).arg(QString::number(iMd5Complete)));
    UpdatePercentage();

    // The digest over the stored bytes is compared as text. toHex() yields lower-case digits, so
    // iFinalMd5 has to be lower case too. On a mismatch iMd5Validated simply keeps the false it
    // was given when the request was sent.
    if (!iFinalMd5.isEmpty() && iMd5XActive) {
        const QByteArray hex = Chunks().FileDigest().toHex();
        RD_DEBUG_AS("CachedItem::onRequestFinished", QStringLiteral("comparing computed Hash %1 with final file hash %2")
                                          .arg(QString::fromLatin1(hex), QString::fromLatin1(iFinalMd5)));
        if (hex == iFinalMd5)
            SetMd5Validated(true, hex);
    }

    // Copied before Cleanup, because the reply must not be used after it, while the text is still
    // needed for the error message below.
    const QString replyError = reply->errorString();
    Cleanup();
    // The content file now holds what was stored; a last chunk that never
    // arrived whole is not part of it, so the item is not whole either.
    UpdatePercentage();

    // A cancelled request ends quietly here: the status stays and no finished() is sent.
    if (Error() == QNetworkReply::OperationCanceledError)
        return;

    // Chooses the status of an unfinished download. Without an error it is 206, so the next
    // attempt resumes. With an error the item keeps the status it has, say 500; if it has none,
    // "not found" gives 404 and anything else 206. A failed TLS handshake overrides all of these
    // with 525.
    if (!iIsHead && !IsComplete()) {
        int code = 206;
        if (Error() != 0) {
            code = StatusCode();
            if (Error() == QNetworkReply::ContentNotFoundError && StatusCode() == 0)
                code = 404;
            if (code == 0)
                code = 206;
        }
        iErrorText = QStringLiteral("Cache error.") + QStringLiteral(" Error code: %1.").arg(Error())
                     + QStringLiteral(" Error message: %1. ").arg(replyError) + toString();
        SetStatusCode(Error() == QNetworkReply::SslHandshakeFailedError ? 525 : code);
    }

    const int status = StatusCode();
    const bool serverFailure = status == 500 || status == 501 || status == 502 || status == 504 || status == 505;
    // After enough attempts a persisting server failure or bad request is final. Complete means
    // here that the item is done with, not that its file is whole: the status still holds the
    // failure, and marking it complete ends the retries.
    if (iResumeCount >= kMaxResumeCount && (serverFailure || HasBadRequestError())) {
        RD_DEBUG_AS("CachedItem::onRequestFinished", QStringLiteral("resume count: %1 greater then max resume count %2, setting item complete and status code %3")
                                          .arg(iResumeCount).arg(kMaxResumeCount).arg(status));
        SetComplete(true);
        iInCache = true;
    }
    emit finished();
}

void CachedItem::StopCaching()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Aborts a running transfer, then brings the percentage up to date and cleans up. It sends no
    // signal of its own: callers such as onMetaDataChanged and WriteToCacheFile add the one that
    // fits their reason for stopping.
    if (iReply) {
        RD_DEBUG(QStringLiteral("aborting download request"));
        DropReply(true);
    }
    UpdatePercentage();
    Cleanup();
}

void CachedItem::SuspendCaching(RVL_GLOBALS::CacheType aType)
{
    RD_DEBUG(QStringLiteral("suspending cache with '%1'").arg(DownloadTypeToString(aType)));
    // The entries are given the type Cancelled first, so that the IsCacheType test below finds it
    // on the item. In the other order a cancelled download would not be suspended.
    if (aType == RVL_GLOBALS::Cancelled)
        SetCancelledDownload();
    if (IsCacheType(aType) && !IsComplete())
        iIsSuspended = true;
}

void CachedItem::ResumeCaching(RVL_GLOBALS::CacheType aType)
{
    RD_DEBUG(QStringLiteral("resuming cache with %1").arg(DownloadTypeToString(aType)));
    // The mirror image of SuspendCaching: the type is tested before it is changed back, since
    // after ResetCancelledDownloadType the item no longer carries Cancelled and the test would
    // fail.
    if (IsCacheType(aType) && !IsComplete()) {
        iIsSuspended = false;
        if (aType == RVL_GLOBALS::Cancelled)
            ResetCancelledDownloadType();
    }
}

void CachedItem::SetCancelledDownload()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (IsComplete())
        return;
    // Iterates over a copy because the loop removes from and appends to iMUIDs, which would
    // invalidate iterators into the list itself.
    const QList<MuidPair> pairs = iMUIDs;
    for (const MuidPair& pair : pairs) {
        RD_DEBUG(QStringLiteral("Muid %1 old cache type '%2'").arg(pair.second, DownloadTypeToString(pair.first)));
        if (pair.first == RVL_GLOBALS::ODS) {
            // A pair is replaced by removing it and appending the new one, so it moves to the end:
            // (ODS, a), (AUTO, b) becomes (AUTO, b), (Cancelled, a). Entries of other types are
            // not touched.
            iMUIDs.removeAll(pair);
            iMUIDs.append(MuidPair(RVL_GLOBALS::Cancelled, pair.second));
            RD_DEBUG(QStringLiteral("new cache type '%1'").arg(DownloadTypeToString(RVL_GLOBALS::Cancelled)));
        }
    }
}

void CachedItem::ResetCancelledDownloadType()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (IsComplete())
        return;
    const QList<MuidPair> pairs = iMUIDs;
    for (const MuidPair& pair : pairs) {
        RD_DEBUG(QStringLiteral("Muid %1 old cache type '%2'").arg(pair.second, DownloadTypeToString(pair.first)));
        if (pair.first == RVL_GLOBALS::Cancelled) {
            // The type before the cancellation is not stored anywhere; it is derived from the
            // present list. An entry that was ODS when it was cancelled therefore comes back as
            // AUTO if the item has left the current list since.
            const RVL_GLOBALS::CacheType type = iIsInCurrentList ? RVL_GLOBALS::ODS : RVL_GLOBALS::AUTO;
            iMUIDs.removeAll(pair);
            iMUIDs.append(MuidPair(type, pair.second));
            RD_DEBUG(QStringLiteral("new cache type '%1'").arg(DownloadTypeToString(type)));
        }
    }
}

// ---------------------------------------------------------------------------
// Response headers, body and cache files
// ---------------------------------------------------------------------------

QByteArray CachedItem::ResponseText(const QNetworkReply* aReply)
{
    // Credentials and cookies are kept out of the response file and the log:
    // only ETag and Last-Modified are ever read back from it.
    QByteArray text;
    // Writes "Name: value" lines ended by CR LF, exactly the form GetHeaderValueFromResponse takes
    // apart. The closing blank line is not included; the caller adds it.
    for (const QNetworkReply::RawHeaderPair& header : aReply->rawHeaderPairs()) {
        text += header.first;
        text += ": ";
        // Only the size of a secret value is passed on, so its text cannot reach the file or the
        // log.
        if (LogRedaction::IsSecretHeader(header.first))
            text += LogRedaction::Redacted(header.second.size()).toLatin1();
        else
            text += header.second;
        text += "\r\n";
    }
    return text;
}

void CachedItem::onMetaDataChanged()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != iReply)
        return;
    iLastActivity = QDateTime::currentDateTimeUtc();
    // The server's code is kept apart from the item's own status. The two can differ, and whether
    // a body is stored depends on what the server really answered.
    iServerStatusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    RD_INFO(QStringLiteral("Server status code is %1 for url %2").arg(iServerStatusCode).arg(reply->url().toString()));
    // A HEAD brings no body, so the item is recorded as 206, still to be filled, rather than as a
    // finished 200.
    SetStatusCode(iIsHead ? 206 : iServerStatusCode);

    // Only a HEAD or a download from the start learns the total size here. For a resumed one
    // Content-Length counts just the remaining part: with 1000 of 5000 bytes stored it says 4000,
    // which must not replace the 5000.
    if (iIsHead || iCacheLength == 0) {
        iContentLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        RD_DEBUG(QStringLiteral("Content Length is %1").arg(ContentLength()));
    } else {
        // A resumed download: continue, start again from zero, or give up.
        iServerRespectBytes = true;
        QString rangeText;
        QDateTime serverDate;
        bool etagSeen = false;
        qint64 partialLength = 0;
        for (const QNetworkReply::RawHeaderPair& header : reply->rawHeaderPairs()) {
            const QByteArray name = header.first.toLower();
            if (name.contains("accept-ranges")) {
                rangeText = QString::fromLatin1(header.second);
                RD_INFO(QStringLiteral("header contains accept-ranges %1").arg(rangeText));
            } else if (name.contains("last-modified")) {
                serverDate = ConvertDateTime(QString::fromLatin1(header.second));
                RD_INFO(QStringLiteral("Last-Modified date of server content %1").arg(serverDate.toString()));
            } else if (name.contains("etag")) {
                etagSeen = true;
                RD_INFO(QStringLiteral("ETag is present"));
            } else if (name.contains("content-length")) {
                // A length that is not a number counts as 0, which makes the size comparison for
                // sameDate fail unless everything is already stored.
                bool ok = false;
                partialLength = header.second.toLongLong(&ok, 10);
                if (!ok)
                    partialLength = 0;
                RD_INFO(QStringLiteral("content-length %1").arg(partialLength));
            } else if (name.contains("content-range")) {
                rangeText = QString::fromLatin1(header.second);
                RD_INFO(QStringLiteral("header contains content-range %1").arg(rangeText));
            }
        }
        // Cuts off everything up to and including the unit. "bytes 1000-4999/5000" leaves
        // "1000-4999/5000", which counts as support for ranges; a text without "bytes", or with
        // nothing after it, does not.
        const int bytesAt = rangeText.toLower().indexOf(QLatin1String("bytes"));
        if (bytesAt < 0) {
            RD_INFO(QStringLiteral("Server not respect byte range for ranages %1 (bytes missing)").arg(rangeText));
            iServerRespectBytes = false;
        } else {
            rangeText = rangeText.mid(bytesAt + 5).trimmed();
            if (rangeText.isEmpty()) {
                RD_INFO(QStringLiteral("Server not respect byte range for ranages %1").arg(rangeText));
                iServerRespectBytes = false;
            }
        }

        // The content counts as unchanged when the date equals the stored one and the parts add
        // up: 1000 stored plus 4000 announced makes the known 5000. This matters only when the
        // answer has a valid date but no ETag.
        const bool sameDate = serverDate.isValid() && iLastModified == uint(serverDate.toSecsSinceEpoch())
                              && ContentLength() == iCacheLength + partialLength;
        // A 200 in reply to a range request carries the whole content from byte 0. Keeping the
        // stored length would append a second copy behind the old part.
        if (iServerStatusCode == 200) {
            RD_INFO(QStringLiteral("Resetting to zero  server return status code 200"));
            iResumeLength = 0;
            iCacheLength = 0;
        } else if (StatusCode() == 416) {
            // With all 5000 bytes stored the request asked for "bytes=5000-", although the last
            // byte is 4999. The 416 then only says that nothing is left to send, so the item
            // counts as fully answered.
            if (ContentLength() > 0 && iCacheLength == ContentLength()) {
                SetStatusCode(200);
            } else {
                // The stored part does not match the known size: start again.
                RD_INFO(QStringLiteral("Resetting to zero as the range is not satisfiable for %1 of %2 bytes")
                                                 .arg(iCacheLength).arg(ContentLength()));
                // Only the item's status changes; iServerStatusCode stays 416, so WriteToCacheFile
                // will not store the body of the error answer as content.
                iStatusCode = 206;
                SetComplete(false);
                iResumeLength = 0;
                iCacheLength = 0;
            }
        } else if (!iServerRespectBytes) {
            RD_INFO(QStringLiteral("Resetting to zero respecting bytes"));
            iResumeLength = 0;
            iCacheLength = 0;
        } else if (etagSeen || !serverDate.isValid() || sameDate) {
            // the resume is accepted
        } else {
            iErrorText = QStringLiteral("The content has changed, url: %1").arg(reply->url().toString());
            if (Log::IsOn(LoggerDefs::Information)) {
                Log::Information("CachedItem::onMetaDataChanged", QStringLiteral("Resetting to zero because the content on the server has changed"));
                Log::Information("CachedItem::onMetaDataChanged", QStringLiteral("Last-Modified on Server %1").arg(uint(serverDate.toSecsSinceEpoch())));
                Log::Information("CachedItem::onMetaDataChanged", QStringLiteral("Last-Modified on Client %1").arg(iLastModified));
                Log::Information("CachedItem::onMetaDataChanged", QStringLiteral("Original Content length %1").arg(ContentLength()));
                Log::Information("CachedItem::onMetaDataChanged", QStringLiteral("New Content length %1").arg(iCacheLength + partialLength));
            }
            // StopCaching comes before the resets because it still works with the stored lengths.
            // Afterwards the phase goes back to the checksum, since the one at hand belongs to the
            // old content. The reply is gone by then, so the method has to return.
            StopCaching();
            iRequestPhase = ChecksumMd5x;
            iResumeLength = 0;
            iCacheLength = 0;
            emit finished();
            return;
        }
    }

    // From here on iResumeLength is where this request starts writing. It also selects the file
    // mode: 0 starts the content file afresh, 1000 appends behind the first 1000 bytes.
    iResumeLength = iCacheLength;
    UpdatePercentage();

    // Checked before PrepareCache touches the stored files. The item then reports freeUpDiskSpace
    // instead of finished(), as it does when no content file can be opened.
    if (!iHost.CheckAvailableFreeDiskSpace()) {
        RD_WARNING(QStringLiteral("There is not enough disk space to cache all content items."));
        Cleanup();
        emit freeUpDiskSpace();
        return;
    }

    const QByteArray headers = ResponseText(reply);
    RD_INFO(QStringLiteral("The headers are %1").arg(QString::fromLatin1(headers)));
    // The extra CR LF forms the blank line at which GetHeaderValueFromResponse stops. The headers
    // stored here supply the ETag and Last-Modified of the next resume or check.
    iContentFile = iHost.PrepareCache(reply->url().toString(), headers + "\r\n", iIndex, iResumeLength != 0);
    if (!iContentFile) {
        RD_WARNING(QStringLiteral("The response is such that we are not allowed to cache the content."));
        Cleanup();
        emit freeUpDiskSpace();
        return;
    }
    if (iResumeLength == 0 && iMd5XActive) {
        // The content file starts empty, so chunk validation starts at chunk 0.
        iValidatedChunk = 0;
    }
    if (iMd5XActive && !iIsHead)
        BeginCheckedWrites();

    // A package that must be validated is refused before any of its body is stored if there is no
    // chunk information to check it against. The item is marked complete with status 500, so the
    // refusal is final and not a reason to retry.
    if (iValidationMandatory && !iMd5XActive && !iIsHead) {
        RD_ERROR(CacheErrors::kNoValidationFile, ErrorExtras::First(500),
                 QStringLiteral("No validation file is present so failed the download for url %1").arg(reply->url().toString()));
        iStatusCode = 500;
        SetComplete(true);
        iInCache = true;
        Cleanup();
        emit finished();
        RD_DEBUG(QStringLiteral("Caching... %1 Content Length is %2 Cache Length %3 Resume Length %4")
                                          .arg(toString()).arg(ContentLength()).arg(iCacheLength).arg(iResumeLength));
        return;
    }

    // A GET stays open from here: its body arrives through readyRead and its end through
    // onRequestFinished. A HEAD has given all it has with its headers, so it is cleaned up and
    // reported as finished right below.
    if (!iIsHead) {
        RD_DEBUG(QStringLiteral("Caching... %1 Content Length is %2 Cache Length %3 Resume Length %4")
                                          .arg(toString()).arg(ContentLength()).arg(iCacheLength).arg(iResumeLength));
        return;
    }
    RD_INFO(QStringLiteral("HEAD request done... %1").arg(toString()));
    Cleanup();
    emit finished();
}

void CachedItem::onRead()
{
    RD_TRACE(QStringLiteral("Enter."));
    // The read buffer of the reply is limited, so a body left unread would fill it and hold up the
    // transfer. Skipping the bytes lets the request reach its end.
    if (iReply && !iContentFile) {
        iReply->skip(iReply->bytesAvailable()); // a body that is not stored
        return;
    }
    if (!iContentFile || !iReply)
        return;
    const qint64 written = WriteToCacheFile(iServerStatusCode, iContentFile, true);
    if (!iContentFile) {
        // A write error stopped the download; the lengths are those of the
        // content file as stored.
        return;
    }
    // Counts what was really stored. The body of an error answer is read but yields 0, so it
    // neither moves the percentage nor reports progress to the host.
    iCacheLength += written;
    UpdatePercentage();
    if (written > 0)
        iHost.StoreProgress();
}

qint64 CachedItem::WriteToCacheFile(int aStatusCode, QIODevice* aFile, bool aHash)
{
    // Any call counts as a sign of life for the watchdog, even one that finds nothing to read.
    iLastActivity = QDateTime::currentDateTimeUtc();
    if (!iReply)
        return 0;
    // The amount is taken once, and the loop handles just that much. Bytes that arrive later are
    // announced by another readyRead or drained when the request finishes.
    qint64 available = iReply->bytesAvailable();
    if (available == 0)
        return 0;
    // The buffer belongs to the item and is reused, so it is allocated at the first read and not
    // for every portion.
    if (iReadBuffer.size() != kReadSize)
        iReadBuffer.resize(kReadSize);
    qint64 total = 0;
    while (available > 0 && iReply) {
        const qint64 read = iReply->read(iReadBuffer.data(), qMin<qint64>(available, kReadSize));
        if (read < 0)
            break;
        if (read == 0)
            break;
        // Bodies of other answers are still read, to empty the reply, but not written: the text of
        // an error page must not end up in the content file.
        if (aStatusCode == 200 || aStatusCode == 206) {
            const qint64 written = aFile->write(iReadBuffer.constData(), read);
            if (written > 0)
                total += written;
            // A short write usually means a full or failing disk. The error text is logged first,
            // because StopCaching cleans up and neither the file nor the reply may be used after
            // it. Status 206 is set last, so the part already stored can be resumed.
            if (written < read) {
                RD_WARNING(QStringLiteral("Write error: '%1' to file '%2'").arg(aFile->errorString()).arg(iIndex));
                StopCaching();
                iStatusCode = 206;
                emit cacheWriteError();
                return total;
            }
            // Only bytes that were written completely, and in file order, enter the digest that
            // EndRequest compares with the expected one.
            if (aHash && iMd5XActive)
                Chunks().AddToFileDigest(iReadBuffer.constData(), read);
        }
        available -= read;
    }
    return total;
}

QString CachedItem::GetHeaderValueFromResponse(const QByteArray& aResponse, const char* aName)
{
    const QByteArray name(aName);
    int position = 0;
    for (;;) {
        // Takes one line at a time. A blank line, or text without a further line end, finishes the
        // search with a null string, which SendHeadRequest tells apart from a header that is
        // present but empty.
        const int end = aResponse.indexOf("\r\n", position);
        if (end < 0 || end == position)
            return QString();
        const QByteArray line = aResponse.mid(position, end - position);
        position = end + 2;
        if (Log::IsOn(LoggerDefs::Information))
            Log::Information("CachedItem::GetHeaderValueFromResponse", QStringLiteral("The line is %1").arg(QString::fromLatin1(line)));
        const int separator = line.indexOf(": ");
        // The name must stand at the start of the line in the same letter case. For "ETag: x" the
        // separator is found at 4, and the value starts at 6.
        if (line.startsWith(name) && separator >= 0) {
            QByteArray value = line.mid(separator + 2).trimmed();
            // The value is cut at the first zero byte, so none is carried into the request headers
            // built from it.
            const int nul = value.indexOf('\0');
            if (nul >= 0)
                value.truncate(nul);
            const QString result = QString::fromLatin1(value);
            if (Log::IsOn(LoggerDefs::Information))
                Log::Information("CachedItem::GetHeaderValueFromResponse", QStringLiteral("The retval is %1").arg(result));
            return result;
        }
    }
}

QString CachedItem::GetHeaderValueFromResponseFromDisk(const char* aName)
{
    return GetHeaderValueFromResponse(iHost.GetResponseFromDisk(iIndex), aName);
}

// ---------------------------------------------------------------------------
// Last-modified check
// ---------------------------------------------------------------------------

QDateTime CachedItem::ConvertDateTime(const QString& aText)
{
    // A missing header is normal and gives an invalid date without a message. Without this test it
    // would be logged as an unknown date format.
    if (aText.isEmpty())
        return QDateTime();
    HttpDate::Match match = HttpDate::NoMatch;
    const QDateTime result = HttpDate::Parse(aText, &match);
    if (match == HttpDate::KnownFormat) {
        if (Log::IsOn(LoggerDefs::Debug))
            Log::Debug("CachedItem::FormatDateTime", QStringLiteral("The converted date: %1 with known format").arg(result.toString()));
        return result;
    }
    if (Log::IsOn(LoggerDefs::Debug))
        Log::Debug("CachedItem::FormatDateTime", QStringLiteral("unknown format try system defined dates:"));
    if (match == HttpDate::BuiltInFormat) {
        if (Log::IsOn(LoggerDefs::Debug))
            Log::Debug("CachedItem::FormatDateTime", QStringLiteral("The converted date: %1 with system defines").arg(result.toString()));
        return result;
    }
    // Callers test isValid() and carry on with the date they had, so a date in a strange format is
    // logged but does not stop a download.
    RD_ERROR_AS("CachedItem::FormatDateTime", CacheErrors::kUnknownDate, ErrorExtras::None(),
                QStringLiteral("Unknown date format '%1'").arg(aText));
    return QDateTime();
}

bool CachedItem::ShouldCheckLastModified(const QString& aMUID)
{
    // Only an item that is already complete and is held as ODS for this MUID is worth asking
    // about. The flag lets SendRequest pass such an item and is cleared when the HEAD answers or
    // times out.
    iLastModifiedCheckRequired = HasODSCacheType(aMUID) ? IsComplete() : false;
    RD_DEBUG(QStringLiteral("check last modified is %1, muid is %2, is complete %3")
                                            .arg(QString::number(iLastModifiedCheckRequired), aMUID, QString::number(IsComplete())));
    return iLastModifiedCheckRequired;
}

void CachedItem::SendHeadRequest()
{
    if (IsBusy()) {
        RD_DEBUG(QStringLiteral("Already testing URL: %1").arg(ActiveURL()));
        return;
    }
    iRequestPhase = Content;
    RD_DEBUG(QStringLiteral("Performing head for %1").arg(ActiveURL()));
    QNetworkRequest request(QUrl(ActiveURL(), QUrl::TolerantMode));
    request.setRawHeader("User-Agent", SystemConfig::UserAgent().toLatin1());
    request.setRawHeader("Accept", "*/*");
    const QString lastModified = GetHeaderValueFromResponseFromDisk("Last-Modified");
    RD_INFO(QStringLiteral("Last-Modified time from the CacheContent: %1").arg(lastModified));
    const QDateTime date = ConvertDateTime(lastModified);
    if (date.isValid())
        iLastModified = uint(date.toSecsSinceEpoch());
    const QString etag = GetHeaderValueFromResponseFromDisk("ETag");
    // The stored text goes back exactly as the server once sent it, not rebuilt from the parsed
    // date, so even a format that could not be parsed is returned unchanged. A server that finds
    // nothing new can answer 304.
    if (!lastModified.isNull())
        request.setRawHeader("If-Modified-Since", lastModified.toUtf8());
    if (!etag.isEmpty())
        request.setRawHeader("If-None-Match", etag.toUtf8());
    iIsHead = true;
    iReply = iHost.NetworkAccess()->head(request);
    // No slot listens to errors or to the end of this reply. A check that fails before any header
    // arrives is therefore ended by the single-shot timer below.
    connect(iReply, SIGNAL(metaDataChanged()), this, SLOT(onHeadMetaDataChanged()));
    iRequestTimer = new QTimer(this);
    connect(iRequestTimer, SIGNAL(timeout()), this, SLOT(onHeadCallTimeout()));
    iRequestTimer->setSingleShot(true);
    iRequestTimer->start(iHost.GetTimings().HeadTimeoutMs);
}

void CachedItem::onHeadMetaDataChanged()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != iReply)
        return;
    // The timer goes first: if it fired after this answer, onHeadCallTimeout would end the same
    // check a second time with another finished().
    DropRequestTimer();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    RD_INFO(QStringLiteral("Server status code is %1 for url %2").arg(status).arg(reply->url().toString()));

    QDateTime serverDate;
    QString serverEtag;
    qint64 length = 0;
    for (const QNetworkReply::RawHeaderPair& header : reply->rawHeaderPairs()) {
        const QByteArray name = header.first.toLower();
        if (name.contains("last-modified")) {
            const QString value = QString::fromLatin1(header.second);
            RD_INFO(QStringLiteral("Last-Modified date of server content %1").arg(value));
            serverDate = ConvertDateTime(value);
        } else if (name.contains("content-length")) {
            bool ok = false;
            length = header.second.toLongLong(&ok, 10);
            if (!ok)
                length = 0;
            RD_INFO(QStringLiteral("content-length from head %1").arg(length));
        } else if (name == "etag") {
            serverEtag = QString::fromLatin1(header.second).trimmed();
        }
    }

    // Only a successful answer speaks about the content: an error page's
    // length or dates say nothing about the stored package.
    const bool success = status >= 200 && status < 300;
    // A 304 confirms the stored content, so the length it names is accepted just like that of a
    // successful answer.
    if (length > 0 && (success || status == 304)) {
        iContentLength = length;
        RD_INFO(QStringLiteral("setting content length %1").arg(length));
    }

    bool changed = false;
    if (status != 304 && success) {
        const qint64 t = serverDate.isValid() ? qint64(uint(serverDate.toSecsSinceEpoch())) : kUnknownTime;
        RD_INFO(QStringLiteral("Last-Modified date of server %1, previous download %2").arg(t).arg(iLastModified));
        // Only a newer date is a change: stored 2000 and server 3000 starts a new download, server
        // 1000 does not. A missing or unreadable date decides nothing and leaves the question to
        // the ETag.
        if (serverDate.isValid() && t != 0 && uint(t) > iLastModified)
            changed = true;
        const QString storedEtag = GetHeaderValueFromResponseFromDisk("ETag");
        // Both tags have to be known. If either is missing nothing can be concluded, and the
        // stored content stays.
        if (!serverEtag.isEmpty() && !storedEtag.isEmpty() && serverEtag != storedEtag)
            changed = true;
    } else if (status != 304) {
        RD_INFO(QStringLiteral("Status %1 says nothing about the content; keeping it").arg(status));
    }

    if (changed) {
        RD_INFO(QStringLiteral("Resetting for new download"));
        // Everything known about the old content is dropped, including its checksum state. If the
        // old lengths or the validated flag stayed, new data could be added to, or judged by, what
        // belongs to the previous version.
        SetComplete(false);
        iPercentage = 0;
        iMd5XActive = false;
        iMd5XStored = false;
        iMd5Percentage = 0;
        iMd5Validated = false;
        // Has to be set here: SendRequest chooses the checksum phase by itself only while
        // iResumeCount is 0, and the count is raised below.
        iRequestPhase = ChecksumMd5x;
        iStatusCode = 0;
        iResumeLength = 0;
        iCacheLength = 0;
        iContentLength = 0;
        iMd5CacheLength = 0;
        iMd5ContentLength = 0;
        // Makes the new download go out after the resend delay and count towards the limit, so a
        // server whose validators change on every answer cannot cause an endless quick loop.
        ++iResumeCount;
    }

    DropReply(false);
    // Cleared before finished() is sent, so a receiver that reacts at once does not find the check
    // still pending.
    iLastModifiedCheckRequired = false;
    emit finished();
}

void CachedItem::onHeadCallTimeout()
{
    // No answer says nothing about the content, so the stored lengths and the complete state stay
    // as they are. finished() is still sent, because whoever waits for the check has to go on.
    if (iReply) {
        RD_INFO(QStringLiteral("Head call timed out for url %1").arg(iReply->url().toString()));
        DropReply(true);
    }
    DropRequestTimer();
    iLastModifiedCheckRequired = false;
    emit finished();
}

// ---------------------------------------------------------------------------
// Certificate errors
// ---------------------------------------------------------------------------

bool CachedItem::AcceptSslErrors(const QUrl& aUrl)
{
    // The host is compared in lower case and without one leading "cdn.", so the service host and
    // its "cdn." form are treated alike. Other subdomains do not match this test.
    QString host = aUrl.host().toLower();
    if (host.startsWith(QLatin1String("cdn.")))
        host = host.mid(4);
    // The refusals stand before the preference is read, so no setting can override them.
    if (host == QLatin1String(kProductionServiceHost))
        return false;
    // The application's own update and packages that must be validated are
    // never taken from a server whose certificate fails.
    if (IsCacheType(RVL_GLOBALS::CK) || IsApplicationUpdate() || iValidationMandatory)
        return false;
    // Read anew for each decision, so a changed preference takes effect at the next certificate
    // error without a restart.
    const IniFile prefs(SystemConfig::GetPrefsIniPath());
    QString value;
    prefs.GetKeyValue(QStringLiteral("Cache"), QStringLiteral("AcceptSSLCacheErrors"), value);
    const bool accept = IniFile::ToBool(value);
    RD_DEBUG_AS("CachedItem::onSSLError", QStringLiteral("user is ignoring ssl errros %1").arg(QString::number(accept)));
    return accept;
}

void CachedItem::onSSLError(QList<QSslError> aErrors)
{
    // Starts empty, so the text describes the latest report only and does not grow over several
    // attempts.
    iSslErrorText.clear();
    for (const QSslError& error : aErrors) {
        const QString text = QStringLiteral("SSL error %1 : %2").arg(int(error.error())).arg(error.errorString());
        RD_DEBUG(text);
        iSslErrorText += text;
    }
    // Falls back to the current reply when the call did not come from a reply's signal. With
    // neither there is nothing to decide on.
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        reply = iReply;
    if (!reply)
        return;
    // Walking the certificate chain serves the log alone, so the work is skipped unless debug
    // output is on.
    if (Log::IsOn(LoggerDefs::Debug)) {
        const QSslConfiguration configuration = reply->sslConfiguration();
        Log::Debug("CachedItem::onSSLError", QStringLiteral("Peer certificate name %1")
                                                       .arg(configuration.peerCertificate().subjectInfo(QSslCertificate::CommonName).join(QLatin1Char(':'))));
        for (const QSslCertificate& certificate : configuration.peerCertificateChain())
            Log::Debug("CachedItem::onSSLError", QStringLiteral("Peer certificate name %1 from chain")
                                                           .arg(certificate.subjectInfo(QSslCertificate::CommonName).join(QLatin1Char(':'))));
    }
    // Qt needs the decision before this slot returns. Only the reported errors are ignored, so a
    // different one would still fail. If nothing is ignored, the handshake fails, EndRequest turns
    // that into status 525, and iSslErrorText keeps the reason.
    if (AcceptSslErrors(reply->url())) {
        reply->ignoreSslErrors(aErrors);
        iSslErrorText.clear();
    }
}
