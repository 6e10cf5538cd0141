// The main web-view window against a bare QWebEngineView in the same run, on
// the same page of a local HTTP server on 127.0.0.1 (a harness: run it under
// xvfb-run):
//
//   xvfb-run -a env QTWEBENGINE_DISABLE_SANDBOX=1
//       QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox" build/bench/bin/WebViewsBench [rounds]
//   (one command line)
//
// paint: from the window's construction to the page's first contentful
//   paint (the window's load finished, then the Paint Timing entry read in
//   the page), median of the rounds (5 by default); the bare view from its
//   construction the same way. Where the engine records no paint entry the
//   end of the load is reported instead, and the line says so.
// memory: resident memory of this process and of its web-engine children
//   after the first load, and after 20 open, load and close cycles.
// cookies: the cookie watcher taking 100 and 1,000 distinct cookies, then
//   the same cookies reported again (what loadAllCookies gives), against a
//   hash of the cookies' identifiers doing the same bookkeeping.
// Logging is at the production default (Error and Exception).

#include "BenchSupport.h"
#include "FakeKeychain.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "PlatformFactory.h"
#include "RovantaWebEnginePage.h"
#include "RovantaWebViewDialog.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "WebEngineCookieStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkCookie>
#include <QSet>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QByteArray kPage = "<html><head><title>bench</title></head><body><h1>Rovanta Dizidov</h1>"
                         "<p>A page with text to paint.</p></body></html>";

bool WaitFor(const std::function<bool()>& aDone, int aTimeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!aDone() && clock.elapsed() < aTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return aDone();
}

QVariant Eval(QWebEnginePage* aPage, const QString& aScript)
{
    auto state = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    aPage->runJavaScript(aScript, [state](const QVariant& aResult) {
        state->first = true;
        state->second = aResult;
    });
    WaitFor([state] { return state->first; }, 10000);
    return state->second;
}

// Milliseconds from aStart until the page's first contentful paint (the
// paint entry's wall-clock time against aStart); without a paint entry the
// load time aLoadMs, negated.
double UntilPaint(QWebEnginePage* aPage, const QElapsedTimer& aStart, qint64 aLoadMs)
{
    const QString script = QStringLiteral(
        "(function(){var e=performance.getEntriesByName('first-contentful-paint');"
        "return e.length ? performance.timeOrigin + e[0].startTime : -1;})()");
    double paintAt = -1;
    WaitFor([&] {
        paintAt = Eval(aPage, script).toDouble();
        return paintAt > 0;
    }, 2000);
    // Without a paint entry (the engine records none in some set-ups) the
    // end of the load stands in: negative, so the report can say so.
    if (paintAt <= 0)
        return -double(aLoadMs);
    // performance.timeOrigin is in the epoch's milliseconds, like the clock here.
    const double startedAt = double(QDateTime::currentMSecsSinceEpoch()) - double(aStart.elapsed());
    return paintAt - startedAt;
}

qint64 KiBOf(qint64 aPid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The process's children and their children, from the tasks' child lists.
QList<qint64> Descendants(qint64 aPid)
{
    QList<qint64> found;
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(aPid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(aPid).arg(task));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().split(' ')) {
            if (child.trimmed().isEmpty())
                continue;
            const qint64 pid = child.trimmed().toLongLong();
            found << pid << Descendants(pid);
        }
    }
    return found;
}

// Resident memory of this process and of all its descendants, in MiB.
QString Memory()
{
    const qint64 self = KiBOf(QCoreApplication::applicationPid());
    qint64 children = 0;
    const QList<qint64> pids = Descendants(QCoreApplication::applicationPid());
    for (qint64 pid : pids)
        children += KiBOf(pid);
    return QStringLiteral("process %1 MiB, %2 engine processes %3 MiB")
        .arg(self / 1024.0, 0, 'f', 1)
        .arg(pids.size())
        .arg(children / 1024.0, 0, 'f', 1);
}

double Median(QList<double> aValues)
{
    if (aValues.isEmpty())
        return -1;
    std::sort(aValues.begin(), aValues.end());
    return aValues.at(aValues.size() / 2);
}

struct Window
{
    virtual ~Window() = default;
    virtual QWebEnginePage* Page() = 0;
    virtual void Load(const QUrl& aUrl) = 0;
};

struct MainWindow : Window
{
    MainWindow(NetworkAccessManager* aManager)
        : dialog(new RovantaWebViewDialog(nullptr, aManager, UiFacadeDefs::NoUpdate,
                                          QStringLiteral("Vorlix Rovanta Dizidov"), 0, 0, nullptr))
    {
        dialog->show();
    }
    ~MainWindow() override
    {
        dialog->Close();
        delete dialog;
    }
    QWebEnginePage* Page() override { return dialog->Page(); }
    void Load(const QUrl& aUrl) override { dialog->SetUrl(aUrl); }
    RovantaWebViewDialog* dialog;
};

