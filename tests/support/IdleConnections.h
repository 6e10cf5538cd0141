#pragma once
// Connections to a local (Unix-domain) socket that send nothing, as a
// process of the same user that floods a program's socket holds them: made
// without Qt (non-blocking), closed when the object goes.
#include <QFile>
#include <QList>
#include <QString>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class IdleConnections
{
public:
    IdleConnections() = default;
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;
    ~IdleConnections() { CloseAll(); }

    // Connects up to aCount more to the socket, stopping at the first that
    // fails (the listener's queue full, no descriptor left here); how many
    // were made.
    int Open(const QString& aSocket, int aCount)
    {
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(aSocket);
        if (name.isEmpty() || std::size_t(name.size()) >= sizeof(address.sun_path))
            return 0;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        int made = 0;
        for (; made < aCount; ++made) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) != 0) {
                ::close(fd);
                break;
            }
            iFds.append(fd);
        }
        return made;
    }
    int Count() const { return iFds.size(); }
    // How many of them the other end has closed.
    int Closed() const
    {
        int closed = 0;
        for (int fd : iFds) {
            char byte = 0;
            if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0)
                ++closed;
        }
        return closed;
    }
    void CloseAll()
    {
        for (int fd : iFds)
            ::close(fd);
        iFds.clear();
    }

private:
    QList<int> iFds;
};
