// One device's road end to end, inside the device-link namespace: the device
// at 169.254.255.1 (its web server on port 80, its reverse server at a free
// port named in the preferences), the relay worker on its thread, the hello,
// the trigger, the device fetching its package through the relay from the
// real download cache (filled from nginx first), the link ping and the stop.
#include "CacheTestSetup.h"
#include "DeviceLinkSupport.h"
#include "DeviceNavEthernet.h"
#include "DevicePeer.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebPeer.h"
#include "HookedSingleton.h"
#include "LogCapture.h"
#include "ManagerDriver.h"
#include "NginxServer.h"
#include "RelayTargetPolicy.h"
#include "SingletonHook.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

namespace
{
const QString kDeviceAddress = QStringLiteral("169.254.255.1");
}

class tst_NavLinkEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void helloTriggerPackageAndStop();

private:
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    std::unique_ptr<RelayTargetPolicy::Scoped> iPolicy;
    std::unique_ptr<CacheTestSetup> iSetup;
    std::unique_ptr<NginxServer> iNginx;
    DownloadFileCache* iCache = nullptr;
    QByteArray iPackage;
};

void tst_NavLinkEndToEnd::initTestCase()
{
    const QByteArray missing = DeviceNetnsMissing();
    if (!missing.isEmpty())
        QSKIP(missing.constData());
    if (!NginxServer::isAvailable())
        QSKIP("nginx is not installed");
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    iLog.reset(new LogCapture);
    DeviceNav::RegisterMetaTypes();
    // The test's package server is on this namespace's loopback.
    iPolicy.reset(new RelayTargetPolicy::Scoped([](const QHostAddress& aAddress) { return aAddress.isLoopback(); }));
    iSetup.reset(new CacheTestSetup);
    QVERIFY(iSetup->IsValid());
    iNginx.reset(new NginxServer);
    iPackage = DevicePeer::pattern(200000);
    iNginx->addFile(QStringLiteral("index.html"), "up");
    iNginx->addFile(QStringLiteral("pkg/map.bin"), iPackage);
    QVERIFY2(iNginx->start(), qPrintable(iNginx->errorText()));
    iSetup->SetInternetSite(iNginx->url(QStringLiteral("/index.html")));
    iCache = iSetup->NewCache(QStringLiteral("cache"));
    iCache->StartCache({iNginx->url(QStringLiteral("/pkg/map.bin")).toString()}, QStringLiteral("ABC123"), false);
    QVERIFY(CacheTestSetup::WaitForComplete(iCache, 60000));
}

void tst_NavLinkEndToEnd::cleanupTestCase()
{
    delete iCache;
    iCache = nullptr;
    iNginx.reset();
    iSetup.reset();
}

void tst_NavLinkEndToEnd::helloTriggerPackageAndStop()
{
    DeviceWebPeer web;
    QVERIFY2(web.StartOnAllAddresses(80), qPrintable(web.ErrorText()));
    DevicePeer reverse;
    QVERIFY2(reverse.start(kDeviceAddress), qPrintable(reverse.errorText()));

    DeviceNavEthernet device(DeviceNav(L"ABC123", L"usb-1", 0x7E2D, 0x564C));
    device.SetState(Dizidoved);
    DeviceStatusInlineServer::GetInstance()->SetIPAddress(device, kDeviceAddress);
    NavLinkManager manager(device);
    NavLinkManager::Timings timings;
    timings.worker.restartDelayMs = 300;
    timings.pingTimeoutMs = 1000;
    manager.SetTimings(timings);
    QVERIFY(manager.IsDeviceReady());
    ManagerDriver driver(manager, reverse.reversePort());
    driver.Start(true, iCache, iSetup->Access());
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QCOMPARE(web.Log().at(0).path, QStringLiteral("/mpnd/settings"));

    manager.SendTrigger(false, false);
    QVERIFY(driver.WaitFor(QStringLiteral("trigger")));

    // The device asks for its package through the relay.
    const QString url = iNginx->url(QStringLiteral("/pkg/map.bin")).toString();
    const QByteArray get = "GET " + url.toLatin1() + " HTTP/1.1\r\nHost: " + iNginx->url().authority().toLatin1()
                           + "\r\nAccept-Encoding: identity\r\n\r\n";
    QJsonObject script = DevicePeer::request(get);
    script.insert(QStringLiteral("read"), QJsonObject{{QStringLiteral("until"), iPackage.size()}});
    QVERIFY(reverse.queue({script}));
    QVERIFY(reverse.sendControl(QByteArray(1, '\x01')));
    const QJsonObject link = reverse.waitForClosed(0, 30000);
    const QByteArray received = DevicePeer::received(link);
    QVERIFY2(received.startsWith("HTTP/1.1 200"), received.left(200));
    QVERIFY(received.endsWith(iPackage));

    // The link ping reaches the device's port 80.
    manager.SendDizidovionPing();
    QVERIFY(driver.WaitFor(QStringLiteral("ping(1)")));

    QVERIFY(manager.StopDevice(false));
    QVERIFY(!manager.RelayThread());
    QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
    web.Stop();
    // With nothing on port 80 the ping answers false.
    manager.SendDizidovionPing();
    QVERIFY(driver.WaitFor(QStringLiteral("ping(0)")));
}

QTEST_GUILESS_MAIN(tst_NavLinkEndToEnd)
#include "tst_NavLinkEndToEnd.moc"
