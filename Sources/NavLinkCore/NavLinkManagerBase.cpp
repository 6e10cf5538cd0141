/*
 * Runs the service for one network device: a connector that talks to the device's web server and a
 * relay worker on its own thread. BeginStart makes the connector and StartRelayWorker the worker;
 * StopDevice takes both down, but keeps the connector while a goodbye waits for its answer.
 * Signals from both return to slots here, and the device record, the hello flag and the rescue
 * mode are changed under one recursive state mutex. If the relay is lost while the device is
 * reported unresponsive, a timer tries to connect it again with growing pauses.
 */
#include "NavLinkManagerBase.h"

#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "IniFile.h"
#include "Log.h"
#include "LogRedaction.h"
#include "NetworkAccessManager.h"
#include "RegisteredTimer.h"
#include "RelayWorkerHost.h"

#include <QThread>
#include <QTimer>

#include <memory>

const char* const NavLinkManagerBase::kAnyIPAddressProperty = "AnyIPAddress";

namespace
{
// The address, the rescue flag and the properties are kept in this shared instance and not in the
// record; callers pass the record to say which device they mean.
DeviceStatusInlineServer* Store()
{
    return DeviceStatusInlineServer::GetInstance();
}
} // namespace

// The record is cloned, so the manager owns its copy and the caller's object may go away
// afterwards.
NavLinkManagerBase::NavLinkManagerBase(const DeviceNav& aDevice, QObject* aParent, const Wording& aWording)
    : NavUnitManager(aParent)
    , iDevice(aDevice.Clone())
    , iWording(aWording)
    , iRelinkTimer(new QTimer(this))
{
    // Single shot, so one timeout gives one try; a further try happens only if something starts
    // the timer again.
    iRelinkTimer->setSingleShot(true);
    connect(iRelinkTimer, &QTimer::timeout, this, &NavLinkManagerBase::onRelinkTimer);
}

NavLinkManagerBase::~NavLinkManagerBase()
{
    // Normally done by the derived destructor already.
    Shutdown();
    // The record goes last: while the worker is being stopped it may still ask about the device
    // through its delegate, and those answers read the record.
    delete iDevice;
    iDevice = nullptr;
}

void NavLinkManagerBase::Shutdown()
{
    // Makes a second call harmless, so a derived destructor and the base destructor can both call
    // this.
    if (iShutDown)
        return;
    iShutDown = true;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, (QByteArray("~") + metaObject()->className()).constData()),
                QStringLiteral("Enter."));
    iRelinking = false;
    iRelinkTimer->stop();
    // A relay thread destroyed while it runs ends the process: the worker is
    // stopped first, as StopDevice would.
    StopRelayWorker();
    if (iWebServerDizidovor) {
        DeviceWebServerDizidovor* connector = iWebServerDizidovor;
        iWebServerDizidovor = nullptr;
        // Deletion is deferred to the event loop, so the connector outlives this call; cutting its
        // signals now keeps a late answer from reaching a manager that is being destroyed.
        QObject::disconnect(connector, nullptr, nullptr, nullptr);
        if (iWording.blockConnectorSignals)
            connector->blockSignals(true);
        connector->deleteLater();
    }
    DropStopTimer();
}

void NavLinkManagerBase::LogAt(int aLevel, const char* aOperation, const QString& aText) const
{
    // Tested first, so that no function name is built for a level that is switched off.
    if (!Log::IsOn(aLevel))
        return;
    const QByteArray function = Log::ClassFunction(this, aOperation);
    switch (aLevel) {
    case LoggerDefs::Information:
        Log::Information(function.constData(), aText);
        break;
    case LoggerDefs::Trace:
        Log::Trace(function.constData(), aText);
        break;
    // Any level other than Information and Trace is written as Debug.
    default:
        Log::Debug(function.constData(), aText);
        break;
    }
}

// --- the device record ------------------------------------------------------------

const DeviceNav& NavLinkManagerBase::Device() const
{
    // The reference is good only until the next UpdateDevice, which deletes the record it points
    // to. No lock is held for the caller.
    return *iDevice;
}

