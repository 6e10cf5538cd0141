#include "NavLinkV56Manager.h"

#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "IDeviceManagerDelegate.h"
#include "IniFile.h"
#include "Log.h"
#include "LogRedaction.h"
#include "NetworkAccessManager.h"
#include "RegisteredTimer.h"
#include "RelayWorkerHost.h"

#include <QMutexLocker>
#include <QThread>

#include <memory>

namespace
{
const quint32 kUnresponsiveAfterHello = 0x0F000029;
const quint32 kUnresponsiveBeforeHello = 0x0F000028;

DeviceStatusInlineServer* Store()
{
    return DeviceStatusInlineServer::GetInstance();
}
} // namespace

NavLinkV56Manager::NavLinkV56Manager(const DeviceNav& aDevice, QObject* aParent, const Protocol& aProtocol,
                                     const Timings& aTimings)
    : NavLinkManagerBase(aDevice, aParent)
    , iProtocol(aProtocol)
    , iTimings(aTimings)
{
}

NavLinkV56Manager::~NavLinkV56Manager()
{
    // Normally done by the derived destructor already.
    Shutdown();
}

void NavLinkV56Manager::Shutdown()
{
    if (iShutDown)
        return;
    iShutDown = true;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, (QByteArray("~") + metaObject()->className()).constData()),
                QStringLiteral("Enter."));
    // A relay thread destroyed while it runs ends the process: the worker is
    // stopped first, as StopDevice would.
    StopRelayWorker();
    if (iWebServerDizidovor) {
        DeviceWebServerDizidovor* connector = iWebServerDizidovor;
        iWebServerDizidovor = nullptr;
        QObject::disconnect(connector, nullptr, nullptr, nullptr);
        connector->blockSignals(true);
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

unsigned long NavLinkV56Manager::DeviceManagerId() const
{
    return iProtocol.deviceGroup;
}

int NavLinkV56Manager::StatusErrorCode()
{
    return 0;
}

bool NavLinkV56Manager::IsDeviceDetected() const
{
    QString muid;
    QString usbId;
    {
        QMutexLocker lock(&iStateMutex);
        muid = QString::fromStdWString(iDevice->MUID());
        usbId = QString::fromStdWString(iDevice->USBID());
    }
    const QString address = IPAddress();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsDeviceDetected"),
                QStringLiteral("Muid %1, USBID% %2 ipadress %3").arg(muid, usbId, address));
    return !muid.isEmpty() && !usbId.isEmpty() && !address.isEmpty();
}

bool NavLinkV56Manager::IsDeviceStopped() const
{
    if (!iRelayThread)
        return true;
    QMutexLocker lock(&iStateMutex);
    return !iDizidovedToCK;
}

bool NavLinkV56Manager::LockedIsInRescueMode() const
{
    QMutexLocker lock(&iStateMutex);
    return Store()->IsInRescueMode(*iDevice);
}

// --- start --------------------------------------------------------------------------

void NavLinkV56Manager::StartDevice(NetworkAccessManager* aNetworkAccess, bool aUseProxy, DownloadFileCache* /*aCache*/,
                                    const IniFile& aPreferences)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("Enter."));
    if (iRelayThread) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("already started."));
        if (LockedState() == Dizidoving) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartDevice"),
                        QStringLiteral("device state connecting, reseting state to connected."));
            SetDeviceState(Dizidoved, false);
        }
        return;
    }
    // A connector of an earlier start (the emulator's, or one waiting for the
    // goodbye answer of the last stop) goes first: its late answers must not
    // act on this start.
    if (iWebServerDizidovor) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("remove the communications object"));
        LetConnectorGo(iWebServerDizidovor);
    }
    iNetworkAccessManager = aNetworkAccess;
    StartWebServerComs(aUseProxy);

    QString usbId;
    {
        QMutexLocker lock(&iStateMutex);
        usbId = QString::fromStdWString(iDevice->USBID());
    }
    if (usbId.compare(QString::fromWCharArray(DeviceNav::kEmulatorUSBID), Qt::CaseInsensitive) == 0) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("Disabling relay agent for emulated device."));
        iRelayAgentDisabled = true;
        DizidovedToPND();
    } else if (iRelayAgentDisabled) {
        DizidovedToPND();
    } else {
        QString port;
        aPreferences.GetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), port);
        StartRelayAgentWorker(port.toInt(nullptr, 10));
    }
}

