/*
 * Keeps the state of one cached download: lengths, status code, the (cache type, MUID) pairs that
 * want it, and the teardown of a running request. UpdatePercentage derives completeness from the
 * two lengths, while SetStatusCode lowers a 200 to 206 when bytes are missing; IsStartable reads
 * the result of both. Completeness also covers final error codes, so it means that nothing more is
 * to be fetched. Cleanup stops the request, the chunk work and the timers and takes the cached
 * length from the file; the destructor runs it too.
 */
#include "CachedItem.h"

#include "ChunkFileCheck.h"
#include "Log.h"
#include "Md5XFile.h"
#include "NetReply.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"

#include <QFile>
#include <QNetworkReply>
#include <QTimer>

#include <atomic>

namespace {

// Number of live items in the process, used for the trace lines only.
std::atomic<int> gCount{0};

} // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

CachedItem::CachedItem(int aIndex, CachedItemHost& aHost, const QString& aUrl, qint64 aContentLength,
                       qint64 aCacheLength, int aStatusCode, uint aCacheTimestamp, bool aMd5Validated,
                       const QByteArray& aComputedMd5Hex, bool aValidationMandatory,
                       const QString& aContentType, QObject* aParent)
    : QObject(aParent)
    , iURL(aUrl)
    , iContentType(aContentType)
    , iHost(aHost)
    , iIndex(aIndex)
    , iStatusCode(aStatusCode)
    , iContentLength(aContentLength)
    , iCacheLength(aCacheLength)
    , iResumeLength(aCacheLength)
    , iError(0)
    , iComplete(false)
    , iComputedMd5Hex(aComputedMd5Hex)
    , iValidationMandatory(aValidationMandatory)
{
    const int count = ++gCount;
    if (Log::IsOn(LoggerDefs::Trace)) {
        QString text;
        if (aParent)
            text = QStringLiteral("Parent: %1, ").arg(QString::fromLatin1(aParent->metaObject()->className()));
        Log::Trace("CachedItem::CachedItem", text + QString::number(count));
    }
    // A stored 200 with bytes missing is a download that was cut short. With 600 of 1000 bytes it
    // becomes 206, a status IsStartable accepts.
    if (aContentLength > 0 && aStatusCode == 200 && aCacheLength < aContentLength)
        SetStatusCode(206);
    // Has to run before the next two lines, since it settles IsComplete(), which both of them
    // read.
    UpdatePercentage();
    iInCache = IsComplete();
    // The stored validation result is kept only for a complete item; a partial one has to be
    // validated again.
    iMd5Validated = aMd5Validated && IsComplete();
    RD_TRACE_AS("CachedItem::CachedItem", QStringLiteral("Is MD5 validated %1").arg(QString::number(iMd5Validated)));
    iCacheTimestamp = QDateTime::fromSecsSinceEpoch(aCacheTimestamp, Qt::UTC);
}

CachedItem::~CachedItem()
{
    const int before = gCount--;
    if (Log::IsOn(LoggerDefs::Trace)) {
        QString text;
        if (parent())
            text = QStringLiteral("Parent: %1, ").arg(QString::fromLatin1(parent()->metaObject()->className()));
        Log::Trace("CachedItem::~CachedItem", text + QString::number(before));
    }
    Cleanup();
}

// ---------------------------------------------------------------------------
// Cache types
// ---------------------------------------------------------------------------

QString CachedItem::DownloadTypeToString(const RVL_GLOBALS::CacheType& aType)
{
    // Switching on the int lets a value outside the enum reach the default, which gives the ODS
    // text.
    switch (static_cast<int>(aType)) {
    case RVL_GLOBALS::CK: return QStringLiteral("CK");
    case RVL_GLOBALS::AUTO: return QStringLiteral("AUTO");
    case RVL_GLOBALS::ODS: return QString::fromLatin1(RVL_GLOBALS::gODSType);
    case RVL_GLOBALS::PND: return QString::fromLatin1(RVL_GLOBALS::gPNDType);
    case RVL_GLOBALS::Cancelled: return QString::fromLatin1(RVL_GLOBALS::gCancelledType);
    default: return QString::fromLatin1(RVL_GLOBALS::gODSType);
    }
}

