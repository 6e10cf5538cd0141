#include "NavLinkManager.h"

#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "EthernetManagerDelegate.h"
#include "IniFile.h"
#include "Log.h"
#include "Nav34WebServerDizidovor.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "PingNavEthernetDevice.h"
#include "RegisteredTimer.h"
#include "RelayWorkerHost.h"

#include <QMutexLocker>
#include <QThread>
#include <QUrl>

#include <memory>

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
    : NavLinkManagerBase(aDevice, aParent)
{
}

NavLinkManager::~NavLinkManager()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~NavLinkManager"), QStringLiteral("Enter."));
    // A relay thread destroyed while it runs ends the process: the worker is
    // stopped first, as StopDevice would.
    StopRelayAgent();
    if (iWebServerDizidovor) {
        Nav34WebServerDizidovor* connector = iWebServerDizidovor;
        iWebServerDizidovor = nullptr;
        QObject::disconnect(connector, nullptr, nullptr, nullptr);
        connector->deleteLater();
    }
    if (iStopDeviceTimer) {
        RegisteredTimer* timer = iStopDeviceTimer;
        iStopDeviceTimer = nullptr;
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
}

// --- the device record ------------------------------------------------------------

unsigned long NavLinkManager::DeviceManagerId() const
{
    return kDeviceGroup;
}

// --- device state -----------------------------------------------------------------

bool NavLinkManager::IsDeviceDetected() const
{
    QMutexLocker lock(&iStateMutex);
    return !iDevice->MUID().empty() && !iDevice->USBID().empty() && !IPAddress().isEmpty();
}

bool NavLinkManager::IsDeviceStopped() const
{
    QMutexLocker lock(&iStateMutex);
    return !iRelayThread || !iDizidovedToCK;
}

bool NavLinkManager::IsBusy() const
{
    {
        QMutexLocker lock(&iStateMutex);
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

int NavLinkManager::StatusErrorCode()
{
    if (!iWebServerDizidovor)
        return 0;
    return int(NavUnitManager::StatusErrorCode(iWebServerDizidovor->CachedStatusResponse()));
}

void NavLinkManager::UpdatePerfInfo()
{
    QString muid;
    {
        QMutexLocker lock(&iStateMutex);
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
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("Enter."));
    // Started: a relay thread, or an emulator that is served without one.
    if (iRelayThread || iRelayAgentDisabled) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("already started."));
        if (LockedState() == Dizidoving) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartDevice"),
                        QStringLiteral("device state connecting, reseting state to connected."));
            SetDeviceState(Dizidoved, false);
        }
        return;
    }
    // A connector still waiting for the goodbye answer of the last stop goes
    // now: its late answer must not end this start.
    if (iWebServerDizidovor) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("removing web server connector"));
        Nav34WebServerDizidovor* old = iWebServerDizidovor;
        iWebServerDizidovor = nullptr;
        DisposeOfDizidovor(old);
    }
    iNetworkAccessManager = aNetworkAccess;
    iDownloadFileCache = aCache;
    StartWebServerComs(aUseProxy);

    QString port;
    aPreferences.GetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), port);
    iReverseProxyPort = port.toInt();

    const QString usbId = QString::fromStdWString(iDevice->USBID());
    if (usbId.compare(QString::fromWCharArray(DeviceNav::kEmulatorUSBID), Qt::CaseInsensitive) == 0) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("Disabling relay agent for emulatored device."));
        iRelayAgentDisabled = true;
        DizidovedToPND();
    } else {
        StartRelayAgent();
    }
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("done."));
}

