/*
 * Keeps a list of downloads by URL, each with numbered files in one cache folder, and drives their
 * requests until all are complete. StartCache matches the wanted URLs with the list and
 * SendRequests starts checks and downloads; an item's end comes back through Finished, which sends
 * more requests, starts a validation or emits complete. Stalls and errors go through an internet
 * test first, whose answer either sends requests again or stops the caching. AppendItem, TakeItem
 * and ClearItems change iItems and its two URL maps together under iItemsMutex, which is recursive
 * so that methods holding it can call each other. While iStopped is set, SendRequests sends
 * nothing.
 */
#include "DownloadFileCache.h"

#include "CacheErrors.h"
#include "CachedItem.h"
#include "CheckInternetRequest.h"
#include "DiskSpace.h"
#include "Log.h"
#include "NetworkAccessManager.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"
#include "ValidationThread.h"

#include <QDir>
#include <QFile>
#include <QTime>
#include <QUrl>

// ---------------------------------------------------------------------------
// Construction and folder
// ---------------------------------------------------------------------------

DownloadFileCache::DownloadFileCache(NetworkAccessManager* aNetworkAccess, const QString& aCacheFolder,
                                     QObject* aParent)
    : QObject(aParent)
    , iNetworkAccess(aNetworkAccess)
{
    iFreeSpaceProvider = [](const QString& aPath) { return DiskSpace::GetFreeDiskSpace(aPath); };
    iProgressTimer.setSingleShot(true);
    connect(&iProgressTimer, &QTimer::timeout, this, [this]() { StoreProgress(); });
    UpdateCacheDirectory(aCacheFolder);
}

// Threads end first and items go last, so no validation can still be reading an item when it is
// deleted. Each thread is disconnected before its Abort, which keeps a late result from reaching
// this half-destroyed object, and the wait has no time limit.
DownloadFileCache::~DownloadFileCache()
{
    RD_TRACE_AS("DownloadFileCache::~DownloadFileCache", QStringLiteral("Enter."));
    // No validation thread may outlive its object: end them all first.
    iRunningValidation = nullptr;
    iValidatingItem = nullptr;
    // Searches the children instead of using iRunningValidation, so that a thread
    // AbandonValidation has let go, if it is still a child, is ended here too.
    const QList<ValidationThread*> threads = findChildren<ValidationThread*>(QString(), Qt::FindDirectChildrenOnly);
    for (ValidationThread* thread : threads) {
        thread->disconnect(this);
        thread->Abort();
        thread->wait();
    }
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    // The copy keeps the pointers, because ClearItems empties the lists without deleting anything.
    // The items are deleted only when no list or map refers to them any more.
    const QList<CachedItem*> items = iItems;
    ClearItems();
    qDeleteAll(items);
}

void DownloadFileCache::SetFreeSpaceProvider(const FreeSpaceProvider& aProvider)
{
    iFreeSpaceProvider = aProvider;
}

// Gives -1 when an empty provider was set, so a caller must tell that apart from 0, a full disk.
qint64 DownloadFileCache::FreeDiskSpace(const QString& aPath) const
{
    return iFreeSpaceProvider ? iFreeSpaceProvider(aPath) : -1;
}

QString DownloadFileCache::CacheFolder() const
{
    return iFolder.Path();
}

// The argument is compared as given, while the folder is stored as an absolute path; a relative
// spelling of the current folder therefore passes the check and is read again. If the folder
// cannot be created the new path stays set, but no status is read and nothing is cleaned up.
void DownloadFileCache::UpdateCacheDirectory(const QString& aFolder)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (aFolder == CacheFolder())
        return;
    iStatusWriter.Supersede(); // no write of the old folder's status file after this
    iFolder.SetPath(QDir(aFolder).absolutePath());
    const QString folder = CacheFolder();
    RD_DEBUG(QStringLiteral("Using folder: %1").arg(folder));
    if (!SystemConfig::CreateFolder(folder))
        return;
    ReadCacheStatus();
    DeleteAllNonCacheFilesFromCacheFolder();
}

