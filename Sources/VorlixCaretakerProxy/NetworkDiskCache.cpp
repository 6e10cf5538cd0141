/*
 * Passes the calls of Qt's cache interface on to the HttpCache singleton and keeps one thing of
 * its own, the last URL it handled. data(), prepare() and updateMetaData() set that URL when it is
 * valid; clear() and the destructor hand it to HttpCache::Close(). To store a response, Qt asks
 * prepare() for a device, writes the body to it and gives it back through insert().
 */
#include "NetworkDiskCache.h"

#include "HttpCache.h"
#include "Log.h"
#include "NetLog.h"

namespace
{
// Live instances, counted for the trace lines alone.
int gCount = 0;

QString Instances(QObject* parent, int count)
{
    QString text;
    if (parent)
        text = QStringLiteral("Parent: %1, ").arg(QString::fromLatin1(parent->metaObject()->className()));
    return text + QString::number(count);
}
}

NetworkDiskCache::NetworkDiskCache(QObject* parent)
    : QAbstractNetworkCache(parent)
{
    ++gCount;
    RD_TRACE(Instances(parent, gCount));
}

NetworkDiskCache::~NetworkDiskCache()
{
    // iLastUrl is still an empty QUrl when no call has set it, so Close() has to cope with one.
    HttpCache::GetInstance()->Close(iLastUrl);
    RD_TRACE(Instances(parent(), gCount));
    // Lowered after the trace, so the line for the last instance still shows 1.
    --gCount;
}

QNetworkCacheMetaData NetworkDiskCache::metaData(const QUrl& url)
{
    RD_TRACE(QStringLiteral("Enter."));
    return HttpCache::GetInstance()->MetaData(url);
}

void NetworkDiskCache::updateMetaData(const QNetworkCacheMetaData& metaData)
{
    RD_DEBUG(QStringLiteral("meta data is valid %1, url is valid %2")
                 .arg(int(metaData.isValid()))
                 .arg(int(metaData.url().isValid())));
    // Invalid data leaves both the store and iLastUrl as they were.
    if (metaData.isValid() && metaData.url().isValid()) {
        iLastUrl = metaData.url();
        HttpCache::GetInstance()->UpdateMetaData(metaData);
    }
}

QIODevice* NetworkDiskCache::data(const QUrl& url)
{
    RD_DEBUG(QStringLiteral("url is valid %2").arg(int(url.isValid())));
    if (!url.isValid())
        return nullptr;
    iLastUrl = url;
    return HttpCache::GetInstance()->Data(url);
}

bool NetworkDiskCache::remove(const QUrl& url)
{
    RD_DEBUG(QStringLiteral("url is %1").arg(NetLog::Url(url)));
    return HttpCache::GetInstance()->Remove(url);
}

qint64 NetworkDiskCache::cacheSize() const
{
    return HttpCache::GetInstance()->CacheSize();
}

QIODevice* NetworkDiskCache::prepare(const QNetworkCacheMetaData& metaData)
{
    RD_DEBUG(QStringLiteral("meta data is valid %1, url is valid %2")
                 .arg(int(metaData.isValid()))
                 .arg(int(metaData.url().isValid())));
    // Null tells Qt not to cache this response; iLastUrl keeps its value, so a later clear() does
    // not get an invalid URL.
    if (!metaData.isValid() || !metaData.url().isValid())
        return nullptr;
    iLastUrl = metaData.url();
    return HttpCache::GetInstance()->Prepare(metaData);
}

void NetworkDiskCache::insert(QIODevice* device)
{
    RD_TRACE(QStringLiteral("Enter."));
    HttpCache::GetInstance()->Insert(device);
}

void NetworkDiskCache::clear()
{
    RD_DEBUG(QStringLiteral("url is %1").arg(NetLog::Url(iLastUrl)));
    HttpCache::GetInstance()->Close(iLastUrl);
}

void NetworkDiskCache::AddUrl(const QUrl& url)
{
    RD_DEBUG(QStringLiteral("url is %1").arg(NetLog::Url(url)));
    HttpCache::GetInstance()->AddUrl(url);
}

void NetworkDiskCache::RemoveUrl(const QUrl& url)
{
    RD_DEBUG(QStringLiteral("url is %1").arg(NetLog::Url(url)));
    HttpCache::GetInstance()->RemoveUrl(url);
}
