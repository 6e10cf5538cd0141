// The updater's window over a whole run, with a scripted administrator
// runner and a short sleep before the run: the texts from the main program's
// native store and their fallbacks, the failure message (composed, shown
// modally while the progress dialog stays and turns), the package folder
// opened after the message (or, without a program to open it, a message
// that says where the package is), the store cleared after every run, the
// worker thread ended (its sleep never holds up the window), the package's
// folder removed after a success only, and the installed application started
// again once the run is over, whatever its outcome (told to wait for the
// program that handed the update over while that still runs). What the installer says
// while it runs (that it waits for the package database) shows under the
// progress text; an installer a stop ended is told in its own words. Every
// window shows the application's icon. A signal ends the run where it is,
// without a message, a folder or a start (an installer that has not begun
// learns of it from the runner), and never leaves the updater's copy of the
// package behind, not even one held up half-written. Every log level is on: each line names its
// function.
#include "AdminRunner.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "UpdaterIconWidget.h"
#include "UpdaterProgressDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <unistd.h>

Q_DECLARE_METATYPE(Platform::AdminRunner::Result)

namespace {
// Answers every run with the given result.
class ScriptedRunner : public Platform::AdminRunner
{
public:
    explicit ScriptedRunner(const Result& aResult)
        : iResult(aResult)
    {
    }
    // On the worker thread: answers once the test has seen the progress
    // dialog (dialogSeen).
    // The result's output is said line by line first; the run ends once the
    // test has seen it (statusSeen).
    Result Run(const QString& aProgram, const QStringList& aArguments) override
    {
        if (ran)
            ran();
        programs << aProgram + QLatin1Char(' ') + aArguments.join(QLatin1Char('|'));
        noteWhileRunning = !note.isEmpty() && QFileInfo::exists(note);
        dialogSeen.tryAcquire(1, 20000);
        int handed = 0;
        HandLines(iResult.output, handed, true);
        if (!iResult.output.isEmpty())
            statusSeen.tryAcquire(1, 20000);
        return iResult;
    }
    Result Start(const QString&, const QStringList&) override { return iResult; }

    QStringList programs;
    // The run's note, and whether it was there while the installer ran.
    QString note;
    bool noteWhileRunning = false;
    QSemaphore dialogSeen;
    QSemaphore statusSeen;
    // Called first in Run(), on the worker thread.
    std::function<void()> ran;

private:
    Result iResult;
};

// Holds every run until the test lets it end (at most 30 s), or, for an
// installer that ends when its caller stops waiting (endsOnStop), until the
// runner is asked to stop.
class BlockingRunner : public Platform::AdminRunner
{
public:
    explicit BlockingRunner(const Result& aResult)
        : iResult(aResult)
    {
    }
    Result Run(const QString&, const QStringList& aArguments) override
    {
        copy = aArguments.value(aArguments.size() - 1);
        entered.release();
        for (int waited = 0; waited < 30000 && !ended.tryAcquire(1, 20); waited += 20) {
            if (endsOnStop && StopAsked())
                break;
        }
        return iResult;
    }
    bool endsOnStop = false;
    Result Start(const QString&, const QStringList&) override { return iResult; }

