// The updater's installer run over time: the five-second sleep, the wait for
// the quitting program, a stop during any of them, and the order of the
// worker's signals (the test object: tst_UpdaterInstaller.h).
#include "tst_UpdaterInstaller.h"

void tst_UpdaterInstaller::waitAfterTheDelay_data()
{
    // The program that handed the update over: none, gone before the updater
    // looks, ending while the updater sleeps, ending while it waits, never
    // ending (the wait's bound), a process of another user, or ending while
    // the updater sleeps while another process gets its number. Each through
    // the program's process descriptor, or by its id when pidfd_open fails
    // with openError.
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("openError");
    QTest::newRow("no program named") << "none" << 0;
    QTest::newRow("ended before, descriptor") << "ended" << 0;
    QTest::newRow("ended before, by id (ENOSYS)") << "ended" << ENOSYS;
    QTest::newRow("ends during the delay, descriptor") << "ends in the delay" << 0;
    QTest::newRow("ends during the delay, by id (EPERM)") << "ends in the delay" << EPERM;
    QTest::newRow("ends during the wait, descriptor") << "ends in the wait" << 0;
    QTest::newRow("ends during the wait, by id (ENOSYS)") << "ends in the wait" << ENOSYS;
    QTest::newRow("ends during the wait, by id (EPERM)") << "ends in the wait" << EPERM;
    QTest::newRow("ends during the wait, by id (EMFILE)") << "ends in the wait" << EMFILE;
    QTest::newRow("does not end, descriptor") << "runs on" << 0;
    QTest::newRow("does not end, by id (EMFILE)") << "runs on" << EMFILE;
    QTest::newRow("another user's process, descriptor") << "another user" << 0;
    QTest::newRow("another user's process, by id (ENOSYS)") << "another user" << ENOSYS;
    QTest::newRow("its number taken during the delay, descriptor") << "number taken" << 0;
    QTest::newRow("its number taken during the delay, by id (ENOSYS)") << "number taken" << ENOSYS;
}

