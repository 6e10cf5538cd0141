#pragma once

#include "PlatformExport.h"

#include <QString>

#include <functional>

namespace Platform {

// One process of this user, watched until it ends: the program that handed
// an update over to the updater and is quitting, and, for the program the
// updater starts after an install, the program it replaces.
//
// The constructor takes the first look and pins the process it finds, so
// that a process that gets the same number later is never taken for it:
// through a process descriptor (pidfd_open) where the kernel gives one, and
// always by its start time (/proc/<pid>/stat). Only a process of this user
// (its real user id) that has not ended counts; a zombie has ended. Given a
// start time (one that another program pinned earlier: Pin()), only the
// process with that start time counts: a number taken over since is not
// watched.
//
// Without a descriptor (ENOSYS on an older kernel, EPERM under a seccomp
// filter, EMFILE when the process has too many open files) the watch looks at
// the process by its id: kill(pid, 0), then /proc/<pid> for the same user,
// the same start time and a state other than a zombie's.
//
// Everything blocks the calling thread; a wait can be cut short by a
// descriptor that becomes readable (the program's termination pipe).
// Nothing here is shared with another thread.
class PLATFORM_EXPORT ProcessWatch
{
public:
    // Opens a process descriptor for aPid; -1 with errno set when it cannot.
    using Opener = std::function<int(qint64 aPid)>;

    // How often the watch looks at a process by its id while it waits.
    static constexpr int kLookIntervalMs = 50;

    // The kernel's process descriptor (pidfd_open); the default Opener.
    static int OpenDescriptor(qint64 aPid);

    explicit ProcessWatch(qint64 aPid, const Opener& aOpen = Opener());
    // Only the process of aPid that started at aStartTime (clock ticks after
    // the boot, as /proc/<pid>/stat gives it).
    ProcessWatch(qint64 aPid, quint64 aStartTime, const Opener& aOpen = Opener());
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    qint64 Pid() const { return iPid; }
    // Whether the first look found the process running as this user.
    bool Found() const { return iFound; }
    // The start time of the process found (0 when none was).
    quint64 StartTime() const { return iFound ? iStartTime : 0; }
    // "<pid>:<start time>" of the process found, for another program to
    // watch the same process (ParsePin and the constructor with a start
    // time); empty when none was found.
    QString Pin() const;
    // The process and start time of a Pin() text; false for any other text.
    static bool ParsePin(const QString& aText, qint64& aPid, quint64& aStartTime);
    // Whether the watch holds a process descriptor; when not, the reason the
    // opener gave (errno; 0 when the process was not found).
    bool HasDescriptor() const { return iDescriptor >= 0; }
    int DescriptorError() const { return iDescriptorError; }
    // How the watch waits, for the log: "through its process descriptor", or
    // "by its process id (no process descriptor: <reason>)".
    QString Road() const;

    // Whether the process found at the first look still runs.
    bool Running() const;
    // Waits until that process has ended, at most aMilliseconds; true when it
    // has (at once when it was never found).
    bool WaitForEnd(int aMilliseconds) const;

    enum class End
    {
        Ended,       // the process has ended (or was never found)
        TimedOut,    // it still runs after the time given
        Interrupted  // aInterrupt became readable first
    };
    // As WaitForEnd, and the wait also ends as soon as the descriptor
    // aInterrupt (-1: none) is readable; what is in it is not read.
    End WaitForEnd(int aMilliseconds, int aInterrupt) const;

private:
    // What /proc says of the process now: false when it is gone.
    struct Look
    {
        qint64 user = -1;
        quint64 startTime = 0;
        char state = 0;
    };
    static bool LookAt(qint64 aPid, Look& aLook);
    bool RunningById() const;
    void Pick(const Opener& aOpen, const quint64* aStartTime);

    qint64 iPid;
    int iDescriptor = -1;
    int iDescriptorError = 0;
    quint64 iStartTime = 0;
    bool iFound = false;
};

} // namespace Platform
