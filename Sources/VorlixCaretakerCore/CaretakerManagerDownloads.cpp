// Download-cache control of the core manager and the user's cancel.
#include "CaretakerManager.h"

#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "Log.h"
#include "NavUnitManager.h"
#include "ProductTable.h"
#include "RegisteredTimer.h"
#include "StatusThread.h"

#include <QTimer>

namespace
{
// The in-dash device group (DeviceManagerId).
constexpr unsigned long kInDash = ProductTable::kInDash;

// Turns a boolean into the text 1 or 0 so that it can fill a placeholder in the log messages
// below.
QString Flag(bool aValue)
{
    return aValue ? QStringLiteral("1") : QStringLiteral("0");
}
}

// --- download-cache control and the user's cancel -------------------------------

void CaretakerManager::onRequestCancelDownload()
{
    RequestCancelDownload(false);
}

// A request ends in one of three ways: a false result is emitted at once, the cache is suspended
// now, or the request is only remembered in iDelayedCancelDownload. aFromHello does not affect
// that choice; it is just handed on to SuspendCache.
void CaretakerManager::RequestCancelDownload(bool aFromHello)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!iDeviceManager) {
        // Nothing to negotiate with: the cancel cannot be done.
        RD_DEBUG(QStringLiteral("downloads cannot be cancelled without a device"));
        emit cancelDownloadsRequestSuccessful(false);
        return;
    }
    const DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    const QString muid = DeviceStatusInlineServer::GetMUID(iDeviceManager->Device());
    // A missing cache or missing status store counts the same as a device without cancel support,
    // so those cases fall through to the test of the device state further down.
    if (iDownloadCache && store && store->IsCancelDownloadsSupported(muid)) {
        if (iState == BusyCaching) {
            RD_DEBUG(QStringLiteral("suspending caching as user has cancelled the download"));
            // Set before SuspendCache, so that code reached from within that call already finds
            // the cancel marked as coming from the user.
            iCancelDownloadsStatus = RVL_GLOBALS::CDCancelFromUser;
            iDownloadCache->SuspendCache(RVL_GLOBALS::Cancelled, aFromHello);
        } else {
            RD_DEBUG(QStringLiteral("downloads cannot be cancelled because of application state %1").arg(ApplicationStateToString(iState)));
            emit cancelDownloadsRequestSuccessful(false);
        }
    } else if (iDeviceManager->Device().State() == Dizidoved) {
        RD_DEBUG(QStringLiteral("downloads cannot be cancelled because cached is disable or device does not support it %1"));
        emit cancelDownloadsRequestSuccessful(false);
    } else {
        RD_DEBUG(QStringLiteral("delaying the suspending caching as user has cancelled the download"));
        // No result signal is emitted on this path; the flag is the only trace the request leaves
        // here.
        iDelayedCancelDownload = true;
    }
}

// Reporting is switched off and the state updated before the trigger goes out; resuming comes last
// because it may hand control back to the cache.
void CaretakerManager::onCacheReady()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iThread)
        iThread->SetIsCaching(false);
    UpdateState(false);
    RD_TRACE(QStringLiteral("sending trigger to pnd"));
    SendTriggerToPND(false);
    ResumeCaching();
}

// Works as a poll: while requests are pending it arms a one-shot timer whose slot calls this
// method again, and every pass checks all the conditions afresh.
void CaretakerManager::ResumeCaching()
{
    // A null cache gives false here, so the early return below also covers the dereference of
    // iDownloadCache at the end.
    const bool suspended = iDownloadCache && iDownloadCache->IsSuspended();
    RD_DEBUG(QStringLiteral("resuming caching from suspended state %1").arg(Flag(suspended)));
    if (!suspended)
        return;
    if (PendingRequests()) {
        RD_DEBUG(QStringLiteral("Delaying resuming of caching"));
        RegisteredTimer::singleShot(iTimings.resumeCachingMs, this, SLOT(onTimeoutResumeCaching()));
        return;
    }
    if (!iDeviceManager) {
        // The device went away: its items wait for its return.
        RD_DEBUG(QStringLiteral("no device: caching stays suspended"));
        // Unlike the pending-requests case, no timer is armed here, so caching resumes only
        // through another call to this method.
        return;
    }
    RD_DEBUG(QStringLiteral("resuming caching"));
    iDownloadCache->ResumeCaching(iDeviceManager->MUID());
}

