// Where the package manager's own lines go (the test object:
// tst_UpdaterInstaller.h): a failure whose installer gave 3000 of them puts
// every one into the system log (a socket of the test's that stands for it),
// a burst that fills the log's queue included, and only then does the
// window's text say where they are, under which names; with no log there,
// or one that takes nothing within the wait's bound, it names no log. A stop
// ends a wait for a log that is behind at once.
#include "tst_UpdaterInstaller.h"

#include "LogListener.h"
#include "SystemLogWriter.h"

void tst_UpdaterInstaller::thePackageManagersLinesInTheSystemLog_data()
{
    // When the log reads (ms after it is there; -1: never; "none": no log
    // at all), the bound of the updater's waits for it, and whether every
    // line gets there.
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("readAfterMs");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("allThere");
    QTest::newRow("a log that reads") << "listens" << 0 << 5000 << true;
    QTest::newRow("a log that is behind: its queue fills") << "listens" << 600 << 5000 << true;
    QTest::newRow("a log that reads nothing within the bound") << "listens" << -1 << 500 << false;
    QTest::newRow("no log") << "none" << 0 << 5000 << false;
}

void tst_UpdaterInstaller::thePackageManagersLinesInTheSystemLog()
{
    QFETCH(QString, log);
    QFETCH(int, readAfterMs);
    QFETCH(int, waitMs);
    QFETCH(bool, allThere);
    QStringList lines;
    QByteArray errorOutput = "version 2 was not installed.\n\nThe package manager's own lines:\n";
    for (int i = 1; i <= 3000; ++i) {
        lines << QStringLiteral("Setting up line %1 of a script's 3000, with \"quotes\" and a tab:\tend").arg(i);
        errorOutput += lines.last().toUtf8() + '\n';
    }
    const QString pkexec = StubPkexec(7, errorOutput);
    QVERIFY(!pkexec.isEmpty());
    MacInstaller::Settings settings = Settings(pkexec);
    settings.log = nullptr;
    settings.systemLog.socket = iDir.filePath(QStringLiteral("log-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    settings.systemLog.waitMs = waitMs;
    // The production bound.
    QCOMPARE(SystemLogWriter::Settings().waitMs, 5000);
    std::unique_ptr<LogListener> listener;
    if (log == QLatin1String("listens")) {
        listener = std::make_unique<LogListener>(settings.systemLog.socket, readAfterMs);
        QVERIFY(listener->IsReady());
    }
    MacInstaller installer(settings);
    QString text;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(installer.launchInstaller(iPackage, QStringLiteral("cancelled"), text), MacInstaller::kInstallFailed);
    const qint64 took = clock.elapsed();
    qInfo("the run took %lld ms, %d of 3000 lines logged", took, installer.PackageManagerLinesLogged());
    QCOMPARE(installer.PackageManagerLines(), lines);
    const QString where = QStringLiteral("\nThe package manager's own lines are in the system log, under the names "
                                         "\"RovantaDizidovUpdater\" and \"PackageInstaller\".");
    QCOMPARE(text, QStringLiteral("version 2 was not installed.") + (allThere ? where : QString()));
    QCOMPARE(installer.PackageManagerLinesLogged() == 3000, allThere);
    // Never longer than the bound (and the installer's own time).
    QVERIFY2(took < waitMs + 3000, qPrintable(QString::number(took)));
    if (!listener)
        return;
    if (readAfterMs < 0)
        listener->Drain();
    // Each line once, in order, as syslog() sends it, under the updater's
    // name and process.
    const QByteArray head = "RovantaDizidovUpdater[" + QByteArray::number(::getpid())
        + "]: MacInstaller::runIfConfigAsRoot|the package manager says: ";
    QStringList logged;
    QTRY_VERIFY(listener->Messages().size() >= installer.PackageManagerLinesLogged());
    for (const QByteArray& message : listener->Messages()) {
        QVERIFY2(QRegularExpression(QStringLiteral("^<13>[A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d "))
                     .match(QString::fromUtf8(message))
                     .hasMatch(),
                 message.constData());
        const int at = message.indexOf(head);
        if (at >= 0)
            logged << QString::fromUtf8(message.mid(at + head.size()));
    }
    QCOMPARE(logged.size(), installer.PackageManagerLinesLogged());
    QCOMPARE(logged, lines.mid(0, logged.size()));
}

void tst_UpdaterInstaller::aStopEndsTheWaitForTheSystemLog()
{
    // A log that reads nothing, its queue full: a line waits for it until
    // the stop comes, not for the whole bound.
    const QString path = iDir.filePath(QStringLiteral("log-stop"));
    LogListener listener(path, -1);
    QVERIFY(listener.IsReady());
    std::atomic<bool> stop{true};
    SystemLogWriter::Settings settings;
    settings.socket = path;
    settings.waitMs = 60000;
    settings.stop = [&stop] { return stop.load(); };
    SystemLogWriter writer(settings);
    // Filled without waiting: the first line dropped finds the queue full.
    int sent = 0;
    while (sent < 100000 && writer.Send(QStringLiteral("line %1").arg(sent)))
        ++sent;
    QVERIFY(sent > 0);
    QCOMPARE(writer.Dropped(), qint64(1));
    stop = false;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    QElapsedTimer clock;
    clock.start();
    const bool taken = writer.Send(QStringLiteral("the line that waits"));
    const qint64 took = clock.elapsed();
    stopper.join();
    QVERIFY(!taken);
    QVERIFY2(took >= 200 && took < 2000, qPrintable(QString::number(took)));
    // After the stop nothing waits.
    clock.restart();
    QVERIFY(!writer.Send(QStringLiteral("one more")));
    QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
}
