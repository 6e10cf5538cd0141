// One in-dash unit end to end: its card (a real multi-part image) appears as
// a mounted volume on the fake volume table, the device controller's
// in-dash detector reports it, the core manager gets the manager from the
// real plug-in through the device factory, the bundled checker checks the
// card, the identification lands in the record and the status store, and
// the core manager sees identified(true); announced again with that
// identity, the unit is started (StartDevice) and greets with hello().
#include "DetectionFixture.h"
#include "DeviceNavInDashV3Detector.h"
#include "SessionHarness.h"
#include "UnitCard.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

class tst_InDashRoad : public QObject
{
    Q_OBJECT

    DetectionFixture iWorld;

private slots:
    void initTestCase();
    void cardIsCheckedIdentifiedAndGreeted();
};

void tst_InDashRoad::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        QSKIP("no /dev/fuse: this kernel offers no FUSE, so the bundled checker cannot check a multi-part card");
    SessionHarness::InitProcess();
    iWorld.Install();
    iWorld.Reset();
    // The real plug-in in place of the scripted one; the test program's own
    // folder holds the bundled checker (a link to it), as the program's does.
    DeviceNavFactory::GetInstance(nullptr)->SetPluginPath(
        0x1000, QStringLiteral(RD_BUNDLE_DIR "/Contents/PlugIns/libNavDashManager.so"));
    QVERIFY(QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/e2fsck")).isExecutable());
}

void tst_InDashRoad::cardIsCheckedIdentifiedAndGreeted()
{
    SessionHarness h;
    CaretakerManager* c = h.manager.get();
    DeviceStatusInlineServer::GetInstance()->SetSupportedBrands(QStringLiteral("CK"), {QStringLiteral("Kestrin")});

    // The card: the unit's image in parts in the volume's root folder.
    CardImageFixture fixture;
    const QString content = fixture.FilePath(QStringLiteral("content"));
    const QString image = fixture.FilePath(QStringLiteral("card.img"));
    QVERIFY(CardImageFixture::Populate(content, UnitCard::Files()));
    QVERIFY(CardImageFixture::MakeImage(image, 8 << 20, 1024, content));
    const QString volume = iWorld.folders.filePath(QStringLiteral("dash"));
    QCOMPARE(CardImageFixture::Split(image, volume, 3 << 20).size(), 3);

    UnitController controller(true, nullptr);
    connect(&controller, &UnitController::deviceAdded, c, &CaretakerManager::onDeviceArrival);
    connect(&controller, &UnitController::deviceUpdated, c, &CaretakerManager::onDeviceArrival);
    connect(&controller, &UnitController::deviceRemoved, c, &CaretakerManager::onDeviceRemoval);
    controller.Add(new DeviceNavInDashV3Detector);
    controller.StartUnitDetection(nullptr, 42);
    iWorld.Mount(QStringLiteral("dash"), QStringLiteral("/dev/sdd1"));

    QPointer<NavUnitManager> m = h.peer->DeviceManager();
    QVERIFY(m);
    QCOMPARE(m->metaObject()->className(), "NavDashManager");
    QSignalSpy identified(m.data(), &NavUnitManager::identified);
    QSignalSpy hello(m.data(), &NavUnitManager::hello);
    QSignalSpy inDashMessage(c, &CaretakerManager::showInDashV3DeviceMessage);
    QVERIFY(identified.wait(120000));
    QCOMPARE(identified.at(0).at(0).toBool(), true);
    // The core manager's answer to an identified in-dash unit.
    QCOMPARE(inDashMessage.count(), 1);

    // The unit announced again with the identity its card gave: the core
    // manager takes the MUID road and starts the device, which greets at once.
    std::unique_ptr<DeviceNav> known(m->Device().Clone());
    c->onDeviceArrival(*known);
    QCOMPARE(h.peer->DeviceManager(), m.data());
    QCOMPARE(hello.count(), 1);

    QCOMPARE(m->MUID(), QStringLiteral("UNIT42AB"));
    QVERIFY(m->IsDizidovedToCK());
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    QCOMPARE(store->GetRSID(QStringLiteral("UNIT42AB")), QStringLiteral("AB12CD"));
    QCOMPARE(store->GetStatusId(QStringLiteral("UNIT42AB")), QStringLiteral("YWJj"));
    QCOMPARE(store->GetEXT3ImageName(QStringLiteral("UNIT42AB")), QStringLiteral("VORLIX.000"));
    QCOMPARE(store->GetVehicleBrand(store->GetVehicleInfo(m->Device())), QStringLiteral("Kestrin Motors"));
    controller.Stop();
}

QTEST_GUILESS_MAIN(tst_InDashRoad)
#include "tst_InDashRoad.moc"
