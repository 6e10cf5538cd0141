/*
 * Opens the log's datagram socket and builds the bytes of one message for it. Connect gives the
 * descriptor to the caller, who must close it; Listens makes the same connection only as a test
 * and closes it at once. Message sends nothing itself.
 */
#include "SystemLogSocket.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

int SystemLogSocket::Connect(const QString& aSocket)
{
    const QByteArray path = QFile::encodeName(aSocket);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // With >= one byte remains for the closing zero, which the zeroed address supplies.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    std::copy(path.constBegin(), path.constEnd(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SystemLogSocket::Listens(const QString& aSocket)
{
    const int fd = Connect(aSocket);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QByteArray SystemLogSocket::Message(int aPriority, const QByteArray& aTag, qint64 aPid, qint64 aTime,
                                    const QByteArray& aText)
{
    static const char* const kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t time = time_t(aTime);
    struct tm local = {};
    ::localtime_r(&time, &local);
    char head[64];
    // Priority 14 on 5 March at 09:07:02 gives "<14>Mar  5 09:07:02 ", the day padded with a
    // space.
    const int headLength
        = std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", aPriority,
                        kMonths[unsigned(local.tm_mon) % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    QByteArray message;
    // 24 holds the longest pid text (20 characters) and the four of "[" and "]: ".
    message.reserve(headLength + aTag.size() + 24 + aText.size());
    message.append(head, headLength).append(aTag).append('[').append(QByteArray::number(aPid)).append("]: ");
    // The uchar casts keep UTF-8 bytes from 0x80 up from looking negative and turning into "?".
    for (const char byte : aText)
        message.append((uchar(byte) < 0x20 && byte != '\t') || uchar(byte) == 0x7f ? '?' : byte);
    return message;
}

} // namespace Platform
