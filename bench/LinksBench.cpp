// Pages opened in the system browser from the main window (one thread per
// page, each deleted after it has finished) against the same pages opened
// by a plain QDesktopServices::openUrl loop on the main thread, in the same
// run. A harness, not Google Benchmark: xdg-open is a recording stub put
// first on PATH, so each side is timed until the stub has recorded every
// page; the window's side also until every browser thread is gone.
//
//   xvfb-run -a env QT_QPA_PLATFORM=xcb build/bench/bin/LinksBench [rounds]
//
// Prints per side the median and worst time of a round of 50 pages, the
// browser threads left after each round and the resident memory.
#include "BenchSupport.h"

#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "FakeApplicationShell.h"
#include "FakeSystemFacts.h"
#include "MainWindow.h"
#include "PlatformFactory.h"
#include "RegisteredThread.h"
#include "SystemConfig.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

constexpr int kPages = 50;

int RecordedLines(const QString& aRecord)
{
    QFile file(aRecord);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

int BrowserThreads()
{
    int count = 0;
    for (RegisteredThread* thread : RegisteredThread::Threads())
        count += thread->Name() == QLatin1String("ShowWebPageByURLThread") ? 1 : 0;
    return count;
}

// Runs the event loop until aDone holds (at most 60 s); the elapsed
// milliseconds, or -1 on time-out.
template <typename Done> double WaitUntil(const QElapsedTimer& aClock, Done aDone)
{
    while (!aDone()) {
        if (aClock.elapsed() > 60000)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return aClock.nsecsElapsed() / 1e6;
}

struct SideFigures
{
    std::vector<double> ms;
    std::vector<double> mainThreadMs; // the main thread busy handing the pages out
    int threadsLeft = 0;
};

void Print(const char* aSide, SideFigures& aFigures)
{
    std::sort(aFigures.ms.begin(), aFigures.ms.end());
    const double median = aFigures.ms.empty() ? 0 : aFigures.ms[aFigures.ms.size() / 2];
    const double worst = aFigures.ms.empty() ? 0 : aFigures.ms.back();
    std::sort(aFigures.mainThreadMs.begin(), aFigures.mainThreadMs.end());
    const double handOut = aFigures.mainThreadMs.empty() ? 0 : aFigures.mainThreadMs[aFigures.mainThreadMs.size() / 2];
    std::printf("%-28s rounds %zu, %d pages: median %.1f ms, worst %.1f ms, main thread median %.1f ms, "
                "browser threads left (max) %d, VmRSS %lld KiB\n",
                aSide, aFigures.ms.size(), kPages, median, worst, handOut, aFigures.threadsLeft,
                static_cast<long long>(StatusKiB("VmRSS:")));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;

    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("opened.txt"));
    const QString stub = folder.filePath(QStringLiteral("xdg-open"));
    {
        QFile file(stub);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$RD_XDG_OPEN_RECORD\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("RD_XDG_OPEN_RECORD", record.toLocal8Bit());
    qputenv("PATH", folder.path().toLocal8Bit() + ':' + qgetenv("PATH"));

    QDir().mkpath(folder.filePath(QStringLiteral("root")));
    SystemConfig::SetTestPath(folder.filePath(QStringLiteral("root")));
    auto facts = std::make_shared<Platform::FakeSystemFacts>();
    facts->osVersion = qMakePair(10, 13);
    Platform::ScopedFactory<Platform::SystemFacts> factsGuard{facts};
    auto shell = std::make_shared<Platform::FakeApplicationShell>();
    Platform::ScopedFactory<Platform::ApplicationShell> shellGuard{shell};

    auto* manager = new CaretakerManager(QStringLiteral("Rovanta Dizidov"));
    CaretakerManagerTestPeer(*manager).Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
    CaretakerManagerTestPeer(*manager).State() = UpdateAvailable;
    auto window = std::make_unique<MainWindow>(manager, false, new QTranslator, new QTranslator);

    SideFigures windowSide;
    SideFigures plainSide;
    for (int round = 0; round < rounds; ++round) {
        QFile::remove(record);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kPages; ++i)
            QMetaObject::invokeMethod(window.get(), "onShowWebPage",
                                      Q_ARG(QString, QStringLiteral("http://127.0.0.1:9/page%1").arg(i)));
        windowSide.mainThreadMs.push_back(clock.nsecsElapsed() / 1e6);
        const double ms = WaitUntil(clock, [&] { return RecordedLines(record) >= kPages && BrowserThreads() == 0; });
        windowSide.ms.push_back(ms);
        windowSide.threadsLeft = std::max(windowSide.threadsLeft, BrowserThreads());

        QFile::remove(record);
        clock.restart();
        for (int i = 0; i < kPages; ++i)
            QDesktopServices::openUrl(QUrl(QStringLiteral("http://127.0.0.1:9/page%1").arg(i)));
        plainSide.mainThreadMs.push_back(clock.nsecsElapsed() / 1e6);
        plainSide.ms.push_back(WaitUntil(clock, [&] { return RecordedLines(record) >= kPages; }));
    }
    Print("window (thread per page)", windowSide);
    Print("plain openUrl loop", plainSide);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("browser threads left at the end: %d\n", BrowserThreads());
    SystemConfig::SetTestPath(QString());
    return BrowserThreads() == 0 ? 0 : 2;
}
