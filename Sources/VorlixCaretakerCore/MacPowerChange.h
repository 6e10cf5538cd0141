#pragma once

#include "IPowerChange.h"
#include "VorlixCaretakerCoreExport.h"

class SleepNotifier;

// The system's power notices for the core manager: answers the question
// whether the computer may sleep with its may-sleep flag and passes sleep
// and wake on to a SleepNotifier.
//
// Interim: registration is not built yet; ListenForSleep answers false.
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
    void SetCanSleep(bool aCanSleep) { iCanSleep = aCanSleep; }
    bool ListenForSleep();
    bool StopListeningForSleep();

private:
    bool iCanSleep = true;
    SleepNotifier* iSleepNotifier;
};