void NavLinkManagerBase::UpdateDevice(const DeviceNav& aDevice)
{
    RecursiveLocker lock(iStateMutex);
    DeviceNav* old = iDevice;
    // The clone is made before the old record is deleted, so the argument may even be the
    // manager's own record as returned by Device().
    iDevice = aDevice.Clone();
    delete old;
}

void NavLinkManagerBase::SetName(const QString& aName)
{
    RecursiveLocker lock(iStateMutex);
    iDevice->SetName(aName.toStdWString());
}

void NavLinkManagerBase::SetState(DeviceState aState)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetState"), QStringLiteral("Enter."));
    {
        RecursiveLocker lock(iStateMutex);
        iDevice->SetState(aState);
    }
    // Unlike SetDeviceState, this applies no state rule, emits even when the state is unchanged,
    // and does not emit deviceStateChanged.
    emit state(aState);
}

void NavLinkManagerBase::SetDeviceState(DeviceState aState, bool aForce)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetDeviceState"), QStringLiteral("Enter."));
    std::unique_ptr<DeviceNav> changed;
    {
        RecursiveLocker lock(iStateMutex);
        const DeviceState current = State();
        // Without force, a device that is Disconnected stays so, and no device becomes
        // Unresponsive. For example, Dizidoving to Dizidoved passes, while Dizidoved to
        // Unresponsive needs aForce. Setting the current state again does nothing, forced or not.
        const bool allowed = current != Disconnected && aState != Unresponsive;
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetDeviceState"),
                    QStringLiteral("device state change allowed %1 old state %2 new state %3")
                        .arg(allowed ? 1 : 0)
                        .arg(int(current))
                        .arg(int(aState)));
        if (aState == current || !(allowed || aForce))
            return;
        iDevice->SetState(aState);
        changed.reset(iDevice->Clone());
    }
    // The signals go out without the state lock (a receiver may stop the
    // device, which waits for the relay worker), with a copy of the record.
    emit state(aState);
    emit deviceStateChanged(*changed);
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetDeviceState"), QStringLiteral("emit deviceStateChanged done"));
}

DeviceState NavLinkManagerBase::LockedState() const
{
    // State() is read under the mutex here for callers that do not hold it; the value is a
    // snapshot and may be out of date once the lock is released.
    RecursiveLocker lock(iStateMutex);
    return State();
}

bool NavLinkManagerBase::LockedIsDizidoved() const
{
    RecursiveLocker lock(iStateMutex);
    return IsDizidoved();
}

bool NavLinkManagerBase::LockedIsInRescueMode() const
{
    RecursiveLocker lock(iStateMutex);
    return Store()->IsInRescueMode(*iDevice);
}

bool NavLinkManagerBase::IsEmulator() const
{
    RecursiveLocker lock(iStateMutex);
    return QString::fromStdWString(iDevice->USBID())
               .compare(QString::fromWCharArray(DeviceNav::kEmulatorUSBID), Qt::CaseInsensitive)
        == 0;
}

QString NavLinkManagerBase::IPAddress() const
{
    RecursiveLocker lock(iStateMutex);
    if (!iDevice)
        return QString();
    // The address is looked up afresh on each call, so two calls in a row may give different
    // answers; an empty string means there is no address to use.
    return DeviceStatusInlineServer::GetInstance()->GetIPAddress(*iDevice);
}

bool NavLinkManagerBase::IsDizidovedToCK() const
{
    RecursiveLocker lock(iStateMutex);
    return iDizidovedToCK;
}

bool NavLinkManagerBase::IsDeviceReady() const
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "IsDeviceReady"), QStringLiteral("Enter."));
    RecursiveLocker lock(iStateMutex);
    bool ready = !iDevice->MUID().empty() && !iDevice->USBID().empty();
    const bool anyAddress = IniFile::ToBool(
        Store()->GetProperty(*iDevice, QString(), QString::fromLatin1(kAnyIPAddressProperty)).GetString());
    if (anyAddress)
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "IsDeviceReady"), QStringLiteral("AnyIPAddress property enabled."));
    else if (ready)
        ready = IPAddress().startsWith(QLatin1String("169.254.255"));
    return ready;
}

