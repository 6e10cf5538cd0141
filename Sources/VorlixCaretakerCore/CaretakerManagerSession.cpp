// Application states of the core manager: the state and its derivation, the
// pending-request bits and the status check.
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
// Application states and status texts
// ---------------------------------------------------------------------------

void CaretakerManager::SetState(ApplicationState aState)
{
    RD_TRACE(QStringLiteral("Enter."));
    // The change runs in stages: the locked states return at once, then the device and the sleep
    // handling follow the state asked for, then the keep rules decide whether that state takes
    // effect, and only then is iState written and the signal sent.
    const ApplicationState previous = iState;
    // A critical update is left only for the internet check, the internet
    // check only for the reconnection.
    if ((previous == CriticalUpdateAvailable && aState != CheckInternetDizidovion)
        || (previous == CheckInternetDizidovion && aState != InternetReconnected))
        return;

    if (aState != DeviceIsUpToDate && aState != InstallCompleted && iDeviceManager
        && iDeviceManager->DeviceManagerId() == kGroupInDash)
        iDeviceManager->StopPcmi();

    // Stays true when the preference is missing. It concerns BusyCaching only; an installation
    // holds off sleep whatever the preference says, and BusyAutoCaching does not hold it off.
    bool preventSleepWhileCaching = true;
    QString value;
    if (iPreferences.GetKeyValue(QStringLiteral("Cache"), QStringLiteral("PreventSleep"), value))
        preventSleepWhileCaching = IniFile::ToBool(value);

    if ((aState == BusyInstalling && previous != BusyInstalling)
        || (aState == BusyCaching && previous != BusyCaching && preventSleepWhileCaching))
    {
        RD_INFO(QStringLiteral("Prevent computer going to sleep mode"));
        if (iPowerChange)
        {
            // A timer from an earlier state change would otherwise fire onAllowGoToSleep in the
            // middle of the installation or download.
            if (iAllowSleepTimer)
            {
                RD_INFO(QStringLiteral("Stopping sleep timer"));
                DropTimer(iAllowSleepTimer, this);
            }
            iPowerChange->SetCanSleep(false);
        }
    }
    else if (aState != previous)
    {
        RD_INFO(QStringLiteral("Allow computer going to sleep mode"));
        if (iPowerChange)
        {
            // Sleep is given back at once only if it was allowed already. After a phase that
            // prevented it the permission comes with a delay, and each further state change starts
            // that delay again, so a short gap between two busy phases does not let the computer
            // sleep.
            if (iPowerChange->CanSleep())
                iPowerChange->SetCanSleep(true);
            else if (iAllowSleepTimer)
            {
                RD_INFO(QStringLiteral("Restarting sleep mode timer"));
                iAllowSleepTimer->start(iTimings.allowSleepMs);
            }
            else
            {
                RD_INFO(QStringLiteral("Allowing the computer going to sleep mode delayed"));
                iAllowSleepTimer = RegisteredTimer::singleShot(iTimings.allowSleepMs, this, SLOT(onAllowGoToSleep()));
            }
        }
    }

    RD_INFO(QStringLiteral("New state: %1 Previous state: %2")
                .arg(ApplicationStateToString(aState), ApplicationStateToString(previous)));

    const DeviceState deviceState = Device().State();
    RD_DEBUG(QStringLiteral("device state is %1").arg(DeviceStateToString(deviceState)));
    // The rules under which the old state wins. No answer from the device does not hide a failed
    // or interrupted installation, a reboot, or a download still running. A corrupted device stays
    // so while it is Broken and only UnknownState is asked for. Reboot mode outlasts
    // ContactingVorlix and any request made while the device is Disconnected, Dizidoving or
    // WaitOnInstall.
    bool keep = false;
    if (aState == DeviceNotResponsing
        && (previous == InstallInterrupted || previous == InstallFailed || previous == DeviceInRebootMode))
        keep = true;
    else if (aState == DeviceNotResponsing && previous == BusyCaching && iDownloadCache
             && iDownloadCache->IsBusy(QString()))
        keep = true;
    else if (deviceState == Broken && previous == DeviceVLFSCorrupted && aState == UnknownState)
        keep = true;
    else if (previous == DeviceInRebootMode
             && (aState == ContactingVorlix || deviceState == Disconnected || deviceState == Dizidoving
                 || deviceState == WaitOnInstall))
        keep = true;
    const ApplicationState result = keep ? previous : aState;
    // The line above names the state asked for; one that does not take
    // effect is said too, so that the log follows the state.
    if (keep && aState != previous)
        RD_INFO(QStringLiteral("New state: %1 Previous state: %2 (kept, %3 does not take effect)")
                    .arg(ApplicationStateToString(result), ApplicationStateToString(previous),
                         ApplicationStateToString(aState)));

    // An unchanged state is normally silent. A new message text lets it through once, so that
    // listeners get applicationStateChanged again for the same state.
    if (result == previous && !iMessageAreaTextChanged)
        return;
    iMessageAreaTextChanged = false;
    // Tied to the real step from installing to completed; reaching InstallCompleted from another
    // state leaves the cache type alone.
    if (result == InstallCompleted && previous == BusyInstalling)
    {
        RD_DEBUG(QStringLiteral("reset cache type"));
        ResetCacheTypeToPND();
    }
    // Stored before the signal goes out, so that slots which read the state back see the new one.
    iState = result;
    // The timer for the start of an installation has a meaning only in WaitOnStartInstall; any
    // other state ends it.
    if (result != WaitOnStartInstall && iInstallStartTimer && iInstallStartTimer->isActive())
        DropTimer(iInstallStartTimer, this);
    emit applicationStateChanged(result);
    RD_TRACE(QStringLiteral("emit applicationStateChanged done."));
}

