/*
 * Tests the factory that turns product ids into device records and loads the plug-ins that make
 * their managers. Each test gets its own SingletonHook, and with it a new factory, so paths and
 * producers set in one test do not reach the next. Requests go from CreateManager through
 * GetProducer to the plug-in file listed for the device's group, and failures are read back from
 * the error reporter and the log. The last test registers producers by hand to pin down who
 * deletes them and when.
 */
#include "DeviceNavEthernet.h"
#include "DeviceNavFactory.h"
#include "DeviceNavInDashV3.h"
#include "DeviceNavMassStorage.h"
#include "HookedSingleton.h"
#include "IErrorReporter.h"
#include "INavUnitManagerProducer.h"
#include "LogCapture.h"
#include "Logger.h"
#include "NavUnitManager.h"
#include "SingletonHook.h"
#include "SystemConfig.h"

#include <QPointer>
#include <QtTest>

#include <memory>

namespace
{
const QString kPluginDir = QStringLiteral(RD_BINARY_DIR "/tests/plugins");

// Takes the bare target name and adds the prefix and suffix: "TestProducerPlugin" gives
// libTestProducerPlugin.so in the plug-in folder.
QString TestPlugin(const char* aName)
{
    return kPluginDir + QStringLiteral("/lib") + QLatin1String(aName) + QStringLiteral(".so");
}

// Keeps the reports in order and with repeats, so a test can tell one failure from two. A line
// looks like "67108905|Plugin missing: " followed by the path.
class Reports : public IErrorReporter
{
public:
    QStringList lines; // "id|text"
    void ReportError(const QString& aReportId, const QString& aText) override { lines << aReportId + '|' + aText; }
};

// A producer registered by hand; counts its deletions.
class HandProducer : public INavUnitManagerProducer
{
public:
    // Returns a reference, so a test can set the count back to zero. It is shared by all
    // HandProducer objects and outlives them, which lets it count deletions.
    static int& Deleted()
    {
        static int deleted = 0;
        return deleted;
    }
    // Open to change after registration, so that one object can be registered under a second id.
    unsigned long id = 0x1000;
    SingletonHook* hook = nullptr;
    ~HandProducer() override { ++Deleted(); }
    unsigned long ProductId() const override { return id; }
    void InstallHook(SingletonHook* aHook) override { hook = aHook; }
    // The registration test asks for producers only, so no manager is ever made here.
    NavUnitManager* CreateManager(const DeviceNav&, QObject*) const override { return nullptr; }
};

// Reports carry the id in decimal, so 0x04000029 is compared as "67108905" and 0x04000028 as
// "67108904".
const QString kMissing = QString::number(0x04000029);
const QString kFailed = QString::number(0x04000028);
} // namespace

class tst_DeviceNavFactory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void createDevice_data();
    void createDevice();
    void pluginTableAndSingleInstance();
    void createManagerLoadsOnceAndHandsHook();
    void missingPluginIsRetried();
    void brokenPlugins_data();
    void brokenPlugins();
    void pluginServingAnotherGroupIsRefused();
    void registerAndDelete();

private:
    // The first call after init() makes the factory under this test's hook, and later calls return
    // the same one.
    DeviceNavFactory* Factory() { return DeviceNavFactory::GetInstance(iHook.get()); }

    // This hook is installed for the whole run, while iHook below is replaced for each test and
    // decides how long its factory lives.
    std::unique_ptr<SingletonHook> iProcessHook;
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    std::unique_ptr<QTemporaryDir> iDir;
    Reports iReports;
};

void tst_DeviceNavFactory::initTestCase()
{
    iProcessHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iProcessHook.get());
    iLog.reset(new LogCapture);
    Logger::SetErrorReporter(&iReports);
    // A failure here skips all the tests. Without it, a test plug-in that was not built would show
    // up later as a puzzling "Plugin missing" report.
    QVERIFY2(QFileInfo::exists(TestPlugin("TestProducerPlugin")), qPrintable(TestPlugin("TestProducerPlugin")));
}

void tst_DeviceNavFactory::init()
{
    // A fresh factory per test: the hook's end deletes the last one.
    iHook.reset(new SingletonHook);
    // Replacing the object also removes the previous test's folder with its files.
    iDir.reset(new QTemporaryDir);
    iReports.lines.clear();
    iLog->Text();
}

void tst_DeviceNavFactory::cleanup()
{
    // Ends the factory together with the producers registered in it, and does so after a failed
    // test as well.
    iHook.reset();
}

