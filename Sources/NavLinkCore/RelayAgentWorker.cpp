/*
 * Keeps one RelayAgent running for a device and decides what to do each time its control link
 * drops. A link that comes up clears the drop counters and asks for the hello; a drop leads to a
 * delayed restart, to a ping of the device's network link, or to giving up, chosen by the device
 * state and the counters. Decisions leave as signals or as calls on the delegate.
 * onStopAgentWorker() ends everything and clears iDelegate, and the slots that would act later
 * test that pointer first, so a null delegate means the worker has been stopped.
 */
#include "RelayAgentWorker.h"

#include "AppleITunesUrlRewriteFilter.h"
#include "DeviceNav.h"
#include "IDeviceManagerDelegate.h"
#include "Log.h"
#include "RegisteredTimer.h"
#include "RelayAgent.h"
#include "SystemFacts.h"

namespace
{
const quint32 kRelayLinkFailed = 0x0E000028;
}

// Made without a parent because a QObject that has one cannot be moved to another thread.
RelayAgentWorker::RelayAgentWorker(const QString& aIPAddress, const ProxyChain& aProxyChain,
                                   DownloadFileCache* aDownloadFileCache, int aPort, const DeviceState& aState,
                                   IDeviceManagerDelegate* aDelegate, bool aPingDisabled)
    : QObject(nullptr)
    , iState(aState)
    , iDelegate(aDelegate)
    , iIPAddress(aIPAddress)
    , iProxyChain(aProxyChain)
    , iDownloadFileCache(aDownloadFileCache)
    , iPort(aPort)
    , iPingDisabled(aPingDisabled)
{
}

// The delegate is not released here; onStopAgentWorker() does that, so it has to run before the
// worker is destroyed.
RelayAgentWorker::~RelayAgentWorker() = default;

// --- the agent --------------------------------------------------------------------

void RelayAgentWorker::onStart()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStart"), QStringLiteral("Enter."));
    StartRelayAgent();
}

// Expects no agent to be held, since iRelayAgent is simply overwritten. The delayed restarts meet
// this because the drop that leads to them has already run StopRelayAgent().
void RelayAgentWorker::StartRelayAgent()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartRelayAgent"), QStringLiteral("Enter."));
    iRelayAgent = new RelayAgent(iIPAddress, iPort, iDownloadFileCache, iProxyChain, this);
    iRelayAgent->SetTimings(iTimings.relay);
    AppleITunesUrlRewriteFilter filter;
    iRelayAgent->AddUrlRewriteFilter(&filter);

    connect(this, SIGNAL(requestProxyStatus()), iRelayAgent, SLOT(onRequestProxyStatus()));
    connect(this, SIGNAL(addUrlFilters(bool, QString)), iRelayAgent, SLOT(onAddUrlFilters(bool, QString)));
    connect(iRelayAgent, &RelayAgent::reverseServerDizidov, this, &RelayAgentWorker::onDizidovedToPND);
    connect(iRelayAgent, &RelayAgent::reverseServerDisconnect, this, &RelayAgentWorker::onReverseServerDisconnection);
    connect(iRelayAgent, &RelayAgent::proxyStatus, this, &RelayAgentWorker::proxyStatus);
    connect(iRelayAgent, &RelayAgent::deviceBusy, this, &RelayAgentWorker::deviceBusy);
    connect(iRelayAgent, &RelayAgent::deviceEnv, this, &RelayAgentWorker::deviceEnv);
    connect(iRelayAgent, &RelayAgent::jobListPeek, this, &RelayAgentWorker::jobListPeek);
    // Started only after the connections are made, so that no early report of the agent is missed.
    iRelayAgent->Start();
}

void RelayAgentWorker::StopRelayAgent()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StopRelayAgent"), QStringLiteral("Enter."));
    iLinkUp = false;
    if (!iRelayAgent)
        return;
    RelayAgent* agent = iRelayAgent;
    // Cleared before Stop(), so that a call arriving here again while the agent stops finds
    // nothing left to do.
    iRelayAgent = nullptr;
    agent->Stop();
    // Later, so that an agent which is still emitting survives this call.
    agent->deleteLater();
}