void NavLinkManager::StartWebServerComs(bool aUseProxy)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartWebServerComs"), QStringLiteral("Enter."));
    DeviceWebServerDizidovor::RemoteAccessDetails details;
    if (iNetworkAccessManager) {
        details.iProxy = iNetworkAccessManager->proxy();
        details.iRemoteAccessAvailable = true;
        details.iUseProxy = aUseProxy;
    }
    Nav34WebServerDizidovor* connector = nullptr;
    {
        QMutexLocker lock(&iStateMutex);
        connector = new Nav34WebServerDizidovor(*iDevice, details, this);
    }
    connector->SetTimings(iTimings.connector);
    iWebServerDizidovor = connector;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartWebServerComs"),
                QStringLiteral("iWebServerDizidovor memory is 0x%1").arg(quintptr(connector), 16, 16, QLatin1Char('0')));

    // The connector's private slots are reached by their signature text.
    connect(this, SIGNAL(authenticationSubstitutionTokenRequest(QByteArray)), connector,
            SLOT(onAuthenticationSubstitutionTokenRequest(QByteArray)));
    connect(this, SIGNAL(associate(QString)), connector, SLOT(onAssociate(QString)));
    connect(this, &NavLinkManager::stopDeviceResponsiveTimer, connector,
            &Nav34WebServerDizidovor::onStopDeviceUnresponsiveTimer);
    connect(this, &NavLinkManager::clearRequests, connector, &Nav34WebServerDizidovor::onClearRequests);
    connect(this, SIGNAL(requestProgress()), connector, SLOT(onRequestProgress()));
    DeviceNav::RegisterMetaTypes();
    connect(this, &NavLinkManager::state, connector, &Nav34WebServerDizidovor::onState);
    connect(connector, &Nav34WebServerDizidovor::addUrlFilters, this, &NavLinkManager::addUrlFilters);
    connect(connector, &Nav34WebServerDizidovor::renewDHCPLease, this, &NavLinkManager::onRenewDHCPLease);
    connect(connector, &Nav34WebServerDizidovor::goodbye, this, &NavLinkManager::onGoodbye);
    connect(connector, &Nav34WebServerDizidovor::hello, this, &NavLinkManager::onCKHello);
    connect(connector, &Nav34WebServerDizidovor::unresponsive, this, &NavLinkManager::onReportDeviceNotResponding);
    connect(connector, &Nav34WebServerDizidovor::answersAgain, this, &NavUnitManager::answersAgain);
    connect(connector, &Nav34WebServerDizidovor::deviceStateInstalling, this, &NavLinkManager::onDeviceStateInstalling);
    connect(connector, &Nav34WebServerDizidovor::trigger, this, &NavLinkManager::trigger);
    connect(connector, &Nav34WebServerDizidovor::helloResentToPND, this, &NavLinkManager::helloResentToPND);
    connect(connector, &Nav34WebServerDizidovor::resendTrigger, this, &NavLinkManager::resendTrigger);
    connect(connector, &Nav34WebServerDizidovor::status, this, &NavLinkManager::status);
    connect(connector, &Nav34WebServerDizidovor::progress, this, &NavLinkManager::progress);
    connect(connector, &Nav34WebServerDizidovor::authenticationSubstitutionTokenResponse, this,
            &NavLinkManager::authenticationSubstitutionTokenResponse);
    connect(connector, &Nav34WebServerDizidovor::association, this, &NavLinkManager::association);
    connect(connector, &Nav34WebServerDizidovor::deviceEnv, this, &NavLinkManager::deviceEnv);
    connect(connector, &Nav34WebServerDizidovor::deviceCancelDownloadsResult, this,
            &NavUnitManager::deviceCancelDownloadsResult);
    connect(connector, &Nav34WebServerDizidovor::sendHelloAfterApiCheck, this, &NavUnitManager::hello);
}

