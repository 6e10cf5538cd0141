// The device state kept with the application state: the one setter and its
// report, the device manager's state reports, the unresponsive device told
// apart from a lost internet connection (a local site as the internet), the
// full disk, the user's answers to install exceptions and the personal-content
// page.
#include "CheckInternetRequest.h"
#include "DownloadFileCache.h"
#include "JobStatusDocument.h"
#include "LogCapture.h"
#include "SessionHarness.h"
#include "TestHttpServer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace
{
// The internet test is answered "up" by aSite.
bool InternetUp(SessionHarness& h, TestHttpServer& aSite)
{
    if (!aSite.listen())
        return false;
    aSite.setDefaultResponse(TestHttpServer::Response::ok("up"));
    h.SetPref("Environment", "InternetTestUrl", aSite.url(QStringLiteral("/")).toString());
    return true;
}

// A talking device manager (its device in aDeviceState) whose device the
// session in aState (installing when aState is BusyInstalling) is told does
// not respond, with nothing else to check first.
RecordingNavUnitManager* ReportUnresponsive(SessionHarness& h, ApplicationState aState, DeviceState aDeviceState)
{
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), aDeviceState);
    m->talking = true;
    h.peer->State() = aState;
    h.peer->Thread()->SetDeviceDizidoved(true);
    h.peer->Thread()->SetIsInstalling(aState == BusyInstalling);
    h.peer->TriggerNeedsJobs() = true; // no extra check
    h.manager->onDeviceNotResponding(m->State());
    return m;
}

// The real download cache in the session's folder, made the manager's,
// caching aServer's "/p1.bin" (answered with aPackage, every other path
// 404) for the device AB12; null unless it got busy with it.
DownloadFileCache* CachePackage(SessionHarness& h, TestHttpServer& aServer, const TestHttpServer::Response& aPackage)
{
    if (!aServer.listen())
        return nullptr;
    aServer.setDefaultResponse(TestHttpServer::Response::withStatus(404));
    aServer.setResponse(QStringLiteral("/p1.bin"), aPackage);
    auto* cache =
        new DownloadFileCache(h.peer->NetworkAccess(), h.dir.filePath(QStringLiteral("cache")), h.manager.get());
    h.peer->DownloadCache() = cache;
    cache->StartCache(QStringList{aServer.url(QStringLiteral("/p1.bin")).toString()}, QStringLiteral("AB12"), false);
    return QTest::qWaitFor([cache] { return cache->IsBusy(QStringLiteral("AB12")); }, 5000) ? cache : nullptr;
}
} // namespace

class tst_CaretakerManagerDeviceState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { SessionHarness::InitProcess(); }

    void setDeviceState_data();
    void setDeviceState();
    void managerStateReports_data();
    void managerStateReports();
    void updateDeviceStatusSchedulesARefresh();
    void unresponsiveDeviceWithInternetUp();
    void unresponsiveDeviceWithInternetDown();
    void unresponsiveReportsThatChangeNothing();
    void declaredDeviceMovesByItsJobReports_data();
    void declaredDeviceMovesByItsJobReports();
    void declaredDeviceStaysDeclaredUntilItAnswers_data();
    void declaredDeviceStaysDeclaredUntilItAnswers();
    void declarationUnderAnotherStateIsLifted_data();
    void declarationUnderAnotherStateIsLifted();
    void cacheReadyLeavesADeclaredDeviceUntilItAnswers();
    void triggerWithoutAnswerReleasesThePoller_data();
    void triggerWithoutAnswerReleasesThePoller();
    void fullDiskHasOneCheckTimer();
    void deviceExceptions_data();
    void deviceExceptions();
    void refusedCancelResumesCaching();
    void personalContentPage();
};