void tst_DeviceNavFactory::cleanupTestCase()
{
    // The logger was given a plain pointer to iReports, a member of this object, so it has to be
    // withdrawn before the object is destroyed.
    Logger::SetErrorReporter(nullptr);
}

void tst_DeviceNavFactory::createDevice_data()
{
    // The kind names the class expected for each id. The two protocol 3/4 ids and those of
    // protocols 5 and 6 share one class, while an older in-dash unit gets no device at all, just
    // like an unknown id.
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("kind");
    QTest::newRow("mass storage") << 0x0001 << "storage";
    QTest::newRow("in-dash, ext3 card") << 0x1000 << "indash";
    QTest::newRow("older in-dash") << 0x2000 << "";
    QTest::newRow("protocol 3/4") << 0x564C << "ethernet";
    QTest::newRow("protocol 3/4, second id") << 0x5456 << "ethernet";
    QTest::newRow("protocol 5") << 0x5A01 << "ethernet";
    QTest::newRow("protocol 6") << 0x5A05 << "ethernet";
    QTest::newRow("unknown") << 0x9999 << "";
    QTest::newRow("zero") << 0 << "";
}

void tst_DeviceNavFactory::createDevice()
{
    QFETCH(int, product);
    QFETCH(QString, kind);

    std::unique_ptr<DeviceNav> device(DeviceNavFactory::CreateDevice("Abc1", "/media/NAV", static_cast<unsigned long>(product)));
    // Both sides are booleans: a device must be missing exactly when the row names no kind. The
    // log line is expected in either case, so it is checked before the early return.
    QCOMPARE(device == nullptr, kind.isEmpty());
    QVERIFY(iLog->Text().contains(
        QStringLiteral("|Debug|DeviceNavFactory::CreateDevice|creating device for product: %1\n").arg(product)));
    if (!device)
        return;
    // The second cast keeps an in-dash record from counting as plain storage if it also passes the
    // mass-storage cast.
    QCOMPARE(kind == "storage", dynamic_cast<DeviceNavMassStorage*>(device.get()) != nullptr
                                    && dynamic_cast<DeviceNavInDashV3*>(device.get()) == nullptr);
    QCOMPARE(kind == "indash", dynamic_cast<DeviceNavInDashV3*>(device.get()) != nullptr);
    QCOMPARE(kind == "ethernet", dynamic_cast<DeviceNavEthernet*>(device.get()) != nullptr);
    // The caller passes no vendor id, so CreateDevice must fill it in. The one path argument ends
    // up as both USBID and Path.
    QCOMPARE(device->VendorId(), 0x7E2DUL);
    QCOMPARE(device->ProductId(), static_cast<unsigned long>(product));
    QCOMPARE(device->MUID(), std::wstring(L"Abc1"));
    QCOMPARE(device->USBID(), std::wstring(L"/media/NAV"));
    QCOMPARE(device->Path(), std::wstring(L"/media/NAV"));

    // The text "USBEMULATOR" in place of a path is what makes the record report itself as
    // emulated.
    std::unique_ptr<DeviceNav> emulated(DeviceNavFactory::CreateDevice("Abc1", "USBEMULATOR", 0x564C));
    QVERIFY(emulated->IsEmulatedDevice());
}

void tst_DeviceNavFactory::pluginTableAndSingleInstance()
{
    DeviceNavFactory* factory = Factory();
    // Once the factory exists, a null hook is enough to reach it. The hook itself lists it under
    // the name "DeviceNavFactory".
    QCOMPARE(DeviceNavFactory::GetInstance(nullptr), factory);
    QCOMPARE(Factory(), factory);
    QCOMPARE(iHook->GetInstance("DeviceNavFactory"), static_cast<ICaretakerInstance*>(factory));

    const QList<QPair<unsigned long, QString>> table = {{0x564C, "NavLinkManager"},
                                                        {0x1000, "NavDashManager"},
                                                        {0x0001, "NavStorageManager"},
                                                        {0x5A01, "NavLinkV5Manager"},
                                                        {0x5A05, "NavLinkV6Manager"}};
    for (const auto& row : table)
        QCOMPARE(factory->PluginPath(row.first), SystemConfig::GetPluginPath(row.second));
    // PluginPath looks up the id as it is given. 0x5456 has no row of its own, and only
    // CreateManager leads it to group 0x564C, as the next test shows.
    QVERIFY(factory->PluginPath(0x5456).isEmpty());
}

