#pragma once

#include <chrono>
#include <mutex>

// A recursive lock for state that several threads share (the Logger and its
// agent; a network-device manager's state, taken by the manager on the main
// thread and by the relay worker's delegate on the worker's thread): a
// pthread mutex, so that ThreadSanitizer sees every acquisition (Qt's own
// mutexes are not visible to it, Qt not being built with it). A timed attempt
// counts its deadline on the system clock: that wait goes through
// pthread_mutex_timedlock, which ThreadSanitizer knows (the steady-clock
// variant does not); a clock step only lengthens or shortens one attempt of
// at most a second.
class RecursiveLock
{
public:
    void lock() { iMutex.lock(); }
    void unlock() { iMutex.unlock(); }
    bool tryLock() { return iMutex.try_lock(); }
    bool tryLock(int milliseconds)
    {
        return iMutex.try_lock()
            || iMutex.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(milliseconds));
    }

private:
    std::recursive_timed_mutex iMutex;
};

// Holds a RecursiveLock for a scope.
using RecursiveLocker = std::lock_guard<RecursiveLock>;
