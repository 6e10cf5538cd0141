// Device state of the core manager: the unresponsive device, device
// exceptions, the device name and the last-connected-device settings.
#include "CaretakerManager.h"

#include "BoundedXmlReader.h"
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
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include <memory>

// ---------------------------------------------------------------------------
// Device state, unresponsive device and device exceptions
// ---------------------------------------------------------------------------

void CaretakerManager::SetDeviceState(DeviceState aState, bool aReport)
{
    RD_TRACE(QStringLiteral("Enter."));
    // Without a device manager there is nothing to hold the state, so the call only leaves a
    // trace.
    if (!iDeviceManager)
    {
        RD_TRACE(QStringLiteral("failed to set device state"));
        return;
    }
    // This stands before the comparison with the old state on purpose: the trigger flags are
    // cleared on every such call, even when the device is already in that state and the method
    // returns early below.
    if (aState == Disconnected || aState == Dizidoving)
    {
        RD_DEBUG(QStringLiteral("Resetting Trigger flags"));
        iTriggerNeedsJobs = false;
        iTriggerPending = false;
    }
    const DeviceState previous = iDeviceManager->State();
    // An unchanged state ends here, so repeated calls with the same value do not announce the
    // device again.
    if (aState == previous)
        return;
    RD_DEBUG(QStringLiteral("New state: %1, previous state: %2, report: %3")
                 .arg(DeviceStateToString(aState), DeviceStateToString(previous))
                 .arg(Bit(aReport)));
    iDeviceManager->SetState(aState);
    // Taken after SetState, so the announcement carries the new state. A device without a valid
    // MUID changes state silently, whatever aReport says.
    const DeviceNav& device = iDeviceManager->Device();
    if (aReport && NavUnitManager::HasValidMUID(device))
    {
        RD_TRACE(QStringLiteral("Device state changed"));
        SendDeviceStateChanged(device);
    }
}

// Gathers what the inline server's store holds about the device and sends it along with the
// signal. Anything a listener should see, such as the RSID or the vehicle info, must therefore be
// in the store before this is called.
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

// Turns a device state into an application state and keeps the status thread in step with it. The
// same device state can lead to different results, because most branches also depend on iState;
// the device is announced at the end whichever branch ran.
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
        // Only the first of several Uploading or Installing reports starts the install. Later ones
        // find BusyInstalling already set and are just traced, so iIsInstalledOK and the waiting
        // time are not reset again halfway through.
        if (iState != BusyInstalling)
        {
            iIsInstalledOK = false;
            RD_DEBUG(QStringLiteral("Device started install"));
            // A default-constructed QDateTime is invalid, which here means that no waiting time is
            // running.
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
        // Outside the condition above, so the delayed refresh of the application state is
        // scheduled even when no install was running.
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
    // What silence means depends on the device group. For kGroupLink it fails a caching run or
    // interrupts an install; for kGroupInDash it leads to the internet check from any application
    // state. Other combinations leave iState as it is.
    case Unresponsive:
        if (!iDeviceManager)
            RD_INFO(QStringLiteral("No device manager."));
        else if (iDeviceManager->DeviceManagerId() == kGroupLink && iState == BusyCaching)
        {
            // While the cache is still busy nothing changes, so the downloads can go on without
            // the device. Only when it is idle is the run given up as InstallFailed.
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
    // Any other device state means that the device is no longer installing. InstallFailed is kept
    // as it is, and in both branches the thread first gets its status update and then leaves
    // install mode.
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
            // Losing the device in the middle of an install counts as an interruption only if the
            // manager has no work of its own left. If the manager is busy, or the device is in
            // another state, iState stays BusyInstalling here and only the thread is told.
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
        // A valid MUID is normally required for an announcement, but a device that is restoring
        // its backup or is broken is announced without one. The state is read from the manager's
        // own device, not from aDevice.
        if (NavUnitManager::HasValidMUID(device) || device.State() == InstallingRestoreBackup
            || device.State() == Broken)
            SendDeviceStateChanged(device);
    }
}

