/*
 * Tests the volume manager through a small platform manager whose mounted volumes are a map that
 * the test edits. Refresh compares that map with the known volumes and reports new ones; volumes
 * that are gone wait in a pending set until Cleanup reports and releases them. A refresh asked for
 * during a report is only marked as owed and made up afterwards. A Recorder notes what it is told
 * as text, and its hooks let a test refresh, unsubscribe or throw in the middle of a report. The
 * count of live volumes shows what was released.
 */
#include "FakeVolume.h"
#include "VolumeManager.h"

#include <QtTest>

#include <functional>
#include <map>
#include <stdexcept>

namespace
{
// A platform manager over a list of "mounted" volumes that the test changes.
class FakeVolumeManager : public VolumeManager
{
public:
    std::map<int, std::wstring> mounted; // id -> path, enumeration order by id
    int refreshCalls = 0;

    void InitialRefresh(IEventDispatcher*) override
    {
        if (Refresh())
            Cleanup();
    }
    void Release() override {}
    bool Refresh() override
    {
        ++refreshCalls;
        // A report is running and may be walking the volumes, so changing the lists now could pull
        // objects from under it. The refresh is only noted, and false tells the caller not to
        // clean up either.
        if (iState != kStateIdle) {
            iState = kStateRefreshOwed;
            return false;
        }
        std::vector<VolumeProperties*> previous;
        previous.swap(iVolumes);
        // Each known volume is first treated as gone. Volumes still pending from an earlier pass
        // stay in the set, so one that is mounted again before Cleanup is taken back below instead
        // of being reported as new.
        iDeletePending.insert(previous.begin(), previous.end());
        std::vector<VolumeProperties*> added;
        for (const auto& entry : mounted) {
            FakeVolume probe(entry.first, entry.second);
            VolumeProperties* known = nullptr;
            for (VolumeProperties* volume : iDeletePending) {
                // Equality compares the id alone, so a known id keeps its old object, and with it
                // the path it was created with, even if the map now holds another path.
                if (*volume == probe) {
                    known = volume;
                    break;
                }
            }
            if (known) {
                // Taking the object out of the set saves it from Cleanup; subscribers hear nothing
                // about it.
                iDeletePending.erase(known);
                iVolumes.push_back(known);
            } else {
                VolumeProperties* fresh = new FakeVolume(entry.first, entry.second);
                iVolumes.push_back(fresh);
                added.push_back(fresh);
            }
        }
        // New volumes are reported only once iVolumes is complete, so a subscriber called from
        // here meets the whole new list.
        for (VolumeProperties* volume : added)
            NotifyNew(*volume);
        return true;
    }
    // What the platform's mount and unmount events do.
    void Event()
    {
        if (Refresh())
            Cleanup();
    }
};

// Records what it is told as "new:<path>", "delete:<path>" and "log:<path>".
class Recorder : public VolumeSubscriberInterface
{
public:
    QStringList events;
    std::function<void(const VolumeProperties&)> onNew;
    std::function<void(const VolumeProperties&)> onDelete;

    void NotifyNew(const VolumeProperties& aVolume) override
    {
        // Noted before the hook runs, so the event is kept even if the hook throws.
        events << QStringLiteral("new:") + QString::fromStdWString(aVolume.GetPath());
        if (onNew)
            onNew(aVolume);
    }
    void NotifyDelete(const VolumeProperties& aVolume) override
    {
        events << QStringLiteral("delete:") + QString::fromStdWString(aVolume.GetPath());
        if (onDelete)
            onDelete(aVolume);
    }
    void LogInformation(const char* aFunction, const std::string& aText) override
    {
        events << QStringLiteral("log:%1:%2").arg(QLatin1String(aFunction), QString::fromStdString(aText));
    }
    void LogInformation(const char* aFunction, const std::wstring& aText) override
    {
        events << QStringLiteral("log:%1:%2").arg(QLatin1String(aFunction), QString::fromStdWString(aText));
    }
    QStringList reports() const
    {
        QStringList result;
        for (const QString& e : events) {
            if (!e.startsWith(QLatin1String("log:")))
                result << e;
        }
        return result;
    }
};
} // namespace

class tst_VolumeManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void reportsMountAndUnmountAndReleases();
    void notifyWithoutSubscribersDoesNothing();
    void refreshDuringReportIsPostponedToCleanup();
    void twoSubscribersEachLogLineThroughBoth();
    void subscribeAndReport();
    void refreshDuringSubscribeAndReportDoesNotPullVolumesAway();
    void subscriberThrowingOrLeavingDoesNotStopPass();
    void destructorReleasesKnownAndPendingVolumes();
};

void tst_VolumeManager::init()
{
    QCOMPARE(FakeVolume::LiveCount(), 0);
}

