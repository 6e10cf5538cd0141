// Install trigger, job status and install outcome of the core manager.
#include "CaretakerManager.h"

#include "CaretakerConfiguration.h"
#include "CaretakerManagerSessionSupport.h"
#include "CaretakerUpdater.h"
#include "CachedItem.h"
#include "CheckInternetRequest.h"
#include "CheckVorlixAppsRunning.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "ErrorReporter.h"
#include "JobStatus.h"
#include "Log.h"
#include "LogRedaction.h"
#include "MacPowerChange.h"
#include "NavUnitManager.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "ProgressReport.h"
#include "RegisteredTimer.h"
#include "ServerRequest.h"
#include "StatusThread.h"
#include "UrlQueryManager.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QUrl>
#include <QXmlStreamReader>

#include <memory>

// ---------------------------------------------------------------------------
// Install trigger
// ---------------------------------------------------------------------------

void CaretakerManager::SendTriggerToPND(bool aForce)
{
    // Both states are read once at entry, and the later steps keep testing these values even after
    // SetState has moved iState on. Callers that change the state therefore do so before they
    // call.
    NavUnitManager* const m = iDeviceManager;
    const ApplicationState state = iState;
    const DeviceState deviceState = m ? m->State() : Disconnected;

    // 1. The device is gone.
    if (!m || !m->IsDizidoved() || deviceState == Unresponsive)
    {
        iTriggerPending = false;
        DropTimer(iTriggerPendingTimer, this);
        if (m && deviceState == Unresponsive
            && ((state == ContactingVorlix && iJobsWaitingOnODS)
                || (state == BusyCaching && iDownloadCache && iDownloadCache->IsComplete(false))))
        {
            RD_INFO(QStringLiteral("Device is unresponsive and caching done or jobs are waiting on ODS"));
            SetState(InstallFailed);
        }
        return;
    }
    // 2. The device still installs: retry every second.
    if (!aForce && (state == BusyInstalling || (deviceState == Installing && state != DeviceInRescueMode)))
    {
        // Rescue mode is exempt from the device-state test because onTrigger and onStatus set the
        // device to Installing right before they call this method; without the exemption their own
        // trigger would be parked here.
        RD_INFO(QStringLiteral("Already installing, no trigger sent to PND"));
        iTriggerPending = true;
        // At most one retry timer runs: later calls during the same install leave it alone, and
        // onTriggerPending restarts it while this step keeps holding the trigger.
        if (!iTriggerPendingTimer)
            iTriggerPendingTimer = RegisteredTimer::singleShot(iTimings.triggerPendingMs, this, SLOT(onTriggerPending()));
        return;
    }
    // 3. Not ready.
    if (!m->IsDizidovedToCK() || PendingRequests())
        return;
    // 4.
    DropTimer(iTriggerPendingTimer, this);
    // 5. The jobs gate.
    bool jobsWait = false;
    // The gate is used up by a call that gets this far. When set, it lets the trigger out only if
    // jobs wait on ODS; when clear, a trigger can go out without jobs. Step 6 arms it again
    // whenever jobs wait, so the next trigger must find jobs of its own.
    if (iTriggerNeedsJobs)
    {
        iTriggerNeedsJobs = false;
        if (!iJobsWaitingOnODS)
        {
            RD_INFO(QStringLiteral("No Jobs waiting on ODS, no trigger sent to PND"));
            return;
        }
        jobsWait = true;
    }
    else
        jobsWait = iJobsWaitingOnODS;

    bool userCancelled = false;
    if (jobsWait)
    {
        // 6.
        iTriggerPending = true;
        iTriggerNeedsJobs = true;
        const bool cacheIdle = !iDownloadCache || !iDownloadCache->IsBusy(QString());
        if (!aForce && state != DeviceInRescueMode && cacheIdle)
        {
            // 7. The wait-state decision.
            const bool complete = !iDownloadCache || iDownloadCache->IsComplete(true);
            if (state == PausedDownloads)
            {
                // The user's pause wins over finished downloads. The trigger can still go out, but
                // step 8 then clears its jobs flag and sets its cancel flag.
                userCancelled = true;
                RD_INFO(QStringLiteral("Jobs waiting on ODS ignored, as user has cancelled downloads"));
                RD_DEBUG(QStringLiteral("Ignoring state change due to either cancel downloads set %1 or items complete %2")
                             .arg(Bit(userCancelled))
                             .arg(Bit(complete)));
            }
            else if (complete)
            {
                RD_DEBUG(QStringLiteral("Setting device state to %1 and application state to %2")
                             .arg(QStringLiteral("WaitOnInstall"), QStringLiteral("WaitOnStartInstall")));
                // From here the device has installStartMs to begin. If onStatus sees the start, it
                // moves the state on; if not, onInstallFailedToStart still finds
                // WaitOnStartInstall and declares the device unresponsive. The old timer is
                // dropped first so that an earlier deadline cannot cut the new wait short.
                SetState(WaitOnStartInstall);
                SetDeviceState(WaitOnInstall, true);
                DropTimer(iInstallStartTimer, this);
                iInstallStartTimer =
                    RegisteredTimer::singleShot(iTimings.installStartMs, this, SLOT(onInstallFailedToStart()));
            }
            else
                RD_DEBUG(QStringLiteral("Ignoring state change due to either cancel downloads set %1 or items complete %2")
                             .arg(Bit(userCancelled))
                             .arg(Bit(complete)));
        }
    }
    // 8. Send.
    if (!iDeviceManager)
        return;
    bool jobsFlag = iJobsWaitingOnODS && !userCancelled;
    if (m->DeviceManagerId() == kGroupInDash && IsPrepareXMLProcessed())
        jobsFlag = false;
    // This return must stay ahead of the blocking below: a poller blocked without a trigger being
    // sent would have no answer to release it.
    if ((iDownloadCache && iDownloadCache->IsBusy(m->MUID())) || state == BusyCaching)
        return;
    if (iThread)
        iThread->SetIsBlocked(true);
    // The poller is blocked and this mark is set before SendTrigger, so an answer that comes
    // during the call finds both and can undo them. Set afterwards, they would outlive that
    // answer.
    iTriggerAwaitingAnswer = true;
    RD_DEBUG(QStringLiteral("Send trigger to PND as we are not caching for device %1").arg(m->MUID()));
    bool cancelFlag = false;
    if (userCancelled)
    {
        // A cancel request moves in two steps: to CDDeviceRequest here, and to CDDeviceRequestSent
        // in onTrigger. A trigger repeated before that second step still carries the cancel flag.
        iCancelDownloadsStatus = RVL_GLOBALS::CDDeviceRequest;
        cancelFlag = true;
    }
    else
        cancelFlag = iCancelDownloadsStatus == RVL_GLOBALS::CDDeviceRequest;
    m->SendTrigger(jobsFlag, cancelFlag);
}