void tst_UpdaterInstaller::waitAfterTheDelay()
{
    QFETCH(QString, program);
    QFETCH(int, openError);
    const bool byId = openError != 0;
    if ((program == QLatin1String("another user") || program == QLatin1String("number taken")) && ::geteuid() != 0)
        QSKIP("another user's process, and a chosen process number, need root rights");
    InstallerWorker::Timings timings;
    // The production values.
    QCOMPARE(timings.startDelayMs, 5000);
    QCOMPARE(timings.programExitWaitMs, 30000);
    timings.startDelayMs = 400;
    timings.programExitWaitMs = 1500;

    Children children;
    std::atomic<bool> programEnded{false};
    if (program == QLatin1String("another user")) {
        timings.programPid = children.Spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             "/bin/sleep", "30"});
        // Once it runs as that user.
        QTRY_COMPARE(ProcessUser(timings.programPid), qint64(65534));
    } else if (program != QLatin1String("none")) {
        timings.programPid = children.Spawn({"/bin/sleep", "30"});
        QVERIFY(timings.programPid > 0);
        if (program == QLatin1String("ended")) {
            children.End(timings.programPid);
            programEnded = true;
        }
    }
    // The first look at the program opens its descriptor (or fails to); the
    // program ends, and another process may take its number, from then on.
    QSemaphore looked;
    timings.openProcess = [&](qint64 aPid) {
        const int descriptor = byId ? (errno = openError, -1) : Platform::ProcessWatch::OpenDescriptor(aPid);
        const int error = errno;
        looked.release();
        errno = error;
        return descriptor;
    };
    int takenError = 0;
    std::thread ender([&] {
        if (program != QLatin1String("ends in the delay") && program != QLatin1String("ends in the wait")
            && program != QLatin1String("number taken"))
            return;
        if (!looked.tryAcquire(1, 20000))
            return;
        QThread::msleep(program == QLatin1String("ends in the wait") ? timings.startDelayMs + 300 : 100);
        // Raised before the kill: the worker may see the end (its descriptor
        // turns readable) before End() has reaped the child and returned.
        programEnded = true;
        children.End(timings.programPid);
        if (program == QLatin1String("number taken") && children.SpawnAs(timings.programPid, {"/bin/sleep", "30"}) <= 0)
            takenError = errno;
    });

    // The runner notes when it ran, and whether the program had ended.
    QElapsedTimer clock;
    struct RecordingRunner : Platform::FakeAdminRunner
    {
        std::function<void()> ran;
        Result Run(const QString& aProgram, const QStringList& aArguments) override
        {
            ran();
            return FakeAdminRunner::Run(aProgram, aArguments);
        }
    };
    auto runner = std::make_shared<RecordingRunner>();
    qint64 ranAfter = -1;
    bool endedWhenRan = false;
    runner->ran = [&] {
        ranAfter = clock.elapsed();
        endedWhenRan = programEnded;
    };
    MacInstaller::Settings settings = Settings(QString());
    settings.runner = [runner] { return runner; };
    MacInstallerWorker worker(iPackage, QStringLiteral("cancelled"), settings, timings);
    QSignalSpy finished(&worker, &InstallerWorker::installFinished);
    iLog.Text();
    clock.start();
    worker.onInstall();
    ender.join();
    if (takenError != 0)
        QSKIP(qPrintable(QStringLiteral("no process can be given the number %1 here: %2")
                             .arg(timings.programPid)
                             .arg(qt_error_string(takenError))));

    // The sleep always comes first; the wait follows only for a program of
    // this user that still runs, and ends with it, or at its bound.
    qInfo("the installer ran %lld ms after the start", ranAfter);
    QCOMPARE(runner->calls.size(), 1);
    QCOMPARE(finished.count(), 1);
    QVERIFY2(ranAfter >= timings.startDelayMs, qPrintable(QString::number(ranAfter)));
    if (program == QLatin1String("runs on")) {
        QVERIFY2(ranAfter >= timings.startDelayMs + timings.programExitWaitMs, qPrintable(QString::number(ranAfter)));
        QVERIFY2(ranAfter < timings.startDelayMs + timings.programExitWaitMs + 1500, qPrintable(QString::number(ranAfter)));
    } else {
        QVERIFY2(ranAfter < timings.startDelayMs + timings.programExitWaitMs / 2, qPrintable(QString::number(ranAfter)));
    }
    if (program == QLatin1String("ends in the wait"))
        QVERIFY(endedWhenRan);

    // The worker's lines, in their order, without the measured times.
    QStringList lines;
    for (const QString& line : iLog.Lines()) {
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.value(3) != QLatin1String("MacInstallerWorker::onInstall"))
            continue;
        QString text = fields.mid(4).join(QLatin1Char('|'));
        const QRegularExpression measured(QStringLiteral("(\\(|after )\\d+ ms"));
        if (text.contains(measured))
            qInfo("%s", qPrintable(text));
        lines << fields.value(2) + QLatin1Char('|') + text.replace(measured, QStringLiteral("\\1N ms"));
    }
    const QString road = byId ? QStringLiteral("by its process id (no process descriptor: %1)")
                                    .arg(QLatin1String(openError == ENOSYS  ? "Function not implemented"
                                                       : openError == EPERM ? "Operation not permitted"
                                                                            : "Too many open files"))
                              : QStringLiteral("through its process descriptor");
    const QString waiting =
        QStringLiteral("Trace|waiting up to 1500 ms for the program (process %1) to end, %2").arg(timings.programPid).arg(road);
    QStringList expected{QStringLiteral("Trace|delaying start of install to allow RVL to stop"),
                         QStringLiteral("Trace|delay finished")};
    if (program == QLatin1String("ends in the wait"))
        expected << waiting << QStringLiteral("Trace|the program has ended (N ms)");
    else if (program == QLatin1String("runs on"))
        expected << waiting << QStringLiteral("Warning|the program has not ended after N ms: installing all the same");
    else if (program != QLatin1String("none"))
        expected << QStringLiteral("Trace|no program of this user runs as process %1 any more: no wait")
                        .arg(timings.programPid);
    expected << QStringLiteral("Trace|install complete");
    QCOMPARE(lines, expected);
}

void tst_UpdaterInstaller::aStopEndsTheRun_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("the sleep") << "the sleep";
    QTest::newRow("the wait for the program") << "the wait";
    QTest::newRow("the copy for the installer") << "the copy";
    QTest::newRow("the installer's wait for the package database") << "the installer";
}

