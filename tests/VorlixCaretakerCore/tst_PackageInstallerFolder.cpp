// Root's folder for the installer's copies in the private root
// (tst_PackageInstaller.cpp sets it up): what a later run removes of what
// killed runs left there, and what it leaves. A file system mounted in an old
// run folder (a tmpfs; a bind mount of a folder on /var/lib's own file
// system, whose device is the same), on the run folder itself or deeper in
// it, keeps every file it holds: the folder it is mounted on and the folders
// that hold it stay, and the run says so at once, naming that folder. Every
// other leftover is removed, folders 20 levels deep included. Once the file
// system is unmounted, the next run removes what stayed. A job's leftover
// folder (flock, which held it, ended from outside) stays while another
// program holds the package database: the apt or dpkg that job started may
// still read the copy there.
#include "tst_PackageInstaller.h"

#include "DatabaseHolder.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <cerrno>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {
// A mount the test made, detached when the object goes (or Detach()).
class LeftoverMount
{
public:
    explicit LeftoverMount(const QString& aPath)
        : iPath(QFile::encodeName(aPath))
    {
    }
    ~LeftoverMount() { Detach(); }
    LeftoverMount(const LeftoverMount&) = delete;
    LeftoverMount& operator=(const LeftoverMount&) = delete;
    // Empty, or why the mount was refused (errno's text).
    QString Mount(const char* aSource, const char* aType, unsigned long aFlags)
    {
        if (::mount(aSource, iPath.constData(), aType, aFlags, nullptr) != 0)
            return qt_error_string(errno);
        iMounted = true;
        return QString();
    }
    bool Detach()
    {
        const bool detached = !iMounted || ::umount2(iPath.constData(), MNT_DETACH) == 0;
        iMounted = false;
        return detached;
    }

private:
    QByteArray iPath;
    bool iMounted = false;
};

// A chain of aDepth folders in aTop, a file in the last one.
bool MakeChain(const QString& aTop, int aDepth)
{
    QString folder = aTop;
    for (int i = 1; i <= aDepth; ++i)
        folder += QStringLiteral("/level-%1").arg(i);
    return ZipFixture::WriteFile(folder + QStringLiteral("/output"), "left");
}

dev_t DeviceOf(const QString& aPath)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(aPath).constData(), &info) == 0 ? info.st_dev : dev_t(0);
}
} // namespace

void tst_PackageInstaller::leavesWhatIsMountedInALeftover_data()
{
    // The file system mounted in the old run folder, and where (relative to
    // that folder; empty: on the folder itself).
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<QString>("at");
    QTest::newRow("a tmpfs on an old run folder") << "tmpfs" << QString();
    QTest::newRow("a tmpfs in an old run folder") << "tmpfs" << "mounted";
    QTest::newRow("a bind mount of /var/lib's file system in an old run folder") << "bind" << "mounted";
    QTest::newRow("a bind mount of /var/lib's file system four folders deep") << "bind" << "a/b/c/mounted";
}

