// The application-update check on a real download cache: the installer of a
// newer version is filed under the application's name, an older offer's
// installer goes first (stop, remove, add, in that order), content waiting
// for the device holds back all but a critical update, and without an update
// the installer leaves the cache.
#include "CachedItem.h"
#include "ChecksumFixture.h"
#include "CaretakerUpdater.h"
#include "DownloadFileCache.h"
#include "FeedTestSupport.h"
#include "LogCapture.h"
#include "StatusThread.h"
#include "TestHttpServer.h"

#include <QtTest>

#include <memory>

using namespace FeedTest;

namespace
{
const QString kName = QStringLiteral("Rovanta Dizidov");
const QString kOwner = QStringLiteral("CK");

// The machine the update descriptions are written for.
void Mac1012(QString& aOs, QString& aVersion, QString& aDetails)
{
    aOs = QStringLiteral("MacOSX");
    aVersion = QStringLiteral("10.12");
    aDetails = QStringLiteral("intel_x86_64");
}

QString Description(const QString& aUrl, bool aCritical)
{
    return QStringLiteral("<updates><update os=\"MacOSX\" detail=\"intel\" deployment=\"10.12\" version=\"5.0.0.0\" "
                          "url=\"%1\" %2/></updates>")
        .arg(aUrl.toHtmlEscaped(), aCritical ? QStringLiteral("critical=\"true\"") : QString());
}

// The paths the server was asked for, for failure messages.
QString Paths(const TestHttpServer& aServer)
{
    QStringList paths;
    for (const TestHttpServer::Request& request : aServer.requests())
        paths << QString::fromLatin1(request.path);
    return paths.join(QLatin1Char(' '));
}

// The positions of the texts in the log, in the order given; -1 where one is
// missing or out of order.
int InOrder(const QString& aText, const QStringList& aSteps)
{
    int at = 0;
    for (const QString& step : aSteps) {
        at = aText.indexOf(step, at);
        if (at < 0)
            return -1;
    }
    return at;
}
} // namespace

class tst_CaretakerManagerUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newerVersionIntoAnEmptyCache();
    void olderOfferReplacedWhileCaching();
    void contentWaitingHoldsBackAllButCritical_data();
    void contentWaitingHoldsBackAllButCritical();
    void noUpdateRemovesTheInstaller_data();
    void noUpdateRemovesTheInstaller();
    void completeInstallerIsNotFetchedAgain();

private:
    QString Installer(const QString& aName) const { return iServer.url(QStringLiteral("/%1").arg(aName)).toString(); }
    // Reads a feed whose update description offers aUrl (none when empty).
    int ReadFeed(const QString& aUrl, bool aCritical = false);

    TestHttpServer iServer;
    std::unique_ptr<Folder> iFolder;
    std::unique_ptr<CaretakerManager> iManager;
    DownloadFileCache* iCache = nullptr;
};

void tst_CaretakerManagerUpdateCheck::initTestCase()
{
    QVERIFY(iServer.listen());
    // Installers never finish downloading here: the check's decisions are
    // what is tested, not the download.
    iServer.setDefaultResponse(TestHttpServer::Response::withFault(TestHttpServer::Fault::Stall));
}

void tst_CaretakerManagerUpdateCheck::init()
{
    iFolder.reset(new Folder(iServer.url(QStringLiteral("/ck/configuration")), iServer.url(QStringLiteral("/site"))));
    iManager.reset(new CaretakerManager(kName));
    iFolder->Prepare(*iManager);
    CaretakerManager::Factory factory;
    factory.updater = [](const QString& aLocale, const QString& aVersion, bool aSimulate, QObject* aParent) {
        auto* updater = new CaretakerUpdater(aLocale, aVersion, aSimulate, aParent);
        updater->SetSystemInfoSource(Mac1012);
        return updater;
    };
    iManager->SetFactory(factory);
    CaretakerManagerTestPeer peer(*iManager);
    iCache = new DownloadFileCache(peer.NetworkAccess(), iFolder->Path(QStringLiteral("cache")), iManager.get());
    peer.DownloadCache() = iCache;
    peer.Thread() = new StatusThread(iManager.get());
}

