/*
 * Keeps responses in memory as they move through two maps. Prepare hands out a writable body and
 * files it in iPreparing under its device pointer; Insert takes it back when it is written and
 * moves it to iStored under its URL, evicting an old entry if needed. MetaData and Data answer
 * from iStored, and only while the URL is in iAllowed. UpdateMetaData sends a stored body through
 * Prepare and Insert again, which is why the lock must be recursive. The maps hold raw body
 * pointers, so whoever drops an entry must free its body or pass it on.
 */
#include "HttpCache.h"

#include "CacheFile.h"
#include "Log.h"
#include "NetLog.h"

#include <QDateTime>
#include <QMutexLocker>

QSharedPointer<HttpCache> HttpCache::sInstance;

HttpCache::~HttpCache()
{
    Clear();
    QMutexLocker lock(&iMutex);
    // Bodies the network layer prepared but never handed back.
    for (auto it = iPreparing.begin(); it != iPreparing.end(); ++it)
        FreeItem(it.value());
    iPreparing.clear();
    iAllowed.clear();
}

HttpCache* HttpCache::GetInstance()
{
    if (!sInstance)
        sInstance.reset(new HttpCache());
    return sInstance.data();
}

void HttpCache::Cleanup()
{
    // Destroys the cache with its bodies and its allowed list. Pointers from earlier GetInstance
    // calls dangle afterwards, and the next call starts with an empty cache.
    sInstance.reset();
}

// Frees the body only; the caller still has to erase the map entry. The pointer is reset so that a
// second call on the same item does nothing.
void HttpCache::FreeItem(CacheItem& item)
{
    if (item.body) {
        item.body->close();
        delete item.body;
        item.body = nullptr;
    }
}

qint64 HttpCache::NextCreated()
{
    // Strictly increasing, so that the eviction order is the order of
    // preparation also within one millisecond.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // With 1000 as the last value, a clock reading of 1000 gives 1001, and a clock set back to 900
    // then gives 1002.
    iLastCreated = now > iLastCreated ? now : iLastCreated + 1;
    return iLastCreated;
}

void HttpCache::AddUrl(const QUrl& url)
{
    QMutexLocker lock(&iMutex);
    RD_DEBUG(QStringLiteral("inserting url %1").arg(NetLog::Url(url)));
    iAllowed.insert(url);
}

void HttpCache::RemoveUrl(const QUrl& url)
{
    QMutexLocker lock(&iMutex);
    RD_DEBUG(QStringLiteral("removing url %1").arg(NetLog::Url(url)));
    // Only the permission goes. A stored response stays and counts towards kMaxItems, but MetaData
    // and Data do not return it unless the URL is added again.
    iAllowed.remove(url);
}

QIODevice* HttpCache::Prepare(const QNetworkCacheMetaData& metaData)
{
    QMutexLocker lock(&iMutex);
    RD_TRACE(QStringLiteral("Enter."));
    const QUrl url = metaData.url();
    if (metaData.isValid() && url.isValid() && metaData.saveToDisk() && iAllowed.contains(url)) {
        RD_DEBUG(QStringLiteral("last modified %1").arg(metaData.lastModified().toString()));
        CacheItem item;
        item.metaData = metaData;
        item.created = NextCreated();
        item.url = url;
        item.body = new CacheFile(kMaxBodySize, nullptr);
        item.body->open(QIODevice::WriteOnly);
        RD_DEBUG(QStringLiteral("item added to preparing items"));
        // Keyed by device, not URL, so two downloads of one URL can be in preparation together.
        // The cache keeps ownership: the caller writes to the device and returns it through
        // Insert.
        iPreparing.insert(item.body, item);
        return item.body;
    }
    // A URL that is merely not on the allowed list ends here too, with all three flags below
    // logged as 1.
    RD_DEBUG(QStringLiteral("metadata for url %1 is not valid").arg(NetLog::Url(url)));
    RD_DEBUG(QStringLiteral("metadata is valid %1 url is valid %2 save to disk %3")
                 .arg(int(metaData.isValid()))
                 .arg(int(url.isValid()))
                 .arg(int(metaData.saveToDisk())));
    return nullptr;
}

