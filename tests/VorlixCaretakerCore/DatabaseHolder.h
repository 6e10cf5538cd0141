#pragma once

#include <QByteArray>

#include <sys/types.h>

// Holds a lock of the package database (an fcntl record lock, as apt and
// dpkg take it; dpkg's front-end lock by default) in a child process of the
// test's own, named aName when set, until Release() or its end.
class DatabaseHolder
{
public:
    explicit DatabaseHolder(const QByteArray& aLock = "/var/lib/dpkg/lock-frontend", const QByteArray& aName = QByteArray());
    ~DatabaseHolder() { Release(); }
    DatabaseHolder(const DatabaseHolder&) = delete;
    DatabaseHolder& operator=(const DatabaseHolder&) = delete;

    // Ends the holder (by its process id) and waits for it.
    void Release();
    bool IsHeld() const { return iHeld; }
    pid_t Pid() const { return iPid; }

private:
    pid_t iPid = -1;
    bool iHeld = false;
};