    QString copy; // the path it was given, set before entered
    QSemaphore entered;
    QSemaphore ended;

private:
    Result iResult;
};

Platform::AdminRunner::Result Outcome(Platform::AdminRunner::Outcome aOutcome, int aExitCode, const QByteArray& aError,
                                      const QString& aErrorText = QString(), const QByteArray& aOutput = QByteArray())
{
    Platform::AdminRunner::Result result;
    result.outcome = aOutcome;
    result.exitCode = aExitCode;
    result.errorOutput = aError;
    result.errorText = aErrorText;
    result.output = aOutput;
    return result;
}

// The sleep before the run, shortened.
constexpr int kDelayMs = 400;

const char* const kKeys[] = {"strInstallIn_0", "strInstallFailed_0", "strInstallFailedWith_0", "strUserCancelled_0",
                             "strRovantaDizidovWill_0", "strRovantaDizidovUpdater_0"};

// The application's icon (its resource's image), not an empty one.
bool IsApplicationIcon(const QIcon& aIcon)
{
    const QImage expected =
        QImage(QStringLiteral(":/images/RovantaDizidov.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return !expected.isNull() && !aIcon.isNull()
        && aIcon.pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) == expected;
}

// A program at aPath that writes one line, printf's aFormat over the shell
// words aWords, into aRecord (whole: through a temporary name).
void WriteRecorder(const QString& aPath, const QByteArray& aFormat, const QByteArray& aWords, const QString& aRecord)
{
    QVERIFY(QDir().mkpath(QFileInfo(aPath).path()));
    QFile script(aPath);
    QVERIFY(script.open(QIODevice::WriteOnly));
    const QByteArray record = aRecord.toUtf8();
    script.write("#!/bin/sh\nprintf '" + aFormat + "\\n' " + aWords + " > '" + record + ".tmp'\nmv '" + record
                 + ".tmp' '" + record + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}
} // namespace

class tst_UpdaterWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void run_data();
    void run();
    void folderOpener_data();
    void folderOpener();
    void applicationStarted_data();
    void applicationStarted();
    void endedBySignal_data();
    void endedBySignal();

private:
    // A new private folder of the updates folder with the package in it.
    void PreparePackage();
    // A factory whose runner answers with aResult at once, recording the
    // event loop's exits in aExits.
    MainWindow::Factory QuickFactory(const Platform::AdminRunner::Result& aResult, QList<int>& aExits);

    LogCapture iLog;
    QTemporaryDir iHome;
    QString iUpdates;
    QString iPackage;
    QString iInstaller;
    QString iRuntime; // where the updater's copy goes
};

void tst_UpdaterWindow::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", iHome.filePath(QStringLiteral("config")).toUtf8());
    iUpdates = iHome.filePath(QStringLiteral("Updates"));
    // The installed application's package installer (the runners are scripted).
    iInstaller = iHome.filePath(QStringLiteral("PackageInstaller"));
    QFile installer(iInstaller);
    QVERIFY(installer.open(QIODevice::WriteOnly));
    QVERIFY(installer.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    iRuntime = iHome.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(iRuntime));
    QVERIFY(QFile::setPermissions(iRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void tst_UpdaterWindow::PreparePackage()
{
    const QString folder = iUpdates + QStringLiteral("/Rovanta Update.Xy12Z");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    iPackage = folder + QStringLiteral("/Rovanta Update.deb");
    QFile package(iPackage);
    QVERIFY(package.open(QIODevice::WriteOnly));
}

void tst_UpdaterWindow::run_data()
{
    QTest::addColumn<bool>("texts");
    QTest::addColumn<Platform::AdminRunner::Result>("result");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("message"); // empty: no message, no folder
    QTest::addColumn<QString>("status");  // what the dialog said last
    using O = Platform::AdminRunner::Outcome;
    // With an error message "%1 %2\r\n %3" (the failure text for an error,
    // the error message, the text that the folder opens; a cancelled prompt's
    // error message is the cancelled text), without one "%1\r\n %3" (the
    // failure text, the text that the folder opens): whole, as they are.
    QTest::newRow("installed") << true << Outcome(O::Granted, 0, QByteArray()) << "Updater T" << "Installing T" << QString()
                               << "Installing T";
    const QByteArray waiting = "Waiting for the package manager, which another program (apt-get, process 812) is using: "
                               "the update waits up to 120 s for it.";
    QTest::newRow("installed after waiting for the package database")
        << false << Outcome(O::Granted, 0, QByteArray(), QString(), waiting + '\n') << "Rovanta Dizidov Updater"
        << "Installation in progress" << QString() << "Installation in progress\n\n" + QString::fromUtf8(waiting);
    QTest::newRow("cancelled, texts from the store")
        << true << Outcome(O::Cancelled, -1, QByteArray(), QStringLiteral("dismissed")) << "Updater T" << "Installing T"
        << "Failed with T Cancelled T\r\n Will open T" << "Installing T";
    QTest::newRow("cancelled, fallbacks")
        << false << Outcome(O::Cancelled, -1, QByteArray(), QStringLiteral("dismissed")) << "Rovanta Dizidov Updater"
        << "Installation in progress"
        << "Installation failed with error: User cancelled Authorization\r\n Rovanta Dizidov will open the installer "
           "folder"
        << "Installation in progress";
    QTest::newRow("installer error")
        << true << Outcome(O::Granted, 6, QByteArray("the package is not an update of Rovanta Dizidov\n")) << "Updater T"
        << "Installing T" << "Failed with T the package is not an update of Rovanta Dizidov\r\n Will open T" << "Installing T";
    // Its sentences, never a line of the package tools.
    QTest::newRow("installer error of several lines")
        << false
        << Outcome(O::Granted, 13,
                   QByteArray("version 2 was not installed.\nE: unmet\nVersion 1 is installed now.\n\nThe package "
                              "manager's own lines:\nE: Unable to correct problems\n"))
        << "Rovanta Dizidov Updater"
        << "Installation in progress"
        << "Installation failed with error: version 2 was not installed.\nVersion 1 is installed now.\nThe package "
           "manager's own lines are in the system log, under the names \"RovantaDizidovUpdater\" and "
           "\"PackageInstaller\".\r\n Rovanta Dizidov will open the installer folder"
        << "Installation in progress";
    Platform::AdminRunner::Result stopped
        = Outcome(O::Granted, 128 + 15, QByteArray("stopped by signal 15 before the installation began: nothing was installed\n"),
                  QStringLiteral("ended by signal 15"));
    stopped.signal = 15;
    QTest::newRow("installer stopped by a signal")
        << false << stopped << "Rovanta Dizidov Updater" << "Installation in progress"
        << "Installation failed with error: stopped by signal 15 before the installation began: nothing was "
           "installed\r\n Rovanta Dizidov will open the installer folder"
        << "Installation in progress";
    QTest::newRow("no authentication agent")
        << false << Outcome(O::NoAgent, 127, QByteArray(), QStringLiteral("No authentication agent found."))
        << "Rovanta Dizidov Updater" << "Installation in progress"
        << "Installation failed with error: No password prompt could be shown, because this session has no "
           "authentication agent (the program that asks for an administrator's password), so the update was not "
           "installed. The installed version of Rovanta Dizidov is unchanged.\r\n Rovanta Dizidov will open the "
           "installer folder"
        << "Installation in progress";
    QTest::newRow("failure without text, texts from the store")
        << true << Outcome(O::Failed, -1, QByteArray()) << "Updater T" << "Installing T" << "Failed T\r\n Will open T"
        << "Installing T";
    QTest::newRow("failure without text, fallbacks")
        << false << Outcome(O::Failed, -1, QByteArray()) << "Rovanta Dizidov Updater" << "Installation in progress"
        << "Installation failed\r\n Rovanta Dizidov will open the installer folder" << "Installation in progress";
}

void tst_UpdaterWindow::run()
{
    QFETCH(bool, texts);
    QFETCH(Platform::AdminRunner::Result, result);
    QFETCH(QString, title);
    QFETCH(QString, progress);
    QFETCH(QString, message);
    QFETCH(QString, status);
    PreparePackage();
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vorlix"), QStringLiteral("Rovanta Dizidov"));
        store.clear();
        if (texts) {
            const char* const values[] = {"Installing T", "Failed T", "Failed with T", "Cancelled T", "Will open T", "Updater T"};
            store.beginGroup(QStringLiteral("RVLUpdater"));
            for (int i = 0; i < 6; ++i)
                store.setValue(QLatin1String(kKeys[i]), QLatin1String(values[i]));
            store.endGroup();
        }
        // Something else of the store goes too.
        store.setValue(QStringLiteral("Other/key"), 1);
    }

    auto runner = std::make_shared<ScriptedRunner>(result);
    const QString note = iUpdates + QStringLiteral("/UpdaterRun.note");
    runner->note = note;
    // When the run began, and on which thread.
    QElapsedTimer clock;
    std::atomic<qint64> ranAt{-1};
    std::atomic<bool> ranOnGuiThread{false};
    runner->ran = [&] {
        ranAt = clock.elapsed();
        ranOnGuiThread = QThread::currentThread() == qApp->thread();
    };
    MainWindow::Factory factory;
    factory.timings.startDelayMs = kDelayMs;
    factory.installer.installerProgram = iInstaller;
    factory.installer.updatesFolder = iUpdates;
    factory.installer.runner = [runner] { return runner; };
    factory.installer.log = [](const QString&) {};
    factory.installer.stagingFolders = QStringList{iRuntime};
    QStringList opened;
    factory.openFolder = [&opened](const QString& aFolder) { opened << aFolder; };
    QList<int> exits;
    factory.exitEventLoop = [&exits](int aCode) { exits << aCode; };
    // When the application is started: the exits and the dialogs until then.
    QStringList started;
    MainWindow* running = nullptr;
    factory.startApplication = [&] {
        started << QStringLiteral("exits %1, dialog %2").arg(exits.size()).arg(running->ProgressDialog() ? 1 : 0);
    };
    MainWindow window(iPackage, factory);
    running = &window;
    iLog.Text();

    // What the user sees while the run goes on.
    qint64 seenAt = -1;
    QString shownTitle;
    QString shownProgress;
    QString shownMessage;
    QString lastProgress;
    bool dialogBehindMessage = false;
    bool dialogIcon = false;
    bool messageIcon = false;
    bool turningBehindMessage = false;
    int openedBeforeClosing = -1;
    bool noteWhileTold = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (window.ProgressDialog() && window.ProgressDialog()->isVisible() && shownTitle.isEmpty()) {
            seenAt = clock.elapsed();
            shownTitle = window.ProgressDialog()->windowTitle();
            shownProgress = window.ProgressDialog()->Message();
            dialogIcon = IsApplicationIcon(window.ProgressDialog()->windowIcon());
            runner->dialogSeen.release();
        }
        if (window.ProgressDialog() && window.ProgressDialog()->isVisible()) {
            lastProgress = window.ProgressDialog()->Message();
            if (lastProgress != shownProgress)
                runner->statusSeen.release();
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shownMessage = box->text();
        noteWhileTold = QFileInfo::exists(note);
        messageIcon = IsApplicationIcon(box->windowIcon());
        dialogBehindMessage = window.ProgressDialog() && window.ProgressDialog()->isVisible();
        const QTimer* timer = dialogBehindMessage ? window.ProgressDialog()->Spinner()->AnimationTimer() : nullptr;
        turningBehindMessage = timer && timer->isActive();
        openedBeforeClosing = opened.size();
        box->accept();
    });
    watcher.start(10);

    clock.start();
    QTimer::singleShot(0, &window, &MainWindow::onStart);
    QTRY_VERIFY_WITH_TIMEOUT(!exits.isEmpty(), 20000);
    QCOMPARE(exits, QList<int>{0});
    // The sleep before the run is the worker thread's: the dialog turned
    // meanwhile.
    QVERIFY(!ranOnGuiThread);
    QVERIFY2(ranAt >= kDelayMs, qPrintable(QString::number(ranAt)));
    QVERIFY2(seenAt >= 0 && seenAt < kDelayMs, qPrintable(QString::number(seenAt)));
    QVERIFY(!window.ProgressDialog());
    QTRY_VERIFY(window.findChildren<QThread*>().isEmpty());
    watcher.stop();

    // The installer got the updater's copy of the package, which is gone.
    QCOMPARE(runner->programs.size(), 1);
    QVERIFY2(runner->programs.first().startsWith(iInstaller + QStringLiteral(" --watch-input|") + iRuntime
                                                 + QStringLiteral("/rovanta-dizidov-update."))
                 && runner->programs.first().endsWith(QStringLiteral("/Rovanta Update.deb")),
             qPrintable(runner->programs.first()));
    QCOMPARE(QDir(iRuntime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // The run's note: there while the installer ran, and while the user was
    // told of a failure the installer said; gone once the user was told.
    QVERIFY(runner->noteWhileRunning);
    QCOMPARE(noteWhileTold, result.outcome == Platform::AdminRunner::Outcome::Granted && !message.isEmpty());
    QVERIFY(!QFileInfo::exists(note));
    QCOMPARE(shownTitle, title);
    QCOMPARE(shownProgress, progress);
    QCOMPARE(lastProgress, status);
    QCOMPARE(shownMessage, message);
    QVERIFY(dialogIcon);
    QCOMPARE(messageIcon, !message.isEmpty());
    // The log says what the user was told, under the function that did.
    const QString logged = iLog.Text();
    QVERIFY2(logged.contains(QStringLiteral("|Trace|MainWindow::onInstallFinished|install finished with success")),
             qPrintable(logged));
    // Once the run is over the application comes back, after a failure too.
    QCOMPARE(started, QStringList(QStringLiteral("exits 0, dialog 0")));
    if (message.isEmpty()) {
        QVERIFY(opened.isEmpty());
        // Nothing of the installed update stays in the updates folder.
        QVERIFY(!QFileInfo::exists(QFileInfo(iPackage).path()));
        QVERIFY(QFileInfo::exists(iUpdates));
    } else {
        // On one line, its sentences a space apart.
        QVERIFY2(logged.contains(QStringLiteral("|Trace|MainWindow::onInstallFinished|message to user ")
                                 + QString(message).replace(QRegularExpression(QStringLiteral("\\r?\\n ?")),
                                                            QStringLiteral(" "))
                                 + QLatin1Char('\n')),
                 qPrintable(logged));
        QVERIFY(dialogBehindMessage);
        QVERIFY(turningBehindMessage);
        QCOMPARE(openedBeforeClosing, 0);
        QCOMPARE(opened, QStringList(QFileInfo(iPackage).path()));
        // The folder opened holds the package.
        QVERIFY(QFileInfo(iPackage).isFile());
    }
    // Nothing is left in the store, whatever the outcome.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vorlix"), QStringLiteral("Rovanta Dizidov"));
    QCOMPARE(store.allKeys(), QStringList());
    QCOMPARE(store.fileName(), iHome.filePath(QStringLiteral("config/Vorlix/Rovanta Dizidov.conf")));
}

void tst_UpdaterWindow::folderOpener_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("xdg-open opens the folder") << true;
    QTest::newRow("xdg-open is missing") << false;
}

void tst_UpdaterWindow::folderOpener()
{
    QFETCH(bool, installed);
    PreparePackage();
    // A failed run with the default way of opening the folder.
    const QString opener = iHome.filePath(QStringLiteral("bin/xdg-open"));
    const QString record = iHome.filePath(QStringLiteral("opened"));
    QFile::remove(opener);
    QFile::remove(record);
    if (installed) {
        WriteRecorder(opener, "%s", "\"$@\"", record);
    }
    auto runner = std::make_shared<ScriptedRunner>(Outcome(Platform::AdminRunner::Outcome::Cancelled, -1, QByteArray()));
    runner->dialogSeen.release();
    MainWindow::Factory factory;
    factory.timings.startDelayMs = 0;
    factory.installer.installerProgram = iInstaller;
    factory.installer.updatesFolder = iUpdates;
    factory.installer.runner = [runner] { return runner; };
    factory.installer.log = [](const QString&) {};
    factory.installer.stagingFolders = QStringList{iRuntime};
    factory.folderOpener = opener;
    factory.startApplication = [] {};
    QList<int> exits;
    factory.exitEventLoop = [&exits](int aCode) { exits << aCode; };
    MainWindow window(iPackage, factory);
    QStringList shown;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->text();
            box->accept();
        }
    });
    watcher.start(10);
    QTimer::singleShot(0, &window, &MainWindow::onStart);
    QTRY_VERIFY_WITH_TIMEOUT(!exits.isEmpty(), 20000);
    watcher.stop();
    const QString folder = QFileInfo(iPackage).path();
    if (installed) {
        QCOMPARE(shown.size(), 1);
        QTRY_VERIFY(QFileInfo::exists(record));
        QFile opened(record);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(opened.readAll()), folder + QLatin1Char('\n'));
    } else {
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(1), QStringLiteral("The installer folder cannot be opened: %1 is missing (package xdg-utils).\n"
                                             "The package is in %2.")
                                  .arg(opener, folder));
    }
}

