#pragma once

#include "InstallerWorker.h"
#include "MacInstaller.h"
#include "UpdateRunNote.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QMessageBox;
class QThread;
class UpdaterProgressDialog;

// What the updater's window is made with: production values by default.
struct UpdaterFactory
{
    MacInstaller::Settings installer;
    InstallerTimings timings;
    // The run's note (default: in the installer's updates folder).
    UpdateRunNote::Settings note;
    // Opens a folder for the user (default: folderOpener, detached; when it
    // is missing or cannot start, a message box says so and where the
    // package is).
    std::function<void(const QString& aFolder)> openFolder;
    QString folderOpener = QStringLiteral("/usr/bin/xdg-open");
    // How long onInstallFinished waits for the thread to end.
    int threadWaitMs = 10000;
    // Starts the installed application once the run has ended (default:
    // applicationProgram, detached, as the user who runs the updater; when it
    // is missing or does not start, a warning in the log; when the program
    // that handed the update over still runs, its pin in the variable
    // MainWindow::kReplacedProgramVariable, and the program waits for it).
    std::function<void()> startApplication;
    // The installed application's program (default: "MacOS/RovantaDizidov"
    // of SystemConfig::GetInstalledApplicationPath).
    QString applicationProgram;
    // Ends the application's event loop (default: QCoreApplication::exit).
    std::function<void(int aExitCode)> exitEventLoop;
    // How long a stop waits for the run to end (an installer that has
    // begun ends on its own) before the updater ends without it.
    int stopWaitMs = 10000;
    // Ends the process at once when that wait is over (default: the log
    // written and stopped, then _exit with the code).
    std::function<void(int aExitCode)> endProcess;
};

// The updater's controller (not the main program's window of the same
// name): created without parent and never shown.
//
// onStart() reads the texts from the main program's native settings store
// (organisation "Vorlix", application "Rovanta Dizidov", group
// "RVLUpdater"), starts the installer run on a worker thread and shows the
// progress dialog modally until onInstallFinished() dismisses it. While it
// runs, what the installer says (onInstallStatus: that it waits for the
// package database, and for whom) shows under the progress text. That slot
// clears the store, shows a failure as a modal message box (FailureMessage,
// logged on one line as "message to user ...", its sentences a space apart;
// an updater that is ending logs the error message alone) and then opens
// the package's folder; after a success it removes the package's folder
// (the private folder the main program prepared in the updates folder:
// nothing of an installed update stays behind). Once the user has been told
// (the message closed, or a success), the worker is told so and removes the
// run's note (MacInstallerWorker, UpdateRunNote). When the thread has
// finished, onThreadFinished() starts the installed application again,
// after a success as after a failure (nothing else brings the program back:
// a Debian package does not start desktop programs), and ends the event
// loop with 0.
//
// onStop(signal) is the updater's end by SIGTERM, SIGINT or SIGHUP: it logs
// the signal, asks the worker to stop (its sleep and its wait for the
// program end at once, its copy of the package stops and goes, and no
// installer is started after them), closes the message and the progress
// dialog, and once the thread has finished ends the event loop with the
// signal's number, starting nothing. A password prompt that is up goes at
// once (the runner ends pkexec, which has started nothing yet). An installer
// that runs learns of the stop from its standard input, which the runner
// closes within a second: one that has not begun the installation (that
// waits for the package database) ends at once with nothing installed; one
// whose package manager has begun lets it finish (it runs as root in a
// process of its own). The run's outcome is logged when it ends, and a
// success still removes the package's folder; the user is told none of it,
// so the run's note stays (with that outcome) for the program's next start. When the run has not ended
// stopWaitMs after the signal, the updater removes its copy of the package
// itself (also one still being written), logs so and ends the process
// (endProcess) without waiting longer.
class MainWindow : public QDialog
{
    Q_OBJECT

public:
    using Factory = UpdaterFactory;

    // The variable that names the program an install replaces, pinned
    // ("<pid>:<start time>", Platform::ProcessWatch::Pin), to the installed
    // application started after the run: it waits for that program's end
    // before it runs.
    static constexpr const char* kReplacedProgramVariable = "RD_REPLACED_PROGRAM";

    explicit MainWindow(const QString& aPackagePath, const Factory& aFactory = Factory(), QWidget* aParent = nullptr);
    ~MainWindow() override;

    // The failure message shown to the user: "%1 %2\r\n %3" with the failure
    // text for an error (strInstallFailedWith_0), the error message (the
    // cancelled text when the user dismissed the prompt) and the text that
    // the folder opens (strRovantaDizidovWill_0); without an error message
    // "%1\r\n %3" with the failure text (strInstallFailed_0) and that text.
    static QString FailureMessage(const QString& aErrorMessage, const QString& aInstallFailed,
                                  const QString& aInstallFailedWith, const QString& aWillOpen);

    UpdaterProgressDialog* ProgressDialog() const { return iProgressDialog; }

public slots:
    void onStart();
    void onThreadFinished();
    void onInstallFinished(bool aSuccess, const QString& aErrorMessage);
    void onInstallStatus(const QString& aText);
    void onStop(int aSignal);

private:
    void OpenInstallerFolder();
    void RemovePackageFolder();
    void StartApplication();
    void ExitEventLoop(int aExitCode);
    void onStopWaitOver();

    UpdaterProgressDialog* iProgressDialog;
    QPointer<QThread> iThread;
    QString iPackagePath;
    QString iProgressText;
    Factory iFactory;
    std::shared_ptr<InstallerStop> iStop;
    // The message box shown now, which a stop closes.
    QPointer<QMessageBox> iMessage;
    int iStopSignal = 0; // the signal that ended the updater, 0: none
    bool iEnded = false; // the event loop was told to end
    // The program that handed the update over, pinned when the updater came.
    std::unique_ptr<Platform::ProcessWatch> iQuittingProgram;
};
