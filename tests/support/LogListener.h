#pragma once
// A system log of a test's own, where a program under test sends its syslog
// messages (a datagram socket bound at a path of the test's choice, or at
// the place /dev/log leads to in a private root).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// A datagram socket at aPath, read on a thread of its own from aReadAfterMs
// on until the object goes, which then removes it; or, with aReadAfterMs
// negative, a log that never reads by itself (it stalls once its queue is
// full) and gives what waits in its queue only when the test drains it.
// The messages as they came.
class LogListener
{
public:
    explicit LogListener(const QString& aPath, int aReadAfterMs = 0)
    {
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(aPath);
        if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) {
            iWhy = QStringLiteral("%1 does not fit a socket's address").arg(aPath);
            return;
        }
        std::copy(path.constBegin(), path.constEnd(), address.sun_path);
        iFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (iFd < 0 || ::bind(iFd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
            iWhy = QStringLiteral("%1 cannot be bound: %2").arg(aPath, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        iBound = true;
        iPath = path;
        // Programs of other users (the caller of a root helper) write to it
        // too.
        ::chmod(path.constData(), 0666);
        if (aReadAfterMs < 0)
            return;
        iThread = std::thread([this, aReadAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(aReadAfterMs));
            while (!iStop.load()) {
                struct pollfd ready = {iFd, POLLIN, 0};
                if (::poll(&ready, 1, 50) > 0)
                    Drain();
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
    LogListener(const LogListener&) = delete;
    LogListener& operator=(const LogListener&) = delete;

    // Where /dev/log leads in a private root, whose /run is its own (made
    // ready for a listener: its folder there, no socket left); empty, with
    // aWhy saying why, where /dev/log is the machine's own.
    static QString PrivateDevLog(QString* aWhy = nullptr)
    {
        const QFileInfo log(QStringLiteral("/dev/log"));
        const QString target = log.symLinkTarget();
        if (!log.isSymLink() || !target.startsWith(QLatin1String("/run/"))) {
            if (aWhy)
                *aWhy = QStringLiteral("/dev/log is the machine's own socket here, not a link into the private root's "
                                       "/run");
            return QString();
        }
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        return target;
    }
    // Whether a log listens at aPath (this one, or the machine's own).
    static bool Listens(const QString& aPath = QStringLiteral("/dev/log"))
    {
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(aPath);
        if (size_t(path.size()) >= sizeof address.sun_path)
            return false;
        std::copy(path.constBegin(), path.constEnd(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool listens
            = fd >= 0 && ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return listens;
    }

    bool IsReady() const { return iBound; }
    const QString& Why() const { return iWhy; }
    // Takes what waits in the queue now.
    void Drain()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(iFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            const std::lock_guard<std::mutex> locker(iMutex);
            iMessages << QByteArray(buffer, int(got));
        }
    }
    QList<QByteArray> Messages() const
    {
        const std::lock_guard<std::mutex> locker(iMutex);
        return iMessages;
    }

private:
    int iFd = -1;
    bool iBound = false;
    QString iWhy;
    QByteArray iPath;
    std::atomic<bool> iStop{false};
    mutable std::mutex iMutex;
    QList<QByteArray> iMessages;
    std::thread iThread;
};
