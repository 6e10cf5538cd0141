// A new user's first device, from a fresh start of the real program to the
// device's jobs done, as the user meets it: the program started as the
// README starts it with a fresh HOME (only the services' address, the local
// internet-test site and the device's reverse port in prefs.ini), the real
// device and web-UI plug-ins, the device plugged in on the USB bus (umockdev)
// with its network link (a veth pair of the device-link namespace), the
// device played by its web server and reverse server at 169.254.255.1, and
// the maker's services, with their account page, on an address of the
// namespace (a device may not reach the computer's own loopback through the
// relay).
//
// The device is served once the user has signed in on the page the program
// opens for it: until then its own job-list request is answered 204 and
// nothing is asked for it. The page then associates the device, reports the
// account's devices and asks for the update; the program peeks, caches the
// package and triggers the device, which fetches its job list and package
// through the relay and installs.
#include "DeviceLinkSupport.h"
#include "ProgramInstallation.h"
#include "RoadServices.h"
#include "UmockdevBed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace FirstRoad;

namespace
{
const QString kDeviceAddress = QStringLiteral("169.254.255.1");
const QHostAddress kServicesAddress(QStringLiteral("192.0.2.1"));

bool Ip(const QStringList& aArguments, QString* aError)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), aArguments);
    if (ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0)
        return true;
    *aError = QStringLiteral("ip %1: %2").arg(aArguments.join(QLatin1Char(' ')),
                                              QString::fromLocal8Bit(ip.readAllStandardError()).trimmed());
    return false;
}