bool NavLinkManagerBase::IsDeviceStopped() const
{
    RecursiveLocker lock(iStateMutex);
    // Either sign is enough: a relay thread without a hello reply counts as stopped, and so does a
    // hello reply without a thread.
    return !iRelayThread || !iDizidovedToCK;
}

void NavLinkManagerBase::SetRescueMode(bool aOn, bool aReplace)
{
    bool changed = false;
    bool rescue = false;
    QString muid;
    {
        RecursiveLocker lock(iStateMutex);
        const bool current = Store()->IsInRescueMode(*iDevice);
        // Turning on always wins. Turning off needs aReplace: with the mode on, (false, false)
        // leaves it on and (false, true) clears it.
        rescue = aOn || (current && !aReplace);
        Store()->SetRescueMode(*iDevice, rescue);
        changed = rescue != current;
        muid = MUID();
    }
    // The flag and the MUID were copied under the lock, so the signal can go out after this
    // function has released it, and only on a real change.
    if (changed)
        emit addUrlFilters(rescue, muid);
}

void NavLinkManagerBase::TestDeviceEthernetUp() const
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "TestDeviceEthernetUp"), QStringLiteral("Enter."));
    if (iWebServerDizidovor && IPAddress().startsWith(QLatin1String("169.254.255.1")))
        iWebServerDizidovor->TestDeviceEthernetUp();
}

void NavLinkManagerBase::SendGoodbye()
{
    if (iWebServerDizidovor)
        iWebServerDizidovor->SendGoodbye();
}

// --- start ----------------------------------------------------------------------------

bool NavLinkManagerBase::BeginStart(bool aStarted, NetworkAccessManager* aNetworkAccess, bool aUseProxy)
{
    if (aStarted) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("already started."));
        // A repeated start makes no new connector; it only moves a device still shown as
        // connecting on to connected. The false result tells the caller that nothing was started.
        if (LockedState() == Dizidoving) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartDevice"),
                        QStringLiteral("device state connecting, reseting state to connected."));
            SetDeviceState(Dizidoved, false);
        }
        return false;
    }
    // A connector of an earlier start (the emulator's, or one waiting for the
    // goodbye answer of the last stop) goes first: its late answers must not
    // act on this start.
    LetConnectorGoAs("StartDevice");
    iNetworkAccessManager = aNetworkAccess;
    // Kept, together with the proxy choice, so that onRelinkTimer can rebuild the connection later
    // without the caller's arguments.
    iStartAccess = aNetworkAccess;
    iStartUseProxy = aUseProxy;
    // A relay being connected again takes this start as its try.
    iRelinkTimer->stop();
    StartWebServerComs(aUseProxy);
    return true;
}

