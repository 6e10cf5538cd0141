#pragma once

#include "ApplicationShell.h"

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
// "instance.socket" in the same folder. A later start connects to it, sends
// its request as one line ("show", or the program's word) and is done. A
// start that finds the lock taken but nobody listening yet (the first one is
// still starting) tries again until Timings::claimWaitMs has passed. The
// folder's mode (0700, the caller's duty) keeps other users from
// connecting. A connection is read for at most kMaxRequestBytes; lines that
// are no request word are ignored.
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
    };

    static constexpr int kMaxRequestBytes = 256;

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

private:
    bool TakeLock();
    bool SendRequest(const QString& aSocketPath, const QByteArray& aRequest) const;
    void onNewConnection();
    void onReadyRead(QLocalSocket* aSocket);
    void onApplicationStateChanged(Qt::ApplicationState aState);

    Timings iTimings;
    std::unique_ptr<QLockFile> iLock;
    QLocalServer* iServer = nullptr;
    QString iFolder;
    bool iListening = false;
    QMetaObject::Connection iStateConnection;
    ActivationPolicy iPolicy = Regular;
};

} // namespace Platform
