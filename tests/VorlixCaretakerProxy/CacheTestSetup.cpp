/*
 * Gives each download test its own user folder, a fixed network interface and caches with short
 * waits. The constructor sets the folder and the interface source, which are static settings
 * shared by the whole process, before it creates the access manager that the caches are given.
 * Tests then set preferences, take a cache from NewCache(), start it and run the event loop in
 * WaitForComplete().
 */
#include "CacheTestSetup.h"

#include "IniFile.h"
#include "NetworkAccessManager.h"
#include "SystemConfig.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

CacheTestSetup::CacheTestSetup()
{
    SystemConfig::SetTestPath(iDir.path());
    NetworkAccessManager::SetInterfaceSource([]() {
        NetworkAccessManager::InterfaceEntry entry;
        entry.name = QStringLiteral("eth-test");
        entry.hardwareAddress = QStringLiteral("02:00:00:00:00:01");
        entry.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
        entry.addresses.append(qMakePair(QStringLiteral("192.0.2.10"), QStringLiteral("255.255.255.0")));
        return QList<NetworkAccessManager::InterfaceEntry>{entry};
    });
    iAccess = new NetworkAccessManager(nullptr);
}

// The manager goes first, while its interface source is still set.
CacheTestSetup::~CacheTestSetup()
{
    delete iAccess;
    NetworkAccessManager::SetInterfaceSource(nullptr);
}

void CacheTestSetup::SetPreference(const QString& aGroup, const QString& aKey, const QString& aValue)
{
    IniFile prefs(SystemConfig::GetPrefsIniPath());
    prefs.SetKeyValue(aGroup, aKey, aValue);
}

void CacheTestSetup::SetInternetSite(const QUrl& aSite)
{
    SetPreference(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), aSite.toString());
}

DownloadFileCache::Timings CacheTestSetup::ShortTimings()
{
    DownloadFileCache::Timings timings;
    timings.ProgressIntervalMs = 50;
    // Long enough that a loaded machine does not stall a transfer this long;
    // the stall test shortens them itself.
    timings.StallAfterMs = 5000;
    // Twice the stall time, and still below the 20 seconds WaitForComplete() waits by default, so
    // a stall or time-out can show before the test gives up.
    timings.TimeoutAfterMs = 10000;
    timings.ResendDelayMs = 50;
    timings.ChunkFailedResendDelayMs = 20;
    timings.HeadTimeoutMs = 2000;
    timings.CancelRetryMs = 20;
    timings.ValidationPauseMs = 0;
    timings.StatusWriteRetryMs = 200;
    return timings;
}

// No pointer is kept here: the caller deletes the cache, and does so before this object, which
// owns the access manager.
DownloadFileCache* CacheTestSetup::NewCache(const QString& aFolder)
{
    DownloadFileCache* cache = new DownloadFileCache(iAccess, iDir.filePath(aFolder), nullptr);
    cache->SetTimings(ShortTimings());
    return cache;
}

bool CacheTestSetup::WaitForComplete(DownloadFileCache* aCache, int aTimeoutMs)
{
    // The spies see only signals sent from here on, so call this straight after starting the
    // cache, before the event loop runs.
    QSignalSpy complete(aCache, &DownloadFileCache::complete);
    QSignalSpy failed(aCache, &DownloadFileCache::downloadError);
    QSignalSpy interrupted(aCache, &DownloadFileCache::interrupted);
    QElapsedTimer clock;
    clock.start();
    // Only complete() ends a wait early; a failure is noticed when the 50 ms slice is over.
    while (complete.isEmpty() && failed.isEmpty() && interrupted.isEmpty() && clock.elapsed() < aTimeoutMs)
        complete.wait(50);
    return !complete.isEmpty();
}

QByteArray CacheTestSetup::ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 32 lower-case hex digits, or empty if the file cannot be opened. An empty file still has a hash.
QByteArray CacheTestSetup::Md5OfFile(const QString& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result().toHex();
}