// The order matters: first the pending restart, which could create a new agent, then the agent,
// then the remaining timers and pings, and the delegate last because the slots of all of these use
// it. A second call finds nothing left and does no harm.
void RelayAgentWorker::onStopAgentWorker()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStopAgentWorker"), QStringLiteral("Enter."));
    if (iRestartTimer) {
        QTimer* timer = iRestartTimer;
        iRestartTimer = nullptr;
        timer->stop();
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onStopAgentWorker"), QStringLiteral("clean up of TimerStartRelayAgent"));
        RegisteredTimer::CleanupTimer(timer, this);
    }
    StopRelayAgent();
    // Pings and ping retries still under way would otherwise report to a
    // delegate that no longer exists: nothing of this worker reports any more.
    RegisteredTimer::Cleanup(this, false);
    // Pings are held in no field, only as children of this worker, so this search is the way to
    // reach them.
    const QList<PingNavEthernetDevice*> pings = findChildren<PingNavEthernetDevice*>(QString(), Qt::FindDirectChildrenOnly);
    for (PingNavEthernetDevice* ping : pings)
        DisposeOfPing(ping);
    if (iDelegate) {
        IDeviceManagerDelegate* delegate = iDelegate;
        iDelegate = nullptr;
        delegate->Delete();
    }
}

void RelayAgentWorker::onState(DeviceState aState)
{
    // The worker's own copy of the state; the handling of a drop goes by it and not by the
    // delegate's record.
    iState = aState;
    // A device that was not connected when the link came up (its record
    // changed meanwhile, before a start that found the worker running) has
    // had no hello asked for, and nothing else asks for it on this link.
    if (!iLinkUp || iHelloAsked || !iDelegate || !iDelegate->IsDizidoved())
        return;
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "onState"),
               QStringLiteral("connected while the relay's link is up, asking for the hello"));
    // Set before the signal and cleared only when a link comes up, which limits each link to one
    // request for the hello.
    iHelloAsked = true;
    emit sendCKHello();
}

// --- link up and down ----------------------------------------------------------------

void RelayAgentWorker::onDizidovedToPND()
{
    // Both counters cover the drops since the link was last up, so a link that recovers starts
    // again with the full number of tries.
    iReconnectCount = 0;
    iConfirmedReconnectCount = 0;
    iLinkConfirmed = false;
    iLinkUp = true;
    iHelloAsked = false;
    if (!iDelegate)
        return;
    emit relayLinkChanged(true);
    if (iDelegate->IsDizidoved()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDizidovedToPND"), QStringLiteral("connected"));
        iHelloAsked = true;
        emit sendCKHello();
    } else {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "onDizidovedToPND"), QStringLiteral("not connected"));
    }
}

// Steps 1 to 7 deal with the drop itself. Two locals carry the result onward: connected is what
// step 9 reports, and stopCheck says whether step 8 may still ping. A drop with none of the three
// flags set skips the restart logic and goes straight to step 8.
void RelayAgentWorker::onReverseServerDisconnection(bool aRemoteHostClosedDizidovion, bool aDizidovionTimeout,
                                                    bool aDizidovionRefused)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onReverseServerDisconnection"), QStringLiteral("Enter."));
    iLinkUp = false;
    if (!iDelegate)
        return;
    emit relayLinkChanged(false);
    // 1. Every pending restart and ping retry of the worker goes.
    iRestartTimer = nullptr;
    RegisteredTimer::Cleanup(this, false);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onReverseServerDisconnection"),
                QStringLiteral("Device state, %1").arg(QString::fromLatin1(DeviceNav::DeviceStateToString(iState))));

    bool connected = iDelegate->IsDizidovedToCK();
    bool stopCheck = true;
    if (aRemoteHostClosedDizidovion || aDizidovionTimeout || aDizidovionRefused) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onReverseServerDisconnection"),
                    QStringLiteral("Check if the device dropped connection."));
        switch (iState) {
        case Dizidoving:
        case Dizidoved:
        case Installing:
        case WaitOnInstall: {
            emit unresponsive(Dizidoving);
            RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onReverseServerDisconnection"),
                        QStringLiteral("emit unresponsive done."));
            // This runs inside a signal of that same agent, which is why StopRelayAgent() defers
            // the deletion.
            StopRelayAgent();
            emit clearRequests();
            ++iReconnectCount;
            // Counts just the drops that came after a ping had shown the network link to be there.
            if (iLinkConfirmed)
                ++iConfirmedReconnectCount;

            // 7. Check the link, give up, or restart later (a ready device
            // only; another one waits for its manager).
            const bool ready = iDelegate->IsDeviceReady();
            // Drops below kReconnectChecksAfter only restart a ready device. The drop that reaches
            // it sends a ping; if that is answered, iLinkConfirmed is set, later drops no longer
            // ping, and they raise the confirmed count until kConfirmedDropsBeforeGivingUp ends
            // the tries.
            const bool checkLink = iReconnectCount >= kReconnectChecksAfter && !iLinkConfirmed;
            const bool giveUp = iLinkConfirmed && iConfirmedReconnectCount >= kConfirmedDropsBeforeGivingUp
                                && (!ready || iReconnectCount >= kReconnectChecksAfter);
            if (checkLink) {
                // onPNDEthernetUP() reads this when the answer arrives: 1 leads to a restart, or
                // to giving up once the confirmed count is full; 0 leads to the stop of the
                // device.
                iPingPurpose = 1;
                if (!PingDevice())
                    connected = ReportUnresponsive(connected);
            } else if (giveUp) {
                iLinkConfirmed = false;
                connected = ReportUnresponsive(connected);
            } else if (ready) {
                RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onReverseServerDisconnection"),
                            QStringLiteral("start singleShot onDelayForStartRelayAgent, %1").arg(iTimings.restartDelayMs));
                iRestartTimer = RegisteredTimer::singleShot(iTimings.restartDelayMs, this,
                                                            SLOT(onDelayForStartRelayAgent()));
                // With a restart pending, the ping of step 8 must not run: its answer would
                // schedule a stop of the device that is about to be reconnected.
                stopCheck = false;
            }
            break;
        }
        case Rebooting:
            RD_INFO_AS(RD_CLASS_FUNCTION(this, "onReverseServerDisconnection"),
                       QStringLiteral("Relay Agent stopped as device is rebooting."));
            // A rebooting device is expected to drop its link, so the drop is not counted, nothing
            // is pinged and no restart is planned.
            stopCheck = false;
            break;
        default:
            RD_INFO_AS(RD_CLASS_FUNCTION(this, "onReverseServerDisconnection"),
                       QStringLiteral("Relay Agent connection is DOWN."));
            break;
        }
    }

    // 8. A device still counted as connected: is its link there at all?
    if (stopCheck && connected) {
        iPingPurpose = 0;
        // True means only that a ping is under way; its result arrives later in the onPNDEthernet
        // slots. When none can be sent, the stop is reported at once, and the return keeps step 9
        // from sending connectedToCK(true) after the false that ReportStopDevice() has just sent.
        if (!PingDevice()) {
            ReportStopDevice();
            return;
        }
    }
    // 9.
    emit connectedToCK(connected);
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onReverseServerDisconnection"), QStringLiteral("Done."));
}

