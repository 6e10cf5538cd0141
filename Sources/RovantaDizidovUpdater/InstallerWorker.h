#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The worker's timings: production values as given.
struct InstallerTimings
{
    int installDelayMs = 5000;
    // How the worker thread waits (tests record the wait instead).
    std::function<void(int aMilliseconds)> sleep;
};

// The work of the updater's worker thread: onInstall() first waits for the
// main program to stop (installDelayMs, 5 s), then a platform worker runs
// the installer and reports the outcome with installFinished(). Created
// without parent and moved to the worker thread; onInstall() blocks that
// thread for the whole run.
class InstallerWorker : public QObject
{
    Q_OBJECT

public:
    using Timings = InstallerTimings;

    explicit InstallerWorker(const QString& aPackagePath, const Timings& aTimings = Timings());
    ~InstallerWorker() override;

    const QString& PackagePath() const { return iPackagePath; }

signals:
    void installFinished(bool aSuccess, const QString& aErrorMessage);

public slots:
    virtual void onInstall();

private:
    QString iPackagePath;
    Timings iTimings;
};
