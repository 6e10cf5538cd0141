// The package installer in the private root (tst_PackageInstaller.cpp sets
// it up), against what it cannot judge and what its caller passes on:
//
// - file systems whose answers about owners, modes and access control lists
//   are not the kernel's own: a bindfs --force-user view that shows another
//   user's folder as the caller's, a FUSE file system (the tests' stalling
//   file system, answering), ramfs (no access control lists) are refused,
//   naming the file system; a folder of the caller's on tmpfs is installed
//   from. An administrator's overlay (metacopy=off) at the package's folder
//   is refused by hand, naming it, before anything runs as root, whatever
//   lies below: the caller's own folder, another overlay with metacopy=on
//   over the other user's folder, the other user's folder through FUSE
//   shown as the caller's. With the caller's SHA-256 the bytes decide: the
//   caller's own package is installed, the other user's refused;
// - a package another user holds open for writing (opened while others
//   could write it, its mode then changed), or that another program opens
//   for writing while it is copied, is refused: the installer's read lease
//   says so; so is one truncated (by an open for reading, which breaks no
//   lease) or whose times are set while it is copied;
// - with the SHA-256 of the package the caller checked, only a copy of those
//   bytes is installed: another package's is refused; a malformed hash is a
//   usage error;
// - the resource limits a caller passes on through pkexec (a file size
//   below what apt writes, 12 open files) are raised, and the package is
//   installed with nothing left behind; a caller without the rights to raise
//   them is told which limit;
// - root's folder for the copies is made when it is missing (root's own, mode
//   0700) and refused when it is not that: a link to a folder of root's (into
//   which nothing is copied), a folder others may enter, the caller's
//   folder, a file.
#include "tst_PackageInstaller.h"