void NavLinkManager::StartRelayAgent()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartRelayAgent"), QStringLiteral("Enter."));
    QString address = IPAddress();
    if (address.isEmpty()) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartRelayAgent"), QStringLiteral("device disconnected."));
        if (LockedState() != Disconnected) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartRelayAgent"),
                        QStringLiteral("we have no IP and at this point we should, so setting device state to "
                                       "disconnected."));
            SetDeviceState(Disconnected, false);
        }
        return;
    }
    address.remove(QLatin1Char(' '));
    const bool pingDisabled = Store()->DisableDevicePing();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartRelayAgent"),
                QStringLiteral("Device ping is disabled %1.").arg(pingDisabled ? 1 : 0));

    auto* delegate = new EthernetManagerDelegate(*this);
    // Without the application's network access the relay goes direct.
    const ProxyChain chain = iNetworkAccessManager ? iNetworkAccessManager->ChainedProxy() : ProxyChain();
    DeviceState current;
    {
        QMutexLocker lock(&iStateMutex);
        current = iDevice->State();
    }
    auto* worker = new RelayAgentWorker(address, chain, iDownloadFileCache, iReverseProxyPort, current, delegate,
                                        pingDisabled);
    worker->SetTimings(iTimings.worker);
    iRelayThread = RelayWorkerHost::Host(this, worker);
    iRelayWorker = worker;

    connect(this, &NavLinkManager::requestProxyStatus, worker, &RelayAgentWorker::requestProxyStatus);
    connect(worker, &RelayAgentWorker::renewDHCPLease, this, &NavLinkManager::onRenewDHCPLease);
    connect(worker, &RelayAgentWorker::deviceEnv, this, &NavLinkManager::onDeviceEnv);
    connect(worker, &RelayAgentWorker::agentStopped, this, &NavLinkManager::onAgentStopped);
    connect(worker, &RelayAgentWorker::connectedToCK, this, &NavLinkManager::onDizidovedToCK);
    connect(worker, &RelayAgentWorker::scheduleStopDevice, this, &NavLinkManager::onScheduleStopDevice);
    connect(worker, &RelayAgentWorker::sendCKHello, this, &NavLinkManager::onSendCKHello);
    connect(worker, &RelayAgentWorker::deviceBusy, this, &NavLinkManager::onDeviceBusy);
    connect(worker, &RelayAgentWorker::proxyStatus, this, &NavLinkManager::proxyStatus);
    connect(worker, &RelayAgentWorker::jobListPeek, this, &NavLinkManager::jobListPeek);
    connect(worker, &RelayAgentWorker::stopDeviceResponsiveTimer, this, &NavLinkManager::stopDeviceResponsiveTimer);
    connect(worker, &RelayAgentWorker::unresponsive, this, &NavLinkManager::unresponsive);
    connect(worker, &RelayAgentWorker::clearRequests, this, &NavLinkManager::clearRequests);

    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartRelayAgent"), QStringLiteral("starting thread."));
    RelayWorkerHost::Start(iRelayThread);
}

void NavLinkManager::DizidovedToPND()
{
    if (LockedIsDizidoved()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "DizidovedToPND"), QStringLiteral("connected"));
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
    SendSettings();
    SendSayHello();
}

// --- stop -----------------------------------------------------------------------------

void NavLinkManager::StopRelay()
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("Stop relay agent."));
    StopRelayAgent();
}

void NavLinkManager::DropConnector()
{
    if (!iWebServerDizidovor)
        return;
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("removing web server connector"));
    Nav34WebServerDizidovor* connector = iWebServerDizidovor;
    iWebServerDizidovor = nullptr;
    DisposeOfDizidovor(connector);
}

void NavLinkManager::ReleaseNetworkAccessManager()
{
    // The application's shared access manager: its signals belong to the
    // core manager, so only the pointer is forgotten.
    iNetworkAccessManager = nullptr;
}

void NavLinkManager::DisposeOfDizidovor(Nav34WebServerDizidovor* aDizidovor)
{
    if (!aDizidovor)
        return;
    QObject::disconnect(this, nullptr, aDizidovor, nullptr);
    QObject::disconnect(aDizidovor, nullptr, nullptr, nullptr);
    aDizidovor->StopProgressingRequests();
    AddToGarbage(aDizidovor);
}

void NavLinkManager::onScheduleStopDevice()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onScheduleStopDevice"), QStringLiteral("Enter."));
    if (IsDeviceStopped() || iStopDeviceTimer)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onScheduleStopDevice"),
                QStringLiteral("Device is not yet stopped, schedule Stop Device"));
    iStopDeviceTimer = RegisteredTimer::singleShot(iTimings.scheduleStopMs, this, SLOT(onTimerScheduleStopDevice()));
}

