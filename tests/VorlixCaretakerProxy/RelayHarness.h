#pragma once
// RelayHarness: a RelayAgent on a worker thread of its own, as the relay
// worker of the network-device core would run it: created on that thread
// with the trailing-dot filter, started, stopped and deleted there. The
// agent's signals come back to the test's thread as the harness's own
// signals (spy on those); run() calls a function on the agent's thread.
#include "ProxyChain.h"
#include "RelayAgent.h"
#include "RelayTimings.h"

#include <QObject>
#include <QThread>

#include <functional>

class DownloadFileCache;

class RelayHarness : public QObject
{
    Q_OBJECT
public:
    RelayHarness(const QString& aHost, quint16 aPort, DownloadFileCache* aCache, const ProxyChain& aChain,
                 const RelayTimings& aTimings = RelayTimings());
    ~RelayHarness() override;

    void start();
    void stop();
    // Runs the function on the agent's thread and waits for it.
    void run(const std::function<void(RelayAgent*)>& aFunction);
    int connectionCount();
    QThread* thread() { return &iThread; }

signals:
    void reverseServerDizidov();
    void reverseServerDisconnect(bool aRemoteHostClosed, bool aTimeout, bool aRefused);
    void proxyStatus(QByteArray aStatus);
    void deviceBusy(bool aBusy);
    void deviceEnv(QString aDeviceEnv);
    void jobListPeek(QString aDeviceODSURL);
    // Towards the agent.
    void requestProxyStatus();
    void addUrlFilters(bool aEnabled, const QString& aMuid);

private:
    QThread iThread;
    QObject* iContext = nullptr;
    RelayAgent* iAgent = nullptr;
    QString iHost;
    quint16 iPort;
    DownloadFileCache* iCache;
    ProxyChain iChain;
    RelayTimings iTimings;
};
