#pragma once

#include <QObject>
#include <QString>

class QLocalSocket;
class QSocketNotifier;
class QTimer;

namespace Platform {

// A listening local (Unix-domain) stream socket at a path, and the
// connections it takes, each handed out as a QLocalSocket: what QLocalServer
// does, with limits that keep it listening whatever its peers do.
//
// - A failed accept never ends listening. When no descriptor (or no memory)
//   is left for a connection, the listener stops taking connections for
//   Limits::retryPauseMs and then tries again; the socket file stays, and
//   the connections that came meanwhile wait in the kernel's queue.
// - At most Limits::maxConnections of the connections it handed out are
//   open at once (one counts until its QLocalSocket is destroyed): with that
//   many open, it takes no more until one of them goes.
// - A connection from a process of another user (the kernel's credentials
//   of the peer, SO_PEERCRED) is closed at once, beside the folder's mode
//   that should keep such peers away.
//
// The socket file is made with mode 0600 (the folder it is in is the
// caller's own, 0700). Everything happens on the thread that called
// Listen(); newConnection() hands a socket that is a child of the listener,
// which the receiver deletes when it is done with it. Close() (and the
// destructor) stops listening, removes the socket file and deletes the
// sockets still open.
class LocalListener : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int maxConnections = 32; // open at once
        int retryPauseMs = 200;  // after a failed accept
    };

    explicit LocalListener(const Limits& aLimits, QObject* aParent = nullptr);
    ~LocalListener() override;

    // Removes whatever is at the path and listens there. False with the
    // reason when the socket cannot be made.
    bool Listen(const QString& aPath, QString* aError);
    void Close();
    bool IsListening() const { return iFd >= 0; }
    // Connections handed out and not destroyed yet.
    int Connections() const { return iConnections; }

signals:
    void newConnection(QLocalSocket* aSocket);
    // An accept failed for want of a descriptor or memory (the error's
    // text); once per run of failures.
    void acceptFailed(const QString& aReason);

private:
    void Accept();
    // Takes connections again, unless paused or full.
    void Resume();

    Limits iLimits;
    int iFd = -1;
    QString iPath;
    quint64 iDevice = 0;
    quint64 iInode = 0;
    QSocketNotifier* iNotifier = nullptr;
    QTimer* iRetry = nullptr;
    int iConnections = 0;
    bool iFailing = false;
};

} // namespace Platform
