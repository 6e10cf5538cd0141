/*
 * Forks a child that takes the lock and answers with one byte through a pipe, so the constructor
 * returns only once the lock is held or has failed.
 */
#include "DatabaseHolder.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

DatabaseHolder::DatabaseHolder(const QByteArray& aLock, const QByteArray& aName)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    iPid = ::fork();
    if (iPid == 0) {
        // Only calls a forked child may make.
        if (!aName.isEmpty())
            ::prctl(PR_SET_NAME, aName.constData(), 0, 0, 0);
        const int fd = ::open(aLock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        // Start and length stay 0, so the lock covers the whole file.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char held = fd >= 0 && ::fcntl(fd, F_SETLKW, &lock) == 0 ? '1' : '0';
        if (::write(ready[1], &held, 1) != 1 || held != '1')
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // A child that dies before answering gives end of file here, because the parent has already
    // closed its own write end.
    char held = 0;
    iHeld = iPid > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
    ::close(ready[0]);
}

void DatabaseHolder::Release()
{
    if (iPid <= 0)
        return;
    ::kill(iPid, SIGKILL);
    ::waitpid(iPid, nullptr, 0);
    iPid = -1;
}
