#pragma once

#include <QByteArray>
#include <QString>

// The system log as the package installer writes to it: one message for each
// line, sent as a datagram to the local syslog socket (/dev/log, where
// journald or a syslog daemon reads), in syslog's own form ("<14>Mon DD
// HH:MM:SS <tag>[<pid>]: <line>": facility "user", level "info").
//
// A line the log's queue has no room for waits for it, at most
// Bounds::waitMs: a burst of lines reaches a log that reads them, whose
// queue holds only a few messages (net.unix.max_dgram_qlen). Once a line
// has waited that long in vain (the log stalls), no later line waits until
// one has gone through without waiting again: a stalled log holds the
// installation up by one wait, not one for each line. At most
// Bounds::maxLines lines are taken in all (journald drops what passes its
// rate limit, which the installer's caller shares, without a word); the
// rest are counted and not sent. So what the log took is known line by
// line (Send()'s answer), a flood of lines never piles up in memory, and a
// log that is stopped or slow holds the installation up by at most one
// wait.
//
// A log that could not be reached (no log listens at the socket, or it went
// away) is tried again a second later at the earliest (it may be
// restarting). Control characters in a line (but tabs) are sent as "?"; a
// line is sent as it is given, at most kMaxLine bytes of it.
//
// Used on one thread; a wait ends early on no signal (it is resumed within
// its bound).
class SystemLog
{
public:
    // The most of a line a message carries.
    static constexpr int kMaxLine = 2048;

    struct Bounds
    {
        // How long a line may wait for room in the log's queue.
        int waitMs = 1000;
        // The most lines taken in all.
        int maxLines = 5000;
    };

    // What became of a line.
    enum class Sent
    {
        // The log took it.
        Taken,
        // No log listens at the socket (or none could be reached).
        NoLog,
        // The log had taken maxLines already: not sent.
        OverBound,
        // The log had no room for it in time (it stalls, or did).
        NotInTime
    };

    // aSocket: the log's socket; aTag: the name the messages carry; the
    // bounds Bounds() gives unless aBounds.
    explicit SystemLog(const QString& aSocket = QStringLiteral("/dev/log"),
                       const QByteArray& aTag = QByteArrayLiteral("PackageInstaller"));
    SystemLog(const QString& aSocket, const QByteArray& aTag, const Bounds& aBounds);
    ~SystemLog();
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // Sends the line aPrefix + aLine (aSize bytes).
    Sent Send(const QByteArray& aPrefix, const char* aLine, qsizetype aSize);
    Sent Send(const QByteArray& aLine) { return Send(QByteArray(), aLine.constData(), aLine.size()); }
    const QByteArray& Tag() const { return iTag; }
    // How many lines the log took, and how many it did not.
    qint64 Taken() const { return iTaken; }
    qint64 Dropped() const { return iDropped; }

private:
    // Connects the socket at the first message; false when no log listens.
    bool Connect();
    void Disconnect();

    QString iSocket;
    QByteArray iTag;
    Bounds iBounds;
    int iFd = -1;
    bool iTried = false;
    long long iRetryAt = 0;
    // A line waited in vain; none has gone through since.
    bool iStalled = false;
    qint64 iTaken = 0;
    qint64 iDropped = 0;
};