void NavLinkManagerBase::StartWebServerComs(bool aUseProxy)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartWebServerComs"), QStringLiteral("Enter."));
    DeviceWebServerDizidovor::RemoteAccessDetails details;
    // Without network access the details keep their default values, and no proxy is taken over.
    if (iNetworkAccessManager) {
        details.iProxy = iNetworkAccessManager->proxy();
        details.iRemoteAccessAvailable = true;
        details.iUseProxy = aUseProxy;
    }
    DeviceWebServerDizidovor* connector = nullptr;
    {
        RecursiveLocker lock(iStateMutex);
        connector = CreateConnector(details);
    }
    connector->SetTimings(iLinkTimings.connector);
    // The pointer is overwritten without a look at the old one, so callers must have let an
    // earlier connector go: BeginStart does so first, and onRelinkTimer comes here only when there
    // is none.
    iWebServerDizidovor = connector;
    // The report belongs to the manager and outlives a connector, so a connector made while it
    // stands has to be told of it.
    if (iReportedUnresponsive)
        connector->KeepUnresponsiveReport();

    // Qt can carry these types through queued connections only once they are registered.
    DeviceNav::RegisterMetaTypes();
    // Connections run both ways between manager and connector; LetConnectorGo has to cut both
    // directions.
    connect(this, &NavLinkManagerBase::stopDeviceResponsiveTimer, connector,
            &DeviceWebServerDizidovor::onStopDeviceUnresponsiveTimer);
    connect(this, &NavLinkManagerBase::clearRequests, connector, &DeviceWebServerDizidovor::onClearRequests);
    connect(this, &NavLinkManagerBase::state, connector, &DeviceWebServerDizidovor::onState);
    connect(connector, &DeviceWebServerDizidovor::addUrlFilters, this, &NavLinkManagerBase::addUrlFilters);
    connect(connector, &DeviceWebServerDizidovor::renewDHCPLease, this, &NavLinkManagerBase::onRenewDHCPLease);
    connect(connector, &DeviceWebServerDizidovor::goodbye, this, &NavLinkManagerBase::onGoodbye);
    connect(connector, &DeviceWebServerDizidovor::hello, this, &NavLinkManagerBase::onCKHello);
    connect(connector, &DeviceWebServerDizidovor::unresponsive, this,
            &NavLinkManagerBase::onReportDeviceNotResponding);
    connect(connector, &DeviceWebServerDizidovor::answersAgain, this, &NavLinkManagerBase::onConnectorAnswersAgain);
    connect(connector, &DeviceWebServerDizidovor::deviceEnv, this, &NavUnitManager::deviceEnv);
    connect(connector, &DeviceWebServerDizidovor::trigger, this, &NavUnitManager::trigger);
    connect(connector, &DeviceWebServerDizidovor::resendTrigger, this, &NavUnitManager::resendTrigger);
    // Comes after the connections above, and Qt calls slots in the order they were connected, so
    // slots added here to the same signals run after the ones above.
    WireConnector(connector);
}

bool NavLinkManagerBase::StartRelayWorker(DownloadFileCache* aCache, int aPort)
{
    const char* operation = iWording.startRelay;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, operation), QStringLiteral("Enter."));
    QString address = IPAddress();
    if (address.isEmpty()) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, operation), QStringLiteral("device disconnected."));
        // Callers expect an address by now, so its absence is taken as a lost device. The change
        // is unforced, which is enough because the rule refuses only a move out of Disconnected or
        // into Unresponsive.
        if (LockedState() != Disconnected) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, operation),
                        QStringLiteral("we have no IP and at this point we should, so setting device state to "
                                       "disconnected."));
            SetDeviceState(Disconnected, false);
        }
        return false;
    }
    address.remove(QLatin1Char(' '));
    const bool pingDisabled = Store()->DisableDevicePing();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, operation),
                QStringLiteral("Device ping is disabled %1.").arg(pingDisabled ? 1 : 0));

    // The delegate passes to the worker, which destroys it through Delete(); the manager keeps no
    // pointer to it.
    IDeviceManagerDelegate* delegate = CreateDelegate();
    // Without the application's network access the relay goes direct.
    const ProxyChain chain = iNetworkAccessManager ? iNetworkAccessManager->ChainedProxy() : ProxyChain();
    auto* worker = new RelayAgentWorker(address, chain, aCache, aPort, LockedState(), delegate, pingDisabled);
    worker->SetTimings(iLinkTimings.worker);
    iRelayThread = RelayWorkerHost::Host(this, worker);
    iRelayWorker = worker;
    // Saved for onRelinkTimer, which starts the next worker with the same cache and port.
    iStartCache = aCache;
    iStartPort = aPort;
    // Numbers the workers. If worker 3 reports after worker 4 was made, onRelayLinkChanged sees 3
    // against 4 and ignores the report.
    const quint64 generation = ++iRelayGeneration;
    iRelayLinked = false;

    connect(this, &NavLinkManagerBase::requestProxyStatus, worker, &RelayAgentWorker::requestProxyStatus);
    connect(worker, &RelayAgentWorker::renewDHCPLease, this, &NavLinkManagerBase::onRenewDHCPLease);
    connect(worker, &RelayAgentWorker::agentStopped, this, &NavLinkManagerBase::onAgentStopped);
    connect(worker, &RelayAgentWorker::connectedToCK, this, &NavLinkManagerBase::onDizidovedToCK);
    connect(worker, &RelayAgentWorker::proxyStatus, this, &NavUnitManager::proxyStatus);
    connect(worker, &RelayAgentWorker::jobListPeek, this, &NavUnitManager::jobListPeek);
    connect(worker, &RelayAgentWorker::unresponsive, this, &NavLinkManagerBase::onRelayReportsUnresponsive);
    connect(worker, &RelayAgentWorker::stopDeviceResponsiveTimer, this,
            &NavLinkManagerBase::stopDeviceResponsiveTimer);
    connect(worker, &RelayAgentWorker::clearRequests, this, &NavLinkManagerBase::clearRequests);
    // The number is captured by value, so it stays that of this worker. Passing this as the
    // context makes the lambda run on the manager's thread and ends the connection with the
    // manager.
    connect(worker, &RelayAgentWorker::relayLinkChanged, this,
            [this, generation](bool aUp) { onRelayLinkChanged(generation, aUp); });
    WireRelayWorker(worker);

    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, operation), QStringLiteral("starting thread."));
    // The thread starts only after all connections are made, so that no early signal from the
    // worker is lost.
    RelayWorkerHost::Start(iRelayThread);
    return true;
}