void CaretakerManager::SetStateAndCancelStatus(ApplicationState aState)
{
    RD_TRACE(QStringLiteral("Enter."));
    SetState(aState);
    // The cancel status goes by the state asked for, even if SetState kept the previous one.
    // Starting a download forgets an earlier cancellation, and PausedDownloads records one by the
    // user.
    if (aState == BusyCaching || aState == BusyAutoCaching)
    {
        RD_INFO(QStringLiteral("Resetting cancel downloads status"));
        iCancelDownloadsStatus = RVL_GLOBALS::CDNone;
    }
    else if (aState == PausedDownloads)
        iCancelDownloadsStatus = RVL_GLOBALS::CDCancelFromUser;
}

void CaretakerManager::SetProgressText(const QString& aText)
{
    RD_TRACE(aText);
    iProgressText = aText;
    emit progressTextChanged(iProgressText);
}

void CaretakerManager::SetMessageAreaText(const QString& aText)
{
    RD_TRACE(QStringLiteral("Enter."));
    // The critical-update message stays until a new text replaces it.
    if (iState == CriticalUpdateAvailable && aText.isEmpty())
        return;
    // Must be compared before the new text is stored. SetState reads the flag to decide whether an
    // unchanged state is announced again, and clears it.
    iMessageAreaTextChanged = aText != iMessageAreaText;
    iMessageAreaText = aText;
    emit messageAreaTextChanged(iMessageAreaText);
}

// ---------------------------------------------------------------------------
// Deriving the application state
// ---------------------------------------------------------------------------