void CaretakerManager::onDeviceNotResponding(const DeviceState& aState)
{
    RD_TRACE(QStringLiteral("Enter."));
    // A device reported unresponsive answers no trigger: one in flight has
    // failed, and the poller asks the device again (at its connection's
    // paused pace), so that it can show that it answers.
    ReleaseTriggerWait(QStringLiteral("The device was reported unresponsive, the trigger in flight got no answer"));
    // A device that is still connecting is not tested for internet access. The polling is shut
    // down instead, and the connections between thread and manager are cut in both directions, so
    // that neither reaches the other until they are connected again.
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
    // In these two states the silence is already accounted for, so no further test is started.
    if (iState == CheckInternetDizidovion || iState == DeviceInRebootMode)
        return;
    // Silence from a connected device may just as well come from a lost internet connection, so
    // that is tested first and onTestICForDeviceNonResponsive decides on the result. With no
    // connected device there is nothing to test, and goodbye is emitted.
    if (iDeviceManager && iDeviceManager->IsDizidoved())
    {
        // Cleared before the test starts. onDeviceAnswersAgain sets it, so a true value when the
        // result arrives proves that the device answered while the test was running.
        iDeviceAnsweredSinceReport = false;
        CheckInternetRequest* test = iFactory.internetTest(this);
        connect(test, &CheckInternetRequest::internetDizidovion, this, &CaretakerManager::onTestICForDeviceNonResponsive);
        connect(test, &CheckInternetRequest::requestRestartApplication, this,
                &CaretakerManager::onRequestRestartApplication);
        iLastInternetDizidovionError = 0;
        test->TestDizidovion(iNetworkAccess, true);
        return;
    }
    emit goodbye();
}

bool CaretakerManager::IsDeviceDeclared() const
{
    // The declaration is tied to one manager object, so it does not carry over when iDeviceManager
    // is replaced. The null check matters: without it, no manager and no declaration would compare
    // as equal.
    return iDeviceManager && iDeclaredManager == static_cast<QObject*>(iDeviceManager);
}

// Takes back a declaration made by onTestICForDeviceNonResponsive and restores both the device
// state and the application state. Returns false, with nothing changed, if the current manager was
// not declared.
bool CaretakerManager::LiftDeclaration()
{
    NavUnitManager* const m = iDeviceManager;
    if (!IsDeviceDeclared())
        return false;
    // Cleared before any state is changed, so that code run by the signals below already finds the
    // device undeclared.
    iDeclaredManager = nullptr;
    // The device was silent, not gone: whatever it did meanwhile (a job
    // finished, failed or still running) is read as if it had never been.
    const ApplicationState resumed = iState == DeviceNotResponsing ? iStateBeforeUnresponsive : iState;
    RD_INFO(QStringLiteral("The device answers again, back to %1").arg(ApplicationStateToString(resumed)));
    // The device state is derived from the resumed one: if the silence began during BusyInstalling
    // the device goes back to Installing, and if it began during BusyCaching it goes back to
    // Dizidoved. A device that has since moved on from Unresponsive by itself is left alone.
    if (m->State() == Unresponsive)
        SetDeviceState(resumed == BusyInstalling ? Installing : Dizidoved, true);
    // If the application has reached some other state in the meantime, that state wins and the
    // saved one is not used.
    if (iState == DeviceNotResponsing)
        SetState(resumed);
    return true;
}

void CaretakerManager::GoOnAfterDeclaration()
{
    NavUnitManager* const m = iDeviceManager;
    // This runs from a timer after the declaration was lifted, so everything is checked anew: the
    // manager may be gone, the device declared again or disconnected, or an install already under
    // way. Without waiting jobs there is nothing to trigger.
    if (!m || IsDeviceDeclared() || !m->IsDizidoved() || !iJobsWaitingOnODS || iState == BusyInstalling
        || iState == DeviceInRescueMode)
        return;
    RD_INFO(QStringLiteral("The device answers again and jobs wait for it: its install goes on"));
    UpdateState(false);
    SendTriggerToPND(false);
}

// Ends the wait for a trigger's answer and lets the poller run again. aWhy is only logged, and
// only if the thread was really blocked.
void CaretakerManager::ReleaseTriggerWait(const QString& aWhy)
{
    // A block on the thread that does not belong to a waiting trigger is left in place.
    if (!iTriggerAwaitingAnswer)
        return;
    // Cleared even when there is no thread or it is not blocked, so a later call cannot lift a
    // block that was set for another reason.
    iTriggerAwaitingAnswer = false;
    if (!iThread || !iThread->IsBlocked())
        return;
    RD_DEBUG(aWhy);
    iThread->SetIsBlocked(false);
}

