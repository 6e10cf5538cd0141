/*
 * Reads the mount table from a mountinfo file and tells listeners when the kernel marks it
 * changed. Entries() opens, reads and closes the file afresh on each call, while StartWatching()
 * keeps a separate descriptor open for the notifier alone. Its activation is passed on as
 * changed(), which carries no table, so a listener calls Entries() again.
 */
#include "MountInfoVolumeTable.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

MountInfoVolumeTable::MountInfoVolumeTable(const QString& mountInfoPath, Timings timings, QObject* parent)
    : VolumeTable(timings, parent)
    , iPath(mountInfoPath)
{
}

MountInfoVolumeTable::~MountInfoVolumeTable()
{
    StopWatching();
}

std::optional<QVector<VolumeEntry>> MountInfoVolumeTable::Entries() const
{
    // Kernel tables report no size: read to the end.
    const int fd = ::open(QFile::encodeName(iPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, int(n));
    }
    ::close(fd);
    int bad = 0;
    QVector<VolumeEntry> entries = ParseMountInfo(text, &bad);
    iBadLines = bad;
    return entries;
}

bool MountInfoVolumeTable::StartWatching()
{
    if (iNotifier)
        return true;
    iWatchFd = ::open(QFile::encodeName(iPath).constData(), O_RDONLY | O_CLOEXEC);
    if (iWatchFd < 0)
        return false;
    iNotifier = new QSocketNotifier(iWatchFd, QSocketNotifier::Exception, this);
    connect(iNotifier, &QSocketNotifier::activated, this, &VolumeTable::changed);
    return true;
}

void MountInfoVolumeTable::StopWatching()
{
    // The notifier goes before its descriptor is closed, so it never watches a number that is
    // closed or reused. When nothing was started, this does nothing.
    delete iNotifier;
    iNotifier = nullptr;
    if (iWatchFd >= 0)
        ::close(iWatchFd);
    iWatchFd = -1;
}

} // namespace Platform
