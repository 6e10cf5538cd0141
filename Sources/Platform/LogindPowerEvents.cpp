/*
 * Turns the login manager's D-Bus signals about sleep and shutdown into powerMessage() and holds
 * inhibitor locks, which are descriptors that stay in force until closed. Register() and
 * WatchShutdown() each connect a signal and then take a delay lock, so that the system waits for
 * the program; AllowPowerChange() closes that lock to let it go on. When the same signal comes
 * with false, the lock is taken again for the next time. The idle block is separate from both and
 * follows PreventIdleSleep() alone.
 */
#include "LogindPowerEvents.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kWho = QStringLiteral("Rovanta Dizidov");
constexpr int kCallTimeoutMs = 2000;
} // namespace

LogindPowerEvents::LogindPowerEvents()
    : LogindPowerEvents(QDBusConnection::systemBus())
{
}

LogindPowerEvents::LogindPowerEvents(const QDBusConnection& aBus)
    : iBus(aBus)
{
}

LogindPowerEvents::~LogindPowerEvents()
{
    Deregister();
    StopWatchingShutdown();
    Close(iIdleBlock);
}

// The bus only takes a receiving slot as its signature text.
bool LogindPowerEvents::ConnectToLoginManager(const QString& aSignal, const char* aSlot)
{
    if (!iBus.isConnected() || !iBus.interface())
        return false;
    const QDBusReply<bool> present = iBus.interface()->isServiceRegistered(kService);
    if (!present.isValid() || !present.value())
        return false;
    // Naming the service makes the bus deliver the signal only from the
    // connection that owns that name.
    return iBus.connect(kService, kPath, kManager, aSignal, this, aSlot);
}

bool LogindPowerEvents::Register()
{
    if (iRegistered)
        return true;
    // The signal is connected before the lock is taken; the other way round, a sleep could begin
    // in between and be held up with nobody told of it.
    if (!ConnectToLoginManager(QStringLiteral("PrepareForSleep"), SLOT(onPrepareForSleep(bool))))
        return false;
    iRegistered = true;
    // A refused lock leaves -1 here and registration still succeeds: the messages come, but the
    // system does not wait for an answer.
    iDelayLock = Inhibit(QStringLiteral("sleep"), QStringLiteral("Stopping the device's status polling first"),
                         QStringLiteral("delay"));
    return true;
}

bool LogindPowerEvents::Deregister()
{
    if (!iRegistered)
        return false;
    iBus.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    iRegistered = false;
    // This also lets go a sleep that is still waiting for AllowPowerChange().
    Close(iDelayLock);
    return true;
}

void LogindPowerEvents::AllowPowerChange(qintptr aArgument)
{
    // Any other argument, such as the sleep count sent with kSystemWillSleep, releases the sleep
    // lock. A second answer finds -1 and does nothing.
    if (aArgument == kShutdownArgument)
        Close(iShutdownLock);
    else
        Close(iDelayLock);
}

bool LogindPowerEvents::WatchShutdown()
{
    if (iWatchingShutdown)
        return true;
    if (!ConnectToLoginManager(QStringLiteral("PrepareForShutdown"), SLOT(onPrepareForShutdown(bool))))
        return false;
    iWatchingShutdown = true;
    iShutdownLock = Inhibit(QStringLiteral("shutdown"), QStringLiteral("Saying goodbye to the device first"),
                            QStringLiteral("delay"));
    return true;
}

bool LogindPowerEvents::StopWatchingShutdown()
{
    if (!iWatchingShutdown)
        return false;
    iBus.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                    SLOT(onPrepareForShutdown(bool)));
    iWatchingShutdown = false;
    Close(iShutdownLock);
    return true;
}

void LogindPowerEvents::onPrepareForShutdown(bool aStart)
{
    if (aStart) {
        // The lock stays held after this returns, until AllowPowerChange() or
        // StopWatchingShutdown() closes it.
        emit powerMessage(kSystemWillPowerOff, kShutdownArgument);
        return;
    }
    // A shutdown that was called off: hold the lock again for the next one.
    if (iWatchingShutdown && iShutdownLock < 0)
        iShutdownLock = Inhibit(QStringLiteral("shutdown"), QStringLiteral("Saying goodbye to the device first"),
                                QStringLiteral("delay"));
}

void LogindPowerEvents::CancelPowerChange(qintptr)
{
    // The login manager asks no idle-sleep question: nothing to refuse.
}

void LogindPowerEvents::PreventIdleSleep(bool aPrevent)
{
    if (!aPrevent) {
        Close(iIdleBlock);
        return;
    }
    // Calls do not add up: after two with true, one with false ends the block.
    if (iIdleBlock < 0 && iBus.isConnected())
        iIdleBlock = Inhibit(QStringLiteral("idle"), QStringLiteral("Installing or caching for a device"),
                             QStringLiteral("block"));
}

void LogindPowerEvents::onPrepareForSleep(bool aStart)
{
    if (aStart) {
        // Counted up before sending, so the first sleep carries 1 and the second 2.
        emit powerMessage(kSystemWillSleep, ++iSleeps);
        return;
    }
    emit powerMessage(kSystemHasPoweredOn, 0);
    // If the sleep was never answered, the old lock is still open and no second one is taken.
    if (iRegistered && iDelayLock < 0)
        iDelayLock = Inhibit(QStringLiteral("sleep"), QStringLiteral("Stopping the device's status polling first"),
                             QStringLiteral("delay"));
}

// Returns a descriptor that the caller owns and gives back through Close(), or -1 when there is no
// lock.
int LogindPowerEvents::Inhibit(const QString& aWhat, const QString& aWhy, const QString& aMode)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    call << aWhat << kWho << aWhy << aMode;
    // Blocks the calling thread for at most 2000 ms; a timeout comes back as an error message and
    // so ends as -1.
    const QDBusMessage reply = iBus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return -1;
    const QDBusUnixFileDescriptor lock = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
    if (!lock.isValid())
        return -1;
    // An own copy, closed on exec; the message's copies close with it.
    return ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

void LogindPowerEvents::Close(int& aDescriptor)
{
    if (aDescriptor >= 0)
        ::close(aDescriptor);
    // The reset makes a repeated Close() harmless and lets the tests for a negative descriptor see
    // that a new lock is needed.
    aDescriptor = -1;
}

} // namespace Platform
