#include "CachedItem.h"

#include "MakerNames.h"

#include "CacheLogging.h"
#include "ChunkFileCheck.h"
#include "DownloadFileCache.h"
#include "HttpDate.h"
#include "IniFile.h"
#include "LogRedaction.h"
#include "Logger.h"
#include "Md5XFile.h"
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

#include <new>

using namespace CacheLogging;

namespace {

// Error codes of the download cache (component byte 0x03).
constexpr unsigned kErrNoValidationFile = 0x03000046;
constexpr unsigned kErrUnknownDate = 0x03000047;
constexpr unsigned kErrMd5xOpen = 0x03000048;
constexpr unsigned kErrMd5xInvalid = 0x03000049;
constexpr unsigned kErrMd5xTotal = 0x0300004A;
constexpr unsigned kErrReadValidation = 0x0300004B;

constexpr int kReadSize = 102400;
constexpr qint64 kReadBufferSize = 8 * 1024 * 1024;
constexpr qint64 kFinishOnStop = 8 * 1024 * 1024;
constexpr int kMaxResumeCount = 4;
constexpr qint64 kUnknownTime = 0xFFFFFFFF;

// The maker's production service host: certificate errors are never accepted
// for it, whatever the user's setting says.
const char* const kProductionServiceHost = RVL_GLOBALS::gProductionServiceHost;

std::atomic<int> gCount{0};

bool IsOpenCode(int aCode)
{
    switch (aCode) {
    case 0: case 200: case 206: case 408: case 503: case 504: case 525:
        return true;
    default:
        return false;
    }
}

} // namespace

#define CI_TRACE(fn, text) do { if (Logger::IsOn(kTrace)) Logger::LogTrace("CachedItem::" fn, (text)); } while (0)
#define CI_DEBUG(fn, text) do { if (Logger::IsOn(kDebug)) Logger::LogDebug("CachedItem::" fn, (text)); } while (0)
#define CI_INFO(fn, text) do { if (Logger::IsOn(kInformation)) Logger::LogInformation("CachedItem::" fn, (text)); } while (0)
#define CI_WARN(fn, text) do { if (Logger::IsOn(kWarning)) Logger::LogWarning("CachedItem::" fn, (text)); } while (0)

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

CachedItem::CachedItem(int aIndex, DownloadFileCache& aCache, const QString& aUrl, qint64 aContentLength,
                       qint64 aCacheLength, int aStatusCode, uint aCacheTimestamp, bool aMd5Validated,
                       const QByteArray& aComputedMd5Hex, bool aValidationMandatory,
                       const QString& aContentType, QObject* aParent)
    : QObject(aParent)
    , iURL(aUrl)
    , iContentType(aContentType)
    , iCache(aCache)
    , iIndex(aIndex)
    , iStatusCode(aStatusCode)
    , iContentLength(aContentLength)
    , iCacheLength(aCacheLength)
    , iResumeLength(aCacheLength)
    , iError(0)
    , iComplete(false)
    , iComputedMd5Hex(aComputedMd5Hex)
    , iArena(kReadSize)
    , iChunkWriter([this]() { QMetaObject::invokeMethod(this, [this]() { OnChunkWritten(); }, Qt::QueuedConnection); })
    , iValidationMandatory(aValidationMandatory)
{
    const int count = ++gCount;
    if (Logger::IsOn(kTrace)) {
        QString text;
        if (aParent)
            text = QStringLiteral("Parent: %1, ").arg(QString::fromLatin1(aParent->metaObject()->className()));
        Logger::LogTrace("CachedItem::CachedItem", text + QString::number(count));
    }
    if (aContentLength > 0 && aStatusCode == 200 && aCacheLength < aContentLength)
        SetStatusCode(206);
    UpdatePercentage();
    iInCache = IsComplete();
    iMd5Validated = aMd5Validated && IsComplete();
    CI_TRACE("CachedItem", QStringLiteral("Is MD5 validated %1").arg(Flag(iMd5Validated)));
    iCacheTimestamp = QDateTime::fromSecsSinceEpoch(aCacheTimestamp, Qt::UTC);
}

CachedItem::~CachedItem()
{
    const int before = gCount--;
    if (Logger::IsOn(kTrace)) {
        QString text;
        if (parent())
            text = QStringLiteral("Parent: %1, ").arg(QString::fromLatin1(parent()->metaObject()->className()));
        Logger::LogTrace("CachedItem::~CachedItem", text + QString::number(before));
    }
    Cleanup();
}

// ---------------------------------------------------------------------------
// Cache types
// ---------------------------------------------------------------------------

QString CachedItem::DownloadTypeToString(const RVL_GLOBALS::CacheType& aType)
{
    switch (static_cast<int>(aType)) {
    case RVL_GLOBALS::CK: return QStringLiteral("CK");
    case RVL_GLOBALS::AUTO: return QStringLiteral("AUTO");
    case RVL_GLOBALS::ODS: return QString::fromLatin1(RVL_GLOBALS::gODSType);
    case RVL_GLOBALS::PND: return QString::fromLatin1(RVL_GLOBALS::gPNDType);
    case RVL_GLOBALS::Cancelled: return QString::fromLatin1(RVL_GLOBALS::gCancelledType);
    default: return QString::fromLatin1(RVL_GLOBALS::gODSType);
    }
}

RVL_GLOBALS::CacheType CachedItem::DownloadTypeToEnum(const QString& aText)
{
    if (aText == QLatin1String(RVL_GLOBALS::gODSType))
        return RVL_GLOBALS::ODS;
    if (aText == QLatin1String("AUTO"))
        return RVL_GLOBALS::AUTO;
    if (aText == QLatin1String(RVL_GLOBALS::gPNDType))
        return RVL_GLOBALS::PND;
    if (aText == QLatin1String(RVL_GLOBALS::gCancelledType))
        return RVL_GLOBALS::Cancelled;
    return RVL_GLOBALS::CK;
}

// ---------------------------------------------------------------------------
// Status, percentage, start and age rules
// ---------------------------------------------------------------------------

void CachedItem::SetStatusCode(int aStatusCode)
{
    CI_DEBUG("SetStatusCode", QStringLiteral("new status code %1").arg(aStatusCode));
    int code = aStatusCode;
    if (iIsHead)
        code = 206;
    iStatusCode = code;
    if (code == 200 && (ContentLength() < 1 || iCacheLength < ContentLength()))
        iStatusCode = 206;
    else if (!IsOpenCode(code))
        SetComplete(true);
    CI_DEBUG("SetStatusCode", QStringLiteral("cache item is complete %1, status code %2")
                                  .arg(Flag(IsComplete())).arg(StatusCode()));
}

void CachedItem::UpdatePercentage()
{
    if (IsOpenCode(StatusCode())) {
        const qint64 contentLength = ContentLength();
        if (contentLength == 0) {
            // A finished empty file keeps status 200 with both lengths 0.
            const bool emptyFile = StatusCode() == 200 && iCacheLength == 0;
            SetComplete(emptyFile);
            iPercentage = emptyFile ? 100 : 0;
        } else if (iCacheLength == contentLength) {
            SetComplete(true);
            iPercentage = 100;
            SetStatusCode(200);
        } else {
            SetComplete(false);
            iPercentage = int(iCacheLength * 100 / contentLength);
        }
    } else {
        SetComplete(true);
    }
}

void CachedItem::UpdateInCache()
{
    iInCache = IsComplete();
}

void CachedItem::SetCacheTimestamp(uint aTime)
{
    iCacheTimestamp = QDateTime::fromSecsSinceEpoch(aTime, Qt::UTC);
}

void CachedItem::SetLastModified(uint aTime)
{
    iLastModified = aTime;
}

bool CachedItem::IsStartable() const
{
    bool result = false;
    if (!iReply && !iRequestDelayed && !IsComplete() && !iIsSuspended) {
        switch (StatusCode()) {
        case 0: case 206: case 408: case 503: case 504: case 525:
            result = true;
            break;
        default:
            break;
        }
    }
    CI_DEBUG("IsStartable", QStringLiteral("the Retval is %1, is complete %2, is suspend %3, statusCode %4, url %5")
                                .arg(Flag(result), Flag(IsComplete()), Flag(iIsSuspended))
                                .arg(StatusCode()).arg(iURL));
    return result;
}

bool CachedItem::IsBusy() const
{
    return iReply != nullptr || iRequestDelayed;
}

QString CachedItem::ActiveURL() const
{
    switch (iRequestPhase) {
    case 0: return iURL + QStringLiteral(".md5x");
    case 1: return iURL + QStringLiteral(".md5");
    default: return iURL;
    }
}

bool CachedItem::CanDeleteCacheItem() const
{
    if (!iCacheTimestamp.isValid())
        return false;
    const int limit = IsCacheType(RVL_GLOBALS::AUTO) ? 90 : 30;
    const qint64 days = iCacheTimestamp.daysTo(QDateTime::currentDateTimeUtc());
    CI_DEBUG("CanDeleteCacheItem", QStringLiteral("cache item is %1 days old, cache limit is %2").arg(days).arg(limit));
    return days >= limit;
}

bool CachedItem::HasBadRequestError() const
{
    switch (Error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProtocolUnknownError:
        return true;
    default:
        return false;
    }
}

QString CachedItem::ErrorString() const
{
    return QStringLiteral("%1 %2").arg(iErrorText, iSslErrorText);
}

