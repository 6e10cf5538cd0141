// The program's side of the update road for tst_UpdateRoad, run as an
// ordinary user: the core manager of an application folder takes the update
// that the services offer, as the program does:
//
//   UpdateRoadClient -platform offscreen <description URL> <Contents folder>
//
// It reads the application-update description from the services (https),
// offers the update when it is newer than the application folder's version
// (Info.plist), downloads the installer into a download cache in the user's
// cache folder, validated against its checksum file, and then does what the
// "Update Rovanta Dizidov" link does: hands the update to
// CaretakerManager::StartApplicationUpdate with the updater's texts
// (UserSettings). For the installed application the manager copies the
// installed updater into the user's "Updates" folder, starts it detached and
// asks the program to quit.
//
// The user folders are the program's (XDG variables); the manager's log is
// the program's Log.txt. Prints one line and exits with 0:
//   exit                    the manager asked the program to quit
//   refused <text>          the manager refused to start the update
//   page <code> <text>      the manager asked for the download page
//   none <text>             nothing was handed over (no update offered, or
//                           only logged)
#include "AsTheProgram.h"
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "CaretakerUpdater.h"
#include "DownloadFileCache.h"
#include "HookedSingleton.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "UserSettings.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>

namespace {
void Say(const QString& aLine)
{
    std::printf("%s\n", aLine.toUtf8().constData());
    std::fflush(stdout);
}

QString BundleVersion(const QString& aContents)
{
    QFile file(QDir(aContents).filePath(QStringLiteral("Info.plist")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QRegularExpression version(
        QStringLiteral("<key>CFBundleShortVersionString</key>\\s*<string>([^<]*)</string>"));
    return version.match(QString::fromUtf8(file.readAll())).captured(1);
}

// Runs the event loop until one of the object's signals fires or the time is up.
template <typename Object, typename... Signals>
void WaitFor(const Object* aObject, int aTimeoutMs, Signals... aSignals)
{
    QEventLoop loop;
    (QObject::connect(aObject, aSignals, &loop, &QEventLoop::quit), ...);
    QTimer::singleShot(aTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: UpdateRoadClient <description URL> <Contents folder>\n", stderr);
        return 2;
    }
    const QUrl descriptionUrl(arguments.at(1));
    const QString contents = arguments.at(2);

    // As the program: its names, folders and log.
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    StartAsTheProgram();

    {
        auto* access = new NetworkAccessManager(nullptr);
        QNetworkReply* reply = access->get(QNetworkRequest(descriptionUrl));
        WaitFor(reply, 30000, &QNetworkReply::finished);
        const QString description = QString::fromUtf8(reply->readAll());
        const QString error = reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
        delete reply;

        auto* updater = new CaretakerUpdater(QStringLiteral("en_GB"), BundleVersion(contents), false, nullptr);
        updater->Parse(description);
        auto* cache = new DownloadFileCache(access, SystemConfig::GetUserCachePath(), nullptr);
        if (!error.isEmpty()) {
            Say(QStringLiteral("none the description could not be read: ") + error);
        } else if (!updater->IsUpdateAvailable()) {
            Say(QStringLiteral("none no update is offered"));
        } else {
            cache->StartCache({updater->GetInstallerURL()}, QStringLiteral("CK"), true);
            WaitFor(cache, 60000, &DownloadFileCache::complete, &DownloadFileCache::downloadError,
                    &DownloadFileCache::interrupted, &DownloadFileCache::showRVLDownloadPage);

            // The user starts the update whatever the download's outcome.
            CaretakerManager manager(QStringLiteral("Rovanta Dizidov"));
            CaretakerManagerTestPeer peer(manager);
            peer.NetworkAccess() = access;
            peer.DownloadCache() = cache;
            peer.Updater() = updater;
            peer.Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
            manager.SetApplicationPath(contents);
            QString outcome;
            QObject::connect(&manager, &CaretakerManager::exitApp, [&outcome] { outcome = QStringLiteral("exit"); });
            QObject::connect(&manager, &CaretakerManager::applicationUpdateRefused,
                             [&outcome](const QString& aReason) { outcome = QStringLiteral("refused ") + aReason; });
            QObject::connect(&manager, &CaretakerManager::showRVLDownloadPage,
                             [&outcome](bool, uint aCode, const QString& aText) {
                                 outcome = QStringLiteral("page %1 %2").arg(aCode).arg(aText);
                             });
            manager.StartApplicationUpdate(new UserSettings);
            Say(outcome.isEmpty() ? QStringLiteral("none nothing was handed over") : outcome);
            peer.NetworkAccess() = nullptr;
            peer.DownloadCache() = nullptr;
            peer.Updater() = nullptr;
        }
        delete cache;
        delete updater;
        delete access;
    }
    Logger::StopLogging();
    return 0;
}
