#pragma once

#include "PlatformExport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {

// One mounted file system.
struct VolumeEntry
{
    int id = 0;         // the mount's id: its identity while it stays mounted
    QString device;     // "major:minor" of the file system
    QString root;       // the folder of the file system mounted here ("/" for all of it)
    QString mountPoint; // root folder of the volume, decoded from UTF-8
    QString source;     // what is mounted, for example "/dev/sdb1"
    QString fsType;     // for example "vfat", "ext4", "nfs4"
    bool readOnly = false;
};

// Size and free space of a mounted file system.
struct VolumeSpace
{
    qint64 totalBytes = 0;
    qint64 blockSize = 0;
    qint64 freeBytes = 0;
};

// The machine's table of mounted file systems.
//
// Entries() lists every mount in mount order; Kind() sorts them into local
// volumes, network file systems, optical media and kernel file systems
// without storage behind them (proc, sysfs, cgroup ..., and the card
// checker's view of a card's parts, "fuse.vorlix-image"). Changes of the table
// are announced by changed() on the thread that called StartWatching(); the
// receiver reads Entries() again. Space() and IsWritable() ask the file
// system at each call.
class PLATFORM_EXPORT VolumeTable : public QObject
{
    Q_OBJECT
public:
    enum class VolumeKind { Local, Network, Optical, Virtual };

    using Factory = std::function<std::shared_ptr<VolumeTable>()>;
    // The machine's table, or what SetFactory() installed (tests use a fake).
    static std::shared_ptr<VolumeTable> Create();
    static Factory SetFactory(Factory factory);

    using QObject::QObject;
    ~VolumeTable() override;

    // Every mount, or nothing when the table cannot be read.
    virtual std::optional<QVector<VolumeEntry>> Entries() const = 0;
    virtual bool StartWatching() = 0;
    virtual void StopWatching() = 0;
    // statvfs of the folder; nothing when it fails.
    virtual std::optional<VolumeSpace> Space(const QString& path) const;
    // False when the file system is mounted read-only or the folder has no
    // write bit for anybody (the volume is locked).
    virtual bool IsWritable(const QString& path) const;
    // Unmounts the volume at that mount point; 0 or an errno value.
    virtual int Unmount(const QString& mountPoint);

    static VolumeKind Kind(const VolumeEntry& entry);

    // One line of a mountinfo table (proc(5)); nothing when it does not
    // parse. Octal escapes of the paths are undone and the bytes read as
    // UTF-8.
    static std::optional<VolumeEntry> ParseMountInfoLine(const QByteArray& line);
    // A whole table; lines that do not parse are skipped and counted.
    static QVector<VolumeEntry> ParseMountInfo(const QByteArray& text, int* badLines = nullptr);
    // Index of the mount that holds the path (the longest mount point that
    // is the path or one of its parent folders; a later mount over the same
    // point wins), or -1.
    static int IndexOfMountHolding(const QVector<VolumeEntry>& entries, const QString& path);

Q_SIGNALS:
    void changed();
};

} // namespace Platform
