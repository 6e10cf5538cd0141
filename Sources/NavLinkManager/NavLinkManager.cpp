/*
 * Starts the link to one network device, hands requests to its web-server connector and passes the
 * replies on as the manager's own signals. StartDevice either greets an emulator directly or
 * starts a relay worker, whose signals later ask for settings and hello, set the busy flag,
 * deliver the device environment or schedule a stop. SendTrigger, SendSettings and their like call
 * the connector and skip that call while it is null, whereas login-token, association and polled
 * progress requests travel as signals that WireConnector ties to the connector's slots. Timers and
 * ping objects are released from the slots they trigger.
 */
#include "NavLinkManager.h"

#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "EthernetManagerDelegate.h"
#include "IniFile.h"
#include "Log.h"
#include "Nav34WebServerDizidovor.h"
#include "PerfInfo.h"
#include "PingNavEthernetDevice.h"
#include "RegisteredTimer.h"

#include <QUrl>

namespace
{
const quint32 kUnresponsiveAfterHello = 0x0700002B;
const quint32 kUnresponsiveBeforeHello = 0x0700002A;

DeviceStatusInlineServer* Store()
{
    return DeviceStatusInlineServer::GetInstance();
}
} // namespace

NavLinkManager::NavLinkManager(const DeviceNav& aDevice, QObject* aParent)
    : NavLinkManagerBase(aDevice, aParent,
                         Wording{"StartRelayAgent", "StopRelayAgent", LoggerDefs::Debug, "Stop relay agent.",
                                 LoggerDefs::Information, "removing web server connector", false, false})
{
}

NavLinkManager::~NavLinkManager()
{
    // Called here because, once the base destructor runs, virtual calls no longer reach this
    // class's overrides.
    Shutdown();
}

// Both copies must be set: the environment delay and ping timeout are read from iTimings, while
// the scheduled stop reads iLinkTimings in the base.
void NavLinkManager::SetTimings(const Timings& aTimings)
{
    iTimings = aTimings;
    SetLinkTimings(aTimings);
}

// Null stays null through the cast, so callers test iWebServerDizidovor before they use the
// result. A second connector type in CreateConnector would make this cast, and the one in
// WireConnector, invalid.
Nav34WebServerDizidovor* NavLinkManager::WebServerDizidovor() const
{
    // The only connector this manager makes (CreateConnector).
    return static_cast<Nav34WebServerDizidovor*>(iWebServerDizidovor);
}

// --- the device record ------------------------------------------------------------

unsigned long NavLinkManager::DeviceManagerId() const
{
    return kDeviceGroup;
}

// --- device state -----------------------------------------------------------------

bool NavLinkManager::IsDeviceDetected() const
{
    // All three values are read under one lock, so the answer describes a single state of the
    // device record. One empty value is enough for false.
    RecursiveLocker lock(iStateMutex);
    return !iDevice->MUID().empty() && !iDevice->USBID().empty() && !IPAddress().isEmpty();
}

// The inner scope drops the mutex before the proxy test, because iProxyCallInProgress is not part
// of the state that mutex guards; onDeviceBusy sets it.
bool NavLinkManager::IsBusy() const
{
    {
        RecursiveLocker lock(iStateMutex);
        if (NavUnitManager::IsBusy())
            return true;
    }
    return IsPNDProxyCallInProgress();
}

bool NavLinkManager::IsPNDProxyCallInProgress() const
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsPNDProxyCallInProgress"),
                QStringLiteral("Busy with the PND proxy call: %1").arg(iProxyCallInProgress ? 1 : 0));
    return iProxyCallInProgress;
}

// Without a connector there is no cached status reply to read, and the result is 0. Otherwise the
// base's overload takes the code from the last cached reply, so no request goes to the device.
int NavLinkManager::StatusErrorCode()
{
    if (!iWebServerDizidovor)
        return 0;
    return int(NavUnitManager::StatusErrorCode(WebServerDizidovor()->CachedStatusResponse()));
}

void NavLinkManager::UpdatePerfInfo()
{
    // Stays empty when the record has no USBID, so PerfInfo then receives an empty MUID rather
    // than keeping that of an earlier device.
    QString muid;
    {
        RecursiveLocker lock(iStateMutex);
        if (!iDevice->USBID().empty())
            muid = QString::fromStdWString(iDevice->MUID());
    }
    PerfInfo::GetInstance()->SetMUID(muid);
    PerfInfo::GetInstance()->SetIPAddress(IPAddress());
}

// --- start --------------------------------------------------------------------------

