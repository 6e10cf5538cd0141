/*
 * Keeps a RelayAgent on a worker thread and reaches it by blocking calls through iContext, an
 * object living on that thread. The constructor prepares the thread alone; start() creates the
 * agent and stop() removes it, so iAgent is null outside that span. The worker's lambdas are what
 * read and write iAgent, which is why it needs no lock.
 */
#include "RelayHarness.h"

#include "AppleITunesUrlRewriteFilter.h"
#include "BlockingCall.h"
#include "Logger.h"

RelayHarness::RelayHarness(const QString& aHost, quint16 aPort, DownloadFileCache* aCache, const ProxyChain& aChain,
                           const RelayTimings& aTimings)
    : iHost(aHost)
    , iPort(aPort)
    , iCache(aCache)
    , iChain(aChain)
    , iTimings(aTimings)
{
    // The process's logger belongs to the main thread, as in the program.
    Logger::GetInstance();
    iThread.setObjectName(QStringLiteral("relay worker"));
    iThread.start();
    // Made without a parent, because moveToThread() refuses an object that has one.
    iContext = new QObject();
    iContext->moveToThread(&iThread);
}

RelayHarness::~RelayHarness()
{
    stop();
    // Deleted on its own thread while that thread's event loop still runs, hence before quit().
    // Destroying a running QThread aborts the program, so wait() comes last.
    RunBlocking(iContext, [this]() { delete iContext; });
    iThread.quit();
    iThread.wait();
}

void RelayHarness::start()
{
    RunBlocking(
        iContext,
        [this]() {
            iAgent = new RelayAgent(iHost, iPort, iCache, iChain, iContext);
            iAgent->SetTimings(iTimings);
            AppleITunesUrlRewriteFilter trailingDot;
            iAgent->AddUrlRewriteFilter(&trailingDot);
            connect(this, SIGNAL(requestProxyStatus()), iAgent, SLOT(onRequestProxyStatus()));
            connect(this, SIGNAL(addUrlFilters(bool, QString)), iAgent, SLOT(onAddUrlFilters(bool, QString)));
            connect(iAgent, &RelayAgent::reverseServerDizidov, this, &RelayHarness::reverseServerDizidov,
                    Qt::QueuedConnection);
            connect(iAgent, &RelayAgent::reverseServerDisconnect, this, &RelayHarness::reverseServerDisconnect,
                    Qt::QueuedConnection);
            connect(iAgent, &RelayAgent::proxyStatus, this, &RelayHarness::proxyStatus, Qt::QueuedConnection);
            connect(iAgent, &RelayAgent::deviceBusy, this, &RelayHarness::deviceBusy, Qt::QueuedConnection);
            connect(iAgent, &RelayAgent::deviceEnv, this, &RelayHarness::deviceEnv, Qt::QueuedConnection);
            connect(iAgent, &RelayAgent::jobListPeek, this, &RelayHarness::jobListPeek, Qt::QueuedConnection);
            // Started after the connections are made, so that signals sent while starting are not
            // lost.
            iAgent->Start();
        });
}

void RelayHarness::stop()
{
    RunBlocking(iContext, [this]() {
        if (!iAgent)
            return;
        iAgent->Stop();
        iAgent->deleteLater();
        iAgent = nullptr;
    });
}

void RelayHarness::run(const std::function<void(RelayAgent*)>& aFunction)
{
    RunBlocking(iContext, [this, &aFunction]() { aFunction(iAgent); });
}

int RelayHarness::connectionCount()
{
    // -1 tells "no agent" apart from an agent with 0 connections.
    int count = -1;
    run([&count](RelayAgent* aAgent) { count = aAgent ? aAgent->RelayedConnectionCount() : -1; });
    return count;
}