#include "StallingFileSystem.h"
#include "ZipFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
// A mount the test made, detached when the object goes.
class Mounted
{
public:
    explicit Mounted(const QString& aPath = QString())
        : iPath(aPath)
    {
    }
    ~Mounted()
    {
        if (!iPath.isEmpty())
            ::umount2(QFile::encodeName(iPath).constData(), MNT_DETACH);
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

private:
    QString iPath;
};

// The mount table's type of the file system at aPath.
QString MountType(const QString& aPath)
{
    QString type;
    for (const QByteArray& line : ReadAll(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const int dash = fields.indexOf("-");
        if (dash > 4 && fields.at(4) == QFile::encodeName(aPath) && dash + 1 < fields.size())
            type = QString::fromUtf8(fields.at(dash + 1));
    }
    return type;
}

// Whether the thread aThread of this process sleeps (waits in a call).
bool ThreadSleeps(pid_t aThread)
{
    const QByteArray line = ReadAll(QStringLiteral("/proc/self/task/%1/stat").arg(aThread));
    return line.mid(line.lastIndexOf(')') + 2, 1) == "S";
}
} // namespace

void tst_PackageInstaller::refusesWhatItCannotJudge_data()
{
    // The file system the package's folder is on, whether the installer gets
    // the SHA-256 of the caller's package (else it is run by hand), and the
    // exit code and the message (%1: the folder). The overlays are an
    // administrator's, mounted with metacopy=off over: the caller's own
    // folder; another overlay, with metacopy=on, over the other user's
    // folder, whose package the administrator made the caller's; the other
    // user's folder shown through FUSE as the caller's (bindfs
    // --force-user). The other user's package is the application's, with a
    // maintainer script.
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("a bindfs --force-user view of another user's folder")
        << "bindfs" << false << 9 << "is refused: the folder %1 is on a file system of the type fuse (from " + kOtherHome;
    QTest::newRow("a FUSE file system of the caller's") << "fuse" << false << 9
                                                         << "is refused: the folder %1 is on a file system of the type "
                                                            "fuse.rd-view";
    QTest::newRow("ramfs, which keeps no access control lists")
        << "ramfs" << false << 9 << "is refused: the folder %1 is on a file system of the type ramfs";
    QTest::newRow("tmpfs, whose permissions are the mode and access control lists") << "tmpfs" << false << 0 << QString();
    const QString overlay = QStringLiteral("is refused: the folder %1 is on a file system of the type overlay (from "
                                           "rd-installer-view), whose owners, modes and access control lists are the "
                                           "answers of its layers");
    const QString notChecked = QStringLiteral("is refused: it is not the package that Rovanta Dizidov downloaded and "
                                              "checked");
    QTest::newRow("an overlay of the caller's own folder, by hand") << "overlay" << false << 9 << overlay;
    QTest::newRow("an overlay of the caller's own folder, with the hash") << "overlay" << true << 0 << QString();
    QTest::newRow("an overlay over an overlay with metacopy of another user's folder, by hand")
        << "overlay over metacopy" << false << 9 << overlay;
    QTest::newRow("an overlay over an overlay with metacopy of another user's folder, with the hash")
        << "overlay over metacopy" << true << 9 << notChecked;
    QTest::newRow("an overlay over another user's FUSE view that shows the caller as owner, by hand")
        << "overlay over bindfs" << false << 9 << overlay;
    QTest::newRow("an overlay over another user's FUSE view that shows the caller as owner, with the hash")
        << "overlay over bindfs" << true << 9 << notChecked;
}

void tst_PackageInstaller::refusesWhatItCannotJudge()
{
    QFETCH(QString, fileSystem);
    QFETCH(bool, checked);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    const QString folder = kHome + QStringLiteral("/Updates/View.%1").arg(++iCase);
    QVERIFY(MakeFolder(folder, kCaller, 0700));
    const QString package = folder + QStringLiteral("/Update.deb");
    // The mounts the test made, detached in the reverse order.
    std::vector<std::unique_ptr<Mounted>> mounted;
    std::unique_ptr<StallingMount> fuse;
    QProcess bindfs;
    const bool bindfsView = fileSystem == QLatin1String("bindfs") || fileSystem == QLatin1String("overlay over bindfs");
    if (bindfsView
        && (!QFileInfo(QStringLiteral("/usr/bin/bindfs")).isExecutable() || !QFileInfo::exists(QStringLiteral("/dev/fuse"))))
        QSKIP("bindfs or /dev/fuse is missing here (bindfs: scripts/install-deps)");
    // The other user's own folder and package.
    const QString others = kOtherHome + QStringLiteral("/Shown.%1").arg(iCase);
    if (fileSystem == QLatin1String("bindfs") || fileSystem.startsWith(QLatin1String("overlay over"))) {
        QVERIFY(MakeFolder(others, kOther, 0755));
        QVERIFY(QFile::copy(fileSystem == QLatin1String("bindfs") ? iGood : iOthersOwn, others + QStringLiteral("/Update.deb")));
        QVERIFY(Own(others + QStringLiteral("/Update.deb"), kOther, 0644));
    }
    // Shows the other user's folder at aView as the caller's.
    const auto showAsCallers = [&bindfs, &others](const QString& aView) {
        bindfs.start(QStringLiteral("/usr/bin/bindfs"),
                     {QStringLiteral("-f"), QStringLiteral("--force-user=rd-installer-caller"),
                      QStringLiteral("--force-group=rd-installer-caller"), QStringLiteral("--perms=go-w"), others, aView});
        return bindfs.waitForStarted()
            && QTest::qWaitFor([&] { return MountType(aView) == QLatin1String("fuse") || bindfs.state() == QProcess::NotRunning; },
                               30000)
            && bindfs.state() != QProcess::NotRunning;
    };
    if (fileSystem == QLatin1String("bindfs")) {
        if (!showAsCallers(folder))
            QSKIP(qPrintable(QStringLiteral("bindfs cannot mount here: ") + QString::fromLocal8Bit(bindfs.readAll())));
        mounted.push_back(std::make_unique<Mounted>(folder));
        // The view is the attack: the package looks like the caller's.
        QCOMPARE(QFileInfo(package).ownerId(), uint(kCaller));
    } else if (fileSystem == QLatin1String("fuse")) {
        // The caller's own folder and package, shown through the file system.
        const QString backing = folder + QStringLiteral(".backing");
        QVERIFY(MakeFolder(backing, kCaller, 0700));
        QVERIFY(QFile::copy(iGood, backing + QStringLiteral("/Update.deb")));
        QVERIFY(Own(backing + QStringLiteral("/Update.deb"), kCaller, 0644));
        fuse = std::make_unique<StallingMount>(folder, iDir.filePath(QStringLiteral("view-control")), backing);
        const QString failed = fuse->Start({QStringLiteral("--type"), QStringLiteral("rd-view")});
        if (!failed.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the stalling file system cannot be mounted here (FUSE): ") + failed));
    } else if (fileSystem.startsWith(QLatin1String("overlay"))) {
        // The administrator's layers (on a memory file system: an overlay
        // over an overlay over the private root would stack too deep).
        const QString layers = kLayers + QStringLiteral("/Case.%1").arg(iCase);
        const QString lower = layers + QStringLiteral("/lower");
        for (const char* layer : {"lower", "upper", "work", "metacopy-upper", "metacopy-work"})
            QVERIFY(MakeFolder(layers + QLatin1Char('/') + QLatin1String(layer), 0, 0755));
        const auto mountOverlay = [&mounted](const QString& aLower, const QString& aUpper, const QString& aWork,
                                             const QString& aAt, const char* aMetacopy) {
            const QByteArray options = "lowerdir=" + QFile::encodeName(aLower) + ",upperdir=" + QFile::encodeName(aUpper)
                + ",workdir=" + QFile::encodeName(aWork) + ",metacopy=" + aMetacopy;
            if (::mount("rd-installer-view", QFile::encodeName(aAt).constData(), "overlay", 0, options.constData()) != 0)
                return qt_error_string(errno);
            mounted.push_back(std::make_unique<Mounted>(aAt));
            return QString();
        };
        if (fileSystem == QLatin1String("overlay")) {
            // The caller's own folder and package.
            QVERIFY(Own(lower, kCaller, 0700));
            QVERIFY(QFile::copy(iGood, lower + QStringLiteral("/Update.deb")));
            QVERIFY(Own(lower + QStringLiteral("/Update.deb"), kCaller, 0644));
        } else if (fileSystem == QLatin1String("overlay over metacopy")) {
            // The package's owner and mode copied up alone when the
            // administrator made it the caller's; its data stays the other
            // user's.
            const QString failed = mountOverlay(others, layers + QStringLiteral("/metacopy-upper"),
                                                layers + QStringLiteral("/metacopy-work"), lower, "on");
            if (!failed.isEmpty())
                QSKIP(qPrintable(QStringLiteral("no overlay with metacopy=on can be mounted here: ") + failed));
            QVERIFY(Own(lower + QStringLiteral("/Update.deb"), kCaller, 0644));
            if (::getxattr(QFile::encodeName(layers + QStringLiteral("/metacopy-upper/Update.deb")).constData(),
                           "trusted.overlay.metacopy", nullptr, 0)
                < 0)
                QSKIP("the overlay copied the package's data up with its owner (metacopy is not in effect here)");
        } else {
            if (!showAsCallers(lower))
                QSKIP(qPrintable(QStringLiteral("bindfs cannot mount here: ") + QString::fromLocal8Bit(bindfs.readAll())));
            mounted.push_back(std::make_unique<Mounted>(lower));
        }
        // The overlay at the package's folder, whose own layer is the
        // caller's folder.
        QVERIFY(Own(layers + QStringLiteral("/upper"), kCaller, 0700));
        const QString failed =
            mountOverlay(lower, layers + QStringLiteral("/upper"), layers + QStringLiteral("/work"), folder, "off");
        if (!failed.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no overlay can be mounted over that lower layer here: ") + failed));
        // What the installer sees: the caller's folder and package.
        QCOMPARE(QFileInfo(folder).ownerId(), uint(kCaller));
        QCOMPARE(QFileInfo(package).ownerId(), uint(kCaller));
        QCOMPARE(MountType(folder), QStringLiteral("overlay"));
    } else {
        const QByteArray options = fileSystem == QLatin1String("tmpfs") ? "size=8m,mode=0700,uid=4242,gid=4242" : "mode=0700";
        if (::mount("rd-installer-view", QFile::encodeName(folder).constData(), fileSystem.toLatin1().constData(), 0,
                    options.constData())
            != 0)
            QSKIP(qPrintable(QStringLiteral("no %1 can be mounted here: %2").arg(fileSystem, qt_error_string(errno))));
        mounted.push_back(std::make_unique<Mounted>(folder));
        QVERIFY(Own(folder, kCaller, 0700));
        QVERIFY(QFile::copy(iGood, package));
        QVERIFY(Own(package, kCaller, 0644));
    }

    QStringList arguments{package};
    if (checked)
        arguments.prepend(QStringLiteral("--sha256=")
                          + QString::fromLatin1(QCryptographicHash::hash(ReadAll(iGood), QCryptographicHash::Sha256).toHex()));
    const Ran ran = Install(arguments);
    while (!mounted.empty())
        mounted.pop_back();
    fuse.reset();
    if (bindfs.state() != QProcess::NotRunning) {
        bindfs.terminate();
        if (!bindfs.waitForFinished(10000)) {
            bindfs.kill();
            bindfs.waitForFinished(10000);
        }
    }
    QCOMPARE(ran.code, exitCode);
    if (exitCode == 0) {
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
        QCOMPARE(ReadAll(kScriptRan), QByteArray("0\n"));
    } else {
        QVERIFY2(ran.error.contains(QString(error).replace(QLatin1String("%1"), folder).toUtf8()), ran.error.constData());
        // No maintainer script of anybody's ran.
        NothingInstalled();
    }
}

void tst_PackageInstaller::refusesAPackageThatMayChange_data()
{
    // When another program opens the caller's package for writing: before
    // the installer runs (another user, while the package's mode let others
    // write it; the mode is the caller's own again when the installer
    // runs), or while the installer copies it; or when, while it is copied,
    // the package is truncated by an open(O_TRUNC) for reading (which breaks
    // no read lease) or its times are set.
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("error");
    QTest::newRow("another user holds it open for writing") << "before" << "another program holds it open for writing";
    QTest::newRow("another program opens it for writing while it is copied")
        << "copy" << "another program opened it for writing while it was copied";
    QTest::newRow("truncated by an open for reading while it is copied") << "truncate"
                                                                        << "it changed while it was copied (";
    QTest::newRow("its times set while it is copied") << "times" << "it changed while it was copied (";
}

void tst_PackageInstaller::refusesAPackageThatMayChange()
{
    QFETCH(QString, when);
    QFETCH(QString, error);
    // A folder of the caller's that others may reach, as a home of mode
    // 0755 is.
    const QString reachable = QStringLiteral("/home/rd-installer-reachable");
    QVERIFY(MakeFolder(reachable, kCaller, 0755));
    const QString folder = reachable + QStringLiteral("/Open.%1").arg(++iCase);
    QVERIFY(MakeFolder(folder, kCaller, 0755));
    const QString package = folder + QStringLiteral("/Update.deb");
    QByteArray seen;
    if (when == QLatin1String("before")) {
        QVERIFY(QFile::copy(iGood, package));
        QVERIFY(Own(package, kCaller, 0666));
        // The other user opens it while it may, and keeps it open.
        QProcess writer;
        writer.start(QStringLiteral("/usr/bin/setpriv"),
                     {QStringLiteral("--reuid=%1").arg(kOther), QStringLiteral("--regid=%1").arg(kOther),
                      QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                      QStringLiteral("exec 3>>\"$0\" && echo open && exec cat"), package});
        QVERIFY(writer.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += writer.readAllStandardOutput()).contains("open")
                                     || writer.state() == QProcess::NotRunning,
                                 30000);
        QCOMPARE(writer.state(), QProcess::Running);
        QVERIFY(Own(package, kCaller, 0644));
        QVERIFY(!OtherMayWrite(folder, package));
        const Ran ran = Install({package});
        writer.closeWriteChannel();
        QVERIFY(writer.waitForFinished(30000));
        QCOMPARE(ran.code, 9);
        seen = ran.error;
    } else {
        // Large enough for its copy to take a while (sparse: its copy is what
        // takes room); held still once its copy is seen, while a program of
        // the test's own opens the package for writing (which waits for the
        // installer to let go of its lease), or changes it without.
        {
            QFile file(package);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(256) << 20));
        }
        QVERIFY(Own(package, kCaller, 0644));
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(iProgram, {package});
        QVERIFY(process.waitForStarted());
        bool copying = false;
        QElapsedTimer clock;
        clock.start();
        while (!copying && process.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
            for (const QString& file : FilesIn(kCopies)) {
                if (file.endsWith(QLatin1String("/package.deb")) && QFileInfo(file).size() > 0) {
                    ::kill(pid_t(process.processId()), SIGSTOP);
                    copying = true;
                }
            }
        }
        QVERIFY2(copying, "no copy was seen");
        std::atomic<pid_t> opener{0};
        std::thread opening;
        if (when == QLatin1String("copy")) {
            opening = std::thread([&] {
                opener = pid_t(::gettid());
                const int fd = ::open(QFile::encodeName(package).constData(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            });
            QTRY_VERIFY(opener.load() != 0 && ThreadSleeps(opener.load()));
        } else if (when == QLatin1String("truncate")) {
            const int fd = ::open(QFile::encodeName(package).constData(), O_RDONLY | O_TRUNC | O_CLOEXEC);
            QVERIFY(fd >= 0);
            ::close(fd);
            QCOMPARE(QFileInfo(package).size(), qint64(0));
        } else {
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(package).constData(), nullptr, 0), 0);
        }
        ::kill(pid_t(process.processId()), SIGCONT);
        QVERIFY(process.waitForFinished(60000));
        if (opening.joinable())
            opening.join();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 9);
        seen = process.readAllStandardError();
    }
    QVERIFY2(seen.contains(package.toUtf8() + " is refused: " + error.toUtf8()), seen.constData());
    QCOMPARE(FilesIn(kCopies), QStringList());
    NothingInstalled();
}