void CaretakerManager::onTimeoutResumeCaching()
{
    RD_TRACE(QStringLiteral("Enter."));
    // When the slot is called directly, sender() is null and the cast yields null, so the cleanup
    // is skipped but the resume is still tried.
    if (QTimer* timer = qobject_cast<QTimer*>(sender())) {
        timer->blockSignals(true);
        timer->disconnect();
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    ResumeCaching();
}

// The state taken on depends on who started the download: aAutoDownload true asks for
// BusyAutoCaching, false for BusyCaching. Status reporting is switched on only for the second
// kind, and only if the cache is busy for the current device.
void CaretakerManager::onCacheStarted(bool aAutoDownload)
{
    RD_TRACE(QStringLiteral("Enter."));
    const ApplicationState previous = iState;
    RD_DEBUG(QStringLiteral("old Application State is: %1").arg(ApplicationStateToString(previous)));
    if (iThread && iDeviceManager && iDownloadCache && iDownloadCache->IsBusy(iDeviceManager->MUID()) && !aAutoDownload) {
        RD_DEBUG(QStringLiteral("switch on reporting of downloads status"));
        iThread->SetIsCaching(true);
    }
    // An install that is waiting or running keeps its state when caching starts alongside it;
    // UpdateState still runs afterwards.
    if (previous != WaitOnStartInstall && previous != BusyInstalling) {
        RD_DEBUG(QStringLiteral("auto downloading: %1").arg(Flag(aAutoDownload)));
        SetStateAndCancelStatus(aAutoDownload ? BusyAutoCaching : BusyCaching);
    }
    UpdateState(false);
}

// Handles two cases by the state on entry: interrupted caching may be retried on a timer, while
// other states become InstallInterrupted. If the state is already DownLoadCacheInterrupted or
// PausedDownloads, nothing changes.
void CaretakerManager::onDownloadsInterrupted()
{
    RD_TRACE(QStringLiteral("Enter."));
    RD_DEBUG(QStringLiteral("Application State: %1").arg(ApplicationStateToString(iState)));
    // Kept as a copy because SetState below changes iState, while the branches must be chosen by
    // the state on entry.
    const ApplicationState entered = iState;
    if (entered == BusyCaching || entered == BusyAutoCaching) {
        SetState(DownLoadCacheInterrupted);
        if (iThread) {
            RD_DEBUG(QStringLiteral("switch off reporting of downloads status"));
            iThread->SetIsCaching(false);
        }
        // Limits retries in a row. Counts 0 to 7 each arm a timer and add one, giving eight
        // retries; the next interruption finds 8, resets the count to 0 and arms nothing.
        if (iRetryCount > 7) {
            iRetryCount = 0;
        } else if (iState == BusyCaching || iState == WaitOnStartInstall || iState == BusyInstalling || iStopped) {
            // The condition above reads iState again after SetState, not the entry copy, so it
            // judges the state now in force; a stopped manager also ends the retries here.
            iRetryCount = 0;
        } else {
            ++iRetryCount;
            RegisteredTimer::singleShot(iTimings.interruptedRetryMs, this, SLOT(onTimerDiscovery()));
        }
    } else if (entered != DownLoadCacheInterrupted && entered != PausedDownloads) {
        // Clearing this flag also makes DownloadActive() return false, whatever the cache or
        // device is doing.
        iJobsWaitingOnODS = false;
        iNewItemsCount = 0;
        RD_DEBUG(QStringLiteral("Application State: %1, iNewItemsCount: %2, iJobsWaitingOnODS: %3")
                     .arg(ApplicationStateToString(iState))
                     .arg(iNewItemsCount)
                     .arg(Flag(iJobsWaitingOnODS)));
        SetState(InstallInterrupted);
    }
}

void CaretakerManager::onDownloadsPaused()
{
    RD_TRACE(QStringLiteral("Enter."));
    SetState(PausedDownloads);
}

void CaretakerManager::onDownloadsResume()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iDeviceManager)
        emit downloadsResume(iDeviceManager->MUID());
}