bool CachedItem::IsApplicationUpdate() const
{
    const QString shortName = SystemConfig::ApplicationShortName();
    for (const MuidPair& pair : iMUIDs) {
        if (pair.first == RVL_GLOBALS::CK && pair.second == shortName)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// (cache type, MUID) pairs
// ---------------------------------------------------------------------------

bool CachedItem::AddMUID(const RVL_GLOBALS::CacheType& aType, const QString& aMUID)
{
    const QString muid = aMUID.toUpper();
    CI_DEBUG("AddMUID", QStringLiteral("searching for Muid %1, type %2").arg(muid, DownloadTypeToString(aType)));
    if (iMUIDs.contains(MuidPair(aType, muid)))
        return false;
    CI_DEBUG("AddMUID", QStringLiteral("Muid %1, type %2 pair not found, new search type %3")
                            .arg(muid, DownloadTypeToString(aType), DownloadTypeToString(RVL_GLOBALS::PND)));
    if (iMUIDs.contains(MuidPair(RVL_GLOBALS::PND, muid)))
        return false;
    const RVL_GLOBALS::CacheType other = aType == RVL_GLOBALS::ODS ? RVL_GLOBALS::AUTO : RVL_GLOBALS::ODS;
    CI_TRACE("AddMUID", QStringLiteral("searching for muid %1 and type %2").arg(muid, DownloadTypeToString(other)));
    if (iMUIDs.contains(MuidPair(other, muid))) {
        if (aType != RVL_GLOBALS::ODS)
            return false;
        CI_DEBUG("AddMUID", QStringLiteral("Replacing Auto type for Muid %1 to ODS type").arg(muid));
        iMUIDs.removeAll(MuidPair(RVL_GLOBALS::AUTO, muid));
        iMUIDs.append(MuidPair(RVL_GLOBALS::ODS, muid));
        iIsSuspended = false;
        return true;
    }
    CI_DEBUG("AddMUID", QStringLiteral("Adding Muid %1, type %2").arg(muid, DownloadTypeToString(aType)));
    iMUIDs.append(MuidPair(aType, muid));
    return true;
}

void CachedItem::AddMUIDAndType(const QString& aMUID, const RVL_GLOBALS::CacheType& aType)
{
    const QString muid = aMUID.toUpper();
    CI_DEBUG("AddMUIDAndType", QStringLiteral("adding Muid %1, type %2").arg(muid, DownloadTypeToString(aType)));
    iMUIDs.append(MuidPair(aType, muid));
}

int CachedItem::RemoveMUID(const RVL_GLOBALS::CacheType& aType, const QString& aMUID)
{
    iMUIDs.removeAll(MuidPair(aType, aMUID.toUpper()));
    return iMUIDs.size();
}

void CachedItem::RemoveDownloadTypeMUIDs(RVL_GLOBALS::CacheType aType)
{
    QStringList muids;
    for (const MuidPair& pair : iMUIDs) {
        if (pair.first == aType)
            muids << pair.second;
    }
    for (const QString& muid : muids)
        RemoveMUID(aType, muid);
}

void CachedItem::ChangeCacheTypeODStoPND(const QString& aMUID)
{
    CI_TRACE("ChangeCacheTypeODStoPND", QStringLiteral("Enter."));
    for (const MuidPair& pair : iMUIDs) {
        if (pair.first == RVL_GLOBALS::ODS && pair.second == aMUID) {
            CI_DEBUG("ChangeCacheTypeODStoPND", QStringLiteral("Changing cache type from %1 to %2 for deviceid %3")
                                                    .arg(DownloadTypeToString(RVL_GLOBALS::ODS),
                                                         DownloadTypeToString(RVL_GLOBALS::PND), aMUID));
            const MuidPair found = pair;
            iMUIDs.removeAll(found);
            iMUIDs.append(MuidPair(RVL_GLOBALS::PND, aMUID));
            return;
        }
    }
}

bool CachedItem::HasMUID(const QString& aMUID) const
{
    return iMUIDs.contains(MuidPair(RVL_GLOBALS::ODS, aMUID.toUpper()));
}

bool CachedItem::HasODSCacheType(const QString& aMUID)
{
    return iMUIDs.contains(MuidPair(RVL_GLOBALS::ODS, aMUID));
}

bool CachedItem::IsCacheType(const RVL_GLOBALS::CacheType& aType) const
{
    const bool debug = Logger::IsOn(kDebug);
    if (debug)
        Logger::LogDebug("CachedItem::IsCacheType", QStringLiteral("looking for '%1' cache type").arg(DownloadTypeToString(aType)));
    bool found = false;
    for (const MuidPair& pair : iMUIDs) {
        if (debug)
            Logger::LogDebug("CachedItem::IsCacheType", QStringLiteral("muid %1 has cache type '%2'")
                                                           .arg(pair.second, DownloadTypeToString(pair.first)));
        if (pair.first == aType) {
            found = true;
            break;
        }
    }
    if (debug)
        Logger::LogDebug("CachedItem::IsCacheType", QStringLiteral("cache types match %1").arg(Flag(found)));
    return found;
}

RVL_GLOBALS::CacheType CachedItem::CacheType() const
{
    RVL_GLOBALS::CacheType result = RVL_GLOBALS::PND;
    for (const MuidPair& pair : iMUIDs) {
        if (pair.first == RVL_GLOBALS::CK || pair.first == RVL_GLOBALS::Cancelled)
            return RVL_GLOBALS::CK;
        if (pair.first == RVL_GLOBALS::ODS)
            return RVL_GLOBALS::ODS;
        if (pair.first == RVL_GLOBALS::AUTO)
            result = RVL_GLOBALS::AUTO;
    }
    return result;
}

QString CachedItem::ActiveMUID() const
{
    return iMUIDs.isEmpty() ? QString() : iMUIDs.last().second;
}

int CachedItem::CheckAutoDownloadMUIDs() const
{
    int autoPairs = 0;
    for (const MuidPair& pair : iMUIDs) {
        if (pair.first == RVL_GLOBALS::AUTO)
            ++autoPairs;
    }
    if (autoPairs == 0)
        return NoAutoPairs;
    return autoPairs == iMUIDs.size() ? OnlyAutoPairs : MixedAutoPairs;
}

// ---------------------------------------------------------------------------
// Clean-up
// ---------------------------------------------------------------------------

void CachedItem::Cleanup()
{
    CI_TRACE("Cleanup", QStringLiteral("Enter."));
    // Often called from the reply's own signals: it is aborted once they
    // have returned.
    DropReply(false);
    // The content file holds whole validated chunks only: what is left to
    // store is stored when that is quick, else the chunk being stored is cut
    // back.
    const bool wasWriting = iChunkWrites > 0;
    if (iChunkWriter.Pending() <= kFinishOnStop)
        iChunkWriter.Finish();
    else
        iChunkWriter.Cancel();
    iChunkWrites = 0;
    iAfterWrites = nullptr;
    if (iContentFile) {
        QFile* file = iContentFile;
        iContentFile = nullptr;
        file->close();
        iCacheLength = iResumeLength = file->size();
        delete file;
        if (wasWriting && !iMd5XChunks.isEmpty()) {
            qint64 boundary = 0;
            iValidatedChunk = Md5XFile::WholeChunks(iMd5XChunks, iResumeLength, &boundary);
        }
    }
    DropRequestTimer();
    if (iMd5File) {
        QIODevice* file = iMd5File;
        iMd5File = nullptr;
        file->close();
        iMd5CacheLength = file->size();
        delete file;
    }
    iChunkValidationFailed = false;
    iFinishPending = false;
    DropChunk();
    iFileHash.Reset();
    // No thread reads a piece any more.
    iArena.Release();
    if (iChunkCheck) {
        iChunkCheck.reset(); // cancelled and waited for
        iCheckChunks.clear();
    }
    RegisteredTimer::Cleanup(this, false);
    iRequestDelayed = false;
}

void CachedItem::DropReply(bool aAbortNow)
{
    if (!iReply)
        return;
    QNetworkReply* reply = iReply;
    iReply = nullptr;
    // Nothing the reply emits from here on reaches the item.
    reply->disconnect();
    if (aAbortNow)
        reply->abort();
    else
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    reply->deleteLater();
}

void CachedItem::DropRequestTimer()
{
    if (!iRequestTimer)
        return;
    QTimer* timer = iRequestTimer;
    iRequestTimer = nullptr;
    timer->disconnect();
    timer->stop();
    timer->deleteLater();
}

// ---------------------------------------------------------------------------
// Sending a request
// ---------------------------------------------------------------------------

bool CachedItem::SendRequest(bool aHead)
{
    if (iReply || iRequestDelayed) {
        CI_DEBUG("SendRequest", QStringLiteral("Already caching URL: %1").arg(ActiveURL()));
        return false;
    }
    if (!IsStartable() && !iLastModifiedCheckRequired) {
        CI_DEBUG("SendRequest", QStringLiteral("Is not startable and should not check last modified. URL: %1").arg(ActiveURL()));
        return false;
    }
    if (StatusCode() != 206) {
        iPercentage = 0;
        iCacheLength = 0;
        iContentLength = 0;
    }
    iIsHead = aHead;
    CI_DEBUG("SendRequest", QStringLiteral("URL: %1, head call is %2, resume count %3")
                                .arg(ActiveURL(), Flag(iIsHead)).arg(iResumeCount));
    iServerRespectBytes = false;

    if (iResumeCount == 0) {
        if (!aHead && !iMd5Complete) {
            CI_DEBUG("SendRequest", QStringLiteral("Changing type to md5x as call is not head %1 or md5 not downloaded %2")
                                        .arg(Flag(!aHead), Flag(iMd5Complete)));
            iRequestPhase = 0;
        }
        onSendRequest();
    } else {
        const DownloadFileCache::Timings& timings = iCache.GetTimings();
        const int delay = iChunkValidationFailed ? timings.ChunkFailedResendDelayMs : timings.ResendDelayMs;
        CI_DEBUG("SendRequest", QStringLiteral("The download was resumed %1 times; delaying the request for %2 mseconds, URL: %3")
                                    .arg(iResumeCount).arg(delay).arg(ActiveURL()));
        iRequestDelayed = true;
        RegisteredTimer::singleShot(delay, this, SLOT(onSendRequest()));
    }
    if (!aHead && StatusCode() != 0)
        ++iResumeCount;
    return true;
}

void CachedItem::onSendRequest()
{
    iServerStatusCode = 0;
    if (iIsHead) {
        iRequestPhase = 2;
        CI_DEBUG("onSendRequest", QStringLiteral("Performing head for %1").arg(ActiveURL()));
    }
    const QString activeUrl = ActiveURL();
    QNetworkRequest request(QUrl(activeUrl, QUrl::TolerantMode));

    if (activeUrl.toLower().startsWith(QLatin1String("https"))) {
        QSslConfiguration configuration = request.sslConfiguration();
        configuration.setProtocol(QSsl::SecureProtocols);
        CI_DEBUG("onSendRequest", QStringLiteral("peer mode setting %1").arg(int(configuration.peerVerifyMode())));
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        CI_DEBUG("onSendRequest", QStringLiteral("peer mode setting now is %1").arg(int(configuration.peerVerifyMode())));
        // The system's authorities and the shipped root, loaded once
        // (TlsTrust); the lines tell what was found of the root.
        const TlsTrust::ShippedRoot root = TlsTrust::Root();
        CI_DEBUG("onSendRequest", QStringLiteral("the path is %1").arg(root.path));
        if (!root.opened) {
            CI_DEBUG("onSendRequest", QStringLiteral("Cannot open certificate file."));
        } else {
            CI_DEBUG("onSendRequest", QStringLiteral("certificate expire date %1").arg(root.certificate.expiryDate().toString()));
            if (root.certificate.isNull())
                CI_DEBUG("onSendRequest", QStringLiteral("Certificate file is not valid."));
            else
                CI_DEBUG("onSendRequest", QStringLiteral("Successfully opened a valid certificate from file."));
        }
        TlsTrust::Apply(configuration);
        request.setSslConfiguration(configuration);
        // Downloads that must never come from a server whose certificate
        // failed get connections of their own: a connection on which another
        // download's certificate errors were accepted is not shared with them.
        if (iValidationMandatory || IsApplicationUpdate() || IsCacheType(RVL_GLOBALS::CK))
            request.setPeerVerifyName(request.url().host());
    }

    if (iRequestPhase >= 2) {
        iStoredLength = -1; // the content is fetched: the restored length has had its say
        request.setRawHeader("User-Agent", SystemConfig::UserAgent().toLatin1());
        request.setRawHeader("Accept", "*/*");
        const QString etag = GetHeaderValueFromResponseFromDisk("ETag");
        const QString lastModified = GetHeaderValueFromResponseFromDisk("Last-Modified");
        CI_INFO("onSendRequest", QStringLiteral("Last-Modified time from the CacheContent: %1").arg(lastModified));
        const QDateTime date = ConvertDateTime(lastModified);
        if (date.isValid())
            iLastModified = uint(date.toSecsSinceEpoch());
        if (!iIsHead && iCacheLength != 0 && ContentLength() != 0) {
            const QString range = QStringLiteral("bytes=%1-").arg(iCacheLength);
            CI_INFO("onSendRequest", QStringLiteral("Header Range: %1").arg(range));
            request.setRawHeader("Range", range.toLatin1());
            if (!etag.isEmpty()) {
                CI_INFO("onSendRequest", QStringLiteral("If-Range: %1").arg(etag));
                request.setRawHeader("If-Range", etag.toLatin1());
            }
        }
    }

    iError = 0;
    iErrorText.clear();
    CI_INFO("onSendRequest", QStringLiteral("Sending... %1").arg(toString()));
    iMd5Validated = false;
    iStallSignalled = false;

    NetworkAccessManager* access = iCache.NetworkAccess();
    iReply = iIsHead ? access->head(request) : access->get(request);
    // The body is taken as fast as it is checked and stored; the network
    // layer holds no more than this ahead of it.
    iReply->setReadBufferSize(kReadBufferSize);

    if (iRequestPhase >= 2) {
        connect(iReply, SIGNAL(metaDataChanged()), this, SLOT(onMetaDataChanged()));
        connect(iReply, SIGNAL(finished()), this, SLOT(onRequestFinished()));
        if (iMd5XActive)
            connect(iReply, SIGNAL(readyRead()), this, SLOT(onReadValidation()));
        else
            connect(iReply, SIGNAL(readyRead()), this, SLOT(onRead()));
    } else {
        connect(iReply, SIGNAL(metaDataChanged()), this, SLOT(onMetaDataChangedMd5()));
        connect(iReply, SIGNAL(finished()), this, SLOT(onMd5RequestFinished()));
        connect(iReply, SIGNAL(readyRead()), this, SLOT(onReadMd5()));
    }
    connect(iReply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), this, SLOT(onError(QNetworkReply::NetworkError)));
    connect(iReply, SIGNAL(sslErrors(QList<QSslError>)), this, SLOT(onSSLError(QList<QSslError>)));

    iCacheTimestamp = QDateTime::currentDateTimeUtc();
    iLastActivity = iCacheTimestamp;
    iRequestDelayed = false;

    iRequestTimer = new QTimer(this);
    connect(iRequestTimer, SIGNAL(timeout()), this, SLOT(onProgressTimeout()));
    iRequestTimer->start(iCache.GetTimings().ProgressIntervalMs);
}

void CachedItem::onProgressTimeout()
{
    const DownloadFileCache::Timings& timings = iCache.GetTimings();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 silence = iLastActivity.msecsTo(now);

    if (silence >= timings.TimeoutAfterMs) {
        const bool noResponse = iLastActivity == iCacheTimestamp;
        CI_WARN("onProgressTimeout", QStringLiteral("Download stalled for %1 with %2; server status code %3")
                                         .arg(ActiveURL(), noResponse ? QStringLiteral("NO response") : QStringLiteral("response"))
                                         .arg(iServerStatusCode));
        if (StatusCode() == 0) {
            CI_TRACE("onProgressTimeout", QStringLiteral("current status code is %1 reset to %2").arg(0).arg(504));
            iStatusCode = 504;
        }
        if (!noResponse)
            Cleanup();
        iErrorText = QStringLiteral("Call timed out");
        iLastActivity = now;
        emit stalled(true);
        iStallSignalled = true;
    } else if (silence >= timings.StallAfterMs && !iStallSignalled) {
        const bool noResponse = iLastActivity == iCacheTimestamp;
        CI_WARN("onProgressTimeout", QStringLiteral("Download stalled for %1 with %2; server status code %3")
                                         .arg(ActiveURL(), noResponse ? QStringLiteral("NO response") : QStringLiteral("response"))
                                         .arg(iServerStatusCode));
        iErrorText = QStringLiteral("Call timed out");
        if (StatusCode() == 0) {
            CI_DEBUG("onProgressTimeout", QStringLiteral("current status code is %1 reset to %2").arg(0).arg(504));
            iStatusCode = 504;
        }
        emit stalled(false);
        iStallSignalled = true;
    }
}

void CachedItem::onError(QNetworkReply::NetworkError aError)
{
    iError = int(aError);
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    const int httpStatus = iReply ? iReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    QString text = QStringLiteral("Network error.");
    text += QStringLiteral(" Current Status code: %1.").arg(StatusCode());
    text += QStringLiteral(" Error Status code: %1.").arg(httpStatus);
    text += QStringLiteral(" Error code: %1.").arg(int(aError));
    text += QStringLiteral(" URL: %1").arg(ActiveURL());
    text += QStringLiteral(" Error message: %1. ").arg(reply ? reply->errorString() : QString());
    text += toString();
    iErrorText = text;
    CI_WARN("onError", text);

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
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != iReply)
        return;
    CI_DEBUG("onRequestFinished", QStringLiteral("Type: %1").arg(iRequestPhase));

    // Drain what is left on the reply.
    if (iMd5XActive) {
        if (iAfterWrites)
            return; // a failed chunk ends the request
        onReadValidation();
        if (iReply && (iChunkDigestPending || iChunkWrites > 0)) {
            // A whole chunk is still being checked or stored: the request
            // ends when it has been (FinishWhenSettled).
            iFinishPending = true;
            return;
        }
    } else {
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
    if (ContentLength() < iCacheLength && StatusCode() != 0 && Error() == 0)
        iContentLength = iCacheLength;

    // A finished 200 without any body is a whole, empty file.
    if (!iIsHead && Error() == 0 && iServerStatusCode == 200 && iCacheLength == 0 && ContentLength() == 0) {
        iStatusCode = 200;
        SetComplete(true);
        iInCache = true;
        iPercentage = 100;
    }

    CI_DEBUG("onRequestFinished", QStringLiteral("Content length %1, cachelength %2, resume length %3 md5 complete %4")
                                      .arg(ContentLength()).arg(iCacheLength).arg(iResumeLength).arg(Flag(iMd5Complete)));
    UpdatePercentage();

    if (!iFinalMd5.isEmpty() && iMd5XActive) {
        const QByteArray hex = iFileHash.Result().toHex();
        CI_DEBUG("onRequestFinished", QStringLiteral("comparing computed Hash %1 with final file hash %2")
                                          .arg(QString::fromLatin1(hex), QString::fromLatin1(iFinalMd5)));
        if (hex == iFinalMd5)
            SetMd5Validated(true, hex);
    }

    const QString replyError = reply->errorString();
    Cleanup();
    // The content file now holds what was stored; a last chunk that never
    // arrived whole is not part of it, so the item is not whole either.
    UpdatePercentage();

    if (Error() == QNetworkReply::OperationCanceledError)
        return;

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
    if (iResumeCount >= kMaxResumeCount && (serverFailure || HasBadRequestError())) {
        CI_DEBUG("onRequestFinished", QStringLiteral("resume count: %1 greater then max resume count %2, setting item complete and status code %3")
                                          .arg(iResumeCount).arg(kMaxResumeCount).arg(status));
        SetComplete(true);
        iInCache = true;
    }
    emit finished();
}

void CachedItem::StopCaching()
{
    CI_TRACE("StopCaching", QStringLiteral("Enter."));
    if (iReply) {
        CI_DEBUG("StopCaching", QStringLiteral("aborting download request"));
        DropReply(true);
    }
    UpdatePercentage();
    Cleanup();
}

void CachedItem::SuspendCaching(RVL_GLOBALS::CacheType aType)
{
    CI_DEBUG("SuspendCaching", QStringLiteral("suspending cache with '%1'").arg(DownloadTypeToString(aType)));
    if (aType == RVL_GLOBALS::Cancelled)
        SetCancelledDownload();
    if (IsCacheType(aType) && !IsComplete())
        iIsSuspended = true;
}

void CachedItem::ResumeCaching(RVL_GLOBALS::CacheType aType)
{
    CI_DEBUG("ResumeCaching", QStringLiteral("resuming cache with %1").arg(DownloadTypeToString(aType)));
    if (IsCacheType(aType) && !IsComplete()) {
        iIsSuspended = false;
        if (aType == RVL_GLOBALS::Cancelled)
            ResetCancelledDownloadType();
    }
}

void CachedItem::SetCancelledDownload()
{
    CI_TRACE("SetCancelledDownload", QStringLiteral("Enter."));
    if (IsComplete())
        return;
    const QList<MuidPair> pairs = iMUIDs;
    for (const MuidPair& pair : pairs) {
        CI_DEBUG("SetCancelledDownload", QStringLiteral("Muid %1 old cache type '%2'").arg(pair.second, DownloadTypeToString(pair.first)));
        if (pair.first == RVL_GLOBALS::ODS) {
            iMUIDs.removeAll(pair);
            iMUIDs.append(MuidPair(RVL_GLOBALS::Cancelled, pair.second));
            CI_DEBUG("SetCancelledDownload", QStringLiteral("new cache type '%1'").arg(DownloadTypeToString(RVL_GLOBALS::Cancelled)));
        }
    }
}

void CachedItem::ResetCancelledDownloadType()
{
    CI_TRACE("ResetCancelledDownloadType", QStringLiteral("Enter."));
    if (IsComplete())
        return;
    const QList<MuidPair> pairs = iMUIDs;
    for (const MuidPair& pair : pairs) {
        CI_DEBUG("ResetCancelledDownloadType", QStringLiteral("Muid %1 old cache type '%2'").arg(pair.second, DownloadTypeToString(pair.first)));
        if (pair.first == RVL_GLOBALS::Cancelled) {
            const RVL_GLOBALS::CacheType type = iIsInCurrentList ? RVL_GLOBALS::ODS : RVL_GLOBALS::AUTO;
            iMUIDs.removeAll(pair);
            iMUIDs.append(MuidPair(type, pair.second));
            CI_DEBUG("ResetCancelledDownloadType", QStringLiteral("new cache type '%1'").arg(DownloadTypeToString(type)));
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
    for (const QNetworkReply::RawHeaderPair& header : aReply->rawHeaderPairs()) {
        text += header.first;
        text += ": ";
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
    iServerStatusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    CI_INFO("onMetaDataChanged", QStringLiteral("Server status code is %1 for url %2").arg(iServerStatusCode).arg(reply->url().toString()));
    SetStatusCode(iIsHead ? 206 : iServerStatusCode);

    if (iIsHead || iCacheLength == 0) {
        iContentLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        CI_DEBUG("onMetaDataChanged", QStringLiteral("Content Length is %1").arg(ContentLength()));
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
                CI_INFO("onMetaDataChanged", QStringLiteral("header contains accept-ranges %1").arg(rangeText));
            } else if (name.contains("last-modified")) {
                serverDate = ConvertDateTime(QString::fromLatin1(header.second));
                CI_INFO("onMetaDataChanged", QStringLiteral("Last-Modified date of server content %1").arg(serverDate.toString()));
            } else if (name.contains("etag")) {
                etagSeen = true;
                CI_INFO("onMetaDataChanged", QStringLiteral("ETag is present"));
            } else if (name.contains("content-length")) {
                bool ok = false;
                partialLength = header.second.toLongLong(&ok, 10);
                if (!ok)
                    partialLength = 0;
                CI_INFO("onMetaDataChanged", QStringLiteral("content-length %1").arg(partialLength));
            } else if (name.contains("content-range")) {
                rangeText = QString::fromLatin1(header.second);
                CI_INFO("onMetaDataChanged", QStringLiteral("header contains content-range %1").arg(rangeText));
            }
        }
        const int bytesAt = rangeText.toLower().indexOf(QLatin1String("bytes"));
        if (bytesAt < 0) {
            CI_INFO("onMetaDataChanged", QStringLiteral("Server not respect byte range for ranages %1 (bytes missing)").arg(rangeText));
            iServerRespectBytes = false;
        } else {
            rangeText = rangeText.mid(bytesAt + 5).trimmed();
            if (rangeText.isEmpty()) {
                CI_INFO("onMetaDataChanged", QStringLiteral("Server not respect byte range for ranages %1").arg(rangeText));
                iServerRespectBytes = false;
            }
        }

        const bool sameDate = serverDate.isValid() && iLastModified == uint(serverDate.toSecsSinceEpoch())
                              && ContentLength() == iCacheLength + partialLength;
        if (iServerStatusCode == 200) {
            CI_INFO("onMetaDataChanged", QStringLiteral("Resetting to zero  server return status code 200"));
            iResumeLength = 0;
            iCacheLength = 0;
        } else if (StatusCode() == 416) {
            if (ContentLength() > 0 && iCacheLength == ContentLength()) {
                SetStatusCode(200);
            } else {
                // The stored part does not match the known size: start again.
                CI_INFO("onMetaDataChanged", QStringLiteral("Resetting to zero as the range is not satisfiable for %1 of %2 bytes")
                                                 .arg(iCacheLength).arg(ContentLength()));
                iStatusCode = 206;
                SetComplete(false);
                iResumeLength = 0;
                iCacheLength = 0;
            }
        } else if (!iServerRespectBytes) {
            CI_INFO("onMetaDataChanged", QStringLiteral("Resetting to zero respecting bytes"));
            iResumeLength = 0;
            iCacheLength = 0;
        } else if (etagSeen || !serverDate.isValid() || sameDate) {
            // the resume is accepted
        } else {
            iErrorText = QStringLiteral("The content has changed, url: %1").arg(reply->url().toString());
            if (Logger::IsOn(kInformation)) {
                Logger::LogInformation("CachedItem::onMetaDataChanged", QStringLiteral("Resetting to zero because the content on the server has changed"));
                Logger::LogInformation("CachedItem::onMetaDataChanged", QStringLiteral("Last-Modified on Server %1").arg(uint(serverDate.toSecsSinceEpoch())));
                Logger::LogInformation("CachedItem::onMetaDataChanged", QStringLiteral("Last-Modified on Client %1").arg(iLastModified));
                Logger::LogInformation("CachedItem::onMetaDataChanged", QStringLiteral("Original Content length %1").arg(ContentLength()));
                Logger::LogInformation("CachedItem::onMetaDataChanged", QStringLiteral("New Content length %1").arg(iCacheLength + partialLength));
            }
            StopCaching();
            iRequestPhase = 0;
            iResumeLength = 0;
            iCacheLength = 0;
            emit finished();
            return;
        }
    }

    iResumeLength = iCacheLength;
    UpdatePercentage();

    if (!iCache.CheckAvailableFreeDiskSpace()) {
        CI_WARN("onMetaDataChanged", QStringLiteral("There is not enough disk space to cache all content items."));
        Cleanup();
        emit freeUpDiskSpace();
        return;
    }

    const QByteArray headers = ResponseText(reply);
    CI_INFO("onMetaDataChanged", QStringLiteral("The headers are %1").arg(QString::fromLatin1(headers)));
    iContentFile = iCache.PrepareCache(reply->url().toString(), headers + "\r\n", iIndex, iResumeLength != 0);
    if (!iContentFile) {
        CI_WARN("onMetaDataChanged", QStringLiteral("The response is such that we are not allowed to cache the content."));
        Cleanup();
        emit freeUpDiskSpace();
        return;
    }
    if (iResumeLength == 0 && iMd5XActive) {
        // The content file starts empty, so chunk validation starts at chunk 0.
        iValidatedChunk = 0;
    }

    if (iValidationMandatory && !iMd5XActive && !iIsHead) {
        LogError(kErrNoValidationFile, 3, "CachedItem::onMetaDataChanged",
                 QStringLiteral("No validation file is present so failed the download for url %1").arg(reply->url().toString()), 500);
        iStatusCode = 500;
        SetComplete(true);
        iInCache = true;
        Cleanup();
        emit finished();
        CI_DEBUG("onMetaDataChanged", QStringLiteral("Caching... %1 Content Length is %2 Cache Length %3 Resume Length %4")
                                          .arg(toString()).arg(ContentLength()).arg(iCacheLength).arg(iResumeLength));
        return;
    }

    if (!iIsHead) {
        CI_DEBUG("onMetaDataChanged", QStringLiteral("Caching... %1 Content Length is %2 Cache Length %3 Resume Length %4")
                                          .arg(toString()).arg(ContentLength()).arg(iCacheLength).arg(iResumeLength));
        return;
    }
    CI_INFO("onMetaDataChanged", QStringLiteral("HEAD request done... %1").arg(toString()));
    Cleanup();
    emit finished();
}

void CachedItem::onRead()
{
    CI_TRACE("onRead", QStringLiteral("Enter."));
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
    iCacheLength += written;
    UpdatePercentage();
    if (written > 0)
        iCache.StoreProgress();
}

qint64 CachedItem::WriteToCacheFile(int aStatusCode, QIODevice* aFile, bool aHash)
{
    iLastActivity = QDateTime::currentDateTimeUtc();
    if (!iReply)
        return 0;
    qint64 available = iReply->bytesAvailable();
    if (available == 0)
        return 0;
    if (iReadBuffer.size() != kReadSize)
        iReadBuffer.resize(kReadSize);
    qint64 total = 0;
    while (available > 0 && iReply) {
        const qint64 read = iReply->read(iReadBuffer.data(), qMin<qint64>(available, kReadSize));
        if (read < 0)
            break;
        if (read == 0)
            break;
        if (aStatusCode == 200 || aStatusCode == 206) {
            const qint64 written = aFile->write(iReadBuffer.constData(), read);
            if (written > 0)
                total += written;
            if (written < read) {
                CI_WARN("WriteToCacheFile", QStringLiteral("Write error: '%1' to file '%2'").arg(aFile->errorString()).arg(iIndex));
                StopCaching();
                iStatusCode = 206;
                emit cacheWriteError();
                return total;
            }
            if (aHash && iMd5XActive)
                iFileHash.AddData(iReadBuffer.constData(), read);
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
        const int end = aResponse.indexOf("\r\n", position);
        if (end < 0 || end == position)
            return QString();
        const QByteArray line = aResponse.mid(position, end - position);
        position = end + 2;
        if (Logger::IsOn(kInformation))
            Logger::LogInformation("CachedItem::GetHeaderValueFromResponse", QStringLiteral("The line is %1").arg(QString::fromLatin1(line)));
        const int separator = line.indexOf(": ");
        if (line.startsWith(name) && separator >= 0) {
            QByteArray value = line.mid(separator + 2).trimmed();
            const int nul = value.indexOf('\0');
            if (nul >= 0)
                value.truncate(nul);
            const QString result = QString::fromLatin1(value);
            if (Logger::IsOn(kInformation))
                Logger::LogInformation("CachedItem::GetHeaderValueFromResponse", QStringLiteral("The retval is %1").arg(result));
            return result;
        }
    }
}

QString CachedItem::GetHeaderValueFromResponseFromDisk(const char* aName)
{
    return GetHeaderValueFromResponse(iCache.GetResponseFromDisk(iIndex), aName);
}

// ---------------------------------------------------------------------------
// Checksum files
// ---------------------------------------------------------------------------

void CachedItem::SetMd5StatusCode(int aStatusCode)
{
    CI_DEBUG("SetMd5StatusCode", QStringLiteral("new md5 status code %1").arg(aStatusCode));
    iMd5StatusCode = iIsHead ? 206 : aStatusCode;
    if (iMd5StatusCode == 200) {
        if (iMd5ContentLength <= 0 || iMd5CacheLength < iMd5ContentLength)
            iMd5StatusCode = 206;
    } else if (!IsOpenCode(iMd5StatusCode)) {
        iMd5Complete = true;
    }
    CI_DEBUG("SetMd5StatusCode", QStringLiteral("Md5 is complete %1, status code %2").arg(Flag(iMd5Complete)).arg(iMd5StatusCode));
}

void CachedItem::UpdateMd5Percentage()
{
    if (IsOpenCode(iMd5StatusCode)) {
        if (iMd5ContentLength == 0) {
            iMd5Complete = false;
            iMd5Percentage = 0;
        } else {
            iMd5Complete = iMd5CacheLength == iMd5ContentLength;
            if (iMd5Complete) {
                iMd5Percentage = 100;
                SetMd5StatusCode(200);
            } else {
                iMd5Percentage = int(iMd5CacheLength * 100 / iMd5ContentLength);
            }
        }
    } else {
        iMd5Complete = true;
    }
    CI_DEBUG("UpdateMd5Percentage", QStringLiteral("Md5 complete %1, percentage %2").arg(Flag(iMd5Complete)).arg(iMd5Percentage));
}

void CachedItem::onMetaDataChangedMd5()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != iReply)
        return;
    iLastActivity = QDateTime::currentDateTimeUtc();
    iMd5ServerStatusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    CI_INFO("onMetaDataChangedMd5", QStringLiteral("Server status code is %1").arg(iMd5ServerStatusCode));
    SetMd5StatusCode(iMd5ServerStatusCode);
    iMd5ContentLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    CI_INFO("onMetaDataChangedMd5", QStringLiteral("Md5 content length is %1").arg(iMd5ContentLength));
    iMd5CacheLength = 0;
    UpdateMd5Percentage();

    if (!iCache.CheckAvailableFreeDiskSpace()) {
        Cleanup();
        emit freeUpDiskSpace();
        return;
    }
    const QByteArray headers = ResponseText(reply);
    CI_INFO("onMetaDataChangedMd5", QStringLiteral("The headers are %1").arg(QString::fromLatin1(headers)));
    iMd5File = iCache.PrepareCache(reply->url().toString(), headers + "\r\n", iIndex, false);
    if (!iMd5File) {
        Cleanup();
        emit freeUpDiskSpace();
        return;
    }
    CI_INFO("onMetaDataChangedMd5", QStringLiteral("Md5 file created for %1").arg(reply->url().toString()));
    CI_INFO("onMetaDataChangedMd5", QStringLiteral("Caching... %1").arg(toString()));
}

void CachedItem::onReadMd5()
{
    if (!iMd5File || !iReply)
        return;
    iMd5CacheLength += WriteToCacheFile(iMd5ServerStatusCode, iMd5File, false);
    CI_INFO("onReadMd5", QStringLiteral("Md5 cache length is %1").arg(iMd5CacheLength));
    UpdateMd5Percentage();
}

void CachedItem::onMd5RequestFinished()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != iReply)
        return;
    onReadMd5();
    if (!iReply)
        return; // a write error stopped the request
    CI_DEBUG("onMd5RequestFinished", QStringLiteral("MD5 request finished: %1").arg(ActiveURL()));
    if (iMd5ContentLength < iMd5CacheLength && iMd5StatusCode != 0 && Error() == 0)
        iMd5ContentLength = iMd5CacheLength;
    UpdateMd5Percentage();

    if (Error() == QNetworkReply::OperationCanceledError) {
        CI_WARN("onMd5RequestFinished", QStringLiteral("Request has been aborted %1").arg(Error()));
        Cleanup();
        return;
    }

    const QString url = reply->url().toString();
    if (iMd5StatusCode == 200 && url.contains(QLatin1String(".md5x"))) {
        iMd5XChunks.clear();
        iValidatedChunk = -1;
        if (iMd5File) {
            iMd5File->close();
            ReadMd5XFile();
        }
        iRequestPhase = 2;
    } else if (iMd5StatusCode == 404 && url.contains(QLatin1String(".md5x"))) {
        CI_DEBUG("onMd5RequestFinished", QStringLiteral("MD5x file not found, downloading MD5 file"));
        iRequestPhase = 1;
    } else if (iMd5StatusCode == 404 && url.contains(QLatin1String(".md5"))) {
        CI_DEBUG("onMd5RequestFinished", QStringLiteral("MD5 file not found, downloading content file"));
        iRequestPhase = 2;
    } else if (iMd5StatusCode == 200) {
        CI_DEBUG("onMd5RequestFinished", QStringLiteral("MD5 file found, reading file"));
        if (iMd5File) {
            iMd5File->close();
            ReadMd5File();
        }
        iRequestPhase = 2;
    } else if (iResumeCount < kMaxResumeCount) {
        CI_DEBUG("onMd5RequestFinished", QStringLiteral("resuming MD5 request: %1").arg(ActiveURL()));
        ++iResumeCount;
    } else {
        CI_DEBUG("onMd5RequestFinished", QStringLiteral("MD5 request failed, status code: %1").arg(iMd5StatusCode));
        iMd5StatusCode = StatusCode();
        iResumeCount = 0;
        iMd5Complete = true;
        iRequestPhase = 2;
    }
    Cleanup();
    // Chunks the content file holds beyond what the status file recorded
    // are checked first (off this thread); the request follows.
    if (StartStoredChunkCheck())
        return;
    onSendRequest();
}

