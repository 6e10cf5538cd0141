/*
 * Exercises the static functions of SystemConfig: paths, cache file names, user agent, system
 * information, the log-in helper and the report tools. initTestCase installs the singleton hook
 * and sets the desktop folders that later tests rely on, and a TestPath guard redirects the paths
 * for one scope. Cases that depend on where the program lies, or on how it ends, run a copied
 * probe program and read its output. Platform facts are replaced through a ScopedFactory. Qt runs
 * the slots in the order of their declaration, and folderFailureIsLogged has to stay last because
 * it stops logging.
 */
#include "FakeSystemFacts.h"
#include "PlatformFactory.h"
#include "FileInfoMac.h"
#include "HookedSingleton.h"
#include "LinuxSystemFacts.h"
#include "LogCapture.h"
#include "Logger.h"
#include "ProcessRuns.h"
#include "ReportTools.h"
#include "SingletonHook.h"
#include "SystemConfig.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

// Creates the missing parent folders first, so callers can name a file in a folder that does not
// exist yet. An existing file is truncated, which lets a test replace a script or a log by writing
// it again. A file that cannot be opened or a short write gives false.
bool WriteFile(const QString& aPath, const QByteArray& aData, bool aExecutable = false)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(aData) != aData.size())
        return false;
    // Closing hands buffered data to the system before the file is made executable and run; Linux
    // refuses to execute a file that is still open for writing.
    file.close();
    if (aExecutable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    return true;
}

// A file that is missing and one that is empty both give an empty array. That lets QTRY_COMPARE
// poll for a file that another process has yet to write.
QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the test path for the lifetime of the guard.
struct TestPath
{
    explicit TestPath(const QString& aPath) { SystemConfig::SetTestPath(aPath); }
    // Clears the path instead of restoring an earlier one, so a guard made inside the scope of
    // another would end the outer redirection too.
    ~TestPath() { SystemConfig::SetTestPath(QString()); }
};

// Runs the probe program copied to aFolder; returns its "name=value" lines.
QMap<QString, QString> RunProbe(const QString& aFolder, const QStringList& aArguments, const QString& aWorkDir)
{
    // Stays empty when the copy, the link or the run fails. Callers see that as a missing key, and
    // value() then gives an empty string.
    QMap<QString, QString> answers;
    QDir().mkpath(aFolder);
    const QString copy = QDir(aFolder).filePath(QStringLiteral("SystemConfigProbe"));
    // QFile::copy does not overwrite, so a copy left by an earlier call has to go first.
    QFile::remove(copy);
    if (!QFile::copy(QStringLiteral(SYSTEMCONFIG_PROBE), copy))
        return answers;
    // Its report tools run through the runner beside it, as beside the
    // program in the application folder.
    const QString runner = QDir(aFolder).filePath(QStringLiteral("ReportToolRunner"));
    // QFile::link fails on an existing name as well. Removing a link leaves its target alone.
    QFile::remove(runner);
    if (!QFile::link(QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/ReportToolRunner"), runner))
        return answers;
    QProcess probe;
    // Relative paths used by the probe resolve here; reportToolsRunWithoutShell looks in this
    // folder for a file that must not appear.
    probe.setWorkingDirectory(aWorkDir);
    probe.start(copy, aArguments);
    // Waits up to 20 seconds. If the probe is still running then, the destructor of QProcess kills
    // it on return.
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        return answers;
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Splits at the first "=", so a value may contain more of them: "a=b=c" gives "a" with
        // "b=c". A line without a name before the "=" is skipped.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            answers.insert(line.left(eq), line.mid(eq + 1));
    }
    return answers;
}

} // namespace

// One temporary tree serves all the tests of this class. Tests that write into it use names of
// their own below it, and tests that need an untouched folder make their own QTemporaryDir.
class tst_SystemConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void userFolders_data();
    void userFolders();
    void bundleFoldersIgnoreTestPath();
    void applicationFolderOfABundle_data();
    void applicationFolderOfABundle();
    void localeFileNames_data();
    void localeFileNames();
    void createFolder_data();
    void createFolder();
    void updateAndDownloadFolders();
    void cacheFileNames_data();
    void cacheFileNames();

    void userAgent();
    void systemInfo_data();
    void systemInfo();
    void systemInfoOnLinux();
    void userLoggedIn_data();
    void userLoggedIn();
    void startAtLogInRunsTheHelper();
    void qtDiagnosticsKeepsChosenSections();
    void displayReportAndReportFiles();
    void reportToolsRunWithoutShell_data();
    void reportToolsRunWithoutShell();
    void reportToolsTellAMissingLog_data();
    void reportToolsTellAMissingLog();
    void reportToolsEnd_data();
    void reportToolsEnd();
    void folderFailureIsLogged();

private:
    // Removes the whole tree when the test object is destroyed.
    QTemporaryDir iDir;
    // Set once in initTestCase and handed to SystemConfig as its desktop folders.
    QString iUserData, iDocuments, iCache, iPersonal;
};

void tst_SystemConfig::initTestCase()
{
    QVERIFY(iDir.isValid());
    // The hook has to be in place before SystemConfig is first used, because the singleton is
    // registered with it under its class name. The comparison at the end of this function checks
    // that registration.
    HookedSingleton::InstallHook(new SingletonHook);
    // Two of the four folder names contain a blank, so the path tests cover such paths too.
    iUserData = iDir.filePath(QStringLiteral("app data"));
    iDocuments = iDir.filePath(QStringLiteral("docs"));
    iCache = iDir.filePath(QStringLiteral("cache dir"));
    iPersonal = iDir.filePath(QStringLiteral("home"));
    for (const QString& folder : {iUserData, iDocuments, iCache, iPersonal})
        QVERIFY(QDir().mkpath(folder));
    SystemConfig::SetDesktopFolders(iUserData, iDocuments, iCache, iPersonal);
    QCOMPARE(HookedSingleton::GetInstance()->GetInstance(QStringLiteral("SystemConfig")),
             SystemConfig::GetInstance());
}

