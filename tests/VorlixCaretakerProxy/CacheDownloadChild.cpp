// A program that downloads one URL through the download cache, as the
// application does, for tests that kill it at random moments and start it
// again on the same folder.
//
//   CacheDownloadChild <user folder> <cache folder> <url>
//
// The user folder's prefs.ini must point the internet test at a local
// server. Exit code 0 once the cache says complete() with the item whole and
// validated, 3 when it was whole only after its whole-file check had failed
// and it was fetched again, 1 on a download error or an interruption, 2 on
// bad arguments.
#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "NetworkAccessManager.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QNetworkInterface>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4)
        return 2;
    SystemConfig::SetTestPath(arguments.at(1));
    // One usable interface, so that the internet test asks the local server.
    NetworkAccessManager::SetInterfaceSource([]() {
        NetworkAccessManager::InterfaceEntry entry;
        entry.name = QStringLiteral("eth-test");
        entry.hardwareAddress = QStringLiteral("02:00:00:00:00:01");
        entry.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
        entry.addresses.append(qMakePair(QStringLiteral("192.0.2.10"), QStringLiteral("255.255.255.0")));
        return QList<NetworkAccessManager::InterfaceEntry>{entry};
    });
    NetworkAccessManager access(nullptr);
    DownloadFileCache cache(&access, arguments.at(2), nullptr);
    DownloadFileCache::Timings timings = cache.GetTimings();
    timings.ResendDelayMs = 50;
    timings.ChunkFailedResendDelayMs = 20;
    timings.ValidationPauseMs = 0;
    cache.SetTimings(timings);

    const QString url = arguments.at(3);
    int result = 1;
    QObject::connect(&cache, &DownloadFileCache::complete, &app, [&]() {
        const CachedItem* item = cache.GetCachedItem(url);
        result = item && item->IsComplete() && item->StatusCode() == 200 && item->Md5Validated() ? 0 : 1;
        if (result == 0 && item->RestartCount() > 0)
            result = 3; // whole, but only after a failed whole-file check
        app.quit();
    });
    QObject::connect(&cache, &DownloadFileCache::downloadError, &app, [&]() { app.quit(); });
    QObject::connect(&cache, &DownloadFileCache::interrupted, &app, [&]() { app.quit(); });
    cache.StartCache({url}, QStringLiteral("KILLED"), false);
    std::printf("started\n");
    std::fflush(stdout);
    app.exec();
    return result;
}