// The comparison is case-sensitive. "CK" has no test of its own: it takes the final return
// together with every unknown text, whereas DownloadTypeToString falls back to ODS.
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

bool CachedItem::IsOpenCode(int aCode)
{
    // Under these codes the lengths decide whether the item is complete. Any other code is final
    // and completes the item however many bytes it has.
    switch (aCode) {
    case 0: case 200: case 206: case 408: case 503: case 504: case 525:
        return true;
    default:
        return false;
    }
}

// Stores the code after fitting it to the bytes at hand, so the value stored can differ from the
// one passed in.
void CachedItem::SetStatusCode(int aStatusCode)
{
    RD_DEBUG(QStringLiteral("new status code %1").arg(aStatusCode));
    int code = aStatusCode;
    // While iIsHead is set every code is stored as 206, so the answer to a HEAD request cannot
    // complete the item, not even with a 404.
    if (iIsHead)
        code = 206;
    iStatusCode = code;
    // A 200 with 300 of 1000 bytes, or with no known length, is stored as 206. A 200 with all
    // bytes leaves the complete flag alone; UpdatePercentage sets it. A final code such as 404
    // completes the item at once.
    if (code == 200 && (ContentLength() < 1 || iCacheLength < ContentLength()))
        iStatusCode = 206;
    else if (!IsOpenCode(code))
        SetComplete(true);
    RD_DEBUG(QStringLiteral("cache item is complete %1, status code %2")
                                  .arg(QString::number(IsComplete())).arg(StatusCode()));
}

// Call this after a change to either length or to the status, as the percentage and the complete
// flag do not follow by themselves.
void CachedItem::UpdatePercentage()
{
    if (IsOpenCode(StatusCode())) {
        const qint64 contentLength = ContentLength();
        // Handled apart because the division below needs a length other than 0. With status 206
        // and no length the item stays incomplete at 0 percent.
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
            // Multiplying first in 64 bits keeps the precision, and the division rounds down: 999
            // of 1000 bytes give 99, so a download that lacks bytes does not show 100.
            iPercentage = int(iCacheLength * 100 / contentLength);
        }
    } else {
        // A final code leaves iPercentage at its last value.
        SetComplete(true);
    }
}

// iInCache is a snapshot: a later change of the complete flag does not reach it until this is
// called.
void CachedItem::UpdateInCache()
{
    iInCache = IsComplete();
}

// Kept in UTC, as CanDeleteCacheItem compares it with the current UTC time. A value of 0 makes a
// valid stamp in 1970, which is past either age limit.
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
    // A running or a delayed request blocks a second start, so one item never has two requests
    // from this check.
    if (!iReply && !iRequestDelayed && !IsComplete() && !iIsSuspended) {
        // The open codes without 200, since an item at 200 has nothing left to request.
        switch (StatusCode()) {
        case 0: case 206: case 408: case 503: case 504: case 525:
            result = true;
            break;
        default:
            break;
        }
    }
    RD_DEBUG(QStringLiteral("the Retval is %1, is complete %2, is suspend %3, statusCode %4, url %5")
                                .arg(QString::number(result), QString::number(IsComplete()), QString::number(iIsSuspended))
                                .arg(StatusCode()).arg(iURL));
    return result;
}

bool CachedItem::IsBusy() const
{
    // A request waiting for its delay counts as busy although there is no reply object yet.
    return iReply != nullptr || iRequestDelayed;
}

QString CachedItem::ActiveURL() const
{
    // The checksum files lie beside the content file, so their addresses are the item's own with a
    // suffix.
    switch (iRequestPhase) {
    case ChecksumMd5x: return iURL + QStringLiteral(".md5x");
    case ChecksumMd5: return iURL + QStringLiteral(".md5");
    default: return iURL;
    }
}

