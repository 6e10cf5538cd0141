// Suspending, resuming, stopping and automatic downloads of the download
// cache, and its progress report.
#include "DownloadFileCache.h"

#include "CachedItem.h"
#include "JobStatusDocument.h"
#include "Log.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"
#include "ValidationThread.h"

#include <QDir>

namespace {

// Used by GetReport as the size of an item whose ContentLength is 0. With it, a download of
// unknown length still adds to the total, so the percentage stays low instead of being worked out
// from the other items alone.
constexpr qint64 kUnknownLength = 2147483648LL;

} // namespace

// ---------------------------------------------------------------------------
// Suspending, resuming, stopping and automatic downloads
// ---------------------------------------------------------------------------

void DownloadFileCache::Stop(bool aSuspend)
{
    RD_TRACE(QStringLiteral("stopping"));
    // The mutex must be recursive: methods called while it is held take it again on the same
    // thread.
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    // The running validation is abandoned before the items are stopped, so none of them is still
    // being validated when its caching ends.
    AbandonValidation(true);
    for (CachedItem* item : iItems) {
        if (aSuspend) {
            RD_DEBUG(QStringLiteral("Suspending caching for type '%1' of url '%2'")
                                 .arg(CachedItem::DownloadTypeToString(iStatus.SuspendType), item->URL()));
            // The type comes from iStatus, not from a parameter, so a caller that passes true must
            // have set SuspendType first, as SuspendCache does.
            item->SuspendCaching(iStatus.SuspendType);
        }
        // Blocked before StopCaching, so that nothing the item emits while it stops reaches the
        // cache's slots. The block outlasts this method; ResumeCaching and AddToAutoCache lift it.
        item->blockSignals(true);
        item->StopCaching();
    }
    iStopped = true;
    iValidating = false;
    // Written after the loop, so that the status file describes the items as they were stopped.
    StoreCacheStatus(true);
    RD_TRACE(QStringLiteral("stopped"));
}

// The type and the Suspended flag are set before Stop(true), which hands the type to each item and
// then stores the status. Listeners to cancelled() are told only once everything has stopped, and
// only for the type Cancelled; other types suspend without a signal from here.
void DownloadFileCache::SuspendCache(const RVL_GLOBALS::CacheType& aType, bool aRequestFromCKHello)
{
    RD_TRACE(QStringLiteral("Enter."));
    iStatus.SuspendType = aType;
    iStatus.Suspended = true;
    // An empty last report makes the next GetJobStatus measure its progress from 0: with 5000
    // bytes counted by then, the delta is 5000 and a stall under way ends.
    iLastReport = CacheReport();
    RD_DEBUG(QStringLiteral("the active downloads type is '%1', suspend type '%2' cache suspended '%3'")
                                 .arg(CachedItem::DownloadTypeToString(iStatus.ActiveType), CachedItem::DownloadTypeToString(iStatus.SuspendType), QString::number(iStatus.Suspended)));
    Stop(true);
    if (aType == RVL_GLOBALS::Cancelled) {
        RD_DEBUG(QStringLiteral("downloads are being cancelled"));
        emit cancelled(aRequestFromCKHello);
    }
}

void DownloadFileCache::ResumeCaching(const QString& aMUID)
{
    RD_TRACE(QStringLiteral("Enter."));
    RD_DEBUG(QStringLiteral("the active downloads type is %1, suspend type %2 cache suspended %3 cached was stopped %4")
                                  .arg(CachedItem::DownloadTypeToString(iStatus.ActiveType), CachedItem::DownloadTypeToString(iStatus.SuspendType),
                                       QString::number(iStatus.Suspended), QString::number(iStopped)));
    // Reverses SuspendCache. The items are resumed with the type they were suspended with, and
    // only then is the Suspended flag cleared and caching started. SuspendType keeps its old
    // value, so it means something only together with Suspended.
    iStopped = false;
    for (CachedItem* item : GetCachedItems()) {
        // Unblocked first, so that signals emitted from within the item's ResumeCaching are
        // delivered.
        item->blockSignals(false);
        item->ResumeCaching(iStatus.SuspendType);
    }
    iStatus.Suspended = false;
    StartCache(QStringList(), aMUID, false);
    RD_DEBUG(QStringLiteral("the active downloads type is %1, suspend type %2 cache suspended %3")
                                  .arg(CachedItem::DownloadTypeToString(iStatus.ActiveType), CachedItem::DownloadTypeToString(iStatus.SuspendType), QString::number(iStatus.Suspended)));
}

