/*
 * Moves signal numbers through a non-blocking pipe: Notify writes one byte, and the notifier on
 * the read end has onReadable emit each byte as a signal.
 */
#include "TerminationPipe.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
std::atomic<int> sWriteFd{-1};
} // namespace

TerminationPipe::TerminationPipe(QObject* aParent)
    : QObject(aParent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    iReadFd = fds[0];
    iWriteFd = fds[1];
    iNotifier = new QSocketNotifier(iReadFd, QSocketNotifier::Read, this);
    connect(iNotifier, &QSocketNotifier::activated, this, &TerminationPipe::onReadable);
    sWriteFd.store(iWriteFd);
}

TerminationPipe::~TerminationPipe()
{
    int expected = iWriteFd;
    // Withdrawn before the descriptor is closed, and only if it is still this object's own, so a
    // newer pipe stays in use.
    sWriteFd.compare_exchange_strong(expected, -1);
    delete iNotifier;
    if (iReadFd >= 0)
        ::close(iReadFd);
    if (iWriteFd >= 0)
        ::close(iWriteFd);
}

void TerminationPipe::Notify(int aSignal)
{
    const int fd = sWriteFd.load();
    if (fd < 0)
        return;
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(aSignal);
    // A full pipe drops the byte: enough of the same signals are queued.
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    errno = savedErrno;
}

void TerminationPipe::onReadable()
{
    unsigned char numbers[64];
    for (;;) {
        const ssize_t read = ::read(iReadFd, numbers, sizeof numbers);
        // Non-blocking reading ends here once the pipe is empty.
        if (read <= 0)
            break;
        for (ssize_t i = 0; i < read; ++i)
            emit signalled(numbers[i]);
    }
}
