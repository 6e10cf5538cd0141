/*
 * Takes local stream connections with plain system calls and hands each out as a QLocalSocket that
 * is a child of the listener. Listen() makes the descriptor and a read notifier, which runs
 * Accept() until the kernel's queue is dry, the limit is reached or an accept fails. In the last
 * two cases the notifier is switched off, and Resume(), run by the retry timer and by the end of a
 * handed-out socket, switches it on again.
 */
#include "LocalListener.h"

#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {
// The kernel's queue of connections not taken yet.
constexpr int kBacklog = 64;
} // namespace

LocalListener::LocalListener(const Limits& aLimits, QObject* aParent)
    : QObject(aParent)
    , iLimits(aLimits)
    , iRetry(new QTimer(this))
{
    iRetry->setSingleShot(true);
    connect(iRetry, &QTimer::timeout, this, &LocalListener::Resume);
}

LocalListener::~LocalListener()
{
    Close();
}

bool LocalListener::Listen(const QString& aPath, QString* aError)
{
    Close();
    const QByteArray name = QFile::encodeName(aPath);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, because the path needs its closing zero: with the 108 bytes
    // of sun_path on Linux, 107 is the longest name.
    if (name.isEmpty() || std::size_t(name.size()) >= sizeof(address.sun_path)) {
        *aError = QStringLiteral("the socket's path is empty or too long");
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    ::unlink(name.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct stat made = {};
    // The mode is set between bind and listen, so nobody can connect while the file still has the
    // mode the umask gave it.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) != 0
        || ::chmod(name.constData(), S_IRUSR | S_IWUSR) != 0 || ::lstat(name.constData(), &made) != 0
        || ::listen(fd, kBacklog) != 0) {
        *aError = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
            ::unlink(name.constData());
        }
        return false;
    }
    iFd = fd;
    iPath = aPath;
    // Device and inode identify the file just made, so Close() leaves alone a socket that another
    // process has put at the same path since.
    iDevice = quint64(made.st_dev);
    iInode = quint64(made.st_ino);
    iFailing = false;
    iNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(iNotifier, &QSocketNotifier::activated, this, &LocalListener::Accept);
    return true;
}

void LocalListener::Close()
{
    iRetry->stop();
    if (iNotifier) {
        // Close may come from a receiver of the notifier's own signal.
        iNotifier->setEnabled(false);
        iNotifier->deleteLater();
        iNotifier = nullptr;
    }
    if (iFd >= 0) {
        ::close(iFd);
        iFd = -1;
        // Only the file this listener made.
        const QByteArray name = QFile::encodeName(iPath);
        struct stat now = {};
        if (::lstat(name.constData(), &now) == 0 && quint64(now.st_dev) == iDevice && quint64(now.st_ino) == iInode)
            ::unlink(name.constData());
    }
    // The peers learn at once that their connections ended; the sockets go
    // once whoever reads them has returned.
    for (QLocalSocket* socket : findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
        socket->abort();
        socket->deleteLater();
    }
}

void LocalListener::Accept()
{
    // The descriptor is checked on each round because a receiver of newConnection() may have
    // called Close().
    while (iFd >= 0 && iConnections < iLimits.maxConnections) {
        const int fd = ::accept4(iFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // These concern one connection or a signal, not the listener, so the next accept
            // follows at once.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // No descriptor or no memory for it now (EMFILE, ENFILE,
            // ENOBUFS, ENOMEM): still listening, tried again after a pause.
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            // With connections still queued the descriptor stays readable, and an enabled notifier
            // would fire without end during the pause.
            iNotifier->setEnabled(false);
            iRetry->start(iLimits.retryPauseMs);
            if (!iFailing) {
                iFailing = true;
                emit acceptFailed(reason);
            }
            return;
        }
        iFailing = false;
        struct ucred peer = {};
        socklen_t size = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(fd);
            delete socket;
            continue;
        }
        // Counted and watched before the signal goes out, so a receiver may delete the socket at
        // once.
        ++iConnections;
        connect(socket, &QObject::destroyed, this, [this] {
            --iConnections;
            Resume();
        });
        emit newConnection(socket);
    }
    // Full: the next ones wait until one of these has gone.
    if (iFd >= 0 && iConnections >= iLimits.maxConnections)
        iNotifier->setEnabled(false);
}

void LocalListener::Resume()
{
    // A socket that goes during a retry pause does not cut the pause short; the single-shot timer
    // is no longer active when its own timeout comes here.
    if (iFd < 0 || !iNotifier || iRetry->isActive() || iConnections >= iLimits.maxConnections)
        return;
    iNotifier->setEnabled(true);
}

} // namespace Platform