void NavLinkManager::StartDevice(NetworkAccessManager* aNetworkAccess, bool aUseProxy, DownloadFileCache* aCache,
                                 const IniFile& aPreferences)
{
    // A repeated start must end at BeginStart, before the cache and port are replaced or a second
    // worker is made. Its first argument is true once a relay thread exists or the emulator branch
    // below has run.
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("Enter."));
    // Started: a relay thread, or an emulator that is served without one.
    if (!BeginStart(iRelayThread || iRelayAgentDisabled, aNetworkAccess, aUseProxy))
        return;
    iDownloadFileCache = aCache;

    QString port;
    aPreferences.GetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), port);
    // Must be set before StartRelayWorker, which receives the port as an argument.
    iReverseProxyPort = port.toInt();

    if (IsEmulator()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("Disabling relay agent for emulatored device."));
        // An emulator has no relay thread to show that it was started, so this flag does so for
        // the next StartDevice call.
        iRelayAgentDisabled = true;
        // With no worker to signal sendCKHello, the first settings and hello have to be sent from
        // here.
        DizidovedToPND();
    } else {
        StartRelayWorker(iDownloadFileCache, iReverseProxyPort);
    }
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("done."));
}

DeviceWebServerDizidovor* NavLinkManager::CreateConnector(
    const DeviceWebServerDizidovor::RemoteAccessDetails& aDetails)
{
    // The manager is the QObject parent, so the connector cannot outlive it.
    return new Nav34WebServerDizidovor(*iDevice, aDetails, this);
}

void NavLinkManager::WireConnector(DeviceWebServerDizidovor* aConnector)
{
    auto* connector = static_cast<Nav34WebServerDizidovor*>(aConnector);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartWebServerComs"),
                QStringLiteral("iWebServerDizidovor memory is 0x%1").arg(quintptr(connector), 16, 16, QLatin1Char('0')));
    // The connector's private slots are reached by their signature text.
    connect(this, SIGNAL(authenticationSubstitutionTokenRequest(QByteArray)), connector,
            SLOT(onAuthenticationSubstitutionTokenRequest(QByteArray)));
    // The compiler does not check these texts. If a slot is renamed or its parameters change, the
    // connection fails only at run time, and the request signal then reaches nothing.
    connect(this, SIGNAL(associate(QString)), connector, SLOT(onAssociate(QString)));
    connect(this, SIGNAL(requestProgress()), connector, SLOT(onRequestProgress()));
    connect(connector, &Nav34WebServerDizidovor::deviceStateInstalling, this, &NavLinkManager::onDeviceStateInstalling);
    connect(connector, &Nav34WebServerDizidovor::helloResentToPND, this, &NavLinkManager::helloResentToPND);
    connect(connector, &Nav34WebServerDizidovor::status, this, &NavLinkManager::status);
    connect(connector, &Nav34WebServerDizidovor::progress, this, &NavLinkManager::progress);
    connect(connector, &Nav34WebServerDizidovor::authenticationSubstitutionTokenResponse, this,
            &NavLinkManager::authenticationSubstitutionTokenResponse);
    connect(connector, &Nav34WebServerDizidovor::association, this, &NavLinkManager::association);
    connect(connector, &Nav34WebServerDizidovor::deviceCancelDownloadsResult, this,
            &NavUnitManager::deviceCancelDownloadsResult);
    // Second half of HelloAnswered: when the API version has to be tested first, hello() is
    // emitted from here instead of there.
    connect(connector, &Nav34WebServerDizidovor::sendHelloAfterApiCheck, this, &NavUnitManager::hello);
}

IDeviceManagerDelegate* NavLinkManager::CreateDelegate()
{
    return new EthernetManagerDelegate(*this);
}

// The worker lives on its own thread, so these slots are queued to the manager's thread. That is
// why they can set the busy flag and start timers without taking the mutex.
void NavLinkManager::WireRelayWorker(RelayAgentWorker* aWorker)
{
    connect(aWorker, &RelayAgentWorker::deviceEnv, this, &NavLinkManager::onDeviceEnv);
    connect(aWorker, &RelayAgentWorker::scheduleStopDevice, this, &NavLinkManager::onScheduleStopDevice);
    connect(aWorker, &RelayAgentWorker::sendCKHello, this, &NavLinkManager::onSendCKHello);
    connect(aWorker, &RelayAgentWorker::deviceBusy, this, &NavLinkManager::onDeviceBusy);
}

