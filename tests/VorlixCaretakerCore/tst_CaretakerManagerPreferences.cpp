// The core manager's preferences on real files: "prefs.ini" bound and merged
// with the shipped "application.ini" at start, the migrations and repairs of
// that step, the settings the settings window changed, and limited logging
// with its timer.
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DownloadFileCache.h"
#include "FakeSystemFacts.h"
#include "PlatformFactory.h"
#include "IErrorReporter.h"
#include "LogCapture.h"
#include "Logger.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
const QString kName = QStringLiteral("Rovanta Dizidov");

// Every error report, as the error service would get it.
class RecordingReporter : public IErrorReporter
{
public:
    // Reports raised before this point are missed, so it has to be built ahead of the manager
    // whose errors a test wants to see.
    RecordingReporter() { Logger::SetErrorReporter(this); }
    // Keeps the Logger from holding a pointer to a reporter that is gone.
    ~RecordingReporter() { Logger::SetErrorReporter(nullptr); }
    void ReportError(const QString& aId, const QString& aText) override { reports << aId + QLatin1Char('|') + aText; }
    QStringList reports;
};

// Replaces the whole file and makes its folder first, which the first write into "Resources" of an
// empty test folder needs.
void Write(const QString& aPath, const QByteArray& aContent)
{
    QDir().mkpath(QFileInfo(aPath).absolutePath());
    QFile file(aPath);
    // QVERIFY returns from this helper only: the test is marked as failed, but the calling
    // function runs on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(aContent);
}

// A missing file and an empty one both come back as empty bytes, so a test that must tell them
// apart needs another check.
QByteArray Read(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parses the file from disk on each call, so it shows what the manager has really saved and not
// what it holds in memory. The "<absent>" result tells a missing key from one with an empty value.
QString Value(const QString& aPath, const QString& aGroup, const QString& aKey)
{
    const IniFile file(aPath);
    QString value;
    return file.GetKeyValue(aGroup, aKey, value) ? value : QStringLiteral("<absent>");
}

// The system facts' legacy version code that makes the operating system
// version 10.<minor> (4 to 9).
// The old system line's version code of 10.<minor>; a negative minor
// stands for a system without one (Linux: 0).
int LegacyCode(int aMinor)
{
    // 10.9 gives 11, 10.4 gives 6, and -1 gives 0.
    return aMinor < 0 ? 0 : aMinor + 2;
}

// Tests make their variants by replacing exact pieces of this text. QByteArray::replace changes
// nothing when it finds no match, so a line edited here must be edited in those calls too.
const QByteArray kShipped = "[App]\n"
                            "Version=4.0.0.1\n"
                            "ReleaseVersion=3.9\n"
                            "ShortIntervalUpdate=100\n"
                            "[Config]\n"
                            "ConfigurationFeedURL=https://ck.example.test/ck/configuration\n"
                            "[Environment]\n"
                            "Beta=false\n"
                            "[Notifications]\n"
                            "ShowSettingsOnStartUp=true\n";
} // namespace

// Each test works in a fresh folder, and several build one CaretakerManager after another to stand
// for successive starts of the program. What one start leaves to the next goes through the files
// in that folder, apart from the Logger, which is shared by the whole process.
class tst_CaretakerManagerPreferences : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Preferences at start.
    void versionResult();
    void mergeKeepsUserValuesButApp();
    void failures_data();
    void failures();
    void logLevelBeforeAndAfterMerge();
    void releaseVersionAsNumbers_data();
    void releaseVersionAsNumbers();
    void migrationsAndFolders();
    void limitedLoggingAtStart_data();
    void limitedLoggingAtStart();
    void feedUrlRepair_data();
    void feedUrlRepair();
    void operatingSystemPath_data();
    void operatingSystemPath();
    void defaultFeedRestored();
    void localeAndOptions();
    void damagedPreferences();

    // Changed settings.
    void limitedLoggingSwitch();
    void loggerAtLockedLevel();
    void limitExpires();
    void automaticDownloadsCancelledOnlyWhileAutoCaching();
    void downloadWindowAndLocale();
    void notificationSwitches();

private:
    // Built from the test folder and not asked of SystemConfig, so versionResult() can hold it
    // against the file name the manager has bound.
    QString Prefs() const { return iRoot->filePath(QStringLiteral("prefs.ini")); }
    QString Shipped() const { return iRoot->filePath(QStringLiteral("Resources/application.ini")); }
    // Held by pointer so that init() can replace it, which also removes the folder of the test
    // before.
    std::unique_ptr<QTemporaryDir> iRoot;
    // The Logger's level as it was before the test.
    int iLevel = 0;
};

// Runs before every test and every data row. It leaves a shipped file but no "prefs.ini", so a
// test that writes none sees a first run.
void tst_CaretakerManagerPreferences::init()
{
    iRoot.reset(new QTemporaryDir);
    QVERIFY(iRoot->isValid());
    SystemConfig::SetTestPath(iRoot->path());
    Write(Shipped(), kShipped);
    iLevel = Logger::GetInstance()->GetLevel();
}

