#pragma once

#include <QByteArray>
#include <QString>

// The system log as the package installer writes to it: one message for each
// line, sent as a datagram to the local syslog socket (/dev/log, where
// journald or a syslog daemon reads), in syslog's own form ("<14>Mon DD
// HH:MM:SS <tag>[<pid>]: <line>": facility "user", level "info").
//
// Sending never waits: the socket does not block, and a message the log does
// not take at once (no log listens there, or it is behind and its queue is
// full) is dropped and counted (Dropped()). So a log that is stopped or slow
// never holds up the installation, and a flood of lines never piles up in
// memory. Control characters in a line (but tabs) are sent as "?"; a line is
// sent as it is given, at most kMaxLine bytes of it.
//
// Used on one thread.
class SystemLog
{
public:
    // The most of a line a message carries.
    static constexpr int kMaxLine = 2048;

    // aSocket: the log's socket; aTag: the name the messages carry.
    explicit SystemLog(const QString& aSocket = QStringLiteral("/dev/log"),
                       const QByteArray& aTag = QByteArrayLiteral("PackageInstaller"));
    ~SystemLog();
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // Sends one line; false when the log did not take it (counted).
    bool Send(const QByteArray& aLine);
    // How many lines the log did not take.
    qint64 Dropped() const { return iDropped; }

private:
    // Connects the socket at the first message; false when no log listens.
    bool Connect();

    QByteArray iSocket;
    QByteArray iTag;
    int iFd = -1;
    bool iTried = false;
    long long iRetryAt = 0;
    qint64 iDropped = 0;
};
