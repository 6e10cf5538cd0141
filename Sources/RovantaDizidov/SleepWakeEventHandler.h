#pragma once

#include <QObject>

#include <memory>

class IApplicationNotifier;

namespace Platform {
class PowerEvents;
}

// Follows the system's power notices for the application delegate:
// - the machine will sleep: SleepSignal on the notifier, then the sleep may
//   go ahead (the delay lock is released after the notifier has run);
// - the machine woke: WakeSignal;
// - the system will shut down (log-out, power-off): shutdownRequested; the
//   shutdown waits until AllowShutdown.
// stopListenSleepWakeEvents ends the sleep and wake forwarding (the shutdown
// notice stays watched). Main thread.
class SleepWakeEventHandler : public QObject
{
    Q_OBJECT

public:
    explicit SleepWakeEventHandler(QObject* aParent = nullptr);
    ~SleepWakeEventHandler() override;

    void listenToSleepWakeEvent();
    void stopListenSleepWakeEvents();
    void setNotifier(IApplicationNotifier* aNotifier) { iNotifier = aNotifier; }
    void receiveSleepNote();
    void receiveWakeNote();
    // Lets a pending shutdown go ahead.
    void AllowShutdown();
    bool IsListening() const { return iListening; }

signals:
    void shutdownRequested();

private:
    void onPowerMessage(quint32 aMessageType, qintptr aArgument);

    IApplicationNotifier* iNotifier = nullptr;
    std::shared_ptr<Platform::PowerEvents> iPower;
    bool iListening = false;
    bool iShutdownWatched = false;
    // The argument of the shutdown notice not yet answered (the login
    // manager's is -1, so a flag says whether one is pending).
    bool iShutdownPending = false;
    qintptr iShutdownArgument = 0;
};