void CaretakerManager::onDeviceAnswersAgain()
{
    // Only the device manager's own rule counts here (replies in a row, an
    // accepted hello or trigger), never a single document: a device that
    // answers one request between unanswered ones stays declared.
    iDeviceAnsweredSinceReport = true;
    // Most answers arrive with no declaration standing; they only set the flag above, which a
    // running internet test will look at.
    if (!LiftDeclaration())
        return;
    // Outside the device manager's handling of the reply that showed it.
    QTimer::singleShot(0, this, &CaretakerManager::GoOnAfterDeclaration);
}

// Receives the result of the internet test started in onDeviceNotResponding. With internet access
// the silence is put down to the device, which is declared unresponsive; without it the
// application goes to the internet check and the device is not blamed.
void CaretakerManager::onTestICForDeviceNonResponsive(bool aDizidoved)
{
    RD_TRACE(QStringLiteral("Enter."));
    auto* test = qobject_cast<CheckInternetRequest*>(sender());
    if (aDizidoved)
    {
        const DeviceState deviceState = Device().State();
        RD_DEBUG(QStringLiteral("Current device state is %1").arg(DeviceStateToString(deviceState)));
        // The test takes time, and a device that answered while it ran must not be declared on the
        // strength of the older report.
        if (deviceState != Disconnected && iDeviceAnsweredSinceReport)
            RD_DEBUG(QStringLiteral("The device answered again meanwhile, it is not declared unresponsive"));
        else if (deviceState != Disconnected)
        {
            RD_DEBUG(QStringLiteral("We have internet connection but the device is unresponsive"));
            // A second declaration must not overwrite the saved state with DeviceNotResponsing
            // itself. If the first one saved BusyInstalling, that is still what LiftDeclaration
            // goes back to.
            if (iState != DeviceNotResponsing)
                iStateBeforeUnresponsive = iState;
            // Kept apart from the application state, which a state that
            // holds (BusyCaching while the cache is busy) may keep.
            iDeclaredManager = iDeviceManager;
            SetDeviceState(Unresponsive, true);
            SetState(DeviceNotResponsing);
            DeviceStatusInlineServer::GetInstance()->SetReportPNDUnresponsiveToStats(Device(), true);
        }
    }
    else
    {
        // ErrorCode() takes precedence, and LastError() is used only when it is 0. With an
        // ErrorCode() of 0 and a LastError() of 5, the stored value is 5.
        if (test)
            iLastInternetDizidovionError = test->ErrorCode() ? test->ErrorCode() : test->LastError();
        SetState(CheckInternetDizidovion);
    }
    // The test is the sender of the signal being handled, so it is released through the event loop
    // and not deleted on the spot.
    if (test)
        test->deleteLater();
}

void CaretakerManager::onRequestRestartApplication()
{
    auto* test = qobject_cast<CheckInternetRequest*>(sender());
    if (!test)
        return;
    // A session error ends the test and passes the restart request on. Otherwise the same test
    // object is run again with the stored error cleared, and it stays alive for its next result.
    if (test->ReportNetworkSessionError())
    {
        // deleteLater() only takes effect once control is back in the event loop, so the error
        // codes can still be read in the next statement.
        test->deleteLater();
        emit requestRestartApplication(test->ErrorCode() == 8 || test->LastError() == 8);
        return;
    }
    iLastInternetDizidovionError = 0;
    test->TestDizidovion(iNetworkAccess, true);
}

// Stops caching and starts a periodic check for free space. The cache and the thread's caching
// flag are stopped on every call, while the state change and the timer belong to the first call
// only.
void CaretakerManager::onFreeUpDiskSpace()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iDownloadCache)
        iDownloadCache->Stop(false);
    if (iThread)
        iThread->SetIsCaching(false);
    // Without this check, each further report of a full disk would add another timer that polls
    // onCheckDiskSpace.
    if (iState == BusyCachingNoDiskSpace)
        return;
    SetState(BusyCachingNoDiskSpace);
    auto* timer = new RegisteredTimer(this);
    connect(timer, &QTimer::timeout, this, &CaretakerManager::onCheckDiskSpace);
    timer->start(iTimings.diskCheckMs);
}

