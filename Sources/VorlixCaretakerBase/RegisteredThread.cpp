#include "RegisteredThread.h"

#include "Log.h"

#include <QStringList>

QList<RegisteredThread*> RegisteredThread::iThreads;
std::recursive_mutex RegisteredThread::iMutex;

RegisteredThread::RegisteredThread(QObject* parent, const QString& name)
    : QThread(parent)
    , iName(name)
{
    setObjectName(name);
    std::lock_guard<std::recursive_mutex> locker(iMutex);
    iThreads.append(this);
}

// The lines are written after the list's mutex is released: the Logger takes
// this mutex while it holds its own lock (it creates and deletes its logging
// thread), so logging under it could deadlock.
RegisteredThread::~RegisteredThread()
{
    const bool running = isRunning();
    {
        std::lock_guard<std::recursive_mutex> locker(iMutex);
        iThreads.removeOne(this);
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
        std::lock_guard<std::recursive_mutex> locker(iMutex);
        for (RegisteredThread* thread : qAsConst(iThreads))
            lines << QStringLiteral("Thread: %1, running: %2").arg(thread->iName).arg(thread->isRunning() ? 1 : 0);
    }
    for (const QString& line : qAsConst(lines))
        RD_WARNING(line);
}

QList<RegisteredThread*> RegisteredThread::Threads()
{
    std::lock_guard<std::recursive_mutex> locker(iMutex);
    return iThreads;
}

void RegisteredThread::SetInterrupted()
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetInterrupted"), iName);
    iInterrupted.store(true);
}
