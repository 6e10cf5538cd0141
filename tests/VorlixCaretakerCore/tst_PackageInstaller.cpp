// The package installer program as pkexec runs it, in a private root
// (tests/peers/in-private-root) where dpkg and apt may install: as root, for
// the calling user named in PKEXEC_UID. The private root has no package
// sources (nothing is fetched from anywhere), and its user database holds
// the caller with a private group and the groups the rows need; the folders
// where the rows keep packages are memory file systems (the private root
// itself is an overlay). The
// caller's own Debian package, in the caller's own folders (mode 0700 or
// 0755, also below /var/tmp, and on tmpfs), is installed with apt (its
// maintainer script runs as root); root's own package when the caller is
// root. Everything else ends with its own exit code and installs nothing: a
// package of another owner, root's package for an ordinary caller, one
// writable by others or by any group, the caller's private group included
// (as a umask of 002 leaves it; a second line of the group, or a member
// listed only in /etc/gshadow, holds its id unseen), one that an access
// control list lets another user write (its own, or its folder's, or one it
// inherited), one on a file system whose answers cannot be judged (a bindfs
// view of another user's folder, a FUSE file system, ramfs, without a
// checksum an overlay), one another
// program holds open for writing (or opens while it is copied), one in a
// folder anyone can write or on a path through another user's folder, a zip
// archive, a package apt cannot read, a link, a named pipe or a
// device node (neither ever opened), another package, a package far larger
// than any real one or than the free space, an older version than the
// installed one, a package that needs a package no source provides (named,
// without apt's advice). A package name of any bytes is found. A name
// swapped between a package and a link in a loop (to a package only root may
// read, to a named pipe) never makes the installer read what the link
// points to, nor hang.
#include "tst_PackageInstaller.h"

#include "PkexecAdminRunner.h"
#include "ZipFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
void Purge(const QString& aPackage)
{
    if (DpkgStatus(aPackage).isEmpty())
        return;
    // Also a package a failed test left half-installed, which dpkg would
    // rather have reinstalled.
    QProcess purge;
    purge.start(QStringLiteral("/usr/bin/dpkg"),
                {QStringLiteral("--purge"), QStringLiteral("--force-remove-reinstreq"), aPackage});
    purge.waitForFinished(120000);
}

bool Append(const QString& aPath, const QByteArray& aLines)
{
    QFile file(aPath);
    return file.open(QIODevice::Append) && file.write(aLines) == aLines.size();
}

// Whether the thread aThread of this process sleeps (waits in a call).
bool Sleeps(pid_t aThread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(aThread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "S";
}

// Swaps two names (renameat2 with RENAME_EXCHANGE) in a loop until it goes.
class NameSwapper
{
public:
    NameSwapper(const QString& aOne, const QString& aOther)
        : iOne(QFile::encodeName(aOne))
        , iOther(QFile::encodeName(aOther))
        , iThread([this] {
            while (!iStop.load()) {
                if (::renameat2(AT_FDCWD, iOne.constData(), AT_FDCWD, iOther.constData(), RENAME_EXCHANGE) == 0)
                    ++iSwaps;
            }
        })
    {
    }
    ~NameSwapper()
    {
        iStop = true;
        iThread.join();
    }
    int Swaps() const { return iSwaps.load(); }

private:
    const QByteArray iOne;
    const QByteArray iOther;
    std::atomic<bool> iStop{false};
    std::atomic<int> iSwaps{0};
    std::thread iThread;
};
} // namespace