void NavLinkV56Manager::StartWebServerComs(bool aUseProxy)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartWebServerComs"), QStringLiteral("Enter."));
    DeviceWebServerDizidovor::RemoteAccessDetails details;
    if (iNetworkAccessManager) {
        details.iProxy = iNetworkAccessManager->proxy();
        details.iRemoteAccessAvailable = true;
        details.iUseProxy = aUseProxy;
    }
    DeviceWebServerDizidovor* connector = nullptr;
    {
        QMutexLocker lock(&iStateMutex);
        connector = new DeviceWebServerDizidovor(*iDevice, details, this);
    }
    connector->SetTimings(iTimings.connector);
    iWebServerDizidovor = connector;

    DeviceNav::RegisterMetaTypes();
    connect(this, &NavLinkV56Manager::stopDeviceResponsiveTimer, connector,
            &DeviceWebServerDizidovor::onStopDeviceUnresponsiveTimer);
    connect(this, &NavLinkV56Manager::clearRequests, connector, &DeviceWebServerDizidovor::onClearRequests);
    connect(this, &NavLinkV56Manager::state, connector, &DeviceWebServerDizidovor::onState);
    connect(connector, &DeviceWebServerDizidovor::addUrlFilters, this, &NavLinkV56Manager::addUrlFilters);
    connect(connector, &DeviceWebServerDizidovor::renewDHCPLease, this, &NavLinkV56Manager::onRenewDHCPLease);
    connect(connector, &DeviceWebServerDizidovor::goodbye, this, &NavLinkV56Manager::onGoodbye);
    connect(connector, &DeviceWebServerDizidovor::hello, this, &NavLinkV56Manager::onCKHello);
    connect(connector, &DeviceWebServerDizidovor::unresponsive, this, &NavLinkV56Manager::onReportDeviceNotResponding);
    connect(connector, &DeviceWebServerDizidovor::answersAgain, this, &NavUnitManager::answersAgain);
    connect(connector, &DeviceWebServerDizidovor::deviceEnv, this, &NavUnitManager::deviceEnv);
    connect(connector, &DeviceWebServerDizidovor::trigger, this, &NavUnitManager::trigger);
    connect(connector, &DeviceWebServerDizidovor::resendTrigger, this, &NavUnitManager::resendTrigger);
}

