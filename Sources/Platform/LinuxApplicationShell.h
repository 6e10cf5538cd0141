#pragma once

#include "ApplicationShell.h"

#include <QList>
#include <QPointer>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace Platform {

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
// caller's duty) keeps other users from connecting. A connection is read for
// at most kMaxRequestBytes; lines that are no request word are ignored and
// not answered.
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
    };

    static constexpr int kMaxRequestBytes = 256;
    static constexpr int kMaxPendingRequests = 16;

    explicit LinuxApplicationShell(QObject* aParent = nullptr);
    ~LinuxApplicationShell() override;

    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }

    Instance ClaimInstance(const QString& aFolder, const QString& aRequest = QLatin1String(kShowRequest)) override;
    void ReleaseInstance() override;
    void StartListening() override;
    void StopListening() override;
    ActivationPolicy GetActivationPolicy() const override;
    bool SetActivationPolicy(ActivationPolicy aPolicy) override;
    void Activate() override;
    void Console(const QString& aLine) override;

    // The socket a running first instance listens on (empty before a claim).
    QString ServerPath() const;
    // The requests kept until listening starts (for tests and diagnostics).
    int PendingRequests() const { return iPending.size(); }

private:
    // What became of a request sent to the first instance.
    enum class Sent
    {
        Taken,       // answered "ok"
        NotReached,  // no connection, or closed without an answer
        NotAnswered  // connected, no answer in time
    };
    struct Pending
    {
        QPointer<QLocalSocket> socket;
        QString request;
    };

    bool TakeLock();
    Sent SendRequest(const QString& aSocketPath, const QByteArray& aRequest) const;
    void onNewConnection();
    void onReadyRead(QLocalSocket* aSocket);
    void Pass(QLocalSocket* aSocket, const QString& aRequest);
    void PassPending();
    void onApplicationStateChanged(Qt::ApplicationState aState);

    Timings iTimings;
    std::unique_ptr<QLockFile> iLock;
    QLocalServer* iServer = nullptr;
    QString iFolder;
    bool iListening = false;
    QList<Pending> iPending;
    QMetaObject::Connection iStateConnection;
    ActivationPolicy iPolicy = Regular;
};

} // namespace Platform
