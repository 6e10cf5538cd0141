#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QAbstractNetworkCache>
#include <QUrl>

// Plugs the process-wide HttpCache into a network access manager: it holds
// no responses itself and forwards every call to the store. Despite its name
// nothing reaches the disk.
class VORLIXCARETAKERPROXY_EXPORT NetworkDiskCache : public QAbstractNetworkCache
{
    Q_OBJECT

public:
    explicit NetworkDiskCache(QObject* parent);
    ~NetworkDiskCache() override;

    QNetworkCacheMetaData metaData(const QUrl& url) override;
    void updateMetaData(const QNetworkCacheMetaData& metaData) override;
    QIODevice* data(const QUrl& url) override;
    bool remove(const QUrl& url) override;
    qint64 cacheSize() const override;
    QIODevice* prepare(const QNetworkCacheMetaData& metaData) override;
    void insert(QIODevice* device) override;

    // Put the URL on / take it off the store's allowed list.
    void AddUrl(const QUrl& url);
    void RemoveUrl(const QUrl& url);

public slots:
    void clear() override;

private:
    QUrl iLastUrl;
};
