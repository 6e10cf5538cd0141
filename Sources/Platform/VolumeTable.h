#pragma once

#include "PlatformExport.h"
#include "VolumeFileAnswer.h"

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// What a mounted file system answered when it was asked (VolumeTable::Ask).
struct VolumeAnswer
{
    std::optional<VolumeSpace> space; // statvfs of the mount point; nothing when that failed
    QHash<QString, VolumeFileAnswer> files; // each asked path below the mount point ("" the mount point)
};

// The machine's table of mounted file systems.
//
// Entries() lists every mount in mount order; Kind() sorts them into local
// volumes, network file systems (user-space FUSE shares among them), optical
// media and kernel file systems without storage behind them (proc, sysfs,
// cgroup ..., and the card checker's view of a card's parts,
// "fuse.vorlix-image"). Changes of the table are announced by changed() on
// the thread that called StartWatching(); the receiver reads Entries() again.
// Reading the table never touches a mounted file system.
//
// Space() and IsWritable() ask the file system at each call and block as
// long as it takes to answer, which a file system that stopped answering
// makes forever: never on the GUI thread. Ask() puts the questions to the
// file system away from the calling thread, with a bound. A question belongs
// to the mount it was asked about (its id, device and mount point): the
// kernel gives the id of a mount that went to the next one at once, so a
// question whose mount has left the table (as changed() finds it) is
// forgotten, and its answer, should one come, is dropped.
class PLATFORM_EXPORT VolumeTable : public QObject
{
    Q_OBJECT
public:
    enum class VolumeKind { Local, Network, Optical, Virtual };

    // Questions being asked at once within their bound, per table; more
    // wait and are asked as soon as one answers, passes its bound or is
    // forgotten.
    static constexpr int kMaxAsking = 16;
    // Questions past their bound or forgotten whose child process still
    // waits on its file system (Stuck()): while there are this many, no new
    // question is asked until one of them ends. Questions are asked one at
    // a time per file system, so this many children are stuck only in as
    // many file systems that do not answer; any number of mounts of fewer
    // such file systems (or of mounts that lead to them) keeps no new
    // mount from being asked.
    static constexpr int kMaxStuck = 48;

    struct Timings
    {
        // How long Ask() waits for a file system before it reports overdue();
        // also how long a question that could not be asked (no process or
        // thread to ask it) waits before it is asked again.
        std::chrono::milliseconds answerBound{2000};
        // Not a time: the number of stuck questions that keeps new ones
        // waiting (kMaxStuck; smaller in tests).
        int maxStuck = kMaxStuck;
    };

    using Factory = std::function<std::shared_ptr<VolumeTable>()>;
    // The machine's table, or what SetFactory() installed (tests use a fake).
    static std::shared_ptr<VolumeTable> Create();
    static Factory SetFactory(Factory factory);

    explicit VolumeTable(QObject* parent = nullptr);
    explicit VolumeTable(Timings timings, QObject* parent = nullptr);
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

    // Asks the file system mounted at the entry for its space and for the
    // given paths below its mount point ("" is the mount point itself),
    // without waiting: a child process asks, and a thread of its own waits
    // for it; answered() brings the answer on this object's thread. One
    // question at a time passes through a file system: the mount's own, and
    // that of each mount below the mount point on the way to a path (as the
    // table lists them when the question is asked); a question that would
    // pass through the file system of a question out waits until that one
    // has ended (answered, or its child gone). When no
    // answer came within the bound (counted from this call, also while the
    // question waits for its turn), overdue() comes instead, and answered()
    // still follows if the file system answers later. A question that
    // could not be asked (no child process or thread, or a child that ended
    // without an answer) counts as unanswered and is asked again later,
    // never on this thread. False when nothing was asked: the same mount's
    // question is still out (one at a time per mount), or the table cannot
    // take questions. A question of another mount under the same id is
    // forgotten. Nothing waits for a question that is out, neither here nor
    // when the table or the program ends. (A process with a thread stuck in
    // a file system cannot end before the file system lets that thread go:
    // so the asking is done by a child holding none of the program's
    // descriptors, killed when the program ends, and the program's thread
    // only waits on a pipe.)
    virtual bool Ask(const VolumeEntry& entry, const QStringList& paths);
    // Whether the mount's question is out (asked, no answer yet).
    virtual bool IsAsking(int id) const;
    // Child processes still waiting on file systems for questions past
    // their bound or forgotten.
    int Stuck() const;
    // How many of them keep new questions waiting (Timings::maxStuck).
    int MaxStuck() const { return iTimings.maxStuck; }
    // The asking itself, on the calling thread: blocks as long as the file
    // system takes to answer.
    static VolumeAnswer AskNow(const QString& mountPoint, const QStringList& paths);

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
    // The answer to Ask() for the mount with that id.
    void answered(int id, const Platform::VolumeAnswer& answer);
    // No answer to Ask() within the bound.
    void overdue(int id);

private:
    struct Asking;
    void CollectAnswers();
    void OnBound(int id, quint64 serial);
    bool UseChannel();
    // Starts the waiting questions there is room for.
    void AskWaiting();
    // Forgets the question of the mount id; its child is still reaped.
    void Forget(int id);
    // Forgets the questions of mounts the table no longer lists.
    void ForgetGone();
    // The file systems ("major:minor") a question about the entry passes
    // through on the way to the paths (see Ask()).
    std::vector<std::string> FileSystemsOnTheWay(const VolumeEntry& entry, const QStringList& paths) const;

    Timings iTimings;
    std::unique_ptr<Asking> iAsking;
};

} // namespace Platform

Q_DECLARE_METATYPE(Platform::VolumeAnswer)