// Tries the current folder, then the user's cache path. The path is switched before that second
// attempt and stays switched if it fails; updateCacheFolder is emitted only when the fallback
// exists. NextIndex notices the changed path by itself and lists the new folder.
bool DownloadFileCache::CreateCacheFolder()
{
    if (SystemConfig::CreateFolder(CacheFolder()))
        return true;
    iFolder.SetPath(SystemConfig::GetUserCachePath());
    const QString folder = CacheFolder();
    if (SystemConfig::CreateFolder(folder)) {
        emit updateCacheFolder(folder);
        return true;
    }
    RD_ERROR(CacheErrors::kNoCacheFolder, ErrorExtras::None(), QStringLiteral("Cache folder does not exist %1").arg(folder));
    return false;
}

QString DownloadFileCache::GetContentDataFilePath(int aIndex) const
{
    return iFolder.ContentPath(aIndex);
}

QString DownloadFileCache::GetResponseFilePath(int aIndex) const
{
    return iFolder.ResponsePath(aIndex);
}

QString DownloadFileCache::CacheStatusFile(bool aTemporary) const
{
    return iFolder.StatusFile(aTemporary);
}

QByteArray DownloadFileCache::GetResponseFromDisk(int aIndex) const
{
    return iFolder.ReadResponse(aIndex);
}

// Returns the content file open for writing, which the caller then owns, or nullptr when either
// file cannot be opened. The response file is written anew even when appending, since a resumed
// request brings its own response. A nullptr for the content file leaves the new response file on
// disk.
QFile* DownloadFileCache::PrepareCache(const QString& aUrl, const QByteArray& aResponse, int aIndex, bool aAppend)
{
    RD_TRACE(QStringLiteral("Enter."));
    RD_DEBUG(QStringLiteral("the index is %1, append is %2").arg(aIndex).arg(QString::number(aAppend)));
    const QString suffix = CacheDirectory::ChecksumSuffix(aUrl);
    const QString responsePath = iFolder.ResponsePath(aIndex) + suffix;
    const QString contentPath = iFolder.ContentPath(aIndex) + suffix;
    RD_DEBUG(QStringLiteral("the response file is %1, the content file is %2").arg(responsePath, contentPath));

    QFile response(responsePath);
    if (!response.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nullptr;
    RD_DEBUG(QStringLiteral("opened response file"));
    response.write(aResponse);
    response.close();

    // Unbuffered, so that a failed write shows at once.
    QFile* content = new QFile(contentPath);
    // Append keeps the bytes already there: with 500 bytes in the file, the next write starts at
    // offset 500. Truncate starts again from an empty file.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered
                                     | (aAppend ? QIODevice::Append : QIODevice::Truncate);
    if (!content->open(mode)) {
        delete content;
        return nullptr;
    }
    RD_DEBUG(QStringLiteral("opened content file"));
    return content;
}

// ---------------------------------------------------------------------------
// Item list
// ---------------------------------------------------------------------------

bool DownloadFileCache::IsCacheableUrl(const QString& aUrl)
{
    const QUrl url(aUrl, QUrl::TolerantMode); // as the requests parse it
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool DownloadFileCache::IsCacheFileName(const QString& aFileName)
{
    return CacheDirectory::IsCacheFileName(aFileName);
}

// iMoreItemsByUrl holds the number of items of a URL beyond the first, and has no entry when there
// is just one. Three items with the same URL give one entry in iItemsByUrl, the first, and a count
// of 2.
void DownloadFileCache::AppendItem(CachedItem* aItem)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    iItems.append(aItem);
    // The first item of a URL in list order is the one found; later items of
    // the same URL are only counted, so that removing an item needs no walk
    // through the list unless its URL is there more than once.
    if (!iItemsByUrl.contains(aItem->URL()))
        iItemsByUrl.insert(aItem->URL(), aItem);
    else
        ++iMoreItemsByUrl[aItem->URL()];
}

// Takes the item out of the list and both maps but does not delete it; its URL is read here, so it
// must still be alive. With A, B and C of one URL the count is 2. Taking A lowers it to 1, drops A
// from the index and walks the list to index B. Taking C instead would only lower the count, as
// the index still names A.
void DownloadFileCache::TakeItem(CachedItem* aItem)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    // Each item is in the list once. Removals mostly run from the front
    // (RemoveAll, the clean-ups), where the search ends at once.
    const int position = iItems.indexOf(aItem);
    if (position < 0)
        return;
    iItems.removeAt(position);
    const auto more = iMoreItemsByUrl.find(aItem->URL());
    const bool others = more != iMoreItemsByUrl.end();
    // The entry goes when the count reaches 0, because its mere presence means that there are
    // further items. The flag keeps its earlier value, so the walk below still finds the one item
    // left.
    if (others && --more.value() == 0)
        iMoreItemsByUrl.erase(more);
    const auto indexed = iItemsByUrl.find(aItem->URL());
    if (indexed == iItemsByUrl.end() || indexed.value() != aItem)
        return;
    iItemsByUrl.erase(indexed);
    if (!others)
        return;
    for (CachedItem* item : qAsConst(iItems)) {
        if (item->URL() == aItem->URL()) {
            iItemsByUrl.insert(item->URL(), item);
            break;
        }
    }
}