void NavLinkV56Manager::StartRelayAgentWorker(int aPort)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartRelayAgentWorker"), QStringLiteral("Enter."));
    QString address = IPAddress();
    if (address.isEmpty()) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartRelayAgentWorker"), QStringLiteral("device disconnected."));
        if (LockedState() != Disconnected) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartRelayAgentWorker"),
                        QStringLiteral("we have no IP and at this point we should, so setting device state to "
                                       "disconnected."));
            SetDeviceState(Disconnected, false);
        }
        return;
    }
    address.remove(QLatin1Char(' '));
    const bool pingDisabled = Store()->DisableDevicePing();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartRelayAgentWorker"),
                QStringLiteral("Device ping is disabled %1.").arg(pingDisabled ? 1 : 0));

    IDeviceManagerDelegate* delegate = CreateDelegate();
    // Without the application's network access the relay goes direct.
    const ProxyChain chain = iNetworkAccessManager ? iNetworkAccessManager->ChainedProxy() : ProxyChain();
    auto* worker = new RelayAgentWorker(address, chain, nullptr, aPort, LockedState(), delegate, pingDisabled);
    worker->SetTimings(iTimings.worker);
    iRelayThread = RelayWorkerHost::Host(this, worker);
    iRelayWorker = worker;
    iReverseProxyPort = aPort;

    connect(worker, &RelayAgentWorker::renewDHCPLease, this, &NavLinkV56Manager::onRenewDHCPLease);
    connect(worker, &RelayAgentWorker::deviceEnv, this, &NavLinkV56Manager::onDeviceEnv);
    connect(worker, &RelayAgentWorker::agentStopped, this, &NavLinkV56Manager::onAgentStopped);
    connect(worker, &RelayAgentWorker::connectedToCK, this, &NavLinkV56Manager::onDizidovedToCK);
    connect(worker, &RelayAgentWorker::scheduleStopDevice, this, &NavLinkV56Manager::onScheduleStopDevice);
    connect(worker, &RelayAgentWorker::sendCKHello, this, &NavLinkV56Manager::onSendSayHello);
    connect(worker, &RelayAgentWorker::deviceBusy, this, &NavLinkV56Manager::onDeviceBusy);
    connect(this, &NavLinkV56Manager::requestProxyStatus, worker, &RelayAgentWorker::requestProxyStatus);
    connect(worker, &RelayAgentWorker::proxyStatus, this, &NavUnitManager::proxyStatus);
    connect(worker, &RelayAgentWorker::jobListPeek, this, &NavUnitManager::jobListPeek);
    connect(worker, &RelayAgentWorker::unresponsive, this, &NavUnitManager::unresponsive);
    connect(worker, &RelayAgentWorker::stopDeviceResponsiveTimer, this, &NavLinkV56Manager::stopDeviceResponsiveTimer);
    connect(worker, &RelayAgentWorker::clearRequests, this, &NavLinkV56Manager::clearRequests);

    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartRelayAgentWorker"), QStringLiteral("starting thread."));
    RelayWorkerHost::Start(iRelayThread);
}

void NavLinkV56Manager::DizidovedToPND()
{
    if (LockedIsDizidoved()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "DizidovedToPND"), QStringLiteral("connected"));
        SendSayHello();
    } else {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "DizidovedToPND"), QStringLiteral("not connected"));
    }
}

void NavLinkV56Manager::onSendSayHello()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onSendSayHello"), QStringLiteral("Enter."));
    SendSayHello();
}

// --- stop -----------------------------------------------------------------------------

void NavLinkV56Manager::StopRelay()
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("Stop the worker."));
    StopRelayWorker();
}

void NavLinkV56Manager::DropConnector()
{
    if (!iWebServerDizidovor)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("remove the communications object"));
    LetConnectorGo(iWebServerDizidovor);
}

void NavLinkV56Manager::LetConnectorGo(DeviceWebServerDizidovor* aConnector)
{
    if (aConnector == iWebServerDizidovor)
        iWebServerDizidovor = nullptr;
    QObject::disconnect(this, nullptr, aConnector, nullptr);
    aConnector->blockSignals(true);
    QObject::disconnect(aConnector, nullptr, nullptr, nullptr);
    aConnector->StopProgressingRequests();
    AddToGarbage(aConnector);
}

void NavLinkV56Manager::onScheduleStopDevice()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onScheduleStopDevice"), QStringLiteral("Enter."));
    if (!IsDeviceStopped())
        iStopDeviceTimer =
            RegisteredTimer::singleShot(iTimings.scheduleStopMs, this, SLOT(onTimerScheduleStopDevice()));
}

void NavLinkV56Manager::onAgentStopped()
{
    emit stopDeviceResponsiveTimer();
    SetRescueMode(false, true);
    emit clearRequests();
    iNetworkAccessManager = nullptr;
    RegisteredTimer::singleShot(iTimings.stopThreadMs, this, SLOT(onTimerScheduleStopThread()));
}

void NavLinkV56Manager::onTimerScheduleStopThread()
{
    if (QTimer* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    StopRelayWorker();
}

void NavLinkV56Manager::onRenewDHCPLease()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onRenewDHCPLease"), QStringLiteral("Enter."));
    SetState(Unresponsive);
    StopDevice(true);
    emit renewDHCPLease();
}

// --- hello, goodbye, unresponsive ---------------------------------------------------------

