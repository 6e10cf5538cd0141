// Device session and application states of the core manager: the application
// state and its derivation, the pending-request bits and the status check,
// device arrival, poll and removal, the device manager's creation and wiring,
// the hello, the install trigger, job status and install outcome, the device
// state, the device name and the last-connected-device settings.
#include "CaretakerManager.h"

#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CachedItem.h"
#include "CheckInternetRequest.h"
#include "CheckVorlixAppsRunning.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "ErrorReporter.h"
#include "JobStatus.h"
#include "Logger.h"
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

namespace
{
const char* const kLastDeviceGroup = "LastDizidovedDevice";
const unsigned long kGroupMassStorage = 0x0001;
const unsigned long kGroupInDash = 0x1000;
const unsigned long kGroupLink = 0x564C;
const unsigned long kProductLink4 = 0x5456;
const unsigned long kGroupLinkV5 = 0x5A01;
const unsigned long kGroupLinkV6 = 0x5A05;
const int kDetectionPollLimit = 36;      // the 38th step (count 37) gives up
const int kDhcpRenewals = 3;             // the 4th request declares the device unresponsive
const int kWaitingStateSeconds = 21;     // a device "waiting" this long has stopped its install
const int kQuotedTextLimit = 2048;       // characters of an outside document quoted in a log line
const int kDeviceNameLimit = 128;        // characters kept of a device name
const char* const kUpdateRetryTimerName = "applicationUpdateRetryTimer";

QString ToQString(const std::wstring& aText)
{
    return QString::fromStdWString(aText);
}

int Bit(bool aValue)
{
    return aValue ? 1 : 0;
}

bool IsNetworkGroup(unsigned long aGroup)
{
    return aGroup == kGroupLink || aGroup == kGroupLinkV5 || aGroup == kGroupLinkV6;
}

// An outside document or body as a log line or error report quotes it: read
// up to its first NUL, tokens redacted, cut to a bounded length.
QString Quoted(const QByteArray& aBytes)
{
    QString text = LogRedaction::XmlTokens(aBytes);
    if (text.size() > kQuotedTextLimit)
        text = text.left(kQuotedTextLimit) + QStringLiteral("...(%1 characters)").arg(text.size());
    return text;
}

// Stops a timer member, hands it to its parent's clean-up and forgets it.
template <class T>
void DropTimer(T*& aTimer, QObject* aParent)
{
    if (!aTimer)
        return;
    aTimer->blockSignals(true);
    aTimer->stop();
    RegisteredTimer::CleanupTimer(aTimer, aParent);
    aTimer = nullptr;
}
} // namespace

// ---------------------------------------------------------------------------
// Application states and status texts
// ---------------------------------------------------------------------------

void CaretakerManager::SetState(ApplicationState aState)
{
    RD_TRACE(QStringLiteral("Enter."));
    const ApplicationState previous = iState;
    // A critical update is left only for the internet check, the internet
    // check only for the reconnection.
    if ((previous == CriticalUpdateAvailable && aState != CheckInternetDizidovion)
        || (previous == CheckInternetDizidovion && aState != InternetReconnected))
        return;

    if (aState != DeviceIsUpToDate && aState != InstallCompleted && iDeviceManager
        && iDeviceManager->DeviceManagerId() == kGroupInDash)
        iDeviceManager->StopPcmi();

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

    if (result == previous && !iMessageAreaTextChanged)
        return;
    iMessageAreaTextChanged = false;
    if (result == InstallCompleted && previous == BusyInstalling)
    {
        RD_DEBUG(QStringLiteral("reset cache type"));
        ResetCacheTypeToPND();
    }
    iState = result;
    if (result != WaitOnStartInstall && iInstallStartTimer && iInstallStartTimer->isActive())
        DropTimer(iInstallStartTimer, this);
    emit applicationStateChanged(result);
    RD_TRACE(QStringLiteral("emit applicationStateChanged done."));
}

void CaretakerManager::SetStateAndCancelStatus(ApplicationState aState)
{
    RD_TRACE(QStringLiteral("Enter."));
    SetState(aState);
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
    iMessageAreaTextChanged = aText != iMessageAreaText;
    iMessageAreaText = aText;
    emit messageAreaTextChanged(iMessageAreaText);
}

// ---------------------------------------------------------------------------
// Deriving the application state
// ---------------------------------------------------------------------------

void CaretakerManager::UpdateState(bool aUpdateCancelled)
{
    NavUnitManager* const m = iDeviceManager;
    DeviceState deviceState = m ? m->State() : Disconnected;
    const QString muid = m ? m->MUID() : QString();
    ApplicationState previous = iState;
    const bool pending = PendingRequests();
    RD_TRACE(QStringLiteral("jobs waiting on ods: %1").arg(Bit(iJobsWaitingOnODS)));
    RD_DEBUG(QStringLiteral("Application state is %1").arg(ApplicationStateToString(previous)));

    // Step A: the cache and the application update.
    bool cacheDone = false;
    bool cacheBusy = false;
    bool critical = false;
    bool beta = false;
    bool regular = false;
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
            if (retry && retry->isActive())
                return;
            if (!retry)
            {
                retry = new RegisteredTimer(this);
                retry->setObjectName(QLatin1String(kUpdateRetryTimerName));
                connect(retry, SIGNAL(timeout()), this, SLOT(onRetryApplicationUpdate()));
            }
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
        if (iDownloadCache->IsBusy(QString()))
        {
            RD_DEBUG(QStringLiteral("Still caching"));
            cacheBusy = true;
        }
    }
    else if (iJobsWaitingOnODS || (iUpdater && iUpdater->IsUpdateAvailable()))
    {
        RD_DEBUG(QStringLiteral("State is BusyCachingNoDiskSpace"));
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
    bool tail = false;
    auto waitOnStateChange = [&](int aDelay) {
        StopWaitOnStateChangeTimer();
        iWaitOnStateChangeTimer = RegisteredTimer::singleShot(aDelay, this, SLOT(onTimerWaitOnStateChange()));
    };

    // Step B: states that hold.
    if (previous == BusyCachingNoDiskSpace || previous == WaitOnStartInstall || previous == BusyInstalling
        || previous == CheckInternetDizidovion || previous == CriticalUpdateAvailable || pending
        || (previous == BusyCaching && !cacheDone && cacheBusy))
    {
        RD_DEBUG(QStringLiteral("keeping state is %1").arg(ApplicationStateToString(previous)));
        result = previous;
        tail = previous == BusyCaching;
    }
    // Step C: still caching.
    else if (cacheBusy)
    {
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
        iNewItemsCount = 1;
        result = NewItemsAvailable;
    }
    else if (beta || regular)
    {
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
        if (iThread && !iThread->IsCaching() && m && iDownloadCache && iDownloadCache->IsBusy(muid))
        {
            RD_DEBUG(QStringLiteral("setting status thread to cache"));
            iThread->SetIsCaching(true);
        }
    }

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
            ClearRequests(15);
        }
    }
    else if (iState == WaitOnStartInstall && m && m->State() == WaitOnInstall)
    {
        RD_TRACE(QStringLiteral("checking application status"));
        CheckApplicationStatus();
        ++iRetryCount;
    }
}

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
    return (iPendingRequests & 15) != 0;
}

void CaretakerManager::ClearRequests(int aRequests)
{
    if (iPendingRequests == 0)
        return;
    iPendingRequests &= ~aRequests;
    RD_DEBUG(QStringLiteral("clearing request %1, pending now %2").arg(aRequests).arg(iPendingRequests));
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
    const QDateTime last = iLastCheckForAutoDownloads.isValid() ? iLastCheckForAutoDownloads : iStartTime;
    RD_DEBUG(QStringLiteral("Last check for autodownloads %1").arg(last.toString()));
    const qint64 seconds = (last.isValid() ? last.secsTo(CurrentTime()) : 0) + RandomNumber() % 1800;
    if (seconds >= 86400)
    {
        RD_DEBUG(QStringLiteral("Auto downloads has not been performed since %1").arg(seconds / 86400));
        SendAutomaticDownloadsRequests();
    }
}

// ---------------------------------------------------------------------------
// Device arrival, polling and removal
// ---------------------------------------------------------------------------

bool CaretakerManager::IsDeviceReady() const
{
    return iDeviceManager && iDeviceManager->IsDeviceReady();
}

bool CaretakerManager::CheckForPossiblePNDInterface() const
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    RD_DEBUG(QStringLiteral("The no. of network interfaces are: %1").arg(interfaces.size()));
    for (const QNetworkInterface& networkInterface : interfaces)
    {
        const auto flags = networkInterface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        RD_DEBUG(QStringLiteral("name: %1 mac address:%2")
                     .arg(networkInterface.name(), networkInterface.hardwareAddress()));
        for (const QNetworkAddressEntry& entry : networkInterface.addressEntries())
        {
            RD_DEBUG(QStringLiteral("ip: %1 mask:%2").arg(entry.ip().toString(), entry.netmask().toString()));
            if (entry.ip().toString().startsWith(QLatin1String("169.254")))
                return true;
        }
    }
    return false;
}