void CachedItem::ReadMd5XFile()
{
    CI_TRACE("ReadMd5XFile", QStringLiteral("Enter."));
    if (!iMd5File || !iMd5File->open(QIODevice::ReadOnly)) {
        LogError(kErrMd5xOpen, 0, "CachedItem::ReadMd5XFile", QStringLiteral("Could not open md5x file."), -1);
        iMd5XActive = false;
        return;
    }
    const QByteArray data = iMd5File->readAll();
    iMd5File->close();

    const Md5XFile::Result result = Md5XFile::Parse(data);
    iFinalMd5 = result.finalMd5;
    if (Logger::IsOn(kInformation) || Logger::IsOn(kTrace)) {
        for (const Md5XFile::Row& row : result.rows) {
            CI_INFO("ReadMd5XFile", QStringLiteral("list size:%1").arg(row.fieldCount));
            switch (row.kind) {
            case Md5XFile::Row::Option:
                CI_TRACE("ReadMd5XFile", QStringLiteral("%1: %2").arg(row.field1.toLower(), row.field2.toLower()));
                if (!row.optionEffect.isEmpty())
                    CI_TRACE("ReadMd5XFile", row.optionEffect);
                break;
            case Md5XFile::Row::FinalLine:
                CI_INFO("ReadMd5XFile", QStringLiteral("Final file size:%1 Hash %2").arg(row.size).arg(row.field1.toLower()));
                break;
            case Md5XFile::Row::ChunkLine:
                CI_INFO("ReadMd5XFile", QStringLiteral("chunk size:%1 Hash %2").arg(row.size).arg(row.field1.toLower()));
                break;
            case Md5XFile::Row::Bad:
                break;
            }
        }
    }

    if (result.outcome == Md5XFile::TotalMismatch) {
        LogError(kErrMd5xTotal, 0, "CachedItem::ReadMd5XFile", result.ErrorText(iURL), -1);
        iMd5XChunks.clear();
        return;
    }
    if (!result.IsValid()) {
        LogError(kErrMd5xInvalid, 0, "CachedItem::ReadMd5XFile", result.ErrorText(iURL), -1);
        iMd5XChunks.clear();
        return;
    }

    iMd5XChunks = result.chunks;
    iValidatedChunk = 0;
    iMd5XActive = true;
    CI_INFO("ReadMd5XFile", QStringLiteral("Md5x file was read succesfully"));

    // Keep only the whole chunks the content file already holds (no more
    // than the download's own count of bytes), and resume after them.
    const qint64 stored = iStoredLength;
    iStoredLength = -1;
    QFile content(iCache.GetContentDataFilePath(iIndex));
    if (content.exists()) {
        const qint64 size = content.size();
        // Reopened after the program ended without a clean stop, the file
        // may hold more than the status file recorded: whole chunks beyond
        // that are checked against their digests before the resume
        // (StartStoredChunkCheck) instead of being cut.
        const bool restored = stored >= 0;
        const qint64 known = restored ? qMin(size, stored) : qMin(size, iCacheLength);
        qint64 boundary = 0;
        iValidatedChunk = Md5XFile::WholeChunks(iMd5XChunks, known, &boundary);
        qint64 held = boundary;
        const int whole = restored ? Md5XFile::WholeChunks(iMd5XChunks, size, &held) : iValidatedChunk;
        if (whole > iValidatedChunk) {
            iCheckFrom = boundary;
            iCheckChunks = iMd5XChunks.mid(iValidatedChunk, whole - iValidatedChunk);
            CI_INFO("ReadMd5XFile", QStringLiteral("Checking %1 chunks the content file holds beyond the %2 bytes stored")
                                        .arg(iCheckChunks.size()).arg(boundary));
            return;
        }
        if (size != boundary)
            content.resize(boundary);
        iCacheLength = iResumeLength = boundary;
        UpdatePercentage();
    }
}