// The second column is relative to the shared temporary folder, the third to the test path. An
// empty third column means the test path itself.
void tst_SystemConfig::userFolders_data()
{
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QString>("withoutTestPath");
    QTest::addColumn<QString>("withTestPath"); // relative to the test path

    QTest::newRow("user data") << "GetUserDataPath" << "app data" << "";
    // With a test path, documents, pictures and music share one "Documents" folder. Without one,
    // only documents has a folder.
    QTest::newRow("documents") << "GetUserDocumentsPath" << "docs" << "Documents";
    QTest::newRow("pictures") << "GetPicturesPath" << "" << "Documents";
    QTest::newRow("music") << "GetMusicPath" << "" << "Documents";
    QTest::newRow("cache") << "GetUserCachePath" << "cache dir" << "cache";
    QTest::newRow("prefs") << "GetPrefsIniPath" << "app data/prefs.ini" << "prefs.ini";
    QTest::newRow("feed") << "GetConfigurationFileName" << "app data/Configuration.xml" << "Configuration.xml";
    QTest::newRow("urls") << "GetDownloadUrlsXMLPath" << "cache dir/downloadUrls.xml" << "cache/downloadUrls.xml";
    // The empty second column means that the value without a test path is not compared in this row
    // or the next; bundleFoldersIgnoreTestPath checks the resources folder.
    QTest::newRow("application.ini") << "GetApplicationIniPath" << "" << "Resources/application.ini";
    QTest::newRow("resources") << "GetResourcesPath" << "" << "Resources";
}

void tst_SystemConfig::userFolders()
{
    QFETCH(QString, getter);
    QFETCH(QString, withoutTestPath);
    QFETCH(QString, withTestPath);
    // The keys must match the names in the data table. A name that is not in the map yields an
    // empty std::function, and calling that throws std::bad_function_call.
    const QMap<QString, std::function<QString()>> getters{
        {QStringLiteral("GetUserDataPath"), &SystemConfig::GetUserDataPath},
        {QStringLiteral("GetUserDocumentsPath"), &SystemConfig::GetUserDocumentsPath},
        {QStringLiteral("GetPicturesPath"), &SystemConfig::GetPicturesPath},
        {QStringLiteral("GetMusicPath"), &SystemConfig::GetMusicPath},
        {QStringLiteral("GetUserCachePath"), &SystemConfig::GetUserCachePath},
        {QStringLiteral("GetPrefsIniPath"), &SystemConfig::GetPrefsIniPath},
        {QStringLiteral("GetConfigurationFileName"), &SystemConfig::GetConfigurationFileName},
        {QStringLiteral("GetDownloadUrlsXMLPath"), &SystemConfig::GetDownloadUrlsXMLPath},
        {QStringLiteral("GetApplicationIniPath"), &SystemConfig::GetApplicationIniPath},
        {QStringLiteral("GetResourcesPath"), &SystemConfig::GetResourcesPath},
    };
    const auto get = getters.value(getter);

    // Pictures and music need a branch of their own: their empty column stands for a result that
    // must be empty, while in other rows an empty column skips the check.
    if (getter == QLatin1String("GetPicturesPath") || getter == QLatin1String("GetMusicPath"))
        QCOMPARE(get(), QString()); // no operation sets these folders
    else if (!withoutTestPath.isEmpty())
        QCOMPARE(get(), iDir.filePath(withoutTestPath));

    const QString testFolder = iDir.filePath(QStringLiteral("t"));
    // Surrounding blanks and the final slash are removed: "  <dir>/t/ \t" becomes "<dir>/t".
    // Without that, the paths built from it would contain a doubled slash or stray blanks.
    TestPath testPath(QStringLiteral("  ") + testFolder + QStringLiteral("/ \t"));
    QCOMPARE(SystemConfig::GetTestPath(), testFolder);
    QCOMPARE(get(), withTestPath.isEmpty() ? testFolder : testFolder + QLatin1Char('/') + withTestPath);
}

void tst_SystemConfig::bundleFoldersIgnoreTestPath()
{
    // This test program does not live in a bundle: its own folder is the
    // application folder.
    const QString programFolder = QCoreApplication::applicationDirPath();
    // The plug-in name gets the prefix "lib" and the suffix ".so": "NavLinkManager" becomes
    // "libNavLinkManager.so".
    const QString expected = programFolder + QStringLiteral("/PlugIns/libNavLinkManager.so");
    QCOMPARE(SystemConfig::GetApplicationPath(), programFolder);
    QCOMPARE(SystemConfig::GetResourcesPath(), programFolder + QStringLiteral("/Resources"));
    QCOMPARE(SystemConfig::GetPluginPath(QStringLiteral("NavLinkManager")), expected);

    // From here on a test path is set, and the plug-in paths must not move. The resources folder
    // does follow the test path, as the "resources" row of userFolders shows.
    TestPath testPath(iDir.filePath(QStringLiteral("t")));
    QCOMPARE(SystemConfig::GetPluginPath(QStringLiteral("NavLinkManager")), expected);
    QCOMPARE(SystemConfig::GetPluginsPath(), programFolder + QStringLiteral("/PlugIns"));
}

// The last folder of the program's path decides. Only when it is exactly "MacOS" is it cut off.
void tst_SystemConfig::applicationFolderOfABundle_data()
{
    QTest::addColumn<QString>("programFolder"); // below the temporary folder
    QTest::addColumn<QString>("applicationPath");

    // Cutting "MacOS" from ".../Contents/MacOS" leaves ".../Contents/", with the slash at the end.
    QTest::newRow("bundle") << "Vorlix Rovanta Dizidov.app/Contents/MacOS"
                            << "Vorlix Rovanta Dizidov.app/Contents/";
    // A "MacOS" further up in the path, or a folder name that merely ends in it, leaves the path
    // unchanged.
    QTest::newRow("MacOS inside the path") << "MacOS/bin" << "MacOS/bin";
    QTest::newRow("name ending in MacOS") << "NotMacOS" << "NotMacOS";
}

