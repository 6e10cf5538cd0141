#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The worker's timings: production values as given.
struct InstallerTimings
{
    // The main program that handed the update over and is quitting (0:
    // none; the updater takes it from RD_QUITTING_PROGRAM_PID).
    qint64 programPid = 0;
    // The longest wait for it to end: a program that does not quit delays
    // the installation no longer than this.
    int programExitWaitMs = 30000;
    // Waits until the process has ended, at most aMilliseconds; true when
    // it has (default: WaitForExit).
    std::function<bool(qint64 aPid, int aMilliseconds)> waitForExit;
};

// The work of the updater's worker thread: onInstall() first waits for the
// main program to end (the process timings.programPid of the same user, at
// most programExitWaitMs, and not at all when it has ended already or none
// is named), then a platform worker runs the installer and reports the
// outcome with installFinished(). Created without parent and moved to the
// worker thread; onInstall() blocks that thread for the whole run.
class InstallerWorker : public QObject
{
    Q_OBJECT

public:
    using Timings = InstallerTimings;

    explicit InstallerWorker(const QString& aPackagePath, const Timings& aTimings = Timings());
    ~InstallerWorker() override;

    const QString& PackagePath() const { return iPackagePath; }

    // Waits without polling (a process descriptor) until the process aPid
    // of this user has ended, at most aMilliseconds; true when it has, or
    // when there is no such process of this user.
    static bool WaitForExit(qint64 aPid, int aMilliseconds);

signals:
    void installFinished(bool aSuccess, const QString& aErrorMessage);

public slots:
    virtual void onInstall();

private:
    QString iPackagePath;
    Timings iTimings;
};
