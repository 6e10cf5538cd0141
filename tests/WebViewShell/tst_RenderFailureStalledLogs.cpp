// The render-failure report on a Logs folder that stops answering (a home on
// a network file system whose server went quiet): the stalling FUSE peer
// (tests/peers/stalling_fs.c) shows the folder, with the opens and reads of
// qtdiag.log stalled, in a mount namespace of this test's own. The window
// asks for its relaunch at once and its thread goes on (a timer keeps
// firing, the thread is never seen inside a FUSE request) while a process
// of the program's waits on the folder; the error line comes with the
// diagnostics once the folder answers, without them once its wait (the
// report's bound) has passed or the program ends, and is never lost.
// Skips without /dev/fuse or the right to mount.
#include "IniFormat.h"
#include "LogCapture.h"
#include "ProcessRuns.h"
#include "RecordingErrorReporter.h"
#include "ScreenTestSupport.h"
#include "StallingFileSystem.h"
#include "SystemConfig.h"
#include "WebViewTestSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

bool WriteFile(const QString& aPath, const QByteArray& aContent)
{
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly) && file.write(aContent) == aContent.size();
}

// Samples where a thread of this process waits, every 20 ms, until stopped:
// how often it was inside a FUSE request.
class ThreadSampler
{
public:
    explicit ThreadSampler(pid_t aThread)
        : iThread([this, aThread] {
            const QString task = QStringLiteral("/proc/self/task/%1/").arg(aThread);
            while (!iStop) {
                ++iSamples;
                if (WaitsInFuse(task))
                    ++iInFuse;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }
    ~ThreadSampler() { Stop(); }
    void Stop()
    {
        iStop = true;
        if (iThread.joinable())
            iThread.join();
    }
    int Samples() const { return iSamples; }
    int InFuse() const { return iInFuse; }

private:
    std::atomic<bool> iStop{false};
    std::atomic<int> iSamples{0};
    std::atomic<int> iInFuse{0};
    std::thread iThread;
};

// Lets the stalled folder answer after aSeconds unless cancelled first: a
// thread that waits on the folder (the window's, were it to read the files
// itself) never holds the test for good.
class Watchdog
{
public:
    Watchdog(StallingMount& aPeer, int aSeconds)
        : iThread([this, &aPeer, aSeconds] {
            std::unique_lock<std::mutex> lock(iMutex);
            if (!iWake.wait_for(lock, std::chrono::seconds(aSeconds), [this] { return iCancelled; }))
                aPeer.Release();
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(iMutex);
            iCancelled = true;
        }
        iWake.notify_all();
        iThread.join();
    }

private:
    std::mutex iMutex;
    std::condition_variable iWake;
    bool iCancelled = false;
    std::thread iThread;
};

const QByteArray kQtDiag("Architecture: x86_64\nGPU: a stalled test adapter\nFonts:\n  a dropped section\n");

} // namespace

class tst_RenderFailureStalledLogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reportWaitsOffTheWindowsThread_data();
    void reportWaitsOffTheWindowsThread();

private:
    std::unique_ptr<LogCapture> iLog;
};

void tst_RenderFailureStalledLogs::initTestCase()
{
    const QString unavailable = EnterPrivateMountNamespace();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    BaseWebViewDialog::SetDefaultTimings(ShortTimings());
    // The log itself is written outside the stalled folder.
    iLog = std::make_unique<LogCapture>();
}

void tst_RenderFailureStalledLogs::reportWaitsOffTheWindowsThread_data()
{
    // How the reads of qtdiag.log stall (ms each; -1: until the folder
    // answers); the report's bound (0: the production value); how the wait
    // ends: "answer" (the folder answers), "bound", "program's end"; whether
    // the report carries the diagnostics.
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<int>("boundMs");
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("diagnostics");
    QTest::newRow("each read takes 2 s") << 2000 << 0 << "answer" << true;
    QTest::newRow("no answer until the folder answers") << -1 << 0 << "answer" << true;
    QTest::newRow("no answer within the bound") << -1 << 500 << "bound" << false;
    QTest::newRow("the program ends meanwhile") << -1 << 0 << "program's end" << false;
}