void tst_SystemConfig::applicationFolderOfABundle()
{
    QFETCH(QString, programFolder);
    QFETCH(QString, applicationPath);
    // The row's name becomes part of the path, so each row copies the probe into a folder of its
    // own.
    const QString base = iDir.filePath(QStringLiteral("bundles/") + QString::fromLatin1(QTest::currentDataTag()));
    const QMap<QString, QString> answers = RunProbe(QDir(base).filePath(programFolder), {}, iDir.path());
    const QString app = QDir(base).filePath(applicationPath);

    // Compared as plain text, so the slash after "Contents" in the bundle row counts.
    QCOMPARE(answers.value(QStringLiteral("application")), app);
    // QDir::filePath joins with a single slash whether or not the application path already ends in
    // one.
    QCOMPARE(answers.value(QStringLiteral("resources")), QDir(app).filePath(QStringLiteral("Resources")));
    QCOMPARE(answers.value(QStringLiteral("plugin")),
             QDir(app).filePath(QStringLiteral("PlugIns/libNavLinkManager.so")));
}

// Three switches build the name: core picks "VorlixCaretaker" or "WebViewShell" as its beginning,
// extension adds ".qm", and inFolder puts the user-data folder in front.
void tst_SystemConfig::localeFileNames_data()
{
    QTest::addColumn<bool>("inFolder");
    QTest::addColumn<bool>("extension");
    QTest::addColumn<bool>("core");
    QTest::addColumn<QString>("name");

    QTest::newRow("bare core") << false << false << true << "VorlixCaretaker_de_DE";
    QTest::newRow("core file") << false << true << true << "VorlixCaretaker_de_DE.qm";
    QTest::newRow("web UI file") << false << true << false << "WebViewShell_de_DE.qm";
    QTest::newRow("core in folder") << true << true << true << "app data/VorlixCaretaker_de_DE.qm";
    QTest::newRow("web UI in folder") << true << true << false << "app data/WebViewShell_de_DE.qm";
}

void tst_SystemConfig::localeFileNames()
{
    QFETCH(bool, inFolder);
    QFETCH(bool, extension);
    QFETCH(bool, core);
    QFETCH(QString, name);
    const QString expected = inFolder ? iDir.filePath(name) : name;
    QCOMPARE(SystemConfig::GetUserLocalePath(QStringLiteral("de_DE"), inFolder, extension, core), expected);

    // With a test path the user-data folder is the test path itself, so "app
    // data/WebViewShell_de_DE.qm" becomes "t/WebViewShell_de_DE.qm". A bare name has no folder to
    // redirect.
    if (inFolder) {
        TestPath testPath(iDir.filePath(QStringLiteral("t")));
        QCOMPARE(SystemConfig::GetUserLocalePath(QStringLiteral("de_DE"), inFolder, extension, core),
                 iDir.filePath(QStringLiteral("t/")) + QFileInfo(name).fileName());
    }
}

void tst_SystemConfig::createFolder_data()
{
    QTest::addColumn<QString>("path"); // "" for an empty path
    QTest::addColumn<bool>("relative"); // else below a fresh folder
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("isFolderAfter");

    // The path "." is cleaned to the temporary folder itself, so a folder that is already there
    // counts as success.
    QTest::newRow("existing") << "." << false << true << true;
    QTest::newRow("three missing levels") << "a/b c/d" << false << true << true;
    QTest::newRow("relative to the working folder") << "r/s" << true << true << true;
    // An existing path is not enough: it has to be a folder. A file of that name gives false and
    // stays a file.
    QTest::newRow("a file in the way") << "file" << false << false << false;
    QTest::newRow("below a file") << "file/x/y" << false << false << false;
    // The last column is not used in this row, because an empty path leaves nothing to look at
    // afterwards.
    QTest::newRow("empty path") << "" << false << false << false;
}

void tst_SystemConfig::createFolder()
{
    QFETCH(QString, path);
    QFETCH(bool, relative);
    QFETCH(bool, result);
    QFETCH(bool, isFolderAfter);
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("file")), "x"));
    // Also set for the relative row: "r/s" is created from inside the temporary folder, so it must
    // show up as "<dir>/r/s".
    const QString absolute = path.isEmpty() ? QString() : QDir::cleanPath(dir.filePath(path));
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process and is changed just around the one call.
    QVERIFY(QDir::setCurrent(dir.path()));
    const bool created = SystemConfig::CreateFolder(relative ? path : absolute);
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the process in a folder that QTemporaryDir is about to delete.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(created, result);
    if (!absolute.isEmpty())
        QCOMPARE(QFileInfo(absolute).isDir(), isFolderAfter);
}

// These two getters do more than build a path: they also create the folder. Updates lies below the
// user data and Downloads below the personal folder.
void tst_SystemConfig::updateAndDownloadFolders()
{
    QCOMPARE(SystemConfig::GetUsersUpdatePath(), iDir.filePath(QStringLiteral("app data/Updates")));
    QVERIFY(QFileInfo(iDir.filePath(QStringLiteral("app data/Updates"))).isDir());
    QCOMPARE(SystemConfig::GetUsersDownloadsPath(), iDir.filePath(QStringLiteral("home/Downloads")));
    QVERIFY(QFileInfo(iDir.filePath(QStringLiteral("home/Downloads"))).isDir());

    // A user-data "folder" that is a file: the path still comes back.
    const QString blocked = iDir.filePath(QStringLiteral("blocked"));
    QVERIFY(WriteFile(blocked, "x"));
    // The user-data path now names a regular file, so "Updates" cannot be created below it. The
    // getter returns the path all the same, which means that a returned path does not prove the
    // folder exists.
    TestPath testPath(blocked);
    QCOMPARE(SystemConfig::GetUsersUpdatePath(), blocked + QStringLiteral("/Updates"));
    QVERIFY(!QFileInfo::exists(blocked + QStringLiteral("/Updates")));
}

