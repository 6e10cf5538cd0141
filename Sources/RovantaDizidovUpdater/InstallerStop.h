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
// - A window that tells the user how the run ends says so before the run
//   (WindowTellsOutcome), and once it has told the user (the failure
//   message closed, or a success) it says that too (OutcomeTold): the
//   worker, which waits for that or for the stop (WaitForOutcomeTold), then
//   removes the run's note (UpdateRunNote); after a stop the note stays.
//   Without such a window the outcome counts as told once it is reported,
//   unless a stop was asked for.
//
// Every member may be called from either thread.
class InstallerStop
{
public:
    void Request();
    bool IsRequested() const;
    // Waits aMilliseconds unless a stop is asked for first; true when it is.
    bool WaitFor(int aMilliseconds);

    // A window tells the user how the run ends.
    void WindowTellsOutcome();
    // The window has told the user how the run ended.
    void OutcomeTold();
    // Waits until the window has told the user (true) or a stop is asked
    // for (false; a stop that comes after the user was told changes
    // nothing); the window does one or the other for every run whose end it
    // is told of. Without a window that tells: at once, true unless a stop
    // was asked for.
    bool WaitForOutcomeTold();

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
    bool iWindowTells = false;
    bool iTold = false;
    QString iStagedCopy;
};