MainWindow::Factory tst_UpdaterWindow::QuickFactory(const Platform::AdminRunner::Result& aResult, QList<int>& aExits)
{
    auto runner = std::make_shared<ScriptedRunner>(aResult);
    runner->dialogSeen.release();
    MainWindow::Factory factory;
    factory.timings.startDelayMs = 0;
    factory.installer.installerProgram = iInstaller;
    factory.installer.updatesFolder = iUpdates;
    factory.installer.runner = [runner] { return runner; };
    factory.installer.log = [](const QString&) {};
    factory.installer.stagingFolders = QStringList{iRuntime};
    factory.openFolder = [](const QString&) {};
    factory.exitEventLoop = [&aExits](int aCode) { aExits << aCode; };
    return factory;
}

void tst_UpdaterWindow::applicationStarted_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("quitting"); // the program that handed the update over: "none", "runs", "ended"
    QTest::newRow("the installed application starts") << true << "none";
    QTest::newRow("while the program that handed the update over runs") << true << "runs";
    QTest::newRow("after the program that handed the update over has ended") << true << "ended";
    QTest::newRow("no installed application") << false << "none";
}

void tst_UpdaterWindow::applicationStarted()
{
    QFETCH(bool, present);
    QFETCH(QString, quitting);
    PreparePackage();
    // The installed application's program, started the default way: it
    // records its arguments, its user, its folder and the program it is to
    // wait for.
    const QString program = iHome.filePath(QStringLiteral("installed/MacOS/RovantaDizidov"));
    const QString record = iHome.filePath(QStringLiteral("application-started"));
    QFile::remove(program);
    QFile::remove(record);
    if (present) {
        WriteRecorder(program, "%s|%s|%s|%s", "\"$#\" \"$(id -u)\" \"$PWD\" \"${RD_REPLACED_PROGRAM-}\"", record);
    }
    // The program that handed the update over: a process of this test.
    QProcess handedOver;
    if (quitting != QLatin1String("none")) {
        handedOver.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(handedOver.waitForStarted());
    }
    const auto ended = qScopeGuard([&handedOver] {
        handedOver.kill();
        handedOver.waitForFinished();
    });
    QList<int> exits;
    MainWindow::Factory factory = QuickFactory(Outcome(Platform::AdminRunner::Outcome::Granted, 0, QByteArray()), exits);
    factory.applicationProgram = program;
    factory.timings.programPid = handedOver.processId();
    factory.timings.programExitWaitMs = 100;
    MainWindow window(iPackage, factory);
    // Pinned when the updater came, by its start time.
    const QString pin = quitting == QLatin1String("none")
        ? QString()
        : QStringLiteral("%1:%2").arg(handedOver.processId()).arg(Platform::ProcessWatch(handedOver.processId()).StartTime());
    if (quitting == QLatin1String("ended")) {
        handedOver.kill();
        QVERIFY(handedOver.waitForFinished());
    }
    iLog.Text();
    QTimer::singleShot(0, &window, &MainWindow::onStart);
    QTRY_VERIFY_WITH_TIMEOUT(!exits.isEmpty(), 20000);
    if (present) {
        // Without arguments, as the user who ran the updater, from the home
        // folder (not from the updates folder); told to wait only for a
        // program that still runs.
        QTRY_VERIFY(QFileInfo::exists(record));
        QFile started(record);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(started.readAll()),
                 QStringLiteral("0|%1|%2|%3\n")
                     .arg(::getuid())
                     .arg(QDir::homePath(), quitting == QLatin1String("runs") ? pin : QString()));
    } else {
        QVERIFY2(iLog.Text().contains(QStringLiteral("|Warning|MainWindow::StartApplication|%1 is missing: not started").arg(program)),
                 qPrintable(iLog.Text()));
    }
}