// The accepted names consist of "content" or "response" in lower case, at least one digit, and
// then nothing, ".md5" or ".md5x".
void tst_SystemConfig::cacheFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isCacheFile");

    QTest::newRow("content3") << "content3" << true;
    QTest::newRow("content12.md5") << "content12.md5" << true;
    QTest::newRow("response0.md5x") << "response0.md5x" << true;
    QTest::newRow("response7") << "response7" << true;
    QTest::newRow("response7.part") << "response7.part" << false;
    // A letter where the digits should begin rules the name out, as in "responses" and
    // "contents1".
    QTest::newRow("responses") << "responses" << false;
    QTest::newRow("contents1") << "contents1" << false;
    // A valid suffix does not make up for missing digits.
    QTest::newRow("content.md5") << "content.md5" << false;
    // Upper and lower case are told apart.
    QTest::newRow("Content1") << "Content1" << false;
    QTest::newRow("content1.tmp") << "content1.tmp" << false;
    QTest::newRow("content") << "content" << false;
    // One rule with the cache: a user's file that merely begins like a cache
    // file is not one.
    QTest::newRow("content7x") << "content7x" << false;
    // The whole name has to fit, not just its beginning and its end: this one starts with
    // "content1" and ends in ".md5", but has text in between.
    QTest::newRow("content1 notes.md5") << "content1 notes.md5" << false;
    // Just one suffix may follow the digits.
    QTest::newRow("response7.md5.md5x") << "response7.md5.md5x" << false;
}

void tst_SystemConfig::cacheFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, isCacheFile);
    QCOMPARE(SystemConfig::FileIsCacheFile(name), isCacheFile);
}

void tst_SystemConfig::userAgent()
{
    // The version is process-wide state that the user agent reads at each call, so the change
    // shows at once.
    QCoreApplication::setApplicationVersion(QStringLiteral("4.2.1"));
    QCOMPARE(SystemConfig::UserAgent(), QStringLiteral("VorlixCK/4.2.1"));
    // An empty version falls back to "3.0". This also undoes the setting above for the tests that
    // follow.
    QCoreApplication::setApplicationVersion(QString());
    QCOMPARE(SystemConfig::UserAgent(), QStringLiteral("VorlixCK/3.0"));
    // Without an application object (the probe asks before it makes one).
    const QMap<QString, QString> answers =
        RunProbe(iDir.filePath(QStringLiteral("agent")), {}, iDir.path());
    QCOMPARE(answers.value(QStringLiteral("useragent")), QStringLiteral("VorlixCK/3.0"));
}

// The old code has precedence over the version pair when it is a known one; otherwise the pair is
// used.
void tst_SystemConfig::systemInfo_data()
{
    QTest::addColumn<int>("legacyCode");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("unameFails");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("architecture");

    // In these two rows the minor version is the code less two: 6 gives "10.4" and 11 gives
    // "10.9". The pair 0 and 0 is ignored.
    QTest::newRow("old code 6") << 6 << 0 << 0 << false << "10.4" << "intel_x86_64";
    QTest::newRow("old code 11") << 11 << 0 << 0 << false << "10.9" << "intel_x86_64";
    // Without an old code: the system's version, "<major>.<minor>".
    QTest::newRow("no old code") << 0 << 10 << 13 << false << "10.13" << "intel_x86_64";
    // The code 12 is not translated, although the same sum would give "10.10"; the pair 6 and 1 is
    // used instead.
    QTest::newRow("unknown code") << 12 << 6 << 1 << false << "6.1" << "intel_x86_64";
    // The failure of uname affects the architecture, which falls back to "intel_i386". The "0.0"
    // comes from the version pair.
    QTest::newRow("uname fails") << 0 << 0 << 0 << true << "0.0" << "intel_i386";
}

void tst_SystemConfig::systemInfo()
{
    QFETCH(int, legacyCode);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, unameFails);
    QFETCH(QString, version);
    QFETCH(QString, architecture);
    Platform::FakeSystemFacts facts;
    facts.legacyVersionCode = legacyCode;
    facts.osVersion = qMakePair(major, minor);
    facts.unameFails = unameFails;
    // Declared after facts, so it is destroyed first and the replacement ends while facts still
    // exists.
    Platform::ScopedFactory<Platform::SystemFacts> installed(facts);

    QString os, gotVersion, gotArchitecture;
    SystemConfig::GetSystemInfo(os, gotVersion, gotArchitecture);
    // The system name is the same in each row, whatever the facts say.
    QCOMPARE(os, QStringLiteral("MacOSX"));
    QCOMPARE(gotVersion, version);
    QCOMPARE(gotArchitecture, architecture);
}

void tst_SystemConfig::systemInfoOnLinux()
{
    QString os, version, architecture;
    // No fake is installed here, so the answers come from the running system.
    SystemConfig::GetSystemInfo(os, version, architecture);
    const QPair<int, int> kernel = Platform::LinuxSystemFacts::VersionFromRelease(QSysInfo::kernelVersion());
    QCOMPARE(version, QStringLiteral("%1.%2").arg(kernel.first).arg(kernel.second));
    // VersionFromRelease returns 0 and 0 on failure, and the comparison above uses it for its
    // expected value. This line keeps that comparison from passing on "0.0".
    QVERIFY(kernel.first > 0);
    using Platform::LinuxSystemFacts;
    LinuxSystemFacts::UnameFields fields;
    QVERIFY(LinuxSystemFacts().GetUname(fields));
    QCOMPARE(architecture, QStringLiteral("intel_") + fields.machine);

    QCOMPARE(LinuxSystemFacts::VersionFromRelease(QStringLiteral("6.1.0-18-amd64")), qMakePair(6, 1));
    // The parts are whole numbers, not a decimal fraction: "5.10" is 5 and 10, not 5 and 1.
    QCOMPARE(LinuxSystemFacts::VersionFromRelease(QStringLiteral("5.10")), qMakePair(5, 10));
    QCOMPARE(LinuxSystemFacts::VersionFromRelease(QStringLiteral("six")), qMakePair(0, 0));
    // Without a minor part the whole result is 0 and 0; the 6 is not kept.
    QCOMPARE(LinuxSystemFacts::VersionFromRelease(QStringLiteral("6")), qMakePair(0, 0));
}