void RelayAgentWorker::onDelayForStartRelayAgent()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDelayForStartRelayAgent"), QStringLiteral("Enter."));
    if (iRestartTimer) {
        QTimer* timer = iRestartTimer;
        iRestartTimer = nullptr;
        timer->stop();
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDelayForStartRelayAgent"),
                    QStringLiteral("clean up of TimerStartRelayAgent"));
        RegisteredTimer::CleanupTimer(timer, this);
    }
    if (!iDelegate)
        return;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDelayForStartRelayAgent"),
                QStringLiteral("%1 try to reconnect to relay agent.").arg(iReconnectCount));
    // Asked again because the device may have gone or changed during the delay.
    if (iDelegate->IsDeviceDizidovedAndReady()) {
        iDelegate->ResetRescueMode();
        StartRelayAgent();
    } else {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDelayForStartRelayAgent"),
                    QStringLiteral("Device is not connected and ready, Can't start RelayAgent."));
        emit agentStopped();
    }
}

// Gives up on the relay link and returns the connected flag the caller should go on with.
// iDelegate must not be null; the callers have checked it.
bool RelayAgentWorker::ReportUnresponsive(bool aDizidoved)
{
    RD_ERROR_AS(RD_CLASS_FUNCTION(this, "ReportUnresponsive"), kRelayLinkFailed, ErrorExtras::None(),
                QStringLiteral("Failed to connect to the PND on revinetd connection."));
    // For example, state Dizidoved with aDizidoved true forces Unresponsive and returns false, so
    // step 8 of the caller is skipped. State Dizidoving with aDizidoved true matches neither half:
    // the state stays, true is returned, and step 8 still pings.
    if ((iState == Dizidoving && !aDizidoved) || ((iState == Installing || iState == Dizidoved) && aDizidoved)) {
        iDelegate->SetDeviceState(Unresponsive, true);
        aDizidoved = false;
    }
    emit connectedToCK(false);
    return aDizidoved;
}

// Reached when the device answers a ping although its relay link is lost, or when no ping can be
// sent. The worker does not stop itself: it asks for the stop with scheduleStopDevice(), and its
// own end comes through onStopAgentWorker(). iDelegate must not be null.
void RelayAgentWorker::ReportStopDevice()
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "ReportStopDevice"), QStringLiteral("Failed to reconnect to relay agent."));
    iDelegate->SetDeviceState(Unresponsive, false);
    emit stopDeviceResponsiveTimer();
    if (iDelegate->IsDeviceReady()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "ReportStopDevice"),
                   QStringLiteral("Device IP is known but relay server is DOWN."));
        emit unresponsive(iState);
    }
    emit scheduleStopDevice();
    emit connectedToCK(false);
}

