#include "NavLinkManagerBase.h"

#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "Log.h"
#include "RegisteredTimer.h"
#include "RelayWorkerHost.h"

#include <QMutexLocker>
#include <QThread>

#include <memory>

const char* const NavLinkManagerBase::kAnyIPAddressProperty = "AnyIPAddress";

namespace
{
DeviceStatusInlineServer* Store()
{
    return DeviceStatusInlineServer::GetInstance();
}
} // namespace

NavLinkManagerBase::NavLinkManagerBase(const DeviceNav& aDevice, QObject* aParent)
    : NavUnitManager(aParent)
    , iDevice(aDevice.Clone())
{
}

NavLinkManagerBase::~NavLinkManagerBase()
{
    delete iDevice;
    iDevice = nullptr;
}

const DeviceNav& NavLinkManagerBase::Device() const
{
    return *iDevice;
}

void NavLinkManagerBase::UpdateDevice(const DeviceNav& aDevice)
{
    QMutexLocker lock(&iStateMutex);
    DeviceNav* old = iDevice;
    iDevice = aDevice.Clone();
    delete old;
}

void NavLinkManagerBase::SetName(const QString& aName)
{
    QMutexLocker lock(&iStateMutex);
    iDevice->SetName(aName.toStdWString());
}

void NavLinkManagerBase::SetState(DeviceState aState)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetState"), QStringLiteral("Enter."));
    {
        QMutexLocker lock(&iStateMutex);
        iDevice->SetState(aState);
    }
    emit state(aState);
}

void NavLinkManagerBase::SetDeviceState(DeviceState aState, bool aForce)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetDeviceState"), QStringLiteral("Enter."));
    std::unique_ptr<DeviceNav> changed;
    {
        QMutexLocker lock(&iStateMutex);
        const DeviceState current = State();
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
    QMutexLocker lock(&iStateMutex);
    return State();
}

bool NavLinkManagerBase::LockedIsDizidoved() const
{
    QMutexLocker lock(&iStateMutex);
    return IsDizidoved();
}

QString NavLinkManagerBase::IPAddress() const
{
    QMutexLocker lock(&iStateMutex);
    if (!iDevice)
        return QString();
    return DeviceStatusInlineServer::GetInstance()->GetIPAddress(*iDevice);
}

bool NavLinkManagerBase::IsDizidovedToCK() const
{
    QMutexLocker lock(&iStateMutex);
    return iDizidovedToCK;
}

bool NavLinkManagerBase::IsDeviceReady() const
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "IsDeviceReady"), QStringLiteral("Enter."));
    QMutexLocker lock(&iStateMutex);
    bool ready = !iDevice->MUID().empty() && !iDevice->USBID().empty();
    const bool anyAddress = IniFile::ToBool(
        Store()->GetProperty(*iDevice, QString(), QString::fromLatin1(kAnyIPAddressProperty)).GetString());
    if (anyAddress)
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, "IsDeviceReady"), QStringLiteral("AnyIPAddress property enabled."));
    else if (ready)
        ready = IPAddress().startsWith(QLatin1String("169.254.255"));
    return ready;
}

void NavLinkManagerBase::SetRescueMode(bool aOn, bool aReplace)
{
    bool changed = false;
    bool rescue = false;
    QString muid;
    {
        QMutexLocker lock(&iStateMutex);
        const bool current = Store()->IsInRescueMode(*iDevice);
        rescue = aOn || (current && !aReplace);
        Store()->SetRescueMode(*iDevice, rescue);
        changed = rescue != current;
        muid = MUID();
    }
    if (changed)
        emit addUrlFilters(rescue, muid);
}

bool NavLinkManagerBase::StopDevice(bool /*aFlag*/)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("Enter."));
    if (!iRelayThread && !iRelayAgentDisabled && LockedIsDizidoved()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("already stopped."));
        emit stopDeviceResponsiveTimer();
        return false;
    }
    if (iStopDeviceTimer) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("Timer for stopping device is running."));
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
        QMutexLocker lock(&iStateMutex);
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
        QMutexLocker lock(&iStateMutex);
        iDizidovedToCK = false;
    }
    // Without the state lock: the worker may need it until it has stopped.
    StopRelay();
    if (!goodbyeSent)
        DropConnector();
    // The application's shared access manager: its signals belong to the
    // core manager, so only the pointer is forgotten.
    iNetworkAccessManager = nullptr;
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "StopDevice"), QStringLiteral("done."));
    return true;
}

void NavLinkManagerBase::onTimerScheduleStopDevice()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onTimerScheduleStopDevice"), QStringLiteral("Enter."));
    if (iStopDeviceTimer) {
        RegisteredTimer* timer = iStopDeviceTimer;
        iStopDeviceTimer = nullptr;
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    StopDevice(false);
}

void NavLinkManagerBase::StopRelayWorkerAs(const char* aOperation, int aWaitMs)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, aOperation), QStringLiteral("Enter."));
    if (!iRelayThread) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, aOperation), QStringLiteral("already stopped."));
        return;
    }
    QThread* thread = iRelayThread;
    iRelayThread = nullptr;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, aOperation),
                QStringLiteral("Requesting to stop Agent, making blocking signal."));
    RelayWorkerHost::RequestStop(this, thread);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, aOperation), QStringLiteral("blocking slot has returned."));
    QObject* worker = iRelayWorker;
    iRelayWorker = nullptr;
    if (!RelayWorkerHost::Release(this, thread, worker, aWaitMs))
        RD_WARNING_AS(RD_CLASS_FUNCTION(this, aOperation),
                      QStringLiteral("relay thread still running, deleted when it finishes"));
}