void NavLinkManager::DizidovedToPND()
{
    if (LockedIsDizidoved()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "DizidovedToPND"), QStringLiteral("connected"));
        // Requests left from before this connection are dropped first; clearing any later would
        // also discard the settings and hello sent below.
        if (iWebServerDizidovor)
            iWebServerDizidovor->ClearRequests();
        SendSettings();
        SendSayHello();
    } else {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "DizidovedToPND"), QStringLiteral("not connected"));
    }
}

void NavLinkManager::onSendCKHello()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onSendCKHello"), QStringLiteral("Enter."));
    // Same order as in DizidovedToPND, settings before hello, but requests already queued are
    // kept.
    SendSettings();
    SendSayHello();
}

void NavLinkManager::onScheduleStopDevice()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onScheduleStopDevice"), QStringLiteral("Enter."));
    // A non-null iStopDeviceTimer means a stop is already pending, so repeated signals from the
    // worker neither add a second one nor push the first one back.
    if (IsDeviceStopped() || iStopDeviceTimer)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onScheduleStopDevice"),
                QStringLiteral("Device is not yet stopped, schedule Stop Device"));
    iStopDeviceTimer =
        RegisteredTimer::singleShot(iLinkTimings.scheduleStopMs, this, SLOT(onTimerScheduleStopDevice()));
}

// --- hello, goodbye, unresponsive ---------------------------------------------------------

void NavLinkManager::HelloAnswered(DeviceWebServerDizidovor* aConnector)
{
    // A connector of another type gives null here and counts as needing no test. With a wrong API
    // version hello() is held back, and listeners hear of the device only when the connector emits
    // sendHelloAfterApiCheck.
    auto* connector = qobject_cast<Nav34WebServerDizidovor*>(aConnector);
    if (!connector || connector->HasCorrectApiVersion())
        emit hello();
    else
        connector->TestProgressUpdateRequest();
}

// Without a device record there is no product id to attach and nothing to ask the status store
// about, so the error goes out without extras. With a record, the store decides between an error
// and a plain warning. For example, silence with aDizidovedToCK true is logged under 0x0700002B if
// the store reports it, and as a warning without a code if not.
void NavLinkManager::LogUnresponsive(bool aDizidovedToCK, const QString& aText)
{
    const quint32 code = aDizidovedToCK ? kUnresponsiveAfterHello : kUnresponsiveBeforeHello;
    if (!iDevice) {
        RD_ERROR_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), code, ErrorExtras::None(), aText);
    } else if (Store()->ReportPNDUnresponsiveToStats(Device())) {
        RD_ERROR_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), code,
                    ErrorExtras::HexSecond(-1, int(Device().ProductId())), aText);
    } else {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), aText);
    }
}

void NavLinkManager::onDeviceBusy(bool aBusyState)
{
    // Read back by IsBusy, so the manager counts as busy from a true signal until the worker sends
    // false.
    iProxyCallInProgress = aBusyState;
}

void NavLinkManager::onDeviceStateInstalling()
{
    SetDeviceState(Installing, false);
}

// --- device environment -------------------------------------------------------------------

void NavLinkManager::onDeviceEnv(const QString& aDeviceEnv)
{
    int group = 0;
    {
        // The lock covers only the lookup and is released before the timer is started.
        RecursiveLocker lock(iStateMutex);
        group = Store()->GetDeviceProductGroup(*iDevice);
    }
    // Only a device whose stored product group is still 0 gets the delayed signal; for any other
    // group the text is dropped.
    if (group != 0)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceEnv"), QStringLiteral("Delay emitting device env"));
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // The text is host and optional port without a scheme, so it is set as the authority:
    // "device:8080" keeps its port and gains http in front. Parsed as a whole URL, "device" would
    // be taken for the scheme.
    url.setAuthority(aDeviceEnv, QUrl::TolerantMode);
    // Kept in a member because the timer's slot takes no argument; the slot emits whatever is
    // stored when it fires.
    iDeviceEnv = url.toString();
    RegisteredTimer::singleShot(iTimings.deviceEnvDelayMs, this, SLOT(onTimerEmitDeviceEnv()));
}

void NavLinkManager::onTimerEmitDeviceEnv()
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "onTimerEmitDeviceEnv"), QStringLiteral("Device env: %1").arg(iDeviceEnv));
    // sender() is the timer only when the slot runs from its signal; on a direct call the cast
    // gives null and the cleanup is skipped.
    if (QTimer* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    emit deviceEnv(iDeviceEnv);
}

// --- link ping ------------------------------------------------------------------------------