void CaretakerManager::onDeviceArrival(const DeviceNav& aDevice)
{
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    const QString newMUID = ToQString(aDevice.MUID());
    RD_INFO(QStringLiteral("MUID: ") + newMUID);
    const DeviceNav& current = Device();
    const QString oldMUID = ToQString(current.MUID());
    NavUnitManager* const m = iDeviceManager;
    RD_DEBUG(QStringLiteral("Old device: %1; new device: %2; old device connected: %3; %4 - %5 - %6 - %7 - %8.")
                 .arg(oldMUID, newMUID)
                 .arg(Bit(current.IsDizidoved()))
                 .arg(Bit(m && m->IsDizidoved()))
                 .arg(Bit(m && m->IsDizidovedToCK()))
                 .arg(Bit(m && m->IsDeviceDetected()))
                 .arg(Bit(m && m->IsDeviceReady()))
                 .arg(Bit(m && m->IsManagerBusy())));
    RD_INFO(QStringLiteral("New device IP %1. old device IP %2.")
                .arg(store->GetIPAddress(aDevice), store->GetIPAddress(current)));

    if (current.IsDizidoved() && oldMUID.compare(newMUID, Qt::CaseInsensitive) != 0)
    {
        const bool valid = NavUnitManager::IsValidMUID(newMUID);
        RD_DEBUG(QStringLiteral("Is New device muid %1 is valid %2").arg(newMUID).arg(Bit(valid)));
        if (valid || !m)
        {
            RD_INFO(QStringLiteral("New device connected. Keeping previously connected device."));
            return;
        }
        std::unique_ptr<DeviceNav> kept(current.Clone());
        RD_DEBUG(QStringLiteral("swapping current device with new"));
        m->UpdateDevice(aDevice);
        const bool detected = m->IsDeviceDetected();
        const bool ready = m->IsDeviceReady();
        RD_DEBUG(QStringLiteral("New device is detected %1 and is ready %2").arg(Bit(detected)).arg(Bit(ready)));
        if (detected && ready)
            RD_DEBUG(QStringLiteral("replacing current device"));
        else
        {
            RD_DEBUG(QStringLiteral("reverting device change"));
            m->UpdateDevice(*kept);
            RD_INFO(QStringLiteral("New device connected. Keeping previously connected device."));
            return;
        }
    }

    UpdateConfigurableURLS(newMUID);
    SetDevice(aDevice);

    QString value;
    if (iPreferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("Report500Error"), value))
    {
        RD_DEBUG(QStringLiteral("setting report 500 error %1 and for device %2").arg(value, newMUID));
        store->SetReport500Error(aDevice, IniFile::ToBool(value));
    }

    if (!iDetectionPolling && !IsDeviceReady())
    {
        RD_DEBUG(QStringLiteral("start onPollUnitDetection timer"));
        iDetectionPolling = true;
        iDetectionPollCount = 0;
        RegisteredTimer::singleShot(iTimings.detectionPollMs, this, SLOT(onPollUnitDetection()));
    }
}

void CaretakerManager::onPollUnitDetection()
{
    auto stopPolling = [this](bool aLog) {
        iDetectionPolling = false;
        iDetectionPollCount = 0;
        if (aLog)
            RD_DEBUG_AS("CaretakerManager::onPollUnitDetection",
                        QStringLiteral("reset the polling, so if we get a device arrival, polling will restart"));
    };
    if (auto* timer = qobject_cast<QTimer*>(sender()))
        RegisteredTimer::CleanupTimer(timer, this);

    NavUnitManager* const m = iDeviceManager;
    if (m && !m->IsDeviceReady() && m->IsDizidoved())
    {
        std::unique_ptr<DeviceNav> device(m->Device().Clone());
        const unsigned long productId = device->ProductId();
        if (device->DeviceInfo() == "incorrectservice")
        {
            RD_ERROR(0x0200007E, ErrorExtras::HexSecond(-1, int(productId)),
                     QStringLiteral("Unresponsive: Incorrect service returned"));
            SetDeviceState(Unresponsive, true);
            stopPolling(true);
        }
        if (iDetectionPollCount > kDetectionPollLimit)
        {
            const QString address = DeviceStatusInlineServer::GetInstance()->GetIPAddress(*device);
            const ErrorExtras extras =
                productId ? ErrorExtras::HexSecond(-1, int(productId)) : ErrorExtras::None();
            if (address.isEmpty())
                RD_ERROR(0x0200007A, extras, QStringLiteral("Unresponsive: Failed to connect to PND"));
            else if (address == QLatin1String("169.254.255.1"))
                RD_ERROR(0x0200007C, extras,
                         QStringLiteral("Unresponsive: Failed to connect to PND using correct IP %1").arg(address));
            else
                RD_ERROR(0x0200007B, extras,
                         QStringLiteral("Unresponsive: Failed to connect to PND using incorrect IP %1").arg(address));
            SetDeviceState(Unresponsive, true);
            stopPolling(true);
        }
        if (iDetectionPolling)
        {
            RD_DEBUG(QStringLiteral("Request a reset of the device controller"));
            emit resetUnitController();
            RD_TRACE(QStringLiteral("delay 5 sec"));
            RegisteredTimer::singleShot(iTimings.detectionPollMs, this, SLOT(onPollUnitDetection()));
        }
        ++iDetectionPollCount;
    }
    else if (m)
    {
        RD_DEBUG(QStringLiteral("Stop polling further: device is connected %1: device is ready %3")
                     .arg(Bit(m->IsDizidoved()))
                     .arg(Bit(m->IsDeviceReady())));
        stopPolling(true);
    }
    else
    {
        RD_DEBUG(QStringLiteral("Stop polling further: no device manager"));
        stopPolling(false);
    }
    RD_DEBUG(QStringLiteral("Device detection next poll %1").arg(iDetectionPollCount));
}

void CaretakerManager::onDeviceRemoval(const DeviceNav& aDevice)
{
    RD_DEBUG(QStringLiteral("MUID: %1").arg(ToQString(aDevice.MUID())));
    RD_DEBUG(QStringLiteral("Location Identifier: %1").arg(ToQString(aDevice.LocationIdentifier())));
    iDhcpRenewalCount = 0;

    const unsigned long group = NavUnitManager::DeviceGroup(aDevice);
    if ((group == kGroupMassStorage || group == kGroupInDash) && (iNav2MessageShown || iInDashV3MessageShown))
    {
        emit closeDeviceNotSupportedMessage();
        if (iNav2MessageShown)
            iNav2MessageShown = false;
        else
            iInDashV3MessageShown = false;
        return;
    }

    NavUnitManager* const m = iDeviceManager;
    if (iState == DeviceInRebootMode && m && aDevice.State() == Disconnected && m->State() == Rebooting
        && aDevice.DetectedSameDevice(Device()))
    {
        RD_INFO(QStringLiteral("Application state is rebooting and device is old device.Keeping rebooting state"));
        ClearRequests(7);
        m->StopDevice(false);
        return;
    }

    const DeviceNav& current = Device();
    RD_DEBUG(QStringLiteral("Current MUID: %1").arg(ToQString(current.MUID())));
    RD_DEBUG(QStringLiteral("Current Location Identifier: %1").arg(ToQString(current.LocationIdentifier())));
    if (!aDevice.DetectedSameDevice(current) && m)
    {
        RD_INFO(QStringLiteral("Current device is still connected."));
        return;
    }
    RD_DEBUG(QStringLiteral("Detected the same device: new: %1, %2; old: %3, %4")
                 .arg(ToQString(aDevice.MUID()), ToQString(aDevice.Path()), ToQString(current.MUID()),
                      ToQString(current.Path())));
    QString muid = ToQString(current.MUID());
    unsigned long productId = aDevice.ProductId();
    if (muid.isEmpty())
    {
        muid = GetLastDizidovedDeviceMUID();
        productId = GetLastDizidovedDeviceProductId(aDevice.ProductId());
    }
    RD_TRACE(QStringLiteral("reset report 500 Error"));
    DeviceStatusInlineServer::GetInstance()->SetReport500Error(Device(), false);
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(muid, QString(), productId));
    if (record)
        SetDevice(*record);
}

void CaretakerManager::onRenewDHCPLease()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iDhcpRenewalCount < kDhcpRenewals)
    {
        ++iDhcpRenewalCount;
        emit renewDHCPLease();
    }
    else
        SetDeviceState(Unresponsive, true);
}

// ---------------------------------------------------------------------------
// Device-manager creation and wiring
// ---------------------------------------------------------------------------

