// Device arrival, detection poll and removal, and SetDevice: the device
// manager made by the device factory from the scripted plug-ins, its wiring,
// update versus replacement, the retired managers and their goodbye, and the
// application state after a device disconnected.
#include "LogCapture.h"
#include "Logger.h"
#include "DownloadFileCache.h"
#include "PerfInfo.h"
#include "SessionHarness.h"

#include <QPointer>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QtTest>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Gives lower-case hexadecimal without a 0x prefix, so 0x564C becomes "564c". The tests build the
// expected report ids from it, and those are compared letter by letter.
QString Hex(unsigned long aValue)
{
    return QString::number(aValue, 16);
}
} // namespace

// Each test builds its own SessionHarness, feeds it device records through SetDevice,
// onDeviceArrival or onDeviceRemoval, and then compares three things: the calls that the scripted
// manager logged, the signals that the core manager sent, and the inner state reached through
// h.peer. Signals that a real device would cause are emitted by hand on the scripted manager. QTRY
// checks are used where the outcome needs the event loop, such as a deletion or the detection
// poll.
class tst_CaretakerManagerDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { SessionHarness::InitProcess(); }
    // Qt Test runs init before each test function and again before each data row. Defaults set for
    // a product, such as ready=false, therefore do not leak into the next row.
    void init() { ScriptedDevice::ClearDefaults(); }

    void newDeviceIsMadeByItsPluginAndStarted();
    void startPreferences_data();
    void startPreferences();
    void sameDeviceIsUpdatedNotReplaced_data();
    void sameDeviceIsUpdatedNotReplaced();
    void replacedManagerWaitsForItsGoodbye();
    void secondReplacementKeepsBothRetiredManagers();
    void managerThatWasStoppedIsDeletedAtOnce();
    void everyConnectionCarriesItsSignal();
    void missingPluginLeavesNoDevice_data();
    void missingPluginLeavesNoDevice();
    void massStorageDeviceShowsItsMessageOnce();
    void invalidMuidDoesNotDisplaceConnectedDevice();
    void disconnectedDeviceSettlesTheState_data();
    void disconnectedDeviceSettlesTheState();

    void secondValidDeviceIsNotTaken();
    void invalidMuidArrivalIsTriedAndReverted();
    void pollGivesUpAfterItsLimit_data();
    void pollGivesUpAfterItsLimit();
    void pollEndsWhenTheDeviceIsReady();
    void incorrectServiceIsUnresponsiveAtOnce();
    void dhcpRenewalsPerConnection();
    void removalOfRebootingDeviceKeepsManagerAndState();
    void removalOfAnotherDeviceOnlyLogs();
    void goodbyeRoad();
    void possibleDeviceInterface();
};

