// The status file of the download cache, the whole-file validation of its
// items and the maintenance of its folder.
#include "DownloadFileCache.h"

#include "CacheErrors.h"
#include "CacheStatusDocument.h"
#include "CacheStatusMapping.h"
#include "CachedItem.h"
#include "Log.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"
#include "ValidationThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

namespace {

// The highest index accepted from the status file. It keeps iLastIndex, which is raised to the
// highest index read, well below the int limit of 2147483647.
constexpr int kMaxIndex = 1000000000;
// Compared with RestartCount() after a failed validation. An item with 4 restarts is still
// downloaded again, while one with 5 gets status 500.
constexpr int kMaxRestarts = 5;

} // namespace

// Set while DeleteFromDisk runs. The status write at its end can emit freeUpDiskSpace, and a slot
// of that signal could call DeleteFromDisk again. The flag is static, so it holds for the whole
// class.
bool DownloadFileCache::sPreventRecursion = false;

// ---------------------------------------------------------------------------
// Status file
// ---------------------------------------------------------------------------

bool DownloadFileCache::WriteStatusFile()
{
    // This write is the latest: a progress write not yet begun is dropped.
    iStatusWriter.Supersede();
    // CacheStatusFile(true) names the file that is written first, and CacheStatusFile(false) the
    // one that ReadCacheStatus reads. A failed open therefore leaves the readable one as it was.
    QFile file(CacheStatusFile(true));
    if (!CacheStatusWriter::Open(file))
        return false;
    if (!CacheStatusWriter::Finish(file, CacheStatusFile(false), StatusDocument()))
        return false;
    // Restarts the interval that StoreProgress measures, so no progress write follows close behind
    // this one.
    iLastStatusWrite.start();
    return true;
}

// Renders the items to bytes while the lock keeps them in place. The result stands alone, so
// StoreProgress can pass it to a writer on another thread that needs no access to the items.
QByteArray DownloadFileCache::StatusDocument() const
{
    CacheStatusDocument::Document document;
    document.suspended = iStatus.Suspended;
    document.suspendedType = CachedItem::DownloadTypeToString(iStatus.SuspendType);
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        // Taken once, so the records of one file share the same current time.
        const uint now = uint(QDateTime::currentSecsSinceEpoch());
        document.urls.reserve(iItems.size());
        for (const CachedItem* item : iItems) {
            RD_TRACE_AS("DownloadFileCache::StoreCacheStatus", item->toString());
            document.urls.append(CacheStatusMapping::Record(*item, now));
        }
    }

    return CacheStatusDocument::Write(document);
}

// With false, a failed write also emits freeUpDiskSpace. The retry passes true, so a write that
// goes on failing does not repeat that signal each time.
void DownloadFileCache::StoreCacheStatus(bool aSuppressFreeUpDiskSpace)
{
    if (WriteStatusFile())
        return;
    // The items and their files stay; the old status file stays in force and
    // the write is tried again later.
    RD_WARNING(QStringLiteral("The cache status could not be written; keeping %1 items, retrying in %2 ms")
                                    .arg(GetCachedItems().size()).arg(iTimings.StatusWriteRetryMs));
    // At most one retry is pending: failures that come before it fires add no further timer.
    if (!iStatusWritePending) {
        iStatusWritePending = true;
        RegisteredTimer::singleShot(iTimings.StatusWriteRetryMs, this, SLOT(onRetryStoreCacheStatus()));
    }
    if (!aSuppressFreeUpDiskSpace)
        emit freeUpDiskSpace();
}

void DownloadFileCache::onRetryStoreCacheStatus()
{
    // Cleared before the attempt, so that a retry that fails can schedule the next one. With the
    // flag still set, the retries would end here.
    iStatusWritePending = false;
    StoreCacheStatus(true);
}