void CaretakerManager::SetDevice(const DeviceNav& aDevice)
{
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    // 1. Identify the record.
    QString muid = ToQString(aDevice.MUID());
    InitialisedErrorReporter(muid);
    const bool valid = NavUnitManager::IsValidMUID(muid);
    const unsigned long group = NavUnitManager::DeviceGroup(aDevice);
    RD_INFO(QStringLiteral("MUID: %1").arg(muid));
    if (group == kGroupInDash || group == kGroupLinkV5 || group == kGroupLinkV6)
        RD_INFO(QStringLiteral("Path: %1").arg(ToQString(aDevice.Path())));
    RD_INFO(QStringLiteral("LocationIdentifier: %1").arg(ToQString(aDevice.LocationIdentifier())));

    // 2. A record without a valid MUID does not displace a connected device.
    if (!valid && iDeviceManager && iDeviceManager->IsDizidoved() && iDeviceManager->MUID() != muid
        && NavUnitManager::IsValidMUID(iDeviceManager->MUID()))
    {
        RD_DEBUG(QStringLiteral("Device ignored (invalid MUID)"));
        return;
    }

    // 3. The current device, unchanged or just talking.
    const QDateTime lastModified = store->GetLastModified(aDevice);
    if (!iNetworkAccess || (iDeviceManager && iDeviceManager->Device() == aDevice))
    {
        RD_DEBUG(QStringLiteral("is same device"));
        NavUnitManager* const m = iDeviceManager;
        if (iDeviceLastModified.isValid() && lastModified.isValid() && iDeviceLastModified == lastModified && m
            && m->IsDeviceReady() && m->IsDizidovedToCK() && !m->IsDeviceStopped())
        {
            RD_DEBUG(QStringLiteral("device not modified"));
            return;
        }
        if (m && m->IsDeviceReady() && m->IsDeviceDetected() && m->IsDizidovedToCK() && !m->IsDeviceStopped())
        {
            if (m->State() == Dizidoving)
                SetDeviceState(Dizidoved, true);
            RD_DEBUG(QStringLiteral("The same device, it is connected and 'ck/hello' parsed"));
            iDeviceLastModified = lastModified;
            return;
        }
        RD_DEBUG(QStringLiteral("The same device, try to restart communication with PND"));
    }

    // 4. Devices that get no manager.
    if (group == kGroupMassStorage)
    {
        RD_DEBUG(QStringLiteral("Device state: %1").arg(DeviceStateToString(aDevice.State())));
        if (!iNav2MessageShown && aDevice.IsDizidoved())
        {
            if (CheckVorlixAppsRunning::IsRunning(QStringLiteral("VorlixLODGERunner")))
                RD_DEBUG(QStringLiteral("mass-storage device and VLL is running"));
            else
            {
                iNav2MessageShown = true;
                RD_DEBUG(QStringLiteral("show message for mass-storage device"));
                emit showNav2DeviceMessage();
            }
        }
        RD_DEBUG(QStringLiteral("ignore mass-storage devices"));
        return;
    }
    if (group == kGroupInDash)
    {
        RD_DEBUG(QStringLiteral("Device state: %1").arg(DeviceStateToString(aDevice.State())));
        if (!iInDashV3MessageShown && aDevice.IsDizidoved()
            && CheckVorlixAppsRunning::IsRunning(QStringLiteral("BriskMediaDizidov")))
        {
            RD_DEBUG(QStringLiteral("in dash v3 device and BMC is running"));
            RD_DEBUG(QStringLiteral("ignore mass-storage devices"));
            return;
        }
    }

    // 5. The relay counters.
    PerfInfo::GetInstance()->SetMUID(aDevice.USBID().empty() ? QString() : muid);
    PerfInfo::GetInstance()->SetIPAddress(store->GetIPAddress(aDevice));

    // 6. Update the current manager or replace it.
    const bool sameDevice =
        iDeviceManager
        && (iDeviceManager->HasExceptionPending()
            || (iDeviceManager->Device().ProductId() == aDevice.ProductId()
                && (muid.isEmpty() || muid.compare(iDeviceManager->MUID(), Qt::CaseInsensitive) == 0)));
    if (!sameDevice)
    {
        RD_DEBUG(QStringLiteral("new device"));
        if (iState != BusyCaching)
        {
            iJobsWaitingOnODS = false;
            RD_DEBUG(QStringLiteral("resetting jobs waiting on ods: %1").arg(Bit(iJobsWaitingOnODS)));
        }
        iNewItemsCount = 0;
        iRescueModeOn = false;
        RD_DEBUG(QStringLiteral("Application State: %1, iNewItemsCount: %2")
                     .arg(ApplicationStateToString(iState))
                     .arg(iNewItemsCount));
        if (!muid.isEmpty() && iState != NoLastDizidovedDevice && iState != BusyCaching && iState != BusyAutoCaching)
            SetState(UnknownState);
        if (iDeviceManager)
        {
            NavUnitManager* old = iDeviceManager;
            if (iThread)
            {
                disconnect(iThread, nullptr, old, nullptr);
                disconnect(old, nullptr, iThread, nullptr);
            }
            old->SetState(aDevice.State());
            RD_DEBUG(QStringLiteral("New device, stopping old"));
            iDeviceManager = nullptr;
            // Parked before it is stopped, so that a goodbye() that comes at
            // once finds it. A manager parked earlier stays listed until its
            // own goodbye() or Stop, instead of being overwritten.
            NavUnitManager* const earlier = iOldDeviceManager;
            if (earlier)
                iRetiredDeviceManagers.append(earlier);
            iOldDeviceManager = old;
            if (old->StopDevice(true))
                RD_DEBUG(QStringLiteral("Deferring the deletion of the device manager"));
            else
            {
                RD_DEBUG(QStringLiteral("deleting the device manager"));
                if (iOldDeviceManager == old)
                {
                    iOldDeviceManager = earlier;
                    iRetiredDeviceManagers.removeAll(earlier);
                }
                ReleaseDeviceManager(old);
            }
        }
    }
    else
    {
        RD_INFO(QStringLiteral("Updating device, new state: %1, previous state: %2")
                    .arg(DeviceStateToString(aDevice.State()), DeviceStateToString(iDeviceManager->State())));
        iDeviceManager->UpdateDevice(aDevice);
    }
    iDeviceLastModified = lastModified;
    RD_DEBUG(QStringLiteral("Device modified: %1").arg(lastModified.toString()));

    // 7. A new manager from the group's plug-in, wired.
    bool created = false;
    if (!sameDevice)
    {
        NavUnitManager* manager = iFactory.deviceManager ? iFactory.deviceManager(aDevice, this) : nullptr;
        if (!manager)
        {
            RD_WARNING(QStringLiteral("DeviceManager failed to load for MUID: %1 Product Id:%2")
                           .arg(muid)
                           .arg(aDevice.ProductId()));
            muid.clear();
            emit failedToLoadDeviceManager();
        }
        else
        {
            iDeviceManager = manager;
            created = true;
            WireDeviceManager(manager);
        }
    }

    NavUnitManager* const m = iDeviceManager;
    if (muid.isEmpty())
    {
        // 8. The empty-MUID road.
        if (IsNetworkGroup(group) || (!aDevice.IsDizidoved() && iState != DeviceVLFSCorrupted))
        {
            SetDeviceState(Disconnected, false);
            if (iState != BusyCaching)
            {
                RD_TRACE(QStringLiteral("MUID empty so set no last connected device"));
                SetState(NoLastDizidovedDevice);
            }
        }
        else if (m && aDevice.IsDizidoved() && aDevice.State() != Broken)
        {
            if (group == kGroupInDash)
            {
                const QString last = GetLastDizidovedDeviceMUID();
                if (!last.isEmpty())
                {
                    store->SetRSID(last, GetLastDizidovedDeviceSetting(last, "RSID"));
                    muid = last;
                }
            }
            m->IdentifyDevice(muid, iPreferences);
        }
    }
    else if (m)
    {
        // 9. The MUID road.
        RD_INFO(QStringLiteral("MUID checkes out: %1").arg(Bit(valid)));
        QString forced;
        iPreferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("ForcedWaitOnMUID"), forced);
        bool nameHandled = false;
        if (valid && forced.compare(QLatin1String("true"), Qt::CaseInsensitive) != 0)
        {
            HandleNewMUID();
            nameHandled = true;
        }
        if (!m->IsDeviceDetected())
        {
            RD_DEBUG(QStringLiteral("IsDeviceDetected() false"));
            PerfInfo::GetInstance()->SetMUID(QString());
            if (!(m->DeviceManagerId() == kGroupInDash && m->State() == Broken))
                SetDeviceState(Disconnected, false);
            ClearRequests(7);
        }
        else if (iState == CriticalUpdateAvailable)
        {
            RD_DEBUG(QStringLiteral("IsDeviceDetected() true"));
            RD_INFO(QStringLiteral("Critical update available, stopping"));
            DisableFurtherServerRequests();
            if (m->DeviceManagerId() != kGroupInDash && m->IsDeviceReady())
            {
                RD_DEBUG(QStringLiteral("showing the desktop app to show critical update message"));
                HandleShowWebPage();
            }
        }
        else
        {
            RD_DEBUG(QStringLiteral("IsDeviceDetected() true"));
            SetDeviceState(nameHandled ? Dizidoving : WaitOnMUID, false);
            if (!m->IsDeviceReady())
                RD_DEBUG(QStringLiteral("IsDeviceReady() false"));
            else
            {
                RD_DEBUG(QStringLiteral("IsDeviceReady() true"));
                SetLastDizidovedDeviceMUID(muid);
                SetLastDizidovedDeviceProductId(m->DeviceManagerId());
                if (m->DeviceManagerId() == kGroupInDash)
                {
                    const QString vehicle = store->GetVehicleInfo(aDevice);
                    SetLastDizidovedDeviceSetting(muid, "RSID", store->GetRSID(muid));
                    SetLastDizidovedDeviceSetting(muid, "Brand", store->GetVehicleBrand(vehicle));
                    SetLastDizidovedDeviceSetting(muid, "OEM", store->GetVehicleOEM(vehicle));
                    SetLastDizidovedDeviceSetting(muid, "Model", store->GetVehicleModel(vehicle));
                }
                if (iNav2MessageShown)
                {
                    emit closeDeviceNotSupportedMessage();
                    iNav2MessageShown = false;
                }
                if (iInDashV3MessageShown)
                {
                    emit closeDeviceNotSupportedMessage();
                    iInDashV3MessageShown = false;
                }
                QString useProxy;
                iPreferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("UseProxyForPND"), useProxy);
                m->StartDevice(iNetworkAccess, useProxy == QLatin1String("true"),
                               (iCacheEnabled || m->DeviceManagerId() == kGroupInDash) ? iDownloadCache : nullptr,
                               iPreferences);
                if (m->DeviceManagerId() != kGroupInDash && nameHandled)
                    HandleShowWebPage();
                iLastDizidovionDate = CurrentTime();
                SetLastDizidovedDeviceSetting(muid, "LastDizidovionDate",
                                              QString::number(iLastDizidovionDate.toSecsSinceEpoch()));
            }
        }
        FollowDevice(aDevice);
    }

    // 12. A new, connected manager is no longer reported unresponsive.
    if (created && iDeviceManager && iDeviceManager->IsDizidoved())
        store->SetReportPNDUnresponsiveToStats(Device(), false);
}

