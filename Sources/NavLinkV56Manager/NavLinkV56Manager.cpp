/*
 * Holds the behaviour shared by the managers that differ in their Protocol values, such as the
 * device group and how an unresponsive device is logged. StartDevice either starts the relay
 * worker or, when the relay agent is disabled, sends the hello directly. The worker's signals come
 * back through the slots wired in WireRelayWorker. Requests to the device go through
 * iWebServerDizidovor and are dropped while there is none.
 */
#include "NavLinkV56Manager.h"

#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "Log.h"
#include "RegisteredTimer.h"

namespace
{
// LogUnresponsive picks between these two by whether the hello stage had been reached, and only
// for protocols that treat the event as an error.
const quint32 kUnresponsiveAfterHello = 0x0F000029;
const quint32 kUnresponsiveBeforeHello = 0x0F000028;
} // namespace

NavLinkV56Manager::NavLinkV56Manager(const DeviceNav& aDevice, QObject* aParent, const Protocol& aProtocol,
                                     const Timings& aTimings)
    : NavLinkManagerBase(aDevice, aParent,
                         Wording{"StartRelayAgentWorker", "StopRelayWorker", LoggerDefs::Trace, "Stop the worker.",
                                 LoggerDefs::Debug, "remove the communications object", true, true})
    , iProtocol(aProtocol)
{
    SetLinkTimings(aTimings);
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

// The device counts as detected only when all three values are non-empty. The record's two strings
// are copied under the lock, which is released before the address is fetched and the line is
// logged.
bool NavLinkV56Manager::IsDeviceDetected() const
{
    QString muid;
    QString usbId;
    {
        RecursiveLocker lock(iStateMutex);
        muid = QString::fromStdWString(iDevice->MUID());
        usbId = QString::fromStdWString(iDevice->USBID());
    }
    const QString address = IPAddress();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsDeviceDetected"),
                QStringLiteral("Muid %1, USBID% %2 ipadress %3").arg(muid, usbId, address));
    return !muid.isEmpty() && !usbId.isEmpty() && !address.isEmpty();
}

// --- start --------------------------------------------------------------------------

void NavLinkV56Manager::StartDevice(NetworkAccessManager* aNetworkAccess, bool aUseProxy, DownloadFileCache* /*aCache*/,
                                    const IniFile& aPreferences)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("Enter."));
    // When BeginStart refuses, nothing below runs and neither the relay flag nor the port changes.
    if (!BeginStart(iRelayThread, aNetworkAccess, aUseProxy))
        return;
    if (IsEmulator()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "StartDevice"), QStringLiteral("Disabling relay agent for emulated device."));
        // The flag outlasts this call, so a later start finds the relay agent disabled too unless
        // something resets it.
        iRelayAgentDisabled = true;
        DizidovedToPND();
    } else if (iRelayAgentDisabled) {
        DizidovedToPND();
    } else {
        QString port;
        aPreferences.GetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), port);
        // Text that is no number, or an empty one, gives 0, and that 0 is still handed to
        // StartRelayWorker; "8080" gives 8080.
        const int reverseProxyPort = port.toInt(nullptr, 10);
        // The port is remembered only after the worker has started, so a failed start keeps the
        // earlier value.
        if (StartRelayWorker(nullptr, reverseProxyPort))
            iReverseProxyPort = reverseProxyPort;
    }
}

DeviceWebServerDizidovor* NavLinkV56Manager::CreateConnector(
    const DeviceWebServerDizidovor::RemoteAccessDetails& aDetails)
{
    return new DeviceWebServerDizidovor(*iDevice, aDetails, this);
}

void NavLinkV56Manager::WireConnector(DeviceWebServerDizidovor* /*aConnector*/)
{
}

// These are default connections: when the worker emits from another thread, Qt queues the call and
// the slot runs in the manager's own thread.
void NavLinkV56Manager::WireRelayWorker(RelayAgentWorker* aWorker)
{
    connect(aWorker, &RelayAgentWorker::deviceEnv, this, &NavLinkV56Manager::onDeviceEnv);
    connect(aWorker, &RelayAgentWorker::scheduleStopDevice, this, &NavLinkV56Manager::onScheduleStopDevice);
    connect(aWorker, &RelayAgentWorker::sendCKHello, this, &NavLinkV56Manager::onSendSayHello);
    connect(aWorker, &RelayAgentWorker::deviceBusy, this, &NavLinkV56Manager::onDeviceBusy);
}

// Stands in for the relay worker when that is disabled: the hello, otherwise prompted by the
// worker's sendCKHello signal, is sent from here if the device is connected.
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

void NavLinkV56Manager::onScheduleStopDevice()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onScheduleStopDevice"), QStringLiteral("Enter."));
    // A device that has already stopped gets no timer. The slot is given by its text, so renaming
    // onTimerScheduleStopDevice without changing this line would show up only at run time.
    if (!IsDeviceStopped())
        iStopDeviceTimer =
            RegisteredTimer::singleShot(iLinkTimings.scheduleStopMs, this, SLOT(onTimerScheduleStopDevice()));
}

// --- unresponsive and the relay's reports -------------------------------------------------

void NavLinkV56Manager::LogUnresponsive(bool aDizidovedToCK, const QString& aText)
{
    if (iProtocol.unresponsiveIsError) {
        const quint32 code = aDizidovedToCK ? kUnresponsiveAfterHello : kUnresponsiveBeforeHello;
        // The device may be absent at this point, and the error is then logged without the product
        // id.
        const ErrorExtras extras =
            iDevice ? ErrorExtras::HexSecond(-1, int(iDevice->ProductId())) : ErrorExtras::None();
        RD_ERROR_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), code, extras, aText);
    } else {
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "onReportDeviceNotResponding"), aText);
    }
}

// The worker's signal is connected but has no effect in these managers; the same goes for
// onDeviceBusy.
void NavLinkV56Manager::onDeviceEnv(const QString& /*aDeviceEnv*/)
{
}

void NavLinkV56Manager::onDeviceBusy(bool /*aBusyState*/)
{
}

// --- forwarding -----------------------------------------------------------------------------

void NavLinkV56Manager::SendTrigger(bool aFirst, bool aSecond)
{
    // A trigger passes only in rescue mode and with a connector present; otherwise it is dropped
    // without a log entry.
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

void NavLinkV56Manager::onDeviceStatusPing()
{
    // Outside rescue mode a ping is ignored, so the proxy status is requested only while that mode
    // lasts.
    if (!LockedIsInRescueMode())
        return;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onDeviceStatusPing"), QStringLiteral("Requesting proxy status"));
    emit requestProxyStatus();
}
