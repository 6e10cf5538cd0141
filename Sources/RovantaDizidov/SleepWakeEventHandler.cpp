/*
 * Turns the messages of one PowerEvents object into notifier calls and a shutdown signal. The
 * object is made on the first listenToSleepWakeEvent and kept until destruction. Sleep
 * registration and shutdown watch have a flag each, so whichever failed is tried again by the next
 * call. A sleep message is answered at once, a shutdown message only through AllowShutdown.
 */
#include "SleepWakeEventHandler.h"

#include "IApplicationNotifier.h"
#include "PowerEvents.h"

using Platform::PowerEvents;

SleepWakeEventHandler::SleepWakeEventHandler(QObject* aParent)
    : QObject(aParent)
{
}

SleepWakeEventHandler::~SleepWakeEventHandler()
{
    if (iPower) {
        if (iListening)
            iPower->Deregister();
        if (iShutdownWatched)
            iPower->StopWatchingShutdown();
    }
}

void SleepWakeEventHandler::listenToSleepWakeEvent()
{
    // Connected only on creation: a second connection would deliver every message twice.
    if (!iPower) {
        iPower = PowerEvents::Create();
        connect(iPower.get(), &PowerEvents::powerMessage, this, &SleepWakeEventHandler::onPowerMessage);
    }
    if (!iListening)
        iListening = iPower->Register();
    if (!iShutdownWatched)
        iShutdownWatched = iPower->WatchShutdown();
}

void SleepWakeEventHandler::stopListenSleepWakeEvents()
{
    if (iPower && iListening)
        iPower->Deregister();
    iListening = false;
}

void SleepWakeEventHandler::receiveSleepNote()
{
    if (iNotifier)
        iNotifier->SleepSignal();
}

void SleepWakeEventHandler::receiveWakeNote()
{
    if (iNotifier)
        iNotifier->WakeSignal();
}

void SleepWakeEventHandler::AllowShutdown()
{
    if (iPower && iShutdownPending) {
        // Cleared before the answer goes out, so a repeated AllowShutdown sends nothing.
        iShutdownPending = false;
        iPower->AllowPowerChange(iShutdownArgument);
    }
}

void SleepWakeEventHandler::onPowerMessage(quint32 aMessageType, qintptr aArgument)
{
    switch (aMessageType) {
    case PowerEvents::kSystemWillSleep:
        // After stopListenSleepWakeEvents the object stays connected for the shutdown notice, so a
        // late sleep message has to be dropped here.
        if (iListening) {
            receiveSleepNote();
            // The sleep goes ahead once the window has taken note.
            if (iPower)
                iPower->AllowPowerChange(aArgument);
        }
        break;
    case PowerEvents::kSystemHasPoweredOn:
        if (iListening)
            receiveWakeNote();
        break;
    case PowerEvents::kSystemWillPowerOff:
        iShutdownPending = true;
        iShutdownArgument = aArgument;
        emit shutdownRequested();
        break;
    default:
        break;
    }
}
