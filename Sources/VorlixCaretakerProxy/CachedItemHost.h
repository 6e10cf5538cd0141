#pragma once

#include "CacheTimings.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QString>

#include <functional>

class NetworkAccessManager;
class QFile;

// What a CachedItem needs of the cache that holds it, and nothing more: its
// durations, the network access, the files of its index, the free-space check
// and a place to report stored progress. DownloadFileCache is the host in the
// program; a test can give one item a host of its own. Called on the item's
// thread (the main thread).
class VORLIXCARETAKERPROXY_EXPORT CachedItemHost
{
public:
    virtual ~CachedItemHost() = default;
    virtual const CacheTimings& GetTimings() const = 0;
    virtual NetworkAccessManager* NetworkAccess() const = 0;
    virtual QString GetContentDataFilePath(int aIndex) const = 0;
    virtual QByteArray GetResponseFromDisk(int aIndex) const = 0;
    // Writes the response headers and opens the body file of a request of
    // item aIndex (the checksum file's when aUrl names one); null on failure.
    virtual QFile* PrepareCache(const QString& aUrl, const QByteArray& aResponse, int aIndex, bool aAppend) = 0;
    virtual bool CheckAvailableFreeDiskSpace() const = 0;
    // Downloaded data of an item has landed in its content file.
    virtual void StoreProgress() = 0;
    // Runs aChange while no reader on another thread is between looking at
    // an item and opening its content file (the cache's queries for the
    // relay hold the item-list lock for that). A host without such readers
    // just runs it.
    virtual void ExcludeReaders(const std::function<void()>& aChange) { aChange(); }
};