void tst_PackageInstaller::installsOnlyTheBytesNamed_data()
{
    // The arguments before the package's path (%1: the SHA-256 of the
    // caller's package, %2: that of another package, %3: the first 63 digits
    // of the caller's), whether the path follows, and the exit code and the
    // message.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("path");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("the SHA-256 of the package's bytes") << QStringList{QStringLiteral("--sha256=%1")} << true << 0
                                                         << QString();
    QTest::newRow("the SHA-256 of another package's bytes")
        << QStringList{QStringLiteral("--sha256=%2")} << true << 9
        << "is refused: it is not the package that Rovanta Dizidov downloaded and checked (its SHA-256 is %1, not %2)";
    QTest::newRow("63 hexadecimal digits") << QStringList{QStringLiteral("--sha256=%3")} << true << 2
                                           << "usage: PackageInstaller [--watch-input] [--sha256=<64 hexadecimal digits>] <package path>";
    QTest::newRow("64 digits that are not all hexadecimal")
        << QStringList{QStringLiteral("--sha256=") + QString(63, QLatin1Char('0')) + QLatin1Char('g')} << true << 2
        << "usage:";
    QTest::newRow("a SHA-256 without a package") << QStringList{QStringLiteral("--sha256=%1")} << false << 2 << "usage:";
    QTest::newRow("another option") << QStringList{QStringLiteral("--force")} << true << 2 << "usage:";
}

