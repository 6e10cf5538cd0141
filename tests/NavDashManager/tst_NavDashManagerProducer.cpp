// The plug-in's root object, loaded by the real device factory from the
// application folder's PlugIns under the name the product table gives:
// product 0x1000, one producer per process, a NavDashManager for a device
// record (each with its own copy), and the interface cast by both names.
#include "DeviceNavFactory.h"
#include "DeviceNavInDashV3.h"
#include "HookedSingleton.h"
#include "INavUnitManagerProducer.h"
#include "LogCapture.h"
#include "NavUnitManager.h"
#include "ProductTable.h"
#include "SingletonHook.h"

#include <QPluginLoader>
#include <QtTest>

#include <memory>

namespace
{
const QString kPlugin = QStringLiteral(RD_BUNDLE_DIR "/Contents/PlugIns/libNavDashManager.so");
}

class tst_NavDashManagerProducer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        iHook.reset(new SingletonHook);
        HookedSingleton::InstallHook(iHook.get());
        iLog.reset(new LogCapture);
        QCOMPARE(ProductTable::PluginName(0x1000), QStringLiteral("NavDashManager"));
        DeviceNavFactory* factory = DeviceNavFactory::GetInstance(iHook.get());
        QVERIFY(factory->PluginPath(0x1000).endsWith(QStringLiteral("/PlugIns/libNavDashManager.so")));
        // The test program is not in the application folder.
        factory->SetPluginPath(0x1000, kPlugin);
    }

    void factoryMakesManagers()
    {
        std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(QString(), QStringLiteral("/media/card"), 0x1000));
        QVERIFY(dynamic_cast<DeviceNavInDashV3*>(record.get()));
        QObject parent;
        NavUnitManager* manager = DeviceNavFactory::CreateManager(*record, &parent);
        QVERIFY2(manager, qPrintable(iLog->Text()));
        QCOMPARE(manager->metaObject()->className(), "NavDashManager");
        QCOMPARE(manager->parent(), &parent);
        QCOMPARE(manager->DeviceManagerId(), 0x1000UL);
        NavUnitManager* second = DeviceNavFactory::CreateManager(*record, &parent);
        QVERIFY(second && second != manager);
        QVERIFY(&second->Device() != &manager->Device());
        QCOMPARE(manager->Device().Path(), std::wstring(L"/media/card"));
    }

    void oneProducerPerProcess()
    {
        QPluginLoader first(kPlugin);
        QPluginLoader second(kPlugin);
        QObject* root = first.instance();
        QVERIFY2(root, qPrintable(first.errorString()));
        QCOMPARE(second.instance(), root);
        QCOMPARE(root->metaObject()->className(), "NavUnitManagerProducer");
        auto* producer = qobject_cast<INavUnitManagerProducer*>(root);
        QVERIFY(producer);
        QVERIFY(root->qt_metacast("INavUnitManagerProducer"));
        QCOMPARE(producer->ProductId(), 0x1000UL);
        QCOMPARE(producer, DeviceNavFactory::GetInstance(nullptr)->GetProducer(0x1000));
        QCOMPARE(first.metaData().value(QStringLiteral("IID")).toString(),
                 QStringLiteral(INavUnitManagerProducer_iid));
    }

private:
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
};

QTEST_GUILESS_MAIN(tst_NavDashManagerProducer)
#include "tst_NavDashManagerProducer.moc"
