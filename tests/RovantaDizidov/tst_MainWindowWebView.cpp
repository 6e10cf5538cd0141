// The main window with the real web-UI plug-in: a page accepted by the gate
// is shown in the plug-in's web view (screenshot in the test's folder), the
// view closed for good drops the controller and unloads the plug-in, and
// the next page makes one new controller.
#include "MainWindowFixture.h"

#include "HookedSingleton.h"
#include "IniFile.h"
#include "PrivateHome.h"
#include "SingletonHook.h"
#include "TestHttpServer.h"
#include "UiFacade.h"
#include "UiFacadeFactory.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>

class tst_MainWindowWebView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pageShownThenPluginClosed();

private:
    PrivateHome iHome; // the web engine's profile stays in a temporary folder
    SingletonHook iHook;
};

namespace
{
QWidget* ShownWebView()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("BaseWebViewDialog") && widget->isVisible())
            return widget;
    }
    return nullptr;
}
int HomeRequests(const TestHttpServer& aServer)
{
    int count = 0;
    for (const TestHttpServer::Request& request : aServer.requests())
        count += request.path == "/home" ? 1 : 0;
    return count;
}
} // namespace

void tst_MainWindowWebView::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(RD_WEBUI_PLUGIN)), RD_WEBUI_PLUGIN);
    HookedSingleton::InstallHook(&iHook);
    UiFacadeFactory* factory = UiFacadeFactory::GetInstance(&iHook);
    QVERIFY(factory);
    factory->SetPluginPath(UiFacadeFactory::kWebUIId, QStringLiteral(RD_WEBUI_PLUGIN));
}

void tst_MainWindowWebView::pageShownThenPluginClosed()
{
    MainWindowFixture fixture;
    QDir(fixture.iFolder.path()).mkpath(QStringLiteral("Resources"));
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(TestHttpServer::Response::ok(
        "<html><body style=\"background:#2a6\"><h1>Local page</h1></body></html>", "text/html"));
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue("Environment", "InternetTestUrl", server.url("/").toString());
    MainWindow& window = *fixture.window;
    // The network access the started manager has; the window's internet test
    // goes through it to the local server and then opens the web view.
    fixture.Peer().NetworkAccess() = new NetworkAccessManager(&fixture.Manager());
    QSignalSpy disconnected(&window, SIGNAL(browserDisconnected()));

    for (int round = 0; round < 2; ++round) {
        const int homeBefore = HomeRequests(server);
        window.onShowUrlInRovanta(server.url(QStringLiteral("/home")).toString());
        QPointer<UiFacade> facade = window.Facade();
        QVERIFY(facade);
        QVERIFY(facade->inherits("WebViewShell"));
        QCOMPARE(window.findChildren<UiFacade*>().size(), 1);
        // The internet test reaches the server and the web view loads the page.
        QTRY_VERIFY_WITH_TIMEOUT(ShownWebView(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(HomeRequests(server) > homeBefore, 30000);
        QCOMPARE(window.Facade(), facade.data());
        QCOMPARE(fixture.managersMade, 0); // not restarted on the way
        QTest::qWait(1500); // let the page paint before the picture
        // In the test's folder, or where RD_SCREENSHOT_DIR says (to keep it).
        const QString folder = qEnvironmentVariableIsSet("RD_SCREENSHOT_DIR") ? qEnvironmentVariable("RD_SCREENSHOT_DIR")
                                                                                : fixture.iFolder.path();
        const QString picture = QDir(folder).filePath(QStringLiteral("webview-%1.png").arg(round));
        QVERIFY(ShownWebView()->grab().save(picture));
        qInfo("web view screenshot: %s", qPrintable(picture));

        facade->CloseWebView(true);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Facade(), 20000);
        QCOMPARE(disconnected.size(), round + 1);
        QCOMPARE(window.WebViewRelaunchCount(), 0);
        QTRY_VERIFY(facade.isNull());
        QTRY_VERIFY(!ShownWebView());
    }
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_MainWindowWebView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MainWindowWebView.moc"