void tst_PackageInstaller::installsOnlyTheBytesNamed()
{
    QFETCH(QStringList, options);
    QFETCH(bool, path);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    const QString package = CallersPackage(iGood, QStringLiteral("Named"));
    QVERIFY(!package.isEmpty());
    const QString own = QString::fromLatin1(QCryptographicHash::hash(ReadAll(iGood), QCryptographicHash::Sha256).toHex());
    const QString other = QString::fromLatin1(QCryptographicHash::hash(ReadAll(iOther), QCryptographicHash::Sha256).toHex());
    for (QString& option : options)
        option = option.replace(QLatin1String("%1"), own)
                     .replace(QLatin1String("%2"), other)
                     .replace(QLatin1String("%3"), own.left(63));
    const Ran ran = Install(path ? options + QStringList{package} : options);
    QCOMPARE(ran.code, exitCode);
    if (exitCode == 0) {
        QVERIFY2(ran.error.isEmpty(), ran.error.constData());
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    } else {
        QVERIFY2(ran.error.contains(QString(error).replace(QLatin1String("%1"), own).replace(QLatin1String("%2"), other).toUtf8()),
                 ran.error.constData());
        if (exitCode == 9)
            QVERIFY2(ran.error.startsWith(package.toUtf8() + " is refused"), ran.error.constData());
        NothingInstalled();
    }
}