// Replaces the items in memory with those of the status file. The old ones go first, so a missing
// or unreadable file leaves the list empty. Entries that cannot be used are skipped one by one and
// do not end the reading.
void DownloadFileCache::ReadCacheStatus()
{
    RD_TRACE(QStringLiteral("reading"));
    RemoveAll();
    QFile file(CacheStatusFile(false));
    if (!file.exists()) {
        RD_WARNING(QStringLiteral("File does not exist %1").arg(file.fileName()));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        RD_WARNING(QStringLiteral("File could not be opened for reading %1").arg(file.fileName()));
        return;
    }

    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CacheStatusDocument::Document document = CacheStatusDocument::Read(&file);
    if (document.xmlError)
        RD_WARNING(QStringLiteral("The status file is damaged, keeping what was read before: %1").arg(document.errorText));
    // A value that the file does not contain leaves the current setting as it is.
    if (document.suspendedPresent)
        iStatus.Suspended = document.suspended;
    if (document.suspendedTypePresent)
        iStatus.SuspendType = CachedItem::DownloadTypeToEnum(document.suspendedType);

    // Items for ".md5" URLs are collected here and not added to the cache's list.
    // SetMd5Information merges them into their content items at the end.
    QList<CachedItem*> checksumItems;
    QSet<int> indexes;
    for (const CacheStatusDocument::Url& url : document.urls) {
        RD_DEBUG(QStringLiteral("found url %1").arg(url.href));
        RD_DEBUG(QStringLiteral("found muid %1").arg(url.muidAttribute));
        // The fallback owner, used below when an entry names no MUID at all.
        const QString defaultMuid = url.href.contains(QLatin1String("static/ck/versions"))
                                        ? SystemConfig::ApplicationShortName() : iCurrentMUID;
        if (!IsCacheableUrl(url.href)) {
            RD_WARNING(QStringLiteral("Refusing url %1: only http and https downloads are cached").arg(url.href));
            continue;
        }
        // A URL that appears again adds its MUIDs to the item already made. The index and the
        // lengths of the later entry do not count.
        CachedItem* item = GetCachedItem(url.href);
        if (item) {
            if (!url.muidAttribute.isEmpty())
                item->AddMUIDAndType(url.muidAttribute, RVL_GLOBALS::ODS);
        } else {
            // The index determines the names of the item's files. Two items with the same index
            // would share one content file, so the second is refused.
            const int index = url.index;
            if (index < 0 || index > kMaxIndex || indexes.contains(index)) {
                RD_WARNING(QStringLiteral("Refusing url %1: its index %2 is not usable").arg(url.href).arg(index));
                continue;
            }
            indexes.insert(index);
            // Keeps iLastIndex from falling below an index in use: after 3, 9 and 5 it stands at 9
            // if it was lower before.
            if (index > iLastIndex)
                iLastIndex = index;
            const CacheStatusMapping::Lengths lengths = CacheStatusMapping::ItemLengths(url);
            qint64 cacheLength = lengths.cacheLength;
            bool unchecked = false;
            if (url.lengthsPresent) {
                RD_DEBUG(QStringLiteral("content length %1 cache length %2, status code %3")
                                                .arg(lengths.contentLength).arg(lengths.cacheLength).arg(lengths.statusCode));
                // The file on disk outweighs the recorded length: with 5000 recorded and 4096
                // bytes in the file, the item starts with 4096.
                cacheLength = ContentFileLength(index, lengths.cacheLength);
            }
            // Checked chunk by chunk, the content file may hold bytes of a
            // chunk under way when the program ended: beyond the recorded
            // length nothing counts, and no reader sees it, until the
            // ".md5x" check has kept it.
            if (CacheStatusMapping::ChunkChecked(url)) {
                const QFileInfo content(GetContentDataFilePath(index));
                if (content.exists() && content.size() > lengths.cacheLength) {
                    // With 4096 recorded and 6000 bytes in the file, ContentFileLength gave 6000.
                    // The length goes back to 4096, and the item is told that bytes beyond 4096
                    // are unchecked.
                    cacheLength = qMin(cacheLength, lengths.cacheLength);
                    unchecked = true;
                }
            }
            const uint now = uint(QDateTime::currentSecsSinceEpoch());
            RD_DEBUG(QStringLiteral("current time %1").arg(now));
            if (url.timestampPresent)
                RD_DEBUG(QStringLiteral("cache timestamp string%1").arg(url.timestampText));
            bool parsed = false;
            const uint timestamp = CacheStatusMapping::ItemTimestamp(url, now, &parsed);
            if (parsed)
                RD_DEBUG(QStringLiteral("current cache timestamp %1").arg(timestamp));
            item = new CachedItem(index, *this, url.href, lengths.contentLength, cacheLength, lengths.statusCode,
                                  timestamp, url.md5Checked, url.computedMd5Hex, url.validationMandatory,
                                  url.contentType, this);
            // Chunks the content file holds beyond this are checked before a resume.
            item->SetStoredLength(lengths.cacheLength);
            if (unchecked)
                item->SetUncheckedBeyond(lengths.cacheLength);
            if (IsMd5File(url.href)) {
                checksumItems.append(item);
            } else {
                DizidovSignals(item);
                AppendItem(item);
            }
            item->SetIsSuspended(url.downloadSuspended);
        }
        CacheStatusMapping::RestoreChecksums(*item, url);
        for (const CacheStatusDocument::Muid& muid : url.muids) {
            RD_DEBUG(QStringLiteral("cache type is %1").arg(muid.typeText));
            if (!muid.muid.isEmpty()) {
                RD_DEBUG(QStringLiteral("found muid %1 from muid element").arg(muid.muid));
                item->AddMUIDAndType(muid.muid, CachedItem::DownloadTypeToEnum(muid.typeText));
            }
        }
        // An entry marked as ended must not leave an item without an owner, because the removal
        // methods reach items through their MUID pairs.
        if (url.ended) {
            if (item->MUIDs().isEmpty())
                item->AddMUIDAndType(defaultMuid, RVL_GLOBALS::ODS);
            RD_DEBUG(item->toString());
        }
    }
    // Done after the loop because a checksum may come before its content in the file. The content
    // item has to exist before it can take the checksum over.
    SetMd5Information(checksumItems);
    file.close();
}