void NavLinkManager::onAgentStopped()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onAgentStopped"), QStringLiteral("Enter."));
    emit stopDeviceResponsiveTimer();
    SetRescueMode(false, true);
    emit clearRequests();
    ReleaseNetworkAccessManager();
    RegisteredTimer::singleShot(iTimings.stopThreadMs, this, SLOT(onTimerScheduleStopThread()));
}

void NavLinkManager::onTimerScheduleStopThread()
{
    if (QTimer* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    StopRelayAgent();
}

// --- hello, goodbye, unresponsive ---------------------------------------------------------

void NavLinkManager::onCKHello(const QString& aMuid)
{
    auto* connector = qobject_cast<Nav34WebServerDizidovor*>(sender());
    if (!connector)
        connector = iWebServerDizidovor;
    {
        QMutexLocker lock(&iStateMutex);
        iDizidovedToCK = true;
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCKHello"),
                    QStringLiteral("connected to CK %1, emitting hello").arg(iDizidovedToCK ? 1 : 0));
        if (HasMuidChanged(aMuid)) {
            const QString address = Store()->GetIPAddress(*iDevice);
            Store()->SetIPAddress(*iDevice, QString());
            iDevice->SetMUID(aMuid.toStdWString());
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCKHello"),
                        QStringLiteral("assign the IP %1 to the new muid %2").arg(address, aMuid));
            Store()->SetIPAddress(*iDevice, address);
        }
    }
    if (!connector || connector->HasCorrectApiVersion())
        emit hello();
    else
        connector->TestProgressUpdateRequest();
}

void NavLinkManager::onGoodbye()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onGoodbye"), QStringLiteral("Enter."));
    // The connector that answered: the one of this start, or one still
    // waiting for the goodbye of an earlier stop.
    auto* connector = qobject_cast<Nav34WebServerDizidovor*>(sender());
    if (!connector)
        connector = iWebServerDizidovor;
    if (connector) {
        if (connector->IsStartupInProgress())
            return;
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onGoodbye"),
                    QStringLiteral("Goodbye from the device, remove the communications object"));
        if (connector == iWebServerDizidovor)
            iWebServerDizidovor = nullptr;
        DisposeOfDizidovor(connector);
    }
    if (iWebServerDizidovor)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onGoodbye"), QStringLiteral("Goodbye from the device, send goodbye"));
    emit goodbye();
}

void NavLinkManager::onReportDeviceNotResponding(bool aDizidovedToCK)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), QStringLiteral("Enter."));
    const QString text = aDizidovedToCK ? QStringLiteral("Unresponsive: Device is connected but not responding")
                                        : QStringLiteral("Unresponsive: We are unresponsive for the ck/hello");
    const quint32 code = aDizidovedToCK ? kUnresponsiveAfterHello : kUnresponsiveBeforeHello;
    if (!iDevice) {
        RD_ERROR_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), code, ErrorExtras::None(), text);
    } else if (Store()->ReportPNDUnresponsiveToStats(Device())) {
        RD_ERROR_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), code,
                    ErrorExtras::HexSecond(-1, int(Device().ProductId())), text);
    } else {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), text);
    }
    if (aDizidovedToCK)
        emit unresponsive(LockedState());
    else
        SetDeviceState(Unresponsive, true);
}

void NavLinkManager::onDizidovedToCK(bool aDizidoved)
{
    QMutexLocker lock(&iStateMutex);
    iDizidovedToCK = aDizidoved;
}

void NavLinkManager::onDeviceBusy(bool aBusyState)
{
    iProxyCallInProgress = aBusyState;
}

void NavLinkManager::onDeviceStateInstalling()
{
    SetDeviceState(Installing, false);
}

void NavLinkManager::onRenewDHCPLease()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onRenewDHCPLease"), QStringLiteral("Enter."));
    SetState(Unresponsive);
    StopDevice(true);
    emit renewDHCPLease();
}

