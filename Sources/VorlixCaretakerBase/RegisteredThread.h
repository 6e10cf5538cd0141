#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

// A named thread, listed in a process-wide list for as long as the object
// exists, with an "interrupted" flag that asks a long-running run() to end.
// The owner must not destroy it while its thread runs: the destructor then
// leaves a Warning line naming it before the framework's own reaction.
class VORLIXCARETAKERBASE_EXPORT RegisteredThread : public QThread
{
    Q_OBJECT

public:
    RegisteredThread(QObject* parent, const QString& name);
    ~RegisteredThread() override;

    const QString& Name() const { return iName; }

    // Writes "Thread: <name>, running: <1|0>" for every listed thread as
    // Warning lines.
    static void LogThreads();
    // The listed threads in order of construction.
    static QList<RegisteredThread*> Threads();

    void SetInterrupted();
    bool IsInterrupted() const { return iInterrupted.load(); }

private:
    const QString iName;
    std::atomic<bool> iInterrupted{false};

    static QList<RegisteredThread*> iThreads;
    // A standard mutex, so that ThreadSanitizer sees it (Qt is not built
    // with it and its mutexes are invisible to it).
    static std::recursive_mutex iMutex;
};