void tst_CaretakerManagerDeviceState::setDeviceState_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("requested");
    QTest::addColumn<bool>("report");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<bool>("flagsCleared");

    QTest::newRow("change reported") << QStringLiteral("AB12") << int(Dizidoving) << int(Dizidoved) << true << true
                                     << false;
    QTest::newRow("change not reported") << QStringLiteral("AB12") << int(Dizidoving) << int(Dizidoved) << false
                                         << false << false;
    QTest::newRow("same state, flags still cleared") << QStringLiteral("AB12") << int(Dizidoving) << int(Dizidoving)
                                                     << true << false << true;
    QTest::newRow("disconnected clears the flags") << QStringLiteral("AB12") << int(Dizidoved) << int(Disconnected)
                                                   << true << true << true;
    QTest::newRow("invalid MUID is not reported") << QStringLiteral("AB_12") << int(Dizidoving) << int(Dizidoved)
                                                  << true << false << false;
    QTest::newRow("empty MUID is not reported") << QString() << int(Dizidoving) << int(Dizidoved) << true << false
                                                << false;
}

void tst_CaretakerManagerDeviceState::setDeviceState()
{
    QFETCH(QString, muid);
    QFETCH(int, current);
    QFETCH(int, requested);
    QFETCH(bool, report);
    QFETCH(bool, emitted);
    QFETCH(bool, flagsCleared);
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(muid, DeviceState(current));
    DeviceStatusInlineServer::GetInstance()->SetRSID(muid, QStringLiteral("rsid-1"));
    h.peer->TriggerPending() = true;
    h.peer->TriggerNeedsJobs() = true;
    QSignalSpy states(h.manager.get(), &CaretakerManager::deviceStateChanged);
    h.manager->SetDeviceState(DeviceState(requested), report);
    QCOMPARE(int(m->State()), requested);
    QCOMPARE(states.count(), emitted ? 1 : 0);
    if (emitted)
        QCOMPARE(states.at(0).at(2).toString(), QStringLiteral("rsid-1"));
    QCOMPARE(h.peer->TriggerPending(), !flagsCleared);
    QCOMPARE(h.peer->TriggerNeedsJobs(), !flagsCleared);
}

void tst_CaretakerManagerDeviceState::managerStateReports_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("reported");
    QTest::addColumn<bool>("managerBusy");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<bool>("pollerInstalling");

    QTest::newRow("install starts") << 0x564C << int(ItemsToInstall) << int(Installing) << false
                                    << int(BusyInstalling) << true;
    QTest::newRow("upload starts") << 0x564C << int(DeviceIsUpToDate) << int(Uploading) << false
                                   << int(BusyInstalling) << true;
    QTest::newRow("installing while installing") << 0x564C << int(BusyInstalling) << int(Installing) << false
                                                 << int(BusyInstalling) << true;
    QTest::newRow("unresponsive while installing") << 0x564C << int(BusyInstalling) << int(Unresponsive) << false
                                                   << int(InstallInterrupted) << false;
    QTest::newRow("unresponsive in-dash unit") << 0x1000 << int(DeviceIsUpToDate) << int(Unresponsive) << false
                                               << int(CheckInternetDizidovion) << false;
    QTest::newRow("unresponsive protocol 5 changes nothing") << 0x5A01 << int(BusyInstalling) << int(Unresponsive)
                                                             << false << int(BusyInstalling) << true;
    QTest::newRow("rebooting ends the poller's install mode") << 0x564C << int(BusyInstalling) << int(Rebooting)
                                                              << false << int(BusyInstalling) << false;
    QTest::newRow("disconnected idle manager interrupts") << 0x564C << int(BusyInstalling) << int(Disconnected)
                                                          << false << int(InstallInterrupted) << false;
    QTest::newRow("disconnected busy manager does not") << 0x564C << int(BusyInstalling) << int(Disconnected) << true
                                                        << int(BusyInstalling) << false;
    QTest::newRow("failed install ends the poller's install mode") << 0x564C << int(InstallFailed) << int(Dizidoved)
                                                                   << false << int(InstallFailed) << false;
}