void CaretakerManager::UpdateState(bool aUpdateCancelled)
{
    // Derives the application state from the cache, the update, the waiting jobs and the device.
    // Step A gathers facts into the flags, steps B to D choose the result with the first matching
    // branch winning, and the end applies it. Without a device manager the device counts as
    // Disconnected with an empty id.
    NavUnitManager* const m = iDeviceManager;
    DeviceState deviceState = m ? m->State() : Disconnected;
    const QString muid = m ? m->MUID() : QString();
    ApplicationState previous = iState;
    const bool pending = PendingRequests();
    RD_TRACE(QStringLiteral("jobs waiting on ods: %1").arg(Bit(iJobsWaitingOnODS)));
    RD_DEBUG(QStringLiteral("Application state is %1").arg(ApplicationStateToString(previous)));

    // Step A: the cache and the application update.
    bool cacheDone = false;
    // cacheBusy and cacheDone can both stay false, for example without a cache or with an
    // unfinished cache that is idle. Step D then decides without them.
    bool cacheBusy = false;
    bool critical = false;
    bool beta = false;
    bool regular = false;
    // Runs only where nothing is left to download. It sets cacheDone in any case, and sets the
    // update kinds only when the installer is in the cache with HTTP status 200.
    auto updateCheck = [&]() {
        cacheDone = true;
        if (!iUpdater || !iUpdater->IsUpdateAvailable())
            return;
        const QString url = iUpdater->GetInstallerURL();
        RD_DEBUG(QStringLiteral("looking for cache item %1").arg(url));
        CachedItem* item = iDownloadCache->GetCachedItem(url);
        if (!item)
            return;
        RD_DEBUG(QStringLiteral("cache item %1, status code %2").arg(url).arg(item->StatusCode()));
        if (item->StatusCode() != 200)
            return;
        if (m && m->Device().IsInstalling())
        {
            // The offer waits until the device has finished installing; one
            // retry timer at a time.
            auto* retry = findChild<QTimer*>(QLatin1String(kUpdateRetryTimerName), Qt::FindDirectChildrenOnly);
            // The retry timer is kept in no field but found by its object name among the direct
            // children. Returning here leaves the update kinds false, so the rest of the
            // derivation goes on as if there were no update.
            if (retry && retry->isActive())
                return;
            if (!retry)
            {
                retry = new RegisteredTimer(this);
                retry->setObjectName(QLatin1String(kUpdateRetryTimerName));
                // The retry slot is wired by its signature text.
                connect(retry, SIGNAL(timeout()), this, SLOT(onRetryApplicationUpdate()));
            }
            // The timer repeats, so the offer is tried again at each interval and not just once.
            retry->setSingleShot(false);
            retry->start(iShortIntervalUpdate);
            return;
        }
        iUpdater->SetIsComplete();
        critical = iUpdater->IsCriticalUpdate();
        beta = iUpdater->IsBetaUpdate();
        regular = iUpdater->IsRegularUpdate();
        RD_DEBUG(QStringLiteral("update type regular %1, beta %2, critical %3")
                     .arg(Bit(regular))
                     .arg(Bit(beta))
                     .arg(Bit(critical)));
    };
    if (!iDownloadCache)
    {
    }
    else if (previous == BusyCachingNoDiskSpace)
        RD_DEBUG(QStringLiteral("not enough space to cache"));
    else if (iDownloadCache->IsComplete(false))
    {
        RD_DEBUG(QStringLiteral("all urls are cached"));
        updateCheck();
    }
    else if (pending || iDownloadCache->CheckAvailableFreeDiskSpace())
    {
        // Reached with requests pending, when the disk space is not even looked at, or with enough
        // space.
        if (iDownloadCache->IsBusy(QString()))
        {
            RD_DEBUG(QStringLiteral("Still caching"));
            cacheBusy = true;
        }
    }
    else if (iJobsWaitingOnODS || (iUpdater && iUpdater->IsUpdateAvailable()))
    {
        RD_DEBUG(QStringLiteral("State is BusyCachingNoDiskSpace"));
        // Changing the local previous makes step B hold this state. It is reached only when space
        // is short while jobs or an update need it; without either, the next branch cleans the
        // cache and counts it as done.
        previous = BusyCachingNoDiskSpace;
        cacheBusy = true;
        if (iThread && iThread->IsCaching())
            iThread->SetIsCaching(false);
    }
    else
    {
        RD_DEBUG(QStringLiteral("Nothing to cache"));
        CleanCache(QStringList());
        updateCheck();
    }

    ApplicationState result = previous;
    // Marks the outcomes that end as BusyCaching and may have to switch the status thread to
    // caching; both happen once, after the steps.
    bool tail = false;
    auto waitOnStateChange = [&](int aDelay) {
        // The old timer goes first, so repeated derivations do not pile up waits.
        StopWaitOnStateChangeTimer();
        iWaitOnStateChangeTimer = RegisteredTimer::singleShot(aDelay, this, SLOT(onTimerWaitOnStateChange()));
    };

    // Step B: states that hold.
    if (previous == BusyCachingNoDiskSpace || previous == WaitOnStartInstall || previous == BusyInstalling
        || previous == CheckInternetDizidovion || previous == CriticalUpdateAvailable || pending
        || (previous == BusyCaching && !cacheDone && cacheBusy))
    {
        // Pending requests hold whatever state there is, because their answers may still change
        // the facts; ClearRequests derives again once the last one is cleared.
        RD_DEBUG(QStringLiteral("keeping state is %1").arg(ApplicationStateToString(previous)));
        result = previous;
        tail = previous == BusyCaching;
    }
    // Step C: still caching.
    else if (cacheBusy)
    {
        // cacheBusy is set only where iDownloadCache exists, so this step uses the cache without a
        // null check. Automatic downloads already shown stay shown, and otherwise ODS goes before
        // AUTO.
        if (previous == BusyAutoCaching)
            result = BusyAutoCaching;
        else if (iDownloadCache->IsBusy(RVL_GLOBALS::ODS))
        {
            RD_DEBUG(QStringLiteral("state changed to BusyCaching as we are caching for the current device %1").arg(muid));
            result = BusyCaching;
            tail = true;
        }
        else if (iDownloadCache->IsBusy(RVL_GLOBALS::AUTO))
        {
            RD_DEBUG(QStringLiteral("state changed to BusyAutoCaching as we are still auto downloading"));
            result = BusyAutoCaching;
        }
        else
            result = previous;
    }
    // Step D: not caching.
    else if (critical)
    {
        // The critical update waits for a reboot to end. Elsewhere it comes before the jobs and
        // new items below, stops further server requests and shows the device as Disconnected.
        if (previous == DeviceInRebootMode)
        {
            RD_DEBUG(QStringLiteral("keeping state DeviceInRebootMode until device reboots"));
            result = previous;
        }
        else
        {
            RD_DEBUG(QStringLiteral("state changed to %1").arg(QStringLiteral("CriticalUpdateAvailable")));
            DisableFurtherServerRequests();
            result = CriticalUpdateAvailable;
            deviceState = Disconnected;
        }
    }
    else if (previous == DeviceInRescueMode)
        result = (!m || m->IsDizidoved()) ? DeviceInRescueMode : UnknownState;
    else if (iJobsWaitingOnODS)
    {
        // Waiting jobs are judged in this order: downloads still running for this device, a
        // connected device, a rebooting one, and last a device that is away, for which the jobs
        // are shown as ItemsToInstall.
        RD_DEBUG(QStringLiteral("Jobs waiting on ODS"));
        if (iDownloadCache && iDownloadCache->IsBusy(muid))
        {
            RD_DEBUG(QStringLiteral("Setting the state to BusyCaching for current device %1").arg(muid));
            result = BusyCaching;
            tail = true;
        }
        else if (m && m->IsDizidoved())
        {
            RD_DEBUG(QStringLiteral("device is connected %1 and is connected to CK %2")
                         .arg(Bit(m->IsDizidoved()))
                         .arg(Bit(m->IsDizidovedToCK())));
            if (m->IsDizidovedToCK())
            {
                if (previous == BusyCaching)
                {
                    // The download for the device is over, so its texts are cleared. A
                    // cancellation by the user ends in PausedDownloads, anything else in
                    // UnknownState.
                    SetMessageAreaText(QString());
                    SetProgressText(QString());
                    if (iDownloadCache && iDownloadCache->HasUserCancelledDownloading())
                    {
                        result = PausedDownloads;
                        if (iThread)
                            iThread->SetIsCaching(false);
                    }
                    else
                        result = UnknownState;
                    RD_DEBUG(QStringLiteral("State is %1").arg(ApplicationStateToString(result)));
                    deviceState = Dizidoved;
                }
                else if (previous == ContactingVorlix)
                {
                    if (iDownloadCache && iDownloadCache->HasUserCancelledDownloading())
                    {
                        RD_DEBUG(QStringLiteral("reseting application state back to PausedDownloads"));
                        result = PausedDownloads;
                        deviceState = Dizidoved;
                        if (iThread)
                            iThread->SetIsCaching(false);
                    }
                    else if (iRetryCount > 7)
                    {
                        // Rule W: the device never started on its jobs.
                        iRetryCount = 0;
                        result = InstallFailed;
                        RD_DEBUG(QStringLiteral("State is InstallFailed"));
                        deviceState = Dizidoved;
                    }
                    else
                    {
                        // Counted from 0, the first five passes wait the short time (counts 1 to
                        // 5) and the next three the long one (6 to 8). The ninth pass finds 8,
                        // which is above 7, and gives up with InstallFailed, setting the count
                        // back to 0.
                        ++iRetryCount;
                        const int delay =
                            iRetryCount < 6 ? iTimings.waitOnStateChangeMs : iTimings.waitOnStateChangeLongMs;
                        RD_DEBUG(QStringLiteral("iRetryCount: %1").arg(iRetryCount));
                        RD_DEBUG(QStringLiteral("Schedule 'onTimerWaitOnStateChange' timer after %1 msecs.").arg(delay));
                        waitOnStateChange(delay);
                        result = ContactingVorlix;
                        deviceState = Dizidoved;
                    }
                }
                else
                    result = previous;
            }
            else
            {
                // The device is connected but not yet to CK. While the state is ContactingVorlix
                // the timer calls UpdateState again, so this branch repeats until the connection
                // is there or the device turns Unresponsive.
                if (previous == ContactingVorlix || previous == BusyCaching)
                {
                    RD_DEBUG(QStringLiteral("Schedule 'onTimerWaitOnStateChange' timer after %1 msecs.")
                                 .arg(iTimings.waitOnStateChangeMs));
                    waitOnStateChange(iTimings.waitOnStateChangeMs);
                    tail = previous == BusyCaching;
                }
                result = previous;
            }
        }
        else if (previous == DeviceInRebootMode)
            result = previous;
        else
        {
            result = ItemsToInstall;
            RD_DEBUG(QStringLiteral("State is ItemsToInstall"));
            deviceState = Dizidov;
        }
    }
    else if (iNewItemsCount > 0)
    {
        result = NewItemsAvailable;
        RD_DEBUG(QStringLiteral("state changed to %1").arg(ApplicationStateToString(result)));
    }
    else if (previous == BusyAutoCaching && cacheDone)
    {
        RD_DEBUG(QStringLiteral("state was BusyAutoCaching and all downloads complete"));
        // The count makes later derivations take the branch for new items, since BusyAutoCaching
        // is no longer the previous state by then. It also keeps RefreshApplicationState from
        // asking the server.
        iNewItemsCount = 1;
        result = NewItemsAvailable;
    }
    else if (beta || regular)
    {
        // Cancelling puts off only beta and regular updates; a critical one was taken by an
        // earlier branch that does not look at aUpdateCancelled.
        result = aUpdateCancelled ? DeviceIsUpToDate : UpdateAvailable;
        RD_DEBUG(QStringLiteral("override update %1 state changed to %2")
                     .arg(Bit(aUpdateCancelled))
                     .arg(ApplicationStateToString(result)));
    }
    else if (previous == BusyCaching && cacheDone)
    {
        result = DeviceIsUpToDate;
        RD_DEBUG(QStringLiteral("No jobs waiting on ODS, state is DeviceIsUpToDate"));
    }
    else if (previous == InstallFailedToStart)
    {
        result = previous;
        deviceState = Unresponsive;
        RD_DEBUG(QStringLiteral("Device is not able to start the installation"));
    }
    else if (previous == UnknownState || previous == ContactingVorlix || previous == InternetReconnected)
    {
        RD_DEBUG(QStringLiteral("old state is %1").arg(ApplicationStateToString(previous)));
        // Without a known device there is nothing to ask the server about, and
        // CheckApplicationStatus sends nothing in this state. With a known device UnknownState
        // stays, while the other two states end as DeviceIsUpToDate.
        if (!m || muid.isEmpty())
        {
            result = NoLastDizidovedDevice;
            deviceState = Dizidov;
            RD_DEBUG(QStringLiteral("state changed to %1").arg(ApplicationStateToString(result)));
        }
        else if (previous == UnknownState)
            result = previous;
        else
        {
            result = DeviceIsUpToDate;
            RD_DEBUG(QStringLiteral("state changed to %1").arg(ApplicationStateToString(result)));
        }
    }
    else if (previous == BusyCaching)
    {
        RD_DEBUG(QStringLiteral("old state is %1").arg(ApplicationStateToString(previous)));
        // The cache is neither done nor busy here. BusyCaching stays as long as items for this
        // device are in the cache, or when there is no device manager to judge by.
        if (!m || (iDownloadCache && iDownloadCache->HasCachedItemForDevice(muid)))
        {
            result = BusyCaching;
            tail = true;
        }
        else
        {
            RD_DEBUG(QStringLiteral("No items in the cache for PND %1, state is DeviceIsUpToDate").arg(muid));
            result = DeviceIsUpToDate;
        }
    }
    else
    {
        RD_DEBUG(QStringLiteral("old state is %1").arg(ApplicationStateToString(previous)));
        result = previous;
    }

    if (tail)
    {
        result = BusyCaching;
        // The thread is switched on only if it is not caching yet and the cache is busy for this
        // very device; BusyCaching alone is not enough.
        if (iThread && !iThread->IsCaching() && m && iDownloadCache && iDownloadCache->IsBusy(muid))
        {
            RD_DEBUG(QStringLiteral("setting status thread to cache"));
            iThread->SetIsCaching(true);
        }
    }

    // A device declared unresponsive is not taken back by a derivation (the
    // cache ready, a refresh): its device state stays until it answers again,
    // and where the derivation would wait for its next word (UnknownState)
    // it is shown as not answering.
    if (IsDeviceDeclared())
    {
        // A derived Disconnected is let through; any other derived state gives way to the device's
        // own.
        if (deviceState != Disconnected && deviceState != m->State())
        {
            RD_DEBUG(QStringLiteral("The device is declared unresponsive, its state stays %1")
                         .arg(DeviceStateToString(m->State())));
            deviceState = m->State();
        }
        if (result == UnknownState)
            result = DeviceNotResponsing;
    }

    // The application state goes first: the keep rules in SetState read the device's state, and
    // they are meant to see it before SetDeviceState passes on the derived one.
    SetStateAndCancelStatus(result);
    SetDeviceState(deviceState, true);
}