void tst_UpdaterInstaller::aStopEndsTheRun()
{
    QFETCH(QString, during);
    Children children;
    InstallerWorker::Timings timings;
    timings.startDelayMs = during == QLatin1String("the sleep") ? 60000 : 0;
    timings.programExitWaitMs = 60000;
    if (during == QLatin1String("the wait")) {
        timings.programPid = children.Spawn({"/bin/sleep", "60"});
        QVERIFY(timings.programPid > 0);
    }
    auto runner = std::make_shared<Platform::FakeAdminRunner>();
    MacInstaller::Settings settings = Settings(QString());
    settings.runner = [runner] { return runner; };
    // The installer says that it waits for the package database, and does
    // until its input ends: then it says why it ends, as the package
    // installer does.
    const bool installer = during == QLatin1String("the installer");
    const QString waitingMark = iDir.filePath(QStringLiteral("pkexec.waiting"));
    QFile::remove(waitingMark);
    if (installer) {
        const QString pkexec = iDir.filePath(QStringLiteral("pkexec-waiting"));
        QVERIFY(WriteFile(pkexec,
                          "#!/bin/sh\necho 'Waiting for the package manager, which another program (apt-get, process "
                          "812) is using: the update waits up to 120 s for it.'\n: > '"
                              + waitingMark.toUtf8()
                              + "'\ncat > /dev/null\necho 'the program that asked for the installation has ended "
                                "before the installation began: nothing was installed' >&2\nexit 14\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        settings = Settings(pkexec);
    }
    std::shared_ptr<InstallerStop> stop;
    QStringList told;
    settings.stagedCopy = [&](const QString& aCopy) {
        told << aCopy;
        // The stop comes once the copy's folder is made, before its bytes.
        if (!aCopy.isEmpty() && during == QLatin1String("the copy"))
            stop->Request();
    };
    MacInstallerWorker worker(iPackage, QStringLiteral("cancelled"), settings, timings);
    stop = worker.StopRequest();
    QSignalSpy finished(&worker, &InstallerWorker::installFinished);
    iLog.Text();

    // The run on a thread of its own, as in the updater; it ends when the
    // test does, whatever happens.
    std::atomic<bool> ended{false};
    std::thread run([&] {
        worker.onInstall();
        ended = true;
    });
    const auto join = qScopeGuard([&] {
        stop->Request();
        run.join();
    });
    QString logged;
    if (installer) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(waitingMark) || ended, 20000);
        QVERIFY(!ended);
        stop->Request();
    } else if (during != QLatin1String("the copy")) {
        const QString waiting = during == QLatin1String("the sleep")
            ? QStringLiteral("|delaying start of install to allow RVL to stop")
            : QStringLiteral("|waiting up to 60000 ms for the program (process %1) to end").arg(timings.programPid);
        QVERIFY(QTest::qWaitFor([&] { return (logged += iLog.Text()).contains(waiting); }, 20000));
        QVERIFY(!ended);
        stop->Request();
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY(QTest::qWaitFor([&] { return ended.load(); }, 20000));
    qInfo("the run ended %lld ms after the stop", clock.elapsed());
    // At once (in the worker's steps of 100 ms, the runner's of 250 ms), not
    // after the sleep or the wait.
    QVERIFY2(clock.elapsed() < (installer ? 1500 : 10000), qPrintable(QString::number(clock.elapsed())));
    logged += iLog.Text();

    // No installer ran (or the one that waited has ended); the copy is gone.
    QCOMPARE(runner->calls.size(), 0);
    QCOMPARE(QDir(iRuntime).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    if (installer) {
        // Its own words.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("the program that asked for the installation has "
                                                                 "ended before the installation began: nothing was "
                                                                 "installed"));
        QCOMPARE(told.size(), 2);
        QCOMPARE(told.last(), QString());
    } else if (during == QLatin1String("the copy")) {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("the updater is ending: the installer was not started, "
                                                                 "and nothing was installed"));
        QCOMPARE(told.size(), 2);
        QVERIFY2(told.first().startsWith(iRuntime + QStringLiteral("/rovanta-dizidov-update.")), qPrintable(told.first()));
        QCOMPARE(told.last(), QString());
    } else {
        // Nothing is reported: the updater is ending.
        QCOMPARE(finished.count(), 0);
        QVERIFY(told.isEmpty());
        QVERIFY2(logged.contains(QStringLiteral("|Trace|MacInstallerWorker::onInstall|the updater is ending: nothing is installed")),
                 qPrintable(logged));
        QVERIFY(!logged.contains(QStringLiteral("|the program has")));
        QCOMPARE(logged.contains(QStringLiteral("|delay finished")), during == QLatin1String("the wait"));
        // The quitting program is left alone.
        if (during == QLatin1String("the wait"))
            QCOMPARE(::kill(pid_t(timings.programPid), 0), 0);
    }
}

// The worker's own signals, in the order of their declaration (the order
// of the meta-object's signal indexes): the outcome first, then what the
// installer says.
void tst_UpdaterInstaller::signalsInTheirOrder()
{
    const QMetaObject& meta = InstallerWorker::staticMetaObject;
    QStringList own;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            own << QString::fromLatin1(meta.method(i).methodSignature());
    }
    QCOMPARE(own, QStringList({QStringLiteral("installFinished(bool,QString)"), QStringLiteral("installStatus(QString)")}));
    QVERIFY(meta.indexOfSignal("installFinished(bool,QString)") < meta.indexOfSignal("installStatus(QString)"));
}