// Drops the pointers only. Whoever calls this must have kept a copy of the list if the items are
// to be deleted.
void DownloadFileCache::ClearItems()
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    iItems.clear();
    iItemsByUrl.clear();
    iMoreItemsByUrl.clear();
}

// Both ways give the same item, the first in list order with exactly this URL text; the walk
// exists for its log lines. The lock ends with the call, so the pointer stays good only as long as
// nobody deletes the item.
CachedItem* DownloadFileCache::GetCachedItem(const QString& aUrl) const
{
    RD_TRACE(QStringLiteral("Enter."));
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    if (Log::IsOn(LoggerDefs::Debug)) {
        // The lines of a walk through the list, item by item.
        for (CachedItem* item : iItems) {
            Log::Debug("DownloadFileCache::GetCachedItem",
                             QStringLiteral("comparing url %1, with cache item url %2").arg(aUrl, item->URL()));
            if (item->URL() == aUrl) {
                Log::Debug("DownloadFileCache::GetCachedItem", QStringLiteral("found entry with url %1").arg(aUrl));
                return item;
            }
        }
        return nullptr;
    }
    return iItemsByUrl.value(aUrl, nullptr);
}

// Gives the next number after iLastIndex that no content file in the folder uses. With iLastIndex
// at 4 and content5 and content6 present, 5 and 6 are removed from the set and 7 is returned.
// Numbers only go up here, so one that has been passed is not needed in the set again. The caller
// holds iItemsMutex.
int DownloadFileCache::NextIndex()
{
    // One listing of the folder instead of a look for every new item.
    if (iNumbersFolder != CacheFolder()) {
        iNumbersFolder = CacheFolder();
        iTakenNumbers = ContentNumbersInFolder();
    }
    int index = iLastIndex + 1;
    while (iTakenNumbers.remove(index))
        ++index;
    iLastIndex = index;
    return index;
}

