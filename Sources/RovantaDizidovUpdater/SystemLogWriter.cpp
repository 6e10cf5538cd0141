#include "SystemLogWriter.h"

#include "SystemLogSocket.h"

#include <QElapsedTimer>

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// syslog's priority: facility "user" (1), level "notice" (5), as the
// updater's syslog(LOG_NOTICE, ...) had it.
constexpr int kPriority = Platform::SystemLogSocket::UserPriority(5);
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
    iFd = Platform::SystemLogSocket::Connect(iSettings.socket);
    return iFd >= 0;
}

QByteArray SystemLogWriter::Message(const QByteArray& aTag, qint64 aPid, qint64 aTime, const QString& aLine)
{
    return Platform::SystemLogSocket::Message(kPriority, aTag, aPid, aTime, aLine.toUtf8());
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
