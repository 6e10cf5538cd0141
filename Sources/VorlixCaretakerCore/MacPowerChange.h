#pragma once

#include "IPowerChange.h"
#include "VorlixCaretakerCoreExport.h"

#include <QMetaObject>

#include <memory>

class SleepNotifier;

namespace Platform {
class PowerEvents;
}

// The system's power notices for the core manager: registers with the
// system's power events (Platform::PowerEvents), answers the question
// whether the computer may sleep with its may-sleep flag, and passes sleep
// and wake on to a SleepNotifier, whose signals reach the manager directly
// (the manager's handling runs before a sleep is acknowledged).
//
// On Linux no idle-sleep question arrives; the may-sleep flag instead holds
// (false) or drops (true) a block of idle sleep while registered.
class VORLIXCARETAKERCORE_EXPORT MacPowerChange : public IPowerChange
{
public:
    // The notifier is released (deleteLater) when this object is destroyed.
    explicit MacPowerChange(SleepNotifier* aSleepNotifier);
    ~MacPowerChange() override;

    void LogInformation(const std::string& aFunction, const std::string& aMessage) override;
    void NotifySleep() override;
    void NotifyAwake() override;
    void Delete() override;

    bool CanSleep() const { return iCanSleep; }
    void SetCanSleep(bool aCanSleep);
    // False, with the warning "IORegisterForSystemPower failed", when the
    // system's power events cannot be reached.
    bool ListenForSleep();
    // Releases what ListenForSleep took; false when it took nothing.
    bool StopListeningForSleep();

    // The handler of one power notice (aReference: the MacPowerChange).
    static void CheckSleepCallBack(void* aReference, quint32 aService, quint32 aMessageType, qintptr aArgument);

private:
    std::shared_ptr<Platform::PowerEvents> iRootPort; // null when not registered
    bool iCanSleep = true;
    QMetaObject::Connection iNotifyPortRef;           // the delivery of the notices
    SleepNotifier* iSleepNotifier;
};
