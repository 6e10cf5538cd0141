// The core manager's configuration feed: the conditional request as the feed
// service sees it, the reading of a feed with its result codes and what a
// good one sets up (services, locale, error reporter, translations, update
// description), and the environment comparison.
#include "AvailableLocales.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "ErrorReporter.h"
#include "FakeSystemFacts.h"
#include "PlatformFactory.h"
#include "FeedTestSupport.h"
#include "LogCapture.h"
#include "Logger.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"

#include <QPointer>
#include <QtTest>

#include <memory>

using namespace FeedTest;

namespace
{
const QString kName = QStringLiteral("Rovanta Dizidov");
// Handled as plain text: the tests hand it to ReadConfiguration or store it in the preferences and
// expect the same characters back, in the stored LastModified value and in the if-modified-since
// header.
const QString kLastModified = QStringLiteral("Wed, 01 May 2024 10:00:00 GMT");
} // namespace

// QtTest finds these slots by name and runs the tests in the order declared here. initTestCase
// runs once, init and cleanup run around each test and each data row, and a slot ending in _data
// fills the table for the test of the same name, so the two must be renamed together. The server
// is shared by all tests, while managers are locals of the single test.
class tst_CaretakerManagerFeed : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestCarriesVersionLocaleAndOs();
    void conditionalOnlyWithStoredFeed();
    void noRequestWhileStoppedOrUnstarted();
    void readingResults_data();
    void readingResults();
    void answerWithoutLastModified();
    void deepFeedIsUnreadable();
    void goodFeedSetsUp();
    void destroyedManagerTakesItsConfiguration();
    void defaultFeedIsNeverConditional();
    void errorReporterOnlyWithErrorService();
    void localeChangeOnlyWhenFilesAreFetched();
    void localeCheck_data();
    void localeCheck();
    void environmentChanged_data();
    void environmentChanged();
    void freshFeedEndsTheEnvironmentSkip();

private:
    // Serves both as the address the manager asks and, through MakeFeed, as the address the feed
    // claims for itself; a feed with a different one is turned down with result 2.
    QUrl FeedUrl() const { return iServer.url(QStringLiteral("/ck/configuration")); }
    Feed MakeFeed() const;

    TestHttpServer iServer;
    // Made anew in init and dropped in cleanup, so no stored feed or preference is meant to pass
    // from one test or data row to the next.
    std::unique_ptr<Folder> iFolder;
};

void tst_CaretakerManagerFeed::initTestCase()
{
    // If this fails, QtTest runs none of the test functions, so they can rely on a listening
    // server.
    QVERIFY(iServer.listen());
    // "Not modified": an answer that starts nothing further (a failed one
    // would start an internet test whose request could reach a later test).
    iServer.setDefaultResponse(TestHttpServer::Response::withStatus(304));
    UseOneUsableInterface();
}

void tst_CaretakerManagerFeed::init()
{
    // The tests count requests from zero and look them up by position, as in requests().at(0).
    // Requests left from an earlier test would shift both.
    iServer.clearRequests();
    iFolder.reset(new Folder(FeedUrl(), iServer.url(QStringLiteral("/site"))));
}

void tst_CaretakerManagerFeed::cleanup()
{
    // The logger's setting outlives a test, but the manager that is parent to the reporter is a
    // local of the test function and already destroyed here. Clearing the setting lets the next
    // test start without a reporter.
    Logger::SetErrorReporter(nullptr);
    iFolder.reset();
}

// Builds the feed that the tests take as good and then alter in one respect. It lists de_DE, the
// locale a prepared manager starts with, so the locale check leaves that locale alone unless a
// test changes the locale or the countries.
Feed tst_CaretakerManagerFeed::MakeFeed() const
{
    Feed feed;
    feed.url = FeedUrl().toString();
    // The base carries no slash at its end, so that service paths such as /ck/devicetype can
    // follow it without a doubled slash.
    feed.serviceBase = iServer.url(QString()).toString(QUrl::StripTrailingSlash);
    feed.countries = QStringList{QStringLiteral("en_GB"), QStringLiteral("de_DE")};
    return feed;
}