void tst_CaretakerManagerDeviceState::managerStateReports()
{
    QFETCH(int, group);
    QFETCH(int, state);
    QFETCH(int, reported);
    QFETCH(bool, managerBusy);
    QFETCH(int, stateAfter);
    QFETCH(bool, pollerInstalling);
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), DeviceState(reported), group);
    m->managerBusy = managerBusy;
    h.peer->State() = ApplicationState(state);
    h.peer->Thread()->SetIsInstalling(state == int(BusyInstalling));
    h.peer->IsInstalledOK() = true;
    h.peer->WaitingStateSince() = QDateTime::currentDateTime();
    QSignalSpy states(h.manager.get(), &CaretakerManager::deviceStateChanged);
    h.manager->onDeviceStateChanged(m->Device());
    QCOMPARE(int(h.manager->State()), stateAfter);
    QCOMPARE(h.peer->Thread()->IsInstalling(), pollerInstalling);
    QCOMPARE(states.count(), 1); // the manager's record, valid MUID
    if (stateAfter == int(BusyInstalling) && state != int(BusyInstalling))
    {
        QVERIFY(!h.peer->IsInstalledOK());
        QVERIFY(!h.peer->WaitingStateSince().isValid());
    }
}

void tst_CaretakerManagerDeviceState::updateDeviceStatusSchedulesARefresh()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), UpdateDeviceStatus);
    h.peer->State() = DeviceIsUpToDate;
    h.manager->onDeviceStateChanged(m->Device());
    const QList<QTimer*> timers = h.manager->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first()->interval(), h.manager->GetTimings().updateDeviceStatusRefreshMs);
    QVERIFY(timers.first()->isActive());
}

void tst_CaretakerManagerDeviceState::unresponsiveDeviceWithInternetUp()
{
    SessionHarness h;
    TestHttpServer site;
    QVERIFY(InternetUp(h, site));
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    h.peer->State() = ContactingVorlix;
    h.manager->onDeviceNotResponding(Dizidoved);
    QTRY_COMPARE(h.manager->State(), DeviceNotResponsing);
    QCOMPARE(m->State(), Unresponsive);
    QVERIFY(DeviceStatusInlineServer::GetInstance()->ReportPNDUnresponsiveToStats(m->Device()));
    QCOMPARE(site.requests().size(), 1);
    // The test request goes once it answered.
    QTRY_VERIFY(h.manager->findChildren<CheckInternetRequest*>().isEmpty());
}

void tst_CaretakerManagerDeviceState::unresponsiveDeviceWithInternetDown()
{
    SessionHarness h;
    // A port that nobody owns: the connection is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    h.SetPref("Environment", "InternetTestUrl", QStringLiteral("http://127.0.0.1:%1/").arg(port));
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    h.peer->State() = ContactingVorlix;
    h.manager->onDeviceNotResponding(Dizidoved);
    QTRY_COMPARE(h.manager->State(), CheckInternetDizidovion);
    QVERIFY(h.manager->LastInternetDizidovionError() != 0);
    QCOMPARE(m->State(), Dizidoved);
}

void tst_CaretakerManagerDeviceState::unresponsiveReportsThatChangeNothing()
{
    SessionHarness h;
    QSignalSpy goodbye(h.manager.get(), &CaretakerManager::goodbye);
    h.manager->onDeviceNotResponding(Dizidoved); // no device manager
    QCOMPARE(goodbye.count(), 1);

    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    for (ApplicationState state : {CheckInternetDizidovion, DeviceInRebootMode})
    {
        h.peer->State() = state;
        h.manager->onDeviceNotResponding(Dizidoved);
        QVERIFY(h.manager->findChildren<CheckInternetRequest*>().isEmpty());
    }
    QCOMPARE(goodbye.count(), 1);

    // Connecting without a poller: nothing at all.
    delete h.peer->Thread();
    h.peer->Thread() = nullptr;
    h.manager->onDeviceNotResponding(Dizidoving);
    QCOMPARE(goodbye.count(), 1);
    QCOMPARE(m->State(), Dizidoved);
}