void DownloadFileCache::onDownloadsStop()
{
    RD_TRACE(QStringLiteral("Enter."));
    // The empty string stands for every device, so a validation under way counts as busy here as
    // well. Stop(false) leaves the suspend state of the items and the cache alone, which makes
    // this a pause rather than a suspension.
    if (IsBusy(QString())) {
        RD_DEBUG(QStringLiteral("pausing caching"));
        emit paused();
        Stop(false);
    }
}

void DownloadFileCache::onDownloadsStart(const QString& aMUID)
{
    RD_TRACE(QStringLiteral("Enter."));
    // An empty item list also counts as complete and ends in Finished. If something is incomplete
    // but the cache is already busy, the request does nothing.
    if (IsComplete(false)) {
        RD_DEBUG(QStringLiteral("all items complete"));
        Finished(nullptr);
    } else if (!IsBusy(QString())) {
        iReportErrors = true;
        StartCache(QStringList(), aMUID, false);
    }
}

void DownloadFileCache::ResetCurrentList()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Afterwards GetReport skips every item, and GetJobStatus returns an empty document until
    // items are put back in the current list.
    for (CachedItem* item : GetCachedItems())
        item->SetIsInCurrentList(false);
}

void DownloadFileCache::StartAutoCache(const QList<AutoDownloadsContent*>& aContents)
{
    RD_TRACE(QStringLiteral("Enter."));
    AddToAutoCache(aContents, false);
    iStopped = false;
    // Set before the requests go out: GetReport leaves out the bytes of items cached before this
    // moment, so only what arrives from now on counts toward this run.
    iStatus.Timestamp = QDateTime::currentDateTimeUtc();
    // The report, the transfer timer and the active type are reset only when SendRequests returns
    // true; otherwise those of the previous run stay and started() is not emitted.
    if (SendRequests(true)) {
        iLastReport = CacheReport();
        iStatus.TransferTimer.start();
        iStatus.ActiveType = RVL_GLOBALS::AUTO;
        emit started(true);
    }
}