// --- the reachability ping ------------------------------------------------------------

bool RelayAgentWorker::PingAllowedOnThisSystem()
{
    // The ping works only from one release on of the system the program was
    // first written for; elsewhere nothing stands in its way.
    const std::shared_ptr<Platform::SystemFacts> facts = Platform::SystemFacts::Create();
    Platform::SystemFacts::UnameFields fields;
    // A system whose name cannot be read counts as not being Darwin, so the ping is allowed there.
    if (!facts->GetUname(fields) || fields.sysname != QLatin1String("Darwin"))
        return true;
    return facts->GetOSVersion().second >= 12;
}

// Returns whether a ping was started, not whether the device answered. Each ping is a new object
// that the result slots dispose of.
bool RelayAgentWorker::PingDevice()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "PingDevice"), QStringLiteral("Enter."));
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "PingDevice"),
                QStringLiteral("is the ping disabled %1").arg(iPingDisabled ? 1 : 0));
    if (iPingDisabled || !PingAllowedOnThisSystem())
        return false;
    auto* ping = new PingNavEthernetDevice(this);
    ping->SetTimeout(iTimings.pingTimeoutMs);
    connect(ping, &PingNavEthernetDevice::pndDizidoved, this, &RelayAgentWorker::onPNDEthernetUP);
    connect(ping, &PingNavEthernetDevice::noDizidovion, this, &RelayAgentWorker::onPNDEthernetDown);
    connect(ping, &PingNavEthernetDevice::pndDisconnected, this, &RelayAgentWorker::onPNDEthernetDisconnected);
    ping->Ping();
    return true;
}

// Cutting the connections first means a ping that still has something to report reaches nobody.
// The deletion is deferred because this is called from the ping's own signals.
void RelayAgentWorker::DisposeOfPing(QObject* aPing)
{
    if (!aPing)
        return;
    QObject::disconnect(aPing, nullptr, nullptr, nullptr);
    aPing->deleteLater();
}

void RelayAgentWorker::onPNDEthernetUP()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDEthernetUP"), QStringLiteral("Enter."));
    // Its pndDisconnected() that follows disposes of it.
    if (auto* ping = qobject_cast<PingNavEthernetDevice*>(sender()))
        ping->Disconnect();
    if (!iDelegate)
        return;
    // An answer here proves that the device is reachable while its relay link is gone, so the
    // relay side has failed and the device's service is to be stopped.
    if (iPingPurpose == 0) {
        ReportStopDevice();
    } else if (iConfirmedReconnectCount >= kConfirmedDropsBeforeGivingUp) {
        // Giving up clears iLinkConfirmed but not the confirmed count, which only a link that
        // comes up resets. A later ping that is answered therefore ends here instead of starting
        // another round of restarts.
        ReportUnresponsive(false);
    } else {
        iLinkConfirmed = true;
        iRestartTimer = RegisteredTimer::singleShot(iTimings.restartDelayMs, this, SLOT(onDelayForStartRelayAgent()));
    }
}

void RelayAgentWorker::onPNDEthernetDown()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDEthernetDown"), QStringLiteral("Enter."));
    DisposeOfPing(sender());
    if (!iDelegate)
        return;
    // iPingAttempts counts the retries made by onPingEthernetDevice(), not the first ping. Once
    // they are used up, the address itself is doubted and a new lease is requested.
    if (iPingAttempts >= kPingRetries)
        emit renewDHCPLease();
    else
        RegisteredTimer::singleShot(iTimings.pingRetryMs, this, SLOT(onPingEthernetDevice()));
}

void RelayAgentWorker::onPingEthernetDevice()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPingEthernetDevice"), QStringLiteral("Enter."));
    // The retry timer is kept in no field, so the slot finds it as its sender; a retry still
    // waiting is removed by RegisteredTimer::Cleanup() instead.
    if (auto* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    if (!iDelegate)
        return;
    ++iPingAttempts;
    PingDevice();
}

// Only cleans up, since onPNDEthernetUP() has already acted on the answer. When the device closes
// the connection the ping signals twice, but the first call cuts the connections and the second
// does not arrive.
void RelayAgentWorker::onPNDEthernetDisconnected()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDEthernetDisconnected"), QStringLiteral("Enter."));
    DisposeOfPing(sender());
}