void tst_VolumeManager::cleanup()
{
    // Runs after the test's local manager is destroyed, so each test also checks that volumes
    // still mounted at its end were released.
    QCOMPARE(FakeVolume::LiveCount(), 0);
}

void tst_VolumeManager::reportsMountAndUnmountAndReleases()
{
    FakeVolumeManager manager;
    Recorder recorder;
    manager.Subscribe(recorder);
    manager.mounted = {{1, L"/media/A"}, {2, L"/media/B"}};
    manager.InitialRefresh(nullptr);
    QCOMPARE(recorder.reports(), QStringList({"new:/media/A", "new:/media/B"}));
    QCOMPARE(recorder.events.first(), QStringLiteral("log:VolumeManager::NotifyNew:/media/A"));
    QCOMPARE(FakeVolume::LiveCount(), 2);
    QCOMPARE(manager.GetState(), int(VolumeManager::kStateIdle));

    recorder.events.clear();
    manager.mounted.erase(1);
    // Id 2 stays, 1 goes and 3 comes without a path. The new volume is reported during Refresh and
    // the lost one during Cleanup, hence new before delete; the two objects left alive are ids 2
    // and 3.
    manager.mounted[3] = L"";
    manager.Event();
    QCOMPARE(recorder.reports(), QStringList({"new:", "delete:/media/A"}));
    QVERIFY(recorder.events.contains(QStringLiteral("log:VolumeManager::NotifyDelete:/media/A")));
    QCOMPARE(FakeVolume::LiveCount(), 2);

    // Volumes without a path are known but not listed.
    const std::vector<VolumeProperties*> all = manager.GetAllVolumes();
    QCOMPARE(all.size(), std::size_t(1));
    QCOMPARE(all.front()->GetPath(), std::wstring(L"/media/B"));

    manager.UnSubscribe(recorder);
    // A second removal of the same subscriber must do no harm. With nobody subscribed, the volumes
    // below are still released.
    manager.UnSubscribe(recorder);
    recorder.events.clear();
    manager.mounted.clear();
    manager.Event();
    QVERIFY(recorder.events.isEmpty());
    QCOMPARE(FakeVolume::LiveCount(), 0);
}

void tst_VolumeManager::notifyWithoutSubscribersDoesNothing()
{
    FakeVolumeManager manager;
    // This volume lives on the stack, so NotifyDelete may only tell subscribers and must not
    // release the object.
    FakeVolume volume(1, L"/media/A");
    manager.NotifyNew(volume);
    manager.NotifyDelete(volume);
    QCOMPARE(manager.GetState(), int(VolumeManager::kStateIdle));
}

void tst_VolumeManager::refreshDuringReportIsPostponedToCleanup()
{
    FakeVolumeManager manager;
    Recorder recorder;
    manager.Subscribe(recorder);
    manager.mounted = {{1, L"/media/A"}};
    bool nestedResult = true;
    int nestedState = -1;
    bool nested = false;
    recorder.onNew = [&](const VolumeProperties&) {
        // A mount event delivered by a nested event loop in the subscriber.
        if (nested)
            return;
        // Set before refreshing, so that the later report of /media/B does not start another
        // nested refresh and add to the count checked at the end.
        nested = true;
        manager.mounted[2] = L"/media/B";
        nestedResult = manager.Refresh();
        nestedState = manager.GetState();
    };
    QVERIFY(manager.Refresh());
    QVERIFY(!nestedResult);
    QCOMPARE(nestedState, int(VolumeManager::kStateRefreshOwed));
    // The pass ended, the refresh stays owed until Cleanup.
    QCOMPARE(manager.GetState(), int(VolumeManager::kStateRefreshOwed));
    QCOMPARE(recorder.reports(), QStringList({"new:/media/A"}));

    manager.Cleanup();
    QCOMPARE(recorder.reports(), QStringList({"new:/media/A", "new:/media/B"}));
    QCOMPARE(manager.GetState(), int(VolumeManager::kStateIdle));
    // One call from the test, one postponed inside the hook and one made by Cleanup.
    QCOMPARE(manager.refreshCalls, 3);
}

void tst_VolumeManager::twoSubscribersEachLogLineThroughBoth()
{
    FakeVolumeManager manager;
    Recorder first;
    Recorder second;
    manager.Subscribe(first);
    manager.Subscribe(second);
    manager.Subscribe(second); // kept once
    manager.mounted = {{1, L"/media/A"}};
    manager.Event();

    const QString line = QStringLiteral("log:VolumeManager::NotifyNew:/media/A");
    // The manager writes one log line for each subscriber it notifies and sends that line to both,
    // so one volume gives 2 lines in each recorder. The recorder told first sees log, new, log;
    // the other sees log, log, new. Keeping the second subscriber twice would raise the count to
    // 3.
    QCOMPARE(first.events.count(line), 2);
    QCOMPARE(second.events.count(line), 2);
    QCOMPARE(first.reports(), QStringList({"new:/media/A"}));
    QCOMPARE(second.reports(), QStringList({"new:/media/A"}));
    // Each notification comes after the log line written for it.
    for (Recorder* r : {&first, &second}) {
        const int notified = r->events.indexOf(QStringLiteral("new:/media/A"));
        QVERIFY(notified > 0);
        QCOMPARE(r->events.at(notified - 1), line);
    }
}