QSet<int> DownloadFileCache::ContentNumbersInFolder() const
{
    // Whatever has the name: a file, a folder or a link (as a look for the
    // name would find it).
    const QStringList names = QDir(CacheFolder()).entryList({QStringLiteral("content*")},
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    QSet<int> numbers;
    const QLatin1String prefix("content");
    for (const QString& name : names) {
        bool ok = false;
        const QStringRef digits = name.midRef(prefix.size());
        // The number alone is not enough: "content007" reads as 7 but is a different name from
        // "content7", so it must not block 7. Numbers up to iLastIndex are left out because
        // NextIndex starts above it.
        const int number = digits.toInt(&ok, 10);
        // Exactly the name GetContentDataFilePath gives that number.
        if (ok && number > iLastIndex && name == prefix + QString::number(number))
            numbers.insert(number);
    }
    return numbers;
}

// Returns the item of this URL, made now if there is none, or nullptr for a URL that is not
// cacheable. An existing item only gains the MUID; the content type and the validation flag passed
// in are not applied to it.
CachedItem* DownloadFileCache::AddCachedItem(const QString& aUrl, const QString& aMUID,
                                             const RVL_GLOBALS::CacheType& aType, const QString& aContentType,
                                             bool aValidationMandatory)
{
    if (!IsCacheableUrl(aUrl)) {
        RD_WARNING(QStringLiteral("Refusing url %1: only http and https downloads are cached").arg(aUrl));
        return nullptr;
    }
    // Held from the lookup to the append, so that two threads asking for the same URL cannot both
    // find nothing and add it twice.
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    if (CachedItem* item = GetCachedItem(aUrl)) {
        item->AddMUID(aType, aMUID);
        return item;
    }
    const int index = NextIndex();
    // A new item carries the time it was made, so that the age rule counts
    // from then and not from 1970.
    const uint now = uint(QDateTime::currentSecsSinceEpoch());
    CachedItem* item = new CachedItem(index, *this, aUrl, 0, 0, 0, now, false, QByteArray(),
                                      aValidationMandatory, aContentType, this);
    // Connected before the item enters the list, so an item that SendRequests can find there
    // already has its signals heard.
    DizidovSignals(item);
    AppendItem(item);
    item->AddMUID(aType, aMUID);
    return item;
}

CachedItem* DownloadFileCache::AddCachedItem(const QString& aUrl)
{
    return AddCachedItem(aUrl, iCurrentMUID, RVL_GLOBALS::ODS, QString(), false);
}

// The files go first, because DeleteItem frees the item that RemoveEntryFromDisk works from. A
// null item is ignored.
void DownloadFileCache::RemoveEntryFromCache(CachedItem* aItem)
{
    if (!aItem)
        return;
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    RemoveEntryFromDisk(aItem);
    DeleteItem(aItem);
}

// Removes the item from memory only; its files are the caller's matter, and the pointer is dead
// afterwards. TakeItem has to run before the delete because it reads the item's URL.
void DownloadFileCache::DeleteItem(CachedItem* aItem)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    if (aItem == iValidatingItem) {
        AbandonValidation(false);
        // The validation that would have carried the caching on is gone, so Finished is called in
        // its place. It is queued because the caller may hold the lock or be in the middle of a
        // loop over items, as StartCache is. After a stop nothing is to go on, so nothing is
        // queued.
        if (!iStopped)
            QMetaObject::invokeMethod(this, [this]() { Finished(nullptr); }, Qt::QueuedConnection);
    }
    TakeItem(aItem);
    delete aItem;
}

// Lets go of the running validation without blocking, or with aWait for at most 500 ms. Both
// members are cleared at once, so Finished no longer sees a validation under way and can start
// another. The thread object then deletes itself when its run is over.
void DownloadFileCache::AbandonValidation(bool aWait)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    ValidationThread* thread = iRunningValidation;
    iRunningValidation = nullptr;
    iValidatingItem = nullptr;
    if (!thread)
        return;
    // Its result is never delivered, and the object goes only once its run
    // has ended.
    thread->disconnect();
    // Must come after the disconnect above, which would otherwise remove this connection too. The
    // thread is its own context object, so the clean-up does not depend on the cache.
    connect(thread, &QThread::finished, thread, [thread]() {
        thread->wait(); // its run has returned: this returns at once
        thread->deleteLater();
    });
    thread->Abort();
    if (aWait && !thread->wait(500))
        RD_WARNING_AS("DownloadFileCache::Stop", QStringLiteral("Thread failed to finish in %1 milliseconds.").arg(500));
    // Covers a thread that had already finished before the connection above was made and whose
    // signal was therefore missed. A second deleteLater on the same object does no harm.
    if (thread->isFinished())
        thread->deleteLater();
}

void DownloadFileCache::DizidovSignals(CachedItem* aItem)
{
    connect(aItem, &CachedItem::finished, this, &DownloadFileCache::onFinished);
    connect(aItem, &CachedItem::stalled, this, &DownloadFileCache::onStalled);
    connect(aItem, &CachedItem::networkError, this, &DownloadFileCache::onNetworkError);
    connect(aItem, &CachedItem::freeUpDiskSpace, this, &DownloadFileCache::freeUpDiskSpace);
    connect(aItem, &CachedItem::cacheWriteError, this, &DownloadFileCache::cacheWriteError);
}