void CaretakerManager::onCheckDiskSpace()
{
    auto* timer = qobject_cast<QTimer*>(sender());
    // While space is short the method returns with the timer still running, so the check repeats.
    // A missing cache counts as having enough space and ends the polling.
    if (iDownloadCache && !iDownloadCache->CheckAvailableFreeDiskSpace())
    {
        if (iState != BusyCachingNoDiskSpace)
            UpdateState(false);
        return;
    }
    if (timer)
    {
        // The timer is silenced and disconnected before it is stopped, so no further timeout can
        // get through. As this slot runs from its own signal, its deletion is deferred.
        timer->blockSignals(true);
        disconnect(timer, nullptr, nullptr, nullptr);
        timer->stop();
        timer->deleteLater();
    }
}

// Sets the application and device states that belong to the exception, and only then hands it to
// the device manager. Code 2 ends in InstallFailed with the device back at Dizidoved; every other
// code starts an install, and code 0 also renews the links with the status thread.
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
        // Qt delivers a signal once for every connection, so connecting again without first
        // removing the old links would make each ping and status arrive twice.
        disconnect(iThread, nullptr, iDeviceManager, nullptr);
        disconnect(iDeviceManager, nullptr, iThread, nullptr);
        // The device manager's ping slot is private; reached by its signature.
        connect(iThread, SIGNAL(deviceStatusPing()), iDeviceManager, SLOT(onDeviceStatusPing()));
        connect(iDeviceManager, &NavUnitManager::status, iThread, &StatusThread::onStatus);
        connect(iDeviceManager, &NavUnitManager::progress, iThread, &StatusThread::onStatus);
        iThread->SetReportStatusDisconnected(true);
    }
    if (code != 2)
    {
        SetDeviceState(Installing, true);
        iWaitingStateSince = QDateTime();
        SetState(BusyInstalling);
    }
    // Checked again because the state changes above emit signals, and the code they run might
    // replace or clear the manager.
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
    // The URL is asked for only after a successful start; if the start fails, no page is shown.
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
        // The device is stopped before its state is changed. SetDeviceState then also clears the
        // trigger flags, because the new state is Disconnected.
        iDeviceManager->StopDevice(true);
    }
    RD_DEBUG(QStringLiteral("setting device to disconnected"));
    SetDeviceState(Disconnected, true);
}

void CaretakerManager::onDeviceCancelDownloadsResult(bool aSuccess)
{
    RD_TRACE(QStringLiteral("downloads cancelled by the devive %1").arg(Bit(aSuccess)));
    // Only the answer to a request that was really sent to the device counts. The status becomes
    // CDDone at the end, so a repeated answer is ignored here.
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
        // The device refused, so the downloads go on: the thread stops reporting an install, and a
        // device that stood at Installing goes back to Dizidoved.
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
        // The application state is reset before caching resumes, so that ResumeCaching does not
        // start from the state of the interrupted run.
        SetState(UnknownState);
        ResumeCaching();
    }
    // Set last, so slots that the signals above call directly still find CDDeviceRequestSent.
    iCancelDownloadsStatus = RVL_GLOBALS::CDDone;
}

// ---------------------------------------------------------------------------
// Device type lookup and device name
// ---------------------------------------------------------------------------

void CaretakerManager::SendDeviceNameRequest(const QString& aMUID)
{
    // The name is optional, so it gives way to other requests: nothing is queued, and a later call
    // has to ask again.
    if (PendingRequests())
    {
        RD_INFO(QStringLiteral("pending requests"));
        return;
    }
    // An ampersand separates query parameters in a URL, so a MUID that contains one is not sent.
    if (aMUID.contains(QLatin1Char('&')))
        return;
    if (aMUID.isEmpty())
    {
        RD_INFO(QStringLiteral("device has no muid"));
        return;
    }
    QString service;
    iPreferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("devicetype"), service);
    // The query is added to an address that ends in a slash, whether or not the preference was
    // stored with one.
    if (!service.endsWith(QLatin1Char('/')))
        service += QLatin1Char('/');
    QUrl url(service);
    UrlQueryManager::AddQueryParameters(
        url, {UrlQueryManager::URLParameters{QStringLiteral("muid"), aMUID},
              UrlQueryManager::URLParameters{QStringLiteral("locale"), iLocale}});
    ServerRequest* request = iFactory.serverRequest(true, this);
    connect(request, &ServerRequest::done, this, &CaretakerManager::onDeviceTypeDone);

    RD_DEBUG(QStringLiteral("sending request to %1").arg(LogRedaction::Url(url)));
    request->SendRequest(iNetworkAccess, url, "application/xml", nullptr, QByteArray(), true);
}

