#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

// A named thread, listed in a process-wide list for as long as the object
// exists, with an "interrupted" flag that asks a long-running run() to end.
// The owner must not destroy it while its thread runs: the destructor then
// leaves a Warning line naming it before the framework's own reaction. The
// list outlives the process's static objects, so a thread object may still
// be destroyed while the program ends (the logging thread's, left behind by
// a stop that gave it up, goes when that thread ends).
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
};