void tst_CaretakerManagerFeed::requestCarriesVersionLocaleAndOs()
{
    // Declared ahead of the manager, the fake facts are in place when it is constructed and, since
    // locals are destroyed in reverse order, are still there when it goes.
    Platform::FakeSystemFacts facts;
    facts.legacyVersionCode = 11; // 10.9
    Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    iFolder->Prepare(manager);
    // Items of the same names already in the configured URL are replaced.
    peer.Preferences().SetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"),
                                   iServer.url(QStringLiteral("/ck/configuration?version=3&x=1")).toString());
    peer.Locale() = QStringLiteral("fr_CA");
    peer.EnvironmentChanged() = true;
    manager.SendConfigurationFeedRequest();
    QVERIFY(iServer.waitForRequests(1));
    const TestHttpServer::Request request = iServer.requests().at(0);
    QCOMPARE(request.method, QByteArray("GET"));
    // The configured URL had the query version=3&x=1. The old version item is gone, x=1 is kept,
    // and the manager's own items follow in the order version, locale, os. The comparison covers
    // the whole path, so a changed order fails too.
    QCOMPARE(request.path, QByteArray("/ck/configuration?x=1&version=4.0.0.1&locale=fr_CA&os=MacOSX10.9"));
    QCOMPARE(request.header("accept"), QByteArray("application/atom+xml,text/xml,*/*"));
    QVERIFY(request.body.isEmpty());
    // By the time the server has seen the request, the time of the check is recorded and the flag
    // raised above is down again.
    QVERIFY(peer.LastCheckForConfigurationFeed().isValid());
    QVERIFY(!peer.EnvironmentChanged());

    // An empty locale leaves its item out.
    peer.Locale().clear();
    manager.SendConfigurationFeedRequest();
    QVERIFY(iServer.waitForRequests(2));
    QCOMPARE(iServer.requests().at(1).path, QByteArray("/ck/configuration?x=1&version=4.0.0.1&os=MacOSX10.9"));
}

// A request may carry the stored date when the feed belonging to it is still on disk. Without the
// file, a "not modified" answer would leave the manager with nothing to read, so the date alone is
// not enough.
void tst_CaretakerManagerFeed::conditionalOnlyWithStoredFeed()
{
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    iFolder->Prepare(manager);
    const QString feedFile = SystemConfig::GetConfigurationFileName();
    QFile::remove(feedFile);
    struct Row
    {
        bool file;
        QString stored;
        bool conditional;
    };
    // The order matters: the file is removed once before the loop and, after the second row has
    // written it, is still there for the third. A row that needs the file missing must come before
    // the rows that write it.
    const Row rows[] = {{false, kLastModified, false}, {true, kLastModified, true}, {true, QString(), false}};
    // Counts over the whole loop, because the server's list is not cleared between rows: the waits
    // are for 1, 2 and then 3 requests.
    int sent = 0;
    for (const Row& row : rows) {
        if (row.file)
            Write(feedFile, MakeFeed().Make());
        peer.Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastModified"), row.stored);
        manager.SendConfigurationFeedRequest();
        QVERIFY(iServer.waitForRequests(++sent));
        const TestHttpServer::Request request = iServer.lastRequest();
        QCOMPARE(request.hasHeader("if-modified-since"), row.conditional);
        if (row.conditional)
            QCOMPARE(request.header("if-modified-since"), kLastModified.toUtf8());
    }
}

void tst_CaretakerManagerFeed::noRequestWhileStoppedOrUnstarted()
{
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    // Reads the preferences directly instead of going through iFolder->Prepare, because the first
    // send has to find a manager that has no network access yet.
    QVERIFY(manager.ReadPreferences());
    manager.SendConfigurationFeedRequest(); // no network access manager yet
    peer.NetworkAccess() = new NetworkAccessManager(&manager);
    // Network access is there from now on, so the stopped flag alone has to hold the second
    // request back.
    peer.Stopped() = true;
    manager.SendConfigurationFeedRequest();
    // A request that must not come cannot be waited for. This runs the event loop for 100 ms,
    // giving a wrongly sent one time to arrive before the count is taken.
    QTest::qWait(100);
    QCOMPARE(iServer.requests().size(), 0);
    // A send that was held back does not count as a check, so the time stays unset.
    QVERIFY(!peer.LastCheckForConfigurationFeed().isValid());
}