bool CachedItem::CanDeleteCacheItem() const
{
    // Without a valid stamp the age is unknown, and the item is kept.
    if (!iCacheTimestamp.isValid())
        return false;
    // One AUTO pair is enough for the longer limit, even beside pairs of other types. At 45 days
    // an item with only ODS pairs can go, while one that also has an AUTO pair stays.
    const int limit = IsCacheType(RVL_GLOBALS::AUTO) ? 90 : 30;
    // daysTo() counts changes of date, not spans of 24 hours: an item stamped at 23:55 UTC is one
    // day old at 00:05.
    const qint64 days = iCacheTimestamp.daysTo(QDateTime::currentDateTimeUtc());
    RD_DEBUG(QStringLiteral("cache item is %1 days old, cache limit is %2").arg(days).arg(limit));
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
    // Both texts go into one arg() call, so a percent sign in the first is not taken for a place
    // marker. With no error the result is a single blank, not an empty string.
    return QStringLiteral("%1 %2").arg(iErrorText, iSslErrorText);
}

// In a CK pair the second value holds the application's short name instead of a device's MUID. The
// comparison is exact, and the adding methods store that value in upper case.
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
    // Pairs are stored in upper case, so "ab12" and "AB12" are the same entry.
    const QString muid = aMUID.toUpper();
    RD_DEBUG(QStringLiteral("searching for Muid %1, type %2").arg(muid, DownloadTypeToString(aType)));
    if (iMUIDs.contains(MuidPair(aType, muid)))
        return false;
    RD_DEBUG(QStringLiteral("Muid %1, type %2 pair not found, new search type %3")
                            .arg(muid, DownloadTypeToString(aType), DownloadTypeToString(RVL_GLOBALS::PND)));
    // A PND pair for this MUID blocks every other type; it has to be removed before another can be
    // added.
    if (iMUIDs.contains(MuidPair(RVL_GLOBALS::PND, muid)))
        return false;
    // ODS is checked against AUTO, and every other type against ODS. A MUID that has an ODS pair
    // therefore takes no further type here; ChangeCacheTypeODStoPND makes the step to PND.
    const RVL_GLOBALS::CacheType other = aType == RVL_GLOBALS::ODS ? RVL_GLOBALS::AUTO : RVL_GLOBALS::ODS;
    RD_TRACE(QStringLiteral("searching for muid %1 and type %2").arg(muid, DownloadTypeToString(other)));
    if (iMUIDs.contains(MuidPair(other, muid))) {
        if (aType != RVL_GLOBALS::ODS)
            return false;
        RD_DEBUG(QStringLiteral("Replacing Auto type for Muid %1 to ODS type").arg(muid));
        // An ODS request outranks an automatic one: AUTO/AB12 becomes ODS/AB12 at the end of the
        // list, which makes it the ActiveMUID, and a suspended item is released. The other way
        // round, AUTO after ODS returned false above.
        iMUIDs.removeAll(MuidPair(RVL_GLOBALS::AUTO, muid));
        iMUIDs.append(MuidPair(RVL_GLOBALS::ODS, muid));
        iIsSuspended = false;
        return true;
    }
    RD_DEBUG(QStringLiteral("Adding Muid %1, type %2").arg(muid, DownloadTypeToString(aType)));
    iMUIDs.append(MuidPair(aType, muid));
    return true;
}

// Appends without the checks of AddMUID, so the same pair can be in the list twice; RemoveMUID
// takes out all copies.
void CachedItem::AddMUIDAndType(const QString& aMUID, const RVL_GLOBALS::CacheType& aType)
{
    const QString muid = aMUID.toUpper();
    RD_DEBUG(QStringLiteral("adding Muid %1, type %2").arg(muid, DownloadTypeToString(aType)));
    iMUIDs.append(MuidPair(aType, muid));
}

int CachedItem::RemoveMUID(const RVL_GLOBALS::CacheType& aType, const QString& aMUID)
{
    iMUIDs.removeAll(MuidPair(aType, aMUID.toUpper()));
    // The count covers the pairs of all types that are left, so 0 tells the caller that nothing
    // wants the item any more.
    return iMUIDs.size();
}

void CachedItem::RemoveDownloadTypeMUIDs(RVL_GLOBALS::CacheType aType)
{
    // The MUIDs are collected first because RemoveMUID changes the list this loop walks over.
    QStringList muids;
    for (const MuidPair& pair : iMUIDs) {
        if (pair.first == aType)
            muids << pair.second;
    }
    for (const QString& muid : muids)
        RemoveMUID(aType, muid);
}

