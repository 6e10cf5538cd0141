/*
 * Stands between the system's power events and the SleepNotifier. ListenForSleep registers and
 * routes each notice through a lambda to CheckSleepCallBack, which answers the system and calls
 * NotifySleep or NotifyAwake; StopListeningForSleep undoes this. A non-null iRootPort means
 * registered, and the methods test it to know whether there is anything to do. iCanSleep is kept
 * apart from the registration, so it may be set before, during or after it.
 */
#include "MacPowerChange.h"

#include "Log.h"
#include "PowerEvents.h"
#include "SleepNotifier.h"

namespace
{
const char* const kCallBack = "MacPowerChange::CheckSleepCallBack";
}

MacPowerChange::MacPowerChange(SleepNotifier* aSleepNotifier)
    : iSleepNotifier(aSleepNotifier)
{
}

MacPowerChange::~MacPowerChange()
{
    // Must come first: the notice lambda holds a bare pointer to this object, and stopping cuts
    // that connection.
    StopListeningForSleep();
    if (iSleepNotifier)
        iSleepNotifier->deleteLater();
}

void MacPowerChange::LogInformation(const std::string& aFunction, const std::string& aMessage)
{
    RD_INFO_AS(aFunction.c_str(), QString::fromStdString(aMessage));
}

void MacPowerChange::NotifySleep()
{
    // Without a notifier the notice is dropped; CheckSleepCallBack still acknowledges the sleep to
    // the system.
    if (iSleepNotifier)
        iSleepNotifier->NotifySleep();
}

void MacPowerChange::NotifyAwake()
{
    if (iSleepNotifier)
        iSleepNotifier->NotifyAwake();
}

void MacPowerChange::Delete()
{
    // The object must have been made with new, and the caller must not touch it afterwards.
    delete this;
}

void MacPowerChange::SetCanSleep(bool aCanSleep)
{
    // Stored even when not registered; ListenForSleep applies it later.
    iCanSleep = aCanSleep;
    if (!iRootPort)
        return;
    RD_DEBUG(aCanSleep ? QStringLiteral("Allowing sleep") : QStringLiteral("Cancelling sleep"));
    iRootPort->PreventIdleSleep(!aCanSleep);
}

bool MacPowerChange::ListenForSleep()
{
    RD_TRACE(QStringLiteral("Enter."));
    // A repeated call counts as success and does not register a second time.
    if (iRootPort)
        return true;
    std::shared_ptr<Platform::PowerEvents> events = Platform::PowerEvents::Create();
    if (!events || !events->Register()) {
        RD_WARNING(QStringLiteral("IORegisterForSystemPower failed"));
        return false;
    }
    // Set only after Register() succeeded, so a failed attempt leaves the object unregistered and
    // can be repeated.
    iRootPort = events;
    // The connection has no receiver object that would end it automatically, so its handle is kept
    // for StopListeningForSleep.
    iNotifyPortRef = QObject::connect(iRootPort.get(), &Platform::PowerEvents::powerMessage,
                                      [this](quint32 aType, qintptr aArgument) {
                                          CheckSleepCallBack(this, 0, aType, aArgument);
                                      });
    // Catches up with a SetCanSleep(false) made before registration.
    if (!iCanSleep)
        iRootPort->PreventIdleSleep(true);
    RD_DEBUG(QStringLiteral("IORegisterForSystemPower registered"));
    return true;
}

bool MacPowerChange::StopListeningForSleep()
{
    if (!iRootPort)
        return false;
    RD_TRACE(QStringLiteral("Enter."));
    // Delivery is cut first, so that no notice comes in while the registration is taken down. The
    // block of idle sleep is lifted while the events object is still registered.
    QObject::disconnect(iNotifyPortRef);
    iRootPort->PreventIdleSleep(false);
    const bool deregistered = iRootPort->Deregister();
    iRootPort.reset();
    return deregistered;
}

void MacPowerChange::CheckSleepCallBack(void* aReference, quint32, quint32 aMessageType, qintptr aArgument)
{
    RD_DEBUG_AS(kCallBack, QStringLiteral("callback messageType %1, arg %2").arg(aMessageType).arg(aArgument));
    auto* self = static_cast<MacPowerChange*>(aReference);
    if (!self || !self->iRootPort)
        return;
    // The notice may end the registration (the manager stops): keep the
    // events object alive until its acknowledgement is done.
    const std::shared_ptr<Platform::PowerEvents> events = self->iRootPort;
    switch (aMessageType) {
    case Platform::PowerEvents::kCanSystemSleep:
        if (self->iCanSleep) {
            RD_DEBUG_AS(kCallBack, QStringLiteral("Allowing sleep"));
            events->AllowPowerChange(aArgument);
        } else {
            RD_DEBUG_AS(kCallBack, QStringLiteral("Cancelling sleep"));
            events->CancelPowerChange(aArgument);
        }
        break;
    case Platform::PowerEvents::kSystemWillSleep:
        RD_DEBUG_AS(kCallBack, QStringLiteral("System is entering forced sleep"));
        if (!self->iCanSleep) {
            events->AllowPowerChange(aArgument);
            RD_ERROR_AS(kCallBack, 0x0200005A, ErrorExtras::None(),
                        QStringLiteral("System is entering forced sleep while installing to the device"));
        }
        // From here on only events is used, not self, because the receiver may stop the listening
        // and so empty iRootPort.
        self->NotifySleep();
        events->AllowPowerChange(aArgument);
        break;
    case Platform::PowerEvents::kSystemHasPoweredOn:
        self->NotifyAwake();
        RD_DEBUG_AS(kCallBack, QStringLiteral("System has finished waking up..."));
        break;
    // Only logged: the notifier hears of the wake once the system has powered on.
    case Platform::PowerEvents::kSystemWillPowerOn:
        RD_DEBUG_AS(kCallBack, QStringLiteral("System has started the wake up process..."));
        break;
    default:
        break;
    }
}