// Looks up each URL: a usable item gains the MUID under the type AUTO, otherwise a new item is
// created. Null contents are skipped. iCurrentMUID ends up as the MUID of the last content that is
// not null, or empty when there is none. If the cache folder cannot be created, nothing changes.
void DownloadFileCache::AddToAutoCache(const QList<AutoDownloadsContent*>& aContents, bool aSuspended)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!CreateCacheFolder())
        return;
    QString lastMuid;
    bool changed = false;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (const AutoDownloadsContent* content : aContents) {
            if (!content)
                continue;
            const QString muid = content->MUID();
            lastMuid = muid;
            RD_DEBUG(QStringLiteral("Number of urls: %1, MUID: %2").arg(content->URLs().size()).arg(muid));
            for (const QString& url : content->URLs()) {
                CachedItem* item = GetCachedItem(url);
                if (item) {
                    RD_TRACE(QStringLiteral("Existing item for url: %1").arg(url));
                    if (item->IsInCache()) {
                        RD_DEBUG(QStringLiteral("item in cache status code: %1").arg(item->StatusCode()));
                        // A cached answer other than 200, such as a 404, is not reused. The files
                        // go first, because removing them needs the item; the null pointer then
                        // leads to the branch that creates a fresh one.
                        if (item->StatusCode() != 200) {
                            RemoveEntryFromDisk(item);
                            DeleteItem(item);
                            RD_DEBUG(QStringLiteral("removing item from list"));
                            item = nullptr;
                        }
                    }
                }
                if (item) {
                    if (item->AddMUID(RVL_GLOBALS::AUTO, muid)) {
                        RD_TRACE(QStringLiteral("adding new muid to cached item %1").arg(muid));
                        changed = true;
                    }
                    if (item->ContentType().isEmpty())
                        item->SetContentType(content->ContentType());
                    // Only downloads wanted for automatic content alone wait;
                    // a device's own download of the same URL goes on.
                    if (!aSuspended || item->CheckAutoDownloadMUIDs() == CachedItem::OnlyAutoPairs)
                        item->SetIsSuspended(aSuspended);
                    // An earlier Stop or CancelAutodownloads may have left the item's signals
                    // blocked; without this its progress would never reach the cache.
                    item->blockSignals(false);
                } else {
                    RD_DEBUG(QStringLiteral("creating new cached item for url: %1").arg(url));
                    item = AddCachedItem(url, muid, RVL_GLOBALS::AUTO, content->ContentType(), false);
                    // A URL that is not accepted yields no item and is passed over; the remaining
                    // URLs are still added.
                    if (!item)
                        continue;
                    changed = true;
                    item->SetIsSuspended(aSuspended);
                }
            }
        }
    }
    iCurrentMUID = lastMuid;
    iInternetTestRunning = false;
    iStatus.Suspended = aSuspended;
    // SuspendType is replaced only when suspending. Otherwise the old type remains, but has no
    // effect while Suspended is false.
    if (aSuspended)
        iStatus.SuspendType = RVL_GLOBALS::AUTO;
    if (changed)
        StoreCacheStatus(false);
}

void DownloadFileCache::onCancelAutodownloads()
{
    CancelAutodownloads();
}

void DownloadFileCache::CancelAutodownloads()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!IsBusy(QString()))
        return;
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    // Nothing is cancelled while a validation thread runs. The whole call is repeated after
    // CancelRetryMs and starts again with the busy check, so it must not rely on anything done
    // here.
    if (iRunningValidation) {
        RD_DEBUG(QStringLiteral("delay auto cancallation"));
        RegisteredTimer::singleShot(iTimings.CancelRetryMs, this, SLOT(onCancelAutodownloads()));
        return;
    }
    // Items wanted for automatic content alone are collected and removed after the loop, when
    // every busy item has been stopped.
    QList<CachedItem*> queued;
    for (CachedItem* item : GetCachedItems()) {
        // Finished downloads are kept, even those for automatic content alone, so
        // UpdatesDownloaded can still find them.
        if (item->IsComplete()) {
            RD_TRACE(QStringLiteral("CachedItem is already downloaded"));
            continue;
        }
        const int pairs = item->CheckAutoDownloadMUIDs();
        if (item->IsBusy()) {
            item->blockSignals(true);
            item->StopCaching();
        }
        // An item shared with a device loses only its AUTO entries and stays in the list. One
        // without AUTO entries is stopped if busy, but neither changed nor removed.
        if (pairs == CachedItem::MixedAutoPairs) {
            RD_DEBUG(QStringLiteral("CachedItem contains few Auto download MUIDs"));
            item->RemoveDownloadTypeMUIDs(RVL_GLOBALS::AUTO);
        } else if (pairs == CachedItem::OnlyAutoPairs) {
            RD_DEBUG(QStringLiteral("CachedItem contains all Auto downloads MUIDs"));
            queued.append(item);
        }
    }
    for (CachedItem* item : queued) {
        RemoveEntryFromDisk(item);
        DeleteItem(item);
    }
    iStopped = true;
    iValidating = false;
    StoreCacheStatus(true);
    emit autoDownloadsCanceled();
    RD_DEBUG(QStringLiteral("Auto downloads canceled"));
}

bool DownloadFileCache::HasUserCancelledDownloading() const
{
    RD_DEBUG(QStringLiteral("suspended type is '%1' cached suspended %2")
                                                .arg(CachedItem::DownloadTypeToString(iStatus.SuspendType), QString::number(iStatus.Suspended)));
    return iStatus.Suspended && iStatus.SuspendType == RVL_GLOBALS::Cancelled;
}