void tst_UpdaterWindow::endedBySignal_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("the sleep") << "the sleep";
    QTest::newRow("the copy, held up before its bytes") << "the copy";
    QTest::newRow("an installer that ends on the stop") << "the installer, which ends";
    QTest::newRow("an installer that runs on") << "the installer, which runs on";
    QTest::newRow("the failure message") << "the message";
}

void tst_UpdaterWindow::endedBySignal()
{
    QFETCH(QString, during);
    PreparePackage();
    const bool message = during == QLatin1String("the message");
    const bool installer = during.startsWith(QLatin1String("the installer"));
    const bool runsOn = during == QLatin1String("the installer, which runs on");
    const bool copying = during == QLatin1String("the copy");
    // Held up: the end of the wait for the run, as for an installer that
    // runs on.
    const bool heldUp = runsOn || copying;
    using O = Platform::AdminRunner::Outcome;
    Platform::AdminRunner::Result result =
        message ? Outcome(O::Cancelled, 126, QByteArray(), QStringLiteral("dismissed"))
                : Outcome(O::Granted, 14, QByteArray("the program that asked for the installation has ended before the "
                                                     "installation began: nothing was installed\n"));
    auto runner = std::make_shared<BlockingRunner>(result);
    runner->endsOnStop = during == QLatin1String("the installer, which ends");
    if (message)
        runner->ended.release();
    // The run's end lets an installer that runs on go.
    const auto release = qScopeGuard([runner] { runner->ended.release(10); });

    MainWindow::Factory factory;
    factory.timings.startDelayMs = during == QLatin1String("the sleep") ? 60000 : 0;
    factory.installer.installerProgram = iInstaller;
    factory.installer.updatesFolder = iUpdates;
    factory.installer.runner = [runner] { return runner; };
    factory.installer.log = [](const QString&) {};
    factory.installer.stagingFolders = QStringList{iRuntime};
    // The copy held up once its folder is made, before its bytes, as by a
    // read that does not answer, until the test lets it go.
    // What the worker saw, handed to the test's thread under a lock of the
    // standard library's (which ThreadSanitizer sees, unlike the semaphore).
    std::mutex seenLock;
    QString staged;
    qint64 bytesWhenHeld = -1;
    QSemaphore copyEntered;
    QSemaphore copyHeld;
    const auto releaseCopy = qScopeGuard([&copyHeld] { copyHeld.release(10); });
    factory.installer.stagedCopy = [&](const QString& aCopy) {
        if (!copying || aCopy.isEmpty())
            return;
        {
            const std::lock_guard<std::mutex> lock(seenLock);
            staged = aCopy;
            bytesWhenHeld = QFileInfo(aCopy).size();
        }
        copyEntered.release();
        copyHeld.tryAcquire(1, 30000);
    };
    factory.stopWaitMs = heldUp ? 500 : 20000;
    QStringList opened;
    factory.openFolder = [&opened](const QString& aFolder) { opened << aFolder; };
    QList<int> exits;
    factory.exitEventLoop = [&exits](int aCode) { exits << aCode; };
    int starts = 0;
    factory.startApplication = [&starts] { ++starts; };
    QList<int> processEnds;
    QStringList leftAtProcessEnd;
    const QString note = iUpdates + QStringLiteral("/UpdaterRun.note");
    const auto noNote = qScopeGuard([&note] { QFile::remove(note); });
    const auto readNote = [&note] {
        QFile file(note);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QByteArray noteAtProcessEnd;
    factory.endProcess = [&](int aCode) {
        processEnds << aCode;
        leftAtProcessEnd = QDir(iRuntime).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        noteAtProcessEnd = readNote();
    };
    MainWindow window(iPackage, factory);
    iLog.Text();

    // SIGTERM, once the run is where the row says.
    QStringList shown;
    bool signalled = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (signalled)
            return;
        bool now = false;
        if (during == QLatin1String("the sleep"))
            now = window.ProgressDialog() && window.ProgressDialog()->isVisible();
        else if (installer)
            now = runner->entered.tryAcquire();
        else if (copying)
            now = copyEntered.tryAcquire();
        else if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->text();
            now = true;
        }
        if (!now)
            return;
        signalled = true;
        window.onStop(SIGTERM);
    });
    watcher.start(10);
    QTimer::singleShot(0, &window, &MainWindow::onStart);

    if (heldUp) {
        // The updater ends without the run, its copy removed first, whole
        // or half-written.
        QTRY_VERIFY_WITH_TIMEOUT(!processEnds.isEmpty(), 20000);
        QCOMPARE(processEnds, QList<int>{SIGTERM});
        QCOMPARE(leftAtProcessEnd, QStringList());
        QVERIFY(exits.isEmpty());
        if (copying) {
            const std::lock_guard<std::mutex> lock(seenLock);
            QCOMPARE(bytesWhenHeld, qint64(0));
        }
        runner->ended.release();
        copyHeld.release();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!exits.isEmpty(), 20000);
    watcher.stop();
    QVERIFY(signalled);
    QCOMPARE(exits, QList<int>{SIGTERM});
    QTRY_VERIFY(window.findChildren<QThread*>().isEmpty());
    // Nothing more was shown, opened or started; the dialog is gone.
    QCOMPARE(shown.size(), message ? 1 : 0);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(opened.isEmpty());
    QCOMPARE(starts, 0);
    QVERIFY(!window.ProgressDialog() || !window.ProgressDialog()->isVisible());
    if (!heldUp)
        QVERIFY(processEnds.isEmpty());
    // The updater's copy is gone, the package stays for another try.
    QCOMPARE(QDir(iRuntime).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(QFileInfo(iPackage).isFile());
    // The run's note stays for the program's next start where an installer
    // ran: with what it said when the run ended within the wait, as it was
    // written when the updater ended without the run.
    if (installer) {
        const QByteArray left = runsOn ? noteAtProcessEnd : readNote();
        QVERIFY2(left.startsWith("version=\nstarted="), left.constData());
        QCOMPARE(left.contains("\noutcome=the program that asked for the installation has ended before the "
                               "installation began: nothing was installed\n"),
                 !runsOn);
    } else {
        QVERIFY(!QFileInfo::exists(note));
    }

    const QString logged = iLog.Text();
    QVERIFY2(logged.contains(QStringLiteral("|Warning|MainWindow::onStop|the updater was ended by signal 15")),
             qPrintable(logged));
    // No installer was started after the stop.
    QCOMPARE(runner->copy.isEmpty(), during == QLatin1String("the sleep") || copying);
    if (during == QLatin1String("the sleep"))
        QVERIFY(logged.contains(QStringLiteral("|the updater is ending: nothing is installed")));
    if (installer)
        QVERIFY(logged.contains(QStringLiteral("|Trace|MainWindow::onInstallFinished|install finished with success 0")));
    const QString stagedSeen = [&seenLock, &staged] {
        const std::lock_guard<std::mutex> lock(seenLock);
        return staged;
    }();
    QCOMPARE(logged.contains(QStringLiteral("|Warning|MainWindow::onStopWaitOver|the run has not ended 500 ms after the "
                                            "signal (an installer that has begun ends on its own): the updater ends "
                                            "without it; its copy of the package %1 is removed")
                                 .arg(copying ? stagedSeen : runner->copy)),
             heldUp);
}

QTEST_MAIN(tst_UpdaterWindow)
#include "tst_UpdaterWindow.moc"
