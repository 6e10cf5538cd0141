#include "HookedSingleton.h"
#include "ICaretakerInstance.h"
#include "SingletonHook.h"
#include "SystemConfig.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Records the names whose Delete() ran, in order.
class RecordingInstance : public ICaretakerInstance
{
public:
    RecordingInstance(const QString& aName, QStringList* aLog)
        : iName(aName), iLog(aLog)
    {
    }
    void Delete() override { iLog->append(iName); }

private:
    QString iName;
    QStringList* iLog;
};

// A hooked singleton whose construction takes a while, so that threads that
// ask at once all arrive while the first is still building it.
class SlowSingleton : public ICaretakerInstance
{
public:
    SlowSingleton()
    {
        ++sConstructed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void Delete() override {}
    static SlowSingleton* GetInstance()
    {
        return HookedSingleton::Resolve(sInstance, "SlowSingleton", nullptr,
                                        [](SingletonHook*) { return new SlowSingleton; });
    }
    static std::atomic<SlowSingleton*> sInstance;
    static std::atomic<int> sConstructed;
};
std::atomic<SlowSingleton*> SlowSingleton::sInstance{nullptr};
std::atomic<int> SlowSingleton::sConstructed{0};

// Runs the call on several threads released at once; the results in order.
template <class Call>
auto OnManyThreads(Call aCall)
{
    std::vector<decltype(aCall())> results(8);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            results[i] = aCall();
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    return results;
}

} // namespace

class tst_SingletonHook : public QObject
{
    Q_OBJECT

private slots:
    void unknownNameGivesNullAndAddsNothing();
    void secondRegistrationReplacesFirst();
    void destructionDeletesInNameOrder();
    void firstInstalledHookStays();
    void firstUseFromManyThreads();
};

void tst_SingletonHook::unknownNameGivesNullAndAddsNothing()
{
    QStringList deleted;
    {
        // Declared before the hook, so that it still lives when the hook's
        // end asks it to delete itself.
        RecordingInstance other(QStringLiteral("systemconfig"), &deleted);
        SingletonHook hook;
        QCOMPARE(hook.GetInstance(QStringLiteral("SystemConfig")), nullptr);
        QCOMPARE(hook.GetInstance(QStringLiteral("SystemConfig")), nullptr);
        hook.SetInstance(QStringLiteral("systemconfig"), &other);
        // Names are case-sensitive.
        QCOMPARE(hook.GetInstance(QStringLiteral("SystemConfig")), nullptr);
    }
    QCOMPARE(deleted, QStringList{QStringLiteral("systemconfig")});
}

void tst_SingletonHook::secondRegistrationReplacesFirst()
{
    QStringList deleted;
    RecordingInstance first(QStringLiteral("first"), &deleted);
    RecordingInstance second(QStringLiteral("second"), &deleted);
    {
        SingletonHook hook;
        hook.SetInstance(QStringLiteral("EtagInfo"), &first);
        hook.SetInstance(QStringLiteral("EtagInfo"), &second);
        QCOMPARE(hook.GetInstance(QStringLiteral("EtagInfo")), &second);
        QVERIFY(deleted.isEmpty());
    }
    QCOMPARE(deleted, QStringList{QStringLiteral("second")});
}

void tst_SingletonHook::destructionDeletesInNameOrder()
{
    const QStringList systemOrder{QStringLiteral("CaretakerApplication"), QStringLiteral("DeviceNavFactory"),
                                  QStringLiteral("EtagInfo"), QStringLiteral("SystemConfig"),
                                  QStringLiteral("UiFacadeFactory")};
    QStringList deleted;
    std::vector<std::unique_ptr<RecordingInstance>> instances;
    {
        SingletonHook hook;
        // Registered in another order than they are deleted.
        for (const QString& name : {systemOrder[3], systemOrder[4], systemOrder[2], systemOrder[0], systemOrder[1]}) {
            instances.push_back(std::make_unique<RecordingInstance>(name, &deleted));
            hook.SetInstance(name, instances.back().get());
        }
    }
    QCOMPARE(deleted, systemOrder);
}

void tst_SingletonHook::firstInstalledHookStays()
{
    QCOMPARE(HookedSingleton::GetInstance(), nullptr);
    SingletonHook* first = new SingletonHook;
    SingletonHook second;
    HookedSingleton::InstallHook(first);
    HookedSingleton::InstallHook(&second);
    HookedSingleton::InstallHook(first);
    QCOMPARE(HookedSingleton::GetInstance(), first);
    // The process-wide hook stays installed for the rest of the program.
}

// Threads that ask for a hooked singleton at the same moment all get the one
// object that is registered in the hook; it is built once.
void tst_SingletonHook::firstUseFromManyThreads()
{
    SingletonHook* hook = HookedSingleton::GetInstance();
    QVERIFY(hook);

    const auto slow = OnManyThreads([] { return SlowSingleton::GetInstance(); });
    QCOMPARE(SlowSingleton::sConstructed.load(), 1);
    QCOMPARE(hook->GetInstance(QStringLiteral("SlowSingleton")), slow.front());
    for (SlowSingleton* found : slow)
        QCOMPARE(found, slow.front());

    QCOMPARE(SystemConfig::sInstance.load(), nullptr);
    const auto configs = OnManyThreads([] { return SystemConfig::GetInstance(); });
    QCOMPARE(hook->GetInstance(QStringLiteral("SystemConfig")), configs.front());
    for (SystemConfig* found : configs)
        QCOMPARE(found, configs.front());
}

QTEST_APPLESS_MAIN(tst_SingletonHook)
#include "tst_SingletonHook.moc"
