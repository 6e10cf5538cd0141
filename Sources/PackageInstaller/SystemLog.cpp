#include "SystemLog.h"

#include "SystemLogSocket.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// syslog's priority: facility "user", level "info".
constexpr int kPriority = Platform::SystemLogSocket::UserPriority(6);
// How long a log that could not be reached is left alone before it is
// tried again (it may be restarting), in seconds.
constexpr time_t kRetrySeconds = 1;

time_t Now()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

qint64 NowMs()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
} // namespace

SystemLog::SystemLog(const QString& aSocket, const QByteArray& aTag)
    : SystemLog(aSocket, aTag, Bounds())
{
}

SystemLog::SystemLog(const QString& aSocket, const QByteArray& aTag, const Bounds& aBounds)
    : iSocket(aSocket)
    , iTag(aTag)
    , iBounds(aBounds)
{
}

SystemLog::~SystemLog()
{
    Disconnect();
}

void SystemLog::Disconnect()
{
    if (iFd >= 0)
        ::close(iFd);
    iFd = -1;
}

bool SystemLog::Connect()
{
    if (iFd >= 0)
        return true;
    const time_t now = Now();
    if (iTried && now < iRetryAt)
        return false;
    iTried = true;
    iRetryAt = now + kRetrySeconds;
    iFd = Platform::SystemLogSocket::Connect(iSocket);
    return iFd >= 0;
}

SystemLog::Sent SystemLog::Send(const QByteArray& aPrefix, const char* aLine, qsizetype aSize)
{
    if (iTaken >= iBounds.maxLines) {
        ++iDropped;
        return Sent::OverBound;
    }
    if (!Connect()) {
        ++iDropped;
        return Sent::NoLog;
    }
    const qsizetype length = qMin<qsizetype>(aPrefix.size() + aSize, kMaxLine);
    QByteArray text = aPrefix.left(int(length));
    text.append(aLine, int(length - text.size()));
    const QByteArray message = Platform::SystemLogSocket::Message(kPriority, iTag, ::getpid(), ::time(nullptr), text);
    // A stalled log is not waited for again until a line goes through.
    const qint64 deadline = iStalled ? 0 : NowMs() + iBounds.waitMs;
    for (;;) {
        if (::send(iFd, message.constData(), size_t(message.size()), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
            iStalled = false;
            ++iTaken;
            return Sent::Taken;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS) {
            // A log that went away (restarted, stopped) is connected to
            // anew, later.
            Disconnect();
            ++iDropped;
            return Sent::NoLog;
        }
        // Its queue is full: room is waited for, within the bound. (A full
        // queue of the sender's own, ENOBUFS, is looked at every 10 ms.)
        const qint64 left = deadline - NowMs();
        if (left <= 0) {
            iStalled = true;
            ++iDropped;
            return Sent::NotInTime;
        }
        struct pollfd room = {iFd, POLLOUT, 0};
        ::poll(&room, 1, error == ENOBUFS ? int(qMin<qint64>(left, 10)) : int(left));
    }
}