void tst_VolumeManager::subscribeAndReport()
{
    FakeVolumeManager manager;
    manager.mounted = {{1, L"/media/A"}, {2, L"/media/B"}};
    manager.InitialRefresh(nullptr);

    Recorder quiet;
    manager.SubscribeAndReport(quiet, false);
    QVERIFY(quiet.events.isEmpty());

    Recorder late;
    manager.SubscribeAndReport(late, true);
    // Reported straight to the new subscriber, without the manager's log line.
    QCOMPARE(late.events, QStringList({"new:/media/A", "new:/media/B"}));
    QVERIFY(quiet.events.isEmpty());
    QCOMPARE(manager.GetState(), int(VolumeManager::kStateIdle));
}

void tst_VolumeManager::refreshDuringSubscribeAndReportDoesNotPullVolumesAway()
{
    FakeVolumeManager manager;
    manager.mounted = {{1, L"/media/A"}, {2, L"/media/B"}};
    manager.InitialRefresh(nullptr);

    Recorder late;
    bool vanished = false;
    late.onNew = [&](const VolumeProperties&) {
        // Both volumes vanish while the first one is being reported.
        if (vanished)
            return;
        vanished = true;
        manager.mounted.clear();
        // Refresh returns false here, so Event skips Cleanup and both objects survive until the
        // walk in SubscribeAndReport has ended.
        manager.Event();
    };
    manager.SubscribeAndReport(late, true);
    // The walk finished on live objects; the owed refresh then reported the
    // removals and released the objects. Pending volumes are reported in
    // the order of their addresses, which means nothing.
    const QStringList reports = late.reports();
    QCOMPARE(reports.mid(0, 2), QStringList({"new:/media/A", "new:/media/B"}));
    QStringList removals = reports.mid(2);
    removals.sort();
    QCOMPARE(removals, QStringList({"delete:/media/A", "delete:/media/B"}));
    QCOMPARE(FakeVolume::LiveCount(), 0);
    QCOMPARE(manager.GetState(), int(VolumeManager::kStateIdle));
}

void tst_VolumeManager::subscriberThrowingOrLeavingDoesNotStopPass()
{
    FakeVolumeManager manager;
    Recorder thrower;
    Recorder leaver;
    Recorder steady;
    thrower.onNew = [](const VolumeProperties&) { throw std::runtime_error("subscriber failed"); };
    // Leaves while its own notification is running: it hears of volume A but not of B, and steady,
    // which subscribed after it, must not be skipped.
    leaver.onNew = [&](const VolumeProperties&) { manager.UnSubscribe(leaver); };
    manager.Subscribe(thrower);
    manager.Subscribe(leaver);
    manager.Subscribe(steady);
    manager.mounted = {{1, L"/media/A"}, {2, L"/media/B"}};
    manager.Event();

    QCOMPARE(thrower.reports(), QStringList({"new:/media/A", "new:/media/B"}));
    QCOMPARE(leaver.reports(), QStringList({"new:/media/A"}));
    QCOMPARE(steady.reports(), QStringList({"new:/media/A", "new:/media/B"}));
    QCOMPARE(manager.GetState(), int(VolumeManager::kStateIdle));

    Recorder late;
    // Throws an int, so catching std::exception alone would not keep the walk going.
    late.onNew = [](const VolumeProperties&) { throw 42; };
    manager.SubscribeAndReport(late, true);
    QCOMPARE(late.reports(), QStringList({"new:/media/A", "new:/media/B"}));
}

void tst_VolumeManager::destructorReleasesKnownAndPendingVolumes()
{
    {
        FakeVolumeManager manager;
        manager.mounted = {{1, L"/media/A"}, {2, L"/media/B"}};
        manager.InitialRefresh(nullptr);
        manager.mounted.clear();
        // Moved to the pending set, never cleaned up.
        QVERIFY(manager.Refresh());
        // Without Cleanup both objects are still in the pending set, so the destructor has to
        // release them. Volumes still known at destruction are covered by the count in cleanup(),
        // for instance after subscribeAndReport, which ends with two mounted.
        QCOMPARE(FakeVolume::LiveCount(), 2);
    }
    QCOMPARE(FakeVolume::LiveCount(), 0);
}

QTEST_GUILESS_MAIN(tst_VolumeManager)
#include "tst_VolumeManager.moc"
