// The web-UI plug-in as the main program uses it: the real file from the
// application folder's PlugIns, its producer, a controller that shares the
// host's singletons, and unloading after the window was closed from its own
// start-up screen.
#include "HookedSingleton.h"
#include "IUiFacadeProducer.h"
#include "LogCapture.h"
#include "PrivateHome.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "UiFacade.h"
#include "WebKitChannel.h"
#include "WebKitDizidovion.h"

#include <QApplication>
#include <QJsonObject>
#include <QPluginLoader>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_WebUiPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loadsWithItsInterface();
    void controllerSharesTheHostsSingletons();
    void closedFromItsScreenThenUnloaded();

private:
    IUiFacadeProducer* Load();
    // Lets the plug-in's deferred deletions run, then unloads it.
    bool Unload();
    // The host's part: on unloadPlugin the controller is cut off and deleted
    // later; once that deletion has run, the plug-in is unloaded.
    void UnloadOnRequest(UiFacade* aController);

    SingletonHook iHook;
    PrivateHome iHome; // the web engine's profile goes below the user's data folder
    QTemporaryDir iUserData;
    std::unique_ptr<LogCapture> iLog;
    std::unique_ptr<QPluginLoader> iLoader;
    bool iUnloaded = false;
};

void tst_WebUiPlugin::initTestCase()
{
    HookedSingleton::InstallHook(&iHook);
    SystemConfig::SetTestPath(iUserData.path());
    QDir(iUserData.path()).mkpath(QStringLiteral("Resources"));
    iLog = std::make_unique<LogCapture>();
    QVERIFY2(QFile::exists(QStringLiteral(RD_WEBUI_PLUGIN)), RD_WEBUI_PLUGIN);
    QVERIFY(QStringLiteral(RD_WEBUI_PLUGIN).endsWith(QLatin1String("/Contents/PlugIns/libWebViewShell.so")));
}

void tst_WebUiPlugin::cleanupTestCase()
{
    if (iLoader && iLoader->isLoaded())
        iLoader->unload();
    SystemConfig::SetTestPath(QString());
}

IUiFacadeProducer* tst_WebUiPlugin::Load()
{
    iLoader = std::make_unique<QPluginLoader>(QStringLiteral(RD_WEBUI_PLUGIN));
    auto* producer = qobject_cast<IUiFacadeProducer*>(iLoader->instance());
    if (producer)
        producer->InstallHook(&iHook);
    return producer;
}

bool tst_WebUiPlugin::Unload()
{
    QTest::qWait(100);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return iLoader->unload();
}

void tst_WebUiPlugin::UnloadOnRequest(UiFacade* aController)
{
    iUnloaded = false;
    connect(aController, &UiFacade::unloadPlugin, this, [this, aController] {
        QObject::disconnect(aController, nullptr, nullptr, nullptr);
        connect(aController, &QObject::destroyed, this, [this] {
            QTimer::singleShot(0, this, [this] { iUnloaded = iLoader->unload(); });
        });
        aController->deleteLater();
    });
}

void tst_WebUiPlugin::loadsWithItsInterface()
{
    QPluginLoader loader(QStringLiteral(RD_WEBUI_PLUGIN));
    const QJsonObject meta = loader.metaData();
    QCOMPARE(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("com.vorlix.MyVorlixCK.IUiFacadeProducer/1.0"));
    QCOMPARE(meta.value(QStringLiteral("className")).toString(), QStringLiteral("UiFacadeProducer"));
    IUiFacadeProducer* producer = Load();
    QVERIFY2(producer, qPrintable(iLoader->errorString()));
    QCOMPARE(producer->UIId(), 16ul);
    // A second hook changes nothing: the plug-in keeps the process's.
    SingletonHook other;
    producer->InstallHook(&other);
    QCOMPARE(HookedSingleton::GetInstance(), &iHook);
    std::unique_ptr<UiFacade> controller(producer->CreateController(nullptr));
    QVERIFY(controller);
    QVERIFY(controller->inherits("WebViewShell"));
    QVERIFY(controller->findChild<WebKitChannel*>());
    controller.reset();
    QVERIFY(Unload());
}

// The controller reads the host's preferences and writes to the host's log.
void tst_WebUiPlugin::controllerSharesTheHostsSingletons()
{
    IUiFacadeProducer* producer = Load();
    QVERIFY(producer);
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(TestHttpServer::Response::ok("<html>page</html>", "text/html"));
    QSettings(SystemConfig::GetPrefsIniPath(), QSettings::IniFormat)
        .setValue(QStringLiteral("Notifications/StartWebsocketServer"), true);
    iLog->Text();
    std::unique_ptr<UiFacade> controller(producer->CreateController(nullptr));
    QStringList pageTypes;
    connect(controller->findChild<WebKitChannel*>()->WebDizidovion(), &WebKitDizidovion::sendMessage, this,
            [&](quint32, const QString& aType, const QString&) { pageTypes << aType; });
    controller->ShowWebView(server.url().toString(), nullptr, UiFacadeDefs::NoUpdate, QString(), false, 0, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(pageTypes.contains(QStringLiteral("WSUS")), 20000);
    QVERIFY(iLog->Text().contains(QLatin1String("|Trace|WebViewShell::ShowWebView|Enter.")));
    controller->CloseWebView(false);
    controller.reset();
    QVERIFY(Unload());
    QSettings(SystemConfig::GetPrefsIniPath(), QSettings::IniFormat)
        .setValue(QStringLiteral("Notifications/StartWebsocketServer"), false);
}

// Escape on the window's start-up screen closes the window and asks for the
// plug-in to go; the host unloads it once the deferred deletions have run,
// and the process goes on. Loaded again, the plug-in serves a new
// controller.
void tst_WebUiPlugin::closedFromItsScreenThenUnloaded()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(TestHttpServer::Response::withFault(TestHttpServer::Fault::Stall));
    for (int round = 0; round < 2; ++round) {
        IUiFacadeProducer* producer = Load();
        QVERIFY(producer);
        QPointer<UiFacade> controller = producer->CreateController(nullptr);
        QSignalSpy unload(controller.data(), &UiFacade::unloadPlugin);
        UnloadOnRequest(controller);
        controller->ShowWebView(server.url().toString(), nullptr, UiFacadeDefs::NoUpdate, QString(), false, 0, nullptr);
        QWidget* screen = nullptr;
        QTRY_VERIFY((screen = [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->inherits("SplashScreen") && widget->isVisible())
                    return widget;
            }
            return static_cast<QWidget*>(nullptr);
        }()));
        QTest::keyClick(screen, Qt::Key_Escape);
        QCOMPARE(unload.count(), 1);
        QTRY_VERIFY(controller.isNull());
        QTRY_VERIFY(iUnloaded);
        QTest::qWait(200);
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->inherits("BaseSplashScreen") && !widget->inherits("BaseWebViewDialog"),
                     widget->metaObject()->className());
        server.closeConnections();
    }
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_WebUiPlugin test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WebUiPlugin.moc"