void tst_DeviceNavFactory::createManagerLoadsOnceAndHandsHook()
{
    Factory()->SetPluginPath(0x564C, TestPlugin("TestProducerPlugin"));
    QObject parent;
    // 0x5456 is served by the plug-in of its group 0x564C.
    const DeviceNav device(L"ABC1", L"//7E2D//5456//ABC1", 0x7E2D, 0x5456);
    std::unique_ptr<NavUnitManager> manager(DeviceNavFactory::CreateManager(device, &parent));
    QVERIFY(manager);
    // Takes the manager away from its parent, so that the unique_ptr is its only owner.
    manager->setParent(nullptr);
    QCOMPARE(manager->objectName(), QStringLiteral("made by test producer"));
    QCOMPARE(manager->MUID(), QStringLiteral("ABC1"));

    INavUnitManagerProducer* producer = Factory()->GetProducer(0x564C);
    // The interface is no QObject, so this casts across to the other base class of the plug-in's
    // object, where the test properties are kept.
    auto* root = dynamic_cast<QObject*>(producer);
    QVERIFY(root);
    QCOMPARE(root->property("installedHook").value<quintptr>(), reinterpret_cast<quintptr>(iHook.get()));
    // The count sits on the plug-in's root object, which may outlive a single factory. The test
    // therefore asks for at least one call, and after the second manager for no change.
    const int hookCalls = root->property("installHookCalls").toInt();
    QVERIFY(hookCalls >= 1);

    QString log = iLog->Text();
    // Ids are logged in decimal: 0x564C appears as 22092.
    QVERIFY2(log.contains(QStringLiteral("|Debug|DeviceNavFactory::GetProducer|Product id: %1, loaded: 0\n").arg(0x564C)),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("|Debug|DeviceNavFactory::GetProducer|path: %1, product_id: %2\n")
                             .arg(TestPlugin("TestProducerPlugin"))
                             .arg(0x564C)));

    // Served from the loaded plug-in: nothing is loaded or logged again.
    std::unique_ptr<NavUnitManager> second(DeviceNavFactory::CreateManager(device, nullptr));
    QVERIFY(second);
    QCOMPARE(root->property("installHookCalls").toInt(), hookCalls);
    log = iLog->Text();
    QVERIFY2(!log.contains("Product id:"), qPrintable(log));
    QVERIFY(iReports.lines.isEmpty());
}

void tst_DeviceNavFactory::missingPluginIsRetried()
{
    // The path is left as the table gives it, and the test counts on no file being there.
    const QString path = Factory()->PluginPath(0x0001);
    const DeviceNav storage(L"SER1", L"//7E2D//1//SER1", 0x7E2D, 0x0001);
    QVERIFY(!DeviceNavFactory::CreateManager(storage, nullptr));
    QVERIFY(!DeviceNavFactory::CreateManager(storage, nullptr));
    const QString line = kMissing + QStringLiteral("|Plugin missing: ") + path;
    // Two requests give two equal lines, so a failure is neither remembered nor reported only
    // once. A plug-in put in place later can still be found.
    QCOMPARE(iReports.lines, (QStringList{line, line}));
    QVERIFY(iLog->Text().contains(
        QStringLiteral("|%1|Error|DeviceNavFactory::GetProducer|Plugin missing: %2\n").arg(kMissing, path)));

    // A group without an entry fails the same way, with an empty path.
    iReports.lines.clear();
    // Product 0x2000 has no row in the plug-in table.
    const DeviceNav older(L"SER2", L"/media/OLD", 0x7E2D, 0x2000);
    QVERIFY(!DeviceNavFactory::CreateManager(older, nullptr));
    QCOMPARE(iReports.lines, QStringList{kMissing + QStringLiteral("|Plugin missing: ")});
}

void tst_DeviceNavFactory::brokenPlugins_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("text file") << "text" << "";
    QTest::newRow("empty file") << "empty" << "";
    QTest::newRow("plug-in of another interface") << "other" << "is no device-manager plug-in";
}