QString DpkgStatus(const QString& aPackage)
{
    QProcess query;
    query.start(QStringLiteral("/usr/bin/dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), aPackage});
    query.waitForFinished(60000);
    // A package whose first installation failed stays known as not
    // installed.
    const QString status = query.exitCode() == 0 ? QString::fromUtf8(query.readAllStandardOutput()) : QString();
    return status.endsWith(QLatin1String(" not-installed")) ? QString() : status;
}

bool UnpackOnly(const QString& aDeb)
{
    QProcess unpack;
    unpack.start(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--unpack"), aDeb});
    return unpack.waitForFinished(120000) && unpack.exitStatus() == QProcess::NormalExit && unpack.exitCode() == 0
        && DpkgStatus(kPackage) == QLatin1String("install ok unpacked");
}

bool Own(const QString& aPath, uid_t aOwner, mode_t aMode, int aGroup)
{
    const QByteArray path = QFile::encodeName(aPath);
    return ::lchown(path.constData(), aOwner, aGroup < 0 ? gid_t(aOwner) : gid_t(aGroup)) == 0
        && ::chmod(path.constData(), aMode) == 0;
}

bool MakeFolder(const QString& aPath, uid_t aOwner, mode_t aMode, int aGroup)
{
    return QDir().mkpath(aPath) && Own(aPath, aOwner, aMode, aGroup);
}

QStringList FilesIn(const QString& aFolder)
{
    QStringList files;
    QDirIterator entries(aFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        files << entries.next();
    return files;
}

QByteArray ReadAll(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList ProcessesHere(const std::function<bool(char aState, const QByteArray& aCommand)>& aWanted)
{
    QStringList found;
    struct stat here = {};
    if (::stat("/", &here) != 0)
        return found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toLongLong(&number);
        struct stat root = {};
        if (!number || ::stat(QFile::encodeName(QStringLiteral("/proc/%1/root/").arg(entry)).constData(), &root) != 0
            || root.st_dev != here.st_dev || root.st_ino != here.st_ino)
            continue;
        const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(entry));
        const int close = stat.lastIndexOf(')');
        const char state = close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : '?';
        QByteArray command = ReadAll(QStringLiteral("/proc/%1/cmdline").arg(entry));
        command.replace('\0', ' ');
        if (aWanted(state, command))
            found << entry + QLatin1Char(' ') + QLatin1Char(state) + QLatin1Char(' ') + QString::fromUtf8(command);
    }
    return found;
}

QStringList LocksHeld()
{
    QStringList held;
    for (const char* path : {"/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock", "/var/cache/apt/archives/lock"}) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
            held << QStringLiteral("%1 (process %2)").arg(QLatin1String(path)).arg(lock.l_pid);
        if (fd >= 0)
            ::close(fd);
    }
    return held;
}

QByteArray Audit()
{
    QProcess audit;
    audit.start(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--audit")});
    audit.waitForFinished(60000);
    return audit.readAll();
}

bool tst_PackageInstaller::Build(const QString& aName, const QString& aTarget, const QString& aVersion,
                                 const QString& aDepends, const QString& aArchitecture, const QByteArray& aPreinst)
{
    const QString root = iDir.filePath(QStringLiteral("build-") + aName);
    QDir(root).removeRecursively();
    const QString control = "Package: " + aName + "\nVersion: " + aVersion + "\nArchitecture: " + aArchitecture + "\n"
                            + (aDepends.isEmpty() ? QString() : "Depends: " + aDepends + "\n")
                            + "Maintainer: Rovanta Dizidov tests <tests@localhost>\n"
                              "Description: package of the installer's tests\n Purged by the test that installs it.\n";
    if (!ZipFixture::WriteFile(root + QStringLiteral("/DEBIAN/control"), control.toUtf8())
        || !ZipFixture::WriteFile(root + kInstalledFile, aName.toUtf8() + '\n'))
        return false;
    // Its maintainer scripts: the postinst notes that it ran as root; each
    // holds still while the test's hold file for it is there (Hold()).
    const QByteArray tests = QFileInfo(kScriptRan).path().toUtf8();
    const auto holding = [](const QByteArray& aScript) { return HoldingScript(aScript) + '\n'; };
    if (aName == kPackage
        && (!ZipFixture::WriteFile(root + QStringLiteral("/DEBIAN/preinst"),
                                   "#!/bin/sh\n" + (aPreinst.isEmpty() ? holding("preinst") : aPreinst), true)
            || !ZipFixture::WriteFile(root + QStringLiteral("/DEBIAN/postinst"),
                                      "#!/bin/sh\nmkdir -p " + tests + "\n" + holding("postinst") + "id -u > "
                                          + kScriptRan.toUtf8() + "\n",
                                      true)))
        return false;
    QProcess build;
    build.setProcessChannelMode(QProcess::MergedChannels);
    build.start(QStringLiteral("/usr/bin/dpkg-deb"),
                {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), root, aTarget});
    if (!build.waitForFinished(120000) || build.exitCode() != 0) {
        qWarning("%s", build.readAll().constData());
        return false;
    }
    return true;
}

void tst_PackageInstaller::initTestCase()
{
    if (!qEnvironmentVariableIsEmpty("RD_PRIVATE_ROOT_SKIP"))
        QSKIP(qPrintable(QStringLiteral("no private root: ") + qEnvironmentVariable("RD_PRIVATE_ROOT_SKIP")));
    if (qgetenv("RD_PRIVATE_ROOT") != "1")
        QSKIP("installs packages: runs only in a private root (tests/peers/in-private-root)");
    if (!QFileInfo(QStringLiteral("/usr/bin/dpkg-deb")).isExecutable() || !QFileInfo(QStringLiteral("/usr/bin/apt-get")).isExecutable())
        QSKIP("dpkg or apt is not installed here");
    QVERIFY(iDir.isValid());
    iProgram = QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/PackageInstaller");

    // The private root's package sources: none, so that apt fetches
    // nothing from anywhere.
    QFile::remove(QStringLiteral("/etc/apt/sources.list"));
    QVERIFY(QDir(QStringLiteral("/etc/apt/sources.list.d")).removeRecursively());
    QVERIFY(QDir(QStringLiteral("/var/lib/apt/lists")).removeRecursively());
    QVERIFY(QDir().mkpath(QStringLiteral("/var/lib/apt/lists/partial")));

    // Its users and groups: the caller with a private group, and a group
    // the caller shares with another user.
    QVERIFY(Append(QStringLiteral("/etc/passwd"),
                   "rd-installer-caller:x:4242:4242::" + kHome.toUtf8() + ":/usr/sbin/nologin\n"));
    QVERIFY(Append(QStringLiteral("/etc/group"), "rd-installer-caller:x:4242:\n"
                                                 "rd-installer-shared:x:4300:rd-installer-caller,nobody\n"));

    // The folders where the rows keep packages, each on a memory file
    // system of its own: the private root is an overlay, and without a
    // checksum the installer takes no package from a folder on one. tmpfs
    // keeps access control lists; /var/tmp stays shared (mode 1777). What
    // the machine has there stays hidden below.
    for (const QString& folder : {kHome, kOtherHome, QStringLiteral("/home/rd-installer-reachable"),
                                  QStringLiteral("/root/rd-installer-own"),
                                  QStringLiteral("/var/cache/rd-installer-archives"), kLayers, QStringLiteral("/var/tmp")}) {
        QVERIFY(QDir().mkpath(folder));
        const QByteArray options = folder == QLatin1String("/var/tmp") ? "mode=1777" : "mode=0755";
        QVERIFY2(::mount("rd-installer-homes", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0,
                 qPrintable(folder + QStringLiteral(": ") + qt_error_string(errno)));
    }
    // The caller's folders (its own, others may read the updates folder),
    // and a package of the caller's in each case's own folder there.
    QVERIFY(MakeFolder(kHome, kCaller, 0700));
    QVERIFY(MakeFolder(kHome + QStringLiteral("/Updates"), kCaller, 0755));
    QVERIFY(MakeFolder(kOtherHome, kOther, 0755));
    iGood = iDir.filePath(QStringLiteral("good.deb"));
    iOther = iDir.filePath(QStringLiteral("other.deb"));
    iDecoy = iDir.filePath(QStringLiteral("decoy.deb"));
    iNeedy = iDir.filePath(QStringLiteral("needy.deb"));
    QVERIFY(Build(kPackage, iGood));
    QVERIFY(Build(kOtherNames.at(0), iOther));
    QVERIFY(Build(kOtherNames.at(1), iDecoy));
    // The application's package as another user built it, a newer version.
    iOthersOwn = iDir.filePath(QStringLiteral("others-own.deb"));
    QVERIFY(Build(kPackage, iOthersOwn, QStringLiteral("1.1")));
    QVERIFY(Build(kPackage, iNeedy, QStringLiteral("1.1"), QStringLiteral("rd-installer-nowhere (>= 2)")));
    QProcess architecture;
    architecture.start(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--print-architecture")});
    QVERIFY(architecture.waitForFinished(60000));
    iNative = iDir.filePath(QStringLiteral("native.deb"));
    QVERIFY(Build(kPackage, iNative, QStringLiteral("1.0"), QString(),
                  QString::fromUtf8(architecture.readAllStandardOutput()).trimmed()));
    // Root's own: a folder and a file nobody else may read.
    iSecret = QStringLiteral("/root/rd-installer-secret/secret.deb");
    QDir(QFileInfo(iSecret).path()).removeRecursively();
    QVERIFY(MakeFolder(QFileInfo(iSecret).path(), 0, 0700));
    QVERIFY(Build(kOtherNames.at(2), iSecret));
    QVERIFY(Own(iSecret, 0, 0600));
    // apt's hook before it runs dpkg holds still while the test's hold file
    // for it is there (Hold()).
    QVERIFY(ZipFixture::WriteFile(QStringLiteral("/etc/apt/apt.conf.d/50rd-installer-test"),
                                  "DPkg::Pre-Invoke { \"" + HoldingScript("pre-invoke") + "\"; };\n"));
}

void tst_PackageInstaller::init()
{
    for (const QString& name : QStringList(kPackage) + kOtherNames)
        Purge(name);
    QFile::remove(kScriptRan);
    for (const char* step : {"preinst", "postinst", "pre-invoke", "architecture", "foreign-architectures"})
        Hold(QLatin1String(step), false);
    QVERIFY(DpkgStatus(kPackage).isEmpty());
}

QByteArray HoldingScript(const QByteArray& aStep)
{
    const QByteArray tests = QFileInfo(kScriptRan).path().toUtf8();
    const QByteArray hold = tests + "/hold-" + aStep;
    return "if [ -e " + hold + " ]; then : > " + tests + "/in-" + aStep + "; while [ -e " + hold
        + " ]; do sleep 0.1; done; : > " + tests + "/done-" + aStep + "; fi";
}

bool tst_PackageInstaller::Hold(const QString& aStep, bool aHold)
{
    const QString tests = QFileInfo(kScriptRan).path();
    QFile::remove(tests + QStringLiteral("/in-") + aStep);
    QFile::remove(tests + QStringLiteral("/done-") + aStep);
    if (!aHold)
        return QFile::remove(tests + QStringLiteral("/hold-") + aStep) || !QFileInfo::exists(tests + QStringLiteral("/hold-") + aStep);
    return QDir().mkpath(tests) && ZipFixture::WriteFile(tests + QStringLiteral("/hold-") + aStep, QByteArray());
}

bool tst_PackageInstaller::IsHeld(const QString& aStep)
{
    return QFileInfo::exists(QFileInfo(kScriptRan).path() + QStringLiteral("/in-") + aStep);
}

bool tst_PackageInstaller::IsDone(const QString& aStep)
{
    return QFileInfo::exists(QFileInfo(kScriptRan).path() + QStringLiteral("/done-") + aStep);
}

void tst_PackageInstaller::cleanupTestCase()
{
    for (const QString& name : QStringList(kPackage) + kOtherNames)
        Purge(name);
}

QProcessEnvironment tst_PackageInstaller::Environment(const QByteArray& aCaller) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PKEXEC_UID"));
    if (!aCaller.isEmpty())
        environment.insert(QStringLiteral("PKEXEC_UID"), QString::fromLatin1(aCaller));
    return environment;
}

Ran tst_PackageInstaller::Install(const QStringList& aArguments, const QByteArray& aCaller)
{
    return Install(aArguments, Environment(aCaller));
}

Ran tst_PackageInstaller::Install(const QStringList& aArguments, const QProcessEnvironment& aEnvironment)
{
    QProcess process;
    process.setProcessEnvironment(aEnvironment);
    // Through the shell, the first argument "-c" names the shell's script.
    if (aArguments.value(0) == QLatin1String("-c"))
        process.start(QStringLiteral("/bin/sh"), aArguments);
    else
        process.start(iProgram, aArguments);
    Ran ran;
    // Far beyond what a run takes: a run that does not end here hangs.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        ran.code = process.exitCode();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    ran.error = process.readAllStandardError();
    ran.output = process.readAllStandardOutput();
    return ran;
}

Ran tst_PackageInstaller::InstallBytes(const QByteArray& aPath)
{
    // printf's %b makes the bytes of "\0ooo" escapes.
    QString escaped;
    for (const char byte : aPath)
        escaped += QStringLiteral("\\0%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
    return Install({QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf '%b' \"$1\")\""), iProgram, escaped},
                   Environment());
}

bool tst_PackageInstaller::OtherMayWrite(const QString& aFolder, const QString& aFile, const QString& aGroup)
{
    // sg takes the group as a member listed in /etc/gshadow does, without a
    // password.
    const QString test = QStringLiteral("test -w '%1' || test -w '%2'").arg(aFolder, aFile);
    const QStringList command = aGroup.isEmpty()
        ? QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), test}
        : QStringList{QStringLiteral("/usr/bin/sg"), aGroup, QStringLiteral("-c"), test};
    QProcess tester;
    tester.setStandardInputFile(QProcess::nullDevice());
    tester.start(QStringLiteral("/usr/bin/setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(kOther),
                                                                 QStringLiteral("--regid=%1").arg(kOther),
                                                                 QStringLiteral("--init-groups")}
                                                         + command);
    return tester.waitForFinished(30000) && tester.exitStatus() == QProcess::NormalExit && tester.exitCode() == 0;
}

QString tst_PackageInstaller::CallersPackage(const QString& aSource, const QString& aName)
{
    const QString folder = kHome + QStringLiteral("/Updates/%1.%2").arg(aName).arg(++iCase);
    const QString package = folder + QStringLiteral("/Update.deb");
    const bool made = MakeFolder(folder, kCaller, 0700) && QFile::copy(aSource, package) && Own(package, kCaller, 0644);
    return made ? package : QString();
}

void tst_PackageInstaller::NothingInstalled()
{
    for (const QString& name : QStringList(kPackage) + kOtherNames)
        QVERIFY2(DpkgStatus(name).isEmpty(), qPrintable(name));
    QVERIFY(!QFileInfo::exists(kInstalledFile));
    QVERIFY(!QFileInfo::exists(kScriptRan));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/opt/Vorlix/Applications/Product.app")));
}

void tst_PackageInstaller::installsTheCallersPackage_data()
{
    // The caller, the folder's parent (the caller's updates folder when
    // empty), the folder's group and mode, the package's name and mode (its
    // owner and group the caller's), and whether it goes through the
    // administrator runner.
    QTest::addColumn<uint>("caller");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<uint>("folderGroup");
    QTest::addColumn<uint>("folderMode");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("throughRunner");
    const uint caller = kCaller;
    const QByteArray name = "Update.deb";
    QTest::newRow("run as pkexec runs it") << caller << QString() << caller << 0700u << name << 0644u << false;
    QTest::newRow("through the administrator runner, as root")
        << caller << QString() << caller << 0700u << name << 0644u << true;
    QTest::newRow("the caller's own folder of mode 0755 and package of mode 0644")
        << caller << QString() << caller << 0755u << name << 0644u << false;
    // Anyone may write /var/tmp, whose sticky bit keeps the caller's folder
    // in place: where the updater puts its copy.
    QTest::newRow("a folder of the caller's in /var/tmp")
        << caller << QStringLiteral("/var/tmp") << caller << 0700u << name << 0600u << false;
    QTest::newRow("root's own package, the caller being root") << 0u << QString() << 0u << 0700u << name << 0644u << false;
    QTest::newRow("a name with a byte that is not UTF-8")
        << caller << QString() << caller << 0700u << QByteArray("bad\xff.deb") << 0644u << false;
}

void tst_PackageInstaller::installsTheCallersPackage()
{
    QFETCH(uint, caller);
    QFETCH(QString, parent);
    QFETCH(uint, folderGroup);
    QFETCH(uint, folderMode);
    QFETCH(QByteArray, name);
    QFETCH(uint, mode);
    QFETCH(bool, throughRunner);
    if (parent.isEmpty())
        parent = caller == 0 ? QStringLiteral("/root/rd-installer-own") : kHome + QStringLiteral("/Updates");
    const QString folder = parent + QStringLiteral("/Update.%1").arg(++iCase);
    QVERIFY(MakeFolder(folder, caller, folderMode, int(folderGroup)));
    // The package's path as bytes, whatever they are.
    const QByteArray package = QFile::encodeName(folder) + '/' + name;
    const QByteArray content = ReadAll(iGood);
    {
        const int fd = ::open(package.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
        ::close(fd);
        QVERIFY(written);
        QCOMPARE(::chown(package.constData(), caller, caller), 0);
        QCOMPARE(::chmod(package.constData(), mode), 0);
    }
    const bool text = QFile::encodeName(QFile::decodeName(package)) == package;
    if (throughRunner) {
        Platform::PkexecAdminRunner runner;
        QVERIFY(!runner.NeedsElevation());
        qputenv("PKEXEC_UID", QByteArray::number(caller));
        const Platform::AdminRunner::Result result = runner.Run(iProgram, {QFile::decodeName(package)});
        qunsetenv("PKEXEC_UID");
        QCOMPARE(int(result.outcome), int(Platform::AdminRunner::Outcome::Granted));
        QVERIFY2(result.exitCode == 0, result.errorOutput.constData());
    } else {
        const Ran ran = text ? Install({QFile::decodeName(package)}, QByteArray::number(caller)) : InstallBytes(package);
        QVERIFY2(ran.code == 0, ran.error.constData());
    }
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    QCOMPARE(QFileInfo(kInstalledFile).size(), qint64(kPackage.size() + 1));
    // Its maintainer script ran as root; the caller's file stays as it was.
    QFile ran(kScriptRan);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    QCOMPARE(ran.readAll(), QByteArray("0\n"));
    struct stat after;
    QCOMPARE(::stat(package.constData(), &after), 0);
    QCOMPARE(uint(after.st_uid), uint(caller));
    QCOMPARE(qint64(after.st_size), qint64(content.size()));
}

void tst_PackageInstaller::refusesEverythingElse_data()
{
    // Where the package's folder is ("updates": a new folder in the
    // caller's updates folder, "shared": a folder anyone can write under
    // /tmp, "other user": the caller's folder inside another user's folder,
    // "root's": a folder of root's nobody else may write), the folder's
    // owner, group and mode, what lies at the package's name, its owner,
    // group and mode, and the exit code.
    QTest::addColumn<QString>("place");
    QTest::addColumn<uint>("folderOwner");
    QTest::addColumn<uint>("folderGroup");
    QTest::addColumn<uint>("folderMode");
    QTest::addColumn<QString>("content");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("group");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    const uint caller = kCaller;
    const uint other = kOther;
    const QString groupWritable = QStringLiteral("is writable by other users (its group %1 may write it)");
    QTest::newRow("another owner's package") << "updates" << caller << caller << 0700u << "good" << other << other << 0644u
                                             << 9 << "is owned by another user (uid 65534)";
    QTest::newRow("root's package in root's folder, for an ordinary caller")
        << "root's" << 0u << 0u << 0755u << "good" << 0u << 0u << 0644u << 9
        << "it is owned by root, not by the calling user (uid 4242)";
    QTest::newRow("a package others may write") << "updates" << caller << caller << 0700u << "good" << caller << caller
                                                 << 0646u << 9 << "it is writable by other users";
    QTest::newRow("another user's package in a folder anyone can write")
        << "shared" << 0u << 0u << 01777u << "good" << other << other << 0644u << 9 << "is writable by other users";
    QTest::newRow("the caller's package in a folder anyone can write")
        << "shared" << 0u << 0u << 01777u << "good" << caller << caller << 0644u << 9 << "is writable by other users";
    QTest::newRow("a path through another user's folder")
        << "other user" << caller << caller << 0700u << "good" << caller << caller << 0644u << 9
        << "the folder " + kOtherHome + " is owned by another user (uid 65534)";
    // Writable by a group: no group is the caller's alone, not even its
    // private group, as a umask of 002 leaves its folders and files.
    QTest::newRow("umask 002: a folder the caller's private group may write")
        << "updates" << caller << caller << 0775u << "good" << caller << caller << 0644u << 9
        << groupWritable.arg(QStringLiteral("rd-installer-caller"));
    QTest::newRow("umask 002: a package the caller's private group may write")
        << "updates" << caller << caller << 0700u << "good" << caller << caller << 0664u << 9
        << groupWritable.arg(QStringLiteral("rd-installer-caller"));
    QTest::newRow("a folder a group with another member may write")
        << "updates" << caller << uint(kShared) << 0775u << "good" << caller << caller << 0644u << 9
        << groupWritable.arg(QStringLiteral("rd-installer-shared"));
    QTest::newRow("a package a group with another member may write")
        << "updates" << caller << caller << 0700u << "good" << caller << uint(kShared) << 0664u << 9
        << groupWritable.arg(QStringLiteral("rd-installer-shared"));
    QTest::newRow("a folder of another owner in the caller's private group")
        << "updates" << other << caller << 0775u << "good" << caller << caller << 0644u << 9
        << "is owned by another user (uid 65534)";
    QTest::newRow("a group no user database knows") << "updates" << caller << 4399u << 0770u << "good" << caller << caller
                                                     << 0644u << 9 << groupWritable.arg(QStringLiteral("4399"));
    // The caller's own folder of mode 0755 and a package of mode 0644 reach the
    // package's own check.
    QTest::newRow("a zip archive") << "updates" << caller << caller << 0755u << "zip" << caller << caller << 0644u << 10
                                   << "is not a Debian package";
    QTest::newRow("another package") << "updates" << caller << caller << 0700u << "other" << caller << caller << 0644u << 6
                                     << "the package is not an update of Rovanta Dizidov: it installs \"rd-other-package\"";
    QTest::newRow("a damaged package") << "updates" << caller << caller << 0700u << "damaged" << caller << caller << 0644u
                                       << 6 << "dpkg-deb";
    // The dependency apt cannot meet is named, without apt's advice.
    QTest::newRow("a package that needs a package no source has")
        << "updates" << caller << caller << 0700u << "needy" << caller << caller << 0644u << 13
        << "vorlix-rovanta-dizidov : Depends: rd-installer-nowhere (>= 2) but it is not installable";
    // dpkg-deb reads it; apt cannot, which is no dependency problem.
    QTest::newRow("a package apt cannot read (zeros after its last member)")
        << "updates" << caller << caller << 0700u << "padded" << caller << caller << 0644u << 6
        << "the package manager cannot read the package, and nothing was changed.";
    QTest::newRow("a link to the caller's package") << "updates" << caller << caller << 0700u << "link" << caller << caller
                                                    << 0644u << 4 << "is a link, not a package";
    QTest::newRow("a named pipe") << "updates" << caller << caller << 0700u << "pipe" << caller << caller << 0644u << 4
                                  << "is not a regular file";
    QTest::newRow("a device node (the zero device)") << "updates" << caller << caller << 0700u << "device" << caller
                                                     << caller << 0644u << 4 << "is not a regular file";
    // Sparse: they cost no disk.
    QTest::newRow("far larger than any package") << "updates" << caller << caller << 0700u << "huge" << caller << caller
                                                 << 0644u << 11 << "bytes are far more than any package";
    QTest::newRow("larger than the free space") << "updates" << caller << caller << 0700u << "large" << caller << caller
                                                << 0644u << 5 << "is larger than the free space";
    QTest::newRow("nothing there") << "updates" << caller << caller << 0700u << "missing" << caller << caller << 0644u << 4
                                   << "no package at";
    QTest::newRow("a relative path") << "updates" << caller << caller << 0700u << "relative" << caller << caller << 0644u
                                     << 4 << "no package at";
    QTest::newRow("no argument") << "updates" << caller << caller << 0700u << "none" << caller << caller << 0644u << 2
                                 << "usage:";
    QTest::newRow("PKEXEC_UID no user id") << "updates" << caller << caller << 0700u << "bad caller" << caller << caller
                                           << 0644u << 2 << "PKEXEC_UID is not a user id";
}

void tst_PackageInstaller::refusesEverythingElse()
{
    QFETCH(QString, place);
    QFETCH(uint, folderOwner);
    QFETCH(uint, folderGroup);
    QFETCH(uint, folderMode);
    QFETCH(QString, content);
    QFETCH(uint, owner);
    QFETCH(uint, group);
    QFETCH(uint, mode);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    const QString name = QStringLiteral("Update.%1").arg(++iCase);
    QString folder = kHome + QStringLiteral("/Updates/") + name;
    if (place == QLatin1String("shared"))
        folder = QStringLiteral("/tmp/rd-shared-") + name;
    else if (place == QLatin1String("other user"))
        folder = kOtherHome + QLatin1Char('/') + name;
    else if (place == QLatin1String("root's"))
        folder = QStringLiteral("/var/cache/rd-installer-archives/") + name;
    QVERIFY(MakeFolder(folder, folderOwner, folderMode, int(folderGroup)));
    const QString package = folder + QStringLiteral("/Update.deb");
    QStringList arguments{package};
    if (content == QLatin1String("good") || content == QLatin1String("other") || content == QLatin1String("damaged")
        || content == QLatin1String("needy") || content == QLatin1String("padded")) {
        QVERIFY(QFile::copy(content == QLatin1String("other") ? iOther : content == QLatin1String("needy") ? iNeedy : iGood,
                            package));
        if (content == QLatin1String("damaged"))
            QVERIFY(QFile(package).resize(QFileInfo(package).size() / 2));
        if (content == QLatin1String("padded"))
            QVERIFY(QFile(package).resize(QFileInfo(package).size() + 65536));
    } else if (content == QLatin1String("zip")) {
        // What once replaced the installed application folder.
        QVERIFY(ZipFixture::Write(package, {{QStringLiteral("Product.app/run"), "#!/bin/sh\necho replaced\n", 0100755}}));
    } else if (content == QLatin1String("link")) {
        const QString target = folder + QStringLiteral("/target.deb");
        QVERIFY(QFile::copy(iGood, target));
        QVERIFY(Own(target, kCaller, 0644));
        QVERIFY(QFile::link(target, package));
    } else if (content == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(package).constData(), 0600), 0);
    } else if (content == QLatin1String("device")) {
        QCOMPARE(::mknod(QFile::encodeName(package).constData(), S_IFCHR | 0600, makedev(1, 5)), 0);
    } else if (content == QLatin1String("huge") || content == QLatin1String("large")) {
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte over the bound; over the 1 MiB of a small folder for
        // root's copies.
        QVERIFY(file.resize(content == QLatin1String("huge") ? (qint64(1) << 30) + 1 : qint64(8) << 20));
        file.close();
        if (content == QLatin1String("large")) {
            const QByteArray options = "size=1m,mode=0700";
            QVERIFY(MakeFolder(kCopies, 0, 0700));
            QCOMPARE(::mount("rd-small-copies", QFile::encodeName(kCopies).constData(), "tmpfs", 0, options.constData()), 0);
        }
    } else if (content == QLatin1String("relative")) {
        QVERIFY(QFile::copy(iGood, package));
        arguments = QStringList{QStringLiteral("Updates/") + name + QStringLiteral("/Update.deb")};
    } else if (content == QLatin1String("none")) {
        arguments.clear();
    } else if (content == QLatin1String("bad caller")) {
        QVERIFY(QFile::copy(iGood, package));
    }
    if (QFileInfo::exists(package) && !QFileInfo(package).isSymLink())
        QVERIFY(Own(package, owner, mode, int(group)));

    const Ran ran
        = Install(arguments, content == QLatin1String("bad caller") ? QByteArray("nobody") : QByteArray::number(kCaller));
    QCOMPARE(ran.code, exitCode);
    QVERIFY2(ran.error.contains(error.toUtf8()), ran.error.constData());
    QVERIFY2(!ran.error.contains("held broken packages"), ran.error.constData());
    NothingInstalled();
    // Root's folder for the copies is empty again.
    QCOMPARE(FilesIn(kCopies), QStringList());
    if (content == QLatin1String("large"))
        QCOMPARE(::umount(QFile::encodeName(kCopies).constData()), 0);
}

