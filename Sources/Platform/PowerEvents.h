#pragma once

#include "PlatformDBusExport.h"

#include <QObject>

#include <functional>
#include <memory>

namespace Platform {

// The system's power notices: sleep is about to happen, the system has woken,
// and the question whether the system may sleep when idle.
//
// Register() subscribes; from then on each notice arrives as powerMessage on
// the thread that registered, as one of the message types below with an
// argument that identifies it. A sleep notice holds the sleep back until it
// is acknowledged with AllowPowerChange (the system waits only a limited
// time for that; repeated acknowledgements are harmless). An idle-sleep
// question is answered with AllowPowerChange or CancelPowerChange.
// PreventIdleSleep keeps the system from sleeping on its own while held.
//
// Failures: Register() answers false when the system's power service cannot
// be reached, and nothing arrives then; Deregister() answers false when
// nothing was registered and releases nothing in that case.
class PLATFORMDBUS_EXPORT PowerEvents : public QObject
{
    Q_OBJECT

public:
    // Message types, numbered as the system's power messages.
    static constexpr quint32 kCanSystemSleep = 0xE0000270;     // idle sleep asked for
    static constexpr quint32 kSystemWillSleep = 0xE0000280;    // sleep that cannot be refused
    static constexpr quint32 kSystemHasPoweredOn = 0xE0000300; // woken
    static constexpr quint32 kSystemWillPowerOn = 0xE0000320;  // waking starts
    static constexpr quint32 kSystemWillPowerOff = 0xE0000250; // shutdown or log-out (WatchShutdown)

    using Factory = std::function<std::shared_ptr<PowerEvents>()>;
    // The machine's power events, or what the installed factory gives (tests
    // install a fake this way).
    static std::shared_ptr<PowerEvents> Create();
    // Installs the factory used by Create() and gives the one it replaces;
    // an empty one restores the machine's power events (see
    // PlatformFactory.h).
    static Factory SetFactory(Factory factory);

    using QObject::QObject;
    ~PowerEvents() override;

    virtual bool Register() = 0;
    virtual bool Deregister() = 0;
    virtual void AllowPowerChange(qintptr aArgument) = 0;
    virtual void CancelPowerChange(qintptr aArgument) = 0;
    virtual void PreventIdleSleep(bool aPrevent) = 0;
    // Shutdown notices, apart from Register(): from WatchShutdown() on, a
    // coming shutdown (or log-out) arrives as kSystemWillPowerOff and waits
    // until AllowPowerChange with its argument (the system waits only a
    // limited time). False when the power service cannot be reached.
    virtual bool WatchShutdown() = 0;
    virtual bool StopWatchingShutdown() = 0;

signals:
    void powerMessage(quint32 aMessageType, qintptr aArgument);
};

} // namespace Platform