// --- stop -----------------------------------------------------------------------------

bool NavLinkManagerBase::StopDevice(bool /*aFlag*/)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("Enter."));
    // Any stop ends the tries of a relay being connected again.
    if (iRelinking)
        EndRelink(QStringLiteral("the device's service is stopped"));
    // A missing thread alone is not enough: a device that is no longer connected still goes
    // through the whole cleanup below.
    if (!iRelayThread && !iRelayAgentDisabled && LockedIsDizidoved()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("already stopped."));
        emit stopDeviceResponsiveTimer();
        return false;
    }
    if (iStopDeviceTimer) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("Timer for stopping device is running."));
        // This stop is the one the timer makes: the relay is not connected
        // again after it.
        iStopAskedWhileScheduled = true;
        return true;
    }
    iRelayAgentDisabled = false;
    emit clearRequests();
    RegisteredTimer::Cleanup(this, false);
    SetRescueMode(false, true);

    bool goodbyeSent = false;
    bool connected = false;
    DeviceState current = Disconnected;
    {
        // Both values are read under one lock, so they describe the same moment for the goodbye
        // decision.
        RecursiveLocker lock(iStateMutex);
        connected = IsDizidoved();
        current = State();
    }
    if (connected && current == Unresponsive) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"),
                   QStringLiteral("Device is Unresponsive: Skipping ck/goodbye"));
    } else if (connected) {
        SendGoodbye();
        goodbyeSent = true;
    }
    {
        RecursiveLocker lock(iStateMutex);
        // From here IsDeviceStopped() reports true, even while the relay thread is still winding
        // down.
        iDizidovedToCK = false;
    }
    // Without the state lock: the worker may need it until it has stopped.
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QString::fromLatin1(iWording.stopRelayText));
    StopRelayWorker();
    // After a goodbye the connector must live on to receive the answer, and onGoodbye or the next
    // BeginStart lets it go. With no goodbye sent there is nothing to wait for.
    if (!goodbyeSent)
        LetConnectorGoAs("StopDevice");
    ReleaseNetworkAccessManager();
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("done."));
    return true;
}

void NavLinkManagerBase::StopRelayWorker()
{
    const char* operation = iWording.stopRelay;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, operation), QStringLiteral("Enter."));
    if (!iRelayThread) {
        LogAt(iWording.alreadyStoppedLevel, operation, QStringLiteral("already stopped."));
        return;
    }
    QThread* thread = iRelayThread;
    // Cleared before the stop request, so that a nested call returns as already stopped and
    // onRelayLinkChanged ignores what the worker still reports.
    iRelayThread = nullptr;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, operation),
                QStringLiteral("Requesting to stop Agent, making blocking signal."));
    RelayWorkerHost::RequestStop(this, thread);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, operation), QStringLiteral("blocking slot has returned."));
    QObject* worker = iRelayWorker;
    iRelayWorker = nullptr;
    // The wait is limited to threadWaitMs. A false result means the thread is still running, and
    // its deletion is left until it finishes.
    if (!RelayWorkerHost::Release(this, thread, worker, iLinkTimings.threadWaitMs))
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, operation),
                      QStringLiteral("relay thread still running, deleted when it finishes"));
}

