#pragma once

#include "NavLinkCoreExport.h"
#include "RelayAgentWorker.h"

#include <QObject>
#include <QThread>

// Runs a device manager's RelayAgentWorker on a thread of its own, the same
// way for every network-device manager:
//
//   auto* worker = new RelayAgentWorker(...);           // no parent
//   iRelayThread = RelayWorkerHost::Host(this, worker);  // thread, hosting connections
//   connect(worker, ..., this, ...);                    // the manager's own connections
//   RelayWorkerHost::Start(iRelayThread);
//   ...
//   RelayWorkerHost::RequestStop(this, thread);          // blocks until the worker stopped
//   RelayWorkerHost::Release(this, thread, worker, waitMs);
//
// The manager class has the signals state(DeviceState) (NavLinkManagerBase) and
// stopAgentWorker(). Everything here runs on the manager's thread. The
// manager must not hold a lock that the worker's delegate takes while it
// calls RequestStop: the call waits for the worker thread.
class NAVLINKCORE_EXPORT RelayWorkerHost
{
public:
    // Makes the worker's thread, a child of the manager, and moves the
    // parentless worker into it. The thread's started() runs the worker's
    // onStart() and its finished() deletes the worker (which takes its relay
    // agent along); the manager's state(DeviceState) reaches the worker and
    // its stopAgentWorker() runs the worker's onStopAgentWorker() as a
    // blocking queued call. The thread is not started yet.
    template <class Manager>
    static QThread* Host(Manager* aManager, RelayAgentWorker* aWorker)
    {
        QThread* thread = MakeThread(aManager, aWorker);
        QObject::connect(aManager, &Manager::state, aWorker, &RelayAgentWorker::onState);
        QObject::connect(aManager, &Manager::stopAgentWorker, aWorker, &RelayAgentWorker::onStopAgentWorker,
                         Qt::BlockingQueuedConnection);
        return thread;
    }

    // Starts the thread with the priority of the calling thread.
    static void Start(QThread* aThread);

    // Emits the manager's stopAgentWorker() when the thread runs, which
    // returns once the worker has stopped its agent and let its delegate go
    // (a thread that does not run could never answer the blocking call).
    template <class Manager>
    static void RequestStop(Manager* aManager, QThread* aThread)
    {
        if (aThread && aThread->isRunning())
            emit aManager->stopAgentWorker();
    }

    // After RequestStop: cuts the manager's connections to the worker (a
    // later start has a worker of its own), ends the thread's event loop and
    // waits at most aWaitMs for it. An ended thread is deleted later; true.
    // One still running leaves the manager and deletes itself when it
    // finishes (destroying a running thread would end the process); false.
    static bool Release(QObject* aManager, QThread* aThread, QObject* aWorker, int aWaitMs);

private:
    static QThread* MakeThread(QObject* aManager, RelayAgentWorker* aWorker);
};
