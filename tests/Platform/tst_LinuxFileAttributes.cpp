// The locked state of the Linux file attributes: read and changed on the
// entry itself (a link is never followed, a pipe never opened for reading, and
// neither is locked or unlocked), and an unlock that leaves the file
// unwritable fails.
#include "LinuxFileAttributes.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::IFileAttributes;
using Platform::LinuxFileAttributes;
using Kind = IFileAttributes::EntryKind;

// Builds real files, folders, links and pipes in a temporary folder, runs LinuxFileAttributes on
// them and checks the results against lstat modes. The data functions supply rows that say what to
// build and what to expect, and the test functions build each row's entry afresh. The entry kind
// is a column type, so it has to be a Qt metatype before QFETCH can read it back.
Q_DECLARE_METATYPE(IFileAttributes::EntryKind)

namespace
{
mode_t Mode(const QString& aPath)
{
    struct stat st;
    // The mask drops the file type bits, so -1 for a failed lstat cannot equal the mode of an
    // existing entry.
    return ::lstat(QFile::encodeName(aPath).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

bool MakeFile(const QString& aPath, mode_t aMode)
{
    QFile file(aPath);
    // The umask can take bits from a new file's mode, so chmod sets the exact one. The descriptor
    // is already open for writing, so a mode such as 0444 does not stop the buffered byte from
    // being written.
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1
           && ::chmod(QFile::encodeName(aPath).constData(), aMode) == 0;
}

// Sets or clears the immutable flag; false when the file system or the user
// cannot.
bool SetImmutable(const QString& aPath, bool aImmutable)
{
    // Reading is enough for the flag ioctls, and an immutable file could not be opened for writing
    // to clear its flag.
    const int fd = ::open(QFile::encodeName(aPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The file's other flags go back as they were read.
        flags = aImmutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}
} // namespace

class tst_LinuxFileAttributes : public QObject
{
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
    void unlockThatDoesNotTake_data();
    void unlockThatDoesNotTake();
};

void tst_LinuxFileAttributes::entries_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("changeable");

    QTest::newRow("locked file") << "file 0444" << Kind::RegularFile << true << true;
    QTest::newRow("writable file") << "file 0640" << Kind::RegularFile << false << true;
    QTest::newRow("locked folder") << "folder 0555" << Kind::Folder << true << true;
    QTest::newRow("link to a locked file") << "link file" << Kind::Other << false << false;
    QTest::newRow("link to a folder") << "link folder" << Kind::Other << false << false;
    QTest::newRow("pipe") << "pipe" << Kind::Other << false << false;
    // No branch of entries() matches this text, so nothing is created at the path.
    QTest::newRow("nothing") << "missing" << Kind::Missing << false << false;
}

// Each kind of entry: what it reads as, whether it can be locked and
// unlocked, and that nothing a link names changes.
void tst_LinuxFileAttributes::entries()
{
    QFETCH(QString, entry);
    QFETCH(Kind, kind);
    QFETCH(bool, locked);
    QFETCH(bool, changeable);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("entry"));
    const QString target = dir.filePath(QStringLiteral("target"));
    QVERIFY(MakeFile(target, 0444));
    QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("folder"))));
    // The text after "file " is the octal mode: "file 0640" gives 0640.
    if (entry.startsWith(QLatin1String("file ")))
        QVERIFY(MakeFile(path, mode_t(entry.mid(5).toUInt(nullptr, 8))));
    else if (entry == QLatin1String("folder 0555"))
        QVERIFY(QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), 0555) == 0);
    else if (entry == QLatin1String("link file"))
        QVERIFY(QFile::link(target, path));
    else if (entry == QLatin1String("link folder"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("folder")), path));
    else if (entry == QLatin1String("pipe"))
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0444) == 0);
    // Taken before any call, as the baseline for the last two checks. The target has no write bit,
    // so an unlock that followed the link would show here.
    const mode_t targetMode = Mode(target);
    const mode_t folderMode = Mode(dir.filePath(QStringLiteral("folder")));

    LinuxFileAttributes attributes;
    const IFileAttributes::LockState state = attributes.GetLockState(path);
    QCOMPARE(state.kind, kind);
    QCOMPARE(state.locked, locked);
    // Unlocking comes first, so the lock below starts from a writable entry in each changeable
    // row, also for 0444.
    QCOMPARE(attributes.SetLocked(path, false), changeable);
    if (changeable) {
        QVERIFY(Mode(path) & S_IWUSR);
        QVERIFY(!attributes.GetLockState(path).locked);
    }
    QCOMPARE(attributes.SetLocked(path, true), changeable);
    if (changeable) {
        // Locking must clear the write bits of owner, group and others, while the unlock check
        // above asks for the owner's only.
        QCOMPARE(Mode(path) & mode_t(0222), mode_t(0));
        QVERIFY(attributes.GetLockState(path).locked);
    }
    QCOMPARE(Mode(target), targetMode);
    QCOMPARE(Mode(dir.filePath(QStringLiteral("folder"))), folderMode);
}

void tst_LinuxFileAttributes::unlockThatDoesNotTake_data()
{
    QTest::addColumn<bool>("volume");
    QTest::newRow("immutable file") << false;
    // Last: it moves the test into a mount namespace of its own.
    QTest::newRow("read-only volume") << true;
}

// A file with its write bit that still cannot be written reads as locked,
// and unlocking it fails.
void tst_LinuxFileAttributes::unlockThatDoesNotTake()
{
    QFETCH(bool, volume);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part"));
    QVERIFY(MakeFile(path, 0644));
    const QByteArray folder = QFile::encodeName(dir.path());
    if (volume) {
        if (::unshare(CLONE_NEWNS) != 0)
            QSKIP("mount namespaces are not permitted here (unshare refused)");
        // Without private propagation, the mounts below could spread to the namespace the process
        // came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("the root folder cannot be made a private mount here (it is no mount point)");
        // Binding the folder onto itself makes it a mount point, so the remount can make it
        // read-only without touching the rest of the file system.
        if (::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("bind mounts are not permitted here");
        QVERIFY(::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
    } else if (!SetImmutable(path, true)) {
        QSKIP("this file system, or this user, cannot make a file immutable");
    }

    LinuxFileAttributes attributes;
    const bool lockedBefore = attributes.GetLockState(path).locked;
    const bool unlocked = attributes.SetLocked(path, false);
    // Undone before the checks, because a failing QVERIFY returns at once and the temporary folder
    // could then not be removed.
    if (volume)
        ::umount2(folder.constData(), MNT_DETACH);
    else
        SetImmutable(path, false);
    QVERIFY(lockedBefore);
    QVERIFY(!unlocked);
    // The failed unlock must leave the mode as it was.
    QCOMPARE(Mode(path), mode_t(0644));
}

QTEST_GUILESS_MAIN(tst_LinuxFileAttributes)
#include "tst_LinuxFileAttributes.moc"
