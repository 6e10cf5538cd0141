#include "HookedSingleton.h"
#include "ICaretakerInstance.h"
#include "SingletonHook.h"

#include <QtTest>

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

} // namespace

class tst_SingletonHook : public QObject
{
    Q_OBJECT

private slots:
    void unknownNameGivesNullAndAddsNothing();
    void secondRegistrationReplacesFirst();
    void destructionDeletesInNameOrder();
    void firstInstalledHookStays();
};

void tst_SingletonHook::unknownNameGivesNullAndAddsNothing()
{
    QStringList deleted;
    {
        SingletonHook hook;
        QCOMPARE(hook.GetInstance(QStringLiteral("SystemConfig")), nullptr);
        QCOMPARE(hook.GetInstance(QStringLiteral("SystemConfig")), nullptr);
        RecordingInstance other(QStringLiteral("systemconfig"), &deleted);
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

QTEST_APPLESS_MAIN(tst_SingletonHook)
#include "tst_SingletonHook.moc"