void tst_RenderFailureStalledLogs::reportWaitsOffTheWindowsThread()
{
    QFETCH(int, stallMs);
    QFETCH(int, boundMs);
    QFETCH(QString, end);
    QFETCH(bool, diagnostics);
    PrefsFolder prefs;
    // Reported once already: the window only reads the diagnostics.
    prefs.Set(QStringLiteral("Environment/LoggedSystemDetails"), true);
    const QString backing = prefs.Path() + QStringLiteral("/backing");
    QVERIFY(QDir().mkpath(backing));
    QVERIFY(WriteFile(backing + QStringLiteral("/qtdiag.log"), kQtDiag));
    QVERIFY(WriteFile(backing + QStringLiteral("/graphics.log"), "display: 1920x1080\n"));
    StallingMount peer(prefs.Path() + QStringLiteral("/Logs"), prefs.Path() + QStringLiteral("/stall"), backing);
    const QString error = peer.Start({QStringLiteral("--stall"), QStringLiteral("open,read"), QStringLiteral("--only"),
                                      QStringLiteral("qtdiag.log"), QStringLiteral("--log")});
    if (error.contains(QLatin1String("ermission denied")) || error.contains(QLatin1String("not permitted")))
        QSKIP(qPrintable("the FUSE folder cannot be mounted here: " + error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (stallMs >= 0)
        peer.SetDelay(stallMs);
    else
        QVERIFY(peer.Stall());
    const auto released = qScopeGuard([&peer] { peer.Release(); });
    if (boundMs > 0) {
        SystemConfig::Timings timings;
        QCOMPARE(timings.reportReadMs, 10000); // the production value
        timings.reportReadMs = boundMs;
        SystemConfig::SetTimings(timings);
    }
    const auto restored = qScopeGuard([] { SystemConfig::SetTimings(SystemConfig::Timings()); });

    RecordingErrorReporter reports;
    iLog->Text();
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    ThreadSampler sampler(::getpid());
    Watchdog watchdog(peer, 10);

    RecordingDialog dialog;
    QSignalSpy relaunch(&dialog, &BaseWebViewDialog::relaunchWebView);
    QElapsedTimer call;
    call.start();
    dialog.RenderingFailed(QStringLiteral("render ended with status 2 exit code 11"));
    const qint64 returned = call.elapsed();
    QCOMPARE(relaunch.count(), 1);
    // The reader waits on the folder; this thread goes on.
    QTRY_VERIFY(peer.Requests().contains("open /qtdiag.log"));
    const int before = ticks;
    QTRY_VERIFY(ticks >= before + 20);
    if (stallMs < 0 && boundMs == 0)
        QVERIFY(reports.Ids().isEmpty());

    qint64 endTook = -1;
    if (end == QLatin1String("answer")) {
        if (stallMs < 0)
            peer.Release();
    } else if (end == QLatin1String("program's end")) {
        QElapsedTimer ending;
        ending.start();
        SystemConfig::EndReportTools(); // as the program's end does
        endTook = ending.elapsed();
        // Logged within the end, with what was read by then.
        QCOMPARE(reports.Ids().size(), 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(reports.Ids(), QStringList{QStringLiteral("167772230")}, 20000);
    const qint64 logged = call.elapsed();
    sampler.Stop();
    qInfo("onRenderingPageFailed returned after %lld ms; error line %lld ms after the call%s; the window's thread in a "
          "FUSE request in %d of %d samples",
          returned, logged,
          endTook >= 0 ? qPrintable(QStringLiteral(" (the reads' end took %1 ms)").arg(endTook)) : "",
          sampler.InFuse(), sampler.Samples());
    QCOMPARE(sampler.InFuse(), 0);

    const QString head = QStringLiteral("render ended with status 2 exit code 11 number of retries 0\n\r");
    const QString text = reports.Texts().first();
    if (diagnostics) {
        QCOMPARE(text, head + SystemConfig::QtDialogDataOf(kQtDiag) + QStringLiteral("\n\rdisplay: 1920x1080\n"));
        QVERIFY(text.contains(QLatin1String("GPU: a stalled test adapter\r\n")));
    } else {
        // Nothing read: the Qt section is empty, the display report is left
        // out (it comes after qtdiag.log).
        QCOMPARE(text, head);
    }
    const QString lines = iLog->Text();
    const QString quiet = prefs.Path() + QStringLiteral("/Logs/qtdiag.log");
    QCOMPARE(lines.contains(QStringLiteral("|Warning|ReportTools::ReadFiles|%1: no answer within 500 ms; the report "
                                           "goes on without it\n")
                                .arg(quiet)),
             end == QLatin1String("bound"));
    // At the program's end the reader, inside its open, is let go.
    const QRegularExpressionMatch letGo
        = QRegularExpression(QStringLiteral("\\|Warning\\|ReportTools::EndAll\\|the reader of %1 \\(process (\\d+)\\) was "
                                            "ended and has not gone yet\n")
                                 .arg(QRegularExpression::escape(quiet)))
              .match(lines);
    QCOMPARE(letGo.hasMatch(), end == QLatin1String("program's end"));

    // The reader goes once the folder answers, and no second line comes.
    peer.Release();
    QTRY_COMPARE(SystemConfig::RunningReportTools(), 0);
    if (letGo.hasMatch())
        QTRY_VERIFY(!ProcessRuns(letGo.captured(1).toLongLong()));
    QCOMPARE(reports.Ids().size(), 1);
}

QTEST_MAIN(tst_RenderFailureStalledLogs)
#include "tst_RenderFailureStalledLogs.moc"