// Only the word "true" under [User] counts, in either case. The number 1, a missing key and the
// same key in another group all mean not logged in.
void tst_SystemConfig::userLoggedIn_data()
{
    QTest::addColumn<QByteArray>("prefs"); // null: no file
    QTest::addColumn<bool>("loggedIn");

    QTest::newRow("TRUE") << QByteArray("[User]\nLoggedIn=TRUE\n") << true;
    QTest::newRow("true") << QByteArray("[User]\nLoggedIn=true\n") << true;
    QTest::newRow("1") << QByteArray("[User]\nLoggedIn=1\n") << false;
    QTest::newRow("absent") << QByteArray("[User]\nName=x\n") << false;
    QTest::newRow("other group") << QByteArray("[App]\nLoggedIn=true\n") << false;
    QTest::newRow("no file") << QByteArray() << false;
}

void tst_SystemConfig::userLoggedIn()
{
    QFETCH(QByteArray, prefs);
    QFETCH(bool, loggedIn);
    QTemporaryDir dir;
    // A null array means that no file is written, which sets a missing file apart from one that
    // lacks the key.
    if (!prefs.isNull())
        QVERIFY(WriteFile(dir.filePath(QStringLiteral("prefs.ini")), prefs));
    // With a test path the preferences are read from "prefs.ini" directly in that folder, where
    // the file was just written.
    TestPath testPath(dir.path());
    QCOMPARE(SystemConfig::IsUserLoggedIn(), loggedIn);
}

void tst_SystemConfig::startAtLogInRunsTheHelper()
{
    const QString testFolder = iDir.filePath(QStringLiteral("log-in user"));
    TestPath testPath(testFolder);
    // The helper lies in "Resources" and writes to "../calls.txt" as seen from its own folder,
    // which is this path.
    const QString calls = testFolder + QStringLiteral("/calls.txt");

    // Missing helper: returns as usual, nothing happens.
    SystemConfig::SetSystemStartAtBoot(true, QString(), QString());
    QVERIFY(!QFileInfo::exists(calls));

    // The helper records how many arguments it got and which.
    QVERIFY(WriteFile(testFolder + QStringLiteral("/Resources/VorlixCaretakerLoginMac"),
                      "#!/bin/sh\nprintf '%s:%s\\n' \"$#\" \"$*\" >> \"$(dirname \"$0\")/../calls.txt\"\nexit 3\n",
                      true));
    // The two texts must not reach the helper. It records its argument count first, so "1:enable"
    // shows that it got one argument. Its exit code 3 changes nothing for the caller.
    SystemConfig::SetSystemStartAtBoot(true, QStringLiteral("unused"), QStringLiteral("unused"));
    SystemConfig::SetSystemStartAtBoot(false, QString(), QString());
    // The call waits for the helper: its lines are there at once.
    QCOMPARE(ReadFile(calls), QByteArray("1:enable\n1:disable\n"));

    // A helper that hangs is given up after the wait, with a line, and
    // stopped: it leaves nothing running.
    LogCapture log;
    // A new Timings object holds the default values, so just the one wait is shortened.
    SystemConfig::Timings timings;
    timings.loginItemWaitMs = 1000;
    SystemConfig::SetTimings(timings);
    QVERIFY(WriteFile(testFolder + QStringLiteral("/Resources/VorlixCaretakerLoginMac"),
                      "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/../pid.txt\"\nexec sleep 60\n", true));
    QElapsedTimer clock;
    clock.start();
    SystemConfig::SetSystemStartAtBoot(true, QString(), QString());
    // The limit lies far above the wait of 1000 ms, to allow for a slow machine, but below the
    // helper's 60 seconds, so it still fails if the call waits for the helper to finish.
    QVERIFY(clock.elapsed() < 20000);
    // The timings are shared by the whole process; the defaults are put back for later tests.
    SystemConfig::SetTimings(SystemConfig::Timings());
    // (On a busy machine the helper may be stopped before it wrote its id.)
    const QByteArray pid = ReadFile(testFolder + QStringLiteral("/pid.txt")).trimmed();
    // The script ends in exec, so the number it wrote is that of the sleeping process. An ended
    // process that nobody has waited for still has its entry in /proc, so this also checks that
    // the helper was collected.
    if (!pid.isEmpty())
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)));
    const QString text = log.Text();
    QVERIFY2(text.contains(QStringLiteral("|30|Warning|SystemConfig::SetSystemStartAtBoot|")
                           + testFolder + QStringLiteral("/Resources/VorlixCaretakerLoginMac did not end within 1000 ms; stopped")),
             qPrintable(text));
}

void tst_SystemConfig::qtDiagnosticsKeepsChosenSections()
{
    QTemporaryDir dir;
    TestPath testPath(dir.path());
    QCOMPARE(SystemConfig::GetQtDialogData(), QString()); // no file

    // The headings switch copying on and off. "Library info:", "Fonts:" and "Theme:" switch it
    // off, "Architecture" and "Screens" switch it on, and so does the indented line that mentions
    // the GPU.
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("Logs/qtdiag.log")),
                      "Library info:\n"
                      "  PrefixPath: /usr\n"
                      "Architecture: x86_64\n"
                      "  Byte order: LittleEndian\n"
                      "Fonts:\n"
                      "  General font : Sans\n"
                      "  GPU vendor seen inside fonts\n"
                      "  after the GPU line\n"
                      "Theme:\n"
                      "  dark\n"
                      "Screens: 1\n"
                      "  #0 1920x1080"));
    // Kept lines end in "\r\n", even the last one, which has no line break in the file. The font
    // lines before the GPU line are dropped and the line after it is kept, until "Theme:" switches
    // copying off again.
    QCOMPARE(SystemConfig::GetQtDialogData(),
             QStringLiteral("Architecture: x86_64\r\n"
                            "  Byte order: LittleEndian\r\n"
                            "  GPU vendor seen inside fonts\r\n"
                            "  after the GPU line\r\n"
                            "Screens: 1\r\n"
                            "  #0 1920x1080\r\n"));

    // Lines before the first dropped heading are kept.
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("Logs/qtdiag.log")), "Qt 5.15\nOS: Linux\nPalette:\n  x\n"));
    // Copying is on at the start, so the first two lines stay until "Palette:" ends it. The line
    // break at the end of the file adds no empty line.
    QCOMPARE(SystemConfig::GetQtDialogData(), QStringLiteral("Qt 5.15\r\nOS: Linux\r\n"));
}