bool CachedItem::StartStoredChunkCheck()
{
    if (iCheckChunks.isEmpty())
        return false;
    const QVector<Chunk> chunks = iCheckChunks;
    iCheckChunks.clear();
    const quint64 ticket = ++iCheckTicket;
    // Busy meanwhile: no other request is started for the item.
    iRequestDelayed = true;
    iChunkCheck.reset(new ChunkFileCheck(iCache.GetContentDataFilePath(iIndex), iCheckFrom, chunks,
                                         [this, ticket](int aMatching) {
                                             QMetaObject::invokeMethod(
                                                 this, [this, ticket, aMatching]() { OnStoredChunksChecked(ticket, aMatching); },
                                                 Qt::QueuedConnection);
                                         }));
    return true;
}

void CachedItem::OnStoredChunksChecked(quint64 aTicket, int aMatching)
{
    if (aTicket != iCheckTicket || !iChunkCheck)
        return; // cancelled meanwhile
    iChunkCheck.reset();
    iRequestDelayed = false;
    qint64 boundary = iCheckFrom;
    for (int i = 0; i < aMatching; ++i)
        boundary += iMd5XChunks.at(iValidatedChunk + i).first;
    iValidatedChunk += aMatching;
    QFile content(iCache.GetContentDataFilePath(iIndex));
    if (content.exists() && content.size() != boundary)
        content.resize(boundary);
    CI_INFO("ReadMd5XFile", QStringLiteral("Kept %1 more chunks, resuming at %2 bytes").arg(aMatching).arg(boundary));
    iCacheLength = iResumeLength = boundary;
    if (boundary > 0) {
        // Bytes are kept: the download resumes with a range, also when the
        // status file had nothing on it yet.
        if (ContentLength() == 0) {
            qint64 total = 0;
            for (const Chunk& chunk : qAsConst(iMd5XChunks))
                total += chunk.first;
            iContentLength = total;
        }
        if (StatusCode() == 0)
            iStatusCode = 206;
    }
    UpdatePercentage();
    onSendRequest();
}