void NavLinkManagerBase::LetConnectorGoAs(const char* aOperation)
{
    if (!iWebServerDizidovor)
        return;
    LogAt(iWording.connectorGoesLevel, aOperation, QString::fromLatin1(iWording.connectorGoesText));
    LetConnectorGo(iWebServerDizidovor);
}

void NavLinkManagerBase::LetConnectorGo(DeviceWebServerDizidovor* aConnector)
{
    // Only the current connector clears the member; letting an older one go must not drop its
    // successor.
    if (aConnector == iWebServerDizidovor)
        iWebServerDizidovor = nullptr;
    QObject::disconnect(this, nullptr, aConnector, nullptr);
    if (iWording.blockConnectorSignals)
        aConnector->blockSignals(true);
    // Signals are cut before the requests are stopped, so that ending a request cannot call back
    // into the manager. The object is handed to AddToGarbage instead of being deleted here,
    // because onGoodbye may be running inside the connector's own signal.
    QObject::disconnect(aConnector, nullptr, nullptr, nullptr);
    aConnector->StopProgressingRequests();
    AddToGarbage(aConnector);
}

void NavLinkManagerBase::DropStopTimer()
{
    if (!iStopDeviceTimer)
        return;
    RegisteredTimer* timer = iStopDeviceTimer;
    // Cleared before the cleanup, so that the member does not point to a timer that is going away.
    iStopDeviceTimer = nullptr;
    timer->stop();
    RegisteredTimer::CleanupTimer(timer, this);
}

void NavLinkManagerBase::onTimerScheduleStopDevice()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onTimerScheduleStopDevice"), QStringLiteral("Enter."));
    // The flag is taken and reset before the stop, so that it counts for this timeout alone.
    const bool stopAsked = iStopAskedWhileScheduled;
    iStopAskedWhileScheduled = false;
    // Must come before StopDevice, which would otherwise find the timer still set, take it as a
    // pending stop and return without stopping anything.
    DropStopTimer();
    StopDevice(false);
    // Only a loss that nobody asked for leads to new tries. This follows StopDevice because
    // BeginRelink needs the relay thread to be gone and the disabled flag to be cleared.
    if (!stopAsked)
        BeginRelink();
}

void NavLinkManagerBase::onAgentStopped()
{
    emit stopDeviceResponsiveTimer();
    SetRescueMode(false, true);
    emit clearRequests();
    ReleaseNetworkAccessManager();
    // The thread is not stopped in this slot but stopThreadMs later, in onTimerScheduleStopThread.
    RegisteredTimer::singleShot(iLinkTimings.stopThreadMs, this, SLOT(onTimerScheduleStopThread()));
}

void NavLinkManagerBase::onTimerScheduleStopThread()
{
    // The sender is the one-shot timer that onAgentStopped set; on a direct call there is none and
    // only the worker is stopped.
    if (QTimer* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    StopRelayWorker();
}

void NavLinkManagerBase::onRenewDHCPLease()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onRenewDHCPLease"), QStringLiteral("Enter."));
    // Set first, so that StopDevice skips the goodbye to a device that cannot be reached.
    // SetDeviceState would refuse this state without force.
    SetState(Unresponsive);
    StopDevice(true);
    emit renewDHCPLease();
}

// --- hello, goodbye, unresponsive ---------------------------------------------------------

void NavLinkManagerBase::onDizidovedToCK(bool aDizidoved)
{
    RecursiveLocker lock(iStateMutex);
    iDizidovedToCK = aDizidoved;
}