// ---------------------------------------------------------------------------
// Whole-file validation
// ---------------------------------------------------------------------------

qint64 DownloadFileCache::ContentFileLength(int aIndex, qint64 aStoredLength) const
{
    // A stored length other than 0 gives way to what the content file holds.
    if (aStoredLength == 0)
        return 0;
    // A missing file gives 0, so a recorded length of 5000 then counts for nothing. The result can
    // also exceed the recorded length, which ReadCacheStatus cuts back for chunk-checked items.
    const QFileInfo content(GetContentDataFilePath(aIndex));
    const qint64 length = content.exists() ? content.size() : 0;
    RD_DEBUG_AS("DownloadFileCache::ReadCacheStatus", QStringLiteral("new cache length %1").arg(length));
    return length;
}

// Runs aChange under the lock with which GetContentData opens and measures a file, so the change
// falls wholly before or wholly after that. aChange may call methods that take the lock again, but
// it should be short, since readers wait for it.
void DownloadFileCache::ExcludeReaders(const std::function<void()>& aChange)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    aChange();
}

// Does nothing while the timer runs, because the write to come will include the new state. If the
// writer is still busy, the timer is set to a tenth of the interval. The qMax there keeps an
// interval below 10 ms from giving a delay of 0.
void DownloadFileCache::StoreProgress()
{
    // Downloaded data has landed in a content file: the status file follows,
    // at most once per interval, so that a program that does not stop
    // cleanly resumes from there.
    if (iProgressTimer.isActive())
        return;
    // Before the first write the elapsed time counts as a full interval, so that write is not
    // delayed. With an interval of 10000 ms and 4000 ms gone, the timer is set to the remaining
    // 6000.
    const qint64 since = iLastStatusWrite.isValid() ? iLastStatusWrite.elapsed() : qint64(iTimings.StatusProgressIntervalMs);
    if (since < iTimings.StatusProgressIntervalMs) {
        iProgressTimer.start(int(iTimings.StatusProgressIntervalMs - since));
        return;
    }
    // Written on a thread of its own: the main thread goes on receiving.
    // While an earlier such write still runs, this one waits a little.
    if (iStatusWriter.WriteLater(CacheStatusFile(true), CacheStatusFile(false), StatusDocument()))
        iLastStatusWrite.start();
    else
        iProgressTimer.start(qMax(1, iTimings.StatusProgressIntervalMs / 10));
}