void tst_CaretakerManagerPreferences::cleanup()
{
    // The Logger is a singleton, so a level set by one test would otherwise carry over into the
    // next.
    Logger::GetInstance()->SetLevel(iLevel);
}

// ReadPreferences() answers whether the shipped version differs from the one stored in
// "prefs.ini". The three blocks share that file, so each start meets what the one before it wrote:
// nothing stored gives true, the same version false, another version true.
void tst_CaretakerManagerPreferences::versionResult()
{
    {
        // First run: no prefs.ini yet.
        CaretakerManager manager(kName);
        QVERIFY(manager.ReadPreferences());
        QCOMPARE(manager.ApplicationVersion(), QStringLiteral("4.0.0.1"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("4.0.0.1"));
        QCOMPARE(manager.Preferences().GetFileName(), Prefs());
        // Written because there was no "prefs.ini" at all; mergeKeepsUserValuesButApp() shows that
        // the key stays absent when the file exists.
        QCOMPARE(Value(Prefs(), "Environment", "FirstAppInstallation"), QStringLiteral("true"));
        QCOMPARE(Value(Prefs(), "Config", "ConfigurationFeedURL"), QStringLiteral("https://ck.example.test/ck/configuration"));
        QCOMPARE(Value(Prefs(), "Notifications", "ShowSettingsOnStartUp"), QStringLiteral("true"));
        QVERIFY(!Read(Prefs()).contains("; add comments"));
    }
    {
        // The same version again.
        CaretakerManager manager(kName);
        QVERIFY(!manager.ReadPreferences());
        QCOMPARE(manager.ApplicationVersion(), QStringLiteral("4.0.0.1"));
    }
    {
        // An update ships another version.
        QByteArray shipped = kShipped;
        // Matches the Version line alone, since ReleaseVersion carries a different number.
        shipped.replace("Version=4.0.0.1", "Version=4.0.1.0");
        Write(Shipped(), shipped);
        CaretakerManager manager(kName);
        QVERIFY(manager.ReadPreferences());
        QCOMPARE(manager.ApplicationVersion(), QStringLiteral("4.0.1.0"));
    }
}

void tst_CaretakerManagerPreferences::mergeKeepsUserValuesButApp()
{
    // The stored ReleaseVersion equals the shipped one on purpose: a higher shipped release would
    // set ShowSettingsOnStartUp to the shipped value and spoil the check that the user's false
    // stays.
    Write(Prefs(), "[App]\nVersion=4.0.0.1\nReleaseVersion=3.9\nShortIntervalUpdate=5000\nMine=1\n"
                   "[Environment]\nBeta=true\n"
                   "[Notifications]\nShowSettingsOnStartUp=false\n");
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    QVERIFY(!manager.ReadPreferences());
    QCOMPARE(Value(Prefs(), "App", "ShortIntervalUpdate"), QStringLiteral("100")); // App: the shipped value
    QCOMPARE(peer.ShortIntervalUpdate(), 100);
    // The App group is overwritten key by key and not replaced as a whole, so a key the shipped
    // file does not know survives.
    QCOMPARE(Value(Prefs(), "App", "Mine"), QStringLiteral("1"));
    QCOMPARE(Value(Prefs(), "Environment", "Beta"), QStringLiteral("true")); // other groups: the user's
    QCOMPARE(Value(Prefs(), "Notifications", "ShowSettingsOnStartUp"), QStringLiteral("false"));
    QCOMPARE(Value(Prefs(), "Environment", "FirstAppInstallation"), QStringLiteral("<absent>"));
    // A key removed by hand comes back from the shipped file.
    QCOMPARE(Value(Prefs(), "Config", "ConfigurationFeedURL"), QStringLiteral("https://ck.example.test/ck/configuration"));
}

// Four causes but three report ids: a missing and an empty "application.ini" are reported alike.
void tst_CaretakerManagerPreferences::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("text"); // %1: the folder or file named
    QTest::newRow("no user-data folder") << "folder" << "33554472" << "Failed to access the user-profile folder %1.";
    QTest::newRow("no application.ini") << "missing" << "33554473" << "Failed to read application-config file %1.";
    QTest::newRow("empty application.ini") << "empty" << "33554473" << "Failed to read application-config file %1.";
    QTest::newRow("nothing merged") << "ungrouped" << "33554474" << "Failed to write preference file %1.";
}