void tst_PackageInstaller::leavesWhatIsMountedInALeftover()
{
    QFETCH(QString, fileSystem);
    QFETCH(QString, at);
    QVERIFY(MakeFolder(kCopies, 0, 0700));
    const QString old = kCopies + QStringLiteral("/run-00000000000000a1");
    const QString other = kCopies + QStringLiteral("/run-00000000000000b2");
    const QString point = at.isEmpty() ? old : old + QLatin1Char('/') + at;
    QVERIFY(MakeFolder(point, 0, 0700));
    // A folder of /var/lib's own file system, shown at the mount point.
    const QString bound = QStringLiteral("/var/lib/rd-installer-bound");
    QDir(bound).removeRecursively();
    const QString filled = fileSystem == QLatin1String("bind") ? bound : point;
    LeftoverMount mount(point);
    if (fileSystem == QLatin1String("bind")) {
        QVERIFY(MakeFolder(bound, 0, 0700));
        const QString refused = mount.Mount(QFile::encodeName(bound).constData(), nullptr, MS_BIND);
        if (!refused.isEmpty())
            QSKIP(qPrintable(QStringLiteral("a folder cannot be bound here: ") + refused));
        // The same device: only the mount tells it apart.
        QCOMPARE(DeviceOf(point), DeviceOf(kCopies));
    } else {
        const QString refused = mount.Mount("rd-installer-leftover", "tmpfs", 0);
        if (!refused.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no tmpfs can be mounted here: ") + refused));
    }
    for (const char* file : {"one", "two", "sub/three", "sub/deeper/four"})
        QVERIFY(ZipFixture::WriteFile(filled + QLatin1Char('/') + QLatin1String(file), file));
    const QStringList mounted = FilesIn(point);
    QCOMPARE(mounted.size(), 6);
    // What else the killed runs left: a copy and 20 folders beside the
    // mount, and another run folder 20 folders deep.
    if (!at.isEmpty()) {
        QVERIFY(ZipFixture::WriteFile(old + QStringLiteral("/package.deb"), "copy"));
        QVERIFY(MakeChain(old + QStringLiteral("/a"), 20));
    }
    QVERIFY(MakeChain(other, 20));

    const QString package = CallersPackage(iOther, QStringLiteral("Leftovers"));
    QVERIFY(!package.isEmpty());
    // Another package: refused once the clean-up is done.
    const Ran ran = Install({package});
    QCOMPARE(ran.code, 6);
    // The mounted files, the mount point and the folders that hold it stay,
    // and the run says so; nothing else stays.
    QCOMPARE(FilesIn(point), mounted);
    const QByteArray said = "The folder " + QFile::encodeName(point)
        + ", which an earlier run left, stays: it is a mount point, and nothing mounted there is removed.";
    QVERIFY2(ran.output.contains(said), ran.output.constData());
    QCOMPARE(ran.output.count("stays"), 1);
    QStringList expected = mounted;
    for (QString folder = point; folder != kCopies; folder = QFileInfo(folder).path())
        expected << folder;
    QStringList found = FilesIn(kCopies);
    expected.sort();
    found.sort();
    QCOMPARE(found, expected);

    // Unmounted, the next run removes it; the bound folder keeps its files.
    QVERIFY(mount.Detach());
    const Ran later = Install({package});
    QCOMPARE(later.code, 6);
    QVERIFY2(!later.output.contains("stays"), later.output.constData());
    QCOMPARE(FilesIn(kCopies), QStringList());
    if (fileSystem == QLatin1String("bind"))
        QCOMPARE(FilesIn(bound).size(), 6);
    QDir(bound).removeRecursively();
}

void tst_PackageInstaller::keepsAJobsFolderWhileTheDatabaseIsInUse()
{
    // A run folder whose job's flock was ended: nothing holds the folder,
    // its job's files and the copy are there.
    QVERIFY(MakeFolder(kCopies, 0, 0700));
    const QString old = kCopies + QStringLiteral("/run-00000000000000c3");
    QVERIFY(MakeFolder(old, 0, 0700));
    for (const char* file : {"0123456789abcdef.output", "0123456789abcdef.errors", "package.deb"})
        QVERIFY(ZipFixture::WriteFile(old + QLatin1Char('/') + QLatin1String(file), file));
    const QStringList left = FilesIn(kCopies);
    const QString package = CallersPackage(iOther, QStringLiteral("JobsLeftover"));
    QVERIFY(!package.isEmpty());
    {
        const DatabaseHolder holder;
        QVERIFY(holder.IsHeld());
        // Another package: refused once the clean-up is done.
        QCOMPARE(Install({package}).code, 6);
        QCOMPARE(FilesIn(kCopies), left);
    }
    QCOMPARE(Install({package}).code, 6);
    QCOMPARE(FilesIn(kCopies), QStringList());
}