void CaretakerManager::FollowDevice(const DeviceNav& aDevice)
{
    NavUnitManager* const m = iDeviceManager;
    if (!m)
        return;
    // 10. Report, and tell the poller whether the device is connected.
    SendDeviceStateChanged(m->Device());
    const bool connected = m->IsDizidoved();
    RD_DEBUG(QStringLiteral("Device is connected %1").arg(Bit(connected)));
    if (iThread)
    {
        const unsigned long group = NavUnitManager::DeviceGroup(aDevice);
        if ((group == kGroupLinkV5 || group == kGroupLinkV6)
            && !DeviceStatusInlineServer::GetInstance()->IsInRescueMode(aDevice))
            RD_DEBUG(QStringLiteral("status reporting disabled for Ostra/Varnell"));
        else
        {
            RD_DEBUG(QStringLiteral("Status thread update with connected state %1").arg(Bit(connected)));
            iThread->SetDeviceDizidoved(connected);
            iThread->SetReportStatusDisconnected(m->IsManagerBusy());
        }
    }
    if (connected)
        return;

    // 11. A disconnected device: stop it and put the application state right.
    const ApplicationState state = iState;
    ClearRequests(7);
    RD_DEBUG(QStringLiteral("device disconnected stopping device"));
    iDeviceEnvCompared = false;
    m->StopDevice(false);
    const bool busy = m->IsManagerBusy();
    switch (state)
    {
    case BusyInstalling:
        if (busy)
            emit updateUI(m->Device(), state);
        else
        {
            iJobsWaitingOnODS = false;
            iNewItemsCount = 0;
            RD_DEBUG(QStringLiteral("jobs waiting on ods: %1, new items: %2")
                         .arg(Bit(iJobsWaitingOnODS))
                         .arg(iNewItemsCount));
            SetState(iIsInstalledOK ? InstallCompleted : InstallInterrupted);
        }
        break;
    case WaitOnStartInstall:
        if (busy)
            emit updateUI(m->Device(), state);
        else
        {
            const DeviceState deviceState = m->State();
            RD_DEBUG(QStringLiteral("Resetting device state from %1 to %2 and application state to %3")
                         .arg(QStringLiteral("Disconnected"), DeviceStateToString(deviceState),
                              QStringLiteral("ItemsToInstall")));
            SetState(ItemsToInstall);
            if (deviceState != Disconnected)
                SetDeviceState(Disconnected, true);
        }
        break;
    case InstallFailedToStart:
    case DeviceNotResponsing:
    case DeviceVLFSCorrupted:
        SetState(UnknownState);
        break;
    case DeviceInRescueMode:
        SetState(iRescueModeOn && !iIsInstalledOK ? InstallInterrupted : UnknownState);
        iRescueModeOn = false;
        iIsInstalledOK = false;
        break;
    default:
        break;
    }
}

void CaretakerManager::WireDeviceManager(NavUnitManager* aManager)
{
    NavUnitManager* const m = aManager;
    connect(m, SIGNAL(hello()), this, SLOT(onSayHello()));
    connect(m, SIGNAL(goodbye()), this, SLOT(onDeviceManagerGoodbye()));
    connect(m, SIGNAL(helloResentToPND()), this, SLOT(onHelloResentToPND()));
    connect(m, SIGNAL(requestRestoreImage(const QString&)), this, SIGNAL(requestRestoreImage(const QString&)));
    connect(m, SIGNAL(trigger()), this, SLOT(onTrigger()));
    connect(m, SIGNAL(unresponsive(const DeviceState&)), this, SLOT(onDeviceNotResponding(const DeviceState&)));
    connect(m, SIGNAL(proxyStatus(const QByteArray&)), this, SLOT(onStatus(const QByteArray&)));
    connect(m, SIGNAL(identified(bool)), this, SLOT(onIdentified(bool)));
    connect(m, SIGNAL(resendTrigger()), this, SLOT(onResendTrigger()));
    connect(m, SIGNAL(requestRestartInstallation()), this, SIGNAL(requestRestartInstallation()));
    connect(m, &NavUnitManager::deviceCancelDownloadsResult, this, &CaretakerManager::onDeviceCancelDownloadsResult);
    connect(m, SIGNAL(renewDHCPLease()), this, SLOT(onRenewDHCPLease()));
    connect(m, SIGNAL(association(bool)), this, SIGNAL(association(bool)));
    connect(this, SIGNAL(deviceAssociate(const QString&)), m, SLOT(onAssociate(const QString&)));
    connect(m, SIGNAL(requestUserLogin()), this, SIGNAL(requestUserLogin()));
    connect(this, SIGNAL(authorizationTokenRecieved(const QByteArray&)), m,
            SLOT(onAuthorizationTokenRecieved(const QByteArray&)));
    connect(m, SIGNAL(authenticationSubstitutionTokenResponse(int, const QByteArray&)), this,
            SIGNAL(authenticationSubstitutionTokenResponse(int, const QByteArray&)));
    connect(this, SIGNAL(authenticationSubstitutionTokenRequest(const QByteArray&)), m,
            SLOT(onAuthenticationSubstitutionTokenRequest(const QByteArray&)));
    connect(m, SIGNAL(processedPrepareXML(bool)), this, SLOT(onProcessedPrepareXML(bool)));
    DeviceNav::RegisterMetaTypes();
    connect(m, SIGNAL(deviceStateChanged(const DeviceNav&)), this, SLOT(onDeviceStateChanged(const DeviceNav&)));
    connect(m, SIGNAL(pleaseReconnectDevice()), this, SLOT(onPleaseReconnectDevice()));
    connect(m, SIGNAL(deviceEnv(const QString&)), this, SLOT(onDeviceEnv(const QString&)));
    connect(m, SIGNAL(jobListPeek(const QString&)), this, SLOT(onCheckApplicationStatus(const QString&)));
}

void CaretakerManager::ReleaseDeviceManager(NavUnitManager* aManager)
{
    aManager->blockSignals(true);
    disconnect(aManager, nullptr, nullptr, nullptr);
    disconnect(this, nullptr, aManager, nullptr);
    if (iThread)
        disconnect(iThread, nullptr, aManager, nullptr);
    aManager->deleteLater();
}

void CaretakerManager::HandleNewMUID()
{
    if (!iDeviceManager)
        return;
    const QString muid = iDeviceManager->MUID();
    RD_TRACE(QStringLiteral("the muid is now %1").arg(muid));
    const QString name = GetLastDizidovedDeviceSetting(muid, "name");
    if (!name.isEmpty())
        iDeviceManager->SetName(name);
    else
        SendDeviceNameRequest(muid);
}

unsigned long CaretakerManager::DeviceManagerId() const
{
    return iDeviceManager ? iDeviceManager->DeviceManagerId() : DeviceNav::NoDevice().ProductId();
}

void CaretakerManager::StopDevice()
{
    if (iDeviceManager)
        iDeviceManager->StopDevice(true);
}

void CaretakerManager::SayGoodbyeToPND()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iDeviceManager && iDeviceManager->IsDizidoved() && iState != DeviceNotResponsing)
    {
        RD_INFO(QStringLiteral("device currently connected"));
        if (!iDeviceManager->StopDevice(true))
            emit goodbye();
        if (iThread)
        {
            RD_INFO(QStringLiteral("iThread, device not connected"));
            iThread->SetDeviceDizidoved(false);
        }
    }
    else
    {
        RD_DEBUG(QStringLiteral("About 'emit goodbye'"));
        emit goodbye();
    }
    RD_TRACE(QStringLiteral("Done."));
}