void tst_CaretakerManagerPreferences::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, id);
    QFETCH(QString, text);
    // The file named in two of the four rows; the other two branches put their own path here.
    QString named = SystemConfig::GetApplicationIniPath();
    if (kind == QLatin1String("folder")) {
        // A folder below a plain file cannot be made, not even by root.
        Write(iRoot->filePath(QStringLiteral("plain")), "x");
        SystemConfig::SetTestPath(iRoot->filePath(QStringLiteral("plain/user")));
        // Asked for after the switch of the test path, so it names the folder that cannot be made.
        named = SystemConfig::GetUserDataPath();
    } else if (kind == QLatin1String("missing")) {
        QFile::remove(Shipped());
    } else if (kind == QLatin1String("empty")) {
        Write(Shipped(), QByteArray());
    } else {
        // Keys outside every group are not merged.
        Write(Shipped(), "Version=5\n");
        named = SystemConfig::GetPrefsIniPath();
    }
    RecordingReporter reporter;
    CaretakerManager manager(kName);
    QVERIFY(!manager.ReadPreferences());
    // False alone could also mean an unchanged version; the empty application version shows that
    // the read gave up.
    QVERIFY(manager.ApplicationVersion().isEmpty());
    // The whole list is compared, so a second report following from the first failure would be
    // noticed as well.
    QCOMPARE(reporter.reports, QStringList{id + QLatin1Char('|') + text.arg(named)});
}

void tst_CaretakerManagerPreferences::logLevelBeforeAndAfterMerge()
{
    Logger* logger = Logger::GetInstance();
    // Letters: level 0 at once; the shipped level is not taken.
    Write(Prefs(), "[Environment]\nLogLevel=abc\n");
    QByteArray shipped = kShipped;
    // Put behind the Beta line so that the key lands in the Environment group.
    shipped.replace("Beta=false\n", "Beta=false\nLogLevel=55\n");
    Write(Shipped(), shipped);
    {
        CaretakerManager manager(kName);
        manager.ReadPreferences();
        QCOMPARE(logger->GetLevel(), 0);
    }
    // No level of the user's: the merged one applies after the merge.
    Write(Prefs(), "[Environment]\nBeta=false\n");
    {
        CaretakerManager manager(kName);
        manager.ReadPreferences();
        QCOMPARE(logger->GetLevel(), 55);
    }
    // The user's level wins over the shipped one.
    Write(Prefs(), "[Environment]\nLogLevel=34\n");
    {
        CaretakerManager manager(kName);
        manager.ReadPreferences();
        QCOMPARE(logger->GetLevel(), 34);
    }
}

// The user's stored release is 3.9 and the stored switch is false in every row, so "true" can only
// have come from the shipped file.
void tst_CaretakerManagerPreferences::releaseVersionAsNumbers_data()
{
    QTest::addColumn<QByteArray>("shippedRelease");
    QTest::addColumn<bool>("shippedHasKey");
    QTest::addColumn<QString>("expected");
    // Read as a decimal number, 3.10 is 3.1 and so less than 3.9; a comparison part by part would
    // have put 10 above 9.
    QTest::newRow("3.10 is below 3.9") << QByteArray("3.10") << true << "false";
    QTest::newRow("4 is above 3.9") << QByteArray("4") << true << "true";
    // The release is higher, but the shipped file has no value to take over, so the user's false
    // remains.
    QTest::newRow("above, key not shipped") << QByteArray("4") << false << "false";
    QTest::newRow("letters count as 0") << QByteArray("x4") << true << "false";
}

void tst_CaretakerManagerPreferences::releaseVersionAsNumbers()
{
    QFETCH(QByteArray, shippedRelease);
    QFETCH(bool, shippedHasKey);
    QFETCH(QString, expected);
    Write(Prefs(), "[App]\nReleaseVersion=3.9\n[Notifications]\nShowSettingsOnStartUp=false\n");
    QByteArray shipped = kShipped;
    shipped.replace("ReleaseVersion=3.9", "ReleaseVersion=" + shippedRelease);
    // Removes the complete line with its line feed and leaves the Notifications group empty.
    if (!shippedHasKey)
        shipped.replace("ShowSettingsOnStartUp=true\n", "");
    Write(Shipped(), shipped);
    CaretakerManager manager(kName);
    manager.ReadPreferences();
    QCOMPARE(Value(Prefs(), "Notifications", "ShowSettingsOnStartUp"), expected);
}

void tst_CaretakerManagerPreferences::migrationsAndFolders()
{
    // The cache switch stands in both groups with different values, to show which one wins: the
    // old App entry replaces the one in Cache and is then removed from App.
    Write(Prefs(), "[App]\nCacheEnabled=false\nCacheFolder=/old/cache\n"
                   "[Cache]\nCacheEnabled=true\n"
                   "[Environment]\nEnableLimitedLogging_Min=true\nSimulateLowerOS=true\n");
    CaretakerManager manager(kName);
    manager.ReadPreferences();
    QCOMPARE(Value(Prefs(), "Cache", "CacheEnabled"), QStringLiteral("false"));
    QCOMPARE(Value(Prefs(), "Cache", "CacheFolder"), QStringLiteral("/old/cache"));
    QCOMPARE(Value(Prefs(), "App", "CacheEnabled"), QStringLiteral("<absent>"));
    QCOMPARE(Value(Prefs(), "App", "CacheFolder"), QStringLiteral("<absent>"));
    QCOMPARE(Value(Prefs(), "Environment", "EnableLimitedLogging_Min"), QStringLiteral("<absent>"));
    // Only the shipped file can switch this one on.
    QCOMPARE(Value(Prefs(), "Environment", "SimulateLowerOS"), QStringLiteral("<absent>"));
    // The folder does not exist beforehand; reading the preferences both makes it and records its
    // path.
    const QString logs = iRoot->filePath(QStringLiteral("Logs"));
    QVERIFY(QFileInfo(logs).isDir());
    QCOMPARE(Value(Prefs(), "Environment", "LogsFolder"), logs);
}

