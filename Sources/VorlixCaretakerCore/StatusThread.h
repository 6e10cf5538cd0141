#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;

// Clamps a polling interval in milliseconds: 0 or less gives 1000, 1 to 9
// give 10, above 1000 gives 1000.
VORLIXCARETAKERCORE_EXPORT int FixInterval(int aInterval);

// The status poller: no thread, but an object on the main thread with one
// repeating timer. Each tick asks for fresh status: deviceStatusPing to the
// device manager (while a device is connected and the poller is not
// blocked, or always in rescue mode) and cacheStatusPing to the download
// cache (while caching and not installing). The device manager's answers
// come back into onStatus, which reads them (ProgressReport), raises the
// device-status-changed and trigger signals of job-progress answers and
// forwards the answer as jobstatus or progress.
class VORLIXCARETAKERCORE_EXPORT StatusThread : public QObject
{
    Q_OBJECT
public:
    enum SleepState
    {
        Awake = 0,
        Asleep = 1
    };
    Q_ENUM(SleepState)

    explicit StatusThread(QObject* aParent = nullptr);
    ~StatusThread() override;

    // Starts polling at the interval (clamped by FixInterval); a running
    // poller keeps its interval. Lets the poller's signals through again.
    void Start(int aInterval);
    // Changes the interval (ignored while asleep) and restarts the timer, so
    // the next tick comes one full interval later.
    void ResetInterval(int aInterval, bool aByJobStatus);
    int StatusInterval() const { return iInterval; }
    // Stops polling and blocks the poller's signals; the device counts as
    // not connected afterwards.
    void Stop(SleepState aState);

    // Starts afresh for a device: installing, blocked, both remembered texts
    // and both "seen" flags are reset.
    void SetDeviceDizidoved(bool aDizidoved);
    void SetIsCaching(bool aCaching);
    void SetIsInstalling(bool aInstalling);
    void SetIsBlocked(bool aBlocked);
    void SetIsInRescueMode(bool aRescue) { iIsInRescueMode = aRescue; }
    void SetReportStatusDisconnected(bool aReport) { iReportStatusDisconnected = aReport; }

    bool IsCaching() const { return iIsCaching; }
    bool IsInstalling() const { return iIsInstalling; }
    bool IsBlocked() const { return iIsBlocked; }
    bool IsInRescueMode() const { return iIsInRescueMode; }
    bool UpdatesByJobStatus() const { return iUpdatesByJobStatus; }
    bool IsDeviceDizidoved() const { return iIsDeviceDizidoved; }
    bool IsRunning() const { return iTimer != nullptr; }
    SleepState GetSleepState() const { return iSleepState; }

    // While installing: deviceStatusPing.
    void StatusUpdate();
    // While caching and not installing: cacheStatusPing.
    void ReportCacheStatus();

signals:
    void deviceStatusPing();
    void cacheStatusPing();
    void jobstatus(const QByteArray& aStatus);
    void progress(const QByteArray& aStatus);
    void deviceStatusChanged(const QString& aValue);
    void initializeDeviceStatusChanged(const QString& aValue);
    void deviceRequestedTrigger();

public slots:
    void onTimer();
    void onStatus(const QByteArray& aStatus);

private:
    void SetInterval(int aInterval);

    QString iLastDeviceStatusChanged;
    QString iLastTriggerRequested;
    QTimer* iTimer;
    bool iIsDeviceDizidoved;
    bool iIsCaching;
    bool iIsInstalling;
    bool iIsBlocked;
    bool iUpdatesByJobStatus;
    bool iIsInRescueMode;
    bool iDeviceStatusChangedSeen;
    bool iTriggerRequestedSeen;
    bool iReportStatusDisconnected;
    int iInterval;
    SleepState iSleepState;
};