void DownloadFileCache::ResetCacheTypeToPND(const QString& aMUID)
{
    RD_TRACE(QStringLiteral("Enter."));
    for (CachedItem* item : GetCachedItems()) {
        if (item->IsInCurrentList())
            item->ChangeCacheTypeODStoPND(aMUID);
    }
    StoreCacheStatus(false);
}

bool DownloadFileCache::UpdatesDownloaded() const
{
    // One finished item with an AUTO entry is enough, even if a device wants the same URL too.
    for (const CachedItem* item : GetCachedItems()) {
        if (item->IsComplete() && item->CheckAutoDownloadMUIDs() != CachedItem::NoAutoPairs)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Progress report and job status
// ---------------------------------------------------------------------------

DownloadFileCache::CacheReport DownloadFileCache::GetReport() const
{
    CacheReport report;
    QString lastMuid;
    const QList<CachedItem*> items = GetCachedItems();
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    for (const CachedItem* item : items) {
        if (item->IsApplicationUpdate() || item->IsSuspended() || item->CacheType() == RVL_GLOBALS::AUTO
            || !item->IsInCurrentList())
            continue;
        report.HasItems = true;
        lastMuid = item->ActiveMUID();
        // Counted before the timestamp test below, so CompleteCount includes items finished in
        // earlier runs, although their bytes are left out.
        if (item->IsComplete())
            ++report.CompleteCount;
        else if (item->IsBusy() || item->IsHead() || item->IsStartable())
            ++report.ActiveCount;
        // The last busy item in the list decides. The current MUID is preferred when that item
        // belongs to it, so an item shared by several devices is reported for the connected one.
        if (item->IsBusy() && !item->IsHead()) {
            report.ActiveMUID = (lastMuid == iCurrentMUID || item->HasMUID(iCurrentMUID)) ? iCurrentMUID : lastMuid;
            RD_TRACE(QStringLiteral("active url download, muid is %1").arg(report.ActiveMUID));
        }
        // Without a valid Timestamp, the bytes of all items already in the cache are left out.
        if (item->IsInCache() && (!iStatus.Timestamp.isValid() || item->CacheTimestamp() < iStatus.Timestamp))
            continue;
        if (item->ContentLength() != 0) {
            // BytesDownloaded includes the resumed bytes; they are also summed apart so that
            // GetJobStatus can leave them out of the transfer rate.
            if (!item->IsComplete())
                report.ResumeLength += item->ResumeLength();
            report.BytesDownloaded += item->CacheLength();
            report.BytesToDownload += quint64(item->ContentLength());
        } else {
            RD_TRACE(QStringLiteral("no content length for url download, assuming %1 bytes").arg(kUnknownLength));
            report.BytesToDownload += quint64(kUnknownLength);
        }
    }
    if (report.ActiveMUID.isEmpty()) {
        if (lastMuid.isEmpty() && iCurrentMUID != SystemConfig::ApplicationShortName()) {
            report.ActiveMUID = iCurrentMUID;
            RD_TRACE(QStringLiteral("no items in cache, so active is (last) connected %1").arg(iCurrentMUID));
        } else if (!lastMuid.isEmpty()) {
            report.ActiveMUID = lastMuid;
            RD_TRACE(QStringLiteral("No active downloads, muid is last cached item %1").arg(lastMuid));
        }
    }
    // In hundredths of a percent: 1500000 of 6000000 bytes gives 2500, that is 25.00%. The first
    // case covers a list finished entirely in earlier runs, where both byte counts are 0 and the
    // result must be 10000, not 0. The second prevents a division by zero.
    if (report.ActiveCount == 0 && report.CompleteCount == items.size()
        && report.BytesToDownload == quint64(qMax<qint64>(0, report.BytesDownloaded)))
        report.Percentage = 10000;
    else if (report.BytesToDownload == 0)
        report.Percentage = 0;
    else
        report.Percentage = int(quint64(qMax<qint64>(0, report.BytesDownloaded)) * 10000 / report.BytesToDownload);
    if (Log::IsOn(LoggerDefs::Debug)) {
        Log::Debug("DownloadFileCache::GetReport", QString());
        Log::Debug("DownloadFileCache::GetReport", QStringLiteral("Percentage complete %1 bytes downloaded %2, resume length %3, iBytes to downloaded %4")
                                                             .arg(report.Percentage).arg(report.BytesDownloaded)
                                                             .arg(report.ResumeLength).arg(report.BytesToDownload));
    }
    return report;
}

// Although const, each call updates the stall state, the ETA and the last report, which are
// mutable. Progress is judged from one call to the next, so an extra call shortens the interval
// that the next one compares.
QByteArray DownloadFileCache::GetJobStatus() const
{
    const CacheReport report = GetReport();
    if (!report.HasItems)
        return QByteArray();
    QString status = QStringLiteral("pending");
    // Looks at the whole list, so an unfinished item outside the current list still prevents
    // "success".
    if (IsComplete(false)) {
        status = QStringLiteral("success");
        iStatus.Eta = 0;
    } else if ((report.Percentage != 0 && iStatus.TransferTimer.isValid() && IsBusy(QString())) || IsChunkValidationFailed()) {
        status = QStringLiteral("in-progress");
        const qint64 delta = report.BytesDownloaded - iLastReport.BytesDownloaded;
        RD_TRACE(QStringLiteral("bytes downloaded :%1 last bytes downloaded :%2 delta :%3")
                                     .arg(report.BytesDownloaded).arg(iLastReport.BytesDownloaded).arg(delta));
        // A stall begins with the first report that shows no new bytes and ends with the first
        // that does; its timer therefore starts at that report, not at the last byte.
        if (delta <= 0 && !iStatus.InStall) {
            iStatus.InStall = true;
            iStatus.StallTimer.start();
        } else if (delta > 0 && iStatus.InStall) {
            iStatus.InStall = false;
            iStatus.StallTimer.invalidate();
        }
        const double elapsed = iStatus.TransferTimer.isValid() ? double(iStatus.TransferTimer.elapsed()) : 0.0;
        RD_TRACE(QStringLiteral("elapse time %1").arg(elapsed, 0, 'g'));
        const double stall = iStatus.InStall ? double(iStatus.StallTimer.elapsed()) : 0.0;
        const double effective = elapsed - stall;
        RD_TRACE(QStringLiteral("time in stall :%1 elapse time after taken stall into account :%2")
                                     .arg(stall, 0, 'g').arg(effective, 0, 'g'));
        // Times are in milliseconds, so the rate is in bytes per millisecond. Example: 12000 ms
        // elapsed with 2000 ms of stall leaves 10000; 6000000 bytes less 1000000 resumed makes
        // 5000000, a rate of 500. With 16000000 in total, 10000000 are left, and 10000000 / (500 *
        // 1000) gives an ETA of 20 seconds.
        if (effective > 0 && report.BytesDownloaded != 0) {
            const qint64 transferred = report.BytesDownloaded - report.ResumeLength;
            const qint64 rate = qint64(double(transferred) / effective);
            RD_TRACE(QStringLiteral("average transfer %1").arg(rate));
            RD_TRACE(QStringLiteral("the transfer rate %1 average rate %2").arg(rate).arg(rate));
            // The rate is cut to a whole number, so below one byte per millisecond it is 0. The
            // previous ETA then stays, and the division below never has a zero divisor.
            if (rate > 0) {
                // What is left is what is not yet in the cache, resumed bytes
                // included in what is there.
                const qint64 left = qMax<qint64>(0, qint64(report.BytesToDownload) - report.BytesDownloaded);
                iStatus.Eta = quint64(left) / (quint64(rate) * 1000);
            }
        }
        iLastReport = report;
        RD_TRACE(QStringLiteral("eta time %1").arg(iStatus.Eta));
    }

    JobStatusDocument::Values values;
    values.deviceId = report.ActiveMUID;
    values.status = status;
    values.progress = report.Percentage;
    values.eta = iStatus.Eta;
    values.bytesToDownload = report.BytesToDownload;
    values.bytesDownloaded = report.BytesDownloaded;
    return JobStatusDocument::Write(values);
}

void DownloadFileCache::onCacheStatusPing()
{
    // Only a cancellation silences the status; a cache suspended for another type keeps reporting.
    if (iStatus.Suspended && iStatus.SuspendType == RVL_GLOBALS::Cancelled) {
        RD_DEBUG(QStringLiteral("caching has been suspened"));
        return;
    }
    const QByteArray document = GetJobStatus();
    if (!document.isEmpty())
        emit downloadStatus(document);
}

bool DownloadFileCache::IsComplete(bool aCurrentListOnly) const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    for (const CachedItem* item : iItems) {
        if (item->IsComplete())
            continue;
        if (aCurrentListOnly && !item->IsInCurrentList()) {
            RD_DEBUG(QStringLiteral("Ignoring item as it is not in current list"));
            continue;
        }
        return false;
    }
    return true;
}

bool DownloadFileCache::IsAllDownloaded() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    bool result = true;
    for (const CachedItem* item : iItems) {
        // A file the server does not have must not hold back the result. Unlike in IsComplete, an
        // unfinished item that is neither startable nor busy does not count against it either.
        if (item->StatusCode() == 404)
            continue;
        if (item->IsStartable() || item->IsBusy()) {
            result = false;
            break;
        }
    }
    RD_DEBUG(QStringLiteral("Is all downloaded %1").arg(QString::number(result)));
    return result;
}