// The computer's way to the services (eth0 to 192.0.2.1) and its end of the
// device link (usb0, 169.254.255.2/16; the device's address is on the
// namespace's loopback), as links of this namespace only.
QString MakeLinks()
{
    QString error;
    const QList<QStringList> steps{
        {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("eth0"), QStringLiteral("type"),
         QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("eth0p")},
        {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("192.0.2.2/24"), QStringLiteral("dev"),
         QStringLiteral("eth0")},
        {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("192.0.2.1/24"), QStringLiteral("dev"),
         QStringLiteral("eth0p")},
        {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"), QStringLiteral("up")},
        {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0p"), QStringLiteral("up")},
        {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("usb0"), QStringLiteral("type"),
         QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("usb0p")},
        {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("169.254.255.2/16"), QStringLiteral("dev"),
         QStringLiteral("usb0")},
        {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("usb0"), QStringLiteral("up")},
        {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("usb0p"), QStringLiteral("up")},
    };
    for (const QStringList& step : steps) {
        if (!Ip(step, &error))
            return error;
    }
    return QString();
}

// The lines of the program's log so far.
QByteArray ReadAll(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class tst_ProgramFirstDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstDeviceIsServedOnceTheUserSignedIn();
};

void tst_ProgramFirstDevice::initTestCase()
{
    const QByteArray missing = DeviceNetnsMissing();
    if (!missing.isEmpty())
        QSKIP(missing.constData());
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (run under xvfb-run)");
    // The page loads the web channel's script, which the test serves from
    // the library's resources.
    QVERIFY(QWebChannel::staticMetaObject.className());
    QVERIFY(QFile::exists(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    if (!UmockdevBed::InMockEnvironment())
        QSKIP("needs the umockdev test bed (run under umockdev-wrapper)");
    const QString links = MakeLinks();
    if (!links.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the links of the device and the services cannot be made here: ") + links));
}

void tst_ProgramFirstDevice::firstDeviceIsServedOnceTheUserSignedIn()
{
    QElapsedTimer clock;
    clock.start();
    // What the user and the device see, with the time, as it happens (a
    // run that fails shows how far it came).
    auto step = [&](const QString& aWhat) { qInfo("%lld ms %s", clock.elapsed(), qPrintable(aWhat)); };

    // The peers do not run on the test bed: only the program reads the bus.
    const QByteArray preload = qgetenv("LD_PRELOAD");
    qunsetenv("LD_PRELOAD");
    Services services;
    QVERIFY(services.Listen(kServicesAddress));
    DeviceWebPeer web;
    QVERIFY2(web.StartOnAllAddresses(80), qPrintable(web.ErrorText()));
    QVERIFY(web.SetDefault(QStringLiteral("/mpnd/assocpreconf"), {{QStringLiteral("status"), 201}}));
    DevicePeer reverse;
    QVERIFY2(reverse.start(kDeviceAddress), qPrintable(reverse.errorText()));
    qputenv("LD_PRELOAD", preload);
    UmockdevBed bus;

    // A fresh HOME with what a new user sets: the services' address, the
    // internet-test site, and the port of the device's reverse server.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    const QString data = home + QStringLiteral("/.local/share");
    const QString logPath = data + QStringLiteral("/Vorlix/LODGE3/Logs/Log.txt");
    WriteFile(data + QStringLiteral("/Vorlix/LODGE3/prefs.ini"),
              "[Environment]\nInternetTestUrl=" + services.Url(QStringLiteral("/site")).toEncoded()
                  + "\nLogLevel=63\n[Config]\nConfigurationFeedURL=" + services.Url(services.FeedPath()).toEncoded()
                  + "\n[Ports]\nReverseProxy=" + QByteArray::number(reverse.reversePort()) + "\n");
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("tmp"))));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    UseUserFoldersBelow(environment, root.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The program alone decides about the web engine's sandbox.
    for (const char* name : {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QLatin1String(name));
    QProcess program;
    QByteArray console;
    connect(&program, &QProcess::readyReadStandardError, this, [&] { console += program.readAllStandardError(); });
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(root.path());
    program.start(QStringLiteral(RD_PROGRAM), QStringList());
    QVERIFY(program.waitForStarted(10000));
    const pid_t pid = pid_t(program.processId());
    const auto stop = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            ::kill(pid, SIGKILL);
            program.waitForFinished(10000);
        }
    });
    const auto logged = [&](const char* aText) { return ReadAll(logPath).contains(aText); };
    QVERIFY2(QTest::qWaitFor([&] { return logged("|MainWindow::onStartDetectionAndLocalServer|"); }, 60000),
             console.right(2000).constData());
    QVERIFY(QTest::qWaitFor([&] { return services.Asked().contains(QStringLiteral("GET /site")); }, 20000));
    step(QStringLiteral("program started, feed read, internet test passed"));

    // The device is plugged in: its USB node and its network interface.
    const std::string node = bus.AddUsbDevice("1-5", 0x7E2D, 0x564C, kMUID.toLatin1().constData(), 2);
    bus.AddNetworkChild(node, "usb0");
    step(QStringLiteral("device plugged in"));
    QVERIFY2(QTest::qWaitFor([&] { return !web.Requests(QStringLiteral("/ck/hello")).isEmpty(); }, 30000),
             ReadAll(logPath).right(3000).constData());
    step(QStringLiteral("hello"));
    // The program shows its page; the page reaches the program.
    QVERIFY(QTest::qWaitFor([&] { return services.PageDid(QStringLiteral("ready")); }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return services.PageDid(QStringLiteral("device ") + kMUID); }, 20000));
    step(QStringLiteral("page shown, with the device"));
    QVERIFY(QTest::qWaitFor([&] { return !web.Requests(QStringLiteral("/mpnd/trigger")).isEmpty(); }, 30000));
    step(QStringLiteral("first trigger"));
    QVERIFY(reverse.wait(QStringLiteral("control"), QJsonObject(), 20000).value(QStringLiteral("ok")).toBool());

    // Its own job-list request: 204, and nothing is asked for it before the
    // user signs in.
    const QByteArray first = ThroughRelay(reverse, 0, Get(services.Url(services.PeekPath())));
    QVERIFY2(first.startsWith("HTTP/1.1 204 No Content\r\n"), first.left(300));
    step(QStringLiteral("device's job-list request answered 204"));
    QVERIFY(QTest::qWaitFor([&] { return logged("|CaretakerManager::CheckApplicationStatus|No last connected device"); },
                            20000));
    const QString peek = QStringLiteral("GET ") + services.PeekPath();
    QCOMPARE(services.Asked().count(peek), 1);
    QCOMPARE(web.Requests(QStringLiteral("/mpnd/trigger")).size(), 1);

    // The user signs in on the page.
    services.SignIn();
    step(QStringLiteral("user signs in"));
    QVERIFY(QTest::qWaitFor([&] { return services.PageDid(QStringLiteral("got ASSA")); }, 20000));
    QVERIFY2(services.PageDid(QStringLiteral("got ASSA")) && services.PageEvents().filter(QStringLiteral("got ASSA")).first().contains(QStringLiteral("success=\"true\"")),
             qPrintable(services.PageEvents().join(QLatin1String("\n"))));
    QVERIFY(web.Requests(QStringLiteral("/mpnd/assocpreconf")).value(0).body.contains(kUserId.toLatin1()));
    step(QStringLiteral("device associated with the account"));

    // The program asks for the device's jobs, caches its package and
    // triggers it again.
    QVERIFY2(QTest::qWaitFor([&] { return web.Requests(QStringLiteral("/mpnd/trigger")).size() >= 2; }, 60000),
             qPrintable(services.Asked().join(QLatin1String("\n"))));
    step(QStringLiteral("second trigger, package cached"));
    const QString package = QStringLiteral("GET ") + services.PackagePath();
    QCOMPARE(services.Asked().count(peek), 2);
    QVERIFY(services.Asked().contains(QStringLiteral("GET ") + services.ListPath()));
    QCOMPARE(services.Asked().count(package), 1);

    // The device asks again and gets its job list and package (from the
    // program's cache).
    const QString fetching = DeviceFetchesItsJobs(reverse, 1, services);
    QVERIFY2(fetching.isEmpty(), qPrintable(fetching));
    QCOMPARE(services.Asked().count(package), 1);
    step(QStringLiteral("device has its job list and package"));

    // It installs, reports the job installed, and is done.
    QVERIFY(SetProgress(web, "busy", "", "started", 0));
    QVERIFY(QTest::qWaitFor([&] { return logged("New state: BusyInstalling"); }, 20000));
    step(QStringLiteral("installing"));
    QCOMPARE(ReportInstalled(reverse, 4, services), QByteArray("HTTP/1.1 204 No Content"));
    QVERIFY(!services.JobsPending());
    QVERIFY(SetProgress(web, "idle", "success", "finished", 10000));
    QVERIFY(QTest::qWaitFor([&] { return logged("New state: InstallCompleted"); }, 20000));
    step(QStringLiteral("install completed"));

    ::kill(pid, SIGTERM);
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
}

QTEST_GUILESS_MAIN(tst_ProgramFirstDevice)
#include "tst_ProgramFirstDevice.moc"
