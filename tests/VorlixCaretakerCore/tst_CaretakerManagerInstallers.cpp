// The application's own update from a real cached, checksum-validated
// installer to the updater's start and exitApp(), with each failure row, and
// refused with the user's explanation (and the program left running) by a
// copy that is not the installed application; every road (a zip or a
// package, with or without a copy of the updater) starts the updater with
// the SHA-256 of the bytes checked against the maker's checksum, also when
// another file takes the copy's name meanwhile; an updater copy that cannot
// run (no run bit, a noexec "Updates" folder) replaced by the application
// folder's updater; no updater that can be started said to the user with
// the reason, the program left running with nothing of the update in
// "Updates", and the retry going through; what finished updates left,
// removed when the program starts; and the installers of the older
// products: the installed product started, a download over https checked,
// unpacked and handed to the bundle's updater, a good image reused, a
// damaged one fetched again, and the failure rows.
// The updater is a stub program that records its arguments, its own path and
// its environment.
#include "CacheTestSetup.h"
#include "CachedItem.h"
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "CaretakerUpdater.h"
#include "ChecksumFixture.h"
#include "DownloadFileCache.h"
#include "FakeAdminRunner.h"
#include "PlatformFactory.h"
#include "FileDownLoader.h"
#include "IProxyPasswordStorage.h"
#include "IUserSettings.h"
#include "LogCapture.h"
#include "NginxServer.h"
#include "SystemConfig.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "ZipFixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sched.h>
#include <sys/mount.h>