// Starts a thread for the first item that still needs its check and leaves the others to later
// calls. Returns whether a thread was started.
bool DownloadFileCache::StartValidation()
{
    RD_DEBUG(QStringLiteral("Cached stopped %1").arg(QString::number(iStopped)));
    bool started = false;
    bool wasValidating = false;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        // The old value is kept so that validating() is emitted on a change only: true when work
        // begins, false when nothing is left. Going from one item straight to the next emits
        // nothing.
        wasValidating = iValidating;
        iValidating = true;
        for (CachedItem* item : iItems) {
            // The content and its checksum must both have arrived with status 200, or there is
            // nothing to compare. An item marked as validated is settled, even if its check failed
            // for good.
            if (item->Md5Validated() || item->Md5StatusCode() != 200 || item->StatusCode() != 200 || item->IsSuspended()) {
                RD_DEBUG(QStringLiteral("CachedItem already validated : %1, or md5 status code %2 not equal 200 or download status code %3 not equal 200 or item suspended %4")
                                                .arg(QString::number(item->Md5Validated())).arg(item->Md5StatusCode())
                                                .arg(item->StatusCode()).arg(QString::number(item->IsSuspended())));
                continue;
            }
            // The flag has to be cleared, since onValidationDone drops the result of a thread
            // while iStopped is set.
            if (iStopped) {
                RD_DEBUG(QStringLiteral("Caching has been stopped %1 but validation is still outstanding, reset stopped flag").arg(1));
                iStopped = false;
            }
            const QString content = GetContentDataFilePath(item->Index());
            // The checksum lies beside the content under the same name plus a suffix, which is
            // where SetMd5Information puts a ".md5" file.
            const QString checksum = content + (item->Md5XValidation() ? QStringLiteral(".md5x") : QStringLiteral(".md5"));
            ValidationThread* thread = new ValidationThread(content, checksum, iTimings.ValidationPauseMs, this);
            connect(thread, SIGNAL(finished()), this, SLOT(onValidationDone()));
            // The thread and its item belong together and are set before the start, so that
            // onValidationDone finds both. It also clears both together.
            iRunningValidation = thread;
            iValidatingItem = item;
            thread->start(QThread::InheritPriority);
            RD_DEBUG(QStringLiteral("CachedItem: %1, Index: %2").arg(item->URL()).arg(item->Index()));
            started = true;
            break;
        }
        // Falls back to false when the loop found no item to check.
        iValidating = started;
    }
    if (!wasValidating && started)
        emit validating(true);
    else if (wasValidating && !started)
        emit validating(false);
    return started;
}