// Follows one record from SetDevice through to the traces it leaves: the manager object, the
// stored preferences, the thread's flag and the performance line.
void tst_CaretakerManagerDevice::newDeviceIsMadeByItsPluginAndStarted()
{
    SessionHarness h;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000);
    // The clock is frozen so that the stored date can be compared exactly. The same 1800000000
    // seconds must come back both as preference text and from LastDizidovionDate.
    h.manager->SetClock([now]() { return now; });
    auto record = h.Record(QStringLiteral("AB12cd"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    // The address is entered before SetDevice because the PerfInfo text checked further down must
    // already carry it next to the MUID.
    DeviceStatusInlineServer::GetInstance()->SetIPAddress(*record, QStringLiteral("169.254.255.1"));
    h.manager->SetDevice(*record);

    NavUnitManager* m = h.peer->DeviceManager();
    QVERIFY(m);
    QCOMPARE(m->metaObject()->className(), "ScriptedNavUnitManager");
    QCOMPARE(m->parent(), h.manager.get());
    ScriptedDevice device(m);
    // The whole call list is compared, not a filtered one, so an extra UpdateDevice or SetState
    // while the manager is being made would fail here.
    QCOMPARE(device.Calls(), QStringList{QStringLiteral("StartDevice(proxy=0, cache=0)")});
    QCOMPARE(h.Pref("LastDizidovedDevice", "MUID"), QStringLiteral("AB12cd"));
    // The product id is stored in decimal: 0x564C is 22092.
    QCOMPARE(h.Pref("LastDizidovedDevice", "ProductId"), QStringLiteral("22092"));
    // The date's key uses the MUID in upper case, AB12cd becoming AB12CD, while the MUID
    // preference above keeps the letters as they were reported. Both spellings matter to whoever
    // reads the preferences back.
    QCOMPARE(h.Pref("LastDizidovedDevice", "AB12CD.LastDizidovionDate"), QStringLiteral("1800000000"));
    QCOMPARE(h.peer->LastDizidovionDate(), now);
    QVERIFY(h.peer->Thread()->IsDeviceDizidoved());
    QVERIFY(PerfInfo::GetInstance()->toString().startsWith(QStringLiteral("MUID:AB12cd;IP:169.254.255.1;")));
    // SetDevice alone leaves the application state at UnknownState, although the device has been
    // started.
    QCOMPARE(h.manager->State(), UnknownState);
}

// Each row gives two preference texts and the cache switch, then the StartDevice call and the
// manager state that must follow from them. An empty text means that the preference is not written
// at all.
void tst_CaretakerManagerDevice::startPreferences_data()
{
    QTest::addColumn<QString>("useProxy");
    QTest::addColumn<QString>("forcedWait");
    QTest::addColumn<bool>("cacheEnabled");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("deviceState");

    QTest::newRow("proxy exactly true") << QStringLiteral("true") << QString() << true
                                        << QStringLiteral("StartDevice(proxy=1, cache=1)") << int(Dizidoving);
    // The proxy preference is compared with its letter case: "true" gives proxy=1, "True" gives
    // proxy=0.
    QTest::newRow("proxy True is not true") << QStringLiteral("True") << QString() << true
                                            << QStringLiteral("StartDevice(proxy=0, cache=1)") << int(Dizidoving);
    QTest::newRow("caching disabled") << QString() << QString() << false
                                      << QStringLiteral("StartDevice(proxy=0, cache=0)") << int(Dizidoving);
    // Unlike the proxy preference, this one is accepted in upper case. The manager then ends in
    // WaitOnMUID instead of keeping the record's state.
    QTest::newRow("forced wait on MUID") << QString() << QStringLiteral("TRUE") << true
                                         << QStringLiteral("StartDevice(proxy=0, cache=1)") << int(WaitOnMUID);
    // A non-empty text is not enough to force the wait: "yes" behaves as if nothing were set.
    QTest::newRow("forced wait other text") << QString() << QStringLiteral("yes") << true
                                            << QStringLiteral("StartDevice(proxy=0, cache=1)") << int(Dizidoving);
}

void tst_CaretakerManagerDevice::startPreferences()
{
    QFETCH(QString, useProxy);
    QFETCH(QString, forcedWait);
    QFETCH(bool, cacheEnabled);
    QFETCH(QString, start);
    QFETCH(int, deviceState);
    SessionHarness h;
    LogCapture log;
    // A cache object is supplied in every row, so the cache=0 of the "caching disabled" row can
    // come only from the CacheEnabled switch set next.
    h.peer->DownloadCache() =
        new DownloadFileCache(h.peer->NetworkAccess(), h.dir.filePath(QStringLiteral("cache")), h.manager.get());
    h.peer->CacheEnabled() = cacheEnabled;
    if (!useProxy.isEmpty())
        h.SetPref("Environment", "UseProxyForPND", useProxy);
    if (!forcedWait.isEmpty())
        h.SetPref("Environment", "ForcedWaitOnMUID", forcedWait);
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    log.Text();
    h.manager->SetDevice(*record);
    ScriptedDevice device = h.Scripted();
    // The list is filtered because other calls may be logged as well, depending on the row. There
    // must still be exactly one StartDevice.
    QCOMPARE(device.Calls().filter("StartDevice"), QStringList{start});
    QCOMPARE(int(device.manager->State()), deviceState);
    // The name is looked up only without the forced wait.
    QCOMPARE(log.Text().contains(QStringLiteral("SendDeviceNameRequest|sending request to")),
             deviceState == int(Dizidoving));
}

// The same device (MUID ignoring case and product id, or a pending device
// exception) updates the manager; anything else replaces it.
void tst_CaretakerManagerDevice::sameDeviceIsUpdatedNotReplaced_data()
{
    QTest::addColumn<QString>("secondMUID");
    QTest::addColumn<int>("secondProduct");
    QTest::addColumn<bool>("exceptionPending");
    QTest::addColumn<bool>("replaced");

    // The first record is always AB12cd with product 0x564C, so the rows change one thing at a
    // time. The last row has a foreign MUID, yet the pending exception makes it count as the same
    // device.
    QTest::newRow("same MUID") << QStringLiteral("AB12cd") << 0x564C << false << false;
    QTest::newRow("MUID in other letter case") << QStringLiteral("ab12CD") << 0x564C << false << false;
    QTest::newRow("other MUID") << QStringLiteral("EF56") << 0x564C << false << true;
    QTest::newRow("other product") << QStringLiteral("AB12cd") << 0x5A01 << false << true;
    QTest::newRow("other MUID with a pending exception") << QStringLiteral("EF56") << 0x564C << true << false;
}

void tst_CaretakerManagerDevice::sameDeviceIsUpdatedNotReplaced()
{
    QFETCH(QString, secondMUID);
    QFETCH(int, secondProduct);
    QFETCH(bool, exceptionPending);
    QFETCH(bool, replaced);
    SessionHarness h;
    // The default must be set before SetDevice makes the manager, because no scripted object
    // exists yet that could be changed directly.
    ScriptedDevice::Defaults(0x564C)->setProperty("ready", false);
    auto first = h.Record(QStringLiteral("AB12cd"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    h.manager->SetDevice(*first);
    QPointer<NavUnitManager> m = h.peer->DeviceManager();
    QVERIFY(m);
    ScriptedDevice device(m);
    // The exception is set on the first manager, since it is the present manager, not the new
    // record, that decides whether a foreign MUID is taken as an update.
    device.Set("exceptionPending", exceptionPending);
    device.ClearCalls();

    // The path differs from the first record's in every row, so the rows that expect an update
    // also show that a new path alone does not replace the manager.
    auto second = h.Record(secondMUID, QStringLiteral("usb2"), secondProduct, Dizidoving);
    // Reported every few seconds while polled: never a new manager for the
    // same device.
    for (int i = 0; i < 3; ++i)
        h.manager->SetDevice(*second);

    QCOMPARE(h.peer->DeviceManager() != m.data(), replaced);
    if (replaced)
    {
        QCOMPARE(h.peer->OldDeviceManager(), m.data());
        // SetDevice ran three times but the old manager is stopped once: the first call replaces
        // it, and the two after it meet a manager that already fits the record.
        QCOMPARE(device.Calls().filter("StopDevice"), QStringList{QStringLiteral("StopDevice(1)")});
    }
    else
        QCOMPARE(device.Calls().filter("UpdateDevice").size(), 3);
}

// StopDevice succeeds here, so the replaced manager has to outlive the switch until its goodbye
// arrives. It is kept in OldDeviceManager meanwhile and must be gone afterwards, while the new
// manager stays.
void tst_CaretakerManagerDevice::replacedManagerWaitsForItsGoodbye()
{
    SessionHarness h;
    auto first = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    auto second = h.Record(QStringLiteral("CD34"), QStringLiteral("usb2"), 0x564C, Dizidoving);
    h.manager->SetDevice(*first);
    // QPointer turns null by itself when the object is destroyed, which lets the test watch the
    // deletion without touching freed memory.
    QPointer<NavUnitManager> old = h.peer->DeviceManager();
    h.manager->SetDevice(*second);
    QVERIFY(h.peer->DeviceManager() && h.peer->DeviceManager() != old);
    QCOMPARE(h.peer->OldDeviceManager(), old.data());
    // It was given the new record's state before it was stopped.
    QCOMPARE(ScriptedDevice(old).Calls().mid(ScriptedDevice(old).Calls().size() - 2),
             (QStringList{QStringLiteral("SetState(2)"), QStringLiteral("StopDevice(1)")}));

    QSignalSpy goodbye(h.manager.get(), &CaretakerManager::goodbye);
    // Emitted by hand in place of the device's answer. The core manager must both pass the goodbye
    // on once and let go of the retired manager.
    emit old->goodbye();
    QCOMPARE(goodbye.count(), 1);
    QVERIFY(!h.peer->OldDeviceManager());
    // The slot is cleared at once, but the object may be destroyed only when the event loop runs,
    // hence the waiting check.
    QTRY_VERIFY(old.isNull());
    QVERIFY(h.peer->DeviceManager());
}

// A second replacement before the first goodbye: each retired manager is
// released by its own goodbye, and the rest by ReleaseRetiredDeviceManagers.
void tst_CaretakerManagerDevice::secondReplacementKeepsBothRetiredManagers()
{
    SessionHarness h;
    QList<QPointer<NavUnitManager>> managers;
    // Three devices mean two replacements. Afterwards managers[2] is current, managers[1] is in
    // OldDeviceManager, and managers[0] has been moved from there to the retired list.
    for (const char* muid : {"AB12", "CD34", "EF56"})
    {
        auto record = h.Record(QLatin1String(muid), QStringLiteral("usb-") + QLatin1String(muid), 0x564C, Dizidoving);
        h.manager->SetDevice(*record);
        managers << h.peer->DeviceManager();
    }
    QCOMPARE(h.peer->OldDeviceManager(), managers[1].data());
    QCOMPARE(h.peer->RetiredDeviceManagers(), QList<NavUnitManager*>{managers[0].data()});

    // The goodbyes may arrive in any order, so the sender decides which manager goes. The older
    // one leaves the list here while managers[1] must stay untouched in its slot.
    emit managers[0]->goodbye();
    QTRY_VERIFY(managers[0].isNull());
    QVERIFY(!managers[1].isNull());
    QCOMPARE(h.peer->OldDeviceManager(), managers[1].data());
    QVERIFY(h.peer->RetiredDeviceManagers().isEmpty());

    // A fourth device, then shutting down releases what still waits.
    auto fourth = h.Record(QStringLiteral("GH78"), QStringLiteral("usb4"), 0x564C, Dizidoving);
    h.manager->SetDevice(*fourth);
    // The fourth device pushes managers[2] into OldDeviceManager and managers[1] into the list, so
    // one entry is expected, not two.
    QCOMPARE(h.peer->RetiredDeviceManagers().size(), 1);
    // Releases both waiting managers without a goodbye from either. The current manager is not
    // part of this and must survive.
    h.manager->ReleaseRetiredDeviceManagers();
    QVERIFY(!h.peer->OldDeviceManager());
    QTRY_VERIFY(managers[1].isNull() && managers[2].isNull());
    QVERIFY(h.peer->DeviceManager());

    // Two more replacements, then Stop: the current manager, the replaced one
    // and the one parked before it are all released.
    managers << h.peer->DeviceManager();
    // The fourth device's manager has index 3, so these two become 4 and 5. After the loop 3 is
    // parked in the list, 4 is the replaced one and 5 is current, which puts one manager in each
    // place that Stop has to empty.
    for (const char* muid : {"IJ90", "KL12"})
    {
        auto record = h.Record(QLatin1String(muid), QStringLiteral("usb-") + QLatin1String(muid), 0x564C, Dizidoving);
        h.manager->SetDevice(*record);
        managers << h.peer->DeviceManager();
    }
    QCOMPARE(h.peer->RetiredDeviceManagers().size(), 1);
    QVERIFY(h.peer->OldDeviceManager());
    h.manager->Stop();
    QVERIFY(!h.peer->DeviceManager() && !h.peer->OldDeviceManager());
    QVERIFY(h.peer->RetiredDeviceManagers().isEmpty());
    QTRY_VERIFY(managers[3].isNull() && managers[4].isNull() && managers[5].isNull());
}

void tst_CaretakerManagerDevice::managerThatWasStoppedIsDeletedAtOnce()
{
    SessionHarness h;
    // With stopResult false, StopDevice reports that no goodbye will follow. Keeping the manager
    // would then mean waiting for a signal that does not come, so it must be released without
    // passing through OldDeviceManager.
    ScriptedDevice::Defaults(0x564C)->setProperty("stopResult", false);
    auto first = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    auto second = h.Record(QStringLiteral("CD34"), QStringLiteral("usb2"), 0x564C, Dizidoving);
    h.manager->SetDevice(*first);
    QPointer<NavUnitManager> old = h.peer->DeviceManager();
    h.manager->SetDevice(*second);
    QVERIFY(!h.peer->OldDeviceManager());
    QTRY_VERIFY(old.isNull());
}

// Sends one signal after another over the real connections and looks for an effect on the other
// side. A connect that gets lost shows up here as a count of zero or an unchanged state. The steps
// share one harness, so those that depend on a state set it first.
void tst_CaretakerManagerDevice::everyConnectionCarriesItsSignal()
{
    SessionHarness h;
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    DeviceStatusInlineServer::GetInstance()->SetIPAddress(*record, QStringLiteral("169.254.255.1"));
    h.manager->SetDevice(*record);
    NavUnitManager* m = h.peer->DeviceManager();
    ScriptedDevice device(m);
    CaretakerManager* c = h.manager.get();

    // Relayed to the main program.
    QSignalSpy restore(c, &CaretakerManager::requestRestoreImage);
    emit m->requestRestoreImage(QStringLiteral("2026-01-01"));
    QCOMPARE(restore.count(), 1);
    QCOMPARE(restore.at(0).at(0).toString(), QStringLiteral("2026-01-01"));
    QSignalSpy restart(c, &CaretakerManager::requestRestartInstallation);
    emit m->requestRestartInstallation();
    QCOMPARE(restart.count(), 1);
    QSignalSpy login(c, &CaretakerManager::requestUserLogin);
    emit m->requestUserLogin();
    QCOMPARE(login.count(), 1);

    // Both ways: the manager's default slots answer through relayed signals.
    QSignalSpy association(c, &CaretakerManager::association);
    // This is emitted on the core manager, not on the device's manager. It travels to the device
    // manager's default slot, whose answer of true comes back through the relayed association
    // signal.
    emit c->deviceAssociate(QStringLiteral("user"));
    QCOMPARE(association.count(), 1);
    QCOMPARE(association.at(0).at(0).toBool(), true);
    QSignalSpy tokenResponse(c, &CaretakerManager::authenticationSubstitutionTokenResponse);
    emit c->authenticationSubstitutionTokenRequest(QByteArray("request"));
    QCOMPARE(tokenResponse.count(), 1);
    // The 404 comes from the default slot of the device manager, which shows that the request went
    // there and back.
    QCOMPARE(tokenResponse.at(0).at(0).toInt(), 404);
    emit c->authorizationTokenRecieved(QByteArray("token")); // reaches the manager's slot without effect

    // Slots of the core manager.
    QSignalSpy renew(c, &CaretakerManager::renewDHCPLease);
    emit m->renewDHCPLease();
    QCOMPARE(renew.count(), 1);

    // The cancel status is put by hand at the point where the request has gone out to the device,
    // so that the result emitted next completes it and ends in CachingCancelled.
    h.peer->CancelDownloadsStatus() = RVL_GLOBALS::CDDeviceRequestSent;
    QSignalSpy cancelled(c, &CaretakerManager::cancelDownloadsRequestSuccessful);
    emit m->deviceCancelDownloadsResult(true);
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(h.manager->State(), CachingCancelled);

    // One step earlier in the same sequence: a trigger from the device moves a waiting request
    // from CDDeviceRequest to CDDeviceRequestSent.
    h.peer->CancelDownloadsStatus() = RVL_GLOBALS::CDDeviceRequest;
    emit m->trigger();
    QCOMPARE(h.manager->CancelDownloadsStatus(), int(RVL_GLOBALS::CDDeviceRequestSent));

    QSignalSpy status(c, &CaretakerManager::status);
    h.peer->State() = DeviceIsUpToDate;
    emit m->proxyStatus(QByteArray("<jobstatus><job status=\"success\"/></jobstatus>"));
    QCOMPARE(status.count(), 1);

    QSignalSpy states(c, &CaretakerManager::deviceStateChanged);
    emit m->deviceStateChanged(m->Device());
    QCOMPARE(states.count(), 1);

    emit m->pleaseReconnectDevice();
    QCOMPARE(h.manager->State(), InstallInterrupted);

    QSignalSpy inDash(c, &CaretakerManager::showInDashV3DeviceMessage);
    emit m->identified(false);
    QCOMPARE(inDash.count(), 1);

    // SendTrigger is expected only after the scripted device is talking, the application state is
    // DeviceIsUpToDate and the manager is Dizidoved. All three are set here because the steps
    // before left other values.
    device.Set("talking", true);
    device.ClearCalls();
    h.peer->State() = DeviceIsUpToDate;
    m->SetState(Dizidoved);
    emit m->resendTrigger();
    QCOMPARE(device.Calls().filter("SendTrigger"), QStringList{QStringLiteral("SendTrigger(0, 0)")});

    // The flag is raised before each of the two signals, otherwise the second check would pass
    // merely because the first signal had already cleared it.
    h.peer->Thread()->SetDeviceDizidoved(true);
    emit m->helloResentToPND();
    QVERIFY(!h.peer->Thread()->IsDeviceDizidoved());
    h.peer->Thread()->SetDeviceDizidoved(true);
    emit m->unresponsive(Dizidoving);
    QVERIFY(!h.peer->Thread()->IsDeviceDizidoved());

    // Any value other than zero would do: hello has to bring the counter back to 0.
    h.peer->RetryCount() = 4;
    emit m->hello();
    QCOMPARE(h.peer->RetryCount(), 0);

    // A device declared unresponsive is back when its manager says that it
    // answers again.
    m->SetState(Unresponsive);
    h.peer->State() = DeviceNotResponsing;
    // The declared manager is set together with both states, so that answersAgain comes from the
    // very manager that was declared unresponsive.
    h.peer->DeclaredManager() = m;
    emit m->answersAgain();
    QCOMPARE(m->State(), Dizidoved);
    QVERIFY(h.manager->State() != DeviceNotResponsing);

    QSignalSpy goodbye(c, &CaretakerManager::goodbye);
    emit m->goodbye();
    QCOMPARE(goodbye.count(), 1);
    // Contrast with a replaced manager, which is deleted on its goodbye: the current one only has
    // the signal passed on.
    QCOMPARE(h.peer->DeviceManager(), m); // the current manager stays
}

void tst_CaretakerManagerDevice::missingPluginLeavesNoDevice_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("stateBefore");
    QTest::addColumn<int>("stateAfter");

    // Without a manager the state falls back to NoLastDizidovedDevice, except while caching is
    // under way: BusyCaching must not be overwritten by a device that could not be loaded.
    QTest::newRow("network device") << 0x5A05 << int(DeviceIsUpToDate) << int(NoLastDizidovedDevice);
    QTest::newRow("network device while caching") << 0x564C << int(BusyCaching) << int(BusyCaching);
}

void tst_CaretakerManagerDevice::missingPluginLeavesNoDevice()
{
    QFETCH(int, product);
    QFETCH(int, stateBefore);
    QFETCH(int, stateAfter);
    SessionHarness h;
    CaretakerManager::Factory none;
    // Returning null stands for a product that no plug-in handles. The core manager must report
    // this once and keep no manager.
    none.deviceManager = [](const DeviceNav&, QObject*) -> NavUnitManager* { return nullptr; };
    h.manager->SetFactory(none);
    h.peer->State() = ApplicationState(stateBefore);
    QSignalSpy failed(h.manager.get(), &CaretakerManager::failedToLoadDeviceManager);
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), product, Dizidoving);
    h.manager->SetDevice(*record);
    QCOMPARE(failed.count(), 1);
    QVERIFY(!h.peer->DeviceManager());
    QCOMPARE(int(h.manager->State()), stateAfter);
}