// The results covered are 0 for a feed that was taken over, 1 for one without an item, 2 for one
// whose id is not the address it was asked from, and 3 for data that is not well-formed XML.
void tst_CaretakerManagerFeed::readingResults_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("result");
    const Feed good = MakeFeed();
    Feed otherId = good;
    // Nothing is fetched from this address; it just has to differ from FeedUrl().
    otherId.url = QStringLiteral("http://127.0.0.1:1/elsewhere");
    QByteArray truncated = good.Make();
    // Stands for a download cut short: the beginning is a good feed and the error shows up at the
    // end, yet nothing of it may be taken over.
    truncated.chop(40);
    QTest::newRow("good") << good.Make() << 0;
    QTest::newRow("no item") << QByteArray("<feed xmlns=\"http://www.w3.org/2005/Atom\"><id>" + good.url.toUtf8() + "</id></feed>")
                             << 1;
    QTest::newRow("id of another address") << otherId.Make() << 2;
    QTest::newRow("not XML") << QByteArray("<html><body>Sign in</p></html>") << 3;
    QTest::newRow("truncated") << truncated << 3;
    // The length is given because the data starts with a zero byte. Without it the array would end
    // there and be empty, and empty data makes ReadConfiguration read the stored feed instead,
    // which is a good one in this test.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff", 4) << 3;
}

void tst_CaretakerManagerFeed::readingResults()
{
    QFETCH(QByteArray, data);
    QFETCH(int, result);
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    iFolder->Prepare(manager);
    const QString feedFile = SystemConfig::GetConfigurationFileName();
    const QByteArray previous = MakeFeed().Make();
    // Puts a feed in force first, so that the failing rows have something to preserve. Its date
    // differs from kLastModified, which tells the old value from the new one.
    QCOMPARE(manager.ReadConfiguration(previous, QStringLiteral("Tue, 30 Apr 2024 10:00:00 GMT")), 0);
    CaretakerConfiguration* configuration = manager.Configuration();
    QVERIFY(configuration);

    QCOMPARE(manager.ReadConfiguration(data, kLastModified), result);
    if (result == 0) {
        QCOMPARE(Read(feedFile), data);
        QCOMPARE(Value(manager.Preferences(), "Environment", "LastModified"), kLastModified);
        // The good row is built from the same values as the previous feed, so a configuration
        // object is replaced even when the feed says nothing new.
        QVERIFY(manager.Configuration() != configuration);
    } else {
        // The feed in force and its stored copy stay; the next request is
        // unconditional.
        QCOMPARE(manager.Configuration(), configuration);
        QCOMPARE(Read(feedFile), previous);
        // Value gives this text for a key that does not exist. The date of the previous feed was
        // therefore removed, and the date of the refused one was not stored in its place.
        QCOMPARE(Value(manager.Preferences(), "Environment", "LastModified"), QStringLiteral("<absent>"));
    }
}

// When the answer names no date, the manager's own clock supplies one, so a later request can
// still be conditional.
void tst_CaretakerManagerFeed::answerWithoutLastModified()
{
    CaretakerManager manager(kName);
    iFolder->Prepare(manager);
    const QDateTime now(QDate(2024, 5, 2), QTime(13, 14, 15), Qt::UTC);
    // The clock hands out local time while the expected text is that of the UTC time, so the
    // manager has to convert before storing. For example, a machine two hours ahead gets 15:14:15
    // here and must still store 13:14:15.
    manager.SetClock([now] { return now.toLocalTime(); });
    QCOMPARE(manager.ReadConfiguration(MakeFeed().Make(), QString()), 0);
    QCOMPARE(Value(manager.Preferences(), "Environment", "LastModified"), now.toString(Qt::TextDate));
}

// A feed nesting 20,000 elements outside any entry took the parser minutes
// (the element path was rebuilt per element); beyond the document bounds it
// is now refused unread, as a feed that is not well-formed: the feed in force
// stays and the next request is unconditional.
void tst_CaretakerManagerFeed::deepFeedIsUnreadable()
{
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    iFolder->Prepare(manager);
    QCOMPARE(manager.ReadConfiguration(MakeFeed().Make(), kLastModified), 0);
    CaretakerConfiguration* configuration = manager.Configuration();
    QByteArray deep = MakeFeed().Make();
    const int depth = 20000;
    // Goes in just before the closing tag of the feed. The tags are balanced, so the document is
    // well-formed and its depth is the one reason to refuse it.
    deep.insert(deep.lastIndexOf("</feed>"), QByteArray("<x>").repeated(depth) + QByteArray("</x>").repeated(depth));
    iServer.setResponse(QStringLiteral("/ck/configuration"), TestHttpServer::Response::ok(deep, "application/atom+xml"));
    LogCapture log;
    log.Text();
    manager.SendConfigurationFeedRequest();
    QVERIFY(iServer.waitForRequests(1));
    // The feed is read when the answer arrives, so there is no result code to compare here. The
    // parser's warning in the log shows that the feed has been refused and the state can be
    // checked.
    QVERIFY(WaitUntil([&] {
        return log.Text().contains(QLatin1String(
            "|Warning|CaretakerConfiguration::Parse|Parse Error the document nests more than 256 elements deep"));
    }, 10000));
    QCOMPARE(manager.Configuration(), configuration);
    QCOMPARE(Value(manager.Preferences(), "Environment", "LastModified"), QStringLiteral("<absent>"));
    // A response set for a path stays with the shared server after the test, so the "not modified"
    // answer is put back for the tests that follow.
    iServer.setResponse(QStringLiteral("/ck/configuration"), TestHttpServer::Response::withStatus(304));
}