void CaretakerManager::StopWaitOnStateChangeTimer()
{
    if (!iWaitOnStateChangeTimer)
        return;
    RD_TRACE(QStringLiteral("Stopping timer"));
    DropTimer(iWaitOnStateChangeTimer, this);
}

void CaretakerManager::onTimerWaitOnStateChange()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Clears the field before UpdateState runs, which may start the next wait.
    StopWaitOnStateChangeTimer();
    NavUnitManager* const m = iDeviceManager;
    if (iState == ContactingVorlix)
    {
        if (m && !m->IsDizidovedToCK() && iJobsWaitingOnODS)
        {
            if (m->State() == Unresponsive)
            {
                RD_TRACE(QStringLiteral("Device manager is unresponsive and jobs are waiting on ODS"));
                SetState(InstallFailed);
            }
            else
            {
                RD_TRACE(QStringLiteral("Device manager is responsive"));
                UpdateState(false);
            }
        }
        else
        {
            RD_TRACE(QStringLiteral("Clear the pending requests"));
            // Drops all four request bits, which end the hold in step B. If that leaves nothing
            // pending, ClearRequests derives the state itself; if nothing was pending before,
            // nothing happens.
            ClearRequests(15);
        }
    }
    else if (iState == WaitOnStartInstall && m && m->State() == WaitOnInstall)
    {
        RD_TRACE(QStringLiteral("checking application status"));
        // In WaitOnStartInstall this call sends no request and only marks a trigger as pending.
        // The round is counted in iRetryCount, the same counter that limits the waiting in
        // UpdateState.
        CheckApplicationStatus();
        ++iRetryCount;
    }
}

