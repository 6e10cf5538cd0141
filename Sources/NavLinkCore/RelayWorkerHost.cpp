/*
 * Makes, starts and ends the thread that a relay worker lives on. Ending keeps a fixed order: cut
 * the connections, quit the event loop, then wait for a bounded time.
 */
#include "RelayWorkerHost.h"

#include "DeviceNav.h"

#include <QThread>

QThread* RelayWorkerHost::MakeThread(QObject* aManager, RelayAgentWorker* aWorker)
{
    auto* thread = new QThread(aManager);
    aWorker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, aWorker, &RelayAgentWorker::onStart);
    // Qt still carries out deferred deletions after finished(), so the worker is destroyed
    // although its event loop has ended.
    QObject::connect(thread, &QThread::finished, aWorker, &QObject::deleteLater);
    // The device state crosses to the worker thread.
    DeviceNav::RegisterMetaTypes();
    return thread;
}

void RelayWorkerHost::Start(QThread* aThread)
{
    aThread->start(QThread::InheritPriority);
}

bool RelayWorkerHost::Release(QObject* aManager, QThread* aThread, QObject* aWorker, int aWaitMs)
{
    if (aWorker)
        QObject::disconnect(aManager, nullptr, aWorker, nullptr);
    aThread->quit();
    if (aThread->wait(static_cast<unsigned long>(aWaitMs))) {
        aThread->deleteLater();
        return true;
    }
    aThread->setParent(nullptr);
    QObject::connect(aThread, &QThread::finished, aThread, &QObject::deleteLater);
    return false;
}
