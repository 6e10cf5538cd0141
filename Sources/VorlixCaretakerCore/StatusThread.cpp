/*
 * Polls by a repeating timer and sorts the answers that come back. Start creates the timer,
 * onTimer asks for status as the state flags allow, and onStatus compares an answer with the
 * remembered texts before passing it on. The setters change those flags, and the two for caching
 * and installing send a last cache ping while the old flags still permit it. Stop drops the timer
 * and blocks the signals until Start makes a new one.
 */
#include "StatusThread.h"

#include "Log.h"
#include "ProgressReport.h"
#include "RegisteredTimer.h"

namespace
{
QString Flag(bool aValue)
{
    return aValue ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

// A result put in again comes out unchanged, so ResetInterval can hand its clamped value through
// Start.
int FixInterval(int aInterval)
{
    if (aInterval <= 0)
        return 1000;
    if (aInterval < 10)
        return 10;
    if (aInterval > 1000)
        return 1000;
    return aInterval;
}

StatusThread::StatusThread(QObject* aParent)
    : QObject(aParent)
    , iTimer(nullptr)
    , iIsDeviceDizidoved(false)
    , iIsCaching(false)
    , iIsInstalling(false)
    , iIsBlocked(false)
    , iUpdatesByJobStatus(false)
    , iIsInRescueMode(false)
    , iDeviceStatusChangedSeen(false)
    , iTriggerRequestedSeen(false)
    , iReportStatusDisconnected(false)
    , iInterval(0)
    , iSleepState(Awake)
{
}

StatusThread::~StatusThread()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void StatusThread::SetInterval(int aInterval)
{
    iInterval = FixInterval(aInterval);
    if (iInterval == aInterval)
        RD_TRACE(QStringLiteral("Interval: %1").arg(aInterval));
    else
        RD_TRACE(QStringLiteral("Original interval: %1, Fixed interval: %2").arg(aInterval).arg(iInterval));
}

void StatusThread::Start(int aInterval)
{
    // Without this, ResetInterval would go on ignoring calls after a Stop(Asleep).
    iSleepState = Awake;
    if (iTimer) {
        RD_TRACE(QStringLiteral("Timer already running"));
        return;
    }
    SetInterval(aInterval);
    RD_DEBUG(QStringLiteral("Status thread started with interval %1").arg(iInterval));
    // Undoes the block set by Stop; otherwise the new timer would tick but no ping would get out.
    blockSignals(false);
    iTimer = new RegisteredTimer(this);
    iTimer->setSingleShot(false);
    connect(iTimer, &QTimer::timeout, this, &StatusThread::onTimer);
    iTimer->start(iInterval);
}

void StatusThread::ResetInterval(int aInterval, bool aByJobStatus)
{
    if (iSleepState == Asleep) {
        RD_TRACE(QStringLiteral("ignoring Interval reset as computer is alseep"));
        return;
    }
    RD_DEBUG(QStringLiteral("Interval: %1, jobs: %2").arg(aInterval).arg(Flag(aByJobStatus)));
    iUpdatesByJobStatus = aByJobStatus;
    SetInterval(aInterval);
    // Before the first Start, or after Stop(Awake), there is no timer, so a reset begins polling.
    if (!iTimer) {
        Start(iInterval);
        return;
    }
    RD_DEBUG(QStringLiteral("Setting interval %1").arg(iInterval));
    iTimer->start(iInterval);
}

void StatusThread::Stop(SleepState aState)
{
    RD_TRACE(QStringLiteral("Enter."));
    iSleepState = aState;
    iIsDeviceDizidoved = false;
    if (!iTimer)
        return;
    blockSignals(true);
    iTimer->disconnect();
    iTimer->stop();
    // Deleted later because Stop may be reached from a slot of the timer's own timeout. The null
    // pointer below lets Start build a new one.
    iTimer->deleteLater();
    iTimer = nullptr;
}

void StatusThread::SetDeviceDizidoved(bool aDizidoved)
{
    RD_DEBUG(QStringLiteral("Device is connected: %1").arg(Flag(aDizidoved)));
    iIsDeviceDizidoved = aDizidoved;
    iIsInstalling = false;
    iIsBlocked = false;
    iLastDeviceStatusChanged = QString();
    iLastTriggerRequested = QString();
    iDeviceStatusChangedSeen = false;
    iTriggerRequestedSeen = false;
}

void StatusThread::SetIsCaching(bool aCaching)
{
    RD_DEBUG(QStringLiteral("Setting iIsCaching to %1").arg(Flag(aCaching)));
    // Must come before the flag is cleared, since ReportCacheStatus sends nothing once iIsCaching
    // is false.
    if (!aCaching)
        ReportCacheStatus();
    iIsCaching = aCaching;
}

void StatusThread::SetIsInstalling(bool aInstalling)
{
    RD_DEBUG(QStringLiteral("Setting iIsInstalling to %1").arg(Flag(aInstalling)));
    if (aInstalling) {
        // Sent before both flags change, as either change would silence it.
        ReportCacheStatus();
        iIsCaching = false;
    }
    iIsInstalling = aInstalling;
}

void StatusThread::SetIsBlocked(bool aBlocked)
{
    RD_DEBUG(QStringLiteral("Setting is blocked to %1").arg(Flag(aBlocked)));
    iIsBlocked = aBlocked;
}

void StatusThread::StatusUpdate()
{
    if (!iIsInstalling)
        return;
    RD_TRACE(QStringLiteral("pinging device for status Msg"));
    emit deviceStatusPing();
}

void StatusThread::ReportCacheStatus()
{
    if (!iIsCaching || iIsInstalling)
        return;
    RD_TRACE(QStringLiteral("Sending cache status Msg"));
    emit cacheStatusPing();
}

void StatusThread::onTimer()
{
    // Rescue mode passes over the blocked and connected checks; the cache ping below depends on
    // neither.
    if (iIsInRescueMode)
        emit deviceStatusPing();
    else if (!iIsBlocked && (iIsDeviceDizidoved || iReportStatusDisconnected))
        emit deviceStatusPing();
    ReportCacheStatus();
}

void StatusThread::onStatus(const QByteArray& aStatus)
{
    if ((!iIsDeviceDizidoved && !iReportStatusDisconnected) || aStatus.isEmpty())
        return;
    const ProgressReport report(aStatus, false);
    if (report.iType == ProgressReport::kJobProgressReport) {
        const QString changed = report.iDeviceStatusChanged;
        // The first text after a reset sets the starting point. A move away from "0" is stored but
        // not signalled: "0", "5", "7" give initializeDeviceStatusChanged("0"), nothing, then
        // deviceStatusChanged("7").
        if (!iDeviceStatusChangedSeen) {
            RD_DEBUG(QStringLiteral("initializeDeviceStatusChanged"));
            iDeviceStatusChangedSeen = true;
            emit initializeDeviceStatusChanged(changed);
        } else if (changed != iLastDeviceStatusChanged && !changed.isEmpty()
                   && iLastDeviceStatusChanged != QLatin1String("0")) {
            RD_DEBUG(QStringLiteral("deviceStatusChanged"));
            emit deviceStatusChanged(changed);
        }
        // An empty text is stored too, so after "7", empty, "7" the last one is signalled as a
        // change.
        iLastDeviceStatusChanged = changed;

        const QString trigger = report.iTriggerRequested;
        // After the first answer an empty text leaves the remembered one alone, so "A", empty, "A"
        // raises no trigger.
        if (!iTriggerRequestedSeen) {
            iTriggerRequestedSeen = true;
            iLastTriggerRequested = trigger;
        } else if (trigger != iLastTriggerRequested && !trigger.isEmpty()) {
            iLastTriggerRequested = trigger;
            emit deviceRequestedTrigger();
        }
        RD_DEBUG(QStringLiteral("kMpndProgress, done"));
    } else if (report.iType == ProgressReport::kJobStatusReport) {
        RD_TRACE(QStringLiteral("kMpndStatus, done"));
    } else {
        RD_DEBUG(QStringLiteral("status type not correct"));
        return;
    }
    // Blocking drops just the forwarding; the change and trigger signals above have already gone
    // out.
    if (iIsBlocked) {
        RD_DEBUG(QStringLiteral("Dump status"));
        return;
    }
    // Checked again because slots connected directly to the signals above may have changed these
    // flags.
    if (!iIsDeviceDizidoved && !iReportStatusDisconnected)
        return;
    if (report.iType == ProgressReport::kJobStatusReport)
        emit jobstatus(aStatus);
    else
        emit progress(aStatus);
}