void tst_PackageInstaller::refusesWhatOthersMayWrite_data()
{
    // What gives another user (nobody) write access to the caller's folder
    // (mode 0755, or 0775 where its group may write) or to its package (mode
    // 0644): an entry of an access control list, set with setfacl on the
    // folder or on the package, or one the package inherited from its
    // folder's default list (which gives the folder itself nothing); the
    // caller's private group (mode 0775) whose id another user holds, by a
    // second line of the group database, or as its member listed in
    // /etc/gshadow only (sg then gives it the group without a password).
    // Then whether nobody may write there (the kernel's answer), the exit
    // code, and the message (%1: the folder).
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("setfacl");
    QTest::addColumn<bool>("otherMayWrite");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    const QString user = QStringLiteral("is writable by other users (its access control list lets the user nobody write)");
    const QString group = QStringLiteral("is writable by other users (its group rd-installer-caller may write it)");
    QTest::newRow("the folder's list lets another user write")
        << "folder" << QStringList{QStringLiteral("-m"), QStringLiteral("u:nobody:rwx")} << true << 9
        << "is refused: the folder %1 " + user;
    QTest::newRow("the package's list lets another user write")
        << "package" << QStringList{QStringLiteral("-m"), QStringLiteral("u:nobody:rw")} << true << 9 << "is refused: it " + user;
    QTest::newRow("the package inherited another user's write access from its folder's default list")
        << "folder" << QStringList{QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("u:nobody:rwx")} << true << 9
        << "is refused: it " + user;
    QTest::newRow("the package's list lets another group write")
        << "package" << QStringList{QStringLiteral("-m"), QStringLiteral("g:nogroup:rw")} << true << 9
        << "is refused: it is writable by other users (its access control list lets the group nogroup write)";
    QTest::newRow("another user's entry whose write access the mask takes away")
        << "package" << QStringList{QStringLiteral("-m"), QStringLiteral("u:nobody:rw,m::r")} << false << 0 << QString();
    QTest::newRow("the same package without an access control list") << "package" << QStringList() << false << 0 << QString();
    QTest::newRow("a second line of the caller's private group lists another user")
        << "second group line" << QStringList() << true << 9 << "is refused: the folder %1 " + group;
    QTest::newRow("the caller's private group lists another user in /etc/gshadow only")
        << "gshadow" << QStringList() << true << 9 << "is refused: the folder %1 " + group;
}

