#pragma once

#include "InstallerStop.h"
#include "ProcessWatch.h"

#include <QObject>
#include <QString>

#include <memory>

// The worker's timings: production values as given.
struct InstallerTimings
{
    // The sleep before anything else, so that the main program can stop.
    int startDelayMs = 5000;
    // The main program that handed the update over and is quitting (0:
    // none; the updater takes it from RD_QUITTING_PROGRAM_PID).
    qint64 programPid = 0;
    // The longest wait for it to end after the sleep: a program that does
    // not quit delays the installation no longer than this.
    int programExitWaitMs = 30000;
    // Opens the program's process descriptor (default:
    // ProcessWatch::OpenDescriptor).
    Platform::ProcessWatch::Opener openProcess;
};

// The work of the updater's worker thread. onInstall() logs "delaying start
// of install to allow RVL to stop", sleeps startDelayMs whatever the main
// program does, and logs "delay finished". Then, only when the program
// that handed the update over (timings.programPid, a process of the same
// user, pinned before the sleep) still runs, it waits for that program to
// end, at most programExitWaitMs (ProcessWatch: through its process
// descriptor, or by its id when there is none), and logs what happened. A
// platform worker then runs the installer, hands on what the installer says
// while it runs with installStatus() (that it waits for the package
// database), and reports the outcome with installFinished(). Created
// without parent and moved to the worker thread; onInstall() blocks that
// thread for the whole run.
//
// A stop (StopRequest(), asked for from the GUI thread when a signal ends
// the updater) ends the sleep and the wait for the program at once; the
// worker then logs that it installs nothing.
class InstallerWorker : public QObject
{
    Q_OBJECT

public:
    using Timings = InstallerTimings;

    explicit InstallerWorker(const QString& aPackagePath, const Timings& aTimings = Timings());
    ~InstallerWorker() override;

    const QString& PackagePath() const { return iPackagePath; }

    // The run's stop, shared with whoever may ask for it.
    const std::shared_ptr<InstallerStop>& StopRequest() const { return iStop; }

signals:
    void installFinished(bool aSuccess, const QString& aErrorMessage);
    void installStatus(const QString& aText);

public slots:
    virtual void onInstall();

private:
    // Waits for the program found before the sleep, when it still runs.
    void WaitForProgram(const Platform::ProcessWatch& aProgram, const char* aFunction) const;

    QString iPackagePath;
    Timings iTimings;
    std::shared_ptr<InstallerStop> iStop;
};