// Asks the server again unless jobs or new items already decide the state. Pending requests or a
// busy device put the question off by a timer that comes back here; a missing device does not.
void CaretakerManager::RefreshApplicationState()
{
    if (iJobsWaitingOnODS)
    {
        RD_INFO(QStringLiteral("jobs waiting => exit"));
        return;
    }
    if (iNewItemsCount != 0)
    {
        RD_INFO(QStringLiteral("new items => exit"));
        return;
    }
    bool wait = false;
    if (PendingRequests())
    {
        RD_INFO(QStringLiteral("wait on pending requests"));
        wait = true;
    }
    else if (iDeviceManager && iDeviceManager->IsBusy())
    {
        RD_INFO(QStringLiteral("device busy"));
        wait = true;
    }
    else if (!iDeviceManager)
        RD_INFO(QStringLiteral("no device"));
    if (wait)
    {
        RD_INFO(QStringLiteral("create timer to wait"));
        RegisteredTimer::singleShot(iTimings.refreshApplicationStateMs, this, SLOT(onRefreshApplicationState()));
        return;
    }
    RD_INFO(QStringLiteral("make request"));
    CheckApplicationStatus();
}

void CaretakerManager::onRefreshApplicationState()
{
    RD_TRACE(QStringLiteral("Enter."));
    // The timer of RefreshApplicationState is not kept in a field, so it is found as the sender.
    // It is released with deleteLater because its own signal is still being delivered.
    if (auto* timer = qobject_cast<QTimer*>(sender()))
    {
        timer->stop();
        timer->deleteLater();
    }
    RefreshApplicationState();
}