// LoggingLimit is stored in minutes and LoggingLimitRemaining in milliseconds, while both expected
// columns are in milliseconds. A limit of 30 is thus 30 * 60000 = 1800000, and the default of 14
// days is 14 * 86400000 = 1209600000.
void tst_CaretakerManagerPreferences::limitedLoggingAtStart_data()
{
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<int>("timer"); // -1: none
    QTest::addColumn<int>("limit");
    // The rest of an earlier countdown sets the timer, while the limit itself falls back to the
    // default.
    QTest::newRow("time left of an earlier run") << QByteArray("EnableLimitedLogging_Max=true\nLoggingLimitRemaining=600000\n")
                                                 << 600000 << 1209600000;
    // A stored rest goes before the limit: the timer gets 600000 although the limit is 1800000.
    QTest::newRow("left time, then a limit") << QByteArray("EnableLimitedLogging_Max=true\nLoggingLimitRemaining=600000\nLoggingLimit=30\n")
                                             << 600000 << 1800000;
    QTest::newRow("no time left: the whole limit") << QByteArray("EnableLimitedLogging_Max=true\nLoggingLimit=30\n")
                                                   << 1800000 << 1800000;
    // The upper-case TRUE also shows that letter case does not matter for the switch.
    QTest::newRow("no time left, no limit: 14 days") << QByteArray("EnableLimitedLogging_Max=TRUE\n") << 1209600000
                                                     << 1209600000;
    // A rest that is no number counts as none, so the whole limit is used.
    QTest::newRow("left time not a number") << QByteArray("EnableLimitedLogging_Max=true\nLoggingLimitRemaining=abc\n")
                                            << 1209600000 << 1209600000;
    // A stored rest alone starts nothing; the switch decides.
    QTest::newRow("switched off") << QByteArray("EnableLimitedLogging_Max=false\nLoggingLimitRemaining=600000\n") << -1
                                  << 1209600000;
    // The number is not cut out of the text: "30abc" as a whole is refused and the default
    // applies.
    QTest::newRow("limit with letters") << QByteArray("LoggingLimit=30abc\n") << -1 << 1209600000;
    // Raised to 0, as a timer cannot take a negative interval.
    QTest::newRow("negative limit") << QByteArray("LoggingLimit=-5\n") << -1 << 0;
    // 99999999 minutes would be 5999999940000 ms, far above what an int interval holds, so the
    // limit is capped at 2147483647.
    QTest::newRow("limit beyond the timer") << QByteArray("LoggingLimit=99999999\n") << -1 << 2147483647;
    // The number itself still fits in 64 bits, but its product with 60000 does not, so the cap has
    // to hold without relying on that product.
    QTest::newRow("limit beyond 64 bits") << QByteArray("LoggingLimit=9223372036854775807\n") << -1 << 2147483647;
}

void tst_CaretakerManagerPreferences::limitedLoggingAtStart()
{
    QFETCH(QByteArray, environment);
    QFETCH(int, timer);
    QFETCH(int, limit);
    Write(Prefs(), "[Environment]\n" + environment);
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    manager.ReadPreferences();
    // Checked in every row, because the limit is worked out even when no timer starts.
    QCOMPARE(peer.LoggingLimit(), limit);
    if (timer < 0) {
        QVERIFY(!peer.LoggingLimitTimer());
    } else {
        QVERIFY(peer.LoggingLimitTimer());
        QCOMPARE(peer.LoggingLimitTimer()->interval(), timer);
        QVERIFY(peer.LoggingLimitTimer()->isActive());
        QVERIFY(peer.LimitedLogging());
    }
}