void tst_CaretakerManagerUpdateCheck::cleanup()
{
    iManager->Stop();
    iManager.reset();
    iServer.closeConnections();
    iFolder.reset();
}

int tst_CaretakerManagerUpdateCheck::ReadFeed(const QString& aUrl, bool aCritical)
{
    Feed feed;
    feed.url = iServer.url(QStringLiteral("/ck/configuration")).toString();
    feed.serviceBase = iServer.url(QString()).toString(QUrl::StripTrailingSlash);
    feed.errorLog = false;
    if (!aUrl.isEmpty())
        feed.latestClient = Description(aUrl, aCritical);
    return iManager->ReadConfiguration(feed.Make(), QString());
}

void tst_CaretakerManagerUpdateCheck::newerVersionIntoAnEmptyCache()
{
    LogCapture log;
    log.Text();
    CaretakerManagerTestPeer(*iManager).State() = DeviceIsUpToDate;
    QCOMPARE(ReadFeed(Installer("i.pkg")), 0);
    QVERIFY(iManager->Updater()->IsUpdateAvailable());
    QVERIFY(iCache->HasCachedItemForDevice(kOwner));
    QVERIFY(iCache->GetCachedItem(Installer("i.pkg")));
    const QString text = log.Text();
    QVERIFY(InOrder(text, {QStringLiteral("|CaretakerManager::CheckForUpdates|An update is available"),
                           QStringLiteral("|can start cache 0 or cache entry does not exist 0"),
                           QStringLiteral("|Add installer to cache: ") + Installer("i.pkg")})
            >= 0);
    QVERIFY(!text.contains(QStringLiteral("Remove old installer")));
    QCOMPARE(iManager->State(), DeviceIsUpToDate);
}

void tst_CaretakerManagerUpdateCheck::olderOfferReplacedWhileCaching()
{
    CaretakerManagerTestPeer peer(*iManager);
    peer.State() = DeviceIsUpToDate;
    QCOMPARE(ReadFeed(Installer("old.pkg")), 0);
    QVERIFY(iCache->GetCachedItem(Installer("old.pkg")));
    peer.Thread()->SetIsCaching(true);
    peer.State() = BusyCaching;

    LogCapture log;
    log.Text();
    QCOMPARE(ReadFeed(Installer("new.pkg")), 0);
    const QString text = log.Text();
    QVERIFY2(InOrder(text, {QStringLiteral("|Caching in progress so stop, will resume after installer has been removed"),
                            QStringLiteral("|DownloadFileCache::Stop|"),
                            QStringLiteral("|Remove old installer from cache"),
                            QStringLiteral("|Add installer to cache: ") + Installer("new.pkg")})
                 >= 0,
             "stop, remove, add");
    QVERIFY(iCache->GetCachedItem(Installer("new.pkg")));
    QVERIFY(!peer.Thread()->IsCaching());
    QCOMPARE(iManager->State(), BusyCaching); // left to the cache's own signals
}

void tst_CaretakerManagerUpdateCheck::contentWaitingHoldsBackAllButCritical_data()
{
    QTest::addColumn<bool>("critical");
    QTest::newRow("regular update: ignored") << false;
    QTest::newRow("critical update: goes on") << true;
}

void tst_CaretakerManagerUpdateCheck::contentWaitingHoldsBackAllButCritical()
{
    QFETCH(bool, critical);
    LogCapture log;
    log.Text();
    CaretakerManagerTestPeer(*iManager).State() = ItemsToInstall;
    QCOMPARE(ReadFeed(Installer("i.pkg"), critical), 0);
    QCOMPARE(log.Text().contains(QStringLiteral("|CaretakerManager::CheckForUpdates|Update ignored")), !critical);
    QCOMPARE(iCache->HasCachedItemForDevice(kOwner), critical);
}