void tst_CaretakerManagerFeed::goodFeedSetsUp()
{
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    iFolder->Prepare(manager);
    // Nothing stored yet: nothing to read, no locales.
    QFile::remove(SystemConfig::GetConfigurationFileName());
    // Empty data means "read the stored feed". With the file removed there is none, which gives
    // the same result 1 as a feed without an item.
    QCOMPARE(manager.ReadConfiguration(QByteArray(), QString()), 1);
    QVERIFY(!manager.Locales());
    QVERIFY(!manager.Configuration());
    QVERIFY(!manager.Updater());

    // The stored feed read at start.
    Write(SystemConfig::GetConfigurationFileName(), MakeFeed().Make());
    peer.Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("de_DE.TranslationVersion"),
                                   QStringLiteral("7"));
    peer.Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Beta"), QStringLiteral("true"));
    QCOMPARE(manager.ReadConfiguration(QByteArray(), QString()), 0);
    QVERIFY(manager.Configuration());
    QVERIFY(manager.Locales());
    QVERIFY(manager.Updater());
    QCOMPARE(manager.Updater()->parent(), &manager);
    // Without a parent, the configuration is not deleted by Qt's ownership along with the manager,
    // unlike the updater; the manager has to release it itself.
    QVERIFY(!manager.Configuration()->parent());
    // The service address from the feed ends up in the preferences, where
    // CheckIfEnvironmentChanged later compares it with the feed URL.
    QCOMPARE(Value(manager.Preferences(), "App", "devicetype"), iServer.url(QStringLiteral("/ck/devicetype")).toString());
    // MakeFeed names no translations, and the version 7 stored for de_DE above does not survive
    // the reading of such a feed.
    QCOMPARE(Value(manager.Preferences(), "Environment", "de_DE.TranslationVersion"), QStringLiteral("<absent>"));

    // Each reading replaces the locales object and the updater.
    QPointer<AvailableLocales> locales = manager.Locales();
    // A QPointer turns null when its object is deleted. The old objects go by way of the event
    // loop, hence the QTRY checks below, which keep it running until both are gone.
    QPointer<CaretakerUpdater> updater = manager.Updater();
    QCOMPARE(manager.ReadConfiguration(MakeFeed().Make(), kLastModified), 0);
    QVERIFY(manager.Locales() != locales.data());
    QVERIFY(manager.Updater() != updater.data());
    QTRY_VERIFY(!locales);
    QTRY_VERIFY(!updater);
}

// A date is handed in with the feed but must not be stored, and without a stored date the next
// request carries no if-modified-since header.
void tst_CaretakerManagerFeed::defaultFeedIsNeverConditional()
{
    CaretakerManager manager(kName);
    iFolder->Prepare(manager);
    Feed feed = MakeFeed();
    feed.defaultFeed = true;
    QCOMPARE(manager.ReadConfiguration(feed.Make(), kLastModified), 0);
    QCOMPARE(Value(manager.Preferences(), "Environment", "LastModified"), QStringLiteral("<absent>"));
}

