#include "OutputFiles.h"

#include "OutputKeeper.h"
#include "PackageManagerStatus.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// How much is read before the reader looks at the file's size again, and
// how much it has read before it frees that on disk.
constexpr qint64 kReadAtOnce = 1 << 20;
constexpr qsizetype kBufferSize = 65536;
constexpr qint64 kFreeAt = 1 << 20;
// How long the reader waits for a change it may not be told of.
constexpr int kLookMs = 50;
constexpr int kLookWithoutInotifyMs = 10;
// The reading thread's scheduling priority.
constexpr int kReaderNice = -10;
} // namespace

// One file as the reader follows it.
struct OutputFiles::Stream
{
    int fd = -1;
    // Read up to here; freed on disk below freed; below dataFrom the file
    // was emptied by the reader (a hole), and a run of zeros from there on
    // is what was lost to it.
    off_t at = 0;
    off_t freed = 0;
    off_t dataFrom = 0;
    bool lossPossible = false;
    bool punches = true;
    off_t block = 4096;
    std::function<void(const char*, qsizetype)> add;
    // Whether the stream may be passed over now, and passing it.
    std::function<bool()> mayPass;
    std::function<void(qint64)> pass;

    // The file's block size.
    void Start()
    {
        struct stat file = {};
        if (::fstat(fd, &file) == 0 && file.st_blksize > 0)
            block = file.st_blksize;
    }
    // Reads what was written since (at most kReadAtOnce when !aWhole);
    // whether it read anything.
    bool ReadSome(bool aWhole, char* aBuffer, qsizetype aBufferSize);

private:
    void Free(off_t aTo, off_t aSize);
};

OutputFiles::OutputFiles(const QString& aFolder, const QString& aId)
    : iOutputName(QFile::encodeName(aId + QStringLiteral(".output")))
    , iErrorsName(QFile::encodeName(aId + QStringLiteral(".errors")))
    , iStatusName(QFile::encodeName(aId + QStringLiteral(".status")))
{
    iFolder = ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFolder < 0) {
        iError = errno;
        return;
    }
    for (auto* file : {&iOutput, &iErrors, &iStatus}) {
        const QByteArray& name = file == &iOutput ? iOutputName : file == &iErrors ? iErrorsName : iStatusName;
        *file = ::openat(iFolder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (*file < 0) {
            iError = errno;
            return;
        }
    }
}