void CachedItem::SetStoredLength(qint64 aLength)
{
    iStoredLength = aLength;
}

bool CachedItem::ReadMd5File()
{
    CI_TRACE("ReadMd5File", QStringLiteral("Enter."));
    if (!iMd5File || !iMd5File->open(QIODevice::ReadOnly)) {
        CI_WARN("ReadMd5File", QStringLiteral("Could not open md5 file."));
        return false;
    }
    const QByteArray line = iMd5File->readLine(33).toLower();
    CI_INFO("ReadMd5File", QStringLiteral("data read %1").arg(QString::fromLatin1(line)));
    iMd5File->close();
    const QByteArray digest = Md5XFile::DigestFromFirstLine(line);
    if (line.size() != 32 || digest.isEmpty())
        return false;
    iFinalMd5 = digest;
    CI_INFO("ReadMd5File", QStringLiteral("Final Md5 hash is %1").arg(QString::fromLatin1(iFinalMd5)));
    return true;
}

void CachedItem::SetMd5Validated(bool aValidated, const QByteArray& aComputedMd5Hex)
{
    iComputedMd5Hex = aComputedMd5Hex;
    CI_INFO("SetMd5Validated", QStringLiteral("Computed hash %1 validate %2").arg(QString::fromLatin1(aComputedMd5Hex), Flag(aValidated)));
    if (!aValidated)
        ResetForNewDownload();
    CI_DEBUG("SetMd5Validated", QStringLiteral("Is MD5 validated %1").arg(Flag(iMd5Validated)));
    iMd5Validated = aValidated;
}