// A device declared unresponsive while it installed, or while its install
// was to start, whose job reports still arrive: they move the states by the
// job outcome table as in any other state (a job in progress starts the
// install, a failed job fails it; a finished job is read only where an
// install is awaited), and they do not end the declaration. Once the device
// answers again (its manager says so) the declaration is lifted, and the
// same report is read in the state the device came back to.
void tst_CaretakerManagerDeviceState::declaredDeviceMovesByItsJobReports_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<int>("stateDeclared");
    QTest::addColumn<int>("deviceDeclared");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<int>("deviceAfter");

    const QByteArray finished("<jobprogress state=\"success\" devicestatuschanged=\"\"/>");
    const QByteArray failed("<jobprogress state=\"error\" devicestatuschanged=\"\"/>");
    const QByteArray running("<jobstatus><job id=\"1\" status=\"in-progress\"/></jobstatus>");
    QTest::newRow("installing, finished meanwhile")
        << int(BusyInstalling) << finished << int(DeviceNotResponsing) << int(Unresponsive) << int(InstallCompleted)
        << int(Dizidoved);
    QTest::newRow("installing, failed meanwhile")
        << int(BusyInstalling) << failed << int(InstallFailed) << int(Unresponsive) << int(InstallFailed)
        << int(Dizidoved);
    QTest::newRow("installing, still running")
        << int(BusyInstalling) << running << int(BusyInstalling) << int(Installing) << int(BusyInstalling)
        << int(Installing);
    QTest::newRow("after the trigger, finished meanwhile")
        << int(WaitOnStartInstall) << finished << int(DeviceNotResponsing) << int(Unresponsive)
        << int(InstallCompleted) << int(Dizidoved);
    QTest::newRow("after the trigger, started")
        << int(WaitOnStartInstall) << running << int(BusyInstalling) << int(Installing) << int(BusyInstalling)
        << int(Installing);
    QTest::newRow("installing, a proxy status")
        << int(BusyInstalling) << QByteArray("<proxystatus percentage=\"5000\"/>") << int(DeviceNotResponsing)
        << int(Unresponsive) << int(BusyInstalling) << int(Installing);
}

void tst_CaretakerManagerDeviceState::declaredDeviceMovesByItsJobReports()
{
    QFETCH(int, before);
    QFETCH(QByteArray, report);
    QFETCH(int, stateDeclared);
    QFETCH(int, deviceDeclared);
    QFETCH(int, stateAfter);
    QFETCH(int, deviceAfter);
    SessionHarness h;
    TestHttpServer site;
    QVERIFY(InternetUp(h, site));
    RecordingNavUnitManager* m =
        ReportUnresponsive(h, ApplicationState(before), before == BusyInstalling ? Installing : Dizidoved);
    QTRY_COMPARE(h.manager->State(), DeviceNotResponsing);
    QCOMPARE(m->State(), Unresponsive);

    h.manager->onStatus(report);
    QCOMPARE(int(h.manager->State()), stateDeclared);
    QCOMPARE(int(m->State()), deviceDeclared);
    QVERIFY(h.peer->DeclaredManager());
    h.manager->onDeviceAnswersAgain();
    QVERIFY(!h.peer->DeclaredManager());
    QVERIFY(m->State() != Unresponsive);
    h.manager->onStatus(report);
    QTRY_COMPARE(int(h.manager->State()), stateAfter);
    QCOMPARE(int(m->State()), deviceAfter);
}

// A device declared unresponsive that answers some requests and not others
// (a protocol-3 device whose job status is answered and whose progress is
// not) is declared once and stays declared: reports that move no state by
// the job outcome table (a finished job where no install is awaited, the
// cache's own status while it is idle) and its manager's further reports
// (each with its internet test) change nothing. It is back only when its
// manager says that it answers again. A device that answers again while
// the internet test of its report is on its way is not declared at all.
void tst_CaretakerManagerDeviceState::declaredDeviceStaysDeclaredUntilItAnswers_data()
{
    QTest::addColumn<QByteArray>("report");
    JobStatusDocument::Values cache;
    cache.deviceId = QStringLiteral("AB12");
    cache.status = QStringLiteral("success");
    cache.progress = 10000;
    QTest::newRow("job status, nothing running")
        << QByteArray("<jobstatus><job id=\"1\" status=\"success\"/></jobstatus>");
    QTest::newRow("job progress, finished") << QByteArray("<jobprogress state=\"success\" devicestatuschanged=\"\"/>");
    QTest::newRow("the cache's status") << JobStatusDocument::Write(cache);
}

