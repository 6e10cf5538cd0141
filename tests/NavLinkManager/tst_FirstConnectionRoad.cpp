// A new device's first connection, end to end inside the device-link
// namespace: the core manager started as the program starts it (feed,
// internet test, download cache, status poller), the real protocol-3/4
// device manager with its relay, the device's web server and reverse server
// at 169.254.255.1, and the maker's services on this namespace's loopback,
// which keep the device's jobs until the device says they are installed.
//
// The device asks for its job list before the application has asked for it:
// the relay answers the device 204 (nothing stored to compare with), tells
// the application, which peeks, fetches the package list, caches the package
// and triggers the device; the device then gets its job list and its
// package through the relay, installs, and the services have nothing left.
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DeviceLinkSupport.h"
#include "DeviceNavEthernet.h"
#include "DevicePeer.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebPeer.h"
#include "DownloadFileCache.h"
#include "EtagInfo.h"
#include "FakeKeychain.h"
#include "FeedTestSupport.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "NavLinkManager.h"
#include "PlatformFactory.h"
#include "RelayTargetPolicy.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace
{
const QString kDeviceAddress = QStringLiteral("169.254.255.1");
const QString kMUID = QStringLiteral("ABC123");

// The maker's services: the configuration feed, the internet-test site, the
// device-type service, and the device-status service with one job for the
// device until the device reports it installed.
class Services
{
public:
    Services()
    {
        iServer.setHandler([this](const TestHttpServer::Request& aRequest) { return Answer(aRequest); });
    }
    bool Listen() { return iServer.listen(); }
    QUrl Url(const QString& aPath) const { return iServer.url(aPath); }
    QString Base() const { return iServer.url(QString()).toString(QUrl::StripTrailingSlash); }
    QByteArray Package() const { return iPackage; }
    bool JobsPending() const { return !iInstalled; }
    // Paths asked for, in order ("GET /path?query").
    QStringList Asked() const
    {
        QStringList asked;
        for (const TestHttpServer::Request& request : iServer.requests())
            asked << QString::fromLatin1(request.method + ' ' + request.path);
        return asked;
    }

    QString PeekPath() const { return QStringLiteral("/ck/devicestatus/%1/peek?api=1.0").arg(kMUID); }
    QString JobsPath() const { return QStringLiteral("/ck/devicestatus/%1/jobs").arg(kMUID); }
    QString PackagePath() const { return QStringLiteral("/pkg/map.bin"); }

private:
    TestHttpServer::Response Answer(const TestHttpServer::Request& aRequest)
    {
        const QString path = QString::fromLatin1(aRequest.path);
        using Response = TestHttpServer::Response;
        if (path.startsWith(QLatin1String("/ck/configuration"))) {
            FeedTest::Feed feed;
            feed.url = Url(QStringLiteral("/ck/configuration")).toString();
            feed.serviceBase = Base();
            feed.errorLog = false;
            return Response::ok(feed.Make(), "application/atom+xml");
        }
        if (path == QLatin1String("/site"))
            return Response::ok("up");
        if (path.startsWith(QLatin1String("/ck/devicetype")))
            return Response::ok("<devicetype><name>Road test device</name></devicetype>", "application/xml");
        if (path == PeekPath()) {
            if (iInstalled)
                return Response::withStatus(204);
            Response jobs = Response::ok("<peek jobs=\"1\"/>", "application/xml");
            jobs.headers << qMakePair(QByteArray("ETag"), QByteArray("\"jobs-1\""));
            return jobs;
        }
        if (path == QStringLiteral("/ck/devicestatus/%1/downloads.xml?api=1.0").arg(kMUID))
            return Response::ok("<downloads><url>" + Url(PackagePath()).toEncoded() + "</url></downloads>",
                                "application/xml");
        if (path == PackagePath())
            return Response::ok(iPackage, "application/octet-stream");
        if (path == PackagePath() + QLatin1String(".md5"))
            return Response::ok(QCryptographicHash::hash(iPackage, QCryptographicHash::Md5).toHex());
        if (path == JobsPath() && aRequest.method == "GET") {
            if (iInstalled)
                return Response::ok("<jobs/>", "application/xml");
            return Response::ok("<jobs><job id=\"1\" url=\"" + Url(PackagePath()).toEncoded() + "\"/></jobs>",
                                "application/xml");
        }
        if (path == JobsPath() + QLatin1String("/1") && aRequest.method == "POST") {
            iInstalled = aRequest.body.contains("installed");
            return Response::withStatus(204);
        }
        return Response::withStatus(404);
    }

    TestHttpServer iServer;
    QByteArray iPackage = DevicePeer::pattern(300000);
    bool iInstalled = false;
};

// A request the device sends through its relay, and the answer it got.
QByteArray ThroughRelay(DevicePeer& aReverse, int aLink, const QByteArray& aRequest, int aAnswerSize = 0)
{
    QJsonObject script = DevicePeer::request(aRequest);
    if (aAnswerSize > 0)
        script.insert(QStringLiteral("read"), QJsonObject{{QStringLiteral("until"), aAnswerSize}});
    if (!aReverse.queue({script}) || !aReverse.sendControl(QByteArray(1, '\x01')))
        return QByteArray();
    return DevicePeer::received(aReverse.waitForClosed(aLink, 30000));
}

// The device's progress (API 2.0: a full "progress" document, or a
// "progressupdate" one of the same session) with its one job.
QString Progress(const char* aRoot, const char* aState, const char* aResult, const char* aJobStatus,
                 int aJobStatusCode)
{
    return QStringLiteral("<%1 xmlns=\"http://www.vorlix.com/ns/device/2.0\" deviceid=\"%2\" "
                          "devicestatuschanged=\"1\" sessionid=\"7\" progress=\"%3\" progressstate=\"%4\" "
                          "result=\"%5\"><jobs><job id=\"1\" jobstatus=\"%6\" jobstatuscode=\"%7\" "
                          "progress=\"%3\"><context type=\"map\">Road</context></job></jobs></%1>")
        .arg(QLatin1String(aRoot), kMUID)
        .arg(aJobStatusCode == 0 ? 4000 : 10000)
        .arg(QLatin1String(aState), QLatin1String(aResult), QLatin1String(aJobStatus))
        .arg(aJobStatusCode);
}

// The device's answers to the status poller from now on.
bool SetProgress(DeviceWebPeer& aWeb, const char* aState, const char* aResult, const char* aJobStatus, int aCode)
{
    return aWeb.SetDefault(QStringLiteral("/mpnd/progress"),
                           {{QStringLiteral("body"), Progress("progress", aState, aResult, aJobStatus, aCode)}})
           && aWeb.SetDefault(QStringLiteral("/mpnd/progressupdate"),
                              {{QStringLiteral("body"), Progress("progressupdate", aState, aResult, aJobStatus, aCode)}});
}

QByteArray Get(const QUrl& aUrl)
{
    return "GET " + aUrl.toEncoded() + " HTTP/1.1\r\nHost: " + aUrl.authority().toLatin1()
           + "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
}
} // namespace