void CachedItem::ResetForNewDownload()
{
    SetComplete(false);
    iPercentage = 0;
    iMd5XActive = false;
    iMd5XStored = false;
    iMd5Percentage = 0;
    iRequestPhase = 0;
    iResumeLength = 0;
    iCacheLength = 0;
    iContentLength = 0;
    iMd5CacheLength = 0;
    iMd5ContentLength = 0;
    if (StatusCode() == 200) {
        iStatusCode = 0;
        iMd5StatusCode = 0;
    }
    CI_INFO("SetMd5Validated", QStringLiteral("cache reset to Md5x"));
    ++iRestartCount;
}

void CachedItem::SetMd5Information(bool aIsMd5x, long long aMd5ContentLength, long long aMd5CacheLength,
                                   int aMd5StatusCode, bool aValidated, const QByteArray& aComputedMd5Hex)
{
    iMd5XStored = aIsMd5x;
    iComputedMd5Hex = aComputedMd5Hex;
    iMd5ContentLength = aMd5ContentLength;
    iMd5CacheLength = aMd5CacheLength;
    iMd5Percentage = aMd5ContentLength == 0 ? 0 : int(aMd5CacheLength * 100 / aMd5ContentLength);
    iMd5StatusCode = aMd5StatusCode;
    CI_DEBUG("SetMd5Information", QStringLiteral("Is MD5 validated %1").arg(Flag(iMd5Validated)));
    iMd5Validated = aValidated;
}

// ---------------------------------------------------------------------------
// Chunk validation while downloading
// ---------------------------------------------------------------------------

void CachedItem::onReadValidation()
{
    if (iReply && !iContentFile) {
        iReply->skip(iReply->bytesAvailable()); // a body that is not stored
        return;
    }
    if (!iContentFile || !iReply || iAfterWrites)
        return;
    const qint64 available = iReply->bytesAvailable();
    CI_DEBUG("onReadValidation", QStringLiteral("bytes available %1").arg(available));
    if (available > 0 && (iMd5XChunks.isEmpty() || iValidatedChunk >= iMd5XChunks.size() || iValidatedChunk < 0)) {
        CI_WARN("onReadValidation", QStringLiteral("no chunk information available terminating download "));
        iErrorText = QStringLiteral("Item does not have the required validation data");
        StopCaching();
        emit finished();
        return;
    }
    iLastActivity = QDateTime::currentDateTimeUtc();
    if (available == 0)
        return;

    qint64 remaining = available;
    qint64 consumed = 0;
    try {
        // Each read goes into the chunk it belongs to and never past its
        // end. While the digest of a whole chunk is computed, the first bytes
        // of the next one are taken ahead, but never all of it and no more
        // than the reply itself would hold; the rest waits on the reply.
        while (remaining > 0 && iReply) {
            if (iServerStatusCode != 200 && iServerStatusCode != 206) {
                if (iReadBuffer.size() != kReadSize)
                    iReadBuffer.resize(kReadSize);
                const qint64 read = iReply->read(iReadBuffer.data(), qMin<qint64>(remaining, kReadSize));
                if (read <= 0)
                    return;
                remaining -= read; // not stored, not counted
                continue;
            }
            const bool ahead = iChunkDigestPending;
            const int index = ahead ? iValidatedChunk + 1 : iValidatedChunk;
            if (index < 0 || index >= iMd5XChunks.size()) {
                if (ahead)
                    return; // after the last chunk: told once it is checked
                CI_WARN("onReadValidation", QStringLiteral("no chunk information available terminating download "));
                iErrorText = QStringLiteral("Item does not have the required validation data");
                StopCaching();
                emit finished();
                return;
            }
            const qint64 chunkSize = iMd5XChunks.at(index).first;
            qint64 room = ahead ? qMin(kReadBufferSize, chunkSize - 1) - iAheadSize : chunkSize - iChunkSize;
            if (iChunkWrites > 0) {
                // What is not stored yet counts too (OnChunkWritten goes on).
                const qint64 held = iChunkWriter.Pending() + iChunkSize + iAheadSize;
                room = qMin(room, chunkSize + kReadBufferSize - held);
            }
            if (room <= 0)
                return;
            const qint64 wanted = qMin(qMin<qint64>(remaining, kReadSize), room);
            // The room of stored pieces is used again (PieceArena).
            char* space = iArena.Take();
            const qint64 read = iReply->read(space, wanted);
            if (read <= 0) {
                iArena.Put(space);
                return;
            }
            const QByteArray piece = QByteArray::fromRawData(space, int(read));
            iChunkHash.AddData(piece);
            iFileHash.AddData(piece);
            (ahead ? iAheadPieces : iChunkPieces).append(piece);
            (ahead ? iAheadSize : iChunkSize) += read;
            consumed = read;
            remaining -= read;
            iCacheLength += read;
            UpdatePercentage();
            if (!ahead && iChunkSize == chunkSize)
                RequestChunkDigest();
        }
    } catch (const std::exception&) {
        LogError(kErrReadValidation, 0, "CachedItem::onReadValidation",
                 QStringLiteral("onReadvalidation has thrown a exception, url %1, bytes available %2, consume length %3")
                     .arg(iURL).arg(remaining).arg(consumed), -1);
        StopCaching();
        iResumeCount = kMaxResumeCount + 1;
        emit finished();
    }
}