// The stored address is repaired in steps: the "cdn." host prefix, the path of the shipped
// address, and the marker for the operating system. The last column tells whether the stored
// LastModified survives, which it does unless the path changes.
void tst_CaretakerManagerPreferences::feedUrlRepair_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shipped");
    QTest::addColumn<int>("minor"); // operating-system version 10.<minor>, 4..9
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("lastModifiedKept");
    const QString host = QStringLiteral("https://ck.example.test");
    // Only the host changes here, so LastModified stays.
    QTest::newRow("cdn. removed") << "https://cdn.ck.example.test/ck/configuration" << host + "/ck/configuration" << 9
                                  << host + "/ck/configuration" << true;
    // Scheme, host, port 8443 and the query x=1 remain the user's; only the path /old/feed gives
    // way to /new/feed.
    QTest::newRow("shipped path taken, host kept") << "https://mine.example.test:8443/old/feed?x=1"
                                                   << host + "/new/feed" << 9
                                                   << "https://mine.example.test:8443/new/feed?x=1" << false;
    // The shipped path differs here too, yet an address ending in cfg.xml keeps its own.
    QTest::newRow("cfg.xml left alone") << "https://mine.example.test/x/cfg.xml" << host + "/new/feed" << 9
                                        << "https://mine.example.test/x/cfg.xml" << true;
    // Stored and shipped path are equal, so the rewriting to feed.xml comes from the
    // operating-system step alone.
    QTest::newRow("system path on 10.9") << "https://mine.example.test/ck/feed106.xml" << host + "/ck/feed106.xml"
                                          << 9 << "https://mine.example.test/ck/feed.xml" << false;
    QTest::newRow("system path on 10.6") << "https://mine.example.test/ck/feed106.xml" << host + "/ck/feed106.xml" << 6
                                         << "https://mine.example.test/ck/feed106.xml" << true;
    QTest::newRow("system path on Linux") << "https://mine.example.test/ck/feed106.xml" << host + "/ck/feed106.xml"
                                          << -1 << "https://mine.example.test/ck/feed106.xml" << true;
}

void tst_CaretakerManagerPreferences::feedUrlRepair()
{
    QFETCH(QString, stored);
    QFETCH(QString, shipped);
    QFETCH(int, minor);
    QFETCH(QString, expected);
    QFETCH(bool, lastModifiedKept);
    Platform::FakeSystemFacts facts;
    facts.legacyVersionCode = LegacyCode(minor);
    // Has to be in place before the manager asks for the system version, and stays so until the
    // end of the function.
    Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
    QByteArray shippedIni = kShipped;
    shippedIni.replace("https://ck.example.test/ck/configuration", shipped.toUtf8());
    Write(Shipped(), shippedIni);
    // LastModified is stored in every row, so its absence afterwards means that the repair removed
    // it.
    Write(Prefs(), "[Config]\nConfigurationFeedURL=" + stored.toUtf8()
                       + "\n[Environment]\nLastModified=\"Mon, 01 Jan 2024 00:00:00 GMT\"\n");
    CaretakerManager manager(kName);
    manager.ReadPreferences();
    QCOMPARE(Value(Prefs(), "Config", "ConfigurationFeedURL"), expected);
    QCOMPARE(Value(Prefs(), "Environment", "LastModified") != QLatin1String("<absent>"), lastModifiedKept);
}

// The system version is compared as a number made of its digits: 10.9 counts as 109 and passes the
// bound of 107, while 10.6 and 10.5 count as 106 and 105 and do not.
void tst_CaretakerManagerPreferences::operatingSystemPath_data()
{
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("rewritten"); // empty: false
    QTest::newRow("10.6: 106 is below 107") << 6 << "/ck/feed106.xml" << QString();
    QTest::newRow("10.9: marker in the last part") << 9 << "/ck/feed106.xml" << "/ck/feed.xml";
    // Everything from the marker on is cut and ".xml" put in its place, so "feed106abc" becomes
    // "feed.xml".
    QTest::newRow("10.9: text after the marker goes") << 9 << "/ck/feed106abc" << "/ck/feed.xml";
    // Only the last part of the path is searched, so a folder named 106 changes nothing.
    QTest::newRow("10.9: marker in an earlier part") << 9 << "/106/feed.xml" << QString();
    QTest::newRow("10.9: no marker") << 9 << "/ck/feed.xml" << QString();
    QTest::newRow("10.5: below 107") << 5 << "/ck/feed106.xml" << QString();
    // Without an old-line version the kernel's (this machine's, 6.18 reads
    // 618) would pass the comparison: it never counts.
    QTest::newRow("Linux: the kernel's version never counts") << -1 << "/ck/feed106.xml" << QString();
}

void tst_CaretakerManagerPreferences::operatingSystemPath()
{
    QFETCH(int, minor);
    QFETCH(QString, path);
    QFETCH(QString, rewritten);
    Platform::FakeSystemFacts facts;
    facts.legacyVersionCode = LegacyCode(minor);
    Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
    // No ReadPreferences() here: the check needs just the path and the system version.
    CaretakerManager manager(kName);
    // A marker value, to show that the result is left as it was when the answer is false.
    QString result = QStringLiteral("untouched");
    QCOMPARE(manager.CheckCFAgainstOS(path, result), !rewritten.isEmpty());
    QCOMPARE(result, rewritten.isEmpty() ? QStringLiteral("untouched") : rewritten);
}

// The shipped "Configuration.xml" is copied to the user's place only when no file is there, so
// each block prepares that place differently: absent, holding another feed, and deleted.
void tst_CaretakerManagerPreferences::defaultFeedRestored()
{
    const QByteArray feed = "<feed>default</feed>";
    Write(iRoot->filePath(QStringLiteral("Resources/Configuration.xml")), feed);
    const QString userFeed = SystemConfig::GetConfigurationFileName();
    {
        CaretakerManager manager(kName);
        manager.ReadPreferences();
        QCOMPARE(Read(userFeed), feed);
    }
    // The user's own feed stays; a deleted one comes back.
    Write(userFeed, "<feed>mine</feed>");
    {
        CaretakerManager manager(kName);
        manager.ReadPreferences();
        QCOMPARE(Read(userFeed), QByteArray("<feed>mine</feed>"));
    }
    QFile::remove(userFeed);
    {
        CaretakerManager manager(kName);
        manager.ReadPreferences();
        QCOMPARE(Read(userFeed), feed);
    }
}