// aMUID is compared as given, so it must be in upper case already to match a pair stored by the
// adding methods.
void CachedItem::ChangeCacheTypeODStoPND(const QString& aMUID)
{
    RD_TRACE(QStringLiteral("Enter."));
    for (const MuidPair& pair : iMUIDs) {
        if (pair.first == RVL_GLOBALS::ODS && pair.second == aMUID) {
            RD_DEBUG(QStringLiteral("Changing cache type from %1 to %2 for deviceid %3")
                                                    .arg(DownloadTypeToString(RVL_GLOBALS::ODS),
                                                         DownloadTypeToString(RVL_GLOBALS::PND), aMUID));
            // A copy is needed: pair refers into the list, and removeAll() would pull the value
            // away while comparing with it. The loop cannot go on after the change either, hence
            // the return.
            const MuidPair found = pair;
            iMUIDs.removeAll(found);
            iMUIDs.append(MuidPair(RVL_GLOBALS::PND, aMUID));
            return;
        }
    }
}

// Looks at ODS pairs only; a MUID held as AUTO or PND gives false.
bool CachedItem::HasMUID(const QString& aMUID) const
{
    return iMUIDs.contains(MuidPair(RVL_GLOBALS::ODS, aMUID.toUpper()));
}

// Same test as HasMUID, but the text is taken as it is and has to be in upper case.
bool CachedItem::HasODSCacheType(const QString& aMUID)
{
    return iMUIDs.contains(MuidPair(RVL_GLOBALS::ODS, aMUID));
}

bool CachedItem::IsCacheType(const RVL_GLOBALS::CacheType& aType) const
{
    // Asked once, so that no log texts are built for each pair when debug logging is off.
    const bool debug = Log::IsOn(LoggerDefs::Debug);
    if (debug)
        Log::Debug("CachedItem::IsCacheType", QStringLiteral("looking for '%1' cache type").arg(DownloadTypeToString(aType)));
    bool found = false;
    for (const MuidPair& pair : iMUIDs) {
        if (debug)
            Log::Debug("CachedItem::IsCacheType", QStringLiteral("muid %1 has cache type '%2'")
                                                           .arg(pair.second, DownloadTypeToString(pair.first)));
        if (pair.first == aType) {
            found = true;
            break;
        }
    }
    if (debug)
        Log::Debug("CachedItem::IsCacheType", QStringLiteral("cache types match %1").arg(QString::number(found)));
    return found;
}

// Reduces the pairs to one type. The first CK, Cancelled or ODS pair in list order decides, with
// Cancelled reported as CK; AUTO counts only if none of these follows. So AUTO, ODS gives ODS, and
// ODS, CK gives ODS too. An empty list gives PND.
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
    // The pair added last is the active one; without pairs the text is empty.
    return iMUIDs.isEmpty() ? QString() : iMUIDs.last().second;
}

int CachedItem::CheckAutoDownloadMUIDs() const
{
    int autoPairs = 0;
    for (const MuidPair& pair : iMUIDs) {
        if (pair.first == RVL_GLOBALS::AUTO)
            ++autoPairs;
    }
    // An empty list ends here as well, so it is never reported as OnlyAutoPairs.
    if (autoPairs == 0)
        return NoAutoPairs;
    return autoPairs == iMUIDs.size() ? OnlyAutoPairs : MixedAutoPairs;
}

// ---------------------------------------------------------------------------
// Clean-up
// ---------------------------------------------------------------------------