void CaretakerManager::onTrigger()
{
    // Closes the exchange that SendTriggerToPND opened: it clears the awaiting mark, releases the
    // poller and moves a cancel request on.
    RD_TRACE(QStringLiteral("Enter."));
    if (iDeviceManager && DeviceStatusInlineServer::GetInstance()->IsInRescueMode(iDeviceManager->Device())
        && iState != DeviceInRescueMode)
    {
        RD_TRACE(QStringLiteral("Device is in rescue mode."));
        SetState(DeviceInRescueMode);
        SetDeviceState(Installing, true);
        RD_TRACE(QStringLiteral("sending trigger to pnd"));
        SendTriggerToPND(false);
    }
    iTriggerAwaitingAnswer = false;
    if (iThread)
    {
        RD_TRACE(QStringLiteral("unblocking status thread."));
        iThread->SetIsBlocked(false);
    }
    RD_DEBUG(QStringLiteral("cancel download status %1").arg(CancelDownloadsStatusToString(iCancelDownloadsStatus)));
    if (iCancelDownloadsStatus == RVL_GLOBALS::CDDeviceRequest)
        iCancelDownloadsStatus = RVL_GLOBALS::CDDeviceRequestSent;
}

void CaretakerManager::onTriggerPending()
{
    if (!iTriggerPendingTimer)
        return;
    SendTriggerToPND(false);
    // The timer survives the call only if SendTriggerToPND stopped at step 2 or 3, since steps 1
    // and 4 drop it. With a delay of 1000 ms, an install that ends 3.5 s after the trigger was
    // parked sees tries at 1, 2 and 3 s held again, and the one at 4 s can go out.
    if (iTriggerPendingTimer)
    {
        iTriggerPendingTimer->setSingleShot(true);
        iTriggerPendingTimer->start(iTimings.triggerPendingMs);
    }
}