void HttpCache::Insert(QIODevice* device)
{
    QMutexLocker lock(&iMutex);
    RD_TRACE(QStringLiteral("Enter."));
    auto found = iPreparing.find(device);
    // A device that is not in preparation, null included, is left untouched: neither closed nor
    // deleted.
    if (found == iPreparing.end())
        return;
    device->close();
    RD_DEBUG(QStringLiteral("removing item from iPreparing items"));
    CacheItem item = found.value();
    iPreparing.erase(found);

    auto* body = qobject_cast<CacheFile*>(device);
    // This check comes before iStored is touched, so a body that grew too large leaves an older
    // response for the same URL in place.
    if (!body || !body->IsValid()) {
        // Overflowed (or foreign): nothing is stored.
        FreeItem(item);
        return;
    }
    RD_DEBUG(QStringLiteral("Adding url %1 to the list of cached items").arg(NetLog::Url(item.url)));
    auto old = iStored.find(item.url);
    // The old body must be freed before insert overwrites its entry, as CacheItem has no
    // destructor that would do it. The comparison keeps a body that is being stored again alive.
    if (old != iStored.end() && old->body != item.body)
        FreeItem(old.value());
    iStored.insert(item.url, item);

    // One insert adds at most one entry, so removing one is enough: the eleventh goes in, then the
    // lowest created value goes out. That value was set in Prepare, so a slow download can itself
    // be the oldest and be dropped at once.
    if (iStored.size() > kMaxItems) {
        auto oldest = iStored.end();
        for (auto it = iStored.begin(); it != iStored.end(); ++it) {
            if (oldest == iStored.end() || it->created < oldest->created)
                oldest = it;
        }
        RD_TRACE(QStringLiteral("removing url %1 to the list of cached items")
                     .arg(NetLog::Url(oldest->url)));
        FreeItem(oldest.value());
        iStored.erase(oldest);
    }
}

void HttpCache::UpdateMetaData(const QNetworkCacheMetaData& metaData)
{
    QMutexLocker lock(&iMutex);
    const QUrl url = metaData.url();
    if (metaData.isValid()) {
        RD_DEBUG(QStringLiteral("url from cached data is %1").arg(NetLog::Url(url)));
        LogMetaData(QStringLiteral("HttpCache::UpdateMetaData"), metaData);
    }
    CacheFile* kept = nullptr;
    if (url.isValid() && iAllowed.contains(url)) {
        RD_DEBUG(QStringLiteral("url %1 is allowed list").arg(NetLog::Url(url)));
        auto found = iStored.find(url);
        if (found != iStored.end()) {
            kept = found->body;
            // Erased without FreeItem, because the body lives on in kept. From here each path must
            // store it or delete it.
            iStored.erase(found);
        }
    }
    if (!kept)
        return;
    // Prepare is called for its checks and its new created value; the empty body it makes is
    // thrown away below. A refreshed entry therefore counts as the youngest for eviction.
    QIODevice* fresh = Prepare(metaData);
    if (!fresh) {
        // The new metadata may not be kept: the entry is gone, and so is its body.
        delete kept;
        return;
    }
    // Taken out of iPreparing before the delete, so that no entry is left pointing at the freed
    // device. The item then goes back under the kept body, since Insert looks it up by that
    // pointer.
    CacheItem item = iPreparing.take(fresh);
    fresh->close();
    delete fresh;
    item.body = kept;
    iPreparing.insert(kept, item);
    Insert(kept);
}

QNetworkCacheMetaData HttpCache::MetaData(const QUrl& url)
{
    QMutexLocker lock(&iMutex);
    RD_DEBUG(QStringLiteral("url from cached data is %1").arg(NetLog::Url(url)));
    QNetworkCacheMetaData result;
    if (url.isValid() && iAllowed.contains(url)) {
        RD_DEBUG(QStringLiteral("url %1 is allowed list").arg(NetLog::Url(url)));
        const auto found = iStored.constFind(url);
        if (found != iStored.constEnd()) {
            result = found->metaData;
            LogMetaData(QStringLiteral("HttpCache::MetaData"), result);
        } else {
            RD_TRACE(QStringLiteral("url %1 is not found").arg(NetLog::Url(url)));
        }
    }
    // Still default-constructed, and so not valid, when the URL is not allowed or nothing is
    // stored for it.
    return result;
}

