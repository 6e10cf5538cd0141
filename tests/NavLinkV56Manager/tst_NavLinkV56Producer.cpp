// The plug-ins of protocols 5 and 6, through the real device factory and
// through the framework's plug-in loader: the product table names each
// group's file, the factory loads the right one for 0x5A01 and 0x5A05, each
// plug-in has one producer per process, answers its own id and makes its
// own manager.
#include "DeviceNavEthernet.h"
#include "DeviceNavFactory.h"
#include "HookedSingleton.h"
#include "INavUnitManagerProducer.h"
#include "LogCapture.h"
#include "NavUnitManager.h"
#include "ProductTable.h"
#include "SingletonHook.h"

#include <QFileInfo>
#include <QPluginLoader>
#include <QtTest>

#include <memory>

namespace
{
QString BundlePlugin(const QString& aFile)
{
    return QStringLiteral(RD_BUNDLE_DIR "/Contents/PlugIns/") + aFile;
}

// The other protocol's group.
unsigned long OtherGroup(unsigned long aGroup)
{
    return aGroup == ProductTable::kLinkV5 ? ProductTable::kLinkV6 : ProductTable::kLinkV5;
}
} // namespace

// Both tests run over the same two rows from Plugins(), once per protocol. initTestCase must have
// pointed the factory at the bundle first, because neither test sets a plug-in path itself.
class tst_NavLinkV56Producer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The hook is made first because the factory is requested with it below. Later calls pass
        // nullptr and get the instance made here.
        iHook.reset(new SingletonHook);
        HookedSingleton::InstallHook(iHook.get());
        iLog.reset(new LogCapture);
        // Only the file name of the table's path is kept, so a path ending in
        // libNavLinkV5Manager.so becomes RD_BUNDLE_DIR/Contents/PlugIns/libNavLinkV5Manager.so. A
        // wrong name in the table still fails, in the first comparison of factoryLoadsThePlugin.
        DeviceNavFactory* factory = DeviceNavFactory::GetInstance(iHook.get());
        // The table names the files; the test finds them in the bundle.
        for (unsigned long group : {ProductTable::kLinkV5, ProductTable::kLinkV6})
            factory->SetPluginPath(group, BundlePlugin(QFileInfo(factory->PluginPath(group)).fileName()));
    }

    void factoryLoadsThePlugin_data() { Plugins(); }
    void factoryLoadsThePlugin()
    {
        QFETCH(unsigned long, group);
        QFETCH(QString, file);
        QFETCH(QString, className);
        DeviceNavFactory* factory = DeviceNavFactory::GetInstance(nullptr);
        QCOMPARE(factory->PluginPath(group), BundlePlugin(file));
        INavUnitManagerProducer* producer = factory->GetProducer(group);
        QVERIFY2(producer, qPrintable(iLog->Text()));
        QCOMPARE(producer->ProductId(), group);

        QObject parent;
        // The record carries the group as its product id, and that id is all CreateManager has to
        // choose the producer by.
        const DeviceNavEthernet device(DeviceNav(L"ABC123", L"usb-1", ProductTable::kVendorId, group));
        // The parent deletes this manager when the function ends, so it is held as a plain
        // pointer. The one made below without a parent belongs to the caller and needs the
        // unique_ptr.
        NavUnitManager* manager = DeviceNavFactory::CreateManager(device, &parent);
        QVERIFY(manager);
        QCOMPARE(QLatin1String(manager->metaObject()->className()), className);
        QCOMPARE(manager->parent(), &parent);
        QCOMPARE(manager->DeviceManagerId(), group);
        QCOMPARE(manager->Device().ProductId(), group);
        std::unique_ptr<NavUnitManager> orphan(producer->CreateManager(device, nullptr));
        QVERIFY(orphan && !orphan->parent());
        QCOMPARE(QLatin1String(orphan->metaObject()->className()), className);
    }

    void oneProducerPerProcess_data() { Plugins(); }
    void oneProducerPerProcess()
    {
        QFETCH(unsigned long, group);
        QFETCH(QString, file);
        QPluginLoader first(BundlePlugin(file));
        QPluginLoader second(BundlePlugin(file));
        QObject* root = first.instance();
        QVERIFY2(root, qPrintable(first.errorString()));
        // Qt keeps one root object per loaded library, so two loaders on the same file must give
        // the same pointer. The loaders' destructors do not unload the library.
        QCOMPARE(second.instance(), root);
        QCOMPARE(root->metaObject()->className(), "NavUnitManagerProducer");
        auto* producer = qobject_cast<INavUnitManagerProducer*>(root);
        QVERIFY(producer);
        DeviceNavFactory* factory = DeviceNavFactory::GetInstance(nullptr);
        // The factory must hold that same object too, not a second producer made from the same
        // file.
        QCOMPARE(producer, factory->GetProducer(group));
        QVERIFY(producer != factory->GetProducer(OtherGroup(group)));
        QCOMPARE(first.metaData().value(QStringLiteral("IID")).toString(),
                 QStringLiteral(INavUnitManagerProducer_iid));
    }

private:
    // The column names must match the QFETCH names in both tests. oneProducerPerProcess leaves
    // className unread.
    static void Plugins()
    {
        QTest::addColumn<unsigned long>("group");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("className");
        QTest::newRow("0x5A01") << ProductTable::kLinkV5 << "libNavLinkV5Manager.so" << "NavLinkV5Manager";
        QTest::newRow("0x5A05") << ProductTable::kLinkV6 << "libNavLinkV6Manager.so" << "NavLinkV6Manager";
    }

    // Members are destroyed in reverse order, so the log capture goes before the hook.
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
};

QTEST_GUILESS_MAIN(tst_NavLinkV56Producer)
#include "tst_NavLinkV56Producer.moc"