void tst_PackageInstaller::refusesWhatOthersMayWrite()
{
    QFETCH(QString, how);
    QFETCH(QStringList, setfacl);
    QFETCH(bool, otherMayWrite);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    if (!setfacl.isEmpty() && !QFileInfo(QStringLiteral("/usr/bin/setfacl")).isExecutable())
        QSKIP("setfacl is not installed (the package acl: scripts/install-deps)");

    // A folder of the caller's that others may reach (as a home of mode 0755
    // is): only there may they replace what they may write.
    const QString reachable = QStringLiteral("/home/rd-installer-reachable");
    QVERIFY(MakeFolder(reachable, kCaller, 0755));
    const QString folder = reachable + QStringLiteral("/Writers.%1").arg(++iCase);
    const bool groupWrites = how == QLatin1String("second group line") || how == QLatin1String("gshadow");
    QVERIFY(MakeFolder(folder, kCaller, groupWrites ? 0775 : 0755));
    const QString package = folder + QStringLiteral("/Update.deb");
    const auto SetFacl = [&setfacl](const QString& aPath) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral("/usr/bin/setfacl"), setfacl + QStringList{aPath});
        const bool ok = tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
        return ok ? QByteArray() : tool.readAll() + "(setfacl failed)";
    };
    if (how == QLatin1String("folder") && !setfacl.isEmpty()) {
        const QByteArray failed = SetFacl(folder);
        if (failed.contains("Operation not supported"))
            QSKIP("the file system of the private root keeps no access control lists");
        QVERIFY2(failed.isEmpty(), failed.constData());
    }
    // Made as a program makes a file (mode 0666 before the umask or the
    // default list), then given to the caller without changing its mode:
    // a chmod would set the list's mask.
    {
        const QByteArray content = ReadAll(iGood);
        const int fd = ::open(QFile::encodeName(package).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        QVERIFY(fd >= 0);
        const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
        ::close(fd);
        QVERIFY(written);
        QCOMPARE(::chown(QFile::encodeName(package).constData(), kCaller, kCaller), 0);
        if (!setfacl.contains(QStringLiteral("-d")))
            QCOMPARE(::chmod(QFile::encodeName(package).constData(), 0644), 0);
    }
    if (how == QLatin1String("package") && !setfacl.isEmpty()) {
        const QByteArray failed = SetFacl(package);
        if (failed.contains("Operation not supported"))
            QSKIP("the file system of the private root keeps no access control lists");
        QVERIFY2(failed.isEmpty(), failed.constData());
    }
    // A second line for the caller's private group, or its member in
    // /etc/gshadow, for this row alone.
    struct Restore
    {
        const QString path;
        const bool existed = QFileInfo::exists(path);
        const QByteArray lines = ReadAll(path);
        ~Restore()
        {
            QFile file(path);
            if (!existed)
                return;
            if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size())
                qWarning("%s could not be restored", qPrintable(path));
        }
    };
    const Restore groups{QStringLiteral("/etc/group")};
    const Restore shadow{QStringLiteral("/etc/gshadow")};
    if (how == QLatin1String("second group line"))
        QVERIFY(Append(groups.path, "rd-installer-caller:x:4242:nobody\n"));
    if (how == QLatin1String("gshadow")) {
        if (!QFileInfo(QStringLiteral("/usr/bin/sg")).isExecutable() || !QFileInfo::exists(shadow.path))
            QSKIP("no sg or no /etc/gshadow here (the package login)");
        QVERIFY(Append(shadow.path, "rd-installer-caller:!::nobody\n"));
    }

    // The fixture is what the row says: nobody may write there, or not.
    QCOMPARE(OtherMayWrite(folder, package, how == QLatin1String("gshadow") ? QStringLiteral("rd-installer-caller") : QString()),
             otherMayWrite);
    const Ran ran = Install({package});
    QCOMPARE(ran.code, exitCode);
    if (exitCode == 0) {
        QVERIFY2(ran.error.isEmpty(), ran.error.constData());
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    } else {
        QVERIFY2(ran.error.contains(QString(error).replace(QLatin1String("%1"), folder).toUtf8()), ran.error.constData());
        NothingInstalled();
    }
}

