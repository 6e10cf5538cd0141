// The package installer program as pkexec runs it, in a private root
// (tests/peers/in-private-root) where dpkg may install: as root, for the
// calling user named in PKEXEC_UID. The caller's own Debian package, in the
// caller's private folders, is installed (its maintainer script runs as
// root). Everything else ends with its own exit code and installs nothing:
// a package of another owner or writable by others, one in a folder anyone
// can write or on a path through another user's folder, a zip archive, a
// link, a named pipe, another package. A name swapped between a package and
// a link in a loop (to a package only root may read, to a named pipe) never
// makes the installer read what the link points to, nor hang.
#include "PkexecAdminRunner.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kPackage = QStringLiteral("vorlix-rovanta-dizidov");
const QString kInstalledFile = QStringLiteral("/usr/share/rd-installer-test/installed.txt");
// What the package's maintainer script writes, as root.
const QString kScriptRan = QStringLiteral("/etc/rd-installer-test/postinst-ran");
const QString kHome = QStringLiteral("/home/rd-installer-caller");
const QString kOtherHome = QStringLiteral("/home/rd-installer-other");
const uid_t kCaller = 4242;
const uid_t kOther = 65534;
const QStringList kOtherNames{QStringLiteral("rd-other-package"), QStringLiteral("rd-swap-decoy"),
                              QStringLiteral("rd-root-secret")};

struct Ran
{
    int code = -1; // -1: did not end in time, or crashed
    QByteArray error;
};

