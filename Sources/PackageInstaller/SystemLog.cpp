#include "SystemLog.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// syslog's priority: facility "user" (1), level "info" (6).
constexpr int kPriority = 1 * 8 + 6;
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
    : iSocket(QFile::encodeName(aSocket))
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
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (iSocket.isEmpty() || size_t(iSocket.size()) >= sizeof address.sun_path)
        return false;
    std::copy(iSocket.constBegin(), iSocket.constEnd(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    iFd = fd;
    return true;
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
    // The time as syslog writes it, its month's name in English whatever
    // the locale.
    static const char* const kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = ::time(nullptr);
    struct tm local = {};
    ::localtime_r(&now, &local);
    char head[64];
    const int headLength = std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", kPriority,
                                         kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                                         local.tm_sec);
    QByteArray message;
    const qsizetype length = qMin<qsizetype>(aPrefix.size() + aSize, kMaxLine);
    message.reserve(int(headLength + iTag.size() + 24 + length));
    message.append(head, headLength).append(iTag).append('[').append(QByteArray::number(::getpid())).append("]: ");
    for (qsizetype i = 0; i < length; ++i) {
        const uchar byte = uchar(i < aPrefix.size() ? aPrefix.at(int(i)) : aLine[i - aPrefix.size()]);
        message.append((byte < 0x20 && byte != '\t') || byte == 0x7f ? '?' : char(byte));
    }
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