void tst_SystemConfig::displayReportAndReportFiles()
{
    QTemporaryDir dir;
    TestPath testPath(dir.path());
    const QString logs = dir.filePath(QStringLiteral("Logs/"));
    // Missing logs give an empty text and no error.
    QCOMPARE(SystemConfig::GetQMacSystemProfilertData(), QString());
    QVERIFY(!SystemConfig::SystemDetailsExist());

    // The length 20 is given because the data contains a zero byte: 15 bytes up to and including
    // the line break, the zero, and the 4 of "tail". The text returned stops before the zero, and
    // the two UTF-8 bytes become one character.
    QVERIFY(WriteFile(logs + QStringLiteral("graphics.log"), QByteArray("Device:\tVGA \xc3\xa9\n\0tail", 20)));
    QCOMPARE(SystemConfig::GetQMacSystemProfilertData(), QStringLiteral("Device:\tVGA \u00e9\n"));
    // One log is not enough; the details exist once both "graphics.log" and "qtdiag.log" are
    // there.
    QVERIFY(!SystemConfig::SystemDetailsExist());
    QVERIFY(WriteFile(logs + QStringLiteral("qtdiag.log"), "x"));
    QVERIFY(SystemConfig::SystemDetailsExist());

    QVERIFY(WriteFile(logs + QStringLiteral("qtdiag.sh"), "x"));
    QVERIFY(WriteFile(logs + QStringLiteral("graphics.sh"), "x"));
    // Removes the two scripts but not the logs, as the last check of SystemDetailsExist shows.
    SystemConfig::RemoveShFiles();
    QVERIFY(!QFileInfo::exists(logs + QStringLiteral("qtdiag.sh")));
    QVERIFY(!QFileInfo::exists(logs + QStringLiteral("graphics.sh")));
    QVERIFY(SystemConfig::SystemDetailsExist());

    QCOMPARE(SystemConfig::GetDxDialogData(), QString());
    QCOMPARE(SystemConfig::GetLastCrashLog(), QString());
}

void tst_SystemConfig::reportToolsRunWithoutShell_data()
{
    QTest::addColumn<bool>("qtdiagLogExists");
    QTest::newRow("both reports") << false;
    QTest::newRow("only the display report") << true;
}