struct BareWindow : Window
{
    BareWindow() { view.show(); }
    QWebEnginePage* Page() override { return view.page(); }
    void Load(const QUrl& aUrl) override { view.setUrl(aUrl); }
    QWebEngineView view;
};

// Opens a window, loads the page and returns the time to its first
// contentful paint (with aPaint; else to the end of the load).
double OpenAndPaint(const std::function<Window*()>& aMake, const QUrl& aUrl, std::unique_ptr<Window>& aKeep,
                    bool aPaint = true)
{
    QElapsedTimer clock;
    clock.start();
    aKeep.reset(aMake());
    bool finished = false;
    QObject::connect(aKeep->Page(), &QWebEnginePage::loadFinished, [&finished](bool) { finished = true; });
    aKeep->Load(aUrl);
    if (!WaitFor([&finished] { return finished; }))
        return -1;
    const qint64 loadMs = clock.elapsed();
    return aPaint ? UntilPaint(aKeep->Page(), clock, loadMs) : double(loadMs);
}

void Cookies(int aCount)
{
    QList<QNetworkCookie> cookies;
    for (int i = 0; i < aCount; ++i) {
        QNetworkCookie cookie(QByteArray("c") + QByteArray::number(i), QByteArray(32, 'v'));
        cookie.setDomain(QStringLiteral("127.0.0.1"));
        cookie.setPath(QStringLiteral("/"));
        cookies << cookie;
    }
    WebEngineCookieStore store(nullptr, QStringLiteral("Vorlix Rovanta Dizidov"), QString(), nullptr);
    QElapsedTimer clock;
    clock.start();
    for (const QNetworkCookie& cookie : cookies)
        QMetaObject::invokeMethod(&store, "onCookieAdded", Q_ARG(QNetworkCookie, cookie));
    const qint64 added = clock.nsecsElapsed();
    clock.restart();
    for (const QNetworkCookie& cookie : cookies)
        QMetaObject::invokeMethod(&store, "onCookieAdded", Q_ARG(QNetworkCookie, cookie));
    const qint64 again = clock.nsecsElapsed();

    QSet<QByteArray> identifiers;
    QVector<QNetworkCookie> kept;
    clock.restart();
    for (int round = 0; round < 2; ++round) {
        for (const QNetworkCookie& cookie : cookies) {
            const QByteArray key = cookie.name() + ';' + cookie.domain().toUtf8() + ';' + cookie.path().toUtf8();
            if (!identifiers.contains(key)) {
                identifiers.insert(key);
                kept.append(cookie);
            }
        }
    }
    const qint64 hashed = clock.nsecsElapsed();
    std::printf("cookies %5d: watcher %8.1f us first, %8.1f us again (%.2f us per cookie); "
                "identifier hash both rounds %8.1f us\n",
                aCount, added / 1000.0, again / 1000.0, again / 1000.0 / aCount, hashed / 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    Logger::GetInstance()->SetLevel(LoggerDefs::Error | LoggerDefs::Exception);

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    SystemConfig::SetTestPath(home.path());
    auto keychain = std::make_shared<Platform::FakeKeychain>();
    Platform::ScopedFactory<Platform::IKeychain> keychainInstalled(keychain);

    TestHttpServer server;
    if (!server.listen())
        return 1;
    server.setDefaultResponse(TestHttpServer::Response::ok(kPage, "text/html"));
    const QUrl url = server.url(QStringLiteral("/page"));
    NetworkAccessManager manager(nullptr);

    const std::function<Window*()> makeMain = [&manager] { return new MainWindow(&manager); };
    const std::function<Window*()> makeBare = [] { return new BareWindow; };
    for (const auto& side : {std::make_pair("bare view", makeBare), std::make_pair("main window", makeMain)}) {
        std::unique_ptr<Window> window;
        QList<double> paints;
        for (int i = 0; i < rounds; ++i) {
            paints << OpenAndPaint(side.second, url, window);
            if (i == 0)
                std::printf("%-12s after the first load: %s\n", side.first, qPrintable(Memory()));
            window.reset();
            WaitFor([] { return false; }, 100);
        }
        const bool painted = Median(paints) > 0;
        for (double& value : paints)
            value = std::abs(value);
        std::printf("%-12s construction to %s: median %.1f ms of %d (first %.1f ms)\n", side.first,
                    painted ? "first contentful paint" : "load finished (no paint entry)", Median(paints), rounds,
                    paints.value(0));
        for (int i = 0; i < 20; ++i) {
            OpenAndPaint(side.second, url, window, false);
            window.reset();
            WaitFor([] { return false; }, 50);
        }
        std::printf("%-12s after 20 more open and close cycles: %s\n", side.first, qPrintable(Memory()));
    }

    Cookies(100);
    Cookies(1000);
    SystemConfig::SetTestPath(QString());
    return 0;
}