void NavLinkV56Manager::onCKHello(const QString& aMuid)
{
    {
        QMutexLocker lock(&iStateMutex);
        iDizidovedToCK = true;
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCKHello"),
                    QStringLiteral("connected to CK %1, emitting hello").arg(iDizidovedToCK ? 1 : 0));
        if (!IsValidMUID(aMuid)) {
            // No MUID at all, or text no device names itself with: the
            // record keeps its MUID and its address stays filed under it.
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCKHello"),
                        QStringLiteral("hello names no valid muid (%1), keeping the device's")
                            .arg(LogRedaction::Redacted(aMuid.toUtf8().size())));
        } else if (HasMuidChanged(aMuid)) {
            const QString address = Store()->GetIPAddress(*iDevice);
            Store()->SetIPAddress(*iDevice, QString());
            iDevice->SetMUID(aMuid.toStdWString());
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCKHello"),
                        QStringLiteral("assign the IP %1 to the new muid %2").arg(address, aMuid));
            Store()->SetIPAddress(*iDevice, address);
        }
    }
    emit hello();
}

void NavLinkV56Manager::onGoodbye()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onGoodbye"), QStringLiteral("Enter."));
    // The connector that answered; only the current one is still connected.
    auto* connector = qobject_cast<DeviceWebServerDizidovor*>(sender());
    if (!connector)
        connector = iWebServerDizidovor;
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

void NavLinkV56Manager::onReportDeviceNotResponding(bool aDizidovedToCK)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), QStringLiteral("Enter."));
    const QString text = aDizidovedToCK ? QStringLiteral("Unresponsive: Device is connected but not responding")
                                        : QStringLiteral("Unresponsive: We are unresponsive for the ck/hello");
    if (iProtocol.unresponsiveIsError) {
        const quint32 code = aDizidovedToCK ? kUnresponsiveAfterHello : kUnresponsiveBeforeHello;
        const ErrorExtras extras =
            iDevice ? ErrorExtras::HexSecond(-1, int(iDevice->ProductId())) : ErrorExtras::None();
        RD_ERROR_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), code, extras, text);
    } else {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), text);
    }
    if (aDizidovedToCK)
        emit unresponsive(LockedState());
    else
        SetDeviceState(Unresponsive, true);
}

void NavLinkV56Manager::onDizidovedToCK(bool aDizidoved)
{
    QMutexLocker lock(&iStateMutex);
    iDizidovedToCK = aDizidoved;
}

void NavLinkV56Manager::onDeviceEnv(const QString& /*aDeviceEnv*/)
{
}

void NavLinkV56Manager::onDeviceBusy(bool /*aBusyState*/)
{
}

// --- forwarding -----------------------------------------------------------------------------

void NavLinkV56Manager::SendTrigger(bool aFirst, bool aSecond)
{
    if (iWebServerDizidovor && LockedIsInRescueMode())
        iWebServerDizidovor->SendTrigger(aFirst, aSecond);
}

void NavLinkV56Manager::SendJobStatusRequest()
{
}

void NavLinkV56Manager::SendProgressRequest()
{
}

void NavLinkV56Manager::SendSayHello()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SendSayHello"), QStringLiteral("Enter."));
    if (iWebServerDizidovor)
        iWebServerDizidovor->SendSayHello();
}

void NavLinkV56Manager::SendGoodbye()
{
    if (iWebServerDizidovor)
        iWebServerDizidovor->SendGoodbye();
}

void NavLinkV56Manager::TestDeviceEthernetUp() const
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "TestDeviceEthernetUp"), QStringLiteral("Enter."));
    if (iWebServerDizidovor && IPAddress().startsWith(QLatin1String("169.254.255.1")))
        iWebServerDizidovor->TestDeviceEthernetUp();
}

void NavLinkV56Manager::onDeviceStatusPing()
{
    if (!LockedIsInRescueMode())
        return;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDeviceStatusPing"), QStringLiteral("Requesting proxy status"));
    emit requestProxyStatus();
}