void tst_CaretakerManagerDeviceState::declaredDeviceStaysDeclaredUntilItAnswers()
{
    QFETCH(QByteArray, report);
    SessionHarness h;
    TestHttpServer site;
    QVERIFY(InternetUp(h, site));
    RecordingNavUnitManager* m = ReportUnresponsive(h, WaitOnStartInstall, Dizidoved);
    QTRY_COMPARE(h.manager->State(), DeviceNotResponsing);
    QSignalSpy states(h.manager.get(), &CaretakerManager::applicationStateChanged);

    for (int tests = 2; tests <= 4; ++tests)
    {
        h.manager->onStatus(report);
        h.manager->onDeviceNotResponding(m->State());
        QTRY_COMPARE(site.requests().size(), tests);
        QTRY_VERIFY(h.manager->findChildren<CheckInternetRequest*>().isEmpty());
    }
    QCOMPARE(states.count(), 0);
    QCOMPARE(h.manager->State(), DeviceNotResponsing);
    QCOMPARE(m->State(), Unresponsive);

    h.manager->onDeviceAnswersAgain();
    QCOMPARE(h.manager->State(), WaitOnStartInstall);
    QCOMPARE(m->State(), Dizidoved);

    h.manager->onDeviceNotResponding(m->State());
    h.manager->onDeviceAnswersAgain(); // before the internet test answers
    QTRY_COMPARE(site.requests().size(), 5);
    QTRY_VERIFY(h.manager->findChildren<CheckInternetRequest*>().isEmpty());
    QCOMPARE(h.manager->State(), WaitOnStartInstall);
    QCOMPARE(m->State(), Dizidoved);

    h.manager->onDeviceNotResponding(m->State());
    h.manager->onSayHello(); // an accepted hello, before the internet test answers
    QTRY_COMPARE(site.requests().size(), 6);
    QTRY_VERIFY(h.manager->findChildren<CheckInternetRequest*>().isEmpty());
    QVERIFY(!h.peer->DeclaredManager());
    QCOMPARE(m->State(), Dizidoved);
}

// A device declared while another state holds: BusyCaching kept by its rule
// while the cache is busy (the log says that the change did not take
// effect), or BusyCaching again when the cache's status comes after the
// declaration. The declaration holds all the same, and is lifted by the
// device's manager's rule or by an accepted hello: the device state comes
// back from Unresponsive, and every change of the application state on the
// way has its "New state:" line.
void tst_CaretakerManagerDeviceState::declarationUnderAnotherStateIsLifted_data()
{
    QTest::addColumn<bool>("cacheStatusAfter");
    QTest::addColumn<bool>("byHello");
    QTest::newRow("caching kept, answers again") << false << false;
    QTest::newRow("caching kept, hello") << false << true;
    QTest::newRow("cache's status after the declaration, answers again") << true << false;
    QTest::newRow("cache's status after the declaration, hello") << true << true;
}