void tst_CaretakerManagerPreferences::localeAndOptions()
{
    {
        // An empty locale: the system's, written back.
        Write(Prefs(), "[Environment]\nLocale=\nUpdateDeviceOption=x\n[Cache]\nAutoDownloadsStart=ab\n");
        CaretakerManager manager(kName);
        CaretakerManagerTestPeer peer(manager);
        manager.ReadPreferences();
        QCOMPARE(manager.Locale(), QLocale::system().name());
        QCOMPARE(Value(Prefs(), "Environment", "Locale"), QLocale::system().name());
        QCOMPARE(manager.GetUpdateFrequency(), 0);
        QCOMPARE(peer.AutoDownloadsStart(), QTime(16, 0));
        QCOMPARE(peer.AutoDownloadsEnd(), QTime(20, 0));
    }
    {
        // Times need no leading zeros: "11:5" is read as 11:05.
        Write(Prefs(), "[Environment]\nLocale=fr_CA\nUpdateDeviceOption=2\n"
                       "[Cache]\nAutoDownloadsStart=9:30\nAutoDownloadsEnd=11:5\n");
        QByteArray shipped = kShipped;
        // Changed in the shipped file and not in the user's, because the shipped value wins in the
        // App group.
        shipped.replace("ShortIntervalUpdate=100", "ShortIntervalUpdate=250");
        Write(Shipped(), shipped);
        CaretakerManager manager(kName);
        CaretakerManagerTestPeer peer(manager);
        manager.ReadPreferences();
        QCOMPARE(manager.Locale(), QStringLiteral("fr_CA"));
        QCOMPARE(manager.GetUpdateFrequency(), 2);
        QCOMPARE(peer.ShortIntervalUpdate(), 250);
        QCOMPARE(peer.AutoDownloadsStart(), QTime(9, 30));
        QCOMPARE(peer.AutoDownloadsEnd(), QTime(11, 5));
    }
}

void tst_CaretakerManagerPreferences::damagedPreferences()
{
    // Binary bytes, a line without "=", a group never closed, and a last
    // line without its line feed: read, merged, nothing of the user's lost.
    QByteArray prefs("[Environment]\nBeta=true\n");
    static const char kBinary[] = "\x00\xff\xfe garbage\n";
    // The length is passed explicitly because the text begins with a zero byte, at which a plain C
    // string would end. The 1 taken off is the terminator the compiler adds.
    prefs += QByteArray(kBinary, int(sizeof(kBinary)) - 1);
    prefs += "no equals sign here\n[Broken\nkey=1\n[User]\nLoggedIn=true";
    Write(Prefs(), prefs);
    CaretakerManager manager(kName);
    // True, since the damaged file holds no version to compare with the shipped one.
    QVERIFY(manager.ReadPreferences());
    QCOMPARE(manager.ApplicationVersion(), QStringLiteral("4.0.0.1"));
    QCOMPARE(Value(Prefs(), "Environment", "Beta"), QStringLiteral("true"));
    QCOMPARE(Value(Prefs(), "User", "LoggedIn"), QStringLiteral("true"));
}

// UpdateStoredSettings() is what applies edits made in the settings window. The test plays that
// window by writing into the manager's own preferences object, then looks at the Logger, the timer
// and the saved file. The switch has three states: "true", "false" and absent.
void tst_CaretakerManagerPreferences::limitedLoggingSwitch()
{
    Logger* logger = Logger::GetInstance();
    logger->SetLevel(18);
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    manager.ReadPreferences();
    // One hour in place of the default 14 days, so the interval below is known to come from this
    // member.
    peer.LoggingLimit() = 3600000;
    IniFile& prefs = peer.Preferences();

    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("EnableLimitedLogging_Max"), QStringLiteral("true"));
    manager.UpdateStoredSettings();
    QCOMPARE(logger->GetLevel(), 55);
    QCOMPARE(Value(Prefs(), "Environment", "LogLevel"), QStringLiteral("55"));
    QCOMPARE(Value(Prefs(), "Environment", "UrlQuery"), QStringLiteral("?logLevel=FINER"));
    // The stored query is also appended to the addresses of pages.
    QCOMPARE(manager.ReplaceParametersURL(QStringLiteral("https://page.example.test/a")),
             QStringLiteral("https://page.example.test/a?logLevel=FINER"));
    RegisteredTimer* timer = peer.LoggingLimitTimer();
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 3600000);

    // Applied again: the same countdown runs on.
    manager.UpdateStoredSettings();
    // The same object, not a new timer with the same interval: applying the settings again must
    // not lengthen the countdown.
    QCOMPARE(peer.LoggingLimitTimer(), timer);

    // Switched off: level 18, the countdown and the time left gone, the page
    // query kept.
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LoggingLimitRemaining"), 5);
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("EnableLimitedLogging_Max"), QStringLiteral("false"));
    manager.UpdateStoredSettings();
    QCOMPARE(logger->GetLevel(), 18);
    QCOMPARE(Value(Prefs(), "Environment", "LogLevel"), QStringLiteral("18"));
    QCOMPARE(Value(Prefs(), "Environment", "LoggingLimitRemaining"), QStringLiteral("<absent>"));
    QVERIFY(!peer.LoggingLimitTimer());
    QCOMPARE(Value(Prefs(), "Environment", "UrlQuery"), QStringLiteral("?logLevel=FINER"));

    // Without the switch nothing of logging is touched.
    prefs.RemoveKey(QStringLiteral("Environment"), QStringLiteral("EnableLimitedLogging_Max"));
    // 34 is neither the 55 of switching on nor the 18 of switching off, so either branch would
    // show.
    logger->SetLevel(34);
    manager.UpdateStoredSettings();
    QCOMPARE(logger->GetLevel(), 34);
    QVERIFY(!peer.LoggingLimitTimer());
}

