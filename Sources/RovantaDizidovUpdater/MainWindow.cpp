/*
 * Runs one package installation from start to finish on the GUI thread while a worker thread does
 * the installing. onStart builds the worker and blocks in the progress dialog; the worker's queued
 * signals bring back status lines and the outcome, which onInstallFinished reports before it lets
 * the thread end. The thread's end, not the outcome, then triggers the program's restart and the
 * exit. A signal can cut in at many points, so the slots share iStopSignal, iThread and iEnded and
 * test them again after each message box that lets events through.
 */
#include "MainWindow.h"

#include "Log.h"
#include "Logger.h"
#include "MacInstallerWorker.h"
#include "SystemConfig.h"
#include "UpdaterProgressDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace {
// The group that onStart and onInstallFinished both open; its keys hold the translated texts.
const QString kGroup = QStringLiteral("RVLUpdater");

// The main program's native settings store.
std::unique_ptr<QSettings> NativeStore()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vorlix"),
                                       QStringLiteral("Rovanta Dizidov"));
}

// Covers a missing key as well as an empty value, since a missing one also reads as an empty
// string.
QString OrFallback(const QString& aText, const char* aFallback)
{
    return aText.isEmpty() ? QString::fromLatin1(aFallback) : aText;
}
} // namespace

// Only stores its arguments and pins the old program; no thread or dialog exists before onStart.
// Without a positive programPid, iQuittingProgram stays null and StartApplication passes no pin
// on.
MainWindow::MainWindow(const QString& aPackagePath, const Factory& aFactory, QWidget* aParent)
    : QDialog(aParent)
    , iProgressDialog(nullptr)
    , iPackagePath(aPackagePath)
    , iFactory(aFactory)
{
    // Pinned while the program that handed the update over is still there:
    // the program started after the install waits for that one, never for a
    // process that takes its number later.
    if (iFactory.timings.programPid > 0)
        iQuittingProgram =
            std::make_unique<Platform::ProcessWatch>(iFactory.timings.programPid, iFactory.timings.openProcess);
}

// The thread is a child of this window, and Qt aborts when a running QThread is destroyed, so the
// window must outlive the run. The dialog has no parent and is released here unless
// onInstallFinished has already done so and cleared the pointer.
MainWindow::~MainWindow()
{
    if (iProgressDialog)
        iProgressDialog->deleteLater();
}

void MainWindow::onStart()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStart"), QStringLiteral("Enter."));
    // Ended before it began: nothing starts.
    if (iStopSignal != 0)
        return;
    QString progressText;
    QString cancelledText;
    QString title;
    {
        // Read before the run because the worker takes the cancelled text in its constructor, and
        // because onInstallFinished empties the store.
        const auto store = NativeStore();
        store->beginGroup(kGroup);
        progressText = store->value(QStringLiteral("strInstallIn_0")).toString();
        cancelledText = store->value(QStringLiteral("strUserCancelled_0")).toString();
        title = store->value(QStringLiteral("strRovantaDizidovUpdater_0")).toString();
        store->endGroup();
    }
    // Logged before the fallbacks are filled in, so the line appears only when the store really
    // held a text.
    if (!progressText.isEmpty())
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStart"), QStringLiteral("translated string %1").arg(progressText));
    progressText = OrFallback(progressText, "Installation in progress");
    cancelledText = OrFallback(cancelledText, "User cancelled Authorization");
    title = OrFallback(title, "Rovanta Dizidov Updater");

    iThread = new QThread(this);
    // Made without a parent: Qt refuses to move an object that has one to another thread.
    auto* worker
        = new MacInstallerWorker(iPackagePath, cancelledText, iFactory.installer, iFactory.timings, iFactory.note);
    // Shared ownership: onStop and onStopWaitOver can still use the stop object after the worker
    // has been deleted.
    iStop = worker->StopRequest();
    // This window tells the user how the run ends: the worker keeps the
    // run's note until then.
    iStop->WindowTellsOutcome();
    worker->moveToThread(iThread);
    connect(iThread, &QThread::started, worker, &InstallerWorker::onInstall);
    // The thread emits finished itself, and Qt still carries out deferred deletions there
    // afterwards, so the worker is destroyed on its own thread.
    connect(iThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(iThread, &QThread::finished, this, &MainWindow::onThreadFinished);
    // These two signals cross threads and are therefore queued: the slots run on the window's
    // thread, where touching widgets is allowed.
    connect(worker, &InstallerWorker::installFinished, this, &MainWindow::onInstallFinished);
    connect(worker, &InstallerWorker::installStatus, this, &MainWindow::onInstallStatus);

    iProgressText = progressText;
    iProgressDialog = new UpdaterProgressDialog(title, progressText);
    iProgressDialog->setFocusPolicy(Qt::StrongFocus);
    iProgressDialog->activateWindow();
    iProgressDialog->raise();
    // Nothing emitted between here and Run() is lost; queued signals wait until this thread
    // handles events again.
    iThread->start(QThread::InheritPriority);
    // Returns once onInstallFinished has dismissed the dialog.
    iProgressDialog->Run();
}