// Counts busy items only: first is the downloads, second the HEAD requests. Two running downloads
// and one check give (2, 1).
QPair<int, int> DownloadFileCache::GetActiveDownloads() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    QPair<int, int> counts(0, 0);
    for (const CachedItem* item : iItems) {
        if (!item->IsBusy())
            continue;
        if (item->IsHead())
            ++counts.second;
        else
            ++counts.first;
    }
    return counts;
}

// Returns a copy, so a caller can loop over it while the list changes. The items themselves are
// not kept alive by it.
QList<CachedItem*> DownloadFileCache::GetCachedItems() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    return iItems;
}

// ---------------------------------------------------------------------------
// Caching
// ---------------------------------------------------------------------------

void DownloadFileCache::StartCache(const QStringList& aUrls, const QString& aMUID, bool aValidationMandatory)
{
    // Makes the given URLs the current work: each gets an item, old or new, then the requests
    // start. Without a usable cache folder nothing happens and no signal is emitted.
    RD_DEBUG(QStringLiteral("Number of urls: %1, MUID: %2").arg(aUrls.size()).arg(aMUID));
    if (!CreateCacheFolder())
        return;
    ResetCurrentList();
    // Set before the loop, which passes it on to ShouldCheckLastModified; the one-argument
    // AddCachedItem uses it too.
    iCurrentMUID = aMUID;
    iInternetTestRunning = false;

    bool changed = false;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (const QString& url : aUrls) {
            CachedItem* item = GetCachedItem(url);
            if (item) {
                RD_TRACE(QStringLiteral("Existing item for url: %1").arg(url));
                // An item not yet in the cache is kept so that its download can go on, and a
                // cached one only if it ended with 200. A cached 404, for example, is removed with
                // its files, and the null pointer then leads to a new item below.
                bool keep = !item->IsInCache();
                if (!keep) {
                    RD_DEBUG(QStringLiteral("item in cache status code: %1").arg(item->StatusCode()));
                    keep = item->StatusCode() == 200;
                }
                if (keep) {
                    RVL_GLOBALS::CacheType type = RVL_GLOBALS::ODS;
                    if (aMUID.compare(QLatin1String("CK"), Qt::CaseInsensitive) == 0) {
                        RD_DEBUG(QStringLiteral("download is the application update"));
                        type = RVL_GLOBALS::CK;
                    }
                    // AddMUID tells whether anything was added, so starting the same list twice
                    // does not rewrite the status file for that reason.
                    if (item->AddMUID(type, aMUID)) {
                        RD_DEBUG(QStringLiteral("adding new muid to cached item %1").arg(aMUID));
                        changed = true;
                    }
                } else {
                    RemoveEntryFromDisk(item);
                    DeleteItem(item);
                    RD_DEBUG(QStringLiteral("removing item from list"));
                    item = nullptr;
                }
            }
            if (!item) {
                RD_TRACE(QStringLiteral("creating new cached item for url: %1").arg(url));
                // A refused URL gives nullptr and is passed over; the other URLs still go ahead.
                item = AddCachedItem(url, aMUID, RVL_GLOBALS::ODS, QString(), aValidationMandatory);
                if (!item)
                    continue;
                changed = true;
            }
            item->SetIsInCurrentList(true);
            if (item->IsSuspended() && item->CacheType() == RVL_GLOBALS::ODS) {
                RD_DEBUG(QStringLiteral("url: %1 is an active download so reset suspension").arg(url));
                item->SetIsSuspended(false);
            }
            if (item->CacheType() == RVL_GLOBALS::ODS && item->IsComplete())
                item->ShouldCheckLastModified(iCurrentMUID);
        }
    }

    // The start time is the cache timestamp of the first ODS item in list order that has a valid
    // one, and the present time in UTC if none has.
    QDateTime start = QDateTime::currentDateTimeUtc();
    bool startFromItem = false;
    // Goes over the whole list, not just the given URLs: ODS items from earlier calls join the
    // current list too. Signals are unblocked for items of other types as well, before those are
    // passed over.
    for (CachedItem* item : GetCachedItems()) {
        item->blockSignals(false);
        if (item->CacheType() != RVL_GLOBALS::ODS)
            continue;
        RD_DEBUG(QStringLiteral("adding to current list url: %1").arg(item->URL()));
        item->SetIsInCurrentList(true);
        if (!startFromItem && item->CacheTimestamp().isValid()) {
            RD_DEBUG(QStringLiteral("setting timestamp to first cached item : %1").arg(item->CacheTimestamp().toString()));
            start = item->CacheTimestamp();
            startFromItem = true;
        }
    }

    if (changed)
        StoreCacheStatus(false);

    iStatus.Timestamp = start;
    if (iStatus.InStall) {
        RD_TRACE(QStringLiteral("Cancelling stall state"));
        iStatus.InStall = false;
    }
    // Has to be cleared before SendRequests, which returns false at once while it is set.
    iStopped = false;

    // With true, the resume counts are reset and none is judged, so failures from an earlier run
    // are not reported again. When nothing needs sending although URLs were given, started still
    // comes before Finished, so that listeners hear the start before a possible complete.
    if (SendRequests(true)) {
        iLastReport = CacheReport();
        iStatus.TransferTimer.start();
        RD_DEBUG(QStringLiteral("the active downloads type is %1, suspend type %2 cache suspended %3 cached stopped state %4")
                                   .arg(CachedItem::DownloadTypeToString(iStatus.ActiveType), CachedItem::DownloadTypeToString(iStatus.SuspendType),
                                        QString::number(iStatus.Suspended), QString::number(iStopped)));
        emit started(iStatus.ActiveType == RVL_GLOBALS::AUTO);
    } else if (!aUrls.isEmpty()) {
        iLastReport = CacheReport();
        iStatus.TransferTimer.start();
        emit started(false);
        Finished(nullptr);
    } else if (iStatus.Suspended) {
        ResumeCaching(iCurrentMUID);
    }
}