void NavLinkManagerBase::onCKHello(const QString& aMuid)
{
    // On a direct call there is no sender, and the current connector is used.
    auto* connector = qobject_cast<DeviceWebServerDizidovor*>(sender());
    if (!connector)
        connector = iWebServerDizidovor;
    {
        RecursiveLocker lock(iStateMutex);
        iDizidovedToCK = true;
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCKHello"),
                    QStringLiteral("connected to CK %1, emitting hello").arg(iDizidovedToCK ? 1 : 0));
        // The MUID check applies only where the wording asks for it; otherwise any changed MUID is
        // taken over.
        if (iWording.helloNeedsValidMuid && !IsValidMUID(aMuid)) {
            // No MUID at all, or text no device names itself with: the
            // record keeps its MUID and its address stays filed under it.
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCKHello"),
                        QStringLiteral("hello names no valid muid (%1), keeping the device's")
                            .arg(LogRedaction::Redacted(aMuid.toUtf8().size())));
        } else if (HasMuidChanged(aMuid)) {
            // The order matters because the address is filed under the record's MUID. If A holds
            // address X and the hello names B, A's entry is emptied, the record becomes B, and X
            // is filed under B. Changing the MUID first would leave X under A as well.
            const QString address = Store()->GetIPAddress(*iDevice);
            Store()->SetIPAddress(*iDevice, QString());
            iDevice->SetMUID(aMuid.toStdWString());
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCKHello"),
                        QStringLiteral("assign the IP %1 to the new muid %2").arg(address, aMuid));
            Store()->SetIPAddress(*iDevice, address);
        }
    }
    // Called after the lock is released, so that this function does not hold it while receivers of
    // hello run.
    HelloAnswered(connector);
}

void NavLinkManagerBase::HelloAnswered(DeviceWebServerDizidovor* /*aConnector*/)
{
    emit hello();
}

void NavLinkManagerBase::onGoodbye()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onGoodbye"), QStringLiteral("Enter."));
    // The connector that answered: a connector let go is no longer
    // connected, so this is the current one.
    auto* connector = qobject_cast<DeviceWebServerDizidovor*>(sender());
    if (!connector)
        connector = iWebServerDizidovor;
    // A connector whose startup is in progress is kept, since it serves a new start. The check
    // below then returns and no goodbye is emitted.
    if (connector && !connector->IsStartupInProgress()) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onGoodbye"),
                    QStringLiteral("Goodbye from the device, remove the communications object"));
        LetConnectorGo(connector);
    }
    if (iWebServerDizidovor)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onGoodbye"), QStringLiteral("Goodbye from the device, send goodbye"));
    emit goodbye();
}

void NavLinkManagerBase::onReportDeviceNotResponding(bool aDizidovedToCK)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), QStringLiteral("Enter."));
    LogUnresponsive(aDizidovedToCK, aDizidovedToCK
                                        ? QStringLiteral("Unresponsive: Device is connected but not responding")
                                        : QStringLiteral("Unresponsive: We are unresponsive for the ck/hello"));
    iReportedUnresponsive = true;
    // A device that had answered hello keeps its state and is only reported. One that had not is
    // set to Unresponsive, by force because the state rule refuses that state otherwise.
    if (aDizidovedToCK)
        emit unresponsive(LockedState());
    else
        SetDeviceState(Unresponsive, true);
}

void NavLinkManagerBase::onRelayReportsUnresponsive(const DeviceState& aDeviceState)
{
    iReportedUnresponsive = true;
    // The report came from the worker, so the connector has to be told separately.
    if (iWebServerDizidovor)
        iWebServerDizidovor->KeepUnresponsiveReport();
    emit unresponsive(aDeviceState);
}

void NavLinkManagerBase::onConnectorAnswersAgain()
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onConnectorAnswersAgain"),
                QStringLiteral("the device reported unresponsive answers again"));
    // Cleared before the timer is started, because onRelinkTimer reads it to decide whether its
    // try is the last.
    iReportedUnresponsive = false;
    emit answersAgain();
    if (!iRelinking)
        return;
    if (iRelayLinked) {
        EndRelink(QStringLiteral("the device answers again and its relay is up"));
        return;
    }
    // Outside the connector's handling of the reply that showed it.
    iRelinkTimer->start(0);
}