namespace
{
// Counts the calls made on the settings handed to StartApplicationUpdate(). Release() counts and
// does not delete, which is why the tests can pass an object that lives on the stack.
class RecordingSettings : public IUserSettings
{
public:
    void AddUpdaterAppStrings() override { ++strings; }
    void Release() override { ++released; }
    int strings = 0;
    int released = 0;
};

// Stores nothing and counts RemoveLoginItems(), which the update is expected to call once when it
// hands over and not at all when it fails or is refused.
class RecordingPasswordStorage : public IProxyPasswordStorage
{
public:
    void StorePassword(const QString&, const QString&) override {}
    QString RetrievePassword(const QString&) const override { return QString(); }
    void RemoveLoginItems() override { ++removed; }
    QString ApplicationIdentity() const override { return QStringLiteral("test"); }
    void Delete() override {}
    int removed = 0;
};

// A missing or unreadable file gives an empty array, just like an empty one, so callers that need
// to tell them apart check for the file itself.
QByteArray ReadAll(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns 64 lower-case hexadecimal digits, the form in which the updater finds the package's hash
// in its environment.
QByteArray Sha256(const QByteArray& aData)
{
    return QCryptographicHash::hash(aData, QCryptographicHash::Sha256).toHex();
}

// Mounts a file system that runs no program (a tmpfs with noexec) over
// aFolder, in a mount namespace of this process's own, so that nothing else
// on the machine meets it: empty, or why it cannot be done here (for
// QSKIP). The caller detaches it.
QString MountNoexec(const QString& aFolder)
{
    // Reads errno when it is called, so it has to be used before another system call can change
    // the value.
    auto error = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    // The three steps depend on their order: leave the shared namespace, cut its mounts off from
    // the original, then mount. Without the right to do this the first step fails, and its reason
    // becomes the text of the skip.
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("no mount namespace of its own (%1): mounting needs the right to administer mounts")
            .arg(error());
    // A new namespace begins with copies of the old mounts that can still pass changes on to each
    // other. Without making them private, down through the whole tree, the mount below could also
    // appear outside this process.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("the mounts cannot be made private here (%1): the root is no mount point, as in a chroot")
            .arg(error());
    // The mount hides whatever the folder already holds, so it has to be made before the test puts
    // anything there.
    if (::mount("rd-noexec", QFile::encodeName(aFolder).constData(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV,
                "mode=0700")
        != 0)
        return QStringLiteral("no tmpfs can be mounted here (%1)").arg(error());
    return QString();
}

// A program that writes its arguments, one a line, into aRecord, and first
// the process its environment names as the quitting program into
// "<aRecord>.quitting", the package's SHA-256 it is given into
// "<aRecord>.sha256" and its own path into "<aRecord>.program".
QByteArray Stub(const QString& aRecord, const QByteArray& aMarker = "bundle")
{
    // The script sets this path between single quotes, so it must not contain one.
    const QByteArray record = aRecord.toUtf8();
    // The arguments are written last, to a temporary name that is then renamed. The record
    // therefore appears complete, and whoever sees it can rely on the three side files being there
    // as well.
    return "#!/bin/sh\n# " + aMarker + "\nprintf '%s\\n' \"$RD_QUITTING_PROGRAM_PID\" > '" + record
           + ".quitting'\nprintf '%s\\n' \"$RD_PACKAGE_SHA256\" > '" + record + ".sha256'\nprintf '%s\\n' \"$0\" > '"
           + record + ".program'\nprintf '%s\\n' \"$@\" > '" + record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n";
}
}

// Runs a real CaretakerManager with a real cache against local servers, where the updater it
// starts is the script from Stub(). What the updater was given is read back from the files the
// script writes. init() and cleanup() rebuild nearly everything for each test; the certificates
// and iBundleDir stay for the whole run, so files left in iBundleDir are seen by later tests.
class tst_CaretakerManagerInstallers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void updateFromCachedZip();
    void updateFailures_data();
    void updateFailures();
    void updateRoadsGoThroughTheUpdater_data();
    void updateRoadsGoThroughTheUpdater();
    void updateHandsOnTheBytesItChecked_data();
    void updateHandsOnTheBytesItChecked();
    void updaterThatCannotBeStarted_data();
    void updaterThatCannotBeStarted();
    void updaterCopyThatCannotRun_data();
    void updaterCopyThatCannotRun();
    void updateRefusedOutsideTheInstalledApplication_data();
    void updateRefusedOutsideTheInstalledApplication();

    void leftoversOfFinishedUpdates();
    void installedProductStarted();
    void productDownloadedCheckedAndStarted();
    void damagedImageFetchedAgain();
    void productFailures_data();
    void productFailures();
    void eachDownloadKeepsItsKind();

private:
    // Puts aName (and its ".md5x" unless aChecksum is false) on nginx and
    // into the cache as the application's own download; the updater offers it.
    bool CacheInstaller(const QString& aName, const QByteArray& aContent, bool aChecksum = true);
    // An installer zip holding a package named aPackageName; the package's
    // bytes in aPackage.
    QByteArray Installer(const QString& aPackageName, QByteArray* aPackage = nullptr);
    // The package the updater was started with, once it has recorded it.
    QString StartedPackage();
    // Asked for anew on each call, because every test gets a new CacheTestSetup and the path comes
    // from the system configuration.
    QString Updates() const { return SystemConfig::GetUsersUpdatePath(); }

    // Has to outlive the cache and the manager, which use the network access and cache taken from
    // it.
    std::unique_ptr<CacheTestSetup> iSetup;
    TestCertificates iCertificates;
    NginxServer* iNginx = nullptr;
    TestHttpServer* iServer = nullptr;
    // Lives as long as the test object, so the record file and the fixture archives in it are
    // shared by all tests.
    QTemporaryDir iBundleDir;
    QString iApplication;
    QString iRecord;
    // Stands in for running something with administrator rights. The update tests expect its list
    // of calls to stay empty, since asking for those rights is left to the updater.
    std::shared_ptr<Platform::FakeAdminRunner> iAdmin;
    std::unique_ptr<Platform::ScopedFactory<Platform::AdminRunner>> iAdminInstalled;

    // The plain pointers below are created in init() and deleted in cleanup(), whose order matters
    // because these objects point at one another.
    CaretakerManager* iManager = nullptr;
    CaretakerManagerTestPeer* iPeer = nullptr;
    DownloadFileCache* iCache = nullptr;
    CaretakerUpdater* iUpdater = nullptr;
    RecordingPasswordStorage iPasswords;
};

// Skipping here skips the whole class, as every test needs the TLS server. What is made here is
// not changed by the tests: certificates, the TLS trust and the application folder with its stub
// updater.
void tst_CaretakerManagerInstallers::initTestCase()
{
    if (!NginxServer::isAvailable())
        QSKIP("nginx is not installed");
    QVERIFY2(iCertificates.create(), qPrintable(iCertificates.errorText()));
    // The downloads trust the test authority as the shipped root certificate.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Set on the default configuration, which holds for the whole process, so connections that
    // bring no configuration of their own accept the test servers.
    configuration.addCaCertificates(iCertificates.caCertificate());
    QSslConfiguration::setDefaultConfiguration(configuration);

    // The space in the name is deliberate: it shows that the path reaches the started program in
    // one piece.
    iApplication = iBundleDir.filePath(QStringLiteral("Test App.app/Contents"));
    iRecord = iBundleDir.filePath(QStringLiteral("updater-arguments"));
    QVERIFY(ZipFixture::WriteFile(iApplication + QStringLiteral("/MacOS/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater"),
                                  Stub(iRecord), true));
    // The updater is a folder with several files, so a copy of it is more than a copy of the
    // program.
    QVERIFY(ZipFixture::WriteFile(iApplication + QStringLiteral("/MacOS/RovantaDizidovUpdater.app/Contents/Info.plist"), "<plist/>"));
    QVERIFY(ZipFixture::WriteFile(iApplication + QStringLiteral("/MacOS/PackageInstaller"), "#!/bin/sh\nexit 0\n", true));
    // QSignalSpy can record an argument of this type only if the type is known to the meta-object
    // system.
    qRegisterMetaType<ApplicationState>("ApplicationState");
}

void tst_CaretakerManagerInstallers::cleanupTestCase()
{
    // The scope of the last test is still in place at this point, because cleanup() leaves it
    // standing and init() is what replaces it.
    iAdminInstalled.reset();
}

// Builds the servers, the manager, the cache and the updater in the order in which they need each
// other. The manager gets its paths, timings and helpers before a test uses it.
void tst_CaretakerManagerInstallers::init()
{
    iSetup.reset(new CacheTestSetup);
    QVERIFY(QDir().mkpath(SystemConfig::GetResourcesPath()));
    // QFile::copy() does not overwrite, so this also requires the resources folder to be new for
    // each test.
    QVERIFY(QFile::copy(iCertificates.caCertificate(), SystemConfig::GetResourcesPath() + QStringLiteral("/VL_root_sign_cert crt.dat")));
    iNginx = new NginxServer;
    iNginx->enableTls(iCertificates.serverCertificate(), iCertificates.serverKey());
    QVERIFY(iNginx->start());
    iServer = new TestHttpServer;
    QVERIFY(iServer->listen());
    QVERIFY(iServer->enableTls(iCertificates.serverCertificate(), iCertificates.serverKey()));
    iSetup->SetInternetSite(iNginx->url(QStringLiteral("/")));
    // The record lies in the folder shared by all tests. One left from the test before would look
    // as if the updater had been started.
    QFile::remove(iRecord);

    iAdmin = std::make_shared<Platform::FakeAdminRunner>();
    // The old scope is ended first. A plain assignment would build the new one before destroying
    // the old, and the two would overlap.
    iAdminInstalled.reset();
    iAdminInstalled = std::make_unique<Platform::ScopedFactory<Platform::AdminRunner>>(iAdmin);

    iManager = new CaretakerManager(QStringLiteral("Rovanta Dizidov"));
    iPeer = new CaretakerManagerTestPeer(*iManager);
    iPeer->NetworkAccess() = iSetup->Access();
    iPeer->Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
    // Lent by address: the storage is a member of this class, so cleanup() takes the pointer back
    // before the manager is deleted.
    iPeer->ProxyPasswordStorage() = &iPasswords;
    // The member outlives the single test, so its count has to start again by hand.
    iPasswords.removed = 0;
    iManager->SetApplicationPath(iApplication);
    // The test's application folder counts as the installed one.
    iManager->SetInstalledApplicationPath(iApplication);
    CaretakerManager::Timings timings;
    // Shortens the wait after a disk image is taken up, which would otherwise slow each product
    // test.
    timings.dmgMountedMs = 50;
    iManager->SetTimings(timings);
    iCache = iSetup->NewCache();
    iPeer->DownloadCache() = iCache;
    iUpdater = new CaretakerUpdater(QStringLiteral("en_GB"), QStringLiteral("1.0.0.0"), false, nullptr);
    // Fixes the system that the updater believes it runs on. The offers name MacOSX, intel and
    // 10.12, and would not match the machine the test really runs on.
    iUpdater->SetSystemInfoSource([](QString& aOs, QString& aVersion, QString& aDetails) {
        aOs = QStringLiteral("MacOSX");
        aVersion = QStringLiteral("10.12");
        aDetails = QStringLiteral("intel_x86_64");
    });
    iPeer->Updater() = iUpdater;
}

// Takes things down against the order of their use: the peer before the manager it refers to, the
// manager before the cache and the updater it points at, then the servers, and the set-up that
// made the cache last.
void tst_CaretakerManagerInstallers::cleanup()
{
    iPeer->ProxyPasswordStorage() = nullptr;
    delete iPeer;
    delete iManager;
    delete iCache;
    // Deleted through the test's own pointer, so it is freed even where a test has set the
    // manager's pointer to null.
    delete iUpdater;
    delete iServer;
    delete iNginx;
    iSetup.reset();
}

// Builds two layers: an inner zip with one executable file, stored under the name aPackageName,
// and an outer zip of the folder that holds it. The result is the outer one, and aPackage receives
// the inner bytes for comparing with what the updater was handed.
QByteArray tst_CaretakerManagerInstallers::Installer(const QString& aPackageName, QByteArray* aPackage)
{
    const QString folder = iBundleDir.filePath(QStringLiteral("make-%1").arg(aPackageName));
    // The folder keeps its name from call to call, so anything left in it would be packed along.
    QDir(folder).removeRecursively();
    const QString package = iBundleDir.filePath(QStringLiteral("package.zip"));
    ZipFixture::Write(package, {{QStringLiteral("Rovanta.app/run"), "#!/bin/sh\n", 0100755}});
    ZipFixture::WriteFile(folder + QLatin1Char('/') + aPackageName, ReadAll(package));
    if (aPackage)
        *aPackage = ReadAll(package);
    const QString installer = iBundleDir.filePath(QStringLiteral("installer.zip"));
    ZipFixture::ZipFolder(folder, installer);
    return ReadAll(installer);
}

// Returns an empty string both when the updater has not recorded anything within ten seconds and
// when it was started with a number of arguments other than one.
QString tst_CaretakerManagerInstallers::StartedPackage()
{
    if (!QTest::qWaitFor([this]() { return QFileInfo::exists(iRecord); }, 10000))
        return QString();
    // A record of one argument, "path" and a line end, splits into two parts, the path and an
    // empty rest. Two arguments would give three parts.
    const QList<QByteArray> arguments = ReadAll(iRecord).split('\n');
    // One argument and the final line end.
    return arguments.size() == 2 ? QString::fromUtf8(arguments.at(0)) : QString();
}

// Goes the way a real update goes: serve the file, let the updater read an offer that names it,
// then cache the address the updater gives. False means that the set-up failed, so callers wrap it
// in QVERIFY.
bool tst_CaretakerManagerInstallers::CacheInstaller(const QString& aName, const QByteArray& aContent, bool aChecksum)
{
    // The checksum is made from a file, so the content is also written to disk; the name is used
    // again by each call.
    const QString local = iBundleDir.filePath(QStringLiteral("served.bin"));
    if (!ZipFixture::WriteFile(local, aContent) || !iNginx->addFile(QStringLiteral("updates/") + aName, aContent))
        return false;
    // The checksum lies beside the installer under the same name with ".md5x" added. With
    // aChecksum false there is none, and StartCache() is told so below.
    if (aChecksum && !iNginx->addFile(QStringLiteral("updates/") + aName + QStringLiteral(".md5x"),
                                      ChecksumFixture::MakeMd5x(local, 65536)))
        return false;
    const QString url = iNginx->url(QStringLiteral("/updates/") + aName).toString();
    // The address goes into an XML attribute and has to be escaped for it.
    iUpdater->Parse(QStringLiteral("<c><update os=\"MacOSX\" detail=\"intel\" deployment=\"10.12\" version=\"2.0.0.0\" url=\"%1\"/></c>")
                        .arg(url.toHtmlEscaped()));
    // If the offer was not taken, the update would later fail for want of an address; stopping
    // here keeps that apart from the failures under test.
    if (iUpdater->GetInstallerURL() != url)
        return false;
    iCache->StartCache({url}, QStringLiteral("CK"), aChecksum);
    return CacheTestSetup::WaitForComplete(iCache);
}

// --- application self-update --------------------------------------------------------

void tst_CaretakerManagerInstallers::updateFromCachedZip()
{
    // A name with ".zip" inside: only the final suffix is the archive's.
    const QString name = QStringLiteral("my.zip.files-2.0.zip");
    QByteArray packageBytes;
    QVERIFY(CacheInstaller(name, Installer(QStringLiteral("my.zip.files-2.0.pkg"), &packageBytes)));
    // The update refuses an installer without a checked digest, so this settles that the success
    // below starts from a validated one.
    QVERIFY(iCache->GetCachedItem(iUpdater->GetInstallerURL())->Md5Validated());
    // An earlier updater copy with the same entries is replaced, not reused.
    const QString copy = Updates() + QStringLiteral("/my/RovantaDizidovUpdater.app");
    // The copy's folder is named after the installer up to its first dot: "my.zip.files-2.0.zip"
    // gives "my". The stub is marked "stale" so that the check at the end can tell it from the
    // bundle's.
    QVERIFY(ZipFixture::WriteFile(copy + QStringLiteral("/Contents/MacOS/RovantaDizidovUpdater"), Stub(iRecord, "stale"), true));
    QVERIFY(ZipFixture::WriteFile(copy + QStringLiteral("/Contents/Info.plist"), "<plist/>"));
    // The package an earlier update left (it failed) makes way; an older
    // product's package stays.
    const QString earlier = Updates() + QStringLiteral("/Update-1.9.aBc123");
    QVERIFY(ZipFixture::WriteFile(earlier + QStringLiteral("/Update-1.9.deb"), "package"));
    const QString product = Updates() + QStringLiteral("/Vorlix LODGE.aBc123/MacLatest.pkg");
    QVERIFY(ZipFixture::WriteFile(product, "package"));
    // A folder others may enter becomes the user's alone.
    QVERIFY(QFile::setPermissions(Updates(), QFile::Permissions(0x7775)));

    // Passed by address to the update, which is expected to add its strings once and to release it
    // once.
    RecordingSettings settings;
    QSignalSpy exits(iManager, &CaretakerManager::exitApp);
    QSignalSpy pages(iManager, &CaretakerManager::showRVLDownloadPage);
    iManager->StartApplicationUpdate(&settings);
    // The update asks the program to quit by this signal and does not quit by itself, so the test
    // can go on and look at what was left.
    QCOMPARE(exits.size(), 1);
    QCOMPARE(pages.size(), 0);
    QCOMPARE(settings.strings, 1);
    QCOMPARE(settings.released, 1);
    QCOMPARE(iPasswords.removed, 1);
    QVERIFY(iManager->IsApplicationUpdate());

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(iRecord), 10000);
    // The updater gets nothing but the package's path; the process to wait for and the hash travel
    // in its environment.
    const QList<QByteArray> arguments = ReadAll(iRecord).split('\n');
    QCOMPARE(arguments.size(), 2); // one argument and the final line end
    // The updater waits for this process, which quits now.
    QCOMPARE(ReadAll(iRecord + QStringLiteral(".quitting")), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    const QString package = QString::fromUtf8(arguments.at(0));
    // A Debian package by its name; the zip's copy has served.
    QCOMPARE(QFileInfo(package).fileName(), QStringLiteral("my.zip.files-2.0.deb"));
    QVERIFY(QFileInfo(package).isFile());
    // The updater copy, told the SHA-256 of the package it is handed.
    QCOMPARE(ReadAll(iRecord + QStringLiteral(".program")).trimmed(),
             (copy + QStringLiteral("/Contents/MacOS/RovantaDizidovUpdater")).toUtf8());
    // The zip was unpacked, so these are the inner bytes, and the hash below is theirs and not
    // that of the downloaded zip.
    QCOMPARE(ReadAll(package), packageBytes);
    QCOMPARE(ReadAll(iRecord + QStringLiteral(".sha256")), Sha256(packageBytes) + '\n');
    // Hidden entries are listed too, so that a leftover temporary file beside the package would
    // show.
    QCOMPARE(QDir(QFileInfo(package).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("my.zip.files-2.0.deb")));
    QVERIFY(!QFileInfo::exists(Updates() + QLatin1Char('/') + name));
    QVERIFY(!QFileInfo::exists(earlier));
    QVERIFY(QFileInfo::exists(product));
    // The digits of the permission value stand for owner, user, group and others. The folder was
    // set to 0x7775, everything for the group and read and enter for others; 0x7700 is expected,
    // so both have lost their access.
    QCOMPARE(int(QFileInfo(Updates()).permissions() & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                   | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    const QFileInfo folder(QFileInfo(package).absolutePath());
    // The package lies in a folder of its own exactly one level below "Updates", closed to others
    // in the same way.
    QCOMPARE(folder.absolutePath(), QFileInfo(Updates()).absoluteFilePath());
    QCOMPARE(int(folder.permissions() & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                                      | QFile::WriteUser | QFile::ExeUser));
    // The marker shows that the stale copy was replaced by the application's own updater.
    QVERIFY(ReadAll(copy + QStringLiteral("/Contents/MacOS/RovantaDizidovUpdater")).contains("# bundle"));
    QVERIFY(iAdmin->calls.isEmpty());
}

// Each row names a kind that updateFailures() turns into one broken condition. The page number
// decides where the text is looked for: in the page shown to the user, or in the log if it is 0.
void tst_CaretakerManagerInstallers::updateFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<uint>("page");          // 0: no page
    QTest::addColumn<QString>("text");       // in the page's text or the log
    QTest::newRow("no checksum file") << "unvalidated" << 0x02000033u
                                      << "Error: Installer does not come from a trusted source";
    QTest::newRow("item gone from the cache") << "gone" << 0x02000033u << "Error: Application update no longer in cache";
    // The cache's content file changed since it was validated.
    QTest::newRow("changed in the cache, same size")
        << "changed" << 0x02000033u << "Error: Application update does not match the MD5 digest it was checked against";
    // The same text as for a changed byte: added bytes have to be noticed as well, although the
    // original content is still there in full.
    QTest::newRow("grown in the cache")
        << "grown" << 0x02000033u << "Error: Application update does not match the MD5 digest it was checked against";
    // The flag alone is not enough: without the digest there is nothing to compare the copied
    // bytes with.
    QTest::newRow("validated without a digest")
        << "nodigest" << 0x02000033u << "Error: Application update has no checked MD5 digest";
    QTest::newRow("updates folder is a link") << "link" << 0x02000034u
                                              << "Failed to copy installer as update directory does not exist";
    // The package is expected under the installer's own name, so a zip that holds a package of
    // another name counts as one without a package.
    QTest::newRow("no package in the zip") << "nopackage" << 0u << "Install does not exist in location:";
    QTest::newRow("hostile entry in the zip") << "hostile" << 0u << "Install does not exist in location:";
    QTest::newRow("zip unpacking to 20 MiB from 20 KB")
        << "bomb" << 0u << "the installer cannot be unpacked: the archive unpacks to more than is allowed or free";
    QTest::newRow("URL without a name") << "noname" << 0u << "URL is missing a name:";
    QTest::newRow("no updater") << "noupdater" << 0u << "Updater or cached not set bailing out";
}

// Makes the one condition of the row, starts the update and then checks what all failures share:
// no quitting, no updater, no handover, and the settings released all the same.
void tst_CaretakerManagerInstallers::updateFailures()
{
    QFETCH(QString, kind);
    QFETCH(uint, page);
    QFETCH(QString, text);
    const QString name = QStringLiteral("Update-2.0.zip");
    if (kind == QLatin1String("unvalidated")) {
        // The last argument leaves out the checksum file, so the item is cached complete but not
        // validated.
        QVERIFY(CacheInstaller(name, Installer(QStringLiteral("Update-2.0.pkg")), false));
    } else if (kind == QLatin1String("gone")) {
        QVERIFY(CacheInstaller(name, Installer(QStringLiteral("Update-2.0.pkg"))));
        // The updater still offers the address; just the cached item behind it is gone.
        iCache->RemoveAll();
    } else if (kind == QLatin1String("changed") || kind == QLatin1String("grown")) {
        QVERIFY(CacheInstaller(name, Installer(QStringLiteral("Update-2.0.pkg"))));
        const QString content = iCache->GetCachedDataFilePath(iUpdater->GetInstallerURL(), false);
        QByteArray bytes = ReadAll(content);
        QVERIFY(!bytes.isEmpty());
        // Flipping one bit of the middle byte always changes it and keeps the size, so a
        // comparison of sizes would miss this. The other kind adds two bytes and leaves the rest
        // as it was.
        if (kind == QLatin1String("changed"))
            bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x20);
        else
            bytes += "PK";
        QVERIFY(ZipFixture::WriteFile(content, bytes));
    } else if (kind == QLatin1String("nodigest")) {
        QVERIFY(CacheInstaller(name, Installer(QStringLiteral("Update-2.0.pkg"))));
        // Keeps the validated mark and takes away the digest it should rest on.
        iCache->GetCachedItem(iUpdater->GetInstallerURL())->SetMd5Validated(true, QByteArray());
    } else if (kind == QLatin1String("link")) {
        QVERIFY(CacheInstaller(name, Installer(QStringLiteral("Update-2.0.pkg"))));
        const QString elsewhere = iBundleDir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString updates = Updates();
        // The folder has to go before a link can take its name. The link leads to a folder that
        // exists and can be written, so a refusal is due to the link.
        QVERIFY(QDir(updates).removeRecursively());
        QVERIFY(QFile::link(elsewhere, updates));
    } else if (kind == QLatin1String("nopackage")) {
        QVERIFY(CacheInstaller(name, Installer(QStringLiteral("Other-2.0.pkg"))));
    } else if (kind == QLatin1String("hostile")) {
        const QString archive = iBundleDir.filePath(QStringLiteral("hostile.zip"));
        // The package itself is present and properly named; the second entry, which points out of
        // the folder, has to spoil the whole archive.
        QVERIFY(ZipFixture::Write(archive, {{QStringLiteral("Update-2.0.pkg"), "pkg", 0100644},
                                            {QStringLiteral("../escape"), "x", 0100644}}));
        QVERIFY(CacheInstaller(name, ReadAll(archive)));
    } else if (kind == QLatin1String("bomb")) {
        const QString archive = iBundleDir.filePath(QStringLiteral("bomb.zip"));
        ZipFixture::Entry zeros{QStringLiteral("zeros"), QByteArray(), 0100644};
        // 20 * 1024 * 1024 is 20971520 bytes of zeros, which pack very small, so the size of the
        // download gives no hint of what it unpacks to.
        zeros.zeros = 20 * 1024 * 1024;
        QVERIFY(ZipFixture::Write(archive, {{QStringLiteral("Update-2.0.pkg"), "pkg", 0100644}, zeros}));
        QVERIFY(CacheInstaller(name, ReadAll(archive)));
    } else if (kind == QLatin1String("noname")) {
        // The address ends in a slash and so has no file name. Nothing is cached for it, as the
        // missing name has to be noticed first.
        iUpdater->Parse(QStringLiteral("<c><update os=\"MacOSX\" detail=\"intel\" deployment=\"10.12\" version=\"2.0.0.0\" url=\"%1\"/></c>")
                            .arg(iNginx->url(QStringLiteral("/updates/")).toString()));
        QVERIFY(iUpdater->IsUpdateAvailable());
    } else if (kind == QLatin1String("noupdater")) {
        // Only the manager's pointer is cleared; cleanup() still deletes the updater through
        // iUpdater.
        iPeer->Updater() = nullptr;
    }
    LogCapture log;
    log.Text();
    RecordingSettings settings;
    QSignalSpy exits(iManager, &CaretakerManager::exitApp);
    QSignalSpy pages(iManager, &CaretakerManager::showRVLDownloadPage);
    iManager->StartApplicationUpdate(&settings);
    QCOMPARE(exits.size(), 0);
    // The caller's settings are released on failure as well, while the updater's strings are not
    // added, since no updater was started.
    QCOMPARE(settings.released, 1);
    QCOMPARE(settings.strings, 0);
    QCOMPARE(pages.size(), page ? 1 : 0);
    if (page) {
        // The page's arguments are checked in order: the flag that offers a retry, the error
        // number and the text.
        QCOMPARE(pages.at(0).at(0).toBool(), true);
        QCOMPARE(pages.at(0).at(1).toUInt(), page);
        QVERIFY2(pages.at(0).at(2).toString().contains(text), qPrintable(pages.at(0).at(2).toString()));
    } else {
        const QString logged = log.Text();
        QVERIFY2(logged.contains(text), qPrintable(text));
    }
    QVERIFY(!iManager->IsApplicationUpdate()); // nothing was handed over
    QCOMPARE(iPasswords.removed, 0);
    // A wrongly started script would need a moment to write its record, so the check for its
    // absence waits a little.
    QTest::qWait(100);
    QVERIFY(!QFileInfo::exists(iRecord));
    QVERIFY(iAdmin->calls.isEmpty());
    QVERIFY(!QFileInfo::exists(iBundleDir.filePath(QStringLiteral("escape"))));
    // The link is removed by itself, which leaves the folder it leads to alone.
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::remove(Updates()));
    // These rows fail on the check of the installer, and nothing of the refused file may stay
    // behind, hidden files included.
    if (page == 0x02000033u)
        QCOMPARE(QDir(Updates()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// The combination of a zip with a working copy is missing because updateFromCachedZip() covers it.
void tst_CaretakerManagerInstallers::updateRoadsGoThroughTheUpdater_data()
{
    QTest::addColumn<QString>("name");     // of the installer
    QTest::addColumn<bool>("copyFails");   // no copy of the updater can be made
    QTest::newRow("zip, no updater copy") << "Update-2.0.zip" << true;
    QTest::newRow("package") << "Update-2.0.pkg" << false;
    QTest::newRow("package, no updater copy") << "Update-2.0.pkg" << true;
}

// Whichever way the installer comes and whichever updater is used, the same things have to reach
// the updater: one package in a private folder, and its hash.
void tst_CaretakerManagerInstallers::updateRoadsGoThroughTheUpdater()
{
    QFETCH(QString, name);
    QFETCH(bool, copyFails);
    const bool zip = name.endsWith(QLatin1String(".zip"));
    // For a package these are the very bytes served. For a zip Installer() replaces them with
    // those of the package inside, so the later comparisons hold for both.
    QByteArray packageBytes = "the package's own bytes";
    QVERIFY(CacheInstaller(name, zip ? Installer(QStringLiteral("Update-2.0.pkg"), &packageBytes) : packageBytes));
    // The updater copy's folder cannot be made where a file has its name.
    if (copyFails)
        QVERIFY(ZipFixture::WriteFile(Updates() + QStringLiteral("/Update-2"), "not a folder"));

    RecordingSettings settings;
    QSignalSpy exits(iManager, &CaretakerManager::exitApp);
    QSignalSpy pages(iManager, &CaretakerManager::showRVLDownloadPage);
    iManager->StartApplicationUpdate(&settings);
    QCOMPARE(exits.size(), 1);
    QCOMPARE(pages.size(), 0);
    QCOMPARE(settings.strings, 1);
    QCOMPARE(settings.released, 1);
    QVERIFY(iManager->IsApplicationUpdate());
    QCOMPARE(iPasswords.removed, 1);

    const QString package = StartedPackage();
    QVERIFY(!package.isEmpty());
    // The copy's folder is "Update-2", the installer's name up to its first dot. With that name
    // taken by a file, the updater has to run from the application folder.
    const QString updater = copyFails ? iApplication + QStringLiteral("/MacOS/RovantaDizidovUpdater.app")
                                      : Updates() + QStringLiteral("/Update-2/RovantaDizidovUpdater.app");
    QCOMPARE(QString::fromUtf8(ReadAll(iRecord + QStringLiteral(".program")).trimmed()),
             QDir::cleanPath(updater + QStringLiteral("/Contents/MacOS/RovantaDizidovUpdater")));
    // The package by the name a user recognises, alone in a private folder
    // directly in "Updates", where the updater takes it.
    QCOMPARE(QFileInfo(package).fileName(), QStringLiteral("Update-2.0.deb"));
    const QFileInfo folder(QFileInfo(package).absolutePath());
    QCOMPARE(folder.absolutePath(), QFileInfo(Updates()).absoluteFilePath());
    // The folder's name is the package's without its suffix, then a dot and a part that differs
    // from run to run, so just the start is compared.
    QVERIFY(folder.fileName().startsWith(QLatin1String("Update-2.0.")));
    QCOMPARE(int(folder.permissions() & 0x0777), int(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    QCOMPARE(QDir(folder.filePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("Update-2.0.deb")));
    // The first copy of the installer is used up: a zip has been unpacked and a package has been
    // moved into its folder.
    QVERIFY(!QFileInfo::exists(Updates() + QLatin1Char('/') + name));
    QCOMPARE(ReadAll(package), packageBytes);
    QCOMPARE(ReadAll(iRecord + QStringLiteral(".sha256")), Sha256(packageBytes) + '\n');
    QVERIFY(iAdmin->calls.isEmpty());
}

void tst_CaretakerManagerInstallers::updateHandsOnTheBytesItChecked_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("zip") << "Update-2.0.zip";
    QTest::newRow("package") << "Update-2.0.pkg";
}

// Changes the file between the check and the handover. The hash given to the updater has to stay
// that of the checked bytes, whatever lies under the name by then.
void tst_CaretakerManagerInstallers::updateHandsOnTheBytesItChecked()
{
    QFETCH(QString, name);
    const bool zip = name.endsWith(QLatin1String(".zip"));
    QByteArray packageBytes = "the package's own bytes";
    QVERIFY(CacheInstaller(name, zip ? Installer(QStringLiteral("Update-2.0.pkg"), &packageBytes) : packageBytes));
    // Another installer takes the copy's name once the copy is checked.
    const QByteArray otherPackage = "another package";
    const QString swap = iBundleDir.filePath(QStringLiteral("swap"));
    // The replacement is a proper installer of the same kind, so it would be accepted if the file
    // were opened again by its name.
    if (zip)
        QVERIFY(ZipFixture::Write(swap, {{QStringLiteral("Update-2.0.pkg"), otherPackage, 0100644}}));
    else
        QVERIFY(ZipFixture::WriteFile(swap, otherPackage));
    int swapped = 0;
    CaretakerManager::Factory factory;
    // Called by the manager once its copy is in place. rename() swaps the file in one step but
    // works only within one file system; otherwise the count stays 0 and the test fails.
    factory.installerCopied = [&](const QString& aCopy) {
        if (aCopy == Updates() + QLatin1Char('/') + name
            && ::rename(QFile::encodeName(swap).constData(), QFile::encodeName(aCopy).constData()) == 0)
            ++swapped;
    };
    iManager->SetFactory(factory);

    QSignalSpy exits(iManager, &CaretakerManager::exitApp);
    // No settings are given, which the update has to allow.
    iManager->StartApplicationUpdate(nullptr);
    QCOMPARE(swapped, 1);
    QCOMPARE(exits.size(), 1);
    const QString package = StartedPackage();
    QVERIFY(!package.isEmpty());
    // The hash is always that of the checked bytes. A zip is unpacked from
    // the checked copy's open file, so its package is the checked one; a
    // package is moved by its name, and the updater, told the checked
    // bytes' hash, refuses what took the name.
    QCOMPARE(ReadAll(iRecord + QStringLiteral(".sha256")), Sha256(packageBytes) + '\n');
    // The two kinds differ here: the zip still yields the checked package, while for a package the
    // other file is the one that was moved.
    QCOMPARE(ReadAll(package), zip ? packageBytes : otherPackage);
}

// The two rows fail with different system errors, ENOENT where there is no updater and EACCES
// where there is one that may not be run.
void tst_CaretakerManagerInstallers::updaterThatCannotBeStarted_data()
{
    QTest::addColumn<QString>("name");         // of the installer
    QTest::addColumn<bool>("bundleUpdater");   // the application folder has one, not executable
    // No copy can be made, and the application folder's updater is missing.
    QTest::newRow("zip, no updater at all") << "Update-2.0.zip" << false;
    // The copy is made, like its source not executable: neither can run.
    QTest::newRow("package, neither the copy nor its source can run") << "Update-2.0.pkg" << true;
}

// Covers the case in which neither the copy nor the application folder's updater starts, and then
// the retry after the cause has been removed.
void tst_CaretakerManagerInstallers::updaterThatCannotBeStarted()
{
    QFETCH(QString, name);
    QFETCH(bool, bundleUpdater);
    const bool zip = name.endsWith(QLatin1String(".zip"));
    // A separate application folder for each row, so the updater shared by the other tests is not
    // touched and the rows do not meet each other's files.
    const QString application = iBundleDir.filePath(QStringLiteral("Broken %1.app/Contents").arg(name));
    const QString bundled = application + QStringLiteral("/MacOS/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater");
    QVERIFY(ZipFixture::WriteFile(application + QStringLiteral("/MacOS/PackageInstaller"), "#!/bin/sh\nexit 0\n", true));
    if (bundleUpdater) {
        QVERIFY(ZipFixture::WriteFile(application + QStringLiteral("/MacOS/RovantaDizidovUpdater.app/Contents/Info.plist"),
                                      "<plist/>"));
        // Written without the run bit, which the copy takes over from its source.
        QVERIFY(ZipFixture::WriteFile(bundled, Stub(iRecord)));
    }
    // Both paths are set to the same folder, since otherwise the update would be refused as coming
    // from a copy that is not installed.
    iManager->SetApplicationPath(application);
    iManager->SetInstalledApplicationPath(application);
    QVERIFY(CacheInstaller(name, zip ? Installer(QStringLiteral("Update-2.0.pkg")) : QByteArray("the package's own bytes")));

    LogCapture log;
    log.Text();
    RecordingSettings settings;
    QSignalSpy exits(iManager, &CaretakerManager::exitApp);
    QSignalSpy pages(iManager, &CaretakerManager::showRVLDownloadPage);
    iManager->StartApplicationUpdate(&settings);
    // The user is told, with the error of the last start tried (the
    // application folder's updater), and offered a retry; the program keeps
    // running. Each failed start is logged with its reason.
    QCOMPARE(exits.size(), 0);
    QCOMPARE(pages.size(), 1);
    // The expected text is made with strerror(), as the wording belongs to the system and its
    // language.
    const QString reason = QString::fromLocal8Bit(std::strerror(bundleUpdater ? EACCES : ENOENT));
    QCOMPARE(pages.at(0).at(0).toBool(), true);
    QCOMPARE(pages.at(0).at(1).toUInt(), 0x02000036u);
    QCOMPARE(pages.at(0).at(2).toString(), QStringLiteral("Failed to start updater: %1 Error: %2").arg(bundled, reason));
    // The starts are expected in this order: the copy in "Updates", then the application folder's
    // updater. Where the latter is missing there was nothing to copy, so just one start is logged.
    QStringList tried{bundled};
    if (bundleUpdater)
        tried.prepend(QDir(Updates()).filePath(QStringLiteral("Update-2/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater")));
    const QStringList failures = log.Lines().filter(QStringLiteral("the updater could not be started: "));
    QCOMPARE(failures.size(), tried.size());
    for (int i = 0; i < tried.size(); ++i)
        QVERIFY2(failures.at(i).endsWith(QStringLiteral("|the updater could not be started: %1 (%2)").arg(tried.at(i), reason)),
                 qPrintable(failures.at(i)));
    QCOMPARE(settings.released, 1);
    // Not marked as updated, and nothing of it left in "Updates".
    QVERIFY(!iManager->IsApplicationUpdate());
    // The cached installer stays in the cache, so a clean "Updates" does not cost the retry its
    // download.
    QCOMPARE(QDir(Updates()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!QFileInfo::exists(iRecord));
    QVERIFY(iAdmin->calls.isEmpty());

    // Once the updater can run, the retry hands the update over.
    QVERIFY(ZipFixture::WriteFile(bundled, Stub(iRecord), true));
    // Nothing is downloaded or offered again in the test: the retry works from the same cached
    // installer. The page count stays at 1, so no second failure was shown.
    iManager->StartApplicationUpdate(nullptr);
    QCOMPARE(exits.size(), 1);
    QCOMPARE(pages.size(), 1);
    QVERIFY(iManager->IsApplicationUpdate());
    const QString package = StartedPackage();
    QCOMPARE(QFileInfo(package).fileName(), QStringLiteral("Update-2.0.deb"));
}

void tst_CaretakerManagerInstallers::updaterCopyThatCannotRun_data()
{
    QTest::addColumn<bool>("noexec"); // "Updates" runs nothing; else the copy lost its run bit
    QTest::newRow("copy without its run bit") << false;
    QTest::newRow("copy on a noexec mount") << true;
}

// The copy is made but cannot be run, for one of two reasons. The application folder's updater has
// to take over without the user noticing.
void tst_CaretakerManagerInstallers::updaterCopyThatCannotRun()
{
    QFETCH(bool, noexec);
    const QString updates = Updates();
    bool mounted = false;
    // Runs on every way out, also when a check fails halfway. It holds the flag by reference, so
    // it does nothing until the mount has been made; the detaching unmount works even if something
    // in the folder is still in use.
    const auto unmounted = qScopeGuard([&] {
        if (mounted)
            ::umount2(QFile::encodeName(updates).constData(), MNT_DETACH);
    });
    if (noexec) {
        // Done before anything is cached or copied, since the mount covers what the folder held. A
        // machine that does not allow it skips the row instead of failing it.
        const QString unavailable = MountNoexec(updates);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        mounted = true;
    }
    const QByteArray packageBytes = "the package's own bytes";
    QVERIFY(CacheInstaller(QStringLiteral("Update-2.0.pkg"), packageBytes));
    const QString copy = updates + QStringLiteral("/Update-2/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater");
    const QString bundled = iApplication + QStringLiteral("/MacOS/RovantaDizidovUpdater.app/Contents/MacOS/RovantaDizidovUpdater");
    int copies = 0;
    CaretakerManager::Factory factory;
    // Called with the path of each updater copy just made. It counts the expected one, and in the
    // row without a mount it takes the run bits away before the copy is started.
    factory.updaterCopied = [&](const QString& aUpdater) {
        if (aUpdater == copy)
            ++copies;
        if (!noexec)
            QFile::setPermissions(aUpdater, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    };
    iManager->SetFactory(factory);

    LogCapture log;
    log.Text();
    RecordingSettings settings;
    QSignalSpy exits(iManager, &CaretakerManager::exitApp);
    QSignalSpy pages(iManager, &CaretakerManager::showRVLDownloadPage);
    iManager->StartApplicationUpdate(&settings);
    // The application folder's updater takes over, with the same package,
    // hash and environment; nobody is asked to retry.
    QCOMPARE(copies, 1);
    QCOMPARE(exits.size(), 1);
    QCOMPARE(pages.size(), 0);
    QCOMPARE(settings.strings, 1);
    QCOMPARE(settings.released, 1);
    QVERIFY(iManager->IsApplicationUpdate());
    const QString package = StartedPackage();
    QCOMPARE(QFileInfo(package).fileName(), QStringLiteral("Update-2.0.deb"));
    QCOMPARE(QFileInfo(QFileInfo(package).absolutePath()).absolutePath(), QFileInfo(updates).absoluteFilePath());
    QCOMPARE(ReadAll(package), packageBytes);
    // The package and hash come through unchanged although a different program was started with
    // them.
    QCOMPARE(QString::fromUtf8(ReadAll(iRecord + QStringLiteral(".program")).trimmed()), QDir::cleanPath(bundled));
    QCOMPARE(ReadAll(iRecord + QStringLiteral(".sha256")), Sha256(packageBytes) + '\n');
    QCOMPARE(ReadAll(iRecord + QStringLiteral(".quitting")), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    // The copy's failure is logged with its reason.
    const QStringList failures = log.Lines().filter(QStringLiteral("the updater could not be started: "));
    QCOMPARE(failures.size(), 1);
    // Both rows give EACCES: the system answers so for a file without its run bit and for one on a
    // noexec mount.
    QVERIFY2(failures.at(0).endsWith(QStringLiteral("|the updater could not be started: %1 (%2)")
                                         .arg(copy, QString::fromLocal8Bit(std::strerror(EACCES)))),
             qPrintable(failures.at(0)));
    QVERIFY(iAdmin->calls.isEmpty());
}

void tst_CaretakerManagerInstallers::leftoversOfFinishedUpdates()
{
    // The updater copies go, with their folders when nothing else is in
    // them; a failed update's package stays for the user; a link is not
    // followed.
    const QString updates = Updates();
    // Two copies for two outcomes: the first is alone in its folder, so the folder goes with it;
    // the second shares its folder with the user's notes, so only the copy goes.
    for (const QString& copy : {QStringLiteral("/RovantaDizidov-7/RovantaDizidovUpdater.app"),
                                QStringLiteral("/Shared/RovantaDizidovUpdater.app")}) {
        QVERIFY(ZipFixture::WriteFile(updates + copy + QStringLiteral("/Contents/MacOS/RovantaDizidovUpdater"), "updater", true));
        QVERIFY(ZipFixture::WriteFile(updates + copy + QStringLiteral("/Contents/Frameworks/libPlatform.so"), "library"));
    }
    QVERIFY(ZipFixture::WriteFile(updates + QStringLiteral("/Shared/notes.txt"), "the user's"));
    QVERIFY(ZipFixture::WriteFile(updates + QStringLiteral("/RovantaDizidov-7.0.0.2-1.aBc123/RovantaDizidov-7.0.0.2-1.deb"), "package"));
    const QString elsewhere = iBundleDir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(ZipFixture::WriteFile(elsewhere + QStringLiteral("/RovantaDizidovUpdater.app/Contents/Info.plist"), "<plist/>"));
    // The folder behind the link holds an updater of the same name, which would be deleted if the
    // link were followed.
    QVERIFY(QFile::link(elsewhere, updates + QStringLiteral("/Linked")));

    iManager->RemoveUpdateLeftovers();
    QStringList left;
    // The iterator does not enter links by default, so "Linked" is listed as one entry and its
    // content is checked separately below.
    QDirIterator entries(updates, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext())
        left << QDir(updates).relativeFilePath(entries.next());
    // The order in which a folder gives its entries is not fixed, so the list is sorted before it
    // is compared.
    left.sort();
    QCOMPARE(left, QStringList({QStringLiteral("Linked"), QStringLiteral("RovantaDizidov-7.0.0.2-1.aBc123"),
                                QStringLiteral("RovantaDizidov-7.0.0.2-1.aBc123/RovantaDizidov-7.0.0.2-1.deb"),
                                QStringLiteral("Shared"), QStringLiteral("Shared/notes.txt")}));
    QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/RovantaDizidovUpdater.app/Contents/Info.plist")));
    QVERIFY(QFile::remove(updates + QStringLiteral("/Linked")));
}

// In both texts %1 stands for the test's folder, which is not known until the test runs.
void tst_CaretakerManagerInstallers::updateRefusedOutsideTheInstalledApplication_data()
{
    QTest::addColumn<QString>("installed"); // relative to the test's folder
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing installed")
        << "opt/Vorlix Rovanta Dizidov.app/Contents"
        << "Rovanta Dizidov is not installed: updates install into the installed application (%1/opt/Vorlix Rovanta "
           "Dizidov.app). Install its package first, then start the installed application.";
    QTest::newRow("another copy is installed")
        << "Installed App.app/Contents"
        << "This copy of Rovanta Dizidov runs from %1/Test App.app/Contents, but updates install into the installed "
           "application (%1/Installed App.app). Start the installed application to update it.";
}

// The manager runs from iApplication while another path is named as the installed one, and the
// update has to stop there with a text for the user.
void tst_CaretakerManagerInstallers::updateRefusedOutsideTheInstalledApplication()
{
    QFETCH(QString, installed);
    QFETCH(QString, text);
    // A copy run from a build folder: said before anything is copied or the
    // program quits, whichever road starts the update.
    const QString installedPath = iBundleDir.filePath(installed);
    // Only the second row puts something at the installed path. This is what makes the text change
    // from asking to install the package to asking to start the other copy.
    if (installed.startsWith(QLatin1String("Installed")))
        QVERIFY(ZipFixture::WriteFile(installedPath + QStringLiteral("/MacOS/PackageInstaller"), "#!/bin/sh\nexit 0\n", true));
    iManager->SetInstalledApplicationPath(installedPath);
    // The installer is cached and valid, so the refusal cannot come from a missing or unchecked
    // file.
    QVERIFY(CacheInstaller(QStringLiteral("Update-2.0.zip"), Installer(QStringLiteral("Update-2.0.pkg"))));
    // Two rounds on the same manager: the refusal has to be given each time, with settings and
    // without, and must leave nothing that changes the second round.
    for (const bool withSettings : {true, false}) {
        RecordingSettings settings;
        QSignalSpy refused(iManager, &CaretakerManager::applicationUpdateRefused);
        QSignalSpy exits(iManager, &CaretakerManager::exitApp);
        QSignalSpy pages(iManager, &CaretakerManager::showRVLDownloadPage);
        iManager->StartApplicationUpdate(withSettings ? &settings : nullptr);
        QCOMPARE(refused.size(), 1);
        // One arg() call fills every %1, so it also serves the text that has two of them.
        QCOMPARE(refused.at(0).at(0).toString(), text.arg(iBundleDir.path()));
        QCOMPARE(iManager->ApplicationUpdateRefusal(), text.arg(iBundleDir.path()));
        QCOMPARE(exits.size(), 0);
        QCOMPARE(pages.size(), 0);
        QCOMPARE(settings.strings, 0);
        // A refused update releases the settings it was given as well.
        QCOMPARE(settings.released, withSettings ? 1 : 0);
    }
    QVERIFY(!iManager->IsApplicationUpdate());
    QCOMPARE(iPasswords.removed, 0);
    QCOMPARE(QDir(Updates()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(iAdmin->calls.isEmpty());
    QTest::qWait(100);
    QVERIFY(!QFileInfo::exists(iRecord));
}

// --- installers of the older products --------------------------------------------------------

void tst_CaretakerManagerInstallers::installedProductStarted()
{
    // An older product that is already there is started from the path in the application's ini
    // file, and nothing is downloaded.
    const QString product = iBundleDir.filePath(QStringLiteral("lodge/run-lodge"));
    const QString started = iBundleDir.filePath(QStringLiteral("lodge-started"));
    QFile::remove(started);
    QVERIFY(ZipFixture::WriteFile(product, Stub(started, "lodge"), true));
    QVERIFY(ZipFixture::WriteFile(SystemConfig::GetApplicationIniPath(), "[App]\nVorlixLODGEPath=" + product.toUtf8() + "\n"));
    // A working download address is set as well, so a wrong choice of the download would show up
    // as a request at the server.
    iPeer->Preferences().SetKeyValue(QStringLiteral("App"), QStringLiteral("vllmac"), iServer->url(QStringLiteral("/LODGE.dmg")).toString());
    // Both flags: the older desktop product wins.
    iPeer->Nav2MessageShown() = true;
    iPeer->InDashV3MessageShown() = true;
    iManager->onDownloadAndInstall();
    QTRY_VERIFY(QFileInfo::exists(started));
    QCOMPARE(iServer->requests().size(), 0);
    // Otherwise a later test could find the product installed and start it instead of downloading.
    QFile::remove(SystemConfig::GetApplicationIniPath());
}

void tst_CaretakerManagerInstallers::productDownloadedCheckedAndStarted()
{
    // The disk image of these tests is a zip archive under another suffix; the manager unpacks it
    // instead of mounting it.
    const QString image = iBundleDir.filePath(QStringLiteral("bmc.dmg"));
    QVERIFY(ZipFixture::Write(image, {{QStringLiteral("BriskMediaDizidov.mpkg"), "package", 0100644}}));
    iServer->setResponse(QStringLiteral("/dl/Brisk%20Media.dmg"), TestHttpServer::Response::ok(ReadAll(image), "application/octet-stream"));
    // The address keeps its %20, while the file on disk is expected under the decoded name "Brisk
    // Media.dmg".
    iPeer->Preferences().SetKeyValue(QStringLiteral("App"), QStringLiteral("bmcmac"),
                                     iServer->url(QStringLiteral("/dl/Brisk%20Media.dmg")).toString());
    iPeer->InDashV3MessageShown() = true;
    iManager->onDownloadAndInstall();
    // Set by the call itself from the flag above, before the download has finished.
    QCOMPARE(iPeer->InstallerKind(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(iRecord), 15000);
    QCOMPARE(iServer->requests().size(), 1);
    // The image stays under its final name, which is what makes the second round possible.
    QVERIFY(QFileInfo(Updates() + QStringLiteral("/Brisk Media.dmg")).isFile());
    QString package = QString::fromUtf8(ReadAll(iRecord).trimmed());
    QCOMPARE(QFileInfo(package).fileName(), QStringLiteral("BriskMediaDizidov.mpkg"));
    // The package is unpacked into a folder named after itself, with a dot and a changing part
    // behind.
    QVERIFY(QFileInfo(package).absolutePath().startsWith(Updates() + QStringLiteral("/BriskMediaDizidov.")));
    QTRY_VERIFY(iManager->findChildren<FileDownLoader*>().isEmpty()); // deleted after done()

    // A good image is reused without a download.
    QFile::remove(iRecord);
    iManager->onDownloadAndInstall();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(iRecord), 15000);
    // Still one request after the second start: the image on disk was checked and used again. The
    // record had been removed, so its return proves a new start.
    QCOMPARE(iServer->requests().size(), 1);
}

void tst_CaretakerManagerInstallers::damagedImageFetchedAgain()
{
    const QString image = iBundleDir.filePath(QStringLiteral("lodge.dmg"));
    QVERIFY(ZipFixture::Write(image, {{QStringLiteral("MacLatest.pkg"), "package", 0100644}}));
    iServer->setResponse(QStringLiteral("/LODGE.dmg"), TestHttpServer::Response::ok(ReadAll(image), "application/octet-stream"));
    iPeer->Preferences().SetKeyValue(QStringLiteral("App"), QStringLiteral("vllmac"), iServer->url(QStringLiteral("/LODGE.dmg")).toString());
    // A cut-off earlier download under the final name.
    QVERIFY(ZipFixture::WriteFile(Updates() + QStringLiteral("/LODGE.dmg"), ReadAll(image).left(40)));
    iPeer->Nav2MessageShown() = true;
    iManager->onDownloadAndInstall();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(iRecord), 15000);
    // One request shows both halves: the damaged file was not used, and its replacement was
    // fetched just once.
    QCOMPARE(iServer->requests().size(), 1);
    QVERIFY(ReadAll(iRecord).trimmed().endsWith("/MacLatest.pkg"));
}

// A request count of 0 means that the manager gave up before connecting, and 1 that the fault lay
// in what was downloaded.
void tst_CaretakerManagerInstallers::productFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("logged");
    QTest::newRow("download fails") << "404" << 1 << "does not exist";
    QTest::newRow("cut-off download") << "cut" << 1 << "does not exist";
    QTest::newRow("plain http") << "http" << 0 << "installer address refused: Installer does not come from a trusted source";
    QTest::newRow("image without the package") << "nopackage" << 1 << "no installer package";
    QTest::newRow("image with a link") << "link" << 1 << "the disk image cannot be used: the archive holds a link";
    QTest::newRow("not an image") << "text" << 1 << "the disk image cannot be used: not a readable zip archive";
    QTest::newRow("image unpacking to 20 MiB from 20 KB")
        << "bomb" << 1 << "the disk image cannot be used: the archive unpacks to more than is allowed or free";
    QTest::newRow("neither flag") << "noflag" << 0 << "";
    QTest::newRow("no address") << "noaddress" << 0 << "";
}

// Each kind changes the archive, the answer or the settings in one place, and the rest is the same
// as for a download that works.
void tst_CaretakerManagerInstallers::productFailures()
{
    QFETCH(QString, kind);
    QFETCH(int, requests);
    QFETCH(QString, logged);
    const QString image = iBundleDir.filePath(QStringLiteral("failure.dmg"));
    QFile::remove(image);
    QByteArray body;
    if (kind == QLatin1String("nopackage")) {
        QVERIFY(ZipFixture::Write(image, {{QStringLiteral("Other.pkg"), "package", 0100644}}));
    } else if (kind == QLatin1String("link")) {
        // The mode 0120777 marks the entry as a symbolic link, whose content is then its target.
        // It bears the right package name, so the name alone must not be enough.
        QVERIFY(ZipFixture::Write(image, {{QStringLiteral("MacLatest.pkg"), "/etc/shadow", 0120777}}));
    } else if (kind == QLatin1String("bomb")) {
        ZipFixture::Entry zeros{QStringLiteral("zeros"), QByteArray(), 0100644};
        zeros.zeros = 20 * 1024 * 1024;
        QVERIFY(ZipFixture::Write(image, {{QStringLiteral("MacLatest.pkg"), "package", 0100644}, zeros}));
    } else {
        QVERIFY(ZipFixture::Write(image, {{QStringLiteral("MacLatest.pkg"), "package", 0100644}}));
    }
    body = kind == QLatin1String("text") ? QByteArray("not a disk image") : ReadAll(image);
    TestHttpServer::Response answer = TestHttpServer::Response::ok(body, "application/octet-stream");
    if (kind == QLatin1String("404"))
        answer = TestHttpServer::Response::withStatus(404, "missing");
    else if (kind == QLatin1String("cut"))
        answer = TestHttpServer::Response::withFault(TestHttpServer::Fault::DropInBody, body, 10);
    iServer->setResponse(QStringLiteral("/LODGE.dmg"), answer);
    QUrl url = iServer->url(QStringLiteral("/LODGE.dmg"));
    // Only the scheme changes; the address is refused for it before the server sees a request.
    if (kind == QLatin1String("http"))
        url.setScheme(QStringLiteral("http"));
    if (kind != QLatin1String("noaddress"))
        iPeer->Preferences().SetKeyValue(QStringLiteral("App"), QStringLiteral("vllmac"), url.toString());
    iPeer->Nav2MessageShown() = kind != QLatin1String("noflag");
    LogCapture log;
    log.Text();
    iManager->onDownloadAndInstall();
    // For the rows that expect no request this is true at once, so the wait below is what gives a
    // late one, or a started updater, time to show.
    QTRY_COMPARE(iServer->requests().size(), requests);
    QTest::qWait(500); // the download's end and the 50 ms mount wait
    const QString text = log.Text();
    QVERIFY2(text.contains(logged), qPrintable(logged));
    // The image without the package is left out of the last check, because it is a whole and
    // readable archive and no half-finished download.
    QVERIFY(!QFileInfo::exists(iRecord));
    // Nothing half-downloaded stays to be reused.
    if (kind != QLatin1String("nopackage"))
        QVERIFY(!QFileInfo::exists(Updates() + QStringLiteral("/LODGE.dmg")));
}

// The kind of product belongs to the download that was started, not to whatever the manager's
// field says when the download ends.
void tst_CaretakerManagerInstallers::eachDownloadKeepsItsKind()
{
    const QString image = iBundleDir.filePath(QStringLiteral("kind.dmg"));
    QVERIFY(ZipFixture::Write(image, {{QStringLiteral("MacLatest.pkg"), "package", 0100644}}));
    TestHttpServer::Response slow = TestHttpServer::Response::ok(ReadAll(image), "application/octet-stream");
    // Holds the answer back long enough for the field to be changed while the download is still
    // running.
    slow.delayMs = 300;
    iServer->setResponse(QStringLiteral("/LODGE.dmg"), slow);
    iPeer->Preferences().SetKeyValue(QStringLiteral("App"), QStringLiteral("vllmac"), iServer->url(QStringLiteral("/LODGE.dmg")).toString());
    iPeer->Nav2MessageShown() = true;
    iManager->onDownloadAndInstall();
    // Another kind chosen while the download runs.
    iPeer->InstallerKind() = 2;
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(iRecord), 15000);
    // Kind 2 looks for "BriskMediaDizidov.mpkg" in productDownloadedCheckedAndStarted(), which
    // this image does not hold, so a mix-up would leave the updater unstarted.
    QVERIFY(ReadAll(iRecord).trimmed().endsWith("/MacLatest.pkg"));
}

// Provides the event loop that the servers, downloads and timers need, without asking for a
// display.
QTEST_GUILESS_MAIN(tst_CaretakerManagerInstallers)
#include "tst_CaretakerManagerInstallers.moc"