void tst_CaretakerManagerDeviceState::declarationUnderAnotherStateIsLifted()
{
    QFETCH(bool, cacheStatusAfter);
    QFETCH(bool, byHello);
    SessionHarness h;
    TestHttpServer site;
    QVERIFY(InternetUp(h, site));
    TestHttpServer server;
    DownloadFileCache* cache = CachePackage(
        h, server,
        TestHttpServer::Response::withFault(TestHttpServer::Fault::StallInBody, QByteArray(65536, 'b'), 1024));
    QVERIFY(cache);
    LogCapture log;
    log.Text();
    QList<ApplicationState> moves;
    QObject watching;
    connect(h.manager.get(), &CaretakerManager::applicationStateChanged, &watching,
            [&moves](ApplicationState aState) { moves << aState; });

    RecordingNavUnitManager* m = ReportUnresponsive(h, cacheStatusAfter ? ContactingVorlix : BusyCaching, Dizidoved);
    h.peer->JobsWaitingOnODS() = true;
    QTRY_COMPARE(m->State(), Unresponsive);
    QVERIFY(h.peer->DeclaredManager());
    if (cacheStatusAfter)
    {
        QCOMPARE(h.manager->State(), DeviceNotResponsing);
        JobStatusDocument::Values values;
        values.deviceId = QStringLiteral("AB12");
        values.status = QStringLiteral("in-progress");
        values.progress = 100;
        h.manager->onStatus(JobStatusDocument::Write(values));
    }
    QCOMPARE(h.manager->State(), BusyCaching);
    QCOMPARE(m->State(), Unresponsive);
    QVERIFY(h.peer->DeclaredManager());

    if (byHello)
        h.manager->onSayHello();
    else
        h.manager->onDeviceAnswersAgain();
    QVERIFY(!h.peer->DeclaredManager());
    QCOMPARE(m->State(), Dizidoved);
    QCOMPARE(h.manager->State(), BusyCaching);

    const QString text = log.Text();
    if (!cacheStatusAfter)
        QVERIFY2(text.contains(QStringLiteral(
                     "|New state: BusyCaching Previous state: BusyCaching (kept, DeviceNotResponsing does not take "
                     "effect)")),
                 qPrintable(text));
    QVERIFY(!moves.isEmpty() || !cacheStatusAfter);
    ApplicationState previous = cacheStatusAfter ? ContactingVorlix : BusyCaching;
    for (ApplicationState state : qAsConst(moves))
    {
        const QString line = QStringLiteral("|New state: %1 Previous state: %2")
                                 .arg(CaretakerManager::ApplicationStateToString(state),
                                      CaretakerManager::ApplicationStateToString(previous));
        QVERIFY2(text.contains(line), qPrintable(line + QLatin1Char('\n') + text));
        previous = state;
    }
    cache->Stop(false);
}

// The cache gets ready while the device is declared: the device is not taken
// back (it stays Unresponsive, the application shows DeviceNotResponsing,
// no trigger goes out). When it answers again its install goes on by
// itself: the trigger goes, and the application waits for the install.
void tst_CaretakerManagerDeviceState::cacheReadyLeavesADeclaredDeviceUntilItAnswers()
{
    SessionHarness h;
    TestHttpServer site;
    QVERIFY(InternetUp(h, site));
    TestHttpServer server;
    TestHttpServer::Response package = TestHttpServer::Response::ok(QByteArray(4096, 'p'), "application/octet-stream");
    package.delayMs = 1500; // a slow peer: the cache is busy meanwhile
    DownloadFileCache* cache = CachePackage(h, server, package);
    QVERIFY(cache);
    connect(cache, &DownloadFileCache::complete, h.manager.get(), &CaretakerManager::onCacheReady);
    QSignalSpy complete(cache, &DownloadFileCache::complete);

    RecordingNavUnitManager* m = ReportUnresponsive(h, BusyCaching, Dizidoved);
    h.peer->JobsWaitingOnODS() = true;
    QTRY_COMPARE(m->State(), Unresponsive);
    QCOMPARE(h.manager->State(), BusyCaching);

    QVERIFY(complete.wait(10000));
    QCOMPARE(m->State(), Unresponsive);
    QCOMPARE(h.manager->State(), DeviceNotResponsing);
    QVERIFY(m->calls.filter(QStringLiteral("SendTrigger")).isEmpty());
    QVERIFY(!h.peer->Thread()->IsBlocked());

    QList<ApplicationState> moves;
    QObject watching;
    connect(h.manager.get(), &CaretakerManager::applicationStateChanged, &watching,
            [&moves](ApplicationState aState) { moves << aState; });
    h.manager->onDeviceAnswersAgain();
    QCOMPARE(m->State(), Dizidoved);
    QTRY_COMPARE(m->calls.filter(QStringLiteral("SendTrigger")), QStringList{QStringLiteral("SendTrigger(1, 0)")});
    QVERIFY2(moves.contains(WaitOnStartInstall), qPrintable(QString::number(moves.size())));
    QVERIFY(h.peer->Thread()->IsBlocked());
    h.manager->onTrigger();
    QVERIFY(!h.peer->Thread()->IsBlocked());
}

