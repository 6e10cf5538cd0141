// The real program with the real web UI plug-in opens its page, started as an
// ordinary user and as root, on the X server the test runs under. A local
// server plays the maker's services: the internet test, the configuration
// feed whose first menu item is the page, and the page itself, whose script
// reports that it ran. Neither start is given a sandbox switch: the
// program decides. Each start is ended from outside (SIGTERM, SIGINT) and
// leaves no instance lock behind.
#include "ProgramInstallation.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

const char kSetpriv[] = "/usr/bin/setpriv";
const char kUnshare[] = "/usr/bin/unshare";
const uint kNobody = 65534;
const QByteArray kRootWarning = "running as root: the web view runs without its sandbox; start the program as your own user";

// Gives the folder and everything below it to the user.
bool GiveTo(const QString& aFolder, uint aUser)
{
    QProcess chown;
    chown.start(QStringLiteral("/bin/chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(aUser), aFolder});
    return chown.waitForFinished(30000) && chown.exitCode() == 0;
}

// Whether an ordinary user may make the namespaces the web engine's sandbox
// is built from.
bool SandboxPossibleFor(uint aUser)
{
    QProcess probe;
    probe.start(QLatin1String(kSetpriv), {QStringLiteral("--reuid=%1").arg(aUser), QStringLiteral("--regid=%1").arg(aUser),
                                          QStringLiteral("--clear-groups"), QLatin1String(kUnshare), QStringLiteral("--user"),
                                          QStringLiteral("--map-root-user"), QStringLiteral("--pid"), QStringLiteral("--net"),
                                          QStringLiteral("--fork"), QStringLiteral("/bin/true")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

} // namespace

class tst_ProgramWebPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opensItsPage_data();
    void opensItsPage();

private:
    TestHttpServer iServer;
};

void tst_ProgramWebPage::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (run under xvfb-run)");
    // What the test runner sets for its own web tests must not reach the
    // program: the program alone decides about the sandbox.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    QVERIFY(iServer.listen());
    const QByteArray base = iServer.url(QStringLiteral("/")).toEncoded();
    iServer.setResponse(QStringLiteral("/ok"), TestHttpServer::Response::ok("ok"));
    iServer.setResponse(QStringLiteral("/cfg.xml"),
                        TestHttpServer::Response::ok(
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<feed xmlns=\"http://www.w3.org/2005/Atom\">"
                            "<title>Caretaker configuration</title><updated>2024-05-01T10:00:00Z</updated>"
                            "<id>" + base + "cfg.xml</id>"
                            "<entry><title>My account</title><id>menuitem:1:myvorlix:</id>"
                            "<link href=\"" + base + "page.html\"/></entry></feed>\n",
                            "application/atom+xml"));
    iServer.setResponse(QStringLiteral("/page.html"),
                        TestHttpServer::Response::ok("<html><head><title>page</title></head><body>page"
                                                     "<script>fetch('/rendered');</script></body></html>",
                                                     "text/html"));
}

void tst_ProgramWebPage::opensItsPage_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<int>("signal");
    QTest::newRow("a user, ended with SIGTERM") << false << int(SIGTERM);
    QTest::newRow("root, ended with SIGINT") << true << int(SIGINT);
}

void tst_ProgramWebPage::opensItsPage()
{
    QFETCH(bool, asRoot);
    QFETCH(int, signal);
    if (::geteuid() != 0)
        QSKIP("starting the program as another user and as root needs root");
    if (!asRoot && (!QFile::exists(QLatin1String(kSetpriv)) || !QFile::exists(QLatin1String(kUnshare))))
        QSKIP("setpriv or unshare (util-linux) is missing");
    if (!asRoot && !SandboxPossibleFor(kNobody))
        QSKIP("user namespaces are off here: the web engine's sandbox cannot start for an ordinary user");
    const uint user = asRoot ? 0 : kNobody;

    // A copy of the application folder with the real web UI plug-in (the
    // device plug-ins are placeholders), and the user's own folders.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString contents = root.filePath(QStringLiteral("Vorlix Rovanta Dizidov.app/Contents"));
    const QString program = contents + QStringLiteral("/MacOS/RovantaDizidov");
    QVERIFY(QDir().mkpath(contents + QStringLiteral("/MacOS")));
    QVERIFY(QFile::copy(QStringLiteral(RD_PROGRAM), program));
    QVERIFY(QDir().mkpath(contents + QStringLiteral("/PlugIns")));
    QVERIFY(QFile::copy(QStringLiteral(RD_BUNDLE_DIR "/Contents/PlugIns/libWebViewShell.so"),
                        contents + QStringLiteral("/PlugIns/libWebViewShell.so")));
    for (const char* name : {"NavLinkManager", "NavDashManager", "NavLinkV5Manager", "NavLinkV6Manager"})
        WriteFile(contents + QStringLiteral("/PlugIns/lib%1.so").arg(QLatin1String(name)), "placeholder");
    WriteFile(contents + QStringLiteral("/Info.plist"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
              "<string>1.2.3.4</string></dict></plist>");
    WriteFile(contents + QStringLiteral("/Resources/application.ini"), "[App]\nVersion=1.2.3.4\n");
    const QString home = root.filePath(QStringLiteral("home"));
    const QString data = home + QStringLiteral("/.local/share");
    WriteFile(data + QStringLiteral("/Vorlix/LODGE3/prefs.ini"),
              "[Environment]\nInternetTestUrl=" + iServer.url(QStringLiteral("/ok")).toEncoded()
                  + "\n[Config]\nConfigurationFeedURL=" + iServer.url(QStringLiteral("/cfg.xml")).toEncoded()
                  + "\n");
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("tmp"))));
    // The X server's key, readable by the user.
    const QString xauthority = qEnvironmentVariable("XAUTHORITY");
    if (!xauthority.isEmpty())
        QVERIFY(QFile::copy(xauthority, home + QStringLiteral("/.Xauthority")));
    QVERIFY(GiveTo(root.path(), user));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    UseUserFoldersBelow(environment, root.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!xauthority.isEmpty())
        environment.insert(QStringLiteral("XAUTHORITY"), home + QStringLiteral("/.Xauthority"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // Under AddressSanitizer, LeakSanitizer's thread tracer crashes at the
    // exit of this program once the web engine has run (as root, and as a
    // user with the engine's sandbox: "Tracer caught signal 11"), which
    // ends it with 1 instead of the signal: these starts go without the
    // leak check. The memory checks stay; the program's other tests keep
    // the leak check.
    const QString asan = QStringLiteral("ASAN_OPTIONS");
    if (environment.contains(asan))
        environment.insert(asan, environment.value(asan) + QStringLiteral(":detect_leaks=0"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess process;
    QByteArray console;
    connect(&process, &QProcess::readyReadStandardError, this, [&] { console += process.readAllStandardError(); });
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(root.path());
    if (asRoot) {
        process.start(program, QStringList());
    } else {
        // setpriv takes the place of the program: the process id stays.
        process.start(QLatin1String(kSetpriv), {QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(user),
                                                QStringLiteral("--clear-groups"), program});
    }
    QVERIFY(process.waitForStarted(10000));
    const pid_t pid = pid_t(process.processId());
    const auto stop = qScopeGuard([&] {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid, SIGKILL);
            process.waitForFinished(10000);
        }
    });

    // The page was fetched by the engine and its script ran.
    const auto rendered = [this] {
        for (const TestHttpServer::Request& request : iServer.requests()) {
            if (request.path == "/rendered")
                return true;
        }
        return false;
    };
    QVERIFY2(QTest::qWaitFor(rendered, 90000), console.right(2000).constData());
    QCOMPARE(process.state(), QProcess::Running);
    // Started as root, it says so on screen, in one message. The count of
    // such windows, or -1 when the search told nothing: xdotool gives up
    // with an X error when a window goes while it looks at it (the web
    // engine's short-lived windows do), and then prints no window at all.
    const auto rootMessages = [] {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                 QStringLiteral("^Rovanta Dizidov: running as root$")});
        if (!search.waitForFinished(10000) || search.exitStatus() != QProcess::NormalExit
            || search.readAllStandardError().contains("X Error"))
            return -1;
        return search.readAllStandardOutput().split('\n').count() - 1;
    };
    int messages = -1;
    QVERIFY(QTest::qWaitFor([&] {
        messages = rootMessages();
        return asRoot ? messages >= 1 : messages >= 0;
    }, 30000));
    QCOMPARE(messages, asRoot ? 1 : 0);

    ::kill(pid, signal);
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000));
    console += process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == signal, console.right(3000).constData());
    // No instance lock stays behind, nor the folder that held it (in the
    // cache folder: this start has no runtime folder).
    const QString instances = root.filePath(QStringLiteral("home/.cache/RovantaDizidov"));
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("home/.cache"))).isDir());
    QVERIFY2(!QFileInfo::exists(instances),
             qPrintable(QDir(instances).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                            .join(QLatin1Char(' '))));

    QFile log(data + QStringLiteral("/Vorlix/LODGE3/Logs/Log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    // At the default log level: an error line (code 0x0600002C).
    QCOMPARE(logged.contains("|100663340|Error|main|" + kRootWarning), asRoot);
    QCOMPARE(console.contains("main: " + kRootWarning), asRoot);
    // The engine's own word on it.
    QCOMPARE(console.contains("Sandboxing disabled"), asRoot);
    // The graphics context it shares with the program's windows was there
    // before the engine was loaded (the program makes it only when the web
    // UI is first needed).
    QVERIFY2(!console.contains("initialized from a plugin"), console.right(3000).constData());
    QVERIFY2(!console.contains("used before QtWebEngine::initialize()"), console.right(3000).constData());
    QVERIFY2(!console.contains("must be set before QCoreApplication is created"), console.right(3000).constData());
    iServer.clearRequests();
}

QTEST_GUILESS_MAIN(tst_ProgramWebPage)
#include "tst_ProgramWebPage.moc"
