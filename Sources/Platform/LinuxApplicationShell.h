#pragma once

#include "ApplicationShell.h"

#include <QList>
#include <QPointer>

#include <memory>

class QLocalSocket;
class QLockFile;

namespace Platform {

class LocalListener;

// The Linux back end of ApplicationShell (see there for the contract).
//
// One instance per user: a lock file "instance.lock" in the user's own
// folder (QLockFile: a lock left by a process that no longer runs is taken
// over) makes one start the first; that one listens on the local socket
// "instance.socket" in the same folder from its claim on. A later start
// connects to it, sends its request as one line ("show", or the program's
// word) and waits for the answer "ok" (one line), which the first one sends
// once it has passed the request on. A request that comes before
// StartListening() is kept (at most kMaxPendingRequests) and passed on and
// answered when listening starts; one whose sender has gone by then (it
// stopped waiting) is dropped, as are those kept when the instance is
// released. A later start waits for the answer at most
// Timings::answerWaitMs; without it the request counts as not taken. A
// start that finds the lock taken but nobody listening (the first one is
// still making its socket), or whose connection the first one closed without
// an answer (it was ending), tries again until Timings::claimWaitMs has
// passed; by then it may hold the lock itself. The folder's mode (0700, the
// caller's duty) keeps other users from connecting, and a connection from a
// process of another user is closed all the same. A connection is read for
// at most kMaxRequestBytes; lines that are no request word are ignored and
// not answered.
//
// What peers do never ends the listening (LocalListener): at most
// kMaxConnections connections are open at once (more wait in the kernel's
// queue until one goes), one that has had no request waiting for
// Timings::idleConnectionMs is closed, and when no descriptor is left to
// take a connection (the program at its limit of open files) the socket
// stays and connections are taken again after Timings::acceptRetryMs.
//
// Quitting() writes the file "instance.quitting" into the folder, stops
// listening (the socket file goes, the connections still open are closed
// unanswered) and says so on the console. A later start that finds the lock
// taken and that file there sends nothing: it waits, saying so on the
// console, until the lock is free (the quitting one removes the file before
// it lets go of the lock), for at most Timings::quitWaitMs beyond its own
// claimWaitMs, and then runs as the first; a start that takes the lock
// removes a file left by a process that ended while quitting.
//
// A later start's waits (between attempts, for the quitting one's end, for
// the answer) are waits for the interrupt descriptor (SetInterrupt) too:
// once it is readable the claim answers Interrupted, without waiting for
// the rest of a pause or of Timings::answerWaitMs. The connection's own
// attempt takes at most Timings::connectWaitMs.
//
// Active: QGuiApplication::applicationStateChanged to Qt::ApplicationActive.
class PLATFORMUI_EXPORT LinuxApplicationShell : public ApplicationShell
{
    Q_OBJECT

public:
    struct Timings
    {
        int claimWaitMs = 5000;    // how long a later start tries to reach the first
        int connectWaitMs = 500;   // one connection attempt
        int retryPauseMs = 100;    // between two attempts
        int answerWaitMs = 15000;  // how long a later start waits for the first one to take its request
        // How long a later start waits for a quitting instance to end:
        // twice the updater's wait for the program's end, after which it
        // installs and starts the program again.
        int quitWaitMs = 60000;
        int idleConnectionMs = 5000; // a connection with no request waiting for that long is closed
        int acceptRetryMs = 200;     // after an accept failed (no descriptor left)
    };

    static constexpr int kMaxRequestBytes = 256;
    static constexpr int kMaxPendingRequests = 16;
    static constexpr int kMaxConnections = 32;

    explicit LinuxApplicationShell(QObject* aParent = nullptr);
    ~LinuxApplicationShell() override;

    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }

    Instance ClaimInstance(const QString& aFolder, const QString& aRequest = QLatin1String(kShowRequest)) override;
    void ReleaseInstance() override;
    void StartListening() override;
    void StopListening() override;
    void Quitting() override;
    ActivationPolicy GetActivationPolicy() const override;
    bool SetActivationPolicy(ActivationPolicy aPolicy) override;
    void Activate() override;
    void Console(const QString& aLine) override;

    // The socket a running first instance listens on (empty before a claim).
    QString ServerPath() const;
    // The requests kept until listening starts (for tests and diagnostics).
    int PendingRequests() const { return iPending.size(); }
    // The connections open now (for tests and diagnostics).
    int Connections() const;

private:
    // What became of a request sent to the first instance.
    enum class Sent
    {
        Taken,       // answered "ok"
        NotReached,  // no connection, or closed without an answer
        NotAnswered, // connected, no answer in time
        Interrupted  // the interrupt descriptor became readable meanwhile
    };
    struct Pending
    {
        QPointer<QLocalSocket> socket;
        QString request;
    };

    bool TakeLock();
    // Waits at most aMs for the interrupt descriptor: true when it is
    // readable.
    bool Interrupted(int aMs) const;
    // Listens on the folder's socket (holding the lock).
    void Listen();
    Sent SendRequest(const QString& aSocketPath, const QByteArray& aRequest) const;
    void onNewConnection(QLocalSocket* aSocket);
    // Closes the connection if no request of it waits; otherwise its wait
    // starts again.
    void onIdle(QLocalSocket* aSocket);
    void onReadyRead(QLocalSocket* aSocket);
    void Pass(QLocalSocket* aSocket, const QString& aRequest);
    void PassPending();
    void onApplicationStateChanged(Qt::ApplicationState aState);

    Timings iTimings;
    std::unique_ptr<QLockFile> iLock;
    LocalListener* iListener = nullptr;
    bool iQuitting = false;
    QString iFolder;
    bool iListening = false;
    QList<Pending> iPending;
    QMetaObject::Connection iStateConnection;
    ActivationPolicy iPolicy = Regular;
};

} // namespace Platform