QString DpkgStatus(const QString& aPackage)
{
    QProcess query;
    query.start(QStringLiteral("/usr/bin/dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), aPackage});
    query.waitForFinished(60000);
    return query.exitCode() == 0 ? QString::fromUtf8(query.readAllStandardOutput()) : QString();
}

void Purge(const QString& aPackage)
{
    if (DpkgStatus(aPackage).isEmpty())
        return;
    QProcess purge;
    purge.start(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--purge"), aPackage});
    purge.waitForFinished(120000);
}

bool Own(const QString& aPath, uid_t aOwner, mode_t aMode)
{
    const QByteArray path = QFile::encodeName(aPath);
    return ::lchown(path.constData(), aOwner, aOwner) == 0 && ::chmod(path.constData(), aMode) == 0;
}

bool MakeFolder(const QString& aPath, uid_t aOwner, mode_t aMode)
{
    return QDir().mkpath(aPath) && Own(aPath, aOwner, aMode);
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

class tst_PackageInstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void installsTheCallersPackage_data();
    void installsTheCallersPackage();
    void refusesEverythingElse_data();
    void refusesEverythingElse();
    void swappedNameUnderALoop_data();
    void swappedNameUnderALoop();

private:
    // A Debian package named aName built at aTarget; the application's own
    // one carries a maintainer script.
    bool Build(const QString& aName, const QString& aTarget);
    // Runs the installer for the caller (PKEXEC_UID aCaller, unless empty).
    Ran Install(const QStringList& aArguments, const QByteArray& aCaller = QByteArray::number(kCaller));
    void NothingInstalled();

    QTemporaryDir iDir;
    QString iProgram;
    QString iGood;     // the application's package
    QString iOther;    // another package
    QString iDecoy;    // another package, for the swaps
    QString iSecret;   // a package only root may read
    int iCase = 0;
};

bool tst_PackageInstaller::Build(const QString& aName, const QString& aTarget)
{
    const QString root = iDir.filePath(QStringLiteral("build-") + aName);
    QDir(root).removeRecursively();
    const QString control = "Package: " + aName + "\nVersion: 1.0\nArchitecture: all\n"
                            "Maintainer: Rovanta Dizidov tests <tests@localhost>\n"
                            "Description: package of the installer's tests\n Purged by the test that installs it.\n";
    if (!ZipFixture::WriteFile(root + QStringLiteral("/DEBIAN/control"), control.toUtf8())
        || !ZipFixture::WriteFile(root + kInstalledFile, aName.toUtf8() + '\n'))
        return false;
    if (aName == kPackage
        && !ZipFixture::WriteFile(root + QStringLiteral("/DEBIAN/postinst"),
                                  "#!/bin/sh\nmkdir -p " + QFileInfo(kScriptRan).path().toUtf8() + "\nid -u > " + kScriptRan.toUtf8()
                                      + "\n",
                                  true))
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
    if (!QFileInfo(QStringLiteral("/usr/bin/dpkg-deb")).isExecutable())
        QSKIP("dpkg is not installed here");
    QVERIFY(iDir.isValid());
    iProgram = QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/PackageInstaller");

    // The caller's folders, as the application prepares them, and a package
    // of the caller's in each case's own folder there.
    QDir(kHome).removeRecursively();
    QDir(kOtherHome).removeRecursively();
    QVERIFY(MakeFolder(kHome, kCaller, 0700));
    QVERIFY(MakeFolder(kHome + QStringLiteral("/Updates"), kCaller, 0700));
    QVERIFY(MakeFolder(kOtherHome, kOther, 0755));
    iGood = iDir.filePath(QStringLiteral("good.deb"));
    iOther = iDir.filePath(QStringLiteral("other.deb"));
    iDecoy = iDir.filePath(QStringLiteral("decoy.deb"));
    QVERIFY(Build(kPackage, iGood));
    QVERIFY(Build(kOtherNames.at(0), iOther));
    QVERIFY(Build(kOtherNames.at(1), iDecoy));
    // Root's own: a folder and a file nobody else may read.
    iSecret = QStringLiteral("/root/rd-installer-secret/secret.deb");
    QDir(QFileInfo(iSecret).path()).removeRecursively();
    QVERIFY(MakeFolder(QFileInfo(iSecret).path(), 0, 0700));
    QVERIFY(Build(kOtherNames.at(2), iSecret));
    QVERIFY(Own(iSecret, 0, 0600));
}

void tst_PackageInstaller::init()
{
    for (const QString& name : QStringList(kPackage) + kOtherNames)
        Purge(name);
    QFile::remove(kScriptRan);
    QVERIFY(DpkgStatus(kPackage).isEmpty());
}

void tst_PackageInstaller::cleanupTestCase()
{
    for (const QString& name : QStringList(kPackage) + kOtherNames)
        Purge(name);
}

Ran tst_PackageInstaller::Install(const QStringList& aArguments, const QByteArray& aCaller)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PKEXEC_UID"));
    if (!aCaller.isEmpty())
        environment.insert(QStringLiteral("PKEXEC_UID"), QString::fromLatin1(aCaller));
    process.setProcessEnvironment(environment);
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
    return ran;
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
    QTest::addColumn<bool>("throughRunner");
    QTest::newRow("run as pkexec runs it") << false;
    QTest::newRow("through the administrator runner, as root") << true;
}

void tst_PackageInstaller::installsTheCallersPackage()
{
    QFETCH(bool, throughRunner);
    const QString folder = kHome + QStringLiteral("/Updates/Update.%1").arg(++iCase);
    QVERIFY(MakeFolder(folder, kCaller, 0700));
    const QString package = folder + QStringLiteral("/Update.deb");
    QVERIFY(QFile::copy(iGood, package));
    QVERIFY(Own(package, kCaller, 0644));
    if (throughRunner) {
        Platform::PkexecAdminRunner runner;
        QVERIFY(!runner.NeedsElevation());
        qputenv("PKEXEC_UID", QByteArray::number(kCaller));
        const Platform::AdminRunner::Result result = runner.Run(iProgram, {package});
        qunsetenv("PKEXEC_UID");
        QCOMPARE(int(result.outcome), int(Platform::AdminRunner::Outcome::Granted));
        QVERIFY2(result.exitCode == 0, result.errorOutput.constData());
    } else {
        const Ran ran = Install({package});
        QVERIFY2(ran.code == 0, ran.error.constData());
    }
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    QCOMPARE(QFileInfo(kInstalledFile).size(), qint64(kPackage.size() + 1));
    // Its maintainer script ran as root; the caller's file stays as it was.
    QFile ran(kScriptRan);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    QCOMPARE(ran.readAll(), QByteArray("0\n"));
    QCOMPARE(QFileInfo(package).ownerId(), uint(kCaller));
    QCOMPARE(QFileInfo(package).size(), QFileInfo(iGood).size());
}

void tst_PackageInstaller::refusesEverythingElse_data()
{
    // Where the package's folder is ("updates": a new folder in the
    // caller's updates folder, "shared": a folder anyone can write under
    // /tmp, "other user": the caller's folder inside another user's folder),
    // the folder's owner and mode, what lies at the package's name, its
    // owner and mode, and the exit code.
    QTest::addColumn<QString>("place");
    QTest::addColumn<uint>("folderOwner");
    QTest::addColumn<uint>("folderMode");
    QTest::addColumn<QString>("content");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    const uint caller = kCaller;
    const uint other = kOther;
    QTest::newRow("another owner's package") << "updates" << caller << 0700u << "good" << other << 0644u << 9
                                             << "is owned by another user (uid 65534)";
    QTest::newRow("a package others may write") << "updates" << caller << 0700u << "good" << caller << 0666u << 9
                                                 << "it is writable by other users";
    QTest::newRow("another user's package in a folder anyone can write")
        << "shared" << 0u << 01777u << "good" << other << 0644u << 9 << "is writable by other users";
    QTest::newRow("the caller's package in a folder anyone can write")
        << "shared" << 0u << 01777u << "good" << caller << 0644u << 9 << "is writable by other users";
    QTest::newRow("a folder the group may write") << "updates" << caller << 0770u << "good" << caller << 0644u << 9
                                                  << "is writable by other users";
    QTest::newRow("a path through another user's folder")
        << "other user" << caller << 0700u << "good" << caller << 0644u << 9
        << "the folder " + kOtherHome + " is owned by another user (uid 65534)";
    QTest::newRow("a zip archive") << "updates" << caller << 0700u << "zip" << caller << 0644u << 10
                                   << "is not a Debian package";
    QTest::newRow("another package") << "updates" << caller << 0700u << "other" << caller << 0644u << 6
                                     << "the package is not an update of Rovanta Dizidov: it installs \"rd-other-package\"";
    QTest::newRow("a damaged package") << "updates" << caller << 0700u << "damaged" << caller << 0644u << 6 << "dpkg-deb";
    QTest::newRow("a link to the caller's package") << "updates" << caller << 0700u << "link" << caller << 0644u << 4
                                                    << "is a link, not a package";
    QTest::newRow("a named pipe") << "updates" << caller << 0700u << "pipe" << caller << 0644u << 4
                                  << "is not a regular file";
    QTest::newRow("nothing there") << "updates" << caller << 0700u << "missing" << caller << 0644u << 4 << "no package at";
    QTest::newRow("a relative path") << "updates" << caller << 0700u << "relative" << caller << 0644u << 4 << "no package at";
    QTest::newRow("no argument") << "updates" << caller << 0700u << "none" << caller << 0644u << 2 << "usage:";
    QTest::newRow("PKEXEC_UID no user id") << "updates" << caller << 0700u << "bad caller" << caller << 0644u << 2
                                           << "PKEXEC_UID is not a user id";
}

void tst_PackageInstaller::refusesEverythingElse()
{
    QFETCH(QString, place);
    QFETCH(uint, folderOwner);
    QFETCH(uint, folderMode);
    QFETCH(QString, content);
    QFETCH(uint, owner);
    QFETCH(uint, mode);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    const QString name = QStringLiteral("Update.%1").arg(++iCase);
    QString folder = kHome + QStringLiteral("/Updates/") + name;
    if (place == QLatin1String("shared"))
        folder = QStringLiteral("/tmp/rd-shared-") + name;
    else if (place == QLatin1String("other user"))
        folder = kOtherHome + QLatin1Char('/') + name;
    QVERIFY(MakeFolder(folder, folderOwner, folderMode));
    const QString package = folder + QStringLiteral("/Update.deb");
    QStringList arguments{package};
    if (content == QLatin1String("good") || content == QLatin1String("other") || content == QLatin1String("damaged")) {
        QVERIFY(QFile::copy(content == QLatin1String("other") ? iOther : iGood, package));
        if (content == QLatin1String("damaged"))
            QVERIFY(QFile(package).resize(QFileInfo(package).size() / 2));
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
    } else if (content == QLatin1String("relative")) {
        QVERIFY(QFile::copy(iGood, package));
        arguments = QStringList{QStringLiteral("Updates/") + name + QStringLiteral("/Update.deb")};
    } else if (content == QLatin1String("none")) {
        arguments.clear();
    } else if (content == QLatin1String("bad caller")) {
        QVERIFY(QFile::copy(iGood, package));
    }
    if (QFileInfo::exists(package) && !QFileInfo(package).isSymLink())
        QVERIFY(Own(package, owner, mode));

    const Ran ran = Install(arguments, content == QLatin1String("bad caller") ? QByteArray("nobody") : QByteArray::number(kCaller));
    QCOMPARE(ran.code, exitCode);
    QVERIFY2(ran.error.contains(error.toUtf8()), ran.error.constData());
    NothingInstalled();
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
#include "tst_PackageInstaller.moc"
