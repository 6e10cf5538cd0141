#pragma once

#include "PlatformExport.h"
#include "VolumeTable.h"

class QSocketNotifier;

namespace Platform {

// The volume table of a Linux machine: the process's mountinfo file
// (/proc/self/mountinfo, or another file in that format given to the
// constructor). Watching opens the file and waits for the kernel's
// exceptional-condition notice (POLLPRI) that it raises on every mount and
// unmount, through a QSocketNotifier on the calling thread. A regular file
// raises no such notice: a table read from one is static. Ask() asks the
// mounted file systems with the bound of the timings given here.
class PLATFORM_EXPORT MountInfoVolumeTable : public VolumeTable
{
    Q_OBJECT
public:
    explicit MountInfoVolumeTable(const QString& mountInfoPath = QStringLiteral("/proc/self/mountinfo"),
                                  Timings timings = Timings(), QObject* parent = nullptr);
    ~MountInfoVolumeTable() override;

    std::optional<QVector<VolumeEntry>> Entries() const override;
    bool StartWatching() override;
    void StopWatching() override;

    // Lines of the last read that did not parse.
    int BadLines() const { return iBadLines; }

private:
    QString iPath;
    int iWatchFd = -1;
    QSocketNotifier* iNotifier = nullptr;
    mutable int iBadLines = 0;
};

} // namespace Platform
