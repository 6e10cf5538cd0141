#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QHash>
#include <QNetworkCacheMetaData>
#include <QRecursiveMutex>
#include <QSet>
#include <QSharedPointer>
#include <QUrl>

class CacheFile;
class QIODevice;

// The process-wide in-memory store of whole HTTP responses (metadata and
// body) behind every NetworkDiskCache. It keeps only responses of URLs on its
// allowed list, with bodies of at most kMaxBodySize bytes, and at most
// kMaxItems of them (the oldest is evicted). Nothing is written to disk.
// Every operation holds one recursive lock.
class VORLIXCARETAKERPROXY_EXPORT HttpCache
{
public:
    static constexpr int kMaxBodySize = 102400;
    static constexpr int kMaxItems = 10;

    struct CacheItem
    {
        QUrl url;
        QNetworkCacheMetaData metaData;
        CacheFile* body = nullptr;   // owned
        qint64 created = 0;          // ms since the epoch; eviction order
    };

    ~HttpCache();

    static HttpCache* GetInstance();
    static void Cleanup();

    void AddUrl(const QUrl& url);
    void RemoveUrl(const QUrl& url);
    QIODevice* Prepare(const QNetworkCacheMetaData& metaData);
    void Insert(QIODevice* device);
    void UpdateMetaData(const QNetworkCacheMetaData& metaData);
    QNetworkCacheMetaData MetaData(const QUrl& url);
    // A readable copy of the stored body; the caller owns it.
    QIODevice* Data(const QUrl& url);
    bool Remove(const QUrl& url);
    void Close(const QUrl& url);
    qint64 CacheSize() const;
    void Clear();
    void LogMetaData(const QString& context, const QNetworkCacheMetaData& metaData);

    // Number of stored responses (also those of URLs taken off the list).
    int StoredCount() const;

private:
    HttpCache() = default;
    qint64 NextCreated();
    static void FreeItem(CacheItem& item);

    QSet<QUrl> iAllowed;
    QHash<QUrl, CacheItem> iStored;
    QHash<QIODevice*, CacheItem> iPreparing;
    qint64 iLastCreated = 0;
    mutable QRecursiveMutex iMutex;

    static QSharedPointer<HttpCache> sInstance;
};
