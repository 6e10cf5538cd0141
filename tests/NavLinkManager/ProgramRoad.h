#pragma once
// One test's program on a device's road inside the device-link namespace
// (RoadTestCase): the maker's services (Services) on this namespace's
// loopback, the device's web server and reverse server at 169.254.255.1,
// and the core manager started as the program starts it (feed, internet
// test, status poller) with the real protocol-3/4 device manager and its
// relay. It keeps what the user sees with the time it shows up, and stops
// the manager as the program stops it, also when a check fails.
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DeviceNavEthernet.h"
#include "DevicePeer.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebPeer.h"
#include "FeedTestSupport.h"
#include "IniFile.h"
#include "NavLinkManager.h"
#include "RoadServices.h"
#include "SystemConfig.h"

#include <QElapsedTimer>
#include <QStringList>

#include <memory>
#include <optional>

namespace FirstRoad
{
const QString kDeviceAddress = QStringLiteral("169.254.255.1");

class ProgramRoad
{
public:
    ProgramRoad() { clock.start(); }
    ~ProgramRoad()
    {
        if (iStarted)
            manager->Stop();
    }

    // The services, the device's web server (every address, port 80) and
    // its reverse server: empty when all of them listen, else what does not.
    QString Listen()
    {
        if (!services.Listen())
            return QStringLiteral("the services do not listen");
        if (!web.StartOnAllAddresses(80))
            return web.ErrorText();
        if (!reverse.start(kDeviceAddress))
            return reverse.errorText();
        return QString();
    }

    // The program's start for a new user: the feed address, nothing else in
    // prefs.ini but the local internet-test site and the device's reverse
    // port; the core manager with the real device manager (with aTimings,
    // else the production ones), its preferences read, started. False when
    // the preferences could not be read (and nothing started).
    bool Start(const std::optional<NavLinkManager::Timings>& aTimings = std::nullopt)
    {
        folder = std::make_unique<FeedTest::Folder>(services.Url(services.FeedPath()),
                                                    services.Url(QStringLiteral("/site")));
        IniFile(SystemConfig::GetPrefsIniPath())
            .SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"),
                         QString::number(reverse.reversePort()));
        manager = std::make_unique<CaretakerManager>(QStringLiteral("Rovanta Dizidov"));
        QObject::connect(manager.get(), &CaretakerManager::applicationStateChanged, manager.get(),
                         [this](ApplicationState aState) {
                             if (!states.isEmpty() && states.last() == aState)
                                 return;
                             states << aState;
                             Step(CaretakerManager::ApplicationStateToString(aState));
                         });
        CaretakerManager::Factory factory;
        factory.deviceManager = [aTimings](const DeviceNav& aDevice, QObject* aParent) -> NavUnitManager* {
            auto* m = new NavLinkManager(aDevice, aParent);
            if (aTimings)
                m->SetTimings(*aTimings);
            return m;
        };
        manager->SetFactory(factory);
        if (!manager->ReadPreferences())
            return false;
        peer = std::make_unique<CaretakerManagerTestPeer>(*manager);
        iStarted = true;
        manager->Start();
        return true;
    }

    // The device (kMUID, its servers at kDeviceAddress) is plugged in; its
    // device manager.
    NavUnitManager* Arrive()
    {
        DeviceNavEthernet device(DeviceNav(kMUID.toStdWString(), L"usb-1", 0x7E2D, 0x564C));
        device.SetState(Dizidoved);
        DeviceStatusInlineServer::GetInstance()->SetIPAddress(device, kDeviceAddress);
        manager->onDeviceArrival(device);
        return peer->DeviceManager();
    }

    // What the user sees (or the test does) now, with the time since the
    // road began.
    void Step(const QString& aWhat)
    {
        steps << QStringLiteral("%1 ms %2").arg(QString::number(clock.elapsed()), aWhat);
    }

    // In the order they are made; the manager goes before what it reports to.
    QElapsedTimer clock;
    Services services;
    DeviceWebPeer web;
    DevicePeer reverse;
    QList<ApplicationState> states; // each change of the application state
    QStringList steps;
    std::unique_ptr<FeedTest::Folder> folder;
    std::unique_ptr<CaretakerManager> manager;
    std::unique_ptr<CaretakerManagerTestPeer> peer;

private:
    bool iStarted = false;
};
} // namespace FirstRoad