bool DownloadFileCache::IsBusy(const QString& aMUID) const
{
    bool result = false;
    // A validation counts as busy although no item may be downloading. An empty MUID matches any
    // device, here and in the loop below.
    if (iValidating && iRunningValidation && iValidatingItem
        && (aMUID.isEmpty() || iValidatingItem->HasMUID(aMUID))) {
        RD_TRACE(QStringLiteral("validating content for muid %1").arg(aMUID));
        result = true;
    } else {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (const CachedItem* item : iItems) {
            if (item->IsBusy() && (aMUID.isEmpty() || item->HasMUID(aMUID))) {
                RD_DEBUG(QStringLiteral("Cache is busy for muid %1 active type %2").arg(aMUID, CachedItem::DownloadTypeToString(iStatus.ActiveType)));
                result = true;
                break;
            }
        }
    }
    RD_DEBUG(QStringLiteral("Is Busy %1").arg(QString::number(result)));
    return result;
}

bool DownloadFileCache::IsBusy(RVL_GLOBALS::CacheType aType) const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    // IsBusy takes the lock a second time, which the recursive mutex allows. ActiveType belongs to
    // the cache as a whole, so this does not look at the types of the individual items.
    const bool result = IsBusy(QString()) && iStatus.ActiveType == aType;
    RD_TRACE(QStringLiteral("Is Busy %1").arg(QString::number(result)));
    return result;
}

bool DownloadFileCache::IsChunkValidationFailed() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    for (const CachedItem* item : iItems) {
        if (item->IsChunkValidationFailed())
            return true;
    }
    return false;
}

qint64 DownloadFileCache::GetBytesRequired() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    qint64 required = 0;
    // Sums over the whole list, current or not: lengths of 1000 and 500 with 400 and 500 bytes
    // cached require 600.
    for (const CachedItem* item : iItems)
        required += item->ContentLength() - item->CacheLength();
    return required;
}

bool DownloadFileCache::CheckAvailableFreeDiskSpace() const
{
    const qint64 required = GetBytesRequired();
    const QString folder = CacheFolder();
    // Without a folder there is no volume to measure, so the check passes.
    if (!QDir(folder).exists())
        return true;
    // The comparison is strict and includes the spare bytes: when 10000000 are required, more than
    // 11048576 must be free.
    const qint64 free = FreeDiskSpace(folder);
    // Only a negative answer means the free space is not known; 0 is a full disk.
    return free < 0 || required + kSpareBytes < free;
}