void CachedItem::RequestChunkDigest()
{
    iChunkDigestPending = true;
    iFileHashBehind = true;
    iChunkDigestHex.clear();
    const quint64 ticket = ++iChunkTicket;
    // Run on the hashing threads; the item outlives them, as its destruction
    // ends those threads first.
    iChunkHash.ResultLater([this, ticket](const QByteArray& aDigest) {
        QMetaObject::invokeMethod(this, [this, ticket, aDigest]() { OnChunkDigest(ticket, aDigest); }, Qt::QueuedConnection);
    });
    iFileHash.WhenHashed([this, ticket]() {
        QMetaObject::invokeMethod(this, [this, ticket]() { OnChunkDigest(ticket, QByteArray()); }, Qt::QueuedConnection);
    });
}

void CachedItem::OnChunkDigest(quint64 aTicket, const QByteArray& aDigest)
{
    if (aTicket != iChunkTicket || !iChunkDigestPending || !iReply)
        return; // the chunk was dropped meanwhile
    // A null digest: the whole-file digest has caught up.
    if (aDigest.isNull())
        iFileHashBehind = false;
    else
        iChunkDigestHex = aDigest.toHex();
    if (iFileHashBehind || iChunkDigestHex.isEmpty())
        return;
    iChunkDigestPending = false;
    if (!ValidateChunk(0, iReply->bytesAvailable(), nullptr))
        return;
    // Go on with what waited on the reply.
    onReadValidation();
    FinishWhenSettled();
}

void CachedItem::OnChunkWritten()
{
    QVector<BackgroundWriter::Outcome> outcomes;
    QVector<QByteArray> written;
    iChunkWriter.Take(outcomes, written);
    for (QByteArray& piece : written)
        iArena.Give(std::move(piece));
    written.clear();
    if (outcomes.isEmpty() && iChunkWrites == 0)
        return; // told before a stop
    iLastActivity = QDateTime::currentDateTimeUtc();
    for (const BackgroundWriter::Outcome& outcome : qAsConst(outcomes)) {
        --iChunkWrites;
        if (outcome.error == 0)
            continue;
        CI_WARN("ValidateChunk", QStringLiteral("Write error: '%1' to file '%2'").arg(qt_error_string(outcome.error)).arg(iIndex));
        // The writer kept only the chunks validated before this one; count
        // them before the stop recomputes the percentage.
        iChunkWrites = 0;
        iValidatedChunk = int(outcome.tag);
        iCacheLength = iResumeLength = outcome.start;
        iFileHash.Reset();
        StopCaching();
        iStatusCode = 206;
        emit cacheWriteError();
        return;
    }
    if (!outcomes.isEmpty())
        iCache.StoreProgress(); // whole validated chunks have landed
    if (iChunkWrites == 0 && iAfterWrites) {
        const std::function<void()> after = std::move(iAfterWrites);
        iAfterWrites = nullptr;
        after();
        return;
    }
    // Go on with what waited for room.
    onReadValidation();
    FinishWhenSettled();
}

void CachedItem::FinishWhenSettled()
{
    // The reply finished while a chunk was checked or stored.
    if (iReply && iFinishPending && !iChunkDigestPending && iChunkWrites == 0) {
        iFinishPending = false;
        EndRequest();
    }
}

void CachedItem::DropChunk()
{
    for (QByteArray& piece : iChunkPieces)
        iArena.Give(std::move(piece));
    iChunkPieces.clear();
    iChunkSize = 0;
    for (QByteArray& piece : iAheadPieces)
        iArena.Give(std::move(piece));
    iAheadPieces.clear();
    iAheadSize = 0;
    iChunkDigestHex.clear();
    if (iChunkDigestPending)
        ++iChunkTicket;
    iChunkDigestPending = false;
    iFileHashBehind = false;
    iChunkHash.Reset();
}

bool CachedItem::ValidateChunk(long long aCarry, long long aUnread, const char* aCarriedData)
{
    if (iValidatedChunk < 0 || iValidatedChunk >= iMd5XChunks.size())
        return false;
    const Chunk chunk = iMd5XChunks.at(iValidatedChunk);
    const QByteArray computed = iChunkDigestHex;
    if (Logger::IsOn(kInformation)) {
        QCryptographicHash again(QCryptographicHash::Md5);
        for (const QByteArray& piece : qAsConst(iChunkPieces))
            again.addData(piece);
        CI_INFO("ValidateChunk", QStringLiteral("CHUNK NUMBER IS %1").arg(iValidatedChunk));
        CI_INFO("ValidateChunk", QStringLiteral("Calculated MD5 value is %1").arg(QString::fromLatin1(computed)));
        CI_INFO("ValidateChunk", QStringLiteral("Calculated MD5 hash with byte array is %1")
                                     .arg(QString::fromLatin1(again.result().toHex())));
        CI_INFO("ValidateChunk", QStringLiteral("Given Chunk Size = %1").arg(chunk.first));
        CI_INFO("ValidateChunk", QStringLiteral("Chunk Size read so far = %1").arg(iChunkSize));
    }

    if (!computed.isEmpty() && computed == chunk.second) {
        CI_INFO("ValidateChunk", QStringLiteral("Will validate %1 bytes, expecting: %2, leftover %3, bytes available %4")
                                     .arg(iChunkSize).arg(chunk.first).arg(aCarry).arg(aUnread));
        CI_INFO("ValidateChunk", QStringLiteral("DONE: md5 matched: %1, file index: %2, chunk: %3 of %4, url: %5")
                                     .arg(QString::fromLatin1(chunk.second)).arg(iIndex).arg(iValidatedChunk)
                                     .arg(iMd5XChunks.size()).arg(iURL));
        if (!iContentFile || iContentFile->handle() < 0)
            return false; // stopped meanwhile
        iChunkValidationFailed = false;
        // Stored behind the chunks handed over before it, while the next one
        // arrives; its pieces come back for the next chunks once written
        // (OnChunkWritten).
        if (iChunkWrites == 0)
            iStoredEnd = iContentFile->size();
        iChunkWriter.Append(iContentFile->handle(), iStoredEnd, std::move(iChunkPieces), quint64(iValidatedChunk));
        ++iChunkWrites;
        iStoredEnd += iChunkSize;
        iChunkPieces.clear();
        iChunkPieces.swap(iAheadPieces); // the next chunk's first bytes
        iChunkSize = iAheadSize;
        iAheadSize = 0;
        iChunkDigestHex.clear();
        if (aCarry > 0 && aCarriedData) {
            CI_INFO("ValidateChunk", QStringLiteral("Passing %1 btyes to next chunk for validation").arg(aCarry));
            const QByteArray carried(aCarriedData, int(aCarry));
            iChunkHash.AddData(carried);
            iChunkPieces.append(carried);
            iChunkSize += aCarry;
            CI_INFO("ValidateChunk", QStringLiteral("Leftover size added is %1").arg(iChunkSize));
        }
        ++iValidatedChunk;
        return true;
    }

    const QString message = QStringLiteral("Chunk validation failed: file index: %1, chunk: %2, md5 computed: %3, md5 given: %4, url: %5, md5 size computed %6, md5 size given %7")
                                .arg(iIndex).arg(iValidatedChunk).arg(QString::fromLatin1(computed), QString::fromLatin1(chunk.second), iURL)
                                .arg(iChunkSize).arg(chunk.first);
    DropChunk();
    if (iChunkWrites > 0) {
        // The chunks validated before this one are kept: nothing more is
        // read, and the request fails once they are stored.
        iAfterWrites = [this, message]() { FailChunk(message); };
        return false;
    }
    FailChunk(message);
    return false;
}

void CachedItem::FailChunk(const QString& aMessage)
{
    if (iResumeCount > kMaxResumeCount && iReportError) {
        LogError(kErrNoValidationFile, 3, "CachedItem::ValidateChunk", aMessage, 500);
        iStatusCode = 500;
        SetComplete(true);
        iInCache = true;
    } else {
        CI_WARN("ValidateChunk", aMessage);
    }
    iErrorText = aMessage;
    const qint64 stored = iContentFile ? iContentFile->size() : iResumeLength;
    iCacheLength = iResumeLength = stored;
    StopCaching();
    iChunkValidationFailed = true;
    DropChunk();
    iFileHash.Reset();
    iRequestPhase = 0;
    iMd5XActive = false;
    iMd5XChunks.clear();
    if (StatusCode() != 500)
        iStatusCode = 206;
    emit finished();
}

// ---------------------------------------------------------------------------
// Last-modified check
// ---------------------------------------------------------------------------

QDateTime CachedItem::ConvertDateTime(const QString& aText)
{
    if (aText.isEmpty())
        return QDateTime();
    HttpDate::Match match = HttpDate::NoMatch;
    const QDateTime result = HttpDate::Parse(aText, &match);
    if (match == HttpDate::KnownFormat) {
        if (Logger::IsOn(kDebug))
            Logger::LogDebug("CachedItem::FormatDateTime", QStringLiteral("The converted date: %1 with known format").arg(result.toString()));
        return result;
    }
    if (Logger::IsOn(kDebug))
        Logger::LogDebug("CachedItem::FormatDateTime", QStringLiteral("unknown format try system defined dates:"));
    if (match == HttpDate::BuiltInFormat) {
        if (Logger::IsOn(kDebug))
            Logger::LogDebug("CachedItem::FormatDateTime", QStringLiteral("The converted date: %1 with system defines").arg(result.toString()));
        return result;
    }
    LogError(kErrUnknownDate, 0, "CachedItem::FormatDateTime", QStringLiteral("Unknown date format '%1'").arg(aText), -1);
    return QDateTime();
}