// A trigger holds the status poller (no polls while it is in flight) until
// its answer. One that gets none (the device is then reported unresponsive),
// or whose resend is not sent now, releases the poller, which then asks the
// device again; one sent again, or accepted, behaves as ever. The log says
// that the trigger is not sent again only when it is not: a device that
// still installs gets it from the retry once its install is over.
void tst_CaretakerManagerDeviceState::triggerWithoutAnswerReleasesThePoller_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<int>("triggers");
    QTest::addColumn<bool>("saysNotSentAgain");
    QTest::newRow("reported unresponsive") << QStringLiteral("unresponsive") << false << 1 << false;
    QTest::newRow("resend not sent") << QStringLiteral("resend while caching") << false << 1 << true;
    QTest::newRow("resend while installing, sent by the retry")
        << QStringLiteral("resend while installing") << true << 2 << false;
    QTest::newRow("resend sent") << QStringLiteral("resend") << true << 2 << false;
    QTest::newRow("accepted") << QStringLiteral("trigger") << false << 1 << false;
}

void tst_CaretakerManagerDeviceState::triggerWithoutAnswerReleasesThePoller()
{
    QFETCH(QString, then);
    QFETCH(bool, blocked);
    QFETCH(int, triggers);
    QFETCH(bool, saysNotSentAgain);
    SessionHarness h;
    TestHttpServer site;
    QVERIFY(InternetUp(h, site));
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    m->talking = true;
    h.peer->State() = DeviceIsUpToDate;
    h.peer->Thread()->SetDeviceDizidoved(true);
    h.manager->SendTriggerToPND(false);
    QVERIFY(h.peer->Thread()->IsBlocked());
    LogCapture log;
    log.Text();
    QString logged; // what the log has said since

    if (then == QLatin1String("unresponsive"))
        h.manager->onDeviceNotResponding(Dizidoved);
    else if (then == QLatin1String("resend while caching"))
    {
        h.peer->State() = BusyCaching;
        h.manager->onResendTrigger();
    }
    else if (then == QLatin1String("resend while installing"))
    {
        h.peer->State() = BusyInstalling;
        h.manager->onResendTrigger();
        // Released while the device installs; the retry asks every step.
        QVERIFY(!h.peer->Thread()->IsBlocked());
        QVERIFY(QTest::qWaitFor(
            [&] { return (logged += log.Text()).count(QStringLiteral("Already installing")) >= 3; }, 5000));
        QCOMPARE(m->calls.filter(QStringLiteral("SendTrigger")).size(), 1);
        // The install is over: the retry sends the trigger again.
        h.peer->State() = DeviceIsUpToDate;
        QTRY_COMPARE(m->calls.filter(QStringLiteral("SendTrigger")).size(), 2);
    }
    else if (then == QLatin1String("resend"))
        h.manager->onResendTrigger();
    else
        h.manager->onTrigger();
    QCOMPARE(h.peer->Thread()->IsBlocked(), blocked);
    QCOMPARE(m->calls.filter(QStringLiteral("SendTrigger")).size(), triggers);
    logged += log.Text();
    QCOMPARE(logged.contains(QStringLiteral("Setting is blocked to false")), !blocked || then.contains(QLatin1String("installing")));
    QCOMPARE(logged.contains(QStringLiteral("The device did not take the trigger, and it is not sent again")),
             saysNotSentAgain);
    QTRY_VERIFY(h.manager->findChildren<CheckInternetRequest*>().isEmpty());
}