QString MainWindow::FailureMessage(const QString& aErrorMessage, const QString& aInstallFailed,
                                   const QString& aInstallFailedWith, const QString& aWillOpen)
{
    // One arg() for all the texts: a "%" in a text is no placeholder.
    if (!aErrorMessage.isEmpty())
        return QStringLiteral("%1 %2\r\n %3").arg(aInstallFailedWith, aErrorMessage, aWillOpen);
    // Two texts fill the two placeholders present in ascending order, so %3 takes the second one:
    // "Installation failed" and "The folder opens" give "Installation failed", a line end, a space
    // and "The folder opens".
    return QStringLiteral("%1\r\n %3").arg(aInstallFailed, aWillOpen);
}

void MainWindow::onInstallFinished(bool aSuccess, const QString& aErrorMessage)
{
    // Kept for the whole call: the name's bytes live in this array.
    const QByteArray name = Log::ClassFunction(this, "onInstallFinished");
    const char* const function = name.constData();
    RD_TRACE_AS(function, QStringLiteral("install finished with success %1").arg(aSuccess ? 1 : 0));
    QString installFailed;
    QString installFailedWith;
    QString willOpen;
    {
        // The texts are taken out first, because clear() then empties the whole user store and not
        // just this group. A later run that finds no new texts uses the English fallbacks.
        const auto store = NativeStore();
        store->beginGroup(kGroup);
        installFailed = store->value(QStringLiteral("strInstallFailed_0")).toString();
        installFailedWith = store->value(QStringLiteral("strInstallFailedWith_0")).toString();
        willOpen = store->value(QStringLiteral("strRovantaDizidovWill_0")).toString();
        for (const char* key : {"strInstallFailed_0", "strRovantaDizidovWill_0", "strInstallFailedWith_0", "strInstallIn_0",
                                "strUserCancelled_0"})
            store->remove(QLatin1String(key));
        store->endGroup();
        store->clear();
        store->sync();
    }
    installFailed = OrFallback(installFailed, "Installation failed");
    installFailedWith = OrFallback(installFailedWith, "Installation failed with error:");
    willOpen = OrFallback(willOpen, "Rovanta Dizidov will open the installer folder");

    if (!aSuccess) {
        // The log keeps no line ends: the sentences keep a space between
        // them.
        if (!aErrorMessage.isEmpty())
            RD_TRACE_AS(function, QStringLiteral("error message %1").arg(MacInstaller::OneLine(aErrorMessage)));
        const QString message = FailureMessage(aErrorMessage, installFailed, installFailedWith, willOpen);
        // An updater that is ending shows nothing more.
        if (iStopSignal == 0)
            RD_TRACE_AS(function, QStringLiteral("message to user %1").arg(MacInstaller::OneLine(message)));
        if (iStopSignal == 0) {
            QMessageBox box;
            // A QPointer, so it turns null when the box leaves its scope and onStop cannot reach a
            // dead box. exec() handles events, so onStop may run inside it; that is why
            // iStopSignal is tested again afterwards.
            iMessage = &box;
            box.setWindowIcon(UpdaterProgressDialog::ApplicationIcon());
            box.setText(message);
            box.exec();
        }
        // A stop that closed the message opens no folder either, and the
        // user was not told.
        if (iStopSignal == 0) {
            // Has to come before the wait for the thread below: the worker stays inside onInstall
            // until it hears this or a stop.
            if (iStop)
                iStop->OutcomeTold();
            OpenInstallerFolder();
        }
    } else {
        // Done even when a stop has arrived; only the report to the worker depends on iStopSignal.
        RemovePackageFolder();
        if (iStopSignal == 0 && iStop)
            iStop->OutcomeTold();
    }
    // Dismissing lets Run() in onStart return. That call may still be on the stack below this
    // slot, hence deleteLater instead of a direct delete.
    if (iProgressDialog) {
        iProgressDialog->Dismiss();
        iProgressDialog->deleteLater();
        iProgressDialog = nullptr;
    }
    // Null when onThreadFinished has already run inside a message box's event loop.
    if (iThread) {
        iThread->quit();
        // Blocks this thread, so the queued onThreadFinished runs only after this slot. If the
        // time runs out, the slot returns all the same and onThreadFinished follows whenever the
        // thread ends.
        iThread->wait(static_cast<unsigned long>(iFactory.threadWaitMs));
    }
}