void CaretakerManager::onInstallFailedToStart()
{
    RD_TRACE(QStringLiteral("Application state is %1").arg(ApplicationStateToString(iState)));
    DropTimer(iInstallStartTimer, this);
    if (iState != WaitOnStartInstall)
        return;
    NavUnitManager* const m = iDeviceManager;
    if (m && m->State() == Disconnected)
    {
        // A device that has gone away did not fail to start, so it is not declared unresponsive;
        // the application status is checked instead.
        RD_DEBUG(QStringLiteral("checking application status"));
        CheckApplicationStatus();
        return;
    }
    SetState(InstallFailedToStart);
    if (m)
        RD_ERROR(0x0200007D, ErrorExtras::HexSecond(-1, int(m->Device().ProductId())),
                 QStringLiteral("Unreponsive: Device failed to start the installation"));
    SetDeviceState(Unresponsive, true);
}

void CaretakerManager::onDeviceRequestedTrigger()
{
    SendTriggerToPND(false);
}

void CaretakerManager::onResendTrigger()
{
    RD_INFO_AS("CaretakerManager::onResendTrigger", QString());
    // The trigger before this one failed: the poller stays held only for
    // one that is sent now. A device that still installs gets it from the
    // 1000 ms retry (step 2 of SendTriggerToPND), which holds the poller
    // again when it sends; meanwhile the poller sees the install end.
    const bool awaited = iTriggerAwaitingAnswer;
    // Cleared before the call so that afterwards the flag tells whether a trigger was really sent.
    // Left set, a call that returned early would look like a sent trigger, and the poller would
    // stay blocked with no answer to come.
    iTriggerAwaitingAnswer = false;
    SendTriggerToPND(false);
    if (awaited && !iTriggerAwaitingAnswer && iThread && iThread->IsBlocked())
    {
        if (iTriggerPendingTimer)
            RD_DEBUG(QStringLiteral("The device did not take the trigger; it is sent again once the device has "
                                    "finished installing"));
        else
            RD_DEBUG(QStringLiteral("The device did not take the trigger, and it is not sent again"));
        iThread->SetIsBlocked(false);
    }
}

void CaretakerManager::onExternalRequestTrigger()
{
    // With the gate open, the next trigger that reaches step 5 of SendTriggerToPND can go out even
    // if no jobs wait on ODS.
    iTriggerNeedsJobs = false;
    RD_TRACE(QStringLiteral("Sending application state requests"));
    SendPeekAndNewItemsRequests(false);
}

// ---------------------------------------------------------------------------
// Device job status and install outcome
// ---------------------------------------------------------------------------

