// The mountinfo parser, the kinds of file systems and the Linux volume table
// (read from files, and watched in a private mount namespace).
#include "MountInfoVolumeTable.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using Platform::MountInfoVolumeTable;
using Platform::VolumeEntry;
using Platform::VolumeTable;

namespace {

using namespace std::chrono_literals;

// The argument that makes this program ask a folder's file system under a
// limit on its processes (AskUnderProcessLimit), and what it then exits
// with when it cannot be arranged.
const char kAskUnderProcessLimit[] = "--ask-under-process-limit";
// Differs from the codes 1 to 4 that report a failed check, so that the test starting this process
// can turn it into a skip instead of a failure.
constexpr int kCannotLimit = 77;
// A user with no processes on this machine, whose processes can be limited.
constexpr uid_t kLimitedUser = 4077;

// Becomes kLimitedUser, limits its processes and threads to the ones it has
// and one thread more, so that a thread can start but no process, and asks
// the file system of aFolder: the question counts as unanswered (nothing
// answers it, neither a child nor the asking thread itself) until the limit
// goes, then it is asked again and answered. Exits 0 when so, kCannotLimit
// when the limit cannot be arranged, another code with a reason otherwise.
int AskUnderProcessLimit(int argc, char** argv)
{
    // The table's signals arrive through an event loop, which the spies' wait() calls below run;
    // that needs an application object.
    QCoreApplication application(argc, argv);
    // The order matters: once setuid() has given up root, the process may no longer change its
    // groups. Leaving root is also what makes the limit bite, as the kernel does not hold root to
    // RLIMIT_NPROC.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kLimitedUser) != 0 || ::setuid(kLimitedUser) != 0) {
        std::perror("cannot become an ordinary user");
        return kCannotLimit;
    }
    // /proc/self/task has one folder for each thread of this process. The kernel counts threads,
    // not just processes, against the user's limit, so this is the number already used up.
    const rlim_t tasks
        = rlim_t(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    struct rlimit unlimited;
    // With one task the soft limit becomes 2, and the hard limit must be at least 3, or lifting
    // the limit later would make no room for a child process. An unlimited hard limit is the
    // largest rlim_t and passes.
    if (::getrlimit(RLIMIT_NPROC, &unlimited) != 0 || unlimited.rlim_max <= tasks + 1) {
        std::perror("no room for a limit on processes");
        return kCannotLimit;
    }
    struct rlimit limited = unlimited;
    // Only the soft limit is lowered. An ordinary user can raise it again up to the hard limit,
    // but could never raise a lowered hard limit.
    limited.rlim_cur = tasks + 1;
    if (::setrlimit(RLIMIT_NPROC, &limited) != 0) {
        std::perror("cannot limit the processes");
        return kCannotLimit;
    }

    MountInfoVolumeTable table(QStringLiteral("/proc/self/mountinfo"), VolumeTable::Timings{300ms});
    QSignalSpy answered(&table, &VolumeTable::answered);
    QSignalSpy overdue(&table, &VolumeTable::overdue);
    VolumeEntry entry;
    entry.id = 7;
    entry.mountPoint = QString::fromLocal8Bit(argv[2]);
    // The null path stands for the mount point itself; the answer is looked up under the same key
    // below.
    if (!table.Ask(entry, {QString()})) {
        std::fprintf(stderr, "the question was not taken\n");
        return 1;
    }
    // The result of the wait is not used: the two spies tell more. An answer is looked for first,
    // so that a question wrongly answered under the limit exits with 2 and not with the code for a
    // missing overdue signal.
    overdue.wait(5000);
    if (!answered.isEmpty()) {
        std::fprintf(stderr, "answered without a child process\n");
        return 2;
    }
    if (overdue.isEmpty()) {
        std::fprintf(stderr, "the question did not pass its bound\n");
        return 1;
    }
    // The limit goes first, then the wait starts. Ask() is not called a second time here: the
    // table has to repeat the question by itself within the 10 seconds.
    if (::setrlimit(RLIMIT_NPROC, &unlimited) != 0 || !answered.wait(10000)) {
        std::fprintf(stderr, "not asked again once processes could be started\n");
        return 3;
    }
    if (!answered.at(0).at(1).value<Platform::VolumeAnswer>().files.value(QString()).exists) {
        std::fprintf(stderr, "the answer does not say that the folder is there\n");
        return 4;
    }
    return 0;
}

} // namespace