// --- a relay lost while the device is reported unresponsive ---------------------------

bool NavLinkManagerBase::IsDeviceLinkUp() const
{
    // The address is tested separately because IsDeviceReady() can be true without one when
    // AnyIPAddress is on, and StartRelayWorker fails without an address.
    return !iRelayAgentDisabled && LockedIsDizidoved() && IsDeviceReady() && !IPAddress().isEmpty();
}

void NavLinkManagerBase::BeginRelink()
{
    // Tries begin only if none are under way, the device is reported unresponsive, the old thread
    // is gone and the link is up.
    if (iRelinking || !iReportedUnresponsive || iRelayThread || !IsDeviceLinkUp())
        return;
    iRelinking = true;
    iRelayLinked = false;
    // Each new series starts again from the shortest pause; a negative setting counts as 0.
    iRelinkPauseMs = qMax(0, iLinkTimings.connector.unresponsivePollMs);
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "BeginRelink"),
               QStringLiteral("the relay was lost while the device is reported unresponsive and its link is up: "
                              "it is tried again in %1 ms")
                   .arg(iRelinkPauseMs));
    iRelinkTimer->start(iRelinkPauseMs);
}

void NavLinkManagerBase::EndRelink(const QString& aWhy)
{
    iRelinking = false;
    iRelinkTimer->stop();
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "EndRelink"),
               QStringLiteral("no more tries to connect the relay again: %1").arg(aWhy));
}

void NavLinkManagerBase::onRelinkTimer()
{
    if (!iRelinking)
        return;
    // The link may have gone during the pause, so it is tested again before anything is built.
    if (!IsDeviceLinkUp()) {
        EndRelink(QStringLiteral("the device's link is gone"));
        return;
    }
    // A device that answers again gets this one try; the worker's own
    // restarts follow it.
    const bool last = !iReportedUnresponsive;
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "onRelinkTimer"), QStringLiteral("connecting the relay again"));
    // The worker of an earlier try, whose link was lost, goes first.
    if (iRelayThread)
        StopRelayWorker();
    // The stop released the network access. If it stayed null, StartRelayWorker would give the
    // worker an empty proxy chain.
    iNetworkAccessManager = iStartAccess;
    if (!iWebServerDizidovor)
        StartWebServerComs(iStartUseProxy);
    if (!StartRelayWorker(iStartCache, iStartPort)) {
        EndRelink(QStringLiteral("the device has no address"));
        return;
    }
    if (last) {
        EndRelink(QStringLiteral("the device answers again"));
        return;
    }
    const int longest = qMax(0, iLinkTimings.connector.unresponsivePollMaxMs);
    // The pause doubles up to the longest one. With 3000 and a limit of 10000 it goes to 6000 and
    // then, as 6000 is over 5000, to 10000. Comparing with half the limit keeps the doubling from
    // overflowing, and a pause of 0 becomes 1 so that it can grow.
    iRelinkPauseMs = iRelinkPauseMs > longest / 2 ? longest : qMax(1, iRelinkPauseMs * 2);
}

void NavLinkManagerBase::onRelayLinkChanged(quint64 aGeneration, bool aUp)
{
    // A worker let go may still report: only the current one counts.
    if (aGeneration != iRelayGeneration || !iRelayThread)
        return;
    iRelayLinked = aUp;
    if (!iRelinking)
        return;
    if (aUp) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onRelayLinkChanged"), QStringLiteral("the relay is connected again"));
        // While the report still stands the series stays open, so that another loss of this link
        // leads to a new try.
        if (!iReportedUnresponsive)
            EndRelink(QStringLiteral("the device answers again and its relay is up"));
        return;
    }
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "onRelayLinkChanged"),
               QStringLiteral("the relay is lost again: next try in %1 ms").arg(iRelinkPauseMs));
    // onRelinkTimer starts a worker but not the timer, so the next try is set here, once that
    // worker reports its link down. The pause is the one already lengthened there.
    iRelinkTimer->start(iRelinkPauseMs);
}