// Handles the reply to SendDeviceNameRequest. Each failure is logged by its kind and leaves name
// empty, in which case the current device name stays untouched.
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
        // Both codes ask for credentials (407 for a proxy, 401 for a server). The proxy user and
        // password are emptied and the application goes to the internet check.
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
        // The whole header value is compared, ignoring case. A missing header, or one that has
        // more after the type, is reported as unknown and the body is not parsed.
        if (contentType.isEmpty() || contentType.compare(QLatin1String("application/xml"), Qt::CaseInsensitive) != 0)
            RD_ERROR(0x02000096, ErrorExtras::None(),
                     QStringLiteral("Device Type Service returned an unknown content type, Content-Type: %1 response: %2")
                         .arg(contentType, Quoted(body)));
        else
        {
            RD_TRACE(QStringLiteral("Parsing the Device Type XML"));
            BoundedXmlReader reader(body);
            while (!reader.atEnd())
            {
                reader.readNext();
                // Name elements are accepted at any depth, and the last one with text wins: an
                // empty one after "Car" leaves "Car" in place. IncludeChildElements collects the
                // text of nested elements, which would otherwise be a parse error.
                if (reader.isStartElement() && reader.name() == QLatin1String("name"))
                {
                    const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                    if (!text.isEmpty())
                        name = text;
                    RD_TRACE(QStringLiteral("Name:%1").arg(text));
                }
            }
            // An error is reported but does not discard a name that was read before it.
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
    // The request is the sender of this signal, so it must outlive the slot.
    request->deleteLater();
}

void CaretakerManager::SetDeviceName(const QString& aName, bool aStore)
{
    RD_INFO_AS("CaretakerManager::SetDeviceName", QStringLiteral("Name: %1").arg(aName));
    if (!iDeviceManager)
        return;
    // The name comes from a service: no control characters, a bounded length.
    QString name;
    // Control characters are dropped, not replaced by spaces: "AB", a tab and "C" become "ABC".
    for (const QChar c : aName)
        if (c.category() != QChar::Other_Control)
            name += c;
    // Trimmed twice: the first pass keeps leading spaces from using up the limit, the second
    // removes a space that the cut may have left at the end.
    name = name.trimmed().left(kDeviceNameLimit).trimmed();
    // With aStore the cleaned name is also saved under the device's MUID, where
    // GetCachedDeviceName finds it. The setter refuses an invalid MUID, but the manager still gets
    // the name.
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
    return ProductTable::Name(aProductId);
}

void CaretakerManager::UpdateInternetReconnected()
{
    RD_TRACE(QStringLiteral("Enter."));
    SendDeviceStateChanged(Device());
    const QString muid = GetLastDizidovedDeviceMUID();
    // The name is requested only if none is stored for the last device, so a reconnection does not
    // normally cause a request.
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

// Reads the stored product id as a decimal number. " 123 " gives 123, while an empty text, "12a"
// or a number too large for the type gives aDefault.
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
    // An invalid MUID or an empty key yields an empty string, just like a setting that was never
    // stored. Callers cannot tell the two apart.
    if (!aKey || !*aKey || !NavUnitManager::IsValidMUID(aMUID))
        return QString();
    QString value;
    // The key is the MUID in upper case, a dot and the setting's name, exactly as
    // SetLastDizidovedDeviceSetting writes it. Both must change together, or stored values will no
    // longer be found.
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
    // Stored in the case it was given. The per-device keys convert it to upper case themselves, so
    // they match either way.
    iPreferences.SetKeyValue(QLatin1String(kLastDeviceGroup), QStringLiteral("MUID"), aMUID);
}