// Each line replaces the one before, as the text is rebuilt from iProgressText: "Installation in
// progress" and " waiting " show as the progress text, an empty line and "waiting". Blank lines
// are logged but leave the dialog as it is.
void MainWindow::onInstallStatus(const QString& aText)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onInstallStatus"), aText);
    if (iProgressDialog && !aText.trimmed().isEmpty())
        iProgressDialog->SetMessage(iProgressText + QStringLiteral("\n\n") + aText.trimmed());
}

void MainWindow::onThreadFinished()
{
    if (!iThread)
        return;
    iThread->deleteLater();
    // A null iThread tells onStop and onStopWaitOver that no run is left to wait for.
    iThread = nullptr;
    // An updater ended by a signal starts nothing.
    if (iStopSignal != 0) {
        // The signal's number becomes the exit code, so SIGTERM ends with 15.
        ExitEventLoop(iStopSignal);
        return;
    }
    StartApplication();
    ExitEventLoop(0);
}

void MainWindow::ExitEventLoop(int aExitCode)
{
    // Set before the loop is told to end, so that a signal arriving later is logged by onStop and
    // otherwise ignored.
    iEnded = true;
    if (iFactory.exitEventLoop)
        iFactory.exitEventLoop(aExitCode);
    else
        QCoreApplication::exit(aExitCode);
}

void MainWindow::onStop(int aSignal)
{
    RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onStop"), QStringLiteral("the updater was ended by signal %1").arg(aSignal));
    // Only the first signal acts; a second neither replaces the exit code nor starts another wait.
    if (iEnded || iStopSignal != 0)
        return;
    iStopSignal = aSignal;
    if (!iThread) {
        // Before the run began.
        ExitEventLoop(aSignal);
        return;
    }
    // Must accompany the quit() below: the thread can obey quit() only once onInstall has
    // returned, and this request is what makes the worker stop waiting.
    iStop->Request();
    if (iMessage)
        iMessage->reject();
    // Closed but not deleted here; onInstallFinished or the destructor does that.
    if (iProgressDialog)
        iProgressDialog->Dismiss();
    iThread->quit();
    // A negative stopWaitMs counts as 0, which fires as soon as events are handled again.
    QTimer::singleShot(qMax(0, iFactory.stopWaitMs), this, &MainWindow::onStopWaitOver);
}

void MainWindow::onStopWaitOver()
{
    // isFinished() also covers a thread that has ended while its onThreadFinished is still queued;
    // that slot then ends the loop in the ordinary way.
    if (!iThread || iThread->isFinished())
        return;
    const QString copy = iStop->RemoveStagedCopy();
    RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onStopWaitOver"),
                  QStringLiteral("the run has not ended %1 ms after the signal (an installer that has begun ends on "
                                 "its own): the updater ends without it%2")
                      .arg(iFactory.stopWaitMs)
                      .arg(copy.isEmpty() ? QString() : QStringLiteral("; its copy of the package %1 is removed").arg(copy)));
    iEnded = true;
    if (iFactory.endProcess) {
        iFactory.endProcess(iStopSignal);
        return;
    }
    // The worker thread still waits for the installer: the process ends
    // without running anything more (destroying a running thread would
    // abort it).
    Logger::StopLogging();
    ::_exit(iStopSignal);
}