// A slot ending in _data fills the rows for the slot of the same name, which runs once per row. Qt
// Test runs the slots in the order they are declared: the one that moves the process into its own
// mount namespace stands last, so in a full run the others are done before it.
class tst_VolumeTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesMountInfoLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QString>("fsType");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("readOnly");

        // The fields are mount id 36, parent 35, device 98:0, root, mount point and mount options;
        // after the lone dash come type, source and the file system's own options.
        QTest::newRow("plain") << QByteArray("36 35 98:0 / /media/card rw,noatime - vfat /dev/sdb1 rw,fmask=0022")
                               << true << 36 << "/media/card" << "vfat" << "/dev/sdb1" << false;
        // Any number of optional fields may stand before the dash, here two, so the type has to be
        // found from the dash and not at a fixed position.
        QTest::newRow("optional fields") << QByteArray("40 1 8:1 / /boot ro,relatime shared:7 master:1 - ext4 /dev/sda1 ro")
                                         << true << 40 << "/boot" << "ext4" << "/dev/sda1" << true;
        // The doubled backslash puts the four characters \040 into the line, as the kernel writes
        // them: octal 40 is 32, a blank, and octal 011 is 9, a tab.
        QTest::newRow("escaped blank and tab") << QByteArray("41 1 8:2 / /media/My\\040Card\\011x rw - vfat /dev/sdc1 rw")
                                               << true << 41 << "/media/My Card\tx" << "vfat" << "/dev/sdc1" << false;
        // UTF-8 names stay intact, also when the kernel escapes their bytes.
        QTest::newRow("utf-8") << QByteArray("42 1 8:3 / /media/K\xc3\xa4rtchen rw - vfat /dev/sdd1 rw")
                               << true << 42 << QString::fromUtf8("/media/K\xc3\xa4rtchen") << "vfat" << "/dev/sdd1" << false;
        // Octal 303 and 244 are the bytes C3 and A4, together one letter. The escapes must be
        // undone on the bytes before UTF-8 is decoded; one character per escape would give two
        // wrong letters.
        QTest::newRow("utf-8 escaped") << QByteArray("43 1 8:3 / /media/\\303\\244\\040b rw - vfat /dev/sdd2 rw")
                                       << true << 43 << QString::fromUtf8("/media/\xc3\xa4 b") << "vfat" << "/dev/sdd2" << false;
        // Octal 134 is 92, the backslash itself, which the kernel escapes so that it cannot be
        // taken for the start of another escape.
        QTest::newRow("backslash") << QByteArray("44 1 8:3 / /media/a\\134b rw - vfat /dev/sdd3 rw")
                                   << true << 44 << "/media/a\\b" << "vfat" << "/dev/sdd3" << false;
        // In the rows that do not parse, the values after the false are only fillers: the test
        // returns before it reads them.
        QTest::newRow("no separator") << QByteArray("45 1 8:3 / /media/x rw vfat /dev/sdd4 rw") << false << 0 << "" << "" << "" << false;
        // The dash is the fifth field, where the mount point belongs, so finding a dash is not
        // enough for a line to parse.
        QTest::newRow("separator too early") << QByteArray("46 1 8:3 / - vfat /dev/x rw") << false << 0 << "" << "" << "" << false;
        QTest::newRow("no source") << QByteArray("47 1 8:3 / /media/x rw - vfat") << false << 0 << "" << "" << "" << false;
        QTest::newRow("id not a number") << QByteArray("x 1 8:3 / /media/x rw - vfat /dev/y rw") << false << 0 << "" << "" << "" << false;
        QTest::newRow("relative mount point") << QByteArray("48 1 8:3 / media rw - vfat /dev/y rw") << false << 0 << "" << "" << "" << false;
        QTest::newRow("garbage") << QByteArray("\x01\x02 - - - -") << false << 0 << "" << "" << "" << false;
    }
    void parsesMountInfoLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, parses);
        const auto entry = VolumeTable::ParseMountInfoLine(line);
        // A mismatch leaves the test here, so the entry is only dereferenced below when it holds a
        // value.
        QCOMPARE(entry.has_value(), parses);
        if (!parses)
            return;
        QTEST(entry->id, "id");
        QTEST(entry->mountPoint, "mountPoint");
        QTEST(entry->fsType, "fsType");
        QTEST(entry->source, "source");
        QTEST(entry->readOnly, "readOnly");
    }

    void readsDeviceAndRoot()
    {
        // A bind mount of a subfolder has that folder as its root field instead of "/". Escapes
        // are undone in this field too, not only in the mount point.
        const auto entry = VolumeTable::ParseMountInfoLine("50 1 8:17 /sub\\040dir /mnt/bind rw - vfat /dev/sdb1 rw");
        QVERIFY(entry.has_value());
        QCOMPARE(entry->device, QStringLiteral("8:17"));
        QCOMPARE(entry->root, QStringLiteral("/sub dir"));
    }

    void badLinesAreSkippedAndCounted()
    {
        // Four lines give two entries and one bad line: the empty line is neither, and the last
        // line counts although nothing ends it.
        const QByteArray text = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                "this line does not parse\n"
                                "\n"
                                "2 1 8:17 / /media/card rw - vfat /dev/sdb1 rw"; // no final newline
        // Starts at a value no count can have, so a parser that leaves it unwritten fails the
        // comparison with 1.
        int bad = -1;
        const QVector<VolumeEntry> entries = VolumeTable::ParseMountInfo(text, &bad);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(bad, 1);
        QCOMPARE(entries[1].mountPoint, QStringLiteral("/media/card"));
    }

    void sortsFileSystemsIntoKinds_data()
    {
        QTest::addColumn<QString>("fsType");
        QTest::addColumn<QString>("source");
        // Held as an int, and the test casts the result likewise, because QTEST compares two
        // values of the same type.
        QTest::addColumn<int>("kind");
        using K = VolumeTable::VolumeKind;
        QTest::newRow("vfat") << "vfat" << "/dev/sdb1" << int(K::Local);
        QTest::newRow("tmpfs") << "tmpfs" << "tmpfs" << int(K::Local);
        QTest::newRow("nfs4") << "nfs4" << "server:/export" << int(K::Network);
        QTest::newRow("cifs") << "cifs" << "//server/share" << int(K::Network);
        QTest::newRow("sshfs") << "fuse.sshfs" << "me@host:" << int(K::Network);
        QTest::newRow("iso9660") << "iso9660" << "/dev/sr0" << int(K::Optical);
        QTest::newRow("udf on sr") << "udf" << "/dev/sr1" << int(K::Optical);
        // The source outweighs the type here: the same vfat on /dev/sdb1 is Local in the first
        // row.
        QTest::newRow("anything on sr") << "vfat" << "/dev/sr0" << int(K::Optical);
        QTest::newRow("proc") << "proc" << "proc" << int(K::Virtual);
        QTest::newRow("cgroup2") << "cgroup2" << "cgroup2" << int(K::Virtual);
        // An exception to the rule for FUSE types in the rows below: by its type alone this one
        // would be taken for a share.
        QTest::newRow("card checker's view") << "fuse.vorlix-image" << "vorlix-image" << int(K::Virtual);
        // User-space file systems are shares, whatever their source says;
        // a FUSE driver of a block device (NTFS, exFAT) mounts a device.
        QTest::newRow("FUSE share") << "fuse.slowshare" << "slowshare" << int(K::Network);
        QTest::newRow("FUSE share naming a device") << "fuse.anything" << "/dev/sdb1" << int(K::Network);
        QTest::newRow("FUSE without subtype") << "fuse" << "share" << int(K::Network);
        QTest::newRow("FUSE on a block device") << "fuseblk" << "/dev/sdb1" << int(K::Local);
        QTest::newRow("exfat") << "exfat" << "/dev/sdb1" << int(K::Local);
        QTest::newRow("ntfs3") << "ntfs3" << "/dev/sdb1" << int(K::Local);
    }
    void sortsFileSystemsIntoKinds()
    {
        QFETCH(QString, fsType);
        QFETCH(QString, source);
        VolumeEntry entry;
        entry.fsType = fsType;
        entry.source = source;
        QTEST(int(VolumeTable::Kind(entry)), "kind");
    }

    void findsTheMountHoldingAPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("index");
        QTest::newRow("root") << "/etc/passwd" << 0;
        QTest::newRow("mount point itself") << "/media/card" << 1;
        QTest::newRow("inside") << "/media/card/VORLIX.000" << 1;
        // The path starts with the characters of "/media/card", but the next one is no slash, so
        // only the root mount holds it.
        QTest::newRow("name prefix is no parent") << "/media/card2/x" << 0;
        // Entries 2 and 3 have the same mount point. The later one covers the earlier, so index 3
        // is expected.
        QTest::newRow("over-mount wins") << "/media/other/x" << 3;
        // Cleaned, this is /media/card/a; the path has to be cleaned before it is compared with
        // mount points.
        QTest::newRow("unclean path") << "/media/card/../card/./a" << 1;
        // An empty path lies in no mount, not even in the root that holds every absolute path.
        QTest::newRow("empty") << "" << -1;
    }
    void findsTheMountHoldingAPath()
    {
        QFETCH(QString, path);
        QVector<VolumeEntry> entries(4);
        entries[0].mountPoint = QStringLiteral("/");
        entries[1].mountPoint = QStringLiteral("/media/card");
        entries[2].mountPoint = QStringLiteral("/media/other");
        entries[3].mountPoint = QStringLiteral("/media/other");
        QTEST(VolumeTable::IndexOfMountHolding(entries, path), "index");
    }

    void readsATableFromAFile()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("mountinfo")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                   "broken\n"
                   "22 21 8:17 / /media/card rw - vfat /dev/sdb1 rw\n");
        // Closing writes out the buffered text; the table opens the file by name and could
        // otherwise find it empty.
        file.close();
        MountInfoVolumeTable table(file.fileName());
        const auto entries = table.Entries();
        QVERIFY(entries.has_value());
        QCOMPARE(entries->size(), 2);
        // Read after Entries(), whose pass over the file met the one line that does not parse.
        QCOMPARE(table.BadLines(), 1);
        // A file that cannot be read gives no value instead of an empty list, so a caller can tell
        // it from a table without mounts.
        QVERIFY(!MountInfoVolumeTable(dir.filePath(QStringLiteral("missing"))).Entries().has_value());
    }

    void spaceAndWriteProtectionOfRealFolders()
    {
        QTemporaryDir dir;
        MountInfoVolumeTable table;
        const auto space = table.Space(dir.path());
        QVERIFY(space.has_value());
        QVERIFY(space->totalBytes > 0);
        QVERIFY(space->blockSize > 0);
        QVERIFY(space->freeBytes <= space->totalBytes);
        QVERIFY(!table.Space(dir.filePath(QStringLiteral("missing"))).has_value());

        QVERIFY(table.IsWritable(dir.path()));
        // No write bit for anybody: locked, even for root.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
        QVERIFY(!table.IsWritable(dir.path()));
        // With the folder writable again, the missing entry below is refused because it is absent
        // and not because its parent is locked.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(!table.IsWritable(dir.filePath(QStringLiteral("missing"))));
    }

    // Ask() answers on this thread, later, from the folder's file system;
    // one question per mount at a time. (A file system that does not answer:
    // tst_StalledVolumes.)
    void asksAFileSystemOffTheCallingThread()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("loopdir")));
        for (const char* name : {"VORLIX.000", "loopdir/loopback.ex3", "locked"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::ReadGroup));
        VolumeEntry entry;
        entry.id = 7;
        entry.mountPoint = dir.path();
        // Paths are relative to the mount point, and the null string means the mount point itself.
        // The list covers a folder, files at two depths, a file without write permission and a
        // name that does not exist.
        const QStringList paths{QString(),
                                QStringLiteral("VORLIX.000"),
                                QStringLiteral("loopdir/loopback.ex3"),
                                QStringLiteral("locked"),
                                QStringLiteral("loopdir"),
                                QStringLiteral("missing")};

        MountInfoVolumeTable table;
        QSignalSpy answered(&table, &VolumeTable::answered);
        // Ask() only takes the question. Until the answer is delivered, mount 7 counts as being
        // asked and a second question for it is refused.
        QVERIFY(table.Ask(entry, paths));
        QVERIFY(table.IsAsking(7));
        QVERIFY(!table.Ask(entry, paths));
        // Nothing can have been delivered yet, as this thread has not run its event loop since the
        // question; the wait below runs it.
        QVERIFY(answered.isEmpty());
        QVERIFY(answered.wait(5000));
        QVERIFY(!table.IsAsking(7));
        QCOMPARE(answered.at(0).at(0).toInt(), 7);
        const auto answer = answered.at(0).at(1).value<Platform::VolumeAnswer>();
        QVERIFY(answer.space.has_value());
        // The total is compared and not the free space, which other programs may change between
        // the two calls.
        QCOMPARE(answer.space->totalBytes, table.Space(dir.path())->totalBytes);
        // The missing path has an entry as well: absence is reported, not left out.
        QCOMPARE(answer.files.size(), paths.size());
        const auto states = [&answer](const QString& aPath) {
            const Platform::VolumeFileAnswer f = answer.files.value(aPath);
            return QVector<bool>{f.exists, f.isFile, f.isFolder, f.writable};
        };
        QCOMPARE(states(QString()), (QVector<bool>{true, false, true, true}));
        QCOMPARE(states(QStringLiteral("VORLIX.000")), (QVector<bool>{true, true, false, true}));
        QCOMPARE(states(QStringLiteral("loopdir/loopback.ex3")), (QVector<bool>{true, true, false, true}));
        // No write bit: not writable, even for root.
        QCOMPARE(states(QStringLiteral("locked")), (QVector<bool>{true, true, false, false}));
        QCOMPARE(states(QStringLiteral("loopdir")), (QVector<bool>{true, false, true, true}));
        QCOMPARE(states(QStringLiteral("missing")), (QVector<bool>{false, false, false, false}));
        // The same answers as asked on this thread.
        const Platform::VolumeAnswer now = VolumeTable::AskNow(dir.path(), paths);
        for (const QString& path : paths)
            QCOMPARE(now.files.value(path).writable, answer.files.value(path).writable);

        // A mount point that is gone answers that nothing is there.
        entry.id = 8;
        entry.mountPoint = dir.filePath(QStringLiteral("gone"));
        QVERIFY(table.Ask(entry, {QString()}));
        QVERIFY(answered.wait(5000));
        // The spy was not cleared, so the second answer is at index 1; its arguments are again the
        // mount's id and the answer.
        const auto gone = answered.at(1).at(1).value<Platform::VolumeAnswer>();
        QVERIFY(!gone.space.has_value());
        QVERIFY(!gone.files.value(QString()).exists);
    }

    // Questions are answered while the program starts and ends threads. A
    // memory checker's runtime notes each thread under a lock, which the
    // child process must not wait for: taken by another thread at the fork,
    // it is never given back in the child.
    void asksWhileThreadsComeAndGo()
    {
        QTemporaryDir dir;
        VolumeEntry entry;
        entry.id = 7;
        entry.mountPoint = dir.path();
        // Shared by two threads, so it is atomic: a plain bool read in the loop while written here
        // would be a data race.
        std::atomic<bool> done{false};
        std::thread churn([&done] {
            while (!done)
                std::thread([] {}).join();
        });
        // QVERIFY returns from the test when it fails, and destroying a thread that was not joined
        // ends the program. The guard joins on every way out. Declared before the table, it is
        // destroyed after it, so threads keep coming and going until the table is gone.
        const auto stop = qScopeGuard([&done, &churn] {
            done = true;
            churn.join();
        });
        MountInfoVolumeTable table;
        QSignalSpy answered(&table, &VolumeTable::answered);
        // A fork meets a held lock only by chance, hence the many rounds.
        for (int i = 0; i < 200; ++i) {
            // The same mount is asked each round, so this also shows that a question is over once
            // its answer has been delivered.
            QVERIFY(table.Ask(entry, {QString()}));
            QVERIFY2(answered.wait(10000), qPrintable(QStringLiteral("no answer to question %1").arg(i)));
        }
    }

    // When no child process can be started to ask (a limit on the user's
    // processes), the question is not asked on a thread of this process:
    // it counts as unanswered, passes its bound and is asked again later.
    void aQuestionWithoutAChildProcessIsAskedAgainLater()
    {
        if (::geteuid() != 0)
            QSKIP("limiting the processes of a user of its own needs root (to become that user)");
        QTemporaryDir dir;
        // QTemporaryDir makes a folder that only its owner, here root, can enter. The limited user
        // falls under "other" and needs to read and enter it.
        QVERIFY(QFile::setPermissions(
            dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        // Runs in a process of its own because giving up root cannot be undone, and the tests
        // after this one would lose their rights.
        QProcess limited;
        limited.start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(kAskUnderProcessLimit), dir.path()});
        // Longer than the waits of 5 and 10 seconds in the child together, so a failing child can
        // still report its own reason.
        QVERIFY(limited.waitForFinished(30000));
        const QByteArray errors = limited.readAllStandardError();
        if (limited.exitCode() == kCannotLimit)
            QSKIP(qPrintable(QStringLiteral("no limit on processes here: ") + QString::fromLocal8Bit(errors)));
        // Checked before the exit code is judged, since the code means nothing after a crash.
        QCOMPARE(limited.exitStatus(), QProcess::NormalExit);
        QVERIFY2(limited.exitCode() == 0, errors.constData());
    }

    // Mounts in a private mount namespace: the machine's table is untouched
    // and the namespace ends with the test program.
    void watchesRealMountsAndUnmounts()
    {
        if (::unshare(CLONE_NEWNS) != 0)
            QSKIP("mount namespaces are not permitted here (unshare refused)");
        // Without a private root the test's mounts would reach the machine.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("the root folder cannot be made a private mount here (it is no mount point)");
        QTemporaryDir dir;
        // The umlaut and the blanks make the kernel's own escapes part of the test: it writes each
        // blank as \040.
        const QString point = dir.filePath(QString::fromUtf8("K\xc3\xa4rtchen mit Leerzeichen"));
        QVERIFY(QDir().mkpath(point));

        MountInfoVolumeTable table;
        // Watching starts before the mount, or the change would already be past and no signal
        // would come.
        QVERIFY(table.StartWatching());
        QSignalSpy changed(&table, &VolumeTable::changed);
        QVERIFY(::mount("rdtest", QFile::encodeName(point).constData(), "tmpfs", MS_RDONLY, "size=1m") == 0);
        QVERIFY(changed.wait(5000));

        auto entries = table.Entries();
        QVERIFY(entries.has_value());
        // The file x need not exist, as the lookup only compares paths. Without the new mount the
        // index would be that of the mount holding the temporary folder, which the comparison of
        // mount points below would show.
        const int index = VolumeTable::IndexOfMountHolding(*entries, point + QStringLiteral("/x"));
        QVERIFY(index >= 0);
        QCOMPARE(entries->at(index).mountPoint, point);
        QCOMPARE(entries->at(index).fsType, QStringLiteral("tmpfs"));
        QCOMPARE(entries->at(index).source, QStringLiteral("rdtest"));
        QVERIFY(entries->at(index).readOnly);
        // This runs with root's rights on a file system mounted with MS_RDONLY: the mount alone
        // has to make the folder unwritable.
        QVERIFY(!table.IsWritable(point));

        changed.clear();
        // Without flags the call fails when something still uses the mount, so this also shows
        // that the table keeps nothing open there.
        QVERIFY(::umount2(QFile::encodeName(point).constData(), 0) == 0);
        QVERIFY(changed.wait(5000));
        entries = table.Entries();
        QVERIFY(std::none_of(entries->cbegin(), entries->cend(), [&](const VolumeEntry& e) { return e.mountPoint == point; }));

        table.StopWatching();
        changed.clear();
        // The mount has to succeed, or the silence checked next would prove nothing.
        QVERIFY(::mount("rdtest", QFile::encodeName(point).constData(), "tmpfs", 0, "size=1m") == 0);
        QVERIFY(!changed.wait(200));
        ::umount2(QFile::encodeName(point).constData(), 0);
    }
};

int main(int argc, char** argv)
{
    // Decided before an application object exists, since AskUnderProcessLimit makes its own and
    // there may be only one. The count of 3 also guarantees the folder in argv[2]; any other
    // arguments go to Qt Test.
    if (argc == 3 && qstrcmp(argv[1], kAskUnderProcessLimit) == 0)
        return AskUnderProcessLimit(argc, argv);
    QCoreApplication application(argc, argv);
    tst_VolumeTable test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_VolumeTable.moc"