void CaretakerManager::SetLastDizidovedDeviceProductId(unsigned long aProductId)
{
    iPreferences.SetKeyValue(QLatin1String(kLastDeviceGroup), QStringLiteral("ProductId"),
                             QString::number(aProductId));
}

void CaretakerManager::SetLastDizidovedDeviceSetting(const QString& aMUID, const char* aKey, const QString& aValue)
{
    // A missing key or MUID is passed over silently, since a device may not have a MUID yet.
    // Values that are present but malformed get a warning below.
    if (!aKey || !*aKey || aMUID.isEmpty())
        return;
    const QString key = QString::fromUtf8(aKey);
    if (!NavUnitManager::IsValidMUID(aMUID) || key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\')))
    {
        // The key comes from the caller and may be of any length, so only its first 64 characters
        // are logged.
        RD_WARNING(QStringLiteral("not a device setting, not stored: %1").arg(key.left(64)));
        return;
    }
    iPreferences.SetKeyValue(QLatin1String(kLastDeviceGroup), QStringLiteral("%1.%2").arg(aMUID.toUpper(), key),
                             aValue);
}

// Rebuilds the last device from the stored settings when none is connected, so that it can be
// shown before it answers. The store is filled first, then the device is set, and the connection
// date and vehicle data follow.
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
    // The method goes on after this: a product id alone may still be enough for a record, and the
    // per-device settings then simply read as empty.
    if (muid.isEmpty())
        UpdateState(false);
    // Only in-dash and network products are restored from settings; for others the stored data is
    // not used here.
    if (productId != kGroupInDash && !ProductTable::IsNetwork(productId))
        return;
    // The record is owned here and released when the method returns; SetDevice and SetVehicleInfo
    // are given a reference to it.
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(muid, QString(), productId));
    if (!record)
        return;
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    // Written before SetDevice, because SendDeviceStateChanged reads the RSID from the store and
    // would otherwise send it without the saved value.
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
        // The setting holds seconds since 1970 in UTC, so "86400" is the start of 2 January 1970.
        // Unreadable text becomes 0, a valid date so far back that HandleShowWebPage does not take
        // it for a recent connection.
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

// Opens the configured page in the browser unless the device has only just connected, belongs to a
// rescue-only group, or a browser is connected already.
void CaretakerManager::HandleShowWebPage()
{
    if (!iDeviceManager)
        return;
    const QDateTime now = CurrentTime();
    bool preventLaunch = false;
    // The validity check is needed because secsTo() returns 0 for an invalid date, which would
    // look like a connection made this very moment.
    if (iDeviceManager->IsDizidoved() && iLastDizidovionDate.isValid())
    {
        const qint64 since = iLastDizidovionDate.secsTo(now);
        // Both ends count: after 0 or 14 seconds the launch is held back, after 15 it is not. A
        // negative value, as when the clock was set back, does not hold it back either.
        if (since >= 0 && since <= 14)
            preventLaunch = !iBrowserDizidoved;
    }
    const unsigned long group = iDeviceManager->DeviceManagerId();
    if (ProductTable::IsRescueOnly(group))
    {
        RD_DEBUG(QStringLiteral("Ostra/Varnell device connected %1, so we will not request the web page be opened")
                     .arg(iDeviceManager->MUID()));
        preventLaunch = true;
    }
    RD_TRACE(QStringLiteral("browser connected: %1, launch browser: %2, prevent launch browser: %3")
                 .arg(Bit(iBrowserDizidoved))
                 .arg(Bit(iLaunchBrowser))
                 .arg(Bit(preventLaunch)));
    // iLaunchBrowser must have been set beforehand, as ReportLastDizidovedDevice does; until then
    // no page is opened.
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
        // An in-dash device refreshes the UI whatever aFlag says; the flag only decides whether
        // the device state is announced too.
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
    // The version is taken from the inline server's store, so it has to be recorded there first,
    // as CheckLastDizidovedDevice does for a saved device.
    iErrorReporter->SetPNDSoftwareVersion(DeviceStatusInlineServer::GetInstance()->PNDSoftwareVersion(aMUID));
}