void CaretakerManager::onStatus(const QByteArray& aStatus)
{
    // Turns one job report into state changes. The report passes the rescue-mode branch, the extra
    // check and the test for states that take no reports, then at most one of the rows below, and
    // last the progress signal. state keeps the entry value throughout, while iState shows what
    // the rows have made of it.
    const ApplicationState state = iState;
    if (state == CriticalUpdateAvailable)
        return;
    const ProgressReport report(aStatus, state == BusyInstalling);
    const int kind = report.iType;
    // Kind 4 is not passed on, nor are reports in the four states named here, except kind 3 while
    // caching. In BusyCaching, for example, kind 3 is emitted and kind 2 is not; in BusyInstalling
    // kind 2 is emitted.
    if (!(kind == 4 || state == BusyCaching || state == CheckInternetDizidovion || state == DownLoadCacheInterrupted
          || state == InternetReconnected)
        || (state == BusyCaching && kind == 3))
        emit status(aStatus);
    // A device declared unresponsive moves the states by its job reports as
    // ever (a job in progress, a failed job): they do not lift the
    // declaration, which only the device manager's rule or a hello ends
    // (onDeviceAnswersAgain, onSayHello).

    NavUnitManager* const m = iDeviceManager;
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    if (m && store->IsInRescueMode(m->Device()))
    {
        if (state != DeviceInRescueMode)
        {
            RD_TRACE(QStringLiteral("set Rescue mode on"));
            SetState(DeviceInRescueMode);
            SetDeviceState(Installing, true);
            SendTriggerToPND(false);
        }
        // iRescueModeOn latches on the first report in progress. Until then an idle report is
        // swallowed, because it would otherwise count as the end of a repair that has not begun.
        // Idle, in progress, idle gives: nothing, progress, then progress with iIsInstalledOK set.
        if (report.iInProgress)
            iRescueModeOn = true;
        if (iRescueModeOn)
        {
            RD_TRACE(QStringLiteral("sending progress"));
            emit progress(report);
            if (!report.iInProgress)
            {
                RD_TRACE(QStringLiteral("PND reports repair started"));
                iIsInstalledOK = true;
            }
        }
        return;
    }
    if (kind < 1 || kind > 3)
        return;

    const bool busy = m && m->IsManagerBusy();
    const bool connected = m && m->IsDizidoved();
    const bool jobProgress = kind == 2;
    // The device is idle, a trigger is pending without the jobs gate, and neither jobs nor new
    // items are known. The state is then refreshed once: clearing iTriggerPending and arming the
    // gate keeps the next report from coming in here again, and a later trigger needs real jobs.
    if (state != BusyInstalling && iTriggerPending && !iTriggerNeedsJobs && jobProgress && connected
        && !report.iInProgress && !iJobsWaitingOnODS && iNewItemsCount == 0)
    {
        RD_TRACE(QStringLiteral("start extra check."));
        iTriggerPending = false;
        iTriggerNeedsJobs = true;
        RegisteredTimer::singleShot(iTimings.refreshApplicationStateMs, this, SLOT(onRefreshApplicationState()));
        return;
    }
    // Reports from a device that is neither busy nor connected are dropped, except in BusyCaching,
    // whose kind 3 progress still has to reach the signal at the end. Past this point m is not
    // null, which the rows rely on.
    if (state == InstallInterrupted || state == CheckInternetDizidovion || state == DownLoadCacheInterrupted || !m
        || (!busy && !connected && state != BusyCaching))
    {
        RD_DEBUG(QStringLiteral("Status cannot be processed %1").arg(Quoted(aStatus)));
        return;
    }

    const QString latin1 = QString::fromLatin1(aStatus.left(aStatus.indexOf('\0') < 0 ? aStatus.size()
                                                                                       : aStatus.indexOf('\0')));
    const bool jobError = JobStatus::JobError(latin1);
    const bool finishedInWait =
        state == WaitOnStartInstall && jobProgress && !report.iInProgress && (JobStatus::JobSuccess(latin1) || jobError);
    const bool cacheBusyAny = iDownloadCache && iDownloadCache->IsBusy(QString());
    // Tests the entry state, so it still knows that the manager was waiting for a start even when
    // a row has already called SetState.
    auto resetDeviceState = [&]() {
        if (state == WaitOnStartInstall || (iDeviceManager && iDeviceManager->Device().IsInstalling()))
            SetDeviceState(Dizidoved, true);
    };
    // While a download is busy the jobs flag is kept, so the jobs gate in SendTriggerToPND can
    // still let a later trigger through.
    auto clearJobs = [&]() {
        if (!cacheBusyAny)
        {
            iJobsWaitingOnODS = false;
            RD_DEBUG(QStringLiteral("PND reports installation finished, resetting jobs on ods: %1")
                         .arg(Bit(iJobsWaitingOnODS)));
        }
    };
    auto clearNewItems = [&]() {
        iNewItemsCount = 0;
        RD_TRACE(QStringLiteral("Application State: %1, iNewItemsCount: %2")
                     .arg(ApplicationStateToString(iState))
                     .arg(iNewItemsCount));
    };

    // SendTriggerToPND blocks the poller until its trigger is answered. Reports that arrive in
    // between move no state here; they can only reach the progress signal below.
    if (iThread && !iThread->IsBlocked())
    {
        // The first matching row wins. Row 1 leads so that an install start is taken from any
        // state but BusyInstalling, unless this device's own download is running in BusyCaching. A
        // report in BusyCaching that starts no install then changes nothing.
        if (state != BusyInstalling && kind == 1 && report.iInProgress)
        {
            // Row 1: the install started.
            if (!(iDownloadCache && iDownloadCache->IsBusy(m->MUID()) && state == BusyCaching))
            {
                iIsInstalledOK = false;
                RD_TRACE(QStringLiteral("PND reports installation started: %1").arg(Quoted(aStatus)));
                iThread->SetIsInstalling(true);
                iWaitingStateSince = QDateTime();
                SetState(BusyInstalling);
                SetDeviceState(Installing, true);
            }
        }
        else if (state == BusyCaching)
        {
        }
        else if (cacheBusyAny && state != WaitOnStartInstall && state != BusyInstalling && state != BusyAutoCaching)
        {
            RD_DEBUG(QStringLiteral("CK is caching and CK in not in a cache state %1 and PND is not installing")
                         .arg(ApplicationStateToString(state)));
            SetStateAndCancelStatus(iDownloadCache->IsBusy(RVL_GLOBALS::AUTO) ? BusyAutoCaching : BusyCaching);
            if (iDownloadCache->IsBusy(m->MUID()))
                iThread->SetIsCaching(true);
        }
        else if (jobProgress && jobError && state != InstallFailed)
        {
            // In ItemsToInstall a job error is only logged, and the items stay on offer. Elsewhere
            // the jobs, the item count and the pending trigger are cleared before SetState, so
            // whoever reacts to InstallFailed finds them already reset.
            iThread->SetIsInstalling(false);
            if (state == ItemsToInstall)
                RD_DEBUG(QStringLiteral("PND reports installation failed: %1").arg(Quoted(aStatus)));
            else
            {
                resetDeviceState();
                clearJobs();
                clearNewItems();
                iTriggerPending = false;
                RD_ERROR(0x02000064, ErrorExtras::None(),
                         QStringLiteral("PND reports installation failed: %1").arg(Quoted(aStatus)));
                SetState(InstallFailed);
            }
        }
        else
        {
            const bool w = jobProgress && state == BusyInstalling;
            bool finished = false;
            // The first waiting report starts a clock and forces a trigger; later ones are
            // measured against it. With a limit of 20 seconds, the figure the warning prints, a
            // clock started at 12:00:00 makes a report at 12:00:19 wait on and one at 12:00:20 end
            // the install as suspended.
            if (w && report.iWaiting)
            {
                const QDateTime now = CurrentTime().toUTC();
                if (!iWaitingStateSince.isValid())
                {
                    iWaitingStateSince = now;
                    RD_DEBUG(QStringLiteral("PND switched to 'waiting' state: %1").arg(Quoted(aStatus)));
                    RD_DEBUG(QStringLiteral("Forcing a new trigger to PND"));
                    // Forced because the manager is in BusyInstalling, where step 2 of
                    // SendTriggerToPND would park an ordinary trigger.
                    SendTriggerToPND(true);
                }
                else if (iWaitingStateSince.secsTo(now) < kWaitingStateSeconds)
                    RD_DEBUG(QStringLiteral("Waiting for the PND to report installation result."));
                else
                {
                    iWaitingStateSince = QDateTime();
                    RD_WARNING(QStringLiteral("PND is in 'waiting' state longer than: %1 seconds").arg(20));
                    finished = true;
                }
            }
            else if (w)
                finished = !report.iInProgress;
            else
                finished = finishedInWait;

            if (finished)
            {
                iIsInstalledOK = true;
                // A suspended install has not used up its jobs, so the jobs flag stays set for a
                // later trigger.
                if (!report.iWaiting)
                    clearJobs();
                clearNewItems();
                iThread->SetIsInstalling(false);
                if (report.iRebooting)
                {
                    RD_DEBUG(QStringLiteral("PND is being rebooted: %1").arg(Quoted(aStatus)));
                    SetState(DeviceInRebootMode);
                    SetDeviceState(Rebooting, true);
                    RegisteredTimer::singleShot(iTimings.deviceRebootMs, this, SLOT(onTimerWaitOnDeviceReboot()));
                }
                else if (report.iWaiting)
                {
                    if (cacheBusyAny && state != BusyAutoCaching)
                    {
                        RD_DEBUG(QStringLiteral("PND has suspended installation as caching is in progress: %1")
                                     .arg(Quoted(aStatus)));
                        SetStateAndCancelStatus(BusyCaching);
                    }
                    else
                    {
                        RD_DEBUG(QStringLiteral("PND has suspended installation: %1").arg(Quoted(aStatus)));
                        SetState(InstallInterrupted);
                    }
                }
                else
                {
                    RD_DEBUG(QStringLiteral("PND reports installation completed: %1").arg(Quoted(aStatus)));
                    // No start was seen in this case, so InstallCompleted is not set at once but
                    // by onTimerInstallCompleted after installCompletedMs.
                    if (state == WaitOnStartInstall)
                        RegisteredTimer::singleShot(iTimings.installCompletedMs, this, SLOT(onTimerInstallCompleted()));
                    else
                        SetState(InstallCompleted);
                }
                resetDeviceState();
            }
        }
    }

    // iState is read afresh here, so a report that has just ended the install is not sent out as
    // progress as well. Kind 2 needs an install still running, kind 3 a download.
    if ((iState == BusyCaching && kind == 3) || (iState == BusyInstalling && jobProgress))
        emit progress(report);
}

