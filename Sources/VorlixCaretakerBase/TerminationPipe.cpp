/*
 * Turns signals into Qt signals through a non-blocking pipe whose descriptors, like the time of
 * the first signal, are shared by the whole process. Notify writes one byte per signal from the
 * handler; Take or a TerminationPipe object's notifier reads it back in ordinary code. Prepare
 * must succeed before either end works. A byte is consumed by whichever reader gets it first, so a
 * number fetched by Take is not emitted later.
 */
#include "TerminationPipe.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {
std::atomic<int> sReadFd{-1};
std::atomic<int> sWriteFd{-1};
// When the first signal came (CLOCK_MONOTONIC, in nanoseconds); 0: none yet.
std::atomic<long long> sFirstSignalNs{0};

long long MonotonicNs()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
} // namespace

bool TerminationPipe::Prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        // Non-blocking matters at both ends: a full pipe must not stall the handler, and
        // onReadable's loop ends when the empty pipe fails the read.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            sReadFd.store(fds[0]);
            sWriteFd.store(fds[1]);
        }
    });
    return sWriteFd.load() >= 0;
}

void TerminationPipe::Notify(int aSignal)
{
    const int fd = sWriteFd.load();
    if (fd < 0)
        return;
    // The handler may interrupt code about to check errno, so the calls below must not change it.
    const int savedErrno = errno;
    long long none = 0;
    // The exchange succeeds only while the value is 0, so later signals keep the first time.
    sFirstSignalNs.compare_exchange_strong(none, MonotonicNs());
    const unsigned char number = static_cast<unsigned char>(aSignal);
    // A full pipe drops the byte: enough numbers wait in it already.
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    errno = savedErrno;
}

qint64 TerminationPipe::MsSinceFirstSignal()
{
    const long long first = sFirstSignalNs.load();
    return first == 0 ? -1 : qint64((MonotonicNs() - first) / 1000000);
}

int TerminationPipe::Descriptor()
{
    return sReadFd.load();
}

int TerminationPipe::Take()
{
    const int fd = sReadFd.load();
    unsigned char number = 0;
    if (fd < 0)
        return 0;
    ssize_t read;
    do {
        read = ::read(fd, &number, 1);
    } while (read < 0 && errno == EINTR);
    return read == 1 ? int(number) : 0;
}

TerminationPipe::TerminationPipe(QObject* aParent)
    : QObject(aParent)
{
    if (!Prepare())
        return;
    iNotifier = new QSocketNotifier(sReadFd.load(), QSocketNotifier::Read, this);
    connect(iNotifier, &QSocketNotifier::activated, this, &TerminationPipe::onReadable);
}

TerminationPipe::~TerminationPipe() = default;

void TerminationPipe::onReadable()
{
    unsigned char numbers[64];
    for (;;) {
        const ssize_t read = ::read(sReadFd.load(), numbers, sizeof numbers);
        if (read <= 0)
            break;
        for (ssize_t i = 0; i < read; ++i)
            emit signalled(numbers[i]);
    }
}