void tst_PackageInstaller::neverOpensAPipe()
{
    // A writer waits on the caller's named pipe until someone opens it to
    // read: the installer never does.
    const QString folder = kHome + QStringLiteral("/Updates/Pipe.%1").arg(++iCase);
    QVERIFY(MakeFolder(folder, kCaller, 0700));
    const QString pipe = folder + QStringLiteral("/Update.deb");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(Own(pipe, kCaller, 0600));
    std::atomic<pid_t> writer{0};
    std::atomic<bool> opened{false};
    std::thread waiting([&] {
        writer = pid_t(::gettid());
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_CLOEXEC);
        opened = fd >= 0;
        if (fd >= 0)
            ::close(fd);
    });
    // The writer is asleep in its open.
    QTRY_VERIFY(writer.load() != 0);
    QTRY_VERIFY(Sleeps(writer.load()));

    const Ran ran = Install({pipe});
    const bool openedByInstaller = opened.load();
    // The test itself lets the writer go.
    const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    waiting.join();
    if (reader >= 0)
        ::close(reader);
    QCOMPARE(ran.code, 4);
    QVERIFY2(ran.error.contains("is not a regular file"), ran.error.constData());
    QVERIFY(!openedByInstaller);
    NothingInstalled();
}

void tst_PackageInstaller::refusesAnOlderVersion_data()
{
    // The installed version, the offered one, and the exit code.
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("0.0.0.1 over 1.0.0.0") << "1.0.0.0" << "0.0.0.1" << 12;
    QTest::newRow("1.0.0.9 over 1.0.0.10 (numbers, not text)") << "1.0.0.10" << "1.0.0.9" << 12;
    QTest::newRow("1.0.0.10 over 1.0.0.9") << "1.0.0.9" << "1.0.0.10" << 0;
    QTest::newRow("the same version again") << "1.0.0.0" << "1.0.0.0" << 0;
}