void NavLinkManager::SendDizidovionPing() const
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendDizidovionPing"), QStringLiteral("Enter."));
    // A child of the manager, so that no probe outlives it.
    auto* self = const_cast<NavLinkManager*>(this);
    auto* ping = new PingNavEthernetDevice(self);
    ping->SetTimeout(iTimings.pingTimeoutMs);
    connect(ping, &PingNavEthernetDevice::pndDizidoved, self, &NavLinkManager::onPNDPingDizidoved);
    connect(ping, &PingNavEthernetDevice::noDizidovion, self, &NavLinkManager::onPNDPingNoDizidovion);
    connect(ping, &PingNavEthernetDevice::pndDisconnected, self, &NavLinkManager::onPNDPingDisconnected);

    // Comes last, so that timeout and connections are in place before an answer can arrive.
    ping->Ping();
}

void NavLinkManager::onPNDPingDizidoved()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDPingDizidoved"), QStringLiteral("Enter."));
    // The ping is not deleted yet: Disconnect() leads to pndDisconnected, and
    // onPNDPingDisconnected releases it.
    if (auto* ping = qobject_cast<PingNavEthernetDevice*>(sender()))
        ping->Disconnect();
    emit connectionPingResponse(true);
}

void NavLinkManager::onPNDPingNoDizidovion()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDPingNoDizidovion"), QStringLiteral("Enter."));
    if (QObject* ping = sender()) {
        // Cutting the connections first keeps a late signal from reporting a second result for the
        // same ping.
        QObject::disconnect(ping, nullptr, nullptr, nullptr);
        // Deferred, because the ping is still inside the signal that called this slot.
        ping->deleteLater();
    }
    emit connectionPingResponse(false);
}

// Last step after a successful ping. It emits nothing, since onPNDPingDizidoved has already
// reported the result.
void NavLinkManager::onPNDPingDisconnected()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDPingDisconnected"), QStringLiteral("Enter."));
    if (QObject* ping = sender()) {
        QObject::disconnect(ping, nullptr, nullptr, nullptr);
        ping->deleteLater();
    }
}

// --- forwarding -----------------------------------------------------------------------------

void NavLinkManager::SendTrigger(bool aFirst, bool aSecond)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendTrigger"), QStringLiteral("Enter."));
    if (iWebServerDizidovor)
        iWebServerDizidovor->SendTrigger(aFirst, aSecond);
    // Counted even when there is no connector to send the trigger.
    PerfInfo::GetInstance()->IncreaseTriggerRequests();
}

void NavLinkManager::SendJobStatusRequest()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendJobStatusRequest"), QStringLiteral("Enter."));
    if (iWebServerDizidovor)
        WebServerDizidovor()->SendJobStatusRequest();
}

void NavLinkManager::SendProgressRequest()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendProgressRequest"), QStringLiteral("Enter."));
    if (iWebServerDizidovor)
        WebServerDizidovor()->SendProgressRequest();
}

void NavLinkManager::SendProgressUpdateRequest()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendProgressUpdateRequest"), QStringLiteral("Enter."));
    if (iWebServerDizidovor)
        WebServerDizidovor()->SendProgressUpdateRequest();
}

void NavLinkManager::SendSayHello()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendSayHello"), QStringLiteral("Enter."));
    PerfInfo::GetInstance()->IncreaseHelloRequests();
    if (iWebServerDizidovor)
        iWebServerDizidovor->SendSayHello();
}

void NavLinkManager::SendSettings()
{
    PerfInfo::GetInstance()->IncreaseHelloRequests();
    TestDeviceEthernetUp();
    if (iWebServerDizidovor)
        WebServerDizidovor()->SendSettings();
}

void NavLinkManager::onAssociate(const QString& aUsername)
{
    // Relayed as a signal because the connector's slot is private; with no connector wired, the
    // request goes nowhere.
    emit associate(aUsername);
}

void NavLinkManager::onAuthenticationSubstitutionTokenRequest(const QByteArray& aRequest)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onAuthenticationSubstitutionTokenRequest"), QStringLiteral("Enter."));
    emit authenticationSubstitutionTokenRequest(aRequest);
}

void NavLinkManager::onDeviceStatusPing()
{
    // In rescue mode the status is asked of the proxy and the device is not polled. Otherwise
    // requestProgress reaches the connector's onRequestProgress.
    if (LockedIsInRescueMode()) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDeviceStatusPing"), QStringLiteral("Requesting proxy status"));
        emit requestProxyStatus();
    } else {
        emit requestProgress();
    }
}
