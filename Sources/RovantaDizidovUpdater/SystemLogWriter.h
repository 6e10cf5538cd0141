#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The updater's lines for the system log, in the form the C library's
// syslog() sends them: one datagram for each line to the local syslog socket
// (/dev/log, where journald or a syslog daemon reads), "<13>Mon DD HH:MM:SS
// <tag>[<pid>]: <line>" (facility "user", level "notice"; the month's name
// in English whatever the locale). Control characters of a line (but tabs)
// are sent as "?".
//
// Unlike syslog(), it says whether the log took each line, and it never
// waits without a bound:
//   - a log that is behind (its queue is full: a burst of thousands of lines
//     meets a queue of a few hundred) is waited for, line by line, as it
//     reads; all the waits of one writer together last at most
//     Settings::waitMs, and once that is used up a line the log does not
//     take at once is dropped;
//   - once the stop (Settings::stop) is asked for, no line waits: a line the
//     log does not take at once is dropped;
//   - no log (no socket there, nobody listening behind it, or one that is
//     not a datagram socket) is known at the first line, which is dropped
//     with every line after it; the socket is tried again after a second;
//     a log that goes away (restarted) is connected to anew once.
// Taken() and Dropped() count the lines.
//
// Used on one thread (the updater's worker thread).
class SystemLogWriter
{
public:
    struct Settings
    {
        // The log's socket.
        QString socket = QStringLiteral("/dev/log");
        // The name the lines go by in the log (syslog's tag): the updater's
        // program name, as syslog() gives it.
        QByteArray tag = QByteArrayLiteral("RovantaDizidovUpdater");
        // The longest all the waits for a log that is behind last together.
        int waitMs = 5000;
        // Whether the updater is ending (default: never).
        std::function<bool()> stop;
    };

    explicit SystemLogWriter(const Settings& aSettings);
    ~SystemLogWriter();
    SystemLogWriter(const SystemLogWriter&) = delete;
    SystemLogWriter& operator=(const SystemLogWriter&) = delete;

    // Sends one line; true when the log took it.
    bool Send(const QString& aLine);
    qint64 Taken() const { return iTaken; }
    qint64 Dropped() const { return iDropped; }
    const Settings& GetSettings() const { return iSettings; }

    // The message Send() sends for aLine at aTime (seconds since 1970, told
    // in local time) from process aPid.
    static QByteArray Message(const QByteArray& aTag, qint64 aPid, qint64 aTime, const QString& aLine);

private:
    // Connects at the first line, and again a second after a failed try;
    // false when no log listens.
    bool Connect();
    void Close();

    Settings iSettings;
    int iFd = -1;
    qint64 iRetryAtMs = -1; // when a failed connection is tried again (monotonic)
    qint64 iWaitLeftMs;
    qint64 iTaken = 0;
    qint64 iDropped = 0;
};