void CaretakerManager::onTimerWaitOnDeviceReboot()
{
    if (auto* timer = qobject_cast<QTimer*>(sender()))
        timer->deleteLater();
    RD_INFO(QStringLiteral("The application state is %1").arg(ApplicationStateToString(iState)));
    if (iState != DeviceInRebootMode)
        return;
    if (!iDeviceManager || !iDeviceManager->IsDeviceDetected())
    {
        RD_INFO(QStringLiteral("Setting device to disconnected state"));
        SetDeviceState(Disconnected, true);
        SetState(InstallInterrupted);
    }
    if (iDeviceManager)
    {
        // Only these two device states settle the matter; with any other the manager's state is
        // left as it is.
        if (iDeviceManager->State() == Dizidoved)
            SetState(DeviceIsUpToDate);
        else if (iDeviceManager->State() == Unresponsive)
            SetState(InstallInterrupted);
    }
}

void CaretakerManager::onTimerInstallCompleted()
{
    if (auto* timer = qobject_cast<QTimer*>(sender()))
    {
        timer->stop();
        timer->deleteLater();
    }
    SetDeviceState(Dizidoved, true);
    SetState(InstallCompleted);
}

void CaretakerManager::onRefreshNewItems()
{
    if (iState == WaitOnStartInstall || iState == BusyInstalling || iState == InstallInterrupted)
        return;
    RD_TRACE(QStringLiteral("Sending application state requests"));
    SendPeekAndNewItemsRequests(true);
}