// At level 255 the switch must leave the Logger alone in both directions: no new level, no stored
// LogLevel and no countdown. The page query is written all the same, as it does not depend on the
// Logger.
void tst_CaretakerManagerPreferences::loggerAtLockedLevel()
{
    Logger* logger = Logger::GetInstance();
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    manager.ReadPreferences();
    // Set after ReadPreferences(), which may itself set a level.
    logger->SetLevel(255);
    IniFile& prefs = peer.Preferences();
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("EnableLimitedLogging_Max"), QStringLiteral("true"));
    manager.UpdateStoredSettings();
    QCOMPARE(logger->GetLevel(), 255);
    QVERIFY(!peer.LoggingLimitTimer());
    QCOMPARE(Value(Prefs(), "Environment", "LogLevel"), QStringLiteral("<absent>"));
    QCOMPARE(Value(Prefs(), "Environment", "UrlQuery"), QStringLiteral("?logLevel=FINER"));
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("EnableLimitedLogging_Max"), QStringLiteral("false"));
    manager.UpdateStoredSettings();
    QCOMPARE(logger->GetLevel(), 255);
    QCOMPARE(Value(Prefs(), "Environment", "LogLevel"), QStringLiteral("<absent>"));
}

// The end of the countdown has the same effect as switching off by hand: level 18 is set and
// stored, and the remaining time is removed.
void tst_CaretakerManagerPreferences::limitExpires()
{
    Logger* logger = Logger::GetInstance();
    logger->SetLevel(18);
    Write(Prefs(), "[Environment]\nLoggingLimit=0\n");
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    manager.ReadPreferences();
    QCOMPARE(peer.LoggingLimit(), 0);
    manager.StopLoggingTimer(); // nothing runs: nothing happens
    peer.Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("EnableLimitedLogging_Max"),
                                   QStringLiteral("true"));
    manager.UpdateStoredSettings();
    // The full level is in force at first, as even a timer of 0 ms fires only once the event loop
    // runs.
    QCOMPARE(logger->GetLevel(), 55);
    // A limit of 0 ends on the next pass of the event loop.
    QTRY_VERIFY(!peer.LoggingLimitTimer());
    // Stored as "false" and not just removed, so the next start finds the switch off and begins no
    // new countdown.
    QCOMPARE(Value(Prefs(), "Environment", "EnableLimitedLogging_Max"), QStringLiteral("false"));
    QCOMPARE(Value(Prefs(), "Environment", "LoggingLimitRemaining"), QStringLiteral("<absent>"));
    QCOMPARE(Value(Prefs(), "Environment", "LogLevel"), QStringLiteral("18"));
    QCOMPARE(logger->GetLevel(), 18);
    QVERIFY(!peer.LimitedLogging());
}