void MainWindow::OpenInstallerFolder()
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(iPackagePath).path());
    if (iFactory.openFolder) {
        iFactory.openFolder(folder);
        return;
    }
    // Checked beforehand so that the user can be told of a missing opener separately from one that
    // fails to start. A successful detached start says only that the opener runs, not that a
    // folder appeared.
    const QFileInfo opener(iFactory.folderOpener);
    QString problem;
    if (!opener.isFile() || !opener.isExecutable())
        problem = QStringLiteral("%1 is missing (package xdg-utils)").arg(iFactory.folderOpener);
    else if (!QProcess::startDetached(iFactory.folderOpener, {folder}))
        problem = QStringLiteral("%1 could not be started").arg(iFactory.folderOpener);
    if (problem.isEmpty())
        return;
    RD_WARNING_AS(RD_CLASS_FUNCTION(this, "OpenInstallerFolder"),
                  QStringLiteral("the folder %1 cannot be opened: %2").arg(folder, problem));
    // The user was told that the folder opens: say where the package is.
    QMessageBox box;
    // Registered like the failure message, so that a stop closes this box too.
    iMessage = &box;
    box.setWindowIcon(UpdaterProgressDialog::ApplicationIcon());
    box.setText(
        QStringLiteral("The installer folder cannot be opened: %1.\nThe package is in %2.").arg(problem, folder));
    box.exec();
}

void MainWindow::RemovePackageFolder()
{
    // Only the private folder the main program prepared, never a folder the
    // updater was merely pointed at.
    QString reason;
    if (!MacInstaller::IsPreparedPackage(iPackagePath, iFactory.installer.updatesFolder, reason))
        return;
    // The whole folder around the package goes, not just the package file: for "/a/b/p.deb" that
    // is "/a/b". A failure here is only logged and leaves the installation a success.
    const QString folder = QFileInfo(iPackagePath).absolutePath();
    if (QDir(folder).removeRecursively())
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "RemovePackageFolder"), QStringLiteral("removed %1").arg(folder));
    else
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "RemovePackageFolder"), QStringLiteral("%1 could not be removed").arg(folder));
}

void MainWindow::StartApplication()
{
    if (iFactory.startApplication) {
        iFactory.startApplication();
        return;
    }
    const QString program = iFactory.applicationProgram.isEmpty()
        ? QDir(SystemConfig::GetInstalledApplicationPath()).filePath(QStringLiteral("MacOS/RovantaDizidov"))
        : iFactory.applicationProgram;
    const QFileInfo info(program);
    qint64 pid = 0;
    // The program that handed the update over may not have ended (stopped,
    // or held in its end): the new one waits for it instead of asking it to
    // show itself.
    const QString replaced = iQuittingProgram && iQuittingProgram->Running() ? iQuittingProgram->Pin() : QString();
    // A copy of the updater's own environment; the pin is added only while the old program still
    // runs, in the form "4321:98765" for process 4321.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!replaced.isEmpty())
        environment.insert(QLatin1String(kReplacedProgramVariable), replaced);
    // An object rather than the static startDetached call used for the folder opener, because the
    // working directory and the changed environment have to go along.
    QProcess process;
    process.setProgram(program);
    process.setWorkingDirectory(QDir::homePath());
    process.setProcessEnvironment(environment);
    // Failures from here on are only logged: onThreadFinished ends the event loop with 0 either
    // way.
    if (!info.isFile() || !info.isExecutable()) {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "StartApplication"), QStringLiteral("%1 is missing: not started").arg(program));
    } else if (!process.startDetached(&pid)) {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "StartApplication"), QStringLiteral("%1 could not be started").arg(program));
    } else {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartApplication"), QStringLiteral("started %1, process %2").arg(program).arg(pid));
        if (!replaced.isEmpty())
            RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartApplication"),
                        QStringLiteral("it waits for the end of process %1, which handed the update over")
                            .arg(iQuittingProgram->Pid()));
    }
}