void CaretakerManager::onInitializeDeviceStatusChanged(const QString& aValue)
{
    if (!iDeviceManager)
        return;
    const DeviceNav& device = iDeviceManager->Device();
    // A device restoring a backup is accepted even without a valid MUID, which
    // onDeviceStatusChanged does not allow. Here the change is recorded and announced, but no
    // refresh follows.
    if (NavUnitManager::HasValidMUID(device) || device.State() == InstallingRestoreBackup)
    {
        RD_INFO_AS("CaretakerManager::onInitializeDeviceStatusChanged",
                   QStringLiteral("Initializing device status changed date"));
        DeviceStatusInlineServer::GetInstance()->SetDeviceStatusChanged(device, aValue);
        SendDeviceStateChanged(iDeviceManager->Device());
    }
}

void CaretakerManager::onDeviceStatusChanged(const QString& aValue)
{
    if (!iDeviceManager || !NavUnitManager::HasValidMUID(iDeviceManager->Device()))
        return;
    DeviceStatusInlineServer::GetInstance()->SetDeviceStatusChanged(iDeviceManager->Device(), aValue);
    SendDeviceStateChanged(iDeviceManager->Device());
    if (!iDeviceManager->IsDizidovedToCK())
        return;
    RD_TRACE(QStringLiteral("Force a new call to the Update Service and ODS"));
    iTriggerNeedsJobs = true;
    // While an install is about to start, the refresh is put off and only the pending mark is set.
    // Otherwise one timer gathers a burst of changes: three changes within deviceStatusRefreshMs
    // lead to one refresh, counted from the first.
    if (iState == WaitOnStartInstall)
    {
        iTriggerPending = true;
        RD_TRACE(QStringLiteral("Delay call to the update Service and ODS to after the device has finished installing"));
    }
    else if (!iDeviceStatusRefreshTimer)
        iDeviceStatusRefreshTimer = RegisteredTimer::singleShot(
            iTimings.deviceStatusRefreshMs, this, SLOT(onRefreshApplicationStateAfterDeviceStatusChanged()));
}