// Works in three steps, each of which can end the call: report items that have failed for good,
// send last-modified checks, start downloads. The result tells whether requests are under way.
bool DownloadFileCache::SendRequests(bool aResetResumeCounts)
{
    if (iStopped) {
        RD_DEBUG(QStringLiteral("downloads are currently stopped %1").arg(1));
        return false;
    }
    const QPair<int, int> active = GetActiveDownloads();
    int gets = active.first;
    int heads = active.second;
    RD_TRACE(QStringLiteral("the number of active downloads %1").arg(gets + heads));

    QList<QPair<QString, StatusCodeAndError>> failures;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (CachedItem* item : iItems) {
            if (aResetResumeCounts) {
                item->ResetResumeCount();
                continue;
            }
            // A download that is still running, or that ended whole, has not
            // failed, whatever its resume count says.
            const bool endedWhole = item->IsComplete() && item->StatusCode() == 200;
            // Five resumes are the limit. An idle item with a count of 5 and status 500 is a
            // failure; one with the same count that is complete with 200 is not.
            if (item->ResumeCount() >= 5 && !item->IsBusy() && !endedWhole) {
                StatusCodeAndError failure;
                failure.StatusCode = item->StatusCode();
                failure.ErrorString = item->ErrorString();
                failure.ValidationMandatory = item->IsValidationMandatory();
                failures.append(qMakePair(item->URL(), failure));
                RD_WARNING(QStringLiteral("URL = %1 Status Code = %2 Error String = %3")
                                            .arg(item->URL()).arg(failure.StatusCode).arg(failure.ErrorString));
            }
        }
    }

    // Reported after the block above has released the lock, so this method does not hold it while
    // receivers run. Every failure that is not mandatory is logged, but only one signal goes out:
    // the page for the last mandatory failure, or else downloadError with the first URL.
    if (!failures.isEmpty()) {
        onDownloadsStop();
        bool mandatoryFailed = false;
        StatusCodeAndError mandatory;
        for (const auto& failure : failures) {
            if (failure.second.ValidationMandatory) {
                mandatoryFailed = true;
                mandatory = failure.second;
                continue;
            }
            const QString text = QStringLiteral("url: %1, error: %2").arg(failure.first, failure.second.ErrorString);
            if (iReportErrors)
                RD_ERROR(CacheErrors::kItemFailed, ErrorExtras::First(failure.second.StatusCode), text);
            else
                RD_WARNING(text);
        }
        if (mandatoryFailed)
            emit showRVLDownloadPage(false, uint(mandatory.StatusCode), mandatory.ErrorString);
        else
            emit downloadError(failures.first().first);
        return gets + heads > 0;
    }

    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    // At most four checks go out in one call, and any check puts off the downloads. With six items
    // to check, four are sent and the call returns; the others are left for a later call.
    int checks = 0;
    for (CachedItem* item : iItems) {
        if (!item->IsInCurrentList() || !item->IsLastModifiedCheckRequired())
            continue;
        iStatus.ActiveType = item->CacheType();
        RD_TRACE(QStringLiteral("the active downloads type is %1").arg(CachedItem::DownloadTypeToString(iStatus.ActiveType)));
        item->blockSignals(false); // a stopped item's new request must be heard
        item->SendHeadRequest();
        if (++checks >= 4)
            break;
    }
    if (checks > 0)
        return true;

    // A copy, because the recursive mutex does not keep this same thread from changing iItems
    // during the calls in the loop.
    const QList<CachedItem*> items = iItems;
    for (CachedItem* item : items) {
        // Allows four requests at once, of which this loop starts downloads only while fewer than
        // two run. From idle with six startable items, the first two get a GET, the next two a
        // HEAD, and the fifth ends the loop.
        if (gets + heads > 3)
            break;
        if (iReportErrors)
            item->SetReportError(true);
        RD_DEBUG(item->toString());
        if (item->IsBusy() || !item->IsStartable()) {
            item->UpdateInCache();
            continue;
        }
        RD_DEBUG(QStringLiteral("the get calls %1 Head calls %2").arg(gets).arg(heads));
        RD_DEBUG(QStringLiteral("the active downloads %1 is Head").arg(QString::number(gets > 1)));
        // An item whose request was already a HEAD gains nothing from another one; it waits until
        // a download slot is free.
        if (gets >= 2 && item->IsHead())
            continue;
        const bool head = gets >= 2;
        item->blockSignals(false); // a stopped item's new request must be heard
        // Only a request that was really sent takes a slot, so a refusal leaves the place to the
        // next item.
        if (item->SendRequest(head)) {
            iStatus.ActiveType = item->CacheType();
            if (head)
                ++heads;
            else
                ++gets;
            RD_TRACE(QStringLiteral("the active downloads type is %1").arg(CachedItem::DownloadTypeToString(iStatus.ActiveType)));
        }
    }
    return gets + heads > 0;
}

