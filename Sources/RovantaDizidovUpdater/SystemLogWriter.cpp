#include "SystemLogWriter.h"

#include <QElapsedTimer>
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
// syslog's priority: facility "user" (1), level "notice" (5), as the
// updater's syslog(LOG_NOTICE, ...) had it.
constexpr int kPriority = 1 * 8 + 5;
// How long a log that could not be reached is left alone.
constexpr qint64 kRetryMs = 1000;
// The longest single wait for a log that is behind, so that a stop asked
// for meanwhile is heard.
constexpr int kStepMs = 100;

qint64 MonotonicMs()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
} // namespace

SystemLogWriter::SystemLogWriter(const Settings& aSettings)
    : iSettings(aSettings)
    , iWaitLeftMs(qMax(0, aSettings.waitMs))
{
}

SystemLogWriter::~SystemLogWriter()
{
    Close();
}

void SystemLogWriter::Close()
{
    if (iFd >= 0)
        ::close(iFd);
    iFd = -1;
}

bool SystemLogWriter::Connect()
{
    if (iFd >= 0)
        return true;
    const qint64 now = MonotonicMs();
    if (iRetryAtMs >= 0 && now < iRetryAtMs)
        return false;
    iRetryAtMs = now + kRetryMs;
    const QByteArray path = QFile::encodeName(iSettings.socket);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::copy(path.constBegin(), path.constEnd(), address.sun_path);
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

QByteArray SystemLogWriter::Message(const QByteArray& aTag, qint64 aPid, qint64 aTime, const QString& aLine)
{
    static const char* const kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t time = time_t(aTime);
    struct tm local = {};
    ::localtime_r(&time, &local);
    char head[64];
    const int headLength
        = std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", kPriority,
                        kMonths[unsigned(local.tm_mon) % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    QByteArray line = aLine.toUtf8();
    for (char& byte : line) {
        if ((uchar(byte) < 0x20 && byte != '\t') || uchar(byte) == 0x7f)
            byte = '?';
    }
    QByteArray message;
    message.reserve(headLength + aTag.size() + 24 + line.size());
    message.append(head, headLength)
        .append(aTag)
        .append('[')
        .append(QByteArray::number(aPid))
        .append("]: ")
        .append(line);
    return message;
}

bool SystemLogWriter::Send(const QString& aLine)
{
    const QByteArray message = Message(iSettings.tag, ::getpid(), ::time(nullptr), aLine);
    bool reconnected = false;
    while (Connect()) {
        if (::send(iFd, message.constData(), size_t(message.size()), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
            ++iTaken;
            return true;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
            // Behind: waited for while the writer's time lasts, and not at
            // all once the updater is ending.
            if (iWaitLeftMs <= 0 || (iSettings.stop && iSettings.stop()))
                break;
            QElapsedTimer waited;
            waited.start();
            struct pollfd writable = {iFd, POLLOUT, 0};
            ::poll(&writable, 1, int(qMin<qint64>(iWaitLeftMs, kStepMs)));
            // At least a millisecond each time: a log that says it is
            // writable and then takes nothing still ends the waiting.
            iWaitLeftMs -= qMax<qint64>(1, waited.elapsed());
            continue;
        }
        // Gone (restarted, stopped): connected to anew once; a line it
        // refuses (too long) is dropped.
        if (error == EMSGSIZE || reconnected)
            break;
        Close();
        iRetryAtMs = -1;
        reconnected = true;
    }
    ++iDropped;
    return false;
}
