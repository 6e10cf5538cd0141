#pragma once

#include "PlatformExport.h"

#include <QByteArray>
#include <QString>

namespace Platform {

// The local system log's socket (/dev/log, where journald or a syslog daemon
// reads datagrams), and a message in syslog's own form: "<P>Mon DD HH:MM:SS
// <tag>[<pid>]: <text>", the month's name in English whatever the locale, the
// time the local one. Control characters in the text (but tabs) are sent as
// "?", so that a line never becomes two in the log, nor carries a terminal's
// escapes. How a sender waits for a log that is behind is the sender's own.
class PLATFORM_EXPORT SystemLogSocket
{
public:
    // syslog's priority: facility "user" at a level ("info" 6, "notice" 5).
    static constexpr int UserPriority(int aLevel) { return 1 * 8 + aLevel; }

    // A datagram socket connected to aSocket, not blocking, closed on exec;
    // -1 where no log listens there (or the path does not fit).
    static int Connect(const QString& aSocket);
    // Whether a log listens at aSocket now.
    static bool Listens(const QString& aSocket);
    // One message: aText at aTime (seconds since the epoch) from process
    // aPid.
    static QByteArray Message(int aPriority, const QByteArray& aTag, qint64 aPid, qint64 aTime,
                              const QByteArray& aText);
};

} // namespace Platform