void tst_CaretakerManagerDevice::massStorageDeviceShowsItsMessageOnce()
{
    SessionHarness h;
    QSignalSpy shown(h.manager.get(), &CaretakerManager::showNav2DeviceMessage);
    QSignalSpy closed(h.manager.get(), &CaretakerManager::closeDeviceNotSupportedMessage);
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("/media/nav"), 0x0001, Dizidoved);
    h.manager->SetDevice(*record);
    // The repeated record is the point of the test: a device is reported again and again, and the
    // message must not open each time.
    h.manager->SetDevice(*record);
    QCOMPARE(shown.count(), 1);
    QVERIFY(!h.peer->DeviceManager());

    // Its removal closes the message and touches no manager.
    record->SetState(Disconnected);
    h.manager->onDeviceRemoval(*record);
    QCOMPARE(closed.count(), 1);
    // The flag goes down together with the message.
    QVERIFY(!h.peer->Nav2MessageShown());
    QVERIFY(!h.peer->DeviceManager());
}

void tst_CaretakerManagerDevice::invalidMuidDoesNotDisplaceConnectedDevice()
{
    SessionHarness h;
    LogCapture log;
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    h.manager->SetDevice(*record);
    NavUnitManager* m = h.peer->DeviceManager();
    ScriptedDevice(m).ClearCalls();
    // The hyphen makes this MUID invalid. Record and path are otherwise ordinary, so the MUID
    // alone must cause the refusal.
    auto invalid = h.Record(QStringLiteral("AB-12"), QStringLiteral("usb2"), 0x564C, Dizidoving);
    log.Text();
    h.manager->SetDevice(*invalid);
    QVERIFY(log.Text().contains(QStringLiteral("|Device ignored (invalid MUID)")));
    QCOMPARE(h.peer->DeviceManager(), m);
    // The connected manager may not even see an UpdateDevice, which would overwrite its record
    // with the invalid one.
    QVERIFY(ScriptedDevice(m).Calls().isEmpty());
    // Nor is it stored as the last connected device.
    h.manager->SetLastDizidovedDeviceMUID(QStringLiteral("AB-12"));
    QCOMPARE(h.Pref("LastDizidovedDevice", "MUID"), QStringLiteral("AB12"));
}