void CaretakerManager::onDeviceManagerGoodbye()
{
    RD_TRACE(QStringLiteral("Enter."));
    auto* sender = qobject_cast<NavUnitManager*>(QObject::sender());
    // The goodbye of a replaced manager releases that one; a manager retired
    // before it stays listed until its own goodbye or Stop.
    NavUnitManager* retired = nullptr;
    if (sender && sender != iDeviceManager)
    {
        if (sender == iOldDeviceManager)
        {
            retired = iOldDeviceManager;
            iOldDeviceManager = iRetiredDeviceManagers.isEmpty() ? nullptr : iRetiredDeviceManagers.takeLast();
        }
        else if (iRetiredDeviceManagers.removeAll(sender) > 0)
            retired = sender;
    }
    else if (!sender && iOldDeviceManager)
    {
        retired = iOldDeviceManager;
        iOldDeviceManager = iRetiredDeviceManagers.isEmpty() ? nullptr : iRetiredDeviceManagers.takeLast();
    }
    if (retired)
    {
        RD_INFO(QStringLiteral("It is now safe to delete the manager"));
        ReleaseDeviceManager(retired);
    }
    if (iThread)
        iThread->SetDeviceDizidoved(false);
    emit goodbye();
}

void CaretakerManager::ReleaseRetiredDeviceManagers()
{
    if (iOldDeviceManager)
        iRetiredDeviceManagers.append(iOldDeviceManager);
    iOldDeviceManager = nullptr;
    for (NavUnitManager* retired : qAsConst(iRetiredDeviceManagers))
        ReleaseDeviceManager(retired);
    iRetiredDeviceManagers.clear();
}

void CaretakerManager::onPleaseReconnectDevice()
{
    RD_INFO(QStringLiteral("Setting state to InstallInterrupted"));
    SetState(InstallInterrupted);
}

// ---------------------------------------------------------------------------
// Device hello
// ---------------------------------------------------------------------------

void CaretakerManager::onSayHello()
{
    NavUnitManager* const m = iDeviceManager;
    if (!m)
    {
        RD_TRACE(QStringLiteral("there is no device manager"));
        return;
    }
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    if (m->State() == WaitOnMUID)
    {
        HandleNewMUID();
        HandleShowWebPage();
    }
    const DeviceState initialState = m->Device().State();
    const unsigned long group = m->DeviceManagerId();
    bool reachable = true;
    if (IsNetworkGroup(group))
    {
        const QString address = store->GetIPAddress(m->Device());
        RD_TRACE(QStringLiteral("device IP %1").arg(address));
        reachable = address.startsWith(QLatin1String("169.254")) || address.startsWith(QLatin1String("127.0.0.1"));
    }
    RD_DEBUG(QStringLiteral("device is really connected %1").arg(Bit(reachable)));
    const QString muid = ToQString(m->Device().MUID());
    if (reachable && store->IsCancelDownloadsSupported(muid))
    {
        RD_DEBUG(QStringLiteral("Cache is enable %1").arg(Bit(iCacheEnabled)));
        if (!iDownloadCache || !iCacheEnabled)
        {
            RD_DEBUG(QStringLiteral("Disable cancel downloads support as caching is not enabled"));
            store->SetCancelDownloadsSupported(m->Device(), false);
        }
        if (iDelayedCancelDownload)
        {
            iDelayedCancelDownload = false;
            RequestCancelDownload(true);
        }
    }
    if (initialState != Uploading && reachable)
        SetDeviceState(Dizidoved, true);
    iRetryCount = 0;
    const ApplicationState state = iState;
    if (state == CheckInternetDizidovion || state == DownLoadCacheInterrupted)
    {
        RD_DEBUG(QStringLiteral("No internet connection, thus communication with PND is disabled"));
        return;
    }
    const bool rescue = store->IsInRescueMode(m->Device());
    if (iThread)
    {
        RD_DEBUG(QStringLiteral("reconnect status thread and device manager"));
        disconnect(iThread, nullptr, m, nullptr);
        disconnect(m, nullptr, iThread, nullptr);
        connect(iThread, SIGNAL(deviceStatusPing()), m, SLOT(onDeviceStatusPing()));
        connect(m, SIGNAL(status(const QByteArray&)), iThread, SLOT(onStatus(const QByteArray&)));
        connect(m, SIGNAL(progress(const QByteArray&)), iThread, SLOT(onStatus(const QByteArray&)));
        if (reachable)
        {
            if ((group == kGroupLinkV5 || group == kGroupLinkV6) && !rescue)
            {
                RD_TRACE(QStringLiteral("ostra/varnell device should not report progress"));
                iThread->SetDeviceDizidoved(false);
            }
            else
            {
                RD_TRACE(QStringLiteral("%1 devices should report progress").arg(ProductIDToString(group)));
                iThread->SetDeviceDizidoved(true);
            }
        }
    }
    if (reachable && rescue)
    {
        if (state != DeviceInRescueMode)
        {
            SetState(DeviceInRescueMode);
            if (group != kGroupLinkV5 && group != kGroupLinkV6)
                SetDeviceState(Installing, true);
            if (iThread)
            {
                iThread->SetIsInRescueMode(true);
                iIsInstalledOK = false;
            }
        }
    }
    else
    {
        UpdateState(false);
        if (state != ContactingVorlix)
        {
            RD_DEBUG(QStringLiteral("checking application status"));
            CheckApplicationStatus();
        }
    }
    if (reachable && iDeviceManager)
    {
        const QString version = store->PNDSoftwareVersion(muid);
        RD_DEBUG(QStringLiteral("the software version %1").arg(version));
        SetLastDizidovedDeviceSetting(muid, "SWVersion", version);
        RD_TRACE(QStringLiteral("sending trigger to pnd"));
        SendTriggerToPND(false);
    }
}

void CaretakerManager::onHelloResentToPND()
{
    if (iThread)
    {
        RD_TRACE(QStringLiteral("stopping the reporting of progress"));
        iThread->SetDeviceDizidoved(false);
    }
}

void CaretakerManager::onIdentified(bool aDetected)
{
    auto* source = qobject_cast<NavUnitManager*>(sender());
    if (!source)
        source = iDeviceManager;
    if (!source)
        return;
    std::unique_ptr<DeviceNav> device(source->Device().Clone());
    const QString muid = ToQString(device->MUID());
    const unsigned long group = source->DeviceManagerId();
    if (aDetected)
    {
        RD_INFO(QStringLiteral("Detected"));
        if (group != kGroupInDash)
            SetDevice(*device);
    }
    else if (device->State() == Broken && group == kGroupInDash)
    {
        RD_INFO(QStringLiteral("don't not report brokne InDashV3"));
        SetDeviceState(Disconnected, true);
    }
    else if (group != kGroupInDash)
    {
        const unsigned long fallback = iDeviceManager ? iDeviceManager->DeviceManagerId()
                                                      : DeviceNav::NoDevice().ProductId();
        std::unique_ptr<DeviceNav> record;
        if (!GetLastDizidovedDeviceSetting(muid, "name").isEmpty())
        {
            RD_INFO(QStringLiteral("Not detected, not broken and InDashV3"));
            record.reset(DeviceNavFactory::CreateDevice(GetLastDizidovedDeviceMUID(), QString(),
                                                        GetLastDizidovedDeviceProductId(fallback)));
        }
        else if (muid.isEmpty())
        {
            const QString last = GetLastDizidovedDeviceMUID();
            const unsigned long productId = GetLastDizidovedDeviceProductId(fallback);
            if (productId != 0 && !last.isEmpty())
            {
                RD_INFO(QStringLiteral("Not detected, reverting back to MUID %1, Product Id %2").arg(last).arg(productId));
                record.reset(DeviceNavFactory::CreateDevice(last, QString(), productId));
            }
            else
            {
                RD_INFO(QStringLiteral("There is no last connected device, use Ethernet device as default product id."));
                record.reset(DeviceNavFactory::CreateDevice(last, QString(), kGroupLink));
            }
        }
        if (record)
            SetDevice(*record);
    }
    SetDeviceState(Disconnected, true);
    RD_TRACE(QStringLiteral("Showing message about InDashV3 SD card"));
    iInDashV3MessageShown = aDetected;
    emit showInDashV3DeviceMessage();
}

// ---------------------------------------------------------------------------
// Install trigger
// ---------------------------------------------------------------------------

void CaretakerManager::SendTriggerToPND(bool aForce)
{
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
        RD_INFO(QStringLiteral("Already installing, no trigger sent to PND"));
        iTriggerPending = true;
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
    if ((iDownloadCache && iDownloadCache->IsBusy(m->MUID())) || state == BusyCaching)
        return;
    if (iThread)
        iThread->SetIsBlocked(true);
    RD_DEBUG(QStringLiteral("Send trigger to PND as we are not caching for device %1").arg(m->MUID()));
    bool cancelFlag = false;
    if (userCancelled)
    {
        iCancelDownloadsStatus = RVL_GLOBALS::CDDeviceRequest;
        cancelFlag = true;
    }
    else
        cancelFlag = iCancelDownloadsStatus == RVL_GLOBALS::CDDeviceRequest;
    m->SendTrigger(jobsFlag, cancelFlag);
}

void CaretakerManager::onTrigger()
{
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
    SendTriggerToPND(false);
}

void CaretakerManager::onExternalRequestTrigger()
{
    iTriggerNeedsJobs = false;
    RD_TRACE(QStringLiteral("Sending application state requests"));
    SendPeekAndNewItemsRequests(false);
}