void tst_PackageInstaller::refusesAnOlderVersion()
{
    QFETCH(QString, installed);
    QFETCH(QString, offered);
    QFETCH(int, exitCode);
    const QString folder = kHome + QStringLiteral("/Updates/Version.%1").arg(++iCase);
    QVERIFY(MakeFolder(folder, kCaller, 0700));
    const QString first = folder + QStringLiteral("/installed.deb");
    const QString package = folder + QStringLiteral("/Update.deb");
    QVERIFY(Build(kPackage, first, installed));
    QVERIFY(Build(kPackage, package, offered));
    QVERIFY(Own(first, kCaller, 0644));
    QVERIFY(Own(package, kCaller, 0644));
    const Ran before = Install({first});
    QVERIFY2(before.code == 0, before.error.constData());
    QVERIFY(QFile::remove(kScriptRan));

    const Ran ran = Install({package});
    QCOMPARE(ran.code, exitCode);
    QProcess query;
    query.start(QStringLiteral("/usr/bin/dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status} ${Version}"), kPackage});
    QVERIFY(query.waitForFinished(60000));
    if (exitCode == 0) {
        QVERIFY2(ran.error.isEmpty(), ran.error.constData());
        QCOMPARE(query.readAllStandardOutput(), "install ok installed " + offered.toUtf8());
    } else {
        QVERIFY2(ran.error.contains("the package holds version " + offered.toUtf8()
                                    + " of Rovanta Dizidov, older than the installed version " + installed.toUtf8()
                                    + ": an update never installs an older version."),
                 ran.error.constData());
        QCOMPARE(query.readAllStandardOutput(), "install ok installed " + installed.toUtf8());
        // The older version's maintainer script never ran.
        QVERIFY(!QFileInfo::exists(kScriptRan));
    }
}

