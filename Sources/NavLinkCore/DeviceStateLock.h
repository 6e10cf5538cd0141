#pragma once

#include <mutex>

// The recursive lock of a network-device manager's state (its device record,
// its connected-to-service flag and its rescue mode), taken by the manager
// on the main thread and by the relay worker's delegate on the worker's
// thread. A pthread mutex, so that ThreadSanitizer sees every acquisition
// (Qt's own mutexes are not visible to it, Qt not being built with it).
class DeviceStateLock
{
public:
    void lock() { iMutex.lock(); }
    void unlock() { iMutex.unlock(); }
    bool tryLock() { return iMutex.try_lock(); }

private:
    std::recursive_mutex iMutex;
};

// Holds a DeviceStateLock for a scope.
using DeviceStateLocker = std::lock_guard<DeviceStateLock>;
