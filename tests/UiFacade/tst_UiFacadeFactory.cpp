// Loading the UI plug-in: once per file, the producer gets the host's hook,
// controllers are new objects each time, and every kind of unusable file
// gives null and registers nothing.

#include "HookedSingleton.h"
#include "IUiFacadeProducer.h"
#include "LogCapture.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "UiFacade.h"
#include "UiFacadeFactory.h"

#include <QPointer>
#include <QtTest>

#include <memory>

namespace
{
// The path comes from the build as a string literal macro, which QStringLiteral requires.
const QString kTestPlugin = QStringLiteral(RD_TEST_UI_PLUGIN);
const QString kOtherInterfacePlugin = QStringLiteral(RD_BINARY_DIR "/tests/plugins/libOtherInterfacePlugin.so");
// These prefixes match lines only after Plain() has cut the first field. They end in the
// separator, so a test appends just the message text.
const QString kTrace = QStringLiteral("|Trace|UiFacadeFactory::GetProducer|");
const QString kWarning = QStringLiteral("|Warning|UiFacadeFactory::GetProducer|");

// Log lines without their first field: "|Level|Class::Operation|text".
QStringList Plain(const QStringList& aLines)
{
    // The search for the separator starts at index 1, so a bar that opens the line is passed over:
    // both "a|Trace|x" and "|a|Trace|x" become "|Trace|x".
    QStringList plain;
    for (const QString& line : aLines)
        plain << line.mid(line.indexOf(QLatin1Char('|'), 1));
    return plain;
}
} // namespace

// The tests share one process, and the factory is a singleton in it, so each test makes its own
// iHook and cleanup() drops it again. Members are destroyed in reverse order, which leaves the
// process's hook until last.
class tst_UiFacadeFactory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nothingBeforeTheFirstHook();
    void oneFactoryPerProcess();
    void loadsOnceAndHandsTheHook();
    void unknownUIId();
    void unusableFiles_data();
    void unusableFiles();
    void producerReportingAnotherId();
    void hookEndDeletesProducers();

private:
    // The first call after iHook is set creates the factory, and later calls return the same one.
    // While iHook is empty it passes null, which creates nothing.
    UiFacadeFactory* Factory() { return UiFacadeFactory::GetInstance(iHook.get()); }

    // Installed for the whole run and kept apart from iHook, so ending a test's factory does not
    // end the hook the test program itself uses.
    std::unique_ptr<SingletonHook> iProcessHook;
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    std::unique_ptr<QTemporaryDir> iDir;
};

void tst_UiFacadeFactory::initTestCase()
{
    iProcessHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iProcessHook.get());
    iLog.reset(new LogCapture);
    // A failure in initTestCase skips all tests, so a plug-in that was not built is reported once,
    // with its path.
    QVERIFY2(QFileInfo::exists(kTestPlugin), qPrintable(kTestPlugin));
}

// The log text is fetched and dropped because tests such as unusableFiles count lines exactly and
// must not find those of an earlier test.
void tst_UiFacadeFactory::init()
{
    iDir.reset(new QTemporaryDir);
    iLog->Text();
}

void tst_UiFacadeFactory::cleanup()
{
    // The hook's end deletes the factory: the next test starts afresh.
    iHook.reset();
    // A null hook returns an existing factory but creates none, so null here proves that the old
    // factory is gone.
    QVERIFY(!UiFacadeFactory::GetInstance(nullptr));
}

// iHook stays empty throughout. The calls must cope without a factory and must not create one as a
// side effect, hence the second GetInstance check.
void tst_UiFacadeFactory::nothingBeforeTheFirstHook()
{
    QVERIFY(!UiFacadeFactory::GetInstance(nullptr));
    QVERIFY(!UiFacadeFactory::CreateController(16, nullptr));
    UiFacadeFactory::UnloadPlugin(16);
    QVERIFY(!UiFacadeFactory::GetInstance(nullptr));
    const QStringList lines = Plain(iLog->Lines());
    QVERIFY2(lines.contains(QStringLiteral("|Warning|UiFacadeFactory::CreateController|No UI facade factory for UI id 16: "
                                           "none was created with the process's hook")),
             qPrintable(lines.join('\n')));
    // No trace line means that the call stopped before it tried to find a producer.
    QVERIFY(lines.filter(kTrace).isEmpty());
}