// A removal turns into a disconnected record of the current device; the
// state before it decides what follows.
void tst_CaretakerManagerDevice::disconnectedDeviceSettlesTheState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("installedOK");
    QTest::addColumn<bool>("rescueModeOn");
    QTest::addColumn<bool>("managerBusy");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("updateUI");

    // An installation cut short ends in InstallInterrupted, but the same removal ends in
    // InstallCompleted if success was already reported. If the manager says it is still busy, the
    // state stays BusyInstalling and the interface is asked to update instead.
    QTest::newRow("installing, interrupted") << int(BusyInstalling) << false << false << false
                                             << int(InstallInterrupted) << false;
    QTest::newRow("installing, reported done") << int(BusyInstalling) << true << false << false
                                               << int(InstallCompleted) << false;
    QTest::newRow("installing, manager busy") << int(BusyInstalling) << false << false << true << int(BusyInstalling)
                                              << true;
    QTest::newRow("waiting on install start") << int(WaitOnStartInstall) << false << false << false
                                              << int(ItemsToInstall) << false;
    QTest::newRow("not responding") << int(DeviceNotResponsing) << false << false << false << int(UnknownState)
                                    << false;
    // In rescue mode IsInstalledOK decides the result: false gives InstallInterrupted, true gives
    // UnknownState. Both rescue flags are cleared afterwards in either case.
    QTest::newRow("rescue with progress") << int(DeviceInRescueMode) << false << true << false
                                          << int(InstallInterrupted) << false;
    QTest::newRow("rescue repaired") << int(DeviceInRescueMode) << true << true << false << int(UnknownState) << false;
    QTest::newRow("up to date stays") << int(DeviceIsUpToDate) << false << false << false << int(DeviceIsUpToDate)
                                      << false;
}