void tst_CaretakerManagerDeviceState::fullDiskHasOneCheckTimer()
{
    SessionHarness h;
    auto* cache =
        new DownloadFileCache(h.peer->NetworkAccess(), h.dir.filePath(QStringLiteral("cache")), h.manager.get());
    QVERIFY(cache->CreateCacheFolder());
    bool full = true;
    cache->SetFreeSpaceProvider([&full](const QString&) -> qint64 { return full ? 0 : qint64(1) << 40; });
    h.peer->DownloadCache() = cache;
    h.peer->Thread()->SetIsCaching(true);
    h.peer->State() = BusyCaching;
    h.manager->onFreeUpDiskSpace();
    h.manager->onFreeUpDiskSpace();
    QCOMPARE(h.manager->State(), BusyCachingNoDiskSpace);
    QVERIFY(!h.peer->Thread()->IsCaching());
    auto timers = h.manager->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first()->interval(), h.manager->GetTimings().diskCheckMs);
    QSignalSpy ticks(timers.first(), &QTimer::timeout);
    QVERIFY(ticks.wait(2000));
    QCOMPARE(h.manager->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    full = false;
    QTRY_VERIFY(h.manager->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    QCOMPARE(h.manager->State(), BusyCachingNoDiskSpace); // left to the next derivation
}

void tst_CaretakerManagerDeviceState::deviceExceptions_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<int>("deviceAfter");
    QTest::addColumn<bool>("rewired");

    QTest::newRow("restore") << 0 << int(BusyInstalling) << int(Installing) << true;
    QTest::newRow("restart installation") << 1 << int(BusyInstalling) << int(Installing) << false;
    QTest::newRow("cancel") << 2 << int(InstallFailed) << int(Dizidoved) << false;
}

void tst_CaretakerManagerDeviceState::deviceExceptions()
{
    QFETCH(int, code);
    QFETCH(int, stateAfter);
    QFETCH(int, deviceAfter);
    QFETCH(bool, rewired);
    SessionHarness h;
    h.manager->HandleDeviceException(DeviceException(code)); // no manager: nothing
    QCOMPARE(h.manager->State(), UnknownState);

    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Broken);
    h.peer->State() = ItemsToInstall;
    h.peer->WaitingStateSince() = QDateTime::currentDateTime();
    h.manager->HandleDeviceException(DeviceException(code));
    QCOMPARE(int(h.manager->State()), stateAfter);
    QCOMPARE(int(m->State()), deviceAfter);
    m->calls.clear();
    emit h.peer->Thread()->deviceStatusPing();
    QCOMPARE(m->calls.contains(QStringLiteral("onDeviceStatusPing")), rewired);
    if (code != 2)
        QVERIFY(!h.peer->WaitingStateSince().isValid());
}

void tst_CaretakerManagerDeviceState::refusedCancelResumesCaching()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Installing);
    h.peer->State() = BusyInstalling;
    h.peer->Thread()->SetIsInstalling(true);
    h.peer->CancelDownloadsStatus() = RVL_GLOBALS::CDDeviceRequestSent;
    QSignalSpy answer(h.manager.get(), &CaretakerManager::cancelDownloadsRequestSuccessful);
    h.manager->onDeviceCancelDownloadsResult(false);
    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.at(0).at(0).toBool(), false);
    QVERIFY(!h.peer->Thread()->IsInstalling());
    QCOMPARE(m->State(), Dizidoved);
    QCOMPARE(h.manager->State(), UnknownState);
    QCOMPARE(h.manager->CancelDownloadsStatus(), int(RVL_GLOBALS::CDDone));
}

void tst_CaretakerManagerDeviceState::personalContentPage()
{
    SessionHarness h;
    LogCapture log;
    QSignalSpy page(h.manager.get(), &CaretakerManager::showWebPage);
    h.manager->StartPcmiServer();
    QVERIFY(log.Text().contains(QStringLiteral("|CaretakerManager::StartPcmiServer|No device manager to start PCMI server")));
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    h.manager->StartPcmiServer();
    QCOMPARE(page.count(), 0);
    m->pcmiUrl = QStringLiteral("http://127.0.0.1:9/pcmi");
    h.manager->StartPcmiServer();
    QCOMPARE(page.count(), 1);
    QCOMPARE(page.at(0).at(0).toString(), m->pcmiUrl);
}

QTEST_GUILESS_MAIN(tst_CaretakerManagerDeviceState)
#include "tst_CaretakerManagerDeviceState.moc"