// ---------------------------------------------------------------------------
// Device job status and install outcome
// ---------------------------------------------------------------------------

void CaretakerManager::onStatus(const QByteArray& aStatus)
{
    const ApplicationState state = iState;
    if (state == CriticalUpdateAvailable)
        return;
    const ProgressReport report(aStatus, state == BusyInstalling);
    const int kind = report.iType;
    if (!(kind == 4 || state == BusyCaching || state == CheckInternetDizidovion || state == DownLoadCacheInterrupted
          || state == InternetReconnected)
        || (state == BusyCaching && kind == 3))
        emit status(aStatus);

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
    if (state != BusyInstalling && iTriggerPending && !iTriggerNeedsJobs && jobProgress && connected
        && !report.iInProgress && !iJobsWaitingOnODS && iNewItemsCount == 0)
    {
        RD_TRACE(QStringLiteral("start extra check."));
        iTriggerPending = false;
        iTriggerNeedsJobs = true;
        RegisteredTimer::singleShot(iTimings.refreshApplicationStateMs, this, SLOT(onRefreshApplicationState()));
        return;
    }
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
    auto resetDeviceState = [&]() {
        if (state == WaitOnStartInstall || (iDeviceManager && iDeviceManager->Device().IsInstalling()))
            SetDeviceState(Dizidoved, true);
    };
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

    if (iThread && !iThread->IsBlocked())
    {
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
            if (w && report.iWaiting)
            {
                const QDateTime now = CurrentTime().toUTC();
                if (!iWaitingStateSince.isValid())
                {
                    iWaitingStateSince = now;
                    RD_DEBUG(QStringLiteral("PND switched to 'waiting' state: %1").arg(Quoted(aStatus)));
                    RD_DEBUG(QStringLiteral("Forcing a new trigger to PND"));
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
                    if (state == WaitOnStartInstall)
                        RegisteredTimer::singleShot(iTimings.installCompletedMs, this, SLOT(onTimerInstallCompleted()));
                    else
                        SetState(InstallCompleted);
                }
                resetDeviceState();
            }
        }
    }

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
    if (iState == WaitOnStartInstall)
    {
        iTriggerPending = true;
        RD_TRACE(QStringLiteral("Delay call to the update Service and ODS to after the device has finished installing"));
    }
    else if (!iDeviceStatusRefreshTimer)
        iDeviceStatusRefreshTimer = RegisteredTimer::singleShot(
            iTimings.deviceStatusRefreshMs, this, SLOT(onRefreshApplicationStateAfterDeviceStatusChanged()));
}

// ---------------------------------------------------------------------------
// Device state, unresponsive device and device exceptions
// ---------------------------------------------------------------------------

void CaretakerManager::SetDeviceState(DeviceState aState, bool aReport)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!iDeviceManager)
    {
        RD_TRACE(QStringLiteral("failed to set device state"));
        return;
    }
    if (aState == Disconnected || aState == Dizidoving)
    {
        RD_DEBUG(QStringLiteral("Resetting Trigger flags"));
        iTriggerNeedsJobs = false;
        iTriggerPending = false;
    }
    const DeviceState previous = iDeviceManager->State();
    if (aState == previous)
        return;
    RD_DEBUG(QStringLiteral("New state: %1, previous state: %2, report: %3")
                 .arg(DeviceStateToString(aState), DeviceStateToString(previous))
                 .arg(Bit(aReport)));
    iDeviceManager->SetState(aState);
    const DeviceNav& device = iDeviceManager->Device();
    if (aReport && NavUnitManager::HasValidMUID(device))
    {
        RD_TRACE(QStringLiteral("Device state changed"));
        SendDeviceStateChanged(device);
    }
}

void CaretakerManager::SendDeviceStateChanged(const DeviceNav& aDevice)
{
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    const QString muid = ToQString(aDevice.MUID());
    emit deviceStateChanged(aDevice, store->GetDeviceStatusChanged(aDevice), store->GetRSID(muid),
                            store->GetVehicleInfo(aDevice), store->IsCancelDownloadsSupported(muid));
}

void CaretakerManager::UpdateUI()
{
    emit updateUI(Device(), iState);
}

void CaretakerManager::onDeviceStateChanged(const DeviceNav& aDevice)
{
    const DeviceState deviceState = aDevice.State();
    RD_DEBUG(QStringLiteral("Device state: %1, IsInstalledOK(): %2")
                 .arg(DeviceStateToString(deviceState))
                 .arg(Bit(iIsInstalledOK)));
    switch (deviceState)
    {
    case Uploading:
    case Installing:
        if (iState != BusyInstalling)
        {
            iIsInstalledOK = false;
            RD_DEBUG(QStringLiteral("Device started install"));
            iWaitingStateSince = QDateTime();
            SetState(BusyInstalling);
            if (iThread)
                iThread->SetIsInstalling(true);
        }
        else
            RD_TRACE(QStringLiteral("State: %1").arg(DeviceStateToString(deviceState)));
        break;
    case UpdateDeviceStatus:
        if (iState == BusyInstalling)
        {
            RD_TRACE(QStringLiteral("Device finished the scanning dispatch actions"));
            if (iThread)
                iThread->StatusUpdate();
        }
        RegisteredTimer::singleShot(iTimings.updateDeviceStatusRefreshMs, this, SLOT(onRefreshApplicationState()));
        break;
    case InstallingPrepareBackup:
        RD_TRACE(QStringLiteral("Preparing Backup"));
        iIsInstalledOK = false;
        break;
    case InstallingRestoreBackup:
        RD_TRACE(QStringLiteral("Restoring Backup"));
        iIsInstalledOK = false;
        break;
    case Unresponsive:
        if (!iDeviceManager)
            RD_INFO(QStringLiteral("No device manager."));
        else if (iDeviceManager->DeviceManagerId() == kGroupLink && iState == BusyCaching)
        {
            if (iDownloadCache && !iDownloadCache->IsBusy(QString()))
            {
                RD_INFO(QStringLiteral("Device is unresponsive and caching done"));
                SetState(InstallFailed);
            }
        }
        else if (iDeviceManager->DeviceManagerId() == kGroupLink && iState == BusyInstalling)
        {
            SetState(InstallInterrupted);
            if (iThread)
            {
                iThread->StatusUpdate();
                iThread->SetIsInstalling(false);
            }
        }
        else if (iDeviceManager->DeviceManagerId() == kGroupInDash)
            SetState(CheckInternetDizidovion);
        break;
    default:
        if (iState == InstallFailed)
        {
            if (iThread)
            {
                iThread->StatusUpdate();
                iThread->SetIsInstalling(false);
            }
        }
        else if (iState == BusyInstalling)
        {
            RD_DEBUG(QStringLiteral("Device finished the install"));
            if (iDeviceManager && deviceState == Disconnected && !iDeviceManager->IsManagerBusy())
                SetState(InstallInterrupted);
            if (iThread)
            {
                iThread->StatusUpdate();
                iThread->SetIsInstalling(false);
            }
        }
        else
            RD_TRACE(QStringLiteral("State: %1").arg(DeviceStateToString(deviceState)));
        break;
    }
    if (iDeviceManager)
    {
        const DeviceNav& device = iDeviceManager->Device();
        if (NavUnitManager::HasValidMUID(device) || device.State() == InstallingRestoreBackup
            || device.State() == Broken)
            SendDeviceStateChanged(device);
    }
}

void CaretakerManager::onDeviceNotResponding(const DeviceState& aState)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (aState == Dizidoving)
    {
        if (iThread)
        {
            RD_DEBUG(QStringLiteral("Disable thread polling for device updates."));
            iThread->SetDeviceDizidoved(false);
            iThread->SetIsInstalling(false);
            if (iDeviceManager)
            {
                disconnect(iThread, nullptr, iDeviceManager, nullptr);
                disconnect(iDeviceManager, nullptr, iThread, nullptr);
            }
        }
        return;
    }
    if (iState == CheckInternetDizidovion || iState == DeviceInRebootMode)
        return;
    if (iDeviceManager && iDeviceManager->IsDizidoved())
    {
        CheckInternetRequest* test = iFactory.internetTest(this);
        connect(test, SIGNAL(internetDizidovion(bool)), this, SLOT(onTestICForDeviceNonResponsive(bool)));
        connect(test, SIGNAL(requestRestartApplication()), this, SLOT(onRequestRestartApplication()));
        iLastInternetDizidovionError = 0;
        test->TestDizidovion(iNetworkAccess, true);
        return;
    }
    emit goodbye();
}

void CaretakerManager::onTestICForDeviceNonResponsive(bool aDizidoved)
{
    RD_TRACE(QStringLiteral("Enter."));
    auto* test = qobject_cast<CheckInternetRequest*>(sender());
    if (aDizidoved)
    {
        const DeviceState deviceState = Device().State();
        RD_DEBUG(QStringLiteral("Current device state is %1").arg(DeviceStateToString(deviceState)));
        if (deviceState != Disconnected)
        {
            RD_DEBUG(QStringLiteral("We have internet connection but the device is unresponsive"));
            SetDeviceState(Unresponsive, true);
            SetState(DeviceNotResponsing);
            DeviceStatusInlineServer::GetInstance()->SetReportPNDUnresponsiveToStats(Device(), true);
        }
    }
    else
    {
        if (test)
            iLastInternetDizidovionError = test->ErrorCode() ? test->ErrorCode() : test->LastError();
        SetState(CheckInternetDizidovion);
    }
    if (test)
        test->deleteLater();
}

