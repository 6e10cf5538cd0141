// The plug-in's root object, through the real device factory and through
// the framework's plug-in loader: one producer per process, a NavLinkManager
// for any device, the first hook kept, and no cast for a host that expects
// another interface id.
#include "DeviceNavEthernet.h"
#include "DeviceNavFactory.h"
#include "HookedSingleton.h"
#include "INavUnitManagerProducer.h"
#include "LogCapture.h"
#include "NavUnitManager.h"
#include "SingletonHook.h"

#include <QPluginLoader>
#include <QPointer>
#include <QtTest>

#include <memory>

// The interface as a host with a different id (one character off) declares it.
class IOtherProducer
{
public:
    // The virtual destructor makes the class polymorphic, as an interface reached through a
    // plug-in's QObject has to be.
    virtual ~IOtherProducer() {}
};
// qobject_cast to an interface asks the object for the id string declared here, so the C++ shape
// of the class plays no part in whether the cast succeeds.
Q_DECLARE_INTERFACE(IOtherProducer, "com.vorlix.MyVorlixCK.INavUnitManagerProducer/1.1")

namespace
{
const QString kPlugin = QStringLiteral(RD_BUNDLE_DIR "/Contents/PlugIns/libNavLinkManager.so");
}

// The slots share one hook, one log capture and the process-wide factory. initTestCase has to run
// first: it creates the factory with the hook and registers the plug-in path, and the later slots
// call GetInstance(nullptr) and rely on both.
class tst_NavLinkManagerProducer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        iHook.reset(new SingletonHook);
        HookedSingleton::InstallHook(iHook.get());
        iLog.reset(new LogCapture);
        // The path is registered under 0x564C, the same key that the later GetProducer calls use.
        DeviceNavFactory::GetInstance(iHook.get())->SetPluginPath(0x564C, kPlugin);
    }

    void factoryLoadsThePlugin_data()
    {
        QTest::addColumn<unsigned long>("product");
        QTest::newRow("0x564C") << 0x564CUL;
        QTest::newRow("0x5456, grouped") << 0x5456UL;
        QTest::newRow("another group's device") << 0x5A01UL;
    }

    void factoryLoadsThePlugin()
    {
        QFETCH(unsigned long, product);
        // The producer is fetched by 0x564C in every row and only the device's product varies. For
        // 0x5A01 the manager must therefore report DeviceManagerId 0x564C but Device().ProductId()
        // 0x5A01.
        INavUnitManagerProducer* producer = DeviceNavFactory::GetInstance(nullptr)->GetProducer(0x564C);
        QVERIFY2(producer, qPrintable(iLog->Text()));
        QCOMPARE(producer->ProductId(), 0x564CUL);
        QObject parent;
        const DeviceNavEthernet device(DeviceNav(L"ABC123", L"usb-1", 0x7E2D, product));
        NavUnitManager* manager = producer->CreateManager(device, &parent);
        QVERIFY(manager);
        QCOMPARE(manager->metaObject()->className(), "NavLinkManager");
        QCOMPARE(manager->parent(), &parent);
        QCOMPARE(manager->DeviceManagerId(), 0x564CUL);
        QCOMPARE(manager->Device().ProductId(), product);
        // With a null parent no QObject will delete the manager, so the unique_ptr owns it. The
        // manager made above belongs to the local parent and goes with it.
        std::unique_ptr<NavUnitManager> orphan(producer->CreateManager(device, nullptr));
        QVERIFY(orphan && !orphan->parent());
    }

    void oneProducerPerProcess()
    {
        QPluginLoader first(kPlugin);
        QPluginLoader second(kPlugin);
        QObject* root = first.instance();
        QVERIFY2(root, qPrintable(first.errorString()));
        // Qt keeps one root instance per loaded library, so two loaders on the same path, and the
        // factory checked below, must all give the same pointer.
        QCOMPARE(second.instance(), root);
        QCOMPARE(root->metaObject()->className(), "NavUnitManagerProducer");
        auto* producer = qobject_cast<INavUnitManagerProducer*>(root);
        QVERIFY(producer);
        QCOMPARE(producer, DeviceNavFactory::GetInstance(nullptr)->GetProducer(0x564C));
        QVERIFY(!qobject_cast<IOtherProducer*>(root));
        QCOMPARE(first.metaData().value(QStringLiteral("IID")).toString(),
                 QStringLiteral(INavUnitManagerProducer_iid));
        // An empty object here means that the plug-in carries no JSON keys of its own beside the
        // interface id.
        QCOMPARE(first.metaData().value(QStringLiteral("MetaData")).toObject(), QJsonObject());
    }

    void secondHookIsIgnored()
    {
        INavUnitManagerProducer* producer = DeviceNavFactory::GetInstance(nullptr)->GetProducer(0x564C);
        QVERIFY(producer);
        // This hook lives on the stack and ends with the slot, so keeping it would leave a
        // dangling pointer behind.
        SingletonHook other;
        producer->InstallHook(&other);
        QCOMPARE(HookedSingleton::GetInstance(), iHook.get());
    }

private:
    // HookedSingleton is given only the raw pointer, so the hook must outlive its use. Members are
    // destroyed in reverse order, which ends the log capture before the hook.
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
};

QTEST_GUILESS_MAIN(tst_NavLinkManagerProducer)
#include "tst_NavLinkManagerProducer.moc"