void tst_CaretakerManagerDevice::disconnectedDeviceSettlesTheState()
{
    QFETCH(int, state);
    QFETCH(bool, installedOK);
    QFETCH(bool, rescueModeOn);
    QFETCH(bool, managerBusy);
    QFETCH(int, result);
    QFETCH(bool, updateUI);
    SessionHarness h;
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    h.manager->SetDevice(*record);
    NavUnitManager* m = h.peer->DeviceManager();
    ScriptedDevice device(m);
    device.Set("detected", false);
    device.Set("managerBusy", managerBusy);
    // The manager's own state is set to fit the application state: WaitOnInstall for the row that
    // waits on the install start, Installing for all the others.
    m->SetState(state == int(WaitOnStartInstall) ? WaitOnInstall : Installing);
    h.peer->State() = ApplicationState(state);
    h.peer->IsInstalledOK() = installedOK;
    h.peer->RescueModeOn() = rescueModeOn;
    device.ClearCalls();
    QSignalSpy ui(h.manager.get(), &CaretakerManager::updateUI);

    record->SetState(Disconnected);
    h.manager->onDeviceRemoval(*record);

    // Removal does not take the manager away. It is kept, stopped and marked Disconnected.
    QCOMPARE(h.peer->DeviceManager(), m);
    QCOMPARE(int(h.manager->State()), result);
    // The argument is 0 for a removed device, whereas replacement and a planned goodbye use
    // StopDevice(1).
    QVERIFY(device.Calls().contains(QStringLiteral("StopDevice(0)")));
    QCOMPARE(m->State(), Disconnected);
    QVERIFY(!h.peer->Thread()->IsDeviceDizidoved());
    QCOMPARE(ui.count(), updateUI ? 1 : 0);
    if (state == int(DeviceInRescueMode))
        QVERIFY(!h.peer->RescueModeOn() && !h.peer->IsInstalledOK());
}