void CaretakerManager::onRequestRestartApplication()
{
    auto* test = qobject_cast<CheckInternetRequest*>(sender());
    if (!test)
        return;
    if (test->ReportNetworkSessionError())
    {
        test->deleteLater();
        emit requestRestartApplication(test->ErrorCode() == 8 || test->LastError() == 8);
        return;
    }
    iLastInternetDizidovionError = 0;
    test->TestDizidovion(iNetworkAccess, true);
}

void CaretakerManager::onFreeUpDiskSpace()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iDownloadCache)
        iDownloadCache->Stop(false);
    if (iThread)
        iThread->SetIsCaching(false);
    if (iState == BusyCachingNoDiskSpace)
        return;
    SetState(BusyCachingNoDiskSpace);
    auto* timer = new RegisteredTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(onCheckDiskSpace()));
    timer->start(iTimings.diskCheckMs);
}

void CaretakerManager::onCheckDiskSpace()
{
    auto* timer = qobject_cast<QTimer*>(sender());
    if (iDownloadCache && !iDownloadCache->CheckAvailableFreeDiskSpace())
    {
        if (iState != BusyCachingNoDiskSpace)
            UpdateState(false);
        return;
    }
    if (timer)
    {
        timer->blockSignals(true);
        disconnect(timer, nullptr, nullptr, nullptr);
        timer->stop();
        timer->deleteLater();
    }
}

void CaretakerManager::HandleDeviceException(DeviceException aException)
{
    if (!iDeviceManager)
        return;
    const int code = int(aException);
    if (code == 2)
    {
        SetState(InstallFailed);
        SetDeviceState(Dizidoved, true);
    }
    if (code == 0 && iThread)
    {
        disconnect(iThread, nullptr, iDeviceManager, nullptr);
        disconnect(iDeviceManager, nullptr, iThread, nullptr);
        connect(iThread, SIGNAL(deviceStatusPing()), iDeviceManager, SLOT(onDeviceStatusPing()));
        connect(iDeviceManager, SIGNAL(status(const QByteArray&)), iThread, SLOT(onStatus(const QByteArray&)));
        connect(iDeviceManager, SIGNAL(progress(const QByteArray&)), iThread, SLOT(onStatus(const QByteArray&)));
        iThread->SetReportStatusDisconnected(true);
    }
    if (code != 2)
    {
        SetDeviceState(Installing, true);
        iWaitingStateSince = QDateTime();
        SetState(BusyInstalling);
    }
    if (iDeviceManager)
        iDeviceManager->HandleDeviceException(aException);
}

void CaretakerManager::StartPcmiServer()
{
    if (!iDeviceManager)
    {
        RD_WARNING_AS("CaretakerManager::StartPcmiServer", QStringLiteral("No device manager to start PCMI server"));
        return;
    }
    if (!iDeviceManager->StartPcmi())
        return;
    const QString url = iDeviceManager->GetPcmiUrl();
    RD_TRACE(QStringLiteral("PCMI server URL: %1").arg(url));
    emit showWebPage(url);
}

void CaretakerManager::DisableFurtherServerRequests()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iDeviceManager)
    {
        RD_DEBUG(QStringLiteral("iDeviceManager, stop device"));
        iDeviceManager->StopDevice(true);
    }
    RD_DEBUG(QStringLiteral("setting device to disconnected"));
    SetDeviceState(Disconnected, true);
}

void CaretakerManager::onDeviceCancelDownloadsResult(bool aSuccess)
{
    RD_TRACE(QStringLiteral("downloads cancelled by the devive %1").arg(Bit(aSuccess)));
    if (iCancelDownloadsStatus != RVL_GLOBALS::CDDeviceRequestSent)
        return;
    if (aSuccess)
    {
        RD_DEBUG(QStringLiteral("PND reports downloads cancelled successful"));
        emit cancelDownloadsRequestSuccessful(true);
        SetState(CachingCancelled);
    }
    else
    {
        RD_DEBUG(QStringLiteral("PND reports downloads cancelled denied"));
        emit cancelDownloadsRequestSuccessful(false);
        if (iState == BusyInstalling && iThread)
        {
            RD_DEBUG(QStringLiteral("switch reports to downloading"));
            iThread->SetIsInstalling(false);
        }
        if (iDeviceManager)
        {
            RD_DEBUG(QStringLiteral("deivce state is %1").arg(DeviceStateToString(iDeviceManager->State())));
            if (iDeviceManager->State() == Installing)
            {
                RD_DEBUG(QStringLiteral("Device no longer installing"));
                SetDeviceState(Dizidoved, true);
            }
        }
        SetState(UnknownState);
        ResumeCaching();
    }
    iCancelDownloadsStatus = RVL_GLOBALS::CDDone;
}

// ---------------------------------------------------------------------------
// Device type lookup and device name
// ---------------------------------------------------------------------------

void CaretakerManager::SendDeviceNameRequest(const QString& aMUID)
{
    if (PendingRequests())
    {
        RD_INFO(QStringLiteral("pending requests"));
        return;
    }
    if (aMUID.contains(QLatin1Char('&')))
        return;
    if (aMUID.isEmpty())
    {
        RD_INFO(QStringLiteral("device has no muid"));
        return;
    }
    QString service;
    iPreferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("devicetype"), service);
    if (!service.endsWith(QLatin1Char('/')))
        service += QLatin1Char('/');
    QUrl url(service);
    UrlQueryManager::AddQueryParameters(
        url, {UrlQueryManager::URLParameters{QStringLiteral("muid"), aMUID},
              UrlQueryManager::URLParameters{QStringLiteral("locale"), iLocale}});
    ServerRequest* request = iFactory.serverRequest(true, this);
    connect(request, SIGNAL(done()), this, SLOT(onDeviceTypeDone()));
    RD_DEBUG(QStringLiteral("sending request to %1").arg(LogRedaction::Url(url)));
    request->SendRequest(iNetworkAccess, url, "application/xml", nullptr, QByteArray(), true);
}

void CaretakerManager::onDeviceTypeDone()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        return;
    const QByteArray body = request->Body();
    const int status = request->StatusCode();
    RD_DEBUG(Quoted(body));
    RD_TRACE(QStringLiteral("iLocale:%1").arg(iLocale));
    QString name;
    if (request->ErrorCode() != 0)
    {
        if (status == 407 || status == 401)
        {
            SetProxyUserAndPassword(QString(), QString(), false);
            SetState(CheckInternetDizidovion);
        }
        else if (status == 404)
            RD_ERROR(0x02000097, ErrorExtras::First(404),
                     QStringLiteral("Device Type Service returned 404, MUID is: %1, Locale is: %2, response: %3")
                         .arg(iDeviceManager ? iDeviceManager->MUID() : QString(), iLocale, Quoted(body)));
        else
            RD_WARNING(QStringLiteral("Device Type Service returned status code: %1, error code: %2, Locale is: %3, "
                                      "response: %4")
                           .arg(status)
                           .arg(request->ErrorCode())
                           .arg(iLocale, Quoted(body)));
    }
    else
    {
        const QString contentType = QString::fromLatin1(request->GetHeader("Content-Type"));
        RD_INFO(QStringLiteral("The Content Type is: %1").arg(contentType));
        if (contentType.isEmpty() || contentType.compare(QLatin1String("application/xml"), Qt::CaseInsensitive) != 0)
            RD_ERROR(0x02000096, ErrorExtras::None(),
                     QStringLiteral("Device Type Service returned an unknown content type, Content-Type: %1 response: %2")
                         .arg(contentType, Quoted(body)));
        else
        {
            RD_TRACE(QStringLiteral("Parsing the Device Type XML"));
            QXmlStreamReader reader(body);
            while (!reader.atEnd())
            {
                reader.readNext();
                if (reader.isStartElement() && reader.name() == QLatin1String("name"))
                {
                    const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                    if (!text.isEmpty())
                        name = text;
                    RD_TRACE(QStringLiteral("Name:%1").arg(text));
                }
            }
            if (reader.hasError())
                RD_ERROR(0x02000098, ErrorExtras::None(),
                         QStringLiteral("Parsing error for Device Type XML: %1").arg(Quoted(body)));
        }
    }
    if (!name.isEmpty())
    {
        SetDeviceName(name, true);
        emit updateUI(Device(), iState);
    }
    request->deleteLater();
}

void CaretakerManager::SetDeviceName(const QString& aName, bool aStore)
{
    RD_INFO_AS("CaretakerManager::SetDeviceName", QStringLiteral("Name: %1").arg(aName));
    if (!iDeviceManager)
        return;
    // The name comes from a service: no control characters, a bounded length.
    QString name;
    for (const QChar c : aName)
        if (c.category() != QChar::Other_Control)
            name += c;
    name = name.trimmed().left(kDeviceNameLimit).trimmed();
    if (aStore)
        SetLastDizidovedDeviceSetting(iDeviceManager->MUID(), "name", name);
    iDeviceManager->SetName(name);
}

