/*
 * Decides for each requested state whether it is shown at once or after a quiet period.
 * DelayUpdateUI records the request, drops a running timer, and either answers true or, if there
 * is something to wait for, starts a new timer; when that fires, onStateChange emits the latest
 * state. iTimer holds at most one timer at a time. On an answer of true no signal is sent, so the
 * caller has to show the state itself.
 */
#include "ChangeApplicationState.h"

#include "Log.h"
#include "RegisteredTimer.h"

ChangeApplicationState::ChangeApplicationState(QObject* aParent)
    : ChangeApplicationState(aParent, Delays())
{
}

ChangeApplicationState::ChangeApplicationState(QObject* aParent, Delays aDelays)
    : QObject(aParent)
    , iDelays(aDelays)
{
}

ChangeApplicationState::~ChangeApplicationState()
{
    StopTimer();
}

bool ChangeApplicationState::IsImmediate(ApplicationState aState)
{
    switch (aState) {
    case UpdateAvailable:
    case CriticalUpdateAvailable:
    case NoLastDizidovedDevice:
    case NewItemsAvailable:
    case WaitOnStartInstall:
    case InstallFailedToStart:
    case BusyInstalling:
    case BusyCaching:
    case BusyCachingNoDiskSpace:
    case CheckInternetDizidovion:
    case DownLoadCacheInterrupted:
    case InstallInterrupted:
    case InstallCompleted:
    case InstallFailed:
    case ApplicationError:
    case DeviceInRebootMode:
        return true;
    default:
        return false;
    }
}

// Clearing iTimer makes a second call do nothing and lets IsTimerPending answer false.
void ChangeApplicationState::StopTimer()
{
    if (!iTimer)
        return;
    iTimer->stop();
    RegisteredTimer::CleanupTimer(iTimer, this);
    iTimer = nullptr;
}

bool ChangeApplicationState::DelayUpdateUI(ApplicationState aState)
{
    const QByteArray function = Log::ClassFunction(this, "DelayUpdateUI");
    iPreviousState = iLatestState;
    iLatestState = aState;
    RD_DEBUG_AS(function.constData(), QStringLiteral("old State: %1, new State: %2")
                                          .arg(CaretakerManager::ApplicationStateToString(iPreviousState),
                                               CaretakerManager::ApplicationStateToString(aState)));
    bool wasActive = false;
    if (iTimer) {
        wasActive = iTimer->isActive();
        StopTimer();
    }
    const bool changed = aState != iPreviousState;
    if ((iPreviousState == kNoState || IsImmediate(aState)) && changed) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("updating state for State: %1")
                                              .arg(CaretakerManager::ApplicationStateToString(aState)));
        return true;
    }
    // A repeat of the latest state while its timer was running lands here too and starts the full
    // delay anew; a repeat with no timer running starts nothing.
    if (wasActive || changed) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("Delaying state change for State: %1")
                                              .arg(CaretakerManager::ApplicationStateToString(aState)));
        const int delay = aState == UnknownState || aState == ContactingVorlix ? iDelays.longMs : iDelays.normalMs;
        iTimer = RegisteredTimer::singleShot(delay, this, SLOT(onStateChange()));
    }
    return false;
}

void ChangeApplicationState::onStateChange()
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onStateChange"),
                QStringLiteral("Updating UI for State: %1").arg(CaretakerManager::ApplicationStateToString(iLatestState)));
    // The timer goes before the signal: a slot may call DelayUpdateUI and start a new one, which a
    // later StopTimer would cancel.
    StopTimer();
    emit stateChanged(iLatestState);
}