// The same second record would replace the manager if it went straight to SetDevice.
// onDeviceArrival stands in front of that and keeps a valid device that is already connected.
void tst_CaretakerManagerDevice::secondValidDeviceIsNotTaken()
{
    SessionHarness h;
    LogCapture log;
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    h.manager->onDeviceArrival(*record);
    NavUnitManager* m = h.peer->DeviceManager();
    QVERIFY(m);
    ScriptedDevice(m).ClearCalls();
    auto other = h.Record(QStringLiteral("CD34"), QStringLiteral("usb2"), 0x564C, Dizidoving);
    log.Text();
    h.manager->onDeviceArrival(*other);
    QVERIFY(log.Text().contains(QStringLiteral("|New device connected. Keeping previously connected device.")));
    QCOMPARE(h.peer->DeviceManager(), m);
    QVERIFY(ScriptedDevice(m).Calls().isEmpty());
    QVERIFY(!h.peer->DetectionPolling());
}

void tst_CaretakerManagerDevice::invalidMuidArrivalIsTriedAndReverted()
{
    SessionHarness h;
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    h.manager->onDeviceArrival(*record);
    NavUnitManager* m = h.peer->DeviceManager();
    ScriptedDevice device(m);
    // The present device is made not ready after its own arrival, which gives the newcomer a
    // chance although it has no MUID.
    device.Set("ready", false);
    device.ClearCalls();
    auto noMuid = h.Record(QString(), QStringLiteral("usb2"), 0x564C, Dizidoving);
    h.manager->onDeviceArrival(*noMuid);
    // The first update tries the new record and the second puts the old one back, so the MUID read
    // next is AB12 again.
    QCOMPARE(device.Calls(), (QStringList{QStringLiteral("UpdateDevice"), QStringLiteral("UpdateDevice")}));
    QCOMPARE(QString::fromStdWString(m->Device().MUID()), QStringLiteral("AB12"));
    QCOMPARE(h.peer->DeviceManager(), m);
}

// All three rows give up in the same way. Only the reported code differs, depending on the address
// known for the device: none, one outside the device's network, or the expected one.
void tst_CaretakerManagerDevice::pollGivesUpAfterItsLimit_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<unsigned>("code");

    QTest::newRow("no address") << QString() << 0x0200007Au;
    QTest::newRow("wrong address") << QStringLiteral("192.168.1.5") << 0x0200007Bu;
    QTest::newRow("device address") << QStringLiteral("169.254.255.1") << 0x0200007Cu;
}