void tst_CaretakerManagerUpdateCheck::noUpdateRemovesTheInstaller_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("stopped");
    QTest::newRow("automatic caching") << int(BusyAutoCaching) << true;
    QTest::newRow("caching") << int(BusyCaching) << true;
    QTest::newRow("up to date") << int(DeviceIsUpToDate) << false;
}

void tst_CaretakerManagerUpdateCheck::noUpdateRemovesTheInstaller()
{
    QFETCH(int, state);
    QFETCH(bool, stopped);
    CaretakerManagerTestPeer peer(*iManager);
    peer.State() = DeviceIsUpToDate;
    QCOMPARE(ReadFeed(Installer("i.pkg")), 0);
    QVERIFY(iCache->HasCachedItemForDevice(kOwner));
    peer.State() = ApplicationState(state);

    LogCapture log;
    log.Text();
    QCOMPARE(ReadFeed(QString()), 0); // the feed offers no update any more
    const QString text = log.Text();
    QVERIFY(!iCache->HasCachedItemForDevice(kOwner));
    QCOMPARE(text.contains(QStringLiteral("|Caching in progress so stop, will resume if necessaray")), stopped);
    QCOMPARE(iManager->State(), stopped ? UnknownState : DeviceIsUpToDate);
    QVERIFY(text.contains(QStringLiteral("|CaretakerManager::CheckForUpdates|Remove installer from cache if present")));
    QCOMPARE(text.contains(QStringLiteral("|CaretakerManager::CheckApplicationStatus|")), stopped);
}

// Once the installer is in the cache whole, later checks of the same feed
// download nothing: the updater is marked complete and the state is derived.
void tst_CaretakerManagerUpdateCheck::completeInstallerIsNotFetchedAgain()
{
    // The installer with its checksum file (made by split and md5sum).
    const QString contentPath = iFolder->Path(QStringLiteral("done.pkg"));
    QVERIFY(ChecksumFixture::WriteContent(contentPath, 300 * 1024));
    const QByteArray md5x = ChecksumFixture::MakeMd5x(contentPath, 64 * 1024);
    QVERIFY(!md5x.isEmpty());
    iServer.setResponse(QStringLiteral("/done.pkg"), TestHttpServer::Response::ok(Read(contentPath), "application/octet-stream"));
    iServer.setResponse(QStringLiteral("/done.pkg.md5x"), TestHttpServer::Response::ok(md5x, "text/plain"));
    const QString url = Installer(QStringLiteral("done.pkg"));
    CaretakerManagerTestPeer peer(*iManager);
    peer.State() = DeviceIsUpToDate;
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    QCOMPARE(ReadFeed(url), 0);
    QVERIFY2(complete.wait(10000), qPrintable(Paths(iServer)));
    CachedItem* item = iCache->GetCachedItem(url);
    QVERIFY(item);
    QVERIFY(item->IsComplete());
    QCOMPARE(item->StatusCode(), 200);
    QVERIFY(!iManager->Updater()->IsComplete());

    for (int check = 0; check < 3; ++check) {
        iServer.clearRequests();
        LogCapture log;
        log.Text();
        QCOMPARE(ReadFeed(url), 0);
        QVERIFY(iManager->Updater()->IsComplete());
        const QString text = log.Text();
        QVERIFY(text.contains(QStringLiteral("|can start cache 0 or cache entry does not exist 1")));
        QVERIFY(!text.contains(QStringLiteral("|Add installer to cache")));
        QVERIFY(!iCache->IsBusy(QString()));
        QTest::qWait(100);
        for (const TestHttpServer::Request& request : iServer.requests())
            QVERIFY2(!request.path.startsWith("/done.pkg"), request.path.constData());
        QCOMPARE(iCache->GetCachedItem(url), item);
    }
    QCOMPARE(iManager->State(), UpdateAvailable);
}

QTEST_GUILESS_MAIN(tst_CaretakerManagerUpdateCheck)
#include "tst_CaretakerManagerUpdateCheck.moc"