void CachedItem::Cleanup()
{
    // Can be called again at any time: the pointers are null by then and the lengths stay as they
    // are. iPercentage is not touched, so UpdatePercentage has to follow where the new length
    // matters.
    RD_TRACE(QStringLiteral("Enter."));
    // Often called from the reply's own signals: it is aborted once they
    // have returned.
    DropReply(false);
    // With chunk validation the content file keeps checked chunks only:
    // what is left to write is written when that is quick, else the block
    // being written is cut back; then the bytes of a chunk not (or not
    // wholly) checked are cut off.
    const bool checkedWrites = iChunks && iChunks->Active();
    // Writing has to end before the file is measured, cut and deleted below. The result is the
    // number of validated chunks that did not reach the file.
    const int lost = checkedWrites ? iChunks->StopWriting(kFinishOnStop) : 0;
    iAfterWrites = nullptr;
    if (iContentFile) {
        QFile* file = iContentFile;
        iContentFile = nullptr;
        if (checkedWrites) {
            const qint64 checked = iChunks->CheckedEnd();
            if (file->size() != checked && !file->resize(checked))
                RD_WARNING(QStringLiteral("Could not cut file '%1' back to %2 bytes: %3").arg(iIndex).arg(checked).arg(file->errorString()));
            iValidatedChunk -= lost;
        }
        file->close();
        const qint64 size = file->size();
        delete file;
        if (checkedWrites) {
            const qint64 checked = iChunks->CheckedEnd();
            // With 700 bytes in the file and 512 checked, a cut that worked leaves size 512 and
            // iReadableEnd at -1, meaning no limit. If the cut failed, the length is still 512 and
            // iReadableEnd holds readers to 512.
            iCacheLength = iResumeLength = qMin(size, checked);
            // Checked bytes only again; a cut that failed is tried again
            // before the next request, and meanwhile hidden.
            iReadableEnd = size > checked ? checked : -1;
        } else {
            // Without chunk validation every byte in the file counts, and a resumed request goes
            // on from its end.
            iCacheLength = iResumeLength = size;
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
    if (iChunks) {
        iChunks->Drop();
        iChunks->ResetFileDigest();
        // No thread reads a piece any more.
        iChunks->Release();
    }
    if (iChunkCheck) {
        iChunkCheck.reset(); // cancelled and waited for
        iCheckChunks.clear();
    }
    RegisteredTimer::Cleanup(this, false);
    // With the reply gone as well, IsBusy() is false from here on.
    iRequestDelayed = false;
}

void CachedItem::DropReply(bool aAbortNow)
{
    if (!iReply)
        return;
    QNetworkReply* reply = iReply;
    // Cleared before the reply is touched, so that anything run from the calls below already sees
    // an item without a request.
    iReply = nullptr;
    // Nothing the reply emits from here on reaches the item.
    reply->disconnect();
    // Aborting at once is for callers outside the reply's signals; inside them the reply must
    // outlive the current call.
    if (aAbortNow)
        NetReply::Discard(reply);
    else
        NetReply::DiscardLater(reply);
}

void CachedItem::DropRequestTimer()
{
    if (!iRequestTimer)
        return;
    QTimer* timer = iRequestTimer;
    iRequestTimer = nullptr;
    timer->disconnect();
    timer->stop();
    // Deleted later rather than here, so that the timer stays valid when this runs inside its own
    // timeout signal.
    timer->deleteLater();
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
    // Puts the separator between pairs only, as in "TYPE:1 MUID:A;TYPE:2 MUID:B", where the types
    // are the enum's numbers.
    bool first = true;
    for (const MuidPair& pair : iMUIDs) {
        if (!first)
            text += QLatin1Char(';');
        first = false;
        text += QStringLiteral("TYPE:%1").arg(int(pair.first));
        text += QStringLiteral(" MUID:%1").arg(pair.second);
    }
    text += QStringLiteral("];Complete:%1").arg(QString::number(IsComplete()));
    text += QStringLiteral(";InCache:%1").arg(QString::number(iInCache));
    text += QStringLiteral(";IsSuspended:%1").arg(QString::number(iIsSuspended));
    text += QStringLiteral(";ServerRespectBytes:%1").arg(QString::number(iServerRespectBytes));
    text += QStringLiteral(";IsHead:%1").arg(QString::number(iIsHead));
    text += QStringLiteral(";RequestDelayed:%1]").arg(QString::number(iRequestDelayed));
    text += QStringLiteral(";LastModified:%1]").arg(iLastModified);
    // An item without a valid stamp shows 4294967295.
    const uint timestamp = iCacheTimestamp.isValid() ? uint(iCacheTimestamp.toSecsSinceEpoch()) : 0xFFFFFFFFu;
    text += QStringLiteral(";cachetimestamp:%1]").arg(timestamp);
    return text;
}