void tst_CaretakerManagerDevice::pollGivesUpAfterItsLimit()
{
    QFETCH(QString, address);
    QFETCH(unsigned, code);
    SessionHarness h;
    ScriptedDevice::Defaults(0x564C)->setProperty("ready", false);
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    if (!address.isEmpty())
        DeviceStatusInlineServer::GetInstance()->SetIPAddress(*record, address);
    QSignalSpy resets(h.manager.get(), &CaretakerManager::resetUnitController);
    h.manager->onDeviceArrival(*record);
    QVERIFY(h.peer->DetectionPolling());
    // Arrivals while the chain runs start no second chain.
    h.manager->onDeviceArrival(*record);
    QTRY_VERIFY_WITH_TIMEOUT(!h.peer->DetectionPolling(), 10000);
    QCOMPARE(resets.count(), 37);
    QCOMPARE(h.peer->DeviceManager()->State(), Unresponsive);
    // The id joins the code in decimal and the product in hexadecimal: 0x0200007A for 0x564C gives
    // "33554554_564c". Exactly one report is allowed for the whole chain.
    QCOMPARE(SessionHarness::Reports().Ids(),
             QStringList{QStringLiteral("%1_%2").arg(code).arg(Hex(0x564C))});
    // No timers may pile up on the core manager, neither one per poll step nor one per arrival.
    QVERIFY(h.manager->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).size() <= 1);
}

void tst_CaretakerManagerDevice::pollEndsWhenTheDeviceIsReady()
{
    SessionHarness h;
    LogCapture log;
    ScriptedDevice::Defaults(0x564C)->setProperty("ready", false);
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    QSignalSpy resets(h.manager.get(), &CaretakerManager::resetUnitController);
    h.manager->onDeviceArrival(*record);
    // Waiting for two resets makes sure that the chain is really running before the device becomes
    // ready, so the test covers an end in the middle and not a poll that never began.
    QTRY_VERIFY(resets.count() >= 2);
    h.Scripted().Set("ready", true);
    QTRY_VERIFY(!h.peer->DetectionPolling());
    QVERIFY(log.Text().contains(QStringLiteral("|Stop polling further: device is connected 1: device is ready 1")));
    // A device that becomes ready in time leaves no error report behind.
    QVERIFY(SessionHarness::Reports().lines.isEmpty());
}

void tst_CaretakerManagerDevice::incorrectServiceIsUnresponsiveAtOnce()
{
    SessionHarness h;
    ScriptedDevice::Defaults(0x564C)->setProperty("ready", false);
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    // This text in the device info settles the matter without waiting: there are no resets at all,
    // where an ordinary poll goes through 37 before it gives up.
    record->SetDeviceInfo("incorrectservice");
    QSignalSpy resets(h.manager.get(), &CaretakerManager::resetUnitController);
    h.manager->onDeviceArrival(*record);
    QTRY_VERIFY(!h.peer->DetectionPolling());
    QCOMPARE(resets.count(), 0);
    QCOMPARE(h.peer->DeviceManager()->State(), Unresponsive);
    QCOMPARE(SessionHarness::Reports().Ids(), QStringList{QStringLiteral("%1_%2").arg(0x0200007E).arg(Hex(0x564C))});
}

void tst_CaretakerManagerDevice::dhcpRenewalsPerConnection()
{
    SessionHarness h;
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    h.manager->SetDevice(*record);
    NavUnitManager* m = h.peer->DeviceManager();
    QSignalSpy renew(h.manager.get(), &CaretakerManager::renewDHCPLease);
    // Three of the four requests get through. The fourth is held back and marks the manager
    // Unresponsive.
    for (int i = 0; i < 4; ++i)
        h.manager->onRenewDHCPLease();
    QCOMPARE(renew.count(), 3);
    QCOMPARE(m->State(), Unresponsive);
    // A removal lets three more through.
    auto other = h.Record(QStringLiteral("ZZ99"), QStringLiteral("usb9"), 0x564C, Disconnected);
    // The removed record belongs to a different device, and the count still starts afresh: 3
    // renewals before and 3 after make 6.
    h.manager->onDeviceRemoval(*other);
    for (int i = 0; i < 4; ++i)
        h.manager->onRenewDHCPLease();
    QCOMPARE(renew.count(), 6);
}

// A device that reboots drops off the bus on purpose, so its removal must not be taken for a
// disconnection: the manager and both states stay as they are.
void tst_CaretakerManagerDevice::removalOfRebootingDeviceKeepsManagerAndState()
{
    SessionHarness h;
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    h.manager->SetDevice(*record);
    NavUnitManager* m = h.peer->DeviceManager();
    ScriptedDevice device(m);
    m->SetState(Rebooting);
    h.peer->State() = DeviceInRebootMode;
    // Requests still open at the removal can no longer be answered, so their bits must be cleared
    // even though the states are kept.
    h.peer->PendingRequests() = 5;
    device.ClearCalls();
    record->SetState(Disconnected);
    h.manager->onDeviceRemoval(*record);
    QCOMPARE(h.peer->DeviceManager(), m);
    QCOMPARE(h.manager->State(), DeviceInRebootMode);
    // The full list shows that no SetState was logged, unlike an ordinary removal, which leaves
    // the manager Disconnected.
    QCOMPARE(device.Calls(), QStringList{QStringLiteral("StopDevice(0)")});
    QCOMPARE(h.peer->PendingRequests(), 0);
    QCOMPARE(m->State(), Rebooting);
}

