/*
 * Carries a stop request, the state of the user's message and the staged copy's path between two
 * threads. One mutex guards all the fields, and one condition variable wakes both kinds of wait.
 * The flags only ever go from false to true, so an object serves a single run.
 */
#include "InstallerStop.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <unistd.h>

void InstallerStop::Request()
{
    {
        const std::lock_guard<std::mutex> lock(iMutex);
        iRequested = true;
    }
    iWake.notify_all();
}

bool InstallerStop::IsRequested() const
{
    const std::lock_guard<std::mutex> lock(iMutex);
    return iRequested;
}

bool InstallerStop::WaitFor(int aMilliseconds)
{
    std::unique_lock<std::mutex> lock(iMutex);
    // The flag is tested before sleeping and after each wake-up, so an earlier request or a
    // spurious wake-up is handled; a negative time counts as 0.
    return iWake.wait_for(lock, std::chrono::milliseconds(qMax(0, aMilliseconds)), [this] { return iRequested; });
}

void InstallerStop::WindowTellsOutcome()
{
    const std::lock_guard<std::mutex> lock(iMutex);
    iWindowTells = true;
}

void InstallerStop::OutcomeTold()
{
    {
        const std::lock_guard<std::mutex> lock(iMutex);
        iTold = true;
    }
    iWake.notify_all();
}

bool InstallerStop::WaitForOutcomeTold()
{
    std::unique_lock<std::mutex> lock(iMutex);
    iWake.wait(lock, [this] { return !iWindowTells || iTold || iRequested; });
    // Told wins over a stop: told and requested gives true, while requested but not told gives
    // false.
    return iTold || (!iWindowTells && !iRequested);
}

void InstallerStop::SetStagedCopy(const QString& aPath)
{
    const std::lock_guard<std::mutex> lock(iMutex);
    iStagedCopy = aPath;
}

QString InstallerStop::StagedCopy() const
{
    const std::lock_guard<std::mutex> lock(iMutex);
    return iStagedCopy;
}

QString InstallerStop::RemoveStagedCopy()
{
    // Held through the removal, so a SetStagedCopy() from the other thread waits until it is done.
    // The path is cleared first, so a second call removes nothing.
    const std::lock_guard<std::mutex> lock(iMutex);
    const QString path = iStagedCopy;
    iStagedCopy.clear();
    if (path.isEmpty())
        return path;
    // The copy's folder is the updater's own (mode 0700), made for this copy
    // alone: the file, then the folder. The worker's own removal, should it
    // come later, finds them gone.
    ::unlink(QFile::encodeName(path).constData());
    ::rmdir(QFile::encodeName(QFileInfo(path).path()).constData());
    return path;
}