QIODevice* HttpCache::Data(const QUrl& url)
{
    QMutexLocker lock(&iMutex);
    RD_DEBUG(QStringLiteral("url for cached data is %1").arg(NetLog::Url(url)));
    if (!url.isValid() || !iAllowed.contains(url))
        return nullptr;
    RD_DEBUG(QStringLiteral("url %1 is allowed list").arg(NetLog::Url(url)));
    const auto found = iStored.constFind(url);
    if (found == iStored.constEnd() || !found->body)
        return nullptr;
    RD_DEBUG(QStringLiteral("found a device for %1").arg(NetLog::Url(url)));
    if (found->body->isOpen())
        found->body->close();
    // Each caller reads through a device of its own, so readers share no position and a later
    // eviction frees only the stored body.
    CacheFile* copy = found->body->Clone();
    copy->open(QIODevice::ReadOnly);
    RD_DEBUG(QStringLiteral("cached data found for url %1").arg(NetLog::Url(url)));
    return copy;
}

bool HttpCache::Remove(const QUrl& url)
{
    QMutexLocker lock(&iMutex);
    // Looks in iStored only: a body still in preparation is not cancelled, and the allowed list is
    // not consulted.
    auto found = iStored.find(url);
    if (found == iStored.end())
        return false;
    FreeItem(found.value());
    iStored.erase(found);
    return true;
}

void HttpCache::Close(const QUrl& url)
{
    QMutexLocker lock(&iMutex);
    RD_TRACE(QStringLiteral("Enter."));
    const auto found = iStored.constFind(url);
    if (found != iStored.constEnd() && found->body && found->body->isOpen())
        found->body->close();
}

qint64 HttpCache::CacheSize() const
{
    QMutexLocker lock(&iMutex);
    // An upper bound, not the bytes in use: three stored responses report 3 * 102400 = 307200
    // however small they are.
    const qint64 size = qint64(iStored.size()) * kMaxBodySize;
    RD_DEBUG(QStringLiteral("size of cached data is %1").arg(size));
    return size;
}

void HttpCache::Clear()
{
    QMutexLocker lock(&iMutex);
    for (auto it = iStored.begin(); it != iStored.end(); ++it)
        FreeItem(it.value());
    // Bodies in preparation and the allowed list survive, so a download under way can still be
    // inserted afterwards.
    iStored.clear();
}

int HttpCache::StoredCount() const
{
    QMutexLocker lock(&iMutex);
    return iStored.size();
}

void HttpCache::LogMetaData(const QString& context, const QNetworkCacheMetaData& metaData)
{
    // The lines name the caller's function, given as context.
    if (Log::IsOn(LoggerDefs::Debug)) {
        // A named array, because constData points into it and it must outlive the log calls.
        const QByteArray function = context.toUtf8();
        RD_DEBUG_AS(function.constData(), QStringLiteral("url from cached data is %1").arg(NetLog::Url(metaData.url())));
        RD_DEBUG_AS(function.constData(), QStringLiteral("expiration Date %1").arg(metaData.expirationDate().toString()));
        RD_DEBUG_AS(function.constData(), QStringLiteral("is valid %1").arg(int(metaData.isValid())));
    }
    if (Log::IsOn(LoggerDefs::Trace)) {
        const QByteArray function = context.toUtf8();
        RD_TRACE_AS(function.constData(), QStringLiteral("------"));
        const auto headers = metaData.rawHeaders();
        for (const auto& header : headers)
            RD_TRACE_AS(function.constData(), NetLog::Header(header.first, header.second));
        RD_TRACE_AS(function.constData(), QStringLiteral("------"));
    }
}