void tst_UiFacadeFactory::oneFactoryPerProcess()
{
    iHook.reset(new SingletonHook);
    UiFacadeFactory* factory = Factory();
    QVERIFY(factory);
    // The factory is registered with the hook under its class name. The cast gives both sides the
    // same pointer type, as QCOMPARE needs, and the address of the same base.
    QCOMPARE(iHook->GetInstance(QStringLiteral("UiFacadeFactory")), static_cast<ICaretakerInstance*>(factory));
    QCOMPARE(UiFacadeFactory::GetInstance(nullptr), factory);

    // A second hook gets the existing factory back but does not become its owner, so its end at
    // the close of this test leaves the factory alone.
    SingletonHook second;
    QCOMPARE(UiFacadeFactory::GetInstance(&second), factory);
    QVERIFY(!second.GetInstance(QStringLiteral("UiFacadeFactory")));

    QCOMPARE(factory->PluginPath(16), SystemConfig::GetPluginPath(QStringLiteral("WebViewShell")));
    QVERIFY(factory->PluginPath(16).endsWith(QLatin1String("/PlugIns/libWebViewShell.so")));
}

void tst_UiFacadeFactory::loadsOnceAndHandsTheHook()
{
    iHook.reset(new SingletonHook);
    Factory()->SetPluginPath(16, kTestPlugin);
    // Owns the controllers made below and deletes them when the test function returns, before
    // cleanup() ends the hook.
    QObject parent;

    QPointer<UiFacade> first = UiFacadeFactory::CreateController(16, &parent);
    QVERIFY(first);
    QCOMPARE(first->parent(), &parent);
    // metaObject() is virtual, so the plug-in's class can be recognised by name without linking to
    // it.
    QCOMPARE(QByteArray(first->metaObject()->className()), QByteArray("RecordingUiFacade"));
    QPointer<UiFacade> second = UiFacadeFactory::CreateController(16, &parent);
    QVERIFY(second && second != first);

    // The producer got the host's hook once; a later hook is not handed on.
    auto* root = dynamic_cast<QObject*>(Factory()->GetProducer(16));
    QVERIFY(root);
    QCOMPARE(root->property("installedHook").value<quintptr>(), reinterpret_cast<quintptr>(iHook.get()));
    QCOMPARE(root->property("installHookCalls").toInt(), 1);
    SingletonHook later;
    UiFacadeFactory::GetInstance(&later);
    QVERIFY(UiFacadeFactory::CreateController(16, &parent));
    QCOMPARE(root->property("installHookCalls").toInt(), 1);

    // Unloading keeps the plug-in and its producer: no line, no new load.
    UiFacadeFactory::UnloadPlugin(16);
    QVERIFY(UiFacadeFactory::CreateController(16, &parent));
    QCOMPARE(dynamic_cast<QObject*>(Factory()->GetProducer(16)), root);

    const QStringList lines = Plain(iLog->Lines());
    // Four CreateController and two GetProducer calls leave just two trace lines: the first lookup
    // finds nothing loaded, then the load is reported. Later lookups find the filed producer and
    // log nothing.
    QCOMPARE(lines.filter(kTrace),
             QStringList({kTrace + "UI id: 16, loaded: 0", kTrace + QStringLiteral("path: %1, product_id: 16").arg(kTestPlugin)}));
    QVERIFY(lines.filter(QStringLiteral("UiFacadeFactory::UnloadPlugin")).isEmpty());
    // A line the plug-in writes lands in the host's log.
    QVERIFY2(lines.contains(QStringLiteral("|Information|TestUiFacadeProducer::InstallHook|hook installed")),
             qPrintable(lines.join('\n')));
}

// An id without a known path has an empty one, so the warning ends right after its colon. The last
// check asks once more to show that the failed lookup left no entry behind.
void tst_UiFacadeFactory::unknownUIId()
{
    iHook.reset(new SingletonHook);
    Factory();
    QVERIFY(!UiFacadeFactory::CreateController(17, nullptr));
    QCOMPARE(Factory()->PluginPath(17), QString());
    const QStringList lines = Plain(iLog->Lines());
    QCOMPARE(lines.filter(kTrace), QStringList({kTrace + "UI id: 17, loaded: 0"}));
    QCOMPARE(lines.filter(kWarning), QStringList({kWarning + "Plugin missing: "}));
    QVERIFY(!Factory()->GetProducer(17));
}

// The kind selects the file that unusableFiles() prepares. Only a path that does not exist is
// expected to give "Plugin missing"; whatever exists but cannot be used gives "error".
void tst_UiFacadeFactory::unusableFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line"); // the start of the warning
    QTest::newRow("missing file") << "missing" << "Plugin missing: ";
    QTest::newRow("not a plug-in") << "garbage" << "error: ";
    QTest::newRow("a folder") << "folder" << "error: ";
    QTest::newRow("a shared library, no plug-in") << "library" << "error: ";
    QTest::newRow("plug-in of another interface") << "other" << "error: ";
}