void tst_PackageInstaller::swappedNameUnderALoop_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("a link to a package only root may read") << "secret";
    QTest::newRow("a link to a named pipe") << "pipe";
}

void tst_PackageInstaller::swappedNameUnderALoop()
{
    QFETCH(QString, target);
    // The caller's own folder, where the caller swaps the package's name
    // between another package and a link, as fast as it goes.
    const QString folder = kHome + QStringLiteral("/Updates/Swapped.%1").arg(++iCase);
    QVERIFY(MakeFolder(folder, kCaller, 0700));
    const QString package = folder + QStringLiteral("/Update.deb");
    const QString link = folder + QStringLiteral("/other");
    QVERIFY(QFile::copy(iDecoy, package));
    QVERIFY(Own(package, kCaller, 0644));
    QString aim = iSecret;
    if (target == QLatin1String("pipe")) {
        aim = folder + QStringLiteral("/pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(aim).constData(), 0600), 0);
        QVERIFY(Own(aim, kCaller, 0600));
    }
    QVERIFY(QFile::link(aim, link));

    const int runs = 100;
    int ended = 0;
    int readTheTarget = 0;
    int refusedLink = 0;
    int refusedDecoy = 0;
    int installed = 0;
    int swaps = 0;
    {
        NameSwapper swapper(package, link);
        for (int i = 0; i < runs; ++i) {
            const Ran ran = Install({package});
            ended += ran.code >= 0 ? 1 : 0;
            installed += ran.code == 0 ? 1 : 0;
            readTheTarget += ran.error.contains("rd-root-secret") ? 1 : 0;
            refusedLink += ran.error.contains("is a link, not a package") ? 1 : 0;
            refusedDecoy += ran.error.contains("it installs \"rd-swap-decoy\"") ? 1 : 0;
        }
        swaps = swapper.Swaps();
    }
    qInfo("%d runs, %d swaps: %d refused the link, %d refused the other package, %d read the link's target, %d did "
          "not end",
          runs, swaps, refusedLink, refusedDecoy, readTheTarget, runs - ended);
    QVERIFY(swaps > runs);
    QCOMPARE(ended, runs);
    QCOMPARE(readTheTarget, 0);
    QCOMPARE(installed, 0);
    NothingInstalled();
}

QTEST_GUILESS_MAIN(tst_PackageInstaller)