// Takes the result of the finished thread, settles the item or sends it back for another download,
// and passes it to Finished().
void DownloadFileCache::onValidationDone()
{
    RD_TRACE(QStringLiteral("Enter."));
    ValidationThread* thread = nullptr;
    CachedItem* item = nullptr;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        // A signal from a thread other than the current one is stale, and its result must not be
        // applied to the present item. After a stop the status is stored all the same.
        if (!iRunningValidation || !iValidatingItem || sender() != iRunningValidation) {
            lock.unlock();
            if (iStopped)
                StoreCacheStatus(true);
            return;
        }
        thread = iRunningValidation;
        item = iValidatingItem;
        // From here IsBusyValidating() gives false and a new thread may be recorded. The rest of
        // the method works with the local copies.
        iRunningValidation = nullptr;
        iValidatingItem = nullptr;
    }
    thread->blockSignals(true);
    thread->disconnect();
    // The results are copied out before deleteLater() gives up the thread object. That call is
    // used because this slot runs on the thread's own signal.
    const bool valid = thread->IsValid();
    const QString errorString = thread->ErrorString();
    const int error = thread->GetError();
    const QByteArray computed = thread->ComputedMd5Hex();
    const QByteArray original = thread->OriginalMd5Hex();
    RD_DEBUG(QStringLiteral("computed hash: %1 original hash: %2.")
                                     .arg(QString::fromLatin1(computed), QString::fromLatin1(original)));
    thread->wait(); // finished() came from its last steps: this returns at once
    thread->deleteLater();

    // After a stop the result is dropped. The item stays unvalidated, so a later StartValidation
    // picks it up again.
    if (iStopped) {
        StoreCacheStatus(true);
        return;
    }

    if (valid) {
        RD_INFO(QStringLiteral("CachedItem validation succeeded; index: %1.").arg(item->Index()));
        item->SetMd5Validated(true, computed);
    } else {
        RD_WARNING(QStringLiteral("CachedItem validation failed; index: %1; error string: %2").arg(item->Index()).arg(errorString));
        const QString content = GetContentDataFilePath(item->Index());
        QFile contentFile(content);
        // Tested by really opening the file, since one that exists may still be unreadable. It is
        // closed again before it may be removed below.
        const bool contentUnusable = !contentFile.exists() || !contentFile.open(QIODevice::ReadOnly);
        contentFile.close();
        // A digest that differs, content that is gone or unreadable, or a
        // package that must be validated but has no usable digest: the
        // download is done again (up to five times in all).
        const bool downloadAgain = error == 8 || contentUnusable || item->IsValidationMandatory();
        if (downloadAgain) {
            // The files go first, and then the mark is taken back, so the item no longer counts as
            // validated without its content.
            RemoveEntryFromDisk(item);
            item->SetMd5Validated(false, computed);
            // The limit is reached, so the item is given up. Status 500 makes DizidovionRefused
            // report it and CopyContent refuse it. The validated mark set along with it means
            // "settled" here, and StartValidation passes the item over.
            if (item->RestartCount() >= kMaxRestarts) {
                RD_ERROR(CacheErrors::kValidationFailed, ErrorExtras::First(500),
                         QStringLiteral("Validation failed.Downloaded %1 times. %2").arg(item->RestartCount()).arg(item->toString()));
                item->SetStatusCode(500);
                item->SetMd5Validated(true, computed);
            }
        } else {
            // Reached when the content can be read, no differing digest was found and validation
            // is not mandatory. The item is accepted with an empty digest, and a checked
            // CopyContent refuses it for that reason, since it wants 32 hex digits.
            item->SetMd5Validated(true, QByteArray());
        }
    }
    Finished(item);
}

bool DownloadFileCache::IsBusyValidating() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    // iValidating alone is not enough: it stays true between the end of one thread and the next
    // StartValidation, while both pointers are null.
    return iValidating && iRunningValidation && iValidatingItem;
}