void tst_SystemConfig::reportToolsRunWithoutShell()
{
    QFETCH(bool, qtdiagLogExists);
    QTemporaryDir dir;
    // Blanks, quotes and command substitutions in every path: with a shell
    // they would break the command or run "touch".
    const QString hostile = QStringLiteral("a \"b\" $(touch INJECTED) `touch INJECTED`; x");
    // The same awkward text goes into the program's folder, the user's folder and one of the
    // tool's arguments, so each of these paths is tried.
    const QString bundle = dir.filePath(hostile + QStringLiteral(".app"));
    const QString programFolder = bundle + QStringLiteral("/Contents/MacOS");
    const QString user = dir.filePath(QStringLiteral("user ") + hostile);
    const QString logs = user + QStringLiteral("/Logs/");
    QVERIFY(QDir().mkpath(logs));

    // Stands in for the qtdiag program, which is looked for beside the probe. It reports its
    // argument count, and 0 is expected.
    QVERIFY(WriteFile(programFolder + QStringLiteral("/qtdiag"), "#!/bin/sh\necho \"qtdiag with $# arguments\"\n", true));
    const QString display = dir.filePath(QStringLiteral("tools/display report"));
    // Prints each argument in its own brackets. If the awkward text were split at its blanks,
    // there would be more bracketed lines than the three expected.
    QVERIFY(WriteFile(display, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n", true));
    if (qtdiagLogExists)
        QVERIFY(WriteFile(logs + QStringLiteral("qtdiag.log"), "earlier report\n"));

    const QMap<QString, QString> answers = RunProbe(
        programFolder,
        {QStringLiteral("--report"), user, display, QStringLiteral("-d"), QStringLiteral("::0300"), hostile},
        dir.path());
    // The key is there only if the probe ran and ended with exit code 0; without this check a
    // failed start would show up later as a puzzling missing log.
    QVERIFY(answers.contains(QStringLiteral("application")));

    // Polled, because the tools run in processes of their own and may still be writing when the
    // probe has ended.
    QTRY_COMPARE(ReadFile(logs + QStringLiteral("graphics.log")),
                 QByteArray("[-d]\n[::0300]\n[") + hostile.toUtf8() + QByteArray("]\n"));
    // A log that was there before is not written again.
    QTRY_COMPARE(ReadFile(logs + QStringLiteral("qtdiag.log")),
                 qtdiagLogExists ? QByteArray("earlier report\n") : QByteArray("qtdiag with 0 arguments\n"));
    QVERIFY(!QFileInfo::exists(logs + QStringLiteral("qtdiag.sh")));
    QVERIFY(!QFileInfo::exists(logs + QStringLiteral("graphics.sh")));
    // The probe works in this folder, so a "touch" with a relative name, run by a shell from
    // there, would leave its file here.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("INJECTED"))));
}

void tst_SystemConfig::reportToolsTellAMissingLog_data()
{
    QTest::addColumn<bool>("qtdiagThere");
    QTest::addColumn<bool>("graphicsThere");
    QTest::addColumn<bool>("fromAnotherThread");
    QTest::addColumn<int>("told");
    QTest::newRow("both logs there") << true << true << false << 0;
    QTest::newRow("the display report gone") << true << false << false << 1;
    QTest::newRow("the diagnostics gone") << false << true << false << 1;
    // Two missing logs still lead to a single call.
    QTest::newRow("both gone: once for the report") << false << false << false << 1;
    QTest::newRow("both gone, asked from another thread") << false << false << true << 1;
}

// The system report's caller hears once, on the application's thread, that
// a log was missing and its tool started (from the tools' own processes);
// never when both logs are there. A log that is there is left as it is, one
// that was missing is made.
void tst_SystemConfig::reportToolsTellAMissingLog()
{
    QFETCH(bool, qtdiagThere);
    QFETCH(bool, graphicsThere);
    QFETCH(bool, fromAnotherThread);
    QFETCH(int, told);
    QTemporaryDir dir;
    TestPath testPath(dir.path());
    const QString logs = dir.filePath(QStringLiteral("Logs/"));
    QVERIFY(QDir().mkpath(logs));
    const QString display = dir.filePath(QStringLiteral("tools/display report"));
    QVERIFY(WriteFile(display, "#!/bin/sh\necho display\n", true));
    Platform::FakeSystemFacts facts;
    // Points the display report at the script above; the list holds the program first and could
    // hold arguments after it.
    facts.displayReportCommand = QStringList{display};
    Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
    if (qtdiagThere)
        QVERIFY(WriteFile(logs + QStringLiteral("qtdiag.log"), "earlier diagnostics\n"));
    if (graphicsThere)
        QVERIFY(WriteFile(logs + QStringLiteral("graphics.log"), "earlier display\n"));

    // Keeps the calling thread of each call, so both the number of calls and their thread can be
    // checked.
    QList<QThread*> calls;
    const std::function<void()> missing = [&calls] { calls << QThread::currentThread(); };
    if (fromAnotherThread) {
        // This thread runs just the one function and has no event loop. A call meant for the
        // application's thread therefore has to wait until the test's own thread processes events.
        std::unique_ptr<QThread> asker(QThread::create([missing] { SystemConfig::ReportSystemDetails(missing); }));
        asker->start();
        // Blocks the application's thread, so ReportSystemDetails has to return without needing
        // that thread. The wait also makes sure the QThread has finished before unique_ptr deletes
        // it.
        QVERIFY(asker->wait(10000));
    } else {
        SystemConfig::ReportSystemDetails(missing);
    }
    // QTRY_COMPARE processes events while it waits, which is what lets a queued call arrive.
    QTRY_COMPARE(calls.size(), told);
    QTRY_COMPARE(SystemConfig::RunningReportTools(), 0);
    // Compared again once the tools have ended. With an expected count of 0 the first comparison
    // passes at once, and a late or second call would go unnoticed without this one.
    QCOMPARE(calls.size(), told);
    for (QThread* thread : qAsConst(calls))
        QCOMPARE(thread, QThread::currentThread());
    // An existing log keeps its old text, while a missing one holds what the tool printed.
    QCOMPARE(ReadFile(logs + QStringLiteral("graphics.log")),
             graphicsThere ? QByteArray("earlier display\n") : QByteArray("display\n"));
    if (qtdiagThere)
        QCOMPARE(ReadFile(logs + QStringLiteral("qtdiag.log")), QByteArray("earlier diagnostics\n"));
}

void tst_SystemConfig::reportToolsEnd_data()
{
    QTest::addColumn<QString>("end"); // "bound", "program's end", "program gone", "own end"
    QTest::newRow("a tool past its bound") << "bound";
    QTest::newRow("at the program's end") << "program's end";
    QTest::newRow("the program gone without its end") << "program gone";
    QTest::newRow("a tool that ends by itself, exit code 3") << "own end";
}

// A report tool (the display report here) never runs past its bound nor
// past the program: once it is ended, neither it nor what it started in its
// process group runs. A program that is gone without its own end (a crash)
// takes the tool along. Only a tool that ends by itself leaves its report
// (whatever its exit code); while it runs, and after it was ended, there is
// no report under its name (its partial file stays), and the next report
// makes it again, writing over the partial file. The system report's own
// lines carry its label.
void tst_SystemConfig::reportToolsEnd()
{
    QFETCH(QString, end);
    const bool ownEnd = end == QLatin1String("own end");
    // What the tools leave comes back to this test: their numbers stay
    // theirs until collected here.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QTemporaryDir dir;
    const QString user = dir.filePath(QStringLiteral("user"));
    const QString logs = user + QStringLiteral("/Logs/");
    const QString graphics = logs + QStringLiteral("graphics.log");
    // The tool's output goes to this name while it runs; "graphics.log" appears only when the tool
    // has ended by itself.
    const QString partial = ReportTools::PartialOutput(graphics);
    // Only the display report runs.
    QVERIFY(WriteFile(logs + QStringLiteral("qtdiag.log"), "earlier report\n"));
    const QString tool = dir.filePath(QStringLiteral("tools/display report"));
    // It says its process number (and that of what it starts), then waits
    // (the one that ends by itself, for its go file).
    QByteArray script = "#!/bin/sh\nsleep 600 &\necho $$ $!\nwait\n";
    // The script above prints two numbers, its own and that of its background sleep. The two
    // variants here print one number each, and started() waits for the matching count.
    if (end == QLatin1String("program gone"))
        script = "#!/bin/sh\necho $$\nexec sleep 600\n";
    else if (ownEnd)
        script = "#!/bin/sh\necho $$\nwhile [ ! -e \"$0.go\" ]; do sleep 0.05; done\necho whole\nexit 3\n";
    QVERIFY(WriteFile(tool, script, true));
    // Filled by started(), then used by the clean-up below and by the check that nothing is left
    // running.
    QList<pid_t> pids;
    // Reads the partial file afresh at each poll and succeeds only when the expected count of
    // numbers is there. A file that is missing or still empty gives one empty piece, which toInt
    // turns into 0, and that is skipped.
    const auto started = [&] {
        pids.clear();
        for (const QByteArray& number : ReadFile(partial).simplified().split(' ')) {
            if (number.toInt() > 0)
                pids << pid_t(number.toInt());
        }
        return pids.size() == (end == QLatin1String("program gone") || ownEnd ? 1 : 2);
    };
    // Runs on every way out, including a failed check, which returns from the function early. The
    // list is captured by reference, so numbers found later are covered, and WNOHANG keeps the
    // clean-up from blocking.
    const auto collected = qScopeGuard([&pids] {
        for (const pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
        }
    });
    TestPath testPath(user);
    Platform::FakeSystemFacts facts;
    facts.displayReportCommand = QStringList{tool};
    Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
    // Puts the default timings back however the test ends.
    const auto restored = qScopeGuard([] { SystemConfig::SetTimings(SystemConfig::Timings()); });

    if (end == QLatin1String("program gone")) {
        // RunProbe returns only after the probe has exited, so from here on the tool's program is
        // gone. The key shows that the probe itself ran properly.
        QVERIFY(RunProbe(dir.filePath(QStringLiteral("probe")),
                         {QStringLiteral("--report-and-go"), user, tool}, dir.path())
                    .contains(QStringLiteral("application")));
        QTRY_VERIFY(started());
    } else {
        SystemConfig::Timings timings;
        QCOMPARE(timings.reportToolMs, 60000); // the production value
        // The short bound applies to one row. In the others 60 seconds lie far beyond the test's
        // own waits, so a tool that ends there was not ended by its bound.
        timings.reportToolMs = end == QLatin1String("bound") ? 500 : 60000;
        SystemConfig::SetTimings(timings);
        LogCapture log;
        SystemConfig::ReportSystemDetails();
        // Without this wait the list of numbers could be empty, and the later loop over it would
        // check nothing.
        QTRY_VERIFY(started());
        // While it runs, a report made now carries no cut-off file.
        QVERIFY(!QFileInfo::exists(graphics));
        // False although "qtdiag.log" is there: the partial display report does not count.
        QVERIFY(!SystemConfig::SystemDetailsExist());
        if (end != QLatin1String("bound")) {
            // Asked again meanwhile: the running tool is not started twice
            // (qtdiag's process looks at its log, there, and ends).
            log.Text();
            SystemConfig::ReportSystemDetails();
            // Waits for the short-lived qtdiag process to end. The display report is then the one
            // tool left, which shows that no second one was started.
            QTRY_COMPARE(SystemConfig::RunningReportTools(), 1);
            const QString again = log.Text();
            QVERIFY(again.contains(QStringLiteral("|Debug|ReportSystemDetails|%1 still runs for %2\n").arg(tool, graphics)));
            QVERIFY2(again.contains(QStringLiteral("|Debug|ReportTools::Start|%1qtdiag.log exists; ").arg(logs)), qPrintable(again));
        }
        if (end == QLatin1String("program's end"))
            SystemConfig::EndReportTools(1000);
        // Creates the file that the script's loop looks for; the script then prints "whole" and
        // exits with 3.
        if (ownEnd)
            QVERIFY(WriteFile(tool + QStringLiteral(".go"), QByteArray()));
        // In the "bound" row nothing has been done to end the tool, so this waits for the 500 ms
        // to run out.
        QTRY_COMPARE(SystemConfig::RunningReportTools(), 0);
        const QString text = log.Text();
        // Checks both directions: the warning has to be there in the "bound" row and must be
        // absent in the others.
        QCOMPARE(text.contains(QStringLiteral("|30|Warning|ReportTools::Start|%1 did not end within 500 ms; ended").arg(tool)),
                 end == QLatin1String("bound"));
    }
    // Neither the tool nor what it started runs.
    for (const pid_t pid : pids)
        QTRY_VERIFY2(!ProcessRuns(pid), qPrintable(QString::number(pid)));
    // Exit code 3 does not spoil the report. It holds the number printed first and then "whole",
    // and the partial name is gone.
    if (ownEnd) {
        QCOMPARE(ReadFile(graphics), QByteArray::number(pids.at(0)) + "\nwhole\n");
        QVERIFY(SystemConfig::SystemDetailsExist());
        QVERIFY(!QFileInfo::exists(partial));
        return;
    }
    // An ended tool leaves no report, only its partial file, under a name
    // nothing reads...
    QVERIFY(!QFileInfo::exists(graphics));
    QVERIFY(!SystemConfig::SystemDetailsExist());
    QVERIFY(QFileInfo::exists(partial));
    // ... so the next report makes it again.
    const QString quick = dir.filePath(QStringLiteral("tools/quick report"));
    QVERIFY(WriteFile(quick, "#!/bin/sh\necho again\n", true));
    // The installed factory refers to this same object, so the next report uses the new command
    // without another installation.
    facts.displayReportCommand = QStringList{quick};
    // Takes back the 500 ms of the "bound" row, so that the quick tool gets the full time.
    SystemConfig::SetTimings(SystemConfig::Timings());
    SystemConfig::ReportSystemDetails();
    // The exact match shows that nothing of the ended tool's output, such as its process numbers,
    // is left in the new report.
    QTRY_COMPARE(ReadFile(graphics), QByteArray("again\n"));
    QTRY_COMPARE(SystemConfig::RunningReportTools(), 0);
    QVERIFY(SystemConfig::SystemDetailsExist());
    // A finished report leaves no partial file behind.
    QVERIFY(!QFileInfo::exists(partial));
}

// Runs last: it ends logging for this process.
void tst_SystemConfig::folderFailureIsLogged()
{
    const QString log = iDir.filePath(QStringLiteral("Logs/Log.txt"));
    QVERIFY(QDir().mkpath(QFileInfo(log).path()));
    // The level is a set of flags. Warning has to be among them, since the line checked below is a
    // warning.
    Logger::GetInstance()->SetLevel(LoggerDefs::Error | LoggerDefs::Exception | LoggerDefs::Warning);
    Logger::SetLoggerFileName(log, true);

    const QString blocked = iDir.filePath(QStringLiteral("blocked file"));
    QVERIFY(WriteFile(blocked, "x"));
    {
        // The scope ends the redirection right after the call.
        TestPath testPath(blocked);
        // The returned path is not needed here; updateAndDownloadFolders checks it. This test is
        // about the line that the failed creation logs.
        SystemConfig::GetUsersUpdatePath();
    }
    // Logging ends before the file is read, so that the log is complete by then.
    Logger::StopLogging();
    const QByteArray lines = ReadFile(log);
    // Matches the end of the line too, so the message has to end with the full path of the folder.
    // On failure the whole log is shown.
    QVERIFY2(lines.contains("|30|Warning|SystemConfig::GetUsersUpdatePath|failed to create folder " + blocked.toUtf8()
                            + "/Updates\n"),
             lines.constData());
}

// Makes a QCoreApplication without a GUI. The tests need it for applicationDirPath and for the
// event processing inside the QTRY macros.
QTEST_GUILESS_MAIN(tst_SystemConfig)
#include "tst_SystemConfig.moc"
