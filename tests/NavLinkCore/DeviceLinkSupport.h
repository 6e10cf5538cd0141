#pragma once
// What the tests on the device link share. They run inside the network
// namespace of tests/peers/in-device-netns, whose loopback carries the
// device's address 169.254.255.1; the device's port 80 there is played by
// the device peer, by an in-process listener, or by nothing at all (a
// refused connection).
#include <QHostAddress>
#include <QList>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Why the test cannot run here (empty when it runs inside the device-link
// namespace); a test skips with it from initTestCase.
inline QByteArray DeviceNetnsMissing()
{
    if (qEnvironmentVariableIsSet("RD_DEVICE_NETNS"))
        return QByteArray();
    if (qEnvironmentVariableIsSet("RD_DEVICE_NETNS_SKIP"))
        return qgetenv("RD_DEVICE_NETNS_SKIP");
    return QByteArray("not run inside tests/peers/in-device-netns");
}

// A listener on 169.254.255.1:80 whose accept queue is full: a further
// connection attempt gets no answer at all (its SYN is dropped), as with a
// device whose link is up but whose server does not answer.
class FullBacklog
{
public:
    ~FullBacklog()
    {
        for (int client : iClients)
            ::close(client);
        if (iListener >= 0)
            ::close(iListener);
    }

    bool Open()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        inet_pton(AF_INET, "169.254.255.1", &address.sin_addr);
        iListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(iListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (iListener < 0 || ::bind(iListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(iListener, 0) != 0)
            return false;
        // Fill the queue until a connection attempt is left unanswered.
        for (int i = 0; i < 16; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd wait{client, POLLOUT, 0};
            if (::poll(&wait, 1, 300) == 0) {
                ::close(client);
                return true;
            }
            iClients << client;
        }
        return false;
    }

private:
    int iListener = -1;
    QList<int> iClients;
};
