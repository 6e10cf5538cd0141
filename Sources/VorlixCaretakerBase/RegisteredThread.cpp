#include "RegisteredThread.h"

#include "Logger.h"

#include <QMutexLocker>

QList<RegisteredThread*> RegisteredThread::iThreads;
QRecursiveMutex RegisteredThread::iMutex;

RegisteredThread::RegisteredThread(QObject* parent, const QString& name)
    : QThread(parent)
    , iName(name)
{
    setObjectName(name);
    QMutexLocker locker(&iMutex);
    iThreads.append(this);
}

RegisteredThread::~RegisteredThread()
{
    QMutexLocker locker(&iMutex);
    if (isRunning() && (Logger::GetInstance()->GetLevel() & LoggerDefs::Warning)) {
        Logger::LogWarning("RegisteredThread::~RegisteredThread",
                           QStringLiteral("Thread: %1 destroyed while running").arg(iName));
    }
    iThreads.removeOne(this);
}

void RegisteredThread::LogThreads()
{
    QMutexLocker locker(&iMutex);
    if (!(Logger::GetInstance()->GetLevel() & LoggerDefs::Warning))
        return;
    for (RegisteredThread* thread : qAsConst(iThreads)) {
        Logger::LogWarning("RegisteredThread::LogThreads", QStringLiteral("Thread: %1, running: %2")
                                                               .arg(thread->iName)
                                                               .arg(thread->isRunning() ? 1 : 0));
    }
}

QList<RegisteredThread*> RegisteredThread::Threads()
{
    QMutexLocker locker(&iMutex);
    return iThreads;
}

void RegisteredThread::SetInterrupted()
{
    if (Logger::GetInstance()->GetLevel() & LoggerDefs::Debug) {
        const QByteArray function = QByteArray(metaObject()->className()) + "::SetInterrupted";
        Logger::LogDebug(function.constData(), iName);
    }
    iInterrupted.store(true);
}
