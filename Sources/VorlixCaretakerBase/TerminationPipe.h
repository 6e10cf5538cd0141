#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QObject>

class QSocketNotifier;

// Carries a signal caught in signal context to the main thread: the signal
// handler calls Notify, which only writes the signal number to the process's
// pipe (safe in signal context: no lock, no allocation); a TerminationPipe
// object watches the read end on the thread that created it and emits
// signalled for every number.
//
// Prepare() makes the pipe (once per process) and is called before the
// handler is installed, so that a signal that arrives before the event loop
// runs waits in the pipe and is reported when a TerminationPipe object
// watches it. Without a pipe Notify does nothing.
//
// The main program and the updater end on SIGTERM, SIGINT and SIGHUP this
// way: their handlers call Notify, and the main thread goes through its
// normal end. Before the event loop runs (a start that waits for another
// program), the read end is what such a wait polls besides its own object:
// Descriptor() gives it, and Take() reads the first number that came.
class VORLIXCARETAKERBASE_EXPORT TerminationPipe : public QObject
{
    Q_OBJECT

public:
    static bool Prepare();
    // For the signal handler: async-signal-safe. Notes when the first
    // signal came (clock_gettime, CLOCK_MONOTONIC).
    static void Notify(int aSignal);
    // How long ago Notify was first called, in milliseconds; -1 before.
    static qint64 MsSinceFirstSignal();
    // The pipe's read end (-1 without a pipe): readable once a signal came.
    static int Descriptor();
    // The number of the first signal waiting in the pipe, read out of it;
    // 0 when none waits.
    static int Take();

    explicit TerminationPipe(QObject* aParent = nullptr);
    ~TerminationPipe() override;

    bool IsValid() const { return iNotifier != nullptr; }

signals:
    void signalled(int aSignal);

private:
    void onReadable();

    QSocketNotifier* iNotifier = nullptr;
};