void tst_PackageInstaller::limitsTheCallerPassesOn_data()
{
    // The limits prlimit sets before the installer starts (soft, or soft and
    // hard), and whether it runs as an ordinary user. An administrator may
    // raise a hard limit (CAP_SYS_RESOURCE): then the package is installed,
    // otherwise the limit is named.
    QTest::addColumn<QStringList>("limits");
    QTest::addColumn<bool>("ordinary");
    QTest::addColumn<QString>("named");
    QTest::newRow("files of at most 1 KiB") << QStringList{QStringLiteral("--fsize=1024:unlimited")} << false << QString();
    QTest::newRow("12 open files") << QStringList{QStringLiteral("--nofile=12:4096")} << false << QString();
    QTest::newRow("one second of processor time, 1 MiB of stack")
        << QStringList{QStringLiteral("--cpu=1:unlimited"), QStringLiteral("--stack=1048576:unlimited")} << false << QString();
    QTest::newRow("files of at most 1 KiB, the hard limit too")
        << QStringList{QStringLiteral("--fsize=1024")} << false
        << "the limit on the size of a file (RLIMIT_FSIZE) that the caller set, 1024, cannot be raised";
    QTest::newRow("12 open files, the hard limit too, for an ordinary user")
        << QStringList{QStringLiteral("--nofile=12")} << true
        << "the limit on the number of open files (RLIMIT_NOFILE) that the caller set, 12, cannot be raised";
}