// Merges the checksum items into their content items and moves their files along. The entries are
// deleted whether or not a content item was found, and the list is left empty.
void DownloadFileCache::SetMd5Information(QList<CachedItem*>& aChecksumItems)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    for (CachedItem* entry : aChecksumItems) {
        const QString url = ContentUrlOfChecksum(entry->URL());
        CachedItem* item = GetCachedItem(url);
        if (item) {
            item->SetMd5Information(false, entry->ContentLength(), entry->CacheLength(), entry->StatusCode(),
                                    entry->Md5Validated(), entry->ComputedMd5Hex());
            const QString oldContent = GetContentDataFilePath(entry->Index());
            if (QFile::exists(oldContent)) {
                const QString newContent = GetContentDataFilePath(item->Index()) + QStringLiteral(".md5");
                // QFile::rename does not overwrite, so an older checksum file has to go first. The
                // same holds for the response file below.
                QFile::remove(newContent);
                if (QFile::rename(oldContent, newContent)) {
                    RD_INFO(QStringLiteral("MD5 file renamed %1").arg(newContent));
                    // The response file follows only when the checksum file was moved, so the two
                    // do not end up under different indexes.
                    const QString oldResponse = GetResponseFilePath(entry->Index());
                    if (QFile::exists(oldResponse)) {
                        const QString newResponse = GetResponseFilePath(item->Index()) + QStringLiteral(".md5");
                        QFile::remove(newResponse);
                        if (QFile::rename(oldResponse, newResponse))
                            RD_INFO(QStringLiteral("MD5 Response file Renamed %1").arg(newResponse));
                        else
                            RD_WARNING(QStringLiteral("MD5 Response file could not be renamed %1").arg(oldResponse));
                    }
                } else {
                    RD_WARNING(QStringLiteral("MD5 file could not be renamed %1").arg(oldContent));
                }
            }
        }
        entry->deleteLater();
    }
    aChecksumItems.clear();
}

// ---------------------------------------------------------------------------
// Folder maintenance
// ---------------------------------------------------------------------------

void DownloadFileCache::DeleteAllNonCacheFilesFromCacheFolder()
{
    RD_TRACE(QStringLiteral("Enter."));
    const QDir folder(CacheFolder());
    // Listed before the items are examined, so a file created after this point is not in the list
    // and is not removed below.
    const QStringList files = iFolder.Files();
    QStringList keep;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        QList<CachedItem*> removals;
        for (CachedItem* item : GetCachedItems()) {
            const QString content = GetContentDataFilePath(item->Index());
            const QString response = GetResponseFilePath(item->Index());
            RD_DEBUG(QStringLiteral("Content file: %1, Response file: %2").arg(content, response));
            // An item needs both its content and its response file to stay. A suspended one is
            // kept even without them.
            if ((QFile::exists(content) && QFile::exists(response)) || item->IsSuspended()) {
                const QString contentName = QFileInfo(content).fileName();
                const QString responseName = QFileInfo(response).fileName();
                keep << contentName << responseName;
                RD_DEBUG(QStringLiteral("Content file: %1 and Response file: %2 exists or cache item is suspended %3")
                                                                      .arg(contentName, responseName, QString::number(item->IsSuspended())));
            } else {
                RD_DEBUG(QStringLiteral("Content file: %1 and Response file: %2 do not exist, so remove entries").arg(content, response));
                // Collected first and deleted after the loop, so that no item is deleted while the
                // list is still being walked.
                removals.append(item);
            }
        }
        for (CachedItem* item : removals) {
            RemoveEntryFromDisk(item);
            DeleteItem(item);
        }
    }
    for (const QString& name : files) {
        RD_TRACE(QStringLiteral("the file is %1").arg(name));
        if (CacheDirectory::IsStatusFileName(name))
            continue;
        const bool cacheFile = CacheDirectory::IsCacheFileName(name);
        RD_DEBUG(QStringLiteral("the file %1 is a cache file %2").arg(name, QString::number(cacheFile)));
        // The part before the first dot is compared, so checksum files share the fate of their
        // content: "abc.md5x" is looked up as "abc".
        const QString base = name.section(QLatin1Char('.'), 0, 0);
        bool inCache = false;
        for (const QString& kept : keep) {
            if (kept.compare(base, Qt::CaseInsensitive) == 0) {
                inCache = true;
                break;
            }
        }
        RD_DEBUG(QStringLiteral("the file %1 is in cache %2").arg(base, QString::number(inCache)));
        // Both conditions are needed: a file whose name is not a cache name is left alone, and so
        // is one that belongs to a kept item.
        if (cacheFile && !inCache) {
            RD_DEBUG(QStringLiteral("Cleaning up file from cache: %1").arg(folder.filePath(name)));
            QFile::remove(folder.filePath(name));
        }
    }
}