void CaretakerManager::onRefreshApplicationStateAfterDeviceStatusChanged()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iDeviceStatusRefreshTimer)
        iDeviceStatusRefreshTimer->stop();
    bool busy = false;
    // Without a device manager the device counts as busy and the wait goes on, except in
    // ContactingVorlix, where the refresh is due regardless.
    if (iState != ContactingVorlix)
        busy = iDeviceManager ? iDeviceManager->IsBusy() : true;
    if (busy)
    {
        RD_TRACE(QStringLiteral("Device busy: do not refresh application state, restarting timer"));
        if (!iDeviceStatusRefreshTimer)
            iDeviceStatusRefreshTimer = RegisteredTimer::singleShot(
                iTimings.deviceStatusRefreshMs, this, SLOT(onRefreshApplicationStateAfterDeviceStatusChanged()));
        else
            iDeviceStatusRefreshTimer->start(iTimings.deviceStatusRefreshMs);
        return;
    }
    switch (iState)
    {
    // These states carry news the user should still see, so the refresh is skipped and not
    // postponed: the timer is dropped below as well.
    case CachingCancelled:
        RD_TRACE(QStringLiteral("Will not refresh application state as downloads have been cancelled"));
        break;
    case InstallInterrupted:
    case InstallFailed:
        RD_TRACE(QStringLiteral("Will not refresh application state as error is reported by PND"));
        break;
    case DeviceInRebootMode:
        RD_TRACE(QStringLiteral("Will not refresh application state as PND is rebooting"));
        break;
    default:
        if (iState == NewItemsAvailable)
            SetState(UnknownState);
        // RefreshApplicationState leaves at once while the count is not zero, so it has to be
        // cleared before the call.
        iNewItemsCount = 0;
        RD_TRACE(QStringLiteral("Device not busy: refresh application state or application state is ContactingVorlix"));
        RefreshApplicationState();
        break;
    }
    DropTimer(iDeviceStatusRefreshTimer, this);
}