void DownloadFileCache::onFinished()
{
    RD_TRACE(QStringLiteral("Enter."));
    Finished(qobject_cast<CachedItem*>(sender()));
}

// Runs at the end of each request, and with nullptr when there is no item to name, as from
// DeleteItem and StartCache. complete is emitted only when all is downloaded, no validation is
// running and StartValidation has none to start.
void DownloadFileCache::Finished(CachedItem* aItem)
{
    RD_TRACE(QStringLiteral("Enter."));
    StoreCacheStatus(false);
    if (!IsAllDownloaded()) {
        RD_DEBUG(QStringLiteral("ResumeDownload"));
        ResumeDownload(aItem);
        return;
    }
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        if (iValidating && iRunningValidation && iValidatingItem)
            return;
    }
    if (StartValidation())
        return;
    if (Log::IsOn(LoggerDefs::Trace)) {
        // QTime covers one day, so the time is taken modulo 86400000 ms: 90000000 ms, or 25 hours,
        // is logged as 01:00:00.
        const qint64 elapsed = iStatus.TransferTimer.isValid() ? iStatus.TransferTimer.elapsed() : 0;
        Log::Trace("DownloadFileCache::Finished",
                         QStringLiteral("caching took %1").arg(QTime(0, 0).addMSecs(int(elapsed % 86400000)).toString()));
    }
    iStatus.TransferTimer.invalidate();
    if (aItem)
        RD_TRACE(QStringLiteral("status code is %1").arg(aItem->StatusCode()));
    emit complete();
}

