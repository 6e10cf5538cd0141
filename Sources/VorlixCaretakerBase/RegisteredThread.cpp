#include "RegisteredThread.h"

#include "Log.h"

#include <QStringList>

#include <mutex>

namespace {
// The list and its mutex; never destroyed. A standard mutex, so that
// ThreadSanitizer sees it (Qt is not built with it and its mutexes are
// invisible to it).
struct Registry
{
    QList<RegisteredThread*> threads;
    std::recursive_mutex mutex;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}
}

RegisteredThread::RegisteredThread(QObject* parent, const QString& name)
    : QThread(parent)
    , iName(name)
{
    setObjectName(name);
    Registry& registry = TheRegistry();
    std::lock_guard<std::recursive_mutex> locker(registry.mutex);
    registry.threads.append(this);
}

// The lines are written after the list's mutex is released: the Logger takes
// this mutex while it holds its own lock (it creates and deletes its logging
// thread), so logging under it could deadlock.
RegisteredThread::~RegisteredThread()
{
    const bool running = isRunning();
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::recursive_mutex> locker(registry.mutex);
        registry.threads.removeOne(this);
    }
    if (running)
        RD_WARNING(QStringLiteral("Thread: %1 destroyed while running").arg(iName));
}

void RegisteredThread::LogThreads()
{
    if (!Log::IsOn(LoggerDefs::Warning))
        return;
    QStringList lines;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::recursive_mutex> locker(registry.mutex);
        for (RegisteredThread* thread : qAsConst(registry.threads))
            lines << QStringLiteral("Thread: %1, running: %2").arg(thread->iName).arg(thread->isRunning() ? 1 : 0);
    }
    for (const QString& line : qAsConst(lines))
        RD_WARNING(line);
}

QList<RegisteredThread*> RegisteredThread::Threads()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::recursive_mutex> locker(registry.mutex);
    return registry.threads;
}

void RegisteredThread::SetInterrupted()
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetInterrupted"), iName);
    iInterrupted.store(true);
}
