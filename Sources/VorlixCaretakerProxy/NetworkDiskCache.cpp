#include "NetworkDiskCache.h"

#include "HttpCache.h"
#include "Logger.h"
#include "NetLog.h"

namespace
{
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
    if (Logger::IsOn(LoggerDefs::Trace))
        Logger::LogTrace("NetworkDiskCache::NetworkDiskCache", Instances(parent, gCount));
}

NetworkDiskCache::~NetworkDiskCache()
{
    HttpCache::GetInstance()->Close(iLastUrl);
    if (Logger::IsOn(LoggerDefs::Trace))
        Logger::LogTrace("NetworkDiskCache::~NetworkDiskCache", Instances(parent(), gCount));
    --gCount;
}

QNetworkCacheMetaData NetworkDiskCache::metaData(const QUrl& url)
{
    if (Logger::IsOn(LoggerDefs::Trace))
        Logger::LogTrace("NetworkDiskCache::metaData", QStringLiteral("Enter."));
    return HttpCache::GetInstance()->MetaData(url);
}

void NetworkDiskCache::updateMetaData(const QNetworkCacheMetaData& metaData)
{
    if (Logger::IsOn(LoggerDefs::Debug))
        Logger::LogDebug("NetworkDiskCache::updateMetaData", QStringLiteral("meta data is valid %1, url is valid %2")
                                                                 .arg(int(metaData.isValid()))
                                                                 .arg(int(metaData.url().isValid())));
    if (metaData.isValid() && metaData.url().isValid()) {
        iLastUrl = metaData.url();
        HttpCache::GetInstance()->UpdateMetaData(metaData);
    }
}

QIODevice* NetworkDiskCache::data(const QUrl& url)
{
    if (Logger::IsOn(LoggerDefs::Debug))
        Logger::LogDebug("NetworkDiskCache::data", QStringLiteral("url is valid %2").arg(int(url.isValid())));
    if (!url.isValid())
        return nullptr;
    iLastUrl = url;
    return HttpCache::GetInstance()->Data(url);
}

bool NetworkDiskCache::remove(const QUrl& url)
{
    if (Logger::IsOn(LoggerDefs::Debug))
        Logger::LogDebug("NetworkDiskCache::remove", QStringLiteral("url is %1").arg(NetLog::Url(url)));
    return HttpCache::GetInstance()->Remove(url);
}

qint64 NetworkDiskCache::cacheSize() const
{
    return HttpCache::GetInstance()->CacheSize();
}

QIODevice* NetworkDiskCache::prepare(const QNetworkCacheMetaData& metaData)
{
    if (Logger::IsOn(LoggerDefs::Debug))
        Logger::LogDebug("NetworkDiskCache::prepare", QStringLiteral("meta data is valid %1, url is valid %2")
                                                          .arg(int(metaData.isValid()))
                                                          .arg(int(metaData.url().isValid())));
    if (!metaData.isValid() || !metaData.url().isValid())
        return nullptr;
    iLastUrl = metaData.url();
    return HttpCache::GetInstance()->Prepare(metaData);
}

void NetworkDiskCache::insert(QIODevice* device)
{
    if (Logger::IsOn(LoggerDefs::Trace))
        Logger::LogTrace("NetworkDiskCache::insert", QStringLiteral("Enter."));
    HttpCache::GetInstance()->Insert(device);
}

void NetworkDiskCache::clear()
{
    if (Logger::IsOn(LoggerDefs::Debug))
        Logger::LogDebug("NetworkDiskCache::clear", QStringLiteral("url is %1").arg(NetLog::Url(iLastUrl)));
    HttpCache::GetInstance()->Close(iLastUrl);
}

void NetworkDiskCache::AddUrl(const QUrl& url)
{
    if (Logger::IsOn(LoggerDefs::Debug))
        Logger::LogDebug("NetworkDiskCache::AddUrl", QStringLiteral("url is %1").arg(NetLog::Url(url)));
    HttpCache::GetInstance()->AddUrl(url);
}

void NetworkDiskCache::RemoveUrl(const QUrl& url)
{
    if (Logger::IsOn(LoggerDefs::Debug))
        Logger::LogDebug("NetworkDiskCache::RemoveUrl", QStringLiteral("url is %1").arg(NetLog::Url(url)));
    HttpCache::GetInstance()->RemoveUrl(url);
}