bool CachedItem::ShouldCheckLastModified(const QString& aMUID)
{
    iLastModifiedCheckRequired = HasODSCacheType(aMUID) ? IsComplete() : false;
    CI_DEBUG("ShouldCheckLastModified", QStringLiteral("check last modified is %1, muid is %2, is complete %3")
                                            .arg(Flag(iLastModifiedCheckRequired), aMUID, Flag(IsComplete())));
    return iLastModifiedCheckRequired;
}

void CachedItem::SendHeadRequest()
{
    if (IsBusy()) {
        CI_DEBUG("SendHeadRequest", QStringLiteral("Already testing URL: %1").arg(ActiveURL()));
        return;
    }
    iRequestPhase = 2;
    CI_DEBUG("SendHeadRequest", QStringLiteral("Performing head for %1").arg(ActiveURL()));
    QNetworkRequest request(QUrl(ActiveURL(), QUrl::TolerantMode));
    request.setRawHeader("User-Agent", SystemConfig::UserAgent().toLatin1());
    request.setRawHeader("Accept", "*/*");
    const QString lastModified = GetHeaderValueFromResponseFromDisk("Last-Modified");
    CI_INFO("SendHeadRequest", QStringLiteral("Last-Modified time from the CacheContent: %1").arg(lastModified));
    const QDateTime date = ConvertDateTime(lastModified);
    if (date.isValid())
        iLastModified = uint(date.toSecsSinceEpoch());
    const QString etag = GetHeaderValueFromResponseFromDisk("ETag");
    if (!lastModified.isNull())
        request.setRawHeader("If-Modified-Since", lastModified.toUtf8());
    if (!etag.isEmpty())
        request.setRawHeader("If-None-Match", etag.toUtf8());
    iIsHead = true;
    iReply = iCache.NetworkAccess()->head(request);
    connect(iReply, SIGNAL(metaDataChanged()), this, SLOT(onHeadMetaDataChanged()));
    iRequestTimer = new QTimer(this);
    connect(iRequestTimer, SIGNAL(timeout()), this, SLOT(onHeadCallTimeout()));
    iRequestTimer->setSingleShot(true);
    iRequestTimer->start(iCache.GetTimings().HeadTimeoutMs);
}

void CachedItem::onHeadMetaDataChanged()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != iReply)
        return;
    DropRequestTimer();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    CI_INFO("onHeadMetaDataChanged", QStringLiteral("Server status code is %1 for url %2").arg(status).arg(reply->url().toString()));

    QDateTime serverDate;
    QString serverEtag;
    qint64 length = 0;
    for (const QNetworkReply::RawHeaderPair& header : reply->rawHeaderPairs()) {
        const QByteArray name = header.first.toLower();
        if (name.contains("last-modified")) {
            const QString value = QString::fromLatin1(header.second);
            CI_INFO("onHeadMetaDataChanged", QStringLiteral("Last-Modified date of server content %1").arg(value));
            serverDate = ConvertDateTime(value);
        } else if (name.contains("content-length")) {
            bool ok = false;
            length = header.second.toLongLong(&ok, 10);
            if (!ok)
                length = 0;
            CI_INFO("onHeadMetaDataChanged", QStringLiteral("content-length from head %1").arg(length));
        } else if (name == "etag") {
            serverEtag = QString::fromLatin1(header.second).trimmed();
        }
    }

    // Only a successful answer speaks about the content: an error page's
    // length or dates say nothing about the stored package.
    const bool success = status >= 200 && status < 300;
    if (length > 0 && (success || status == 304)) {
        iContentLength = length;
        CI_INFO("onHeadMetaDataChanged", QStringLiteral("setting content length %1").arg(length));
    }

    bool changed = false;
    if (status != 304 && success) {
        const qint64 t = serverDate.isValid() ? qint64(uint(serverDate.toSecsSinceEpoch())) : kUnknownTime;
        CI_INFO("onHeadMetaDataChanged", QStringLiteral("Last-Modified date of server %1, previous download %2").arg(t).arg(iLastModified));
        if (serverDate.isValid() && t != 0 && uint(t) > iLastModified)
            changed = true;
        const QString storedEtag = GetHeaderValueFromResponseFromDisk("ETag");
        if (!serverEtag.isEmpty() && !storedEtag.isEmpty() && serverEtag != storedEtag)
            changed = true;
    } else if (status != 304) {
        CI_INFO("onHeadMetaDataChanged", QStringLiteral("Status %1 says nothing about the content; keeping it").arg(status));
    }

    if (changed) {
        CI_INFO("onHeadMetaDataChanged", QStringLiteral("Resetting for new download"));
        SetComplete(false);
        iPercentage = 0;
        iMd5XActive = false;
        iMd5XStored = false;
        iMd5Percentage = 0;
        iMd5Validated = false;
        iRequestPhase = 0;
        iStatusCode = 0;
        iResumeLength = 0;
        iCacheLength = 0;
        iContentLength = 0;
        iMd5CacheLength = 0;
        iMd5ContentLength = 0;
        ++iResumeCount;
    }

    DropReply(false);
    iLastModifiedCheckRequired = false;
    emit finished();
}

void CachedItem::onHeadCallTimeout()
{
    if (iReply) {
        CI_INFO("onHeadCallTimeout", QStringLiteral("Head call timed out for url %1").arg(iReply->url().toString()));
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
    QString host = aUrl.host().toLower();
    if (host.startsWith(QLatin1String("cdn.")))
        host = host.mid(4);
    if (host == QLatin1String(kProductionServiceHost))
        return false;
    // The application's own update and packages that must be validated are
    // never taken from a server whose certificate fails.
    if (IsCacheType(RVL_GLOBALS::CK) || IsApplicationUpdate() || iValidationMandatory)
        return false;
    const IniFile prefs(SystemConfig::GetPrefsIniPath());
    QString value;
    prefs.GetKeyValue(QStringLiteral("Cache"), QStringLiteral("AcceptSSLCacheErrors"), value);
    const bool accept = IniFile::ToBool(value);
    CI_DEBUG("onSSLError", QStringLiteral("user is ignoring ssl errros %1").arg(Flag(accept)));
    return accept;
}

void CachedItem::onSSLError(QList<QSslError> aErrors)
{
    iSslErrorText.clear();
    for (const QSslError& error : aErrors) {
        const QString text = QStringLiteral("SSL error %1 : %2").arg(int(error.error())).arg(error.errorString());
        CI_DEBUG("onSSLError", text);
        iSslErrorText += text;
    }
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        reply = iReply;
    if (!reply)
        return;
    if (Logger::IsOn(kDebug)) {
        const QSslConfiguration configuration = reply->sslConfiguration();
        Logger::LogDebug("CachedItem::onSSLError", QStringLiteral("Peer certificate name %1")
                                                       .arg(configuration.peerCertificate().subjectInfo(QSslCertificate::CommonName).join(QLatin1Char(':'))));
        for (const QSslCertificate& certificate : configuration.peerCertificateChain())
            Logger::LogDebug("CachedItem::onSSLError", QStringLiteral("Peer certificate name %1 from chain")
                                                           .arg(certificate.subjectInfo(QSslCertificate::CommonName).join(QLatin1Char(':'))));
    }
    if (AcceptSslErrors(reply->url())) {
        reply->ignoreSslErrors(aErrors);
        iSslErrorText.clear();
    }
}

// ---------------------------------------------------------------------------
// Text description
// ---------------------------------------------------------------------------

QString CachedItem::toString() const
{
    QString text;
    text += QStringLiteral("CachedItem:[URL:%1").arg(ActiveURL());
    text += QStringLiteral(";Index:%1").arg(iIndex);
    text += QStringLiteral(";ServerStatusCode:%1").arg(iServerStatusCode);
    text += QStringLiteral(";StatusCode:%1").arg(StatusCode());
    text += QStringLiteral(";Percentage:%1").arg(iPercentage);
    text += QStringLiteral(";ResumeCount:%1").arg(iResumeCount);
    text += QStringLiteral(";ContentLength:%1").arg(ContentLength());
    text += QStringLiteral(";CacheLength:%1").arg(iCacheLength);
    text += QStringLiteral(";ResumeLength:%1").arg(iResumeLength);
    text += QStringLiteral(";MUIDs:[");
    bool first = true;
    for (const MuidPair& pair : iMUIDs) {
        if (!first)
            text += QLatin1Char(';');
        first = false;
        text += QStringLiteral("TYPE:%1").arg(int(pair.first));
        text += QStringLiteral(" MUID:%1").arg(pair.second);
    }
    text += QStringLiteral("];Complete:%1").arg(Flag(IsComplete()));
    text += QStringLiteral(";InCache:%1").arg(Flag(iInCache));
    text += QStringLiteral(";IsSuspended:%1").arg(Flag(iIsSuspended));
    text += QStringLiteral(";ServerRespectBytes:%1").arg(Flag(iServerRespectBytes));
    text += QStringLiteral(";IsHead:%1").arg(Flag(iIsHead));
    text += QStringLiteral(";RequestDelayed:%1]").arg(Flag(iRequestDelayed));
    text += QStringLiteral(";LastModified:%1]").arg(iLastModified);
    const uint timestamp = iCacheTimestamp.isValid() ? uint(iCacheTimestamp.toSecsSinceEpoch()) : 0xFFFFFFFFu;
    text += QStringLiteral(";cachetimestamp:%1]").arg(timestamp);
    return text;
}