// --- device environment -------------------------------------------------------------------

void NavLinkManager::onDeviceEnv(const QString& aDeviceEnv)
{
    int group = 0;
    {
        QMutexLocker lock(&iStateMutex);
        group = Store()->GetDeviceProductGroup(*iDevice);
    }
    if (group != 0)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onDeviceEnv"), QStringLiteral("Delay emitting device env"));
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setAuthority(aDeviceEnv, QUrl::TolerantMode);
    iDeviceEnv = url.toString();
    RegisteredTimer::singleShot(iTimings.deviceEnvDelayMs, this, SLOT(onTimerEmitDeviceEnv()));
}

void NavLinkManager::onTimerEmitDeviceEnv()
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "onTimerEmitDeviceEnv"), QStringLiteral("Device env: %1").arg(iDeviceEnv));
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

    ping->Ping();
}

void NavLinkManager::onPNDPingDizidoved()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDPingDizidoved"), QStringLiteral("Enter."));
    if (auto* ping = qobject_cast<PingNavEthernetDevice*>(sender()))
        ping->Disconnect();
    emit connectionPingResponse(true);
}

void NavLinkManager::onPNDPingNoDizidovion()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDPingNoDizidovion"), QStringLiteral("Enter."));
    if (QObject* ping = sender()) {
        QObject::disconnect(ping, nullptr, nullptr, nullptr);
        ping->deleteLater();
    }
    emit connectionPingResponse(false);
}

void NavLinkManager::onPNDPingDisconnected()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onPNDPingDisconnected"), QStringLiteral("Enter."));
    if (QObject* ping = sender()) {
        QObject::disconnect(ping, nullptr, nullptr, nullptr);
        ping->deleteLater();
    }
}

void NavLinkManager::TestDeviceEthernetUp() const
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "TestDeviceEthernetUp"), QStringLiteral("Enter."));
    if (iWebServerDizidovor && IPAddress().startsWith(QLatin1String("169.254.255.1")))
        iWebServerDizidovor->TestDeviceEthernetUp();
}

// --- forwarding -----------------------------------------------------------------------------

void NavLinkManager::SendTrigger(bool aFirst, bool aSecond)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendTrigger"), QStringLiteral("Enter."));
    if (iWebServerDizidovor)
        iWebServerDizidovor->SendTrigger(aFirst, aSecond);
    PerfInfo::GetInstance()->IncreaseTriggerRequests();
}

void NavLinkManager::SendJobStatusRequest()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendJobStatusRequest"), QStringLiteral("Enter."));
    if (iWebServerDizidovor)
        iWebServerDizidovor->SendJobStatusRequest();
}

void NavLinkManager::SendProgressRequest()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendProgressRequest"), QStringLiteral("Enter."));
    if (iWebServerDizidovor)
        iWebServerDizidovor->SendProgressRequest();
}

void NavLinkManager::SendProgressUpdateRequest()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendProgressUpdateRequest"), QStringLiteral("Enter."));
    if (iWebServerDizidovor)
        iWebServerDizidovor->SendProgressUpdateRequest();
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
        iWebServerDizidovor->SendSettings();
}

void NavLinkManager::SendGoodbye()
{
    if (iWebServerDizidovor)
        iWebServerDizidovor->SendGoodbye();
}

void NavLinkManager::onAssociate(const QString& aUsername)
{
    emit associate(aUsername);
}

void NavLinkManager::onAuthenticationSubstitutionTokenRequest(const QByteArray& aRequest)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onAuthenticationSubstitutionTokenRequest"), QStringLiteral("Enter."));
    emit authenticationSubstitutionTokenRequest(aRequest);
}

void NavLinkManager::onDeviceStatusPing()
{
    bool rescue = false;
    {
        QMutexLocker lock(&iStateMutex);
        rescue = Store()->IsInRescueMode(*iDevice);
    }
    if (rescue) {
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDeviceStatusPing"), QStringLiteral("Requesting proxy status"));
        emit requestProxyStatus();
    } else {
        emit requestProgress();
    }
}