OutputFiles::~OutputFiles()
{
    Stop();
    if (iFolder >= 0 && !iKept) {
        if (iOutput >= 0)
            ::unlinkat(iFolder, iOutputName.constData(), 0);
        if (iErrors >= 0)
            ::unlinkat(iFolder, iErrorsName.constData(), 0);
        if (iStatus >= 0)
            ::unlinkat(iFolder, iStatusName.constData(), 0);
    }
    for (const int fd : {iOutput, iErrors, iStatus, iFolder}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void OutputFiles::Follow(OutputKeeper& aOutput, OutputKeeper& aErrors)
{
    if (!IsOpen() || iReader.joinable())
        return;
    iStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Stream streams[2];
    for (Stream& stream : streams) {
        OutputKeeper* keeper = &stream == &streams[0] ? &aOutput : &aErrors;
        stream.fd = &stream == &streams[0] ? iOutput : iErrors;
        stream.add = [keeper](const char* aData, qsizetype aSize) { keeper->Add(aData, aSize); };
        stream.mayPass = [keeper] { return keeper->HeadFull(); };
        stream.pass = [keeper](qint64 aBytes) { keeper->Pass(aBytes); };
        stream.Start();
    }
    const int stop = iStop;
    std::atomic<bool>* const stopping = &iStopping;
    // The thread takes no signal: the program's stop signals interrupt
    // what its own thread waits for.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    iReader = std::thread([stop, stopping, output = streams[0], errors = streams[1]]() mutable {
        // Ahead of the writers for the processor: a reader that waits for
        // it lets the files grow. A real-time thread where the process may
        // make one (as root), which a writer never keeps from it, and which
        // takes only as much time as the writers give it to read; else a
        // high priority (as root), else as it is.
        struct sched_param realTime = {};
        realTime.sched_priority = 1;
        if (::pthread_setschedparam(::pthread_self(), SCHED_RR, &realTime) != 0)
            ::setpriority(PRIO_PROCESS, id_t(::gettid()), kReaderNice);
        Stream* const both[] = {&output, &errors};
        // Told of every write (the files by their descriptors' paths).
        const int changes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        for (const Stream* stream : both) {
            if (changes >= 0)
                ::inotify_add_watch(changes, QByteArray("/proc/self/fd/" + QByteArray::number(stream->fd)).constData(),
                                    IN_MODIFY);
        }
        std::unique_ptr<char[]> buffer(new char[kBufferSize]);
        for (;;) {
            bool read = true;
            while (read) {
                read = false;
                for (Stream* stream : both)
                    read = stream->ReadSome(false, buffer.get(), kBufferSize) || read;
            }
            struct pollfd wake[] = {{stop, POLLIN, 0}, {changes, POLLIN, 0}};
            ::poll(wake, 2, changes >= 0 && stop >= 0 ? kLookMs : kLookWithoutInotifyMs);
            if ((wake[0].revents & POLLIN) || stopping->load())
                break;
            char events[4096];
            while (changes >= 0 && ::read(changes, events, sizeof events) > 0) {
            }
        }
        // The last of it: each file up to the size it has now.
        for (Stream* stream : both)
            stream->ReadSome(true, buffer.get(), kBufferSize);
        if (changes >= 0)
            ::close(changes);
    });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void OutputFiles::ReadStatus(PackageManagerStatus& aStatus)
{
    if (!IsOpen())
        return;
    if (!iStatusStream) {
        iStatusStream.reset(new Stream);
        iStatusStream->fd = iStatus;
        // Never passed over: its reader needs it whole, and no script
        // writes it.
        iStatusStream->mayPass = [] { return false; };
        iStatusStream->pass = [](qint64) {};
        iStatusStream->Start();
    }
    iStatusStream->add = [&aStatus](const char* aData, qsizetype aSize) { aStatus.Add(aData, aSize); };
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    iStatusStream->ReadSome(true, buffer.get(), kBufferSize);
}

void OutputFiles::Stop()
{
    if (iReader.joinable()) {
        iStopping = true;
        const uint64_t one = 1;
        while (iStop >= 0 && ::write(iStop, &one, sizeof one) < 0 && errno == EINTR) {
        }
        iReader.join();
    }
    if (iStop >= 0)
        ::close(iStop);
    iStop = -1;
}

bool OutputFiles::Stream::ReadSome(bool aWhole, char* aBuffer, qsizetype aBufferSize)
{
    // The size is looked at before each piece: a writer far ahead is
    // passed over at once.
    bool read = false;
    off_t until = -1;
    for (qint64 got = 0; aWhole || got < kReadAtOnce;) {
        struct stat now = {};
        if (::fstat(fd, &now) != 0)
            break;
        const off_t size = now.st_size;
        if (until < 0)
            until = size;
        // Shortened under the reader (emptied by it, then written again from
        // its start by a writer that appends; or by someone else): read anew
        // from the start. (Emptied by the reader and not written since, it
        // is empty: the writers that do not append write on past the
        // reader.)
        if (size < at && size > 0) {
            at = freed = dataFrom = 0;
            lossPossible = true;
        }
        // Far behind the writer: the stream is passed over to shortly before
        // its end.
        if (size - at > kPassAt && mayPass()) {
            if (punches) {
                const off_t to = qMax<off_t>(at, (size - off_t(kResumeAt)) / block * block);
                pass(to - at);
                at = to;
            }
            Free(at, size);
        }
        const off_t end = aWhole ? qMin(until, size) : size;
        if (at >= end)
            break;
        const ssize_t piece = ::pread(fd, aBuffer, size_t(qMin<off_t>(aBufferSize, end - at)), at);
        if (piece < 0 && errno == EINTR)
            continue;
        if (piece <= 0)
            break;
        qsizetype from = 0;
        // Where the reader emptied the file, the bytes written meanwhile
        // read back as zeros: lost.
        if (lossPossible) {
            while (from < piece && aBuffer[from] == '\0')
                ++from;
            if (from > 0 && mayPass())
                pass(from);
            lossPossible = from == piece;
        }
        if (from < piece)
            add(aBuffer + from, piece - from);
        at += piece;
        got += piece;
        read = true;
        if (at - freed >= kFreeAt)
            Free(at, size);
    }
    return read;
}

void OutputFiles::Stream::Free(off_t aTo, off_t aSize)
{
    const off_t to = aTo / block * block;
    if (punches) {
        if (to <= freed)
            return;
        int result;
        while ((result = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, freed, to - freed)) != 0
               && errno == EINTR) {
        }
        if (result == 0) {
            freed = to;
            return;
        }
        // A file system that cannot punch holes; on another failure, this
        // once.
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            punches = false;
    }
    if (aSize - dataFrom < kPassAt)
        return;
    // No holes here: the file is emptied once it holds that much, and the
    // reader has read it to its end, or is too far behind (what it has not
    // read yet is then passed over; never the status channel's).
    const bool behind = aSize > at;
    if (behind && (aSize - at <= kPassAt || !mayPass()))
        return;
    // Not while the writer is at work: what it writes between this look and
    // the truncation is lost (and read back as zeros).
    struct stat now = {};
    if (::fstat(fd, &now) != 0 || now.st_size != aSize || ::ftruncate(fd, 0) != 0)
        return;
    if (behind)
        pass(aSize - at);
    at = freed = dataFrom = aSize;
    lossPossible = true;
}