class tst_FirstConnectionRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newDeviceGetsItsPackages();

private:
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<RelayTargetPolicy::Scoped> iPolicy;
    Platform::FakeKeychain iKeychain;
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainInstalled;
};

void tst_FirstConnectionRoad::initTestCase()
{
    const QByteArray missing = DeviceNetnsMissing();
    if (!missing.isEmpty())
        QSKIP(missing.constData());
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    DeviceNav::RegisterMetaTypes();
    // The services are on this namespace's loopback.
    iPolicy.reset(new RelayTargetPolicy::Scoped([](const QHostAddress& aAddress) { return aAddress.isLoopback(); }));
    iKeychainInstalled = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
    FeedTest::UseOneUsableInterface();
}

void tst_FirstConnectionRoad::newDeviceGetsItsPackages()
{
    QElapsedTimer clock;
    clock.start();
    Services services;
    QVERIFY(services.Listen());
    DeviceWebPeer web;
    QVERIFY2(web.StartOnAllAddresses(80), qPrintable(web.ErrorText()));
    DevicePeer reverse;
    QVERIFY2(reverse.start(kDeviceAddress), qPrintable(reverse.errorText()));

    // The program's start for a new user: the shipped feed address, nothing
    // else in prefs.ini but the local internet-test site, the device's
    // reverse port and the application's own periodic check set far off, so
    // that only the device's notice makes the application ask for the jobs
    // (at its production interval of 100 ms the check would ask right after
    // the hello, before the device). Production timings otherwise.
    FeedTest::Folder folder(services.Url(QStringLiteral("/ck/configuration")), services.Url(QStringLiteral("/site")));
    {
        IniFile prefs(SystemConfig::GetPrefsIniPath());
        prefs.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), QString::number(reverse.reversePort()));
        prefs.SetKeyValue(QStringLiteral("App"), QStringLiteral("ShortIntervalUpdate"), QStringLiteral("3600000"));
    }
    CaretakerManager manager(QStringLiteral("Rovanta Dizidov"));
    QList<ApplicationState> states;
    QStringList steps; // what the user sees, with the time it shows up
    connect(&manager, &CaretakerManager::applicationStateChanged, this, [&](ApplicationState aState) {
        if (!states.isEmpty() && states.last() == aState)
            return;
        states << aState;
        steps << QStringLiteral("%1 ms %2").arg(clock.elapsed()).arg(CaretakerManager::ApplicationStateToString(aState));
    });
    auto seen = [&](ApplicationState aState) { return states.contains(aState); };
    CaretakerManager::Factory factory;
    factory.deviceManager = [](const DeviceNav& aDevice, QObject* aParent) -> NavUnitManager* {
        return new NavLinkManager(aDevice, aParent);
    };
    manager.SetFactory(factory);
    QVERIFY(manager.ReadPreferences());
    CaretakerManagerTestPeer peer(manager);
    // Stopped as the program stops it, also when a check fails.
    struct Stopping
    {
        CaretakerManager& manager;
        ~Stopping() { manager.Stop(); }
    } stopping{manager};
    manager.Start();
    QTRY_VERIFY_WITH_TIMEOUT(manager.Configuration(), 20000);
    steps << QStringLiteral("%1 ms configuration feed read").arg(clock.elapsed());

    // The device is plugged in for the first time: the hello, and a
    // trigger, though nothing is known of its jobs yet (the first check after
    // a start with a new feed environment sends no peek).
    DeviceNavEthernet device(DeviceNav(kMUID.toStdWString(), L"usb-1", 0x7E2D, 0x564C));
    device.SetState(Dizidoved);
    DeviceStatusInlineServer::GetInstance()->SetIPAddress(device, kDeviceAddress);
    manager.onDeviceArrival(device);
    NavUnitManager* m = peer.DeviceManager();
    QVERIFY(qobject_cast<NavLinkManager*>(m));
    QSignalSpy triggered(m, &NavUnitManager::trigger);
    QVERIFY(triggered.wait(20000));
    steps << QStringLiteral("%1 ms hello and first trigger answered").arg(clock.elapsed());
    QVERIFY2(!services.Asked().contains(QStringLiteral("GET ") + services.PeekPath()),
             qPrintable(services.Asked().join(QLatin1String(", "))));
    QVERIFY(reverse.wait(QStringLiteral("control"), QJsonObject(), 20000).value(QStringLiteral("ok")).toBool());

    // The triggered device asks for its job list through the relay. The
    // application has not asked yet: nothing is stored to compare with, the
    // device gets 204 and the application is told.
    steps << QStringLiteral("%1 ms device asks for its job list").arg(clock.elapsed());
    const QByteArray first = ThroughRelay(reverse, 0, Get(services.Url(services.PeekPath())));
    QVERIFY2(first.startsWith("HTTP/1.1 204 No Content\r\n"), first.left(300));

    // The application peeks, fetches the package list, caches the package
    // and triggers the device again.
    QTRY_COMPARE_WITH_TIMEOUT(triggered.count(), 2, 60000);
    steps << QStringLiteral("%1 ms second trigger answered").arg(clock.elapsed());
    const QString peek = QStringLiteral("GET ") + services.PeekPath();
    const QString package = QStringLiteral("GET ") + services.PackagePath();
    QCOMPARE(services.Asked().count(peek), 2); // the device's, then the application's
    QVERIFY(services.Asked().contains(QStringLiteral("GET /ck/devicestatus/%1/downloads.xml?api=1.0").arg(kMUID)));
    QCOMPARE(services.Asked().count(package), 1);
    QVERIFY(seen(ContactingVorlix) && seen(BusyCaching));
    QCOMPARE(manager.State(), WaitOnStartInstall);
    QCOMPARE(EtagInfo::GetInstance()->GetETag(), QByteArray("\"jobs-1\""));

    // The device asks again: the application's answer agrees, and passes.
    // Its job list comes from the services, its package from the cache.
    steps << QStringLiteral("%1 ms device asks again").arg(clock.elapsed());
    const QByteArray second = ThroughRelay(reverse, 1, Get(services.Url(services.PeekPath())));
    QVERIFY2(second.startsWith("HTTP/1.1 200"), second.left(300));
    const QByteArray jobs = ThroughRelay(reverse, 2, Get(services.Url(services.JobsPath())));
    QVERIFY2(jobs.contains("<job id=\"1\""), jobs.left(300));
    const QByteArray fetched =
        ThroughRelay(reverse, 3, Get(services.Url(services.PackagePath())), services.Package().size());
    QVERIFY2(fetched.startsWith("HTTP/1.1 200"), fetched.left(300));
    QVERIFY(fetched.endsWith(services.Package()));
    QCOMPARE(services.Asked().count(package), 1);
    steps << QStringLiteral("%1 ms device has its job list and package").arg(clock.elapsed());

    // The device installs (its progress as the status poller reads it),
    // tells the services, and is done.
    QVERIFY(SetProgress(web, "busy", "", "started", 0));
    QTRY_COMPARE_WITH_TIMEOUT(manager.State(), BusyInstalling, 20000);
    steps << QStringLiteral("%1 ms device installing").arg(clock.elapsed());
    QJsonObject report = DevicePeer::request(
        "POST " + services.Url(services.JobsPath() + QStringLiteral("/1")).toEncoded() + " HTTP/1.1\r\nHost: "
        + services.Url(QString()).authority().toLatin1()
        + "\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\ninstalled");
    // The answer has no body: the device reads its head and closes the link.
    report.insert(QStringLiteral("steps"), QJsonArray{report.value(QStringLiteral("steps")).toArray().at(0),
                                                      QJsonObject{{QStringLiteral("read_head"), true}},
                                                      QJsonObject{{QStringLiteral("close"), true}}});
    QVERIFY(reverse.queue({report}));
    QVERIFY(reverse.sendControl(QByteArray(1, '\x01')));
    const QByteArray reported = DevicePeer::received(reverse.waitForClosed(4, 30000));
    QVERIFY2(reported.startsWith("HTTP/1.1 204"), reported.left(300));
    QVERIFY(!services.JobsPending());
    QVERIFY(SetProgress(web, "idle", "success", "finished", 10000));
    QTRY_COMPARE_WITH_TIMEOUT(manager.State(), InstallCompleted, 20000);
    steps << QStringLiteral("%1 ms install completed").arg(clock.elapsed());
    QVERIFY(!peer.JobsWaitingOnODS());

    // The device's next look finds nothing, and the relay passes that on.
    const QByteArray after = ThroughRelay(reverse, 5, Get(services.Url(services.PeekPath())));
    QVERIFY2(after.startsWith("HTTP/1.1 204"), after.left(300));
    QCOMPARE(services.Asked().count(peek), 4);

    qInfo().noquote() << "\n  " + steps.join(QLatin1String("\n  "));
}

QTEST_MAIN(tst_FirstConnectionRoad)
#include "tst_FirstConnectionRoad.moc"