void tst_CaretakerManagerDevice::removalOfAnotherDeviceOnlyLogs()
{
    SessionHarness h;
    LogCapture log;
    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    h.manager->SetDevice(*record);
    NavUnitManager* m = h.peer->DeviceManager();
    ScriptedDevice(m).ClearCalls();
    // Neither MUID nor path matches the current device, so its manager must stay untouched and
    // unstopped.
    auto other = h.Record(QStringLiteral("CD34"), QStringLiteral("usb2"), 0x564C, Disconnected);
    log.Text();
    h.manager->onDeviceRemoval(*other);
    QVERIFY(log.Text().contains(QStringLiteral("|Current device is still connected.")));
    QVERIFY(ScriptedDevice(m).Calls().isEmpty());
    QCOMPARE(m->State(), Dizidoving);
}

void tst_CaretakerManagerDevice::goodbyeRoad()
{
    SessionHarness h;
    QSignalSpy goodbye(h.manager.get(), &CaretakerManager::goodbye);
    // With nobody to wait for, the goodbye signal comes out at once. Whoever waits for it before
    // quitting would otherwise hang.
    h.manager->SayGoodbyeToPND(); // no device
    QCOMPARE(goodbye.count(), 1);

    auto record = h.Record(QStringLiteral("AB12"), QStringLiteral("usb1"), 0x564C, Dizidoving);
    h.manager->SetDevice(*record);
    NavUnitManager* m = h.peer->DeviceManager();
    ScriptedDevice device(m);
    device.ClearCalls();
    // A device that does not respond cannot answer either: the signal comes out at once and the
    // manager gets no StopDevice.
    h.peer->State() = DeviceNotResponsing;
    h.manager->SayGoodbyeToPND();
    QCOMPARE(goodbye.count(), 2);
    QVERIFY(device.Calls().isEmpty());

    h.peer->State() = DeviceIsUpToDate;
    h.manager->SayGoodbyeToPND();
    QCOMPARE(device.Calls(), QStringList{QStringLiteral("StopDevice(1)")});
    QCOMPARE(goodbye.count(), 2); // follows the device's goodbye
    QVERIFY(!h.peer->Thread()->IsDeviceDizidoved());
    // Only the device's own goodbye raises the count from 2 to 3, so the signal is not sent twice
    // for one farewell.
    emit m->goodbye();
    QCOMPARE(goodbye.count(), 3);

    // If StopDevice reports failure no goodbye will follow, and the core manager sends the signal
    // itself.
    device.Set("stopResult", false);
    h.manager->SayGoodbyeToPND();
    QCOMPARE(goodbye.count(), 4);
}

// In a network namespace of its own (made by a child process and gone with
// it): a link-local address on the loopback alone is no device interface; a
// link that is up with 169.254.255.2 is. A veth pair stands for the device's
// link: a tap device without a reader has no carrier and does not count as up.
void tst_CaretakerManagerDevice::possibleDeviceInterface()
{
    if (geteuid() != 0)
        QSKIP("needs root to make a network namespace");
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (ip.isEmpty())
        QSKIP("the ip tool is not installed");
    SessionHarness h;
    const QByteArray tool = ip.toLocal8Bit();
    // Only the child enters the new namespace, so the links and addresses made there do not touch
    // the host or the rest of the test process.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0)
    {
        Logger::GetInstance()->SetLevel(0);
        // The exit codes carry the outcome to the parent: 77 and 78 become skips, 0 is success, 2
        // and 3 are failures. QVERIFY cannot be used here, since the child's result would not
        // reach the parent's test log.
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        auto run = [&tool](const char* aArguments) {
            return system((tool + ' ' + aArguments + " >/dev/null 2>&1").constData()) == 0;
        };
        // In a new network namespace the loopback starts down, so it has to be brought up before
        // its address can count for anything.
        if (!run("link set lo up") || !run("addr add 169.254.1.1/16 dev lo"))
            _exit(77);
        // This must be asked before the veth pair exists, or a true result could no longer be
        // blamed on the loopback.
        const bool loopbackOnly = h.manager->CheckForPossiblePNDInterface();
        // Both ends have to be set up, because a veth end has no carrier while its peer is down.
        if (!run("link add rdveth0 type veth peer name rdveth1") || !run("addr add 169.254.255.2/16 dev rdveth0")
            || !run("link set rdveth0 up") || !run("link set rdveth1 up"))
            _exit(78);
        // The pair's carrier comes up a moment after "link set up".
        bool withTap = false;
        // At most 100 tries with 50 ms between them, about 5 seconds, and the loop ends at the
        // first hit.
        for (int i = 0; i < 100 && !withTap; ++i) {
            withTap = h.manager->CheckForPossiblePNDInterface();
            if (!withTap)
                usleep(50 * 1000);
        }
        // 2 means that the loopback was taken for a device, 3 that the real link was never found.
        // _exit skips the exit handlers and static destructors inherited from the parent, which
        // must run only there.
        _exit(loopbackOnly ? 2 : (withTap ? 0 : 3));
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so this must hold before WEXITSTATUS is
    // used.
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        QSKIP("network namespaces are not granted here");
    if (WEXITSTATUS(status) == 78)
        QSKIP("virtual links are not granted here");
    QCOMPARE(WEXITSTATUS(status), 0);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_CaretakerManagerDevice)
#include "tst_CaretakerManagerDevice.moc"