void tst_CaretakerManagerFeed::errorReporterOnlyWithErrorService()
{
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    iFolder->Prepare(manager);
    QCOMPARE(manager.ReadConfiguration(MakeFeed().Make(), kLastModified), 0);
    QPointer<ErrorReporter> first = peer.Reporter();
    QVERIFY(first);
    QCOMPARE(first->parent(), &manager);

    // Errors logged from now on go to the feed's error service.
    RD_ERROR_AS("tst_CaretakerManagerFeed::errorReporterOnlyWithErrorService", 0x0200FFF0, ErrorExtras::None(),
                QStringLiteral("first report"));
    // The check for an empty list comes first because the expression is evaluated repeatedly,
    // starting before the report may have arrived, and lastRequest() needs a request to return.
    QTRY_VERIFY(!iServer.requests().isEmpty() && iServer.lastRequest().path == "/ck/errors/logError");
    QTRY_VERIFY(manager.LastErrorMessage());

    // A feed without the service keeps the reporter.
    Feed without = MakeFeed();
    without.errorLog = false;
    QCOMPARE(manager.ReadConfiguration(without.Make(), kLastModified), 0);
    QCOMPARE(peer.Reporter(), first.data());

    // A new one replaces it; the old one is released.
    QCOMPARE(manager.ReadConfiguration(MakeFeed().Make(), kLastModified), 0);
    QVERIFY(peer.Reporter() != first.data());
    QTRY_VERIFY(!first);
}

void tst_CaretakerManagerFeed::localeChangeOnlyWhenFilesAreFetched()
{
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    iFolder->Prepare(manager);
    QSignalSpy changes(&manager, &CaretakerManager::localeChange);
    QSignalSpy ready(&manager, &CaretakerManager::localeReady);
    Feed feed = MakeFeed();
    feed.translations = QStringList{QStringLiteral("de_DE")};

    // Pins down the starting point: the locale is one that the feed below offers a translation
    // for, so the first reading has a file to fetch.
    QCOMPARE(manager.Locale(), QStringLiteral("de_DE"));
    QCOMPARE(manager.ReadConfiguration(feed.Make(), kLastModified), 0);
    // Checked without waiting, so the signal has to be emitted during ReadConfiguration and not
    // when the file arrives.
    QCOMPARE(changes.count(), 1);
    QTRY_VERIFY(!iServer.requests().isEmpty() && iServer.lastRequest().path == "/qm/VorlixCaretaker_de_DE.qm");

    // The program's own language needs no file: ready at once, no change.
    peer.Locale() = QStringLiteral("en_GB");
    QCOMPARE(manager.ReadConfiguration(feed.Make(), kLastModified), 0);
    QCOMPARE(changes.count(), 1);
    // The spy counts from the start of the test, so the lower bound leaves room for a signal from
    // the de_DE reading.
    QVERIFY(ready.count() >= 1);
}

// A manager destroyed without Stop (Stop hands them to deferred deletion)
// takes the parentless configuration and locales object with it.
void tst_CaretakerManagerFeed::destroyedManagerTakesItsConfiguration()
{
    // Held by pointer so that the test can destroy the manager midway and look at the QPointers
    // afterwards.
    auto manager = std::make_unique<CaretakerManager>(kName);
    iFolder->Prepare(*manager);
    QCOMPARE(manager->ReadConfiguration(MakeFeed().Make(), kLastModified), 0);
    QPointer<CaretakerConfiguration> configuration = manager->Configuration();
    QPointer<AvailableLocales> locales = manager->Locales();
    QVERIFY(configuration && locales);
    manager.reset();
    // A plain QVERIFY on purpose: the objects must be gone when the destructor returns, as no
    // event loop runs here to carry out a deferred deletion.
    QVERIFY(!configuration);
    QVERIFY(!locales);
}

// A listed locale stays, and so does any locale when the feed lists no countries. Otherwise an
// entry with the same country part is taken, so fr_CA becomes en_CA and en_NL becomes nl_NL, and
// failing that the locale becomes en_GB.
void tst_CaretakerManagerFeed::localeCheck_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("countries");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("menusReset");
    QTest::addColumn<bool>("written");
    QTest::newRow("listed") << "de_DE" << QStringList{"de_DE", "en_GB"} << "de_DE" << false << false;
    QTest::newRow("no table") << "fr_CA" << QStringList() << "fr_CA" << false << false;
    QTest::newRow("fr_CA to en_CA") << "fr_CA" << QStringList{"en_CA", "de_DE"} << "en_CA" << true << true;
    QTest::newRow("en_NL to nl_NL") << "en_NL" << QStringList{"nl_NL", "de_DE"} << "nl_NL" << true << true;
    // The shared language does not help: de_DE is listed, but no entry ends in AT. The result
    // en_GB is not in the list either. It is written to the preferences without a menu reset, so
    // the configuration keeps de_AT while the manager already says en_GB.
    QTest::newRow("de_AT to en_GB") << "de_AT" << QStringList{"de_DE", "en_US"} << "en_GB" << false << true;
    QTest::newRow("no country part") << "C" << QStringList{"de_DE", "en_US"} << "en_GB" << false << true;
}

