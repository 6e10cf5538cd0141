#pragma once
// CacheTestSetup: what the download tests share. A private user folder for
// SystemConfig (prefs.ini pointing the internet test at a local server, one
// usable network interface), a NetworkAccessManager, and download caches with
// the long durations shortened.
#include "DownloadFileCache.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class NetworkAccessManager;

class CacheTestSetup
{
public:
    CacheTestSetup();
    ~CacheTestSetup();

    bool IsValid() const { return iDir.isValid(); }
    QString Path(const QString& aName) const { return iDir.filePath(aName); }

    // Answers the internet test from aSite (any local URL that answers).
    void SetInternetSite(const QUrl& aSite);
    void SetPreference(const QString& aGroup, const QString& aKey, const QString& aValue);

    static DownloadFileCache::Timings ShortTimings();
    // A cache on aFolder (relative to the user folder) with short timings.
    DownloadFileCache* NewCache(const QString& aFolder = QStringLiteral("cache"));
    NetworkAccessManager* Access() const { return iAccess; }

    // Runs until the cache says complete() (true) or a failure or time-out.
    static bool WaitForComplete(DownloadFileCache* aCache, int aTimeoutMs = 20000);

    static QByteArray Md5OfFile(const QString& aPath);
    static QByteArray ReadFile(const QString& aPath);

private:
    QTemporaryDir iDir;
    NetworkAccessManager* iAccess = nullptr;
};