void tst_CaretakerManagerPreferences::automaticDownloadsCancelledOnlyWhileAutoCaching()
{
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    manager.ReadPreferences();
    // An idle cache: its cancel is seen by its trace line.
    auto* cache = new DownloadFileCache(nullptr, iRoot->filePath(QStringLiteral("cache")), &manager);
    peer.DownloadCache() = cache;
    IniFile& prefs = peer.Preferences();
    prefs.SetKeyValue(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsEnabled"), QStringLiteral("false"));
    LogCapture log;
    // Empties the capture, so the counts below start from zero.
    log.Text();
    const QString cancel = QStringLiteral("|DownloadFileCache::CancelAutodownloads|Enter.");

    for (ApplicationState state : {BusyCaching, UnknownState, DeviceIsUpToDate}) {
        // Set again in each round, because the update before has just cleared it.
        peer.AutoDownloadsEnabled() = true;
        peer.State() = state;
        manager.UpdateStoredSettings();
        QVERIFY(!peer.AutoDownloadsEnabled());
    }
    // One look covers all three rounds, as the capture has not been read since it was emptied.
    QCOMPARE(log.Text().count(cancel), 0);
    peer.AutoDownloadsEnabled() = true;
    peer.State() = BusyAutoCaching;
    manager.UpdateStoredSettings();
    QCOMPARE(log.Text().count(cancel), 1);
    // Switched on again: nothing to cancel.
    prefs.SetKeyValue(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsEnabled"), QStringLiteral("true"));
    manager.UpdateStoredSettings();
    QVERIFY(peer.AutoDownloadsEnabled());
    // Reading the count of 1 above has emptied the capture, so 0 here means no further cancel.
    QCOMPARE(log.Text().count(cancel), 0);

    // The cache switch follows the file; an absent key leaves it.
    prefs.SetKeyValue(QStringLiteral("Cache"), QStringLiteral("CacheEnabled"), QStringLiteral("False"));
    manager.UpdateStoredSettings();
    QVERIFY(!peer.CacheEnabled());
    prefs.RemoveKey(QStringLiteral("Cache"), QStringLiteral("CacheEnabled"));
    // Set to true by hand after the key is gone: a default of false for a missing key would show.
    peer.CacheEnabled() = true;
    manager.UpdateStoredSettings();
    QVERIFY(peer.CacheEnabled());
}

void tst_CaretakerManagerPreferences::downloadWindowAndLocale()
{
    Write(Prefs(), "[Environment]\nLocale=en_GB\nUpdateDeviceOption=1\n[Cache]\nAutoDownloadsStart=8:00\nAutoDownloadsEnd=9:00\n");
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    manager.ReadPreferences();
    IniFile& prefs = peer.Preferences();
    // 8:30 lies inside the stored window of 8:00 to 9:00.
    const QDateTime lastCheck(QDate(2024, 5, 1), QTime(8, 30));

    // The same window keeps the last check; another end clears it.
    peer.LastCheckForAutoDownloads() = lastCheck;
    manager.UpdateStoredSettings();
    QCOMPARE(peer.LastCheckForAutoDownloads(), lastCheck);
    // The start stays at 8:00; a change at one end is enough to make the window a new one.
    prefs.SetKeyValue(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsEnd"), QStringLiteral("10:15"));
    manager.UpdateStoredSettings();
    QVERIFY(peer.LastCheckForAutoDownloads().isNull());
    QCOMPARE(peer.AutoDownloadsEnd(), QTime(10, 15));

    // Update frequency: a number is taken, anything else ignored.
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption"), QStringLiteral("two"));
    manager.UpdateStoredSettings();
    QCOMPARE(manager.GetUpdateFrequency(), 1);

    // The locale: letter case is no switch, an absent or empty key neither.
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), QStringLiteral("en_gb"));
    manager.UpdateStoredSettings();
    QCOMPARE(manager.Locale(), QStringLiteral("en_GB"));
    // At the start an empty locale is replaced by the system's; here it leaves the current one in
    // use.
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), QString());
    manager.UpdateStoredSettings();
    QCOMPARE(manager.Locale(), QStringLiteral("en_GB"));
    prefs.RemoveKey(QStringLiteral("Environment"), QStringLiteral("Locale"));
    manager.UpdateStoredSettings();
    QCOMPARE(manager.Locale(), QStringLiteral("en_GB"));
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), QStringLiteral("de_DE"));
    manager.UpdateStoredSettings();
    QCOMPARE(manager.Locale(), QStringLiteral("de_DE"));
}

// With none of the three keys stored, starting at boot counts as on and the other two as off. The
// setters save at once, which is why the values can be read back from the file without any further
// call.
void tst_CaretakerManagerPreferences::notificationSwitches()
{
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    manager.ReadPreferences();
    QVERIFY(manager.StartAtBootEnabled());
    QVERIFY(!manager.IsApplicationUpdate());
    QVERIFY(!manager.IsStartDesktopApp());
    manager.SetApplicationUpdate(true);
    manager.SetStartDesktopApp(true);
    QCOMPARE(Value(Prefs(), "Notifications", "IsApplicationUpdate"), QStringLiteral("true"));
    QCOMPARE(Value(Prefs(), "Notifications", "StartDesktopApp"), QStringLiteral("true"));
    QVERIFY(manager.IsApplicationUpdate());
    // Read afresh on every call; only "true" in any letter case is true.
    IniFile& prefs = peer.Preferences();
    // "yes" and "1" give false although the missing key gave true: a value that is present but not
    // understood does not fall back to the default.
    for (const char* text : {"TRUE", "yes", "1"}) {
        prefs.SetKeyValue(QStringLiteral("Notifications"), QStringLiteral("StartAtBoot"), QLatin1String(text));
        QCOMPARE(manager.StartAtBootEnabled(), qstrcmp(text, "TRUE") == 0);
    }
}

QTEST_GUILESS_MAIN(tst_CaretakerManagerPreferences)
#include "tst_CaretakerManagerPreferences.moc"
