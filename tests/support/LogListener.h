#pragma once
// A system log of a test's own, where a program under test sends its syslog
// messages (a datagram socket bound at a path of the test's choice, or at
// the target of /dev/log in a private root).
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A system log of the test's own: a datagram socket at aPath, read on a
// thread of its own until the object goes (unless aReads is false: a log
// that stalls and never reads), which then removes it; the messages as they
// came.
class LogListener
{
public:
    explicit LogListener(const QString& aPath, bool aReads = true)
    {
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(aPath);
        if (size_t(path.size()) >= sizeof address.sun_path)
            return;
        std::copy(path.constBegin(), path.constEnd(), address.sun_path);
        iFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (iFd < 0 || ::bind(iFd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0)
            return;
        iBound = true;
        iPath = path;
        if (!aReads)
            return;
        iThread = std::thread([this] {
            char buffer[8192];
            while (!iStop.load()) {
                struct pollfd ready = {iFd, POLLIN, 0};
                if (::poll(&ready, 1, 50) <= 0)
                    continue;
                const ssize_t got = ::recv(iFd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    const std::lock_guard<std::mutex> locker(iMutex);
                    iMessages.emplace_back(buffer, size_t(got));
                }
            }
        });
    }
    ~LogListener()
    {
        iStop = true;
        if (iThread.joinable())
            iThread.join();
        if (iFd >= 0)
            ::close(iFd);
        if (iBound)
            ::unlink(iPath.constData());
    }
    bool IsReady() const { return iBound; }
    // Copies of their own (no data the thread shares).
    QList<QByteArray> Messages() const
    {
        const std::lock_guard<std::mutex> locker(iMutex);
        QList<QByteArray> messages;
        for (const std::string& message : iMessages)
            messages << QByteArray(message.data(), int(message.size()));
        return messages;
    }

private:
    int iFd = -1;
    bool iBound = false;
    QByteArray iPath;
    std::atomic<bool> iStop{false};
    mutable std::mutex iMutex;
    std::vector<std::string> iMessages;
    std::thread iThread;
};
