#pragma once

#include <QObject>

class QSocketNotifier;

// Carries a signal caught in signal context to the main thread: the signal
// handler calls Notify, which only writes the signal number to a pipe (safe
// in signal context, no lock, no allocation); the read end is watched on the
// thread that created the object, which then emits signalled.
//
// One object per process (Notify writes to the pipe of the last one made;
// before one exists, or after it is gone, Notify does nothing).
class TerminationPipe : public QObject
{
    Q_OBJECT

public:
    explicit TerminationPipe(QObject* aParent = nullptr);
    ~TerminationPipe() override;

    bool IsValid() const { return iReadFd >= 0; }

    // For the signal handler: async-signal-safe.
    static void Notify(int aSignal);

signals:
    void signalled(int aSignal);

private:
    void onReadable();

    int iReadFd = -1;
    int iWriteFd = -1;
    QSocketNotifier* iNotifier = nullptr;
};