// Returns whether files of the cache were found in the old folder, not whether the folder changed.
// When the folder stays the same and the cache is valid, nothing is done.
bool DownloadFileCache::CleanCacheFolder(const QString& aFolder, bool aCacheInvalid)
{
    const QString current = CacheFolder();
    RD_DEBUG(QStringLiteral("Existing Cache location: %1").arg(current));
    RD_DEBUG(QStringLiteral("New Cache location: %1").arg(aFolder));
    if (aFolder == current && !aCacheInvalid)
        return false;
    RD_TRACE(QStringLiteral("Caching cache as directory: %1 is new or cache is invalid %2").arg(aFolder, QString::number(aCacheInvalid)));
    RemoveAll();
    iStatusWriter.Supersede(); // no status file comes back behind the clean-up
    // Must come before UpdateCacheDirectory, because it cleans the folder that CacheFolder() names
    // at that moment.
    const bool removed = RemoveInvalidCacheFolder();
    UpdateCacheDirectory(aFolder);
    return removed;
}

// Drops the items from memory without asking for their files to be removed, unlike DeleteFromDisk.
void DownloadFileCache::RemoveAll()
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    // The loop runs over a copy, so it does not depend on what DeleteItem does to iItems.
    const QList<CachedItem*> items = iItems;
    for (CachedItem* item : items)
        DeleteItem(item);
    ClearItems();
}

// Deletes by name alone, without looking at the items, and leaves files with other names in the
// folder. The result says that a matching name was found, whatever QFile::remove returned.
bool DownloadFileCache::RemoveInvalidCacheFolder()
{
    const QDir folder(CacheFolder());
    const QStringList files = iFolder.Files();
    bool matched = false;
    for (const QString& name : files) {
        if (CacheDirectory::IsCacheFileName(name) || CacheDirectory::IsStatusFileName(name)) {
            RD_DEBUG(QStringLiteral("Cleaning up file from cache: %1").arg(folder.filePath(name)));
            QFile::remove(folder.filePath(name));
            matched = true;
        }
    }
    return matched;
}

// Empties the cache in memory and on disk, starts the numbering again and stores the empty status.
// A call made while another is running returns at once.
void DownloadFileCache::DeleteFromDisk()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (sPreventRecursion)
        return;
    sPreventRecursion = true;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        const QList<CachedItem*> items = iItems;
        for (CachedItem* item : items) {
            RemoveEntryFromDisk(item);
            DeleteItem(item);
        }
        ClearItems();
    }
    iLastIndex = 0;
    iNumbersFolder.clear(); // files that could not be deleted keep their numbers
    StoreCacheStatus(false);
    sPreventRecursion = false;
}

// Looks at the path alone: "/p/a.bin?x=.md5" is not a checksum URL. The comparison is
// case-sensitive.
bool DownloadFileCache::IsMd5File(const QString& aUrl)
{
    const QUrl url(aUrl, QUrl::TolerantMode);
    return url.path(QUrl::FullyDecoded).endsWith(QLatin1String(".md5"));
}

QString DownloadFileCache::ContentUrlOfChecksum(const QString& aChecksumUrl)
{
    // The path ends at the query or the fragment; ".md5" elsewhere in the
    // URL (a folder, a host, a query value) belongs to the content's URL.
    int pathEnd = aChecksumUrl.size();
    // The smaller of the two positions wins. With neither mark present, pathEnd stays at the end
    // of the text.
    for (const QChar mark : {QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = aChecksumUrl.indexOf(mark);
        if (at >= 0 && at < pathEnd)
            pathEnd = at;
    }
    const QLatin1String suffix(".md5");
    if (!aChecksumUrl.leftRef(pathEnd).endsWith(suffix))
        return aChecksumUrl;
    // For "/p/a.bin.md5?v=2" pathEnd is 12, so the first 8 characters and the rest from 12 on give
    // "/p/a.bin?v=2".
    return aChecksumUrl.left(pathEnd - suffix.size()) + aChecksumUrl.mid(pathEnd);
}