void tst_PackageInstaller::limitsTheCallerPassesOn()
{
    QFETCH(QStringList, limits);
    QFETCH(bool, ordinary);
    QFETCH(QString, named);
    if (!QFileInfo(QStringLiteral("/usr/bin/prlimit")).isExecutable())
        QSKIP("prlimit is not installed (the package util-linux)");
    // Whether an administrator may raise a hard limit here.
    bool raises = false;
    for (const QByteArray& line : ReadAll(QStringLiteral("/proc/self/status")).split('\n')) {
        if (line.startsWith("CapEff:"))
            raises = (line.mid(7).trimmed().toULongLong(nullptr, 16) >> 24) & 1; // CAP_SYS_RESOURCE
    }
    const bool refused = !named.isEmpty() && (ordinary || !raises);
    const QString package = CallersPackage(iGood, QStringLiteral("Limited"));
    QVERIFY(!package.isEmpty());
    QStringList command = QStringList{QStringLiteral("/usr/bin/prlimit")} + limits + QStringList{iProgram, package};
    if (ordinary)
        command = QStringList{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=%1").arg(kOther),
                              QStringLiteral("--regid=%1").arg(kOther), QStringLiteral("--clear-groups")}
            + command;
    const Ran ran = Install(QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$@\""), QStringLiteral("sh")} + command);
    if (refused) {
        QCOMPARE(ran.code, 3);
        QVERIFY2(ran.error.contains(named.toUtf8()), ran.error.constData());
        NothingInstalled();
    } else {
        QCOMPARE(ran.code, 0);
        QVERIFY2(ran.error.isEmpty(), ran.error.constData());
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    }
    QCOMPARE(FilesIn(kCopies), QStringList());
}