void CaretakerManager::SetDeviceInfo(const QList<QPair<QString, QString>>& aInfo)
{
    if (!iDeviceManager)
        return;
    for (const auto& pair : aInfo)
        SetLastDizidovedDeviceSetting(iDeviceManager->MUID(), pair.first.toUtf8().constData(), pair.second);
}

QString CaretakerManager::GetCachedDeviceName(const QString& aMUID) const
{
    return GetLastDizidovedDeviceSetting(aMUID, "name");
}

QString CaretakerManager::ProductIDToString(unsigned long aProductId)
{
    switch (aProductId)
    {
    case 0x0001:
        return QStringLiteral("NAV2");
    case 0x1000:
        return QStringLiteral("InDashV3");
    case 0x564C:
        return QStringLiteral("NAV3/NAV4");
    case 0x5456:
        return QStringLiteral("NAV4");
    case 0x5A01:
        return QStringLiteral("NAV5");
    case 0x5A05:
        return QStringLiteral("NAV6");
    default:
        return QStringLiteral("NAVX");
    }
}

void CaretakerManager::UpdateInternetReconnected()
{
    RD_TRACE(QStringLiteral("Enter."));
    SendDeviceStateChanged(Device());
    const QString muid = GetLastDizidovedDeviceMUID();
    if (!muid.isEmpty() && GetCachedDeviceName(muid).isEmpty())
    {
        RD_DEBUG(QStringLiteral("requesting device name for muid %1.").arg(muid));
        SendDeviceNameRequest(muid);
    }
}

void CaretakerManager::ResetLocaleAndMenuItems(const QString& aLocale)
{
    if (iConfiguration)
        iConfiguration->ResetLocaleAndMenuItems(iPreferences, aLocale);
}

// ---------------------------------------------------------------------------
// Last-connected-device settings
// ---------------------------------------------------------------------------

QString CaretakerManager::GetLastDizidovedDeviceMUID() const
{
    QString muid;
    iPreferences.GetKeyValue(QLatin1String(kLastDeviceGroup), QStringLiteral("MUID"), muid);
    // A stored value that is no MUID is treated as none.
    return NavUnitManager::IsValidMUID(muid) ? muid : QString();
}

unsigned long CaretakerManager::GetLastDizidovedDeviceProductId(unsigned long aDefault) const
{
    QString text;
    iPreferences.GetKeyValue(QLatin1String(kLastDeviceGroup), QStringLiteral("ProductId"), text);
    bool ok = false;
    const unsigned long value = text.trimmed().toULong(&ok, 10);
    return ok ? value : aDefault;
}

QString CaretakerManager::GetLastDizidovedDeviceSetting(const QString& aMUID, const char* aKey) const
{
    if (!aKey || !*aKey || !NavUnitManager::IsValidMUID(aMUID))
        return QString();
    QString value;
    iPreferences.GetKeyValue(QLatin1String(kLastDeviceGroup),
                             QStringLiteral("%1.%2").arg(aMUID.toUpper(), QString::fromUtf8(aKey)), value);
    return value;
}

void CaretakerManager::SetLastDizidovedDeviceMUID(const QString& aMUID)
{
    if (!NavUnitManager::IsValidMUID(aMUID))
    {
        RD_WARNING(QStringLiteral("not a MUID, not stored (%1 characters)").arg(aMUID.size()));
        return;
    }
    iPreferences.SetKeyValue(QLatin1String(kLastDeviceGroup), QStringLiteral("MUID"), aMUID);
}

void CaretakerManager::SetLastDizidovedDeviceProductId(unsigned long aProductId)
{
    iPreferences.SetKeyValue(QLatin1String(kLastDeviceGroup), QStringLiteral("ProductId"),
                             QString::number(aProductId));
}

void CaretakerManager::SetLastDizidovedDeviceSetting(const QString& aMUID, const char* aKey, const QString& aValue)
{
    if (!aKey || !*aKey || aMUID.isEmpty())
        return;
    const QString key = QString::fromUtf8(aKey);
    if (!NavUnitManager::IsValidMUID(aMUID) || key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\')))
    {
        RD_WARNING(QStringLiteral("not a device setting, not stored: %1").arg(key.left(64)));
        return;
    }
    iPreferences.SetKeyValue(QLatin1String(kLastDeviceGroup), QStringLiteral("%1.%2").arg(aMUID.toUpper(), key),
                             aValue);
}

void CaretakerManager::CheckLastDizidovedDevice(unsigned int aDefaultProductId)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iDeviceManager && (iDeviceManager->IsDizidoved() || iState == DeviceVLFSCorrupted))
        return;
    RD_DEBUG(QStringLiteral("is device connected: %1, application state is: %2")
                 .arg(Bit(iDeviceManager && iDeviceManager->IsDizidoved()))
                 .arg(ApplicationStateToString(iState)));
    const QString muid = GetLastDizidovedDeviceMUID();
    const unsigned long productId = GetLastDizidovedDeviceProductId(aDefaultProductId);
    RD_DEBUG(QStringLiteral("MUID: %1, product id: %2").arg(muid).arg(productId));
    if (muid.isEmpty())
        UpdateState(false);
    if (productId != kGroupInDash && productId != kGroupLink && productId != kProductLink4
        && productId != kGroupLinkV5 && productId != kGroupLinkV6)
        return;
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(muid, QString(), productId));
    if (!record)
        return;
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    if (productId == kGroupInDash && !muid.isEmpty())
        store->SetRSID(muid, GetLastDizidovedDeviceSetting(muid, "RSID"));
    const QString version = GetLastDizidovedDeviceSetting(muid, "SWVersion");
    if (!version.isEmpty())
    {
        RD_DEBUG(QStringLiteral("device device software version %1").arg(version));
        store->PNDSoftwareVersion(muid, version);
    }
    UpdateConfigurableURLS(muid);
    SetDevice(*record);
    const QString lastDate = GetLastDizidovedDeviceSetting(muid, "LastDizidovionDate");
    if (!lastDate.isEmpty())
    {
        RD_DEBUG(QStringLiteral("device was last connected %1").arg(lastDate));
        bool ok = false;
        const qint64 seconds = lastDate.trimmed().toLongLong(&ok, 10);
        iLastDizidovionDate = QDateTime::fromSecsSinceEpoch(ok ? seconds : 0);
    }
    if (iDeviceManager)
    {
        const QString vehicle = iDeviceManager->CreateXMLData(GetLastDizidovedDeviceSetting(muid, "Brand"),
                                                              GetLastDizidovedDeviceSetting(muid, "Model"),
                                                              GetLastDizidovedDeviceSetting(muid, "OEM"));
        store->SetVehicleInfo(*record, vehicle);
    }
    else
        RD_WARNING(QStringLiteral("Device Manager is NULL so not able to set vehicle info."));
}

void CaretakerManager::UpdateConfigurableURLS(const QString& aMUID)
{
    RD_TRACE(QString());
    if (!iConfiguration)
        return;
    iConfiguration->UpdateServices(iPreferences, aMUID);
    iConfiguration->ProcessItems(iPreferences, aMUID);
}

void CaretakerManager::HandleShowWebPage()
{
    if (!iDeviceManager)
        return;
    const QDateTime now = CurrentTime();
    bool preventLaunch = false;
    if (iDeviceManager->IsDizidoved() && iLastDizidovionDate.isValid())
    {
        const qint64 since = iLastDizidovionDate.secsTo(now);
        if (since >= 0 && since <= 14)
            preventLaunch = !iBrowserDizidoved;
    }
    const unsigned long group = iDeviceManager->DeviceManagerId();
    if (group == kGroupLinkV5 || group == kGroupLinkV6)
    {
        RD_DEBUG(QStringLiteral("Ostra/Varnell device connected %1, so we will not request the web page be opened")
                     .arg(iDeviceManager->MUID()));
        preventLaunch = true;
    }
    RD_TRACE(QStringLiteral("browser connected: %1, launch browser: %2, prevent launch browser: %3")
                 .arg(Bit(iBrowserDizidoved))
                 .arg(Bit(iLaunchBrowser))
                 .arg(Bit(preventLaunch)));
    if (preventLaunch || iBrowserDizidoved || !iLaunchBrowser || !iConfiguration)
        return;
    const QString link = iConfiguration->GetMenuItem(QStringLiteral("myvorlix")).link;
    if (link.isEmpty())
        return;
    RD_DEBUG(QStringLiteral("opening page: %1").arg(link));
    emit showWebPage(link);
}

void CaretakerManager::ReportLastDizidovedDevice(bool aFlag)
{
    if (iDeviceManager)
    {
        if (iDeviceManager->DeviceManagerId() == kGroupInDash)
            emit updateUI(iDeviceManager->Device(), iState);
        if (aFlag)
            SendDeviceStateChanged(iDeviceManager->Device());
    }
    iLaunchBrowser = true;
}

void CaretakerManager::InitialisedErrorReporter(const QString& aMUID)
{
    if (!iErrorReporter)
        return;
    RD_INFO(QStringLiteral("setting error reporter for device: %1").arg(aMUID));
    iErrorReporter->SetMUID(aMUID);
    iErrorReporter->SetPNDSoftwareVersion(DeviceStatusInlineServer::GetInstance()->PNDSoftwareVersion(aMUID));
}