// Shares ResetInterval with onProgressStart; the second argument, true here and false there, tells
// the two intervals apart.
void CaretakerManager::onStatusStart(int aInterval)
{
    if (iThread)
        iThread->ResetInterval(aInterval, true);
}

void CaretakerManager::onProgressStart(int aInterval)
{
    if (iThread)
        iThread->ResetInterval(aInterval, false);
}

void CaretakerManager::onBrowserDizidoved()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iDeviceManager) {
        if (iDeviceManager->DeviceManagerId() == kInDash)
            emit updateUI(iDeviceManager->Device(), iState);
        SendDeviceStateChanged(iDeviceManager->Device());
    }
    // Both flags are set even without a device; only the notifications above depend on one.
    iLaunchBrowser = true;
    iBrowserDizidoved = true;
}

void CaretakerManager::onBrowserDisconnected()
{
    // iLaunchBrowser is left as it was; SetLaunchBrowser can change it separately.
    iBrowserDizidoved = false;
}

void CaretakerManager::SetLaunchBrowser(bool aLaunch)
{
    iLaunchBrowser = aLaunch;
}

void CaretakerManager::ResetCacheTypeToPND()
{
    if (iDownloadCache && iDeviceManager) {
        RD_TRACE(QStringLiteral("Changing completed cache items to type to PND"));
        iDownloadCache->ResetCacheTypeToPND(iDeviceManager->MUID());
    } else {
        RD_TRACE(QStringLiteral("Cannot change cache type to PND as Cache is not enabled"));
    }
}

QString CaretakerManager::CancelDownloadsStatusToString(RVL_GLOBALS::CancelDownloadsStatus aStatus) const
{
    switch (aStatus) {
    case RVL_GLOBALS::CDNone:
        return QStringLiteral("CD: none");
    case RVL_GLOBALS::CDCancelFromUser:
        return QStringLiteral("CD: cancel from user");
    case RVL_GLOBALS::CDDeviceRequest:
        return QStringLiteral("CD: device request");
    case RVL_GLOBALS::CDDeviceRequestSent:
        return QStringLiteral("CD: device request sent");
    case RVL_GLOBALS::CDDeviceConfirmed:
        return QStringLiteral("CD: device confirmed");
    case RVL_GLOBALS::CDDeviceDenied:
        return QStringLiteral("CD: device denied");
    case RVL_GLOBALS::CDDone:
        return QStringLiteral("CD: done");
    }
    // Reached only by a value that matches none of the cases. With no default label, a compiler
    // can warn when a new enumerator is not handled above.
    return QStringLiteral("CD: Unknown status");
}

// iJobsWaitingOnODS acts as a gate: while it is false, neither cache nor device is asked. Once it
// is true, a busy cache or an installing device is enough.
bool CaretakerManager::DownloadActive()
{
    bool active = false;
    if (iJobsWaitingOnODS) {
        active = (iDownloadCache && iDownloadCache->IsBusy(QString()))
                 || (iDeviceManager && iDeviceManager->Device().IsInstalling());
    }
    RD_DEBUG(QStringLiteral("Download active: %1").arg(Flag(active)));
    return active;
}

int CaretakerManager::StatusErrorCode()
{
    // With no device manager to ask, the fixed value 10000 is returned instead.
    return iDeviceManager ? iDeviceManager->StatusErrorCode() : 10000;
}