void tst_PackageInstaller::refusesAForeignCopiesFolder_data()
{
    // What lies at root's folder for the copies, and the installer's exit
    // code and words.
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    const QString notRoots = kCopies + QStringLiteral(" is refused: it is not a folder of root's own that only root may "
                                                      "enter (its owner is uid %1, its mode %2, not root and 0700)");
    const QString notFolder = kCopies + QStringLiteral(" is refused: it is not a folder (a link or a file lies there)");
    QTest::newRow("nothing: it is made") << "missing" << 0 << QString();
    QTest::newRow("a link to a folder of root's") << "link" << 5 << notFolder;
    QTest::newRow("a folder others may enter") << "0755" << 5 << notRoots.arg(QStringLiteral("0"), QStringLiteral("0755"));
    QTest::newRow("the caller's folder") << "caller's" << 5 << notRoots.arg(QStringLiteral("4242"), QStringLiteral("0700"));
    QTest::newRow("a file") << "file" << 5 << notFolder;
}

void tst_PackageInstaller::refusesAForeignCopiesFolder()
{
    QFETCH(QString, what);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    const QString package = CallersPackage(iGood, QStringLiteral("Copies"));
    QVERIFY(!package.isEmpty());
    const QString target = QStringLiteral("/root/rd-installer-copies");
    QVERIFY(QDir(kCopies).removeRecursively() || QFile::remove(kCopies) || !QFileInfo::exists(kCopies));
    QVERIFY(!QFileInfo(kCopies).isSymLink() || QFile::remove(kCopies));
    QDir(target).removeRecursively();
    if (what == QLatin1String("link")) {
        QVERIFY(MakeFolder(target, 0, 0700));
        QVERIFY(QFile::link(target, kCopies));
    } else if (what == QLatin1String("0755")) {
        QVERIFY(MakeFolder(kCopies, 0, 0755));
    } else if (what == QLatin1String("caller's")) {
        QVERIFY(MakeFolder(kCopies, kCaller, 0700));
    } else if (what == QLatin1String("file")) {
        QVERIFY(ZipFixture::WriteFile(kCopies, QByteArray()));
    }

    const Ran ran = Install({package});
    QCOMPARE(ran.code, exitCode);
    if (exitCode == 0) {
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
        struct stat made = {};
        QCOMPARE(::lstat(QFile::encodeName(kCopies).constData(), &made), 0);
        QVERIFY(S_ISDIR(made.st_mode));
        QCOMPARE(uint(made.st_uid), 0u);
        QCOMPARE(uint(made.st_mode & 07777), 0700u);
        QCOMPARE(FilesIn(kCopies), QStringList());
    } else {
        QVERIFY2(ran.error.contains(error.toUtf8()), ran.error.constData());
        NothingInstalled();
        // Nothing was put where the link leads.
        if (what == QLatin1String("link"))
            QCOMPARE(FilesIn(target), QStringList());
    }
    // Root's folder as the other tests find it: made anew by the next run.
    if (QFileInfo(kCopies).isSymLink() || QFileInfo(kCopies).isFile())
        QVERIFY(QFile::remove(kCopies));
    else
        QVERIFY(QDir(kCopies).removeRecursively());
    QDir(target).removeRecursively();
}