void tst_UiFacadeFactory::unusableFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, line);
    // For the kind "missing" this path is used as it is: the folder is new for each row, so
    // nothing is there.
    QString path = iDir->filePath(QStringLiteral("libWebViewShell.so"));
    if (kind == QLatin1String("garbage")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x7f'));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("library")) {
        path = QStringLiteral(RD_BUNDLE_DIR "/Contents/Frameworks/libUnitDetection.so");
    } else if (kind == QLatin1String("other")) {
        path = kOtherInterfacePlugin;
    }
    // Makes sure the prepared file really exists. Otherwise a row meant to test an unusable file
    // would be testing a missing one.
    QVERIFY(kind == QLatin1String("missing") || QFileInfo::exists(path));

    iHook.reset(new SingletonHook);
    Factory()->SetPluginPath(16, path);
    QVERIFY(!UiFacadeFactory::CreateController(16, nullptr));
    QVERIFY(!UiFacadeFactory::CreateController(16, nullptr)); // tried again, still nothing
    const QStringList lines = Plain(iLog->Lines());
    // Each attempt is one warning, with the path or the loader's own text.
    const QStringList warnings = lines.filter(kWarning);
    // Two attempts give two warnings, so a failure is not remembered and the file is tried again
    // each time.
    QCOMPARE(warnings.size(), 2);
    for (const QString& warning : warnings) {
        QVERIFY2(warning.startsWith(kWarning + line), qPrintable(warning));
        // Strictly longer than the prefix and the expected start, so the warning must also carry a
        // path or a reason.
        QVERIFY2(warning.size() > kWarning.size() + line.size(), qPrintable(warning));
    }
    // The full text is compared only for the two kinds whose wording does not come from Qt's
    // plug-in loader.
    if (kind == QLatin1String("missing"))
        QCOMPARE(warnings.last(), kWarning + line + path);
    if (kind == QLatin1String("other"))
        QCOMPARE(warnings.last(), kWarning + line + path + QStringLiteral(" is no web-UI plug-in"));
    // The "path" trace line belongs to a successful load, so none may appear here.
    QVERIFY(lines.filter(kTrace).filter(QStringLiteral("path: ")).isEmpty());

    // Nothing was registered: the right file still loads afterwards.
    Factory()->SetPluginPath(16, kTestPlugin);
    // There is no parent, so the test owns the controller and deletes it before cleanup() ends the
    // hook.
    std::unique_ptr<UiFacade> controller(UiFacadeFactory::CreateController(16, nullptr));
    QVERIFY(controller);
}

void tst_UiFacadeFactory::producerReportingAnotherId()
{
    iHook.reset(new SingletonHook);
    // With no path for 16, the later GetProducer(16) can succeed only through the producer loaded
    // for 20.
    Factory()->SetPluginPath(16, QString());
    Factory()->SetPluginPath(20, kTestPlugin);

    std::unique_ptr<UiFacade> first(UiFacadeFactory::CreateController(20, nullptr));
    QVERIFY(first);
    // Filed under the id it reports.
    QVERIFY(Factory()->GetProducer(16));
    std::unique_ptr<UiFacade> second(UiFacadeFactory::CreateController(20, nullptr));
    QVERIFY(second);
    // The producer is filed under 16, so each request for 20 misses it and loads again: two
    // requests, two lines. filter() matches substrings, so the first field need not be cut here.
    QCOMPARE(iLog->Lines().filter(kTrace + QStringLiteral("path: %1, product_id: 20").arg(kTestPlugin)).size(), 2);
}

void tst_UiFacadeFactory::hookEndDeletesProducers()
{
    iHook.reset(new SingletonHook);
    Factory()->SetPluginPath(16, kTestPlugin);
    std::unique_ptr<UiFacade> controller(UiFacadeFactory::CreateController(16, nullptr));
    // A QPointer turns null when its object is deleted, which is how the test sees the producer
    // go.
    QPointer<QObject> root = dynamic_cast<QObject*>(Factory()->GetProducer(16));
    QVERIFY(root);

    iHook.reset();
    QVERIFY(!root);
    QVERIFY(!UiFacadeFactory::GetInstance(nullptr));
    // The controller is deleted only when the function returns, long after its producer, so the
    // plug-in's code has to stay loaded beyond the factory's end.
    QVERIFY(controller); // controllers belong to whoever asked

    // A new factory loads the producer afresh.
    iHook.reset(new SingletonHook);
    // Paths set on the old factory went with it, so the new one has to be told again.
    Factory()->SetPluginPath(16, kTestPlugin);
    std::unique_ptr<UiFacade> again(UiFacadeFactory::CreateController(16, nullptr));
    QVERIFY(again);
}

QTEST_GUILESS_MAIN(tst_UiFacadeFactory)
#include "tst_UiFacadeFactory.moc"
