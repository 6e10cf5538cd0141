#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>

// The stop of one installer run, shared by the updater's window (the GUI
// thread, which asks for it when a signal ends the updater) and its worker
// thread (whose waits it ends):
//
// - Request() asks for the stop; the worker's waits (WaitFor) end at once,
//   its copy of the package stops, it runs no installer after them, and
//   the runner closes the input of an installer that runs (IsRequested).
// - While the worker holds the updater's copy of the package (from the
//   moment the copy's folder is made, before a byte is written, until the
//   installer has ended), the copy's path is kept here (SetStagedCopy), so
//   that an updater that ends without waiting for the run (a copy held up
//   in a read, an installer that still runs) removes it all the same,
//   half-written or whole (RemoveStagedCopy).
//
// Every member may be called from either thread.
class InstallerStop
{
public:
    void Request();
    bool IsRequested() const;
    // Waits aMilliseconds unless a stop is asked for first; true when it is.
    bool WaitFor(int aMilliseconds);

    // The copy's path once its folder is made; an empty path once it is
    // removed.
    void SetStagedCopy(const QString& aPath);
    QString StagedCopy() const;
    // Removes the copy and its folder, when one is kept; the path removed
    // (empty when there was none).
    QString RemoveStagedCopy();

private:
    mutable std::mutex iMutex;
    std::condition_variable iWake;
    bool iRequested = false;
    QString iStagedCopy;
};