void DownloadFileCache::ResumeDownload(CachedItem* aItem)
{
    RD_TRACE(QStringLiteral("Enter."));
    // Cleared first, because onStalled returns without a test while this flag is set.
    iInternetTestRunning = false;
    iResendAfterTest = true;
    if (aItem && !aItem->IsHead()) {
        RD_DEBUG(QStringLiteral("item is complete %1, error is %2, item is startable %3")
                                       .arg(QString::number(aItem->IsComplete())).arg(aItem->Error()).arg(QString::number(aItem->IsStartable())));
        // A download that ended incomplete with an error, or that could be started again, may mean
        // a lost connection, so the test comes before any new request. HEAD requests, complete
        // items and nullptr go straight to sending.
        if (!aItem->IsComplete() && (aItem->Error() != 0 || aItem->IsStartable()))
            onStalled(true);
    }
    // A test under way will send the requests itself when it answers. Should it answer before
    // onStalled returns, both flags are already cleared, and the second one keeps the requests
    // from being sent twice.
    if (!iInternetTestRunning && iResendAfterTest) {
        RD_DEBUG(QStringLiteral("sending the request to start download"));
        SendRequests(false);
    }
}

void DownloadFileCache::StartInternetTest()
{
    CheckInternetRequest* test = new CheckInternetRequest(false, this);
    // These connections are matched by their text at run time: renaming a signal or slot without
    // changing it here still compiles, but the answer no longer arrives.
    connect(test, SIGNAL(internetDizidovion(bool)), this, SLOT(onBusyCachingCheckInternetDizidovion(bool)));
    connect(test, SIGNAL(requestRestartApplication()), this, SLOT(onRequestRestartApplication()));
    test->TestDizidovion(iNetworkAccess, true);
}

// When several items stall together, the first one starts the test and the rest are ignored until
// it answers. aResend decides whether a good answer leads to new requests; a bad one stops the
// caching either way.
void DownloadFileCache::onStalled(bool aResend)
{
    if (iInternetTestRunning)
        return;
    RD_DEBUG(QStringLiteral("Checking for internet connect after stall"));
    iInternetTestRunning = true;
    iResendAfterTest = aResend;
    StartInternetTest();
}

void DownloadFileCache::onNetworkError()
{
    RD_TRACE(QStringLiteral("Enter."));
    iResendAfterTest = true;
    StartInternetTest();
}

void DownloadFileCache::onBusyCachingCheckInternetDizidovion(bool aHasInternet)
{
    RD_TRACE(QStringLiteral("Enter."));
    // Copied and cleared before acting, because SendRequests or Stop below must find the state of
    // a finished test, not of one still running.
    const bool resend = iResendAfterTest;
    iInternetTestRunning = false;
    iResendAfterTest = false;
    // The test is still emitting its signal at this point, so it can only be deleted later. A
    // direct call has no sender.
    if (QObject* test = sender())
        test->deleteLater();
    if (aHasInternet) {
        if (resend)
            SendRequests(false);
    } else {
        Stop(false);
        StoreCacheStatus(false);
        emit interrupted();
    }
}

// Either passes the restart request on and gives up the test, or runs the same test object again,
// which must then stay alive for its next answer. The emitted flag is true only for a failed
// network session.
void DownloadFileCache::onRequestRestartApplication()
{
    CheckInternetRequest* test = qobject_cast<CheckInternetRequest*>(sender());
    if (!test)
        return;
    if (test->ReportNetworkSessionError()) {
        emit requestRestartApplication(test->ErrorCode() == QNetworkReply::NetworkSessionFailedError);
        test->deleteLater();
    } else {
        test->TestDizidovion(iNetworkAccess, true);
    }
}