// ---------------------------------------------------------------------------
// Pending server requests and the status check
// ---------------------------------------------------------------------------

bool CaretakerManager::PendingRequests() const
{
    RD_TRACE(QStringLiteral("Pending Requests %1").arg(iPendingRequests));
    // Only the low four bits count as pending here. With just bit 16 set this returns false, while
    // ClearRequests still sees a non-zero word and does not finish.
    return (iPendingRequests & 15) != 0;
}

void CaretakerManager::ClearRequests(int aRequests)
{
    // Without this exit, clearing an empty word would derive the state and send the trigger again
    // each time.
    if (iPendingRequests == 0)
        return;
    iPendingRequests &= ~aRequests;
    RD_DEBUG(QStringLiteral("clearing request %1, pending now %2").arg(aRequests).arg(iPendingRequests));
    // The work below waits for the last bit. From 5, clearing 4 leaves 1 and returns; clearing 1
    // then gives 0, and the state is derived, the display refreshed and the trigger sent, in that
    // order, so that the signal carries the new state.
    if (iPendingRequests != 0)
        return;
    UpdateState(false);
    emit updateUI(Device(), iState);
    SendTriggerToPND(false);
}

int CaretakerManager::StateRequests() const
{
    return 15;
}

// Decides whether the state requests may go out now. A running trigger timer or a busy phase only
// leaves iTriggerPending set for later, and the internet check sends the configuration request
// alone.
void CaretakerManager::CheckApplicationStatus()
{
    if (iState == NoLastDizidovedDevice)
    {
        RD_TRACE(QStringLiteral("No last connected device"));
        return;
    }
    if (iDeviceManager && iDeviceManager->IsDizidoved() && iTriggerPendingTimer)
    {
        RD_TRACE(QStringLiteral("Already waiting to send trigger"));
        iTriggerPending = true;
        return;
    }
    if (iState == CheckInternetDizidovion)
    {
        RD_DEBUG(QStringLiteral("Check internet connection"));
        SendConfigurationFeedRequest();
        return;
    }
    if (iState == BusyCaching || iState == WaitOnStartInstall || iState == BusyInstalling)
    {
        RD_DEBUG(QStringLiteral("Cannot send application state requests now"));
        iTriggerPending = true;
        return;
    }
    RD_DEBUG(QStringLiteral("Sending application state requests"));
    SendPeekAndNewItemsRequests(false);
    // Before the first check for automatic downloads the time is counted from iStartTime.
    const QDateTime last = iLastCheckForAutoDownloads.isValid() ? iLastCheckForAutoDownloads : iStartTime;
    RD_DEBUG(QStringLiteral("Last check for autodownloads %1").arg(last.toString()));
    // The random part adds less than half an hour, so that many programs do not ask at the same
    // moment. A check 85000 seconds ago with 1500 added gives 86500, which passes the limit of one
    // day (86400); 80000 cannot reach it. Without a valid time the sum stays far below.
    const qint64 seconds = (last.isValid() ? last.secsTo(CurrentTime()) : 0) + RandomNumber() % 1800;
    if (seconds >= 86400)
    {
        RD_DEBUG(QStringLiteral("Auto downloads has not been performed since %1").arg(seconds / 86400));
        SendAutomaticDownloadsRequests();
    }
}
