#include "SystemLog.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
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
} // namespace

SystemLog::SystemLog(const QString& aSocket, const QByteArray& aTag)
    : iSocket(QFile::encodeName(aSocket))
    , iTag(aTag)
{
}

SystemLog::~SystemLog()
{
    if (iFd >= 0)
        ::close(iFd);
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

bool SystemLog::Send(const QByteArray& aLine)
{
    if (!Connect()) {
        ++iDropped;
        return false;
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
    message.reserve(headLength + iTag.size() + 24 + qMin(aLine.size(), kMaxLine));
    message.append(head, headLength).append(iTag).append('[').append(QByteArray::number(::getpid())).append("]: ");
    const int length = qMin(aLine.size(), kMaxLine);
    for (int i = 0; i < length; ++i) {
        const uchar byte = uchar(aLine.at(i));
        message.append((byte < 0x20 && byte != '\t') || byte == 0x7f ? '?' : char(byte));
    }
    for (;;) {
        if (::send(iFd, message.constData(), size_t(message.size()), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
            return true;
        if (errno == EINTR)
            continue;
        // A log that went away (restarted, stopped) is connected to anew,
        // later; a full one just drops the line.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
            ::close(iFd);
            iFd = -1;
        }
        ++iDropped;
        return false;
    }
}