void tst_DeviceNavFactory::brokenPlugins()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    // The plug-in of the other interface is a real library that loads, so only the check of its
    // interface can refuse it. The other two rows write a file that is no library and fail
    // earlier, in loading.
    QString path = TestPlugin("OtherInterfacePlugin");
    if (kind != "other") {
        path = iDir->filePath("libNavLinkV5Manager.so");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == "text")
            file.write("not a plug-in\n");
        file.close();
    }
    Factory()->SetPluginPath(0x5A01, path);
    const DeviceNav device(L"ABC2", L"//7E2D//5A01//ABC2", 0x7E2D, 0x5A01);
    // Each attempt must add exactly one report: one line after the first, two after the second. A
    // broken file is therefore tried again and not marked as bad for good.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(!DeviceNavFactory::CreateManager(device, nullptr));
        QCOMPARE(iReports.lines.size(), attempt + 1);
        QVERIFY2(iReports.lines.last().startsWith(kFailed + QStringLiteral("|Plugin failed to load, error: ")),
                 qPrintable(iReports.lines.last()));
        QVERIFY(iReports.lines.last().contains(reason));
    }
    // Asking the factory directly gives null as well, so neither attempt left a half-made entry
    // behind.
    QVERIFY(!Factory()->GetProducer(0x5A01));
}

void tst_DeviceNavFactory::pluginServingAnotherGroupIsRefused()
{
    // The file listed for protocol 6 answers for 0x564C.
    Factory()->SetPluginPath(0x5A05, TestPlugin("TestProducerPlugin"));
    const DeviceNav device(L"ABC3", L"//7E2D//5A05//ABC3", 0x7E2D, 0x5A05);
    QVERIFY(!DeviceNavFactory::CreateManager(device, nullptr));
    QCOMPARE(iReports.lines.size(), 1);
    QVERIFY(iReports.lines.first().startsWith(kFailed + QStringLiteral("|Plugin failed to load, error: ")));
    // The report names the id the plug-in answers first and the one asked for second, both in
    // decimal: "serves product id 22092, not 23045".
    QVERIFY(iReports.lines.first().contains(QStringLiteral("serves product id %1, not %2").arg(0x564C).arg(0x5A05)));
    // Nothing was registered for 0x564C either: its own file is looked for.
    iReports.lines.clear();
    QVERIFY(!Factory()->GetProducer(0x564C));
    QCOMPARE(iReports.lines.size(), 1);
    QVERIFY(iReports.lines.first().startsWith(kMissing));

    // Once the file is listed for its own group as well, both share it.
    Factory()->SetPluginPath(0x564C, TestPlugin("TestProducerPlugin"));
    // The same request that was refused above now succeeds. The producer still answers 0x564C, but
    // the table lists its file for that group too, which is what makes the factory accept it for
    // 0x5A05.
    INavUnitManagerProducer* producer = Factory()->GetProducer(0x5A05);
    QVERIFY(producer);
    QCOMPARE(Factory()->GetProducer(0x564C), producer);
}

void tst_DeviceNavFactory::registerAndDelete()
{
    // The count is static, so it is set to zero before the first producer is registered.
    HandProducer::Deleted() = 0;
    auto* first = new HandProducer;
    auto* replacement = new HandProducer;
    Factory()->Register(first);
    // Register passes the factory's own hook on to the producer, as loading a plug-in does.
    QCOMPARE(first->hook, iHook.get());
    QCOMPARE(Factory()->GetProducer(0x1000), first);
    // Both producers answer 0x1000, so this call replaces the first one and deletes it. The
    // pointer first must not be used from here on.
    Factory()->Register(replacement);
    QCOMPARE(Factory()->GetProducer(0x1000), replacement);
    // The replaced producer is the factory's: it goes at once.
    QCOMPARE(HandProducer::Deleted(), 1);
    // Registering a producer again under its own id keeps it.
    Factory()->Register(replacement);
    QCOMPARE(HandProducer::Deleted(), 1);
    // The same producer under a second id is deleted once.
    replacement->id = 0x0001;
    Factory()->Register(replacement);
    QCOMPARE(Factory()->GetProducer(0x0001), replacement);
    QCOMPARE(HandProducer::Deleted(), 1);

    // Ending the hook deletes the factory and what it owns. The count goes from 1 to 2 and not to
    // 3, because the object held under two ids is deleted once.
    iHook.reset();
    QCOMPARE(HandProducer::Deleted(), 2);
    // The next request makes a new, empty factory.
    iHook.reset(new SingletonHook);
    // The new factory starts from the default path table and has no trace of the producers
    // registered above.
    QVERIFY(Factory()->PluginPath(0x564C) == SystemConfig::GetPluginPath("NavLinkManager"));
}

QTEST_GUILESS_MAIN(tst_DeviceNavFactory)
#include "tst_DeviceNavFactory.moc"