void tst_CaretakerManagerFeed::localeCheck()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, countries);
    QFETCH(QString, expected);
    QFETCH(bool, menusReset);
    QFETCH(bool, written);
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    iFolder->Prepare(manager);
    peer.Locale() = locale;
    // A marker that is no locale shows whether the key was written at all; with a real locale,
    // writing the same value again would go unnoticed.
    peer.Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), QStringLiteral("unchanged"));
    Feed feed = MakeFeed();
    feed.countries = countries;
    QCOMPARE(manager.ReadConfiguration(feed.Make(), kLastModified), 0);
    QCOMPARE(manager.Locale(), expected);
    // The configuration was made for the old locale; a menu reset gives it the new one.
    QCOMPARE(manager.Configuration()->Locale(), menusReset ? expected : locale);
    QCOMPARE(Value(manager.Preferences(), "Environment", "Locale"), written ? expected : QStringLiteral("unchanged"));
}

void tst_CaretakerManagerFeed::environmentChanged_data()
{
    QTest::addColumn<QString>("feedUrl");
    QTest::addColumn<QString>("deviceType");
    QTest::addColumn<bool>("changed");
    QTest::newRow("production, same host") << "https://ck.vorlix.com/ck/configuration"
                                           << "https://ck.vorlix.com/ck/devicetype" << false;
    QTest::newRow("production, other host") << "https://ck.vorlix.com/ck/configuration"
                                            << "https://test.example.test/ck/devicetype" << true;
    // The leading "cdn." is disregarded: cdn.ck.vorlix.com counts as the same host as
    // ck.vorlix.com.
    QTest::newRow("production under cdn.") << "https://cdn.ck.vorlix.com/ck/configuration"
                                           << "https://ck.vorlix.com/ck/devicetype" << false;
    QTest::newRow("no device-type service yet") << "https://ck.vorlix.com/ck/configuration" << QString() << true;
    // Here the device-type address begins with the entire feed URL, which counts as unchanged.
    QTest::newRow("other environment, whole URL") << "http://staging.example.test" << "http://staging.example.test/ck"
                                                  << false;
}

void tst_CaretakerManagerFeed::environmentChanged()
{
    QFETCH(QString, feedUrl);
    QFETCH(QString, deviceType);
    QFETCH(bool, changed);
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    iFolder->Prepare(manager);
    peer.Preferences().SetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), feedUrl);
    // A null string in the row stands for a missing key, not an empty value, so the key itself is
    // removed.
    if (deviceType.isNull())
        peer.Preferences().RemoveKey(QStringLiteral("App"), QStringLiteral("devicetype"));
    else
        peer.Preferences().SetKeyValue(QStringLiteral("App"), QStringLiteral("devicetype"), deviceType);
    QCOMPARE(manager.CheckIfEnvironmentChanged(), changed);
}

// After a start in a new environment (a first start always is one) the first
// content check is skipped until the feed of that environment has been read;
// then the next one goes out. The stored feed read at start does not count.
void tst_CaretakerManagerFeed::freshFeedEndsTheEnvironmentSkip()
{
    CaretakerManager manager(kName);
    CaretakerManagerTestPeer peer(manager);
    iFolder->Prepare(manager);
    const QByteArray feed = MakeFeed().Make();
    Write(SystemConfig::GetConfigurationFileName(), feed);
    peer.EnvironmentChanged() = true;
    QCOMPARE(manager.ReadConfiguration(QByteArray(), QString()), 0);
    QVERIFY(peer.EnvironmentChanged());
    QCOMPARE(manager.ReadConfiguration("<html><body>Sign in</p></html>", QString()), 3);
    QVERIFY(peer.EnvironmentChanged());
    // These are the same bytes as in the stored file, which left the flag up when read from disk.
    // What lowers it is that the feed was handed in as data and read with result 0.
    QCOMPARE(manager.ReadConfiguration(feed, QString()), 0);
    QVERIFY(!peer.EnvironmentChanged());
}

// Runs the tests under a QCoreApplication, which provides the event loop that the network traffic
// and deferred deletions need, without a display. The moc file is included below because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CaretakerManagerFeed)
#include "tst_CaretakerManagerFeed.moc"
