#pragma once

#include "PowerEvents.h"

#include <QDBusConnection>

namespace Platform {

// The power events of a Linux desktop: the login manager (logind) over the
// system bus.
//
// Register() subscribes to the login manager's PrepareForSleep (taken only
// from the bus name org.freedesktop.login1) and takes a "sleep" delay lock
// for the program. PrepareForSleep(true) arrives as kSystemWillSleep; its
// acknowledgement (AllowPowerChange) closes the delay lock, and the system
// sleeps. PrepareForSleep(false) arrives as kSystemHasPoweredOn, after which
// a new delay lock is taken. There is no idle-sleep question on Linux:
// PreventIdleSleep(true) holds an "idle" block lock instead, false drops it.
// WatchShutdown() takes a "shutdown" delay lock and follows PrepareForShutdown:
// PrepareForShutdown(true) arrives as kSystemWillPowerOff with the argument -1,
// whose acknowledgement closes that lock; PrepareForShutdown(false) (the
// shutdown was called off) takes it again.
// Every lock is a file descriptor that is closed on exec, so a program the
// application starts never holds one.
//
// The calls to the login manager wait for its answer (at most 2000 ms).
class PLATFORMDBUS_EXPORT LogindPowerEvents : public PowerEvents
{
    Q_OBJECT

public:
    // The system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
    LogindPowerEvents();
    // Another bus (tests: a private bus with a stand-in login manager).
    explicit LogindPowerEvents(const QDBusConnection& aBus);
    ~LogindPowerEvents() override;

    bool Register() override;
    bool Deregister() override;
    void AllowPowerChange(qintptr aArgument) override;
    void CancelPowerChange(qintptr aArgument) override;
    void PreventIdleSleep(bool aPrevent) override;
    bool WatchShutdown() override;
    bool StopWatchingShutdown() override;

    // The descriptors of the locks held; -1 when none.
    int SleepDelayLock() const { return iDelayLock; }
    int ShutdownDelayLock() const { return iShutdownLock; }
    int IdleBlockLock() const { return iIdleBlock; }

private slots:
    void onPrepareForSleep(bool aStart);
    void onPrepareForShutdown(bool aStart);

private:
    // Follows one of the login manager's signals, when it is on the bus.
    bool ConnectToLoginManager(const QString& aSignal, const char* aSlot);
    // A lock of the login manager: an owned descriptor, or -1.
    int Inhibit(const QString& aWhat, const QString& aWhy, const QString& aMode);
    static void Close(int& aDescriptor);

    QDBusConnection iBus;
    bool iRegistered = false;
    int iDelayLock = -1;
    int iIdleBlock = -1;
    qintptr iSleeps = 0;
    bool iWatchingShutdown = false;
    int iShutdownLock = -1;
    // Shutdown notices are numbered apart from sleep notices.
    static constexpr qintptr kShutdownArgument = -1;
};

} // namespace Platform
