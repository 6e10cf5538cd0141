// The translations list: how it is built from the feed, and the download
// series of a locale's files against nginx (dates stored and sent, 304,
// failures and retries with their exact error lines, one localeReady() per
// series, abandoning a series).
#include "AvailableLocales.h"
#include "CaretakerConfiguration.h"
#include "FileDownLoader.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "NetworkAccessManager.h"
#include "NginxServer.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QtTest>

using Response = TestHttpServer::Response;
using LocalePair = AvailableLocales::LocalePair;

namespace
{
// The dates match the modification times that initTestCase() gives the two served files, because
// nginx sends a file's modification time as Last-Modified. Change them together.
const QString kDate0 = QStringLiteral("Thu, 02 Jan 2020 03:04:05 GMT");
const QString kDate1 = QStringLiteral("Fri, 03 Jan 2020 04:05:06 GMT");

LocalePair Pair(const QString& aLocale, const QStringList& aUrls)
{
    LocalePair pair;
    pair.locale = aLocale;
    pair.name = aLocale + QStringLiteral(" name");
    pair.language = aLocale + QStringLiteral(" language");
    pair.urls = aUrls;
    pair.version = QStringLiteral("1.0");
    return pair;
}

// A fixture that cannot be opened gives an empty array, not a failure at this point.
QByteArray Fixture(const char* aName)
{
    QFile file(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/feeds/") + QLatin1String(aName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The servers and the folder live for the whole program, while init() renews the network manager
// and empties the folder before each test. Every AvailableLocales that downloads borrows iManager
// and is local to its test, so it is gone before the manager is replaced.
class tst_AvailableLocales : public QObject
{
    Q_OBJECT

    QTemporaryDir iRoot;
    // init() does not clear this server's log, yet answeredAtOnce() and series() compare absolute
    // counts of answers. A test placed before them that fetches from nginx can upset those counts.
    NginxServer iNginx;
    TestHttpServer iLocal;
    std::unique_ptr<NetworkAccessManager> iManager;

    QString Path(const QString& aName) const { return QDir(iRoot.path()).filePath(aName); }

    // The marker text keeps a file that is absent apart from one that is empty.
    QByteArray Read(const QString& aName) const
    {
        QFile file(Path(aName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    void Write(const QString& aName, const QByteArray& aContent, const QDateTime& aTime = QDateTime())
    {
        QFile file(Path(aName));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(aContent);
        // The content has to reach the disk before the time is set; a buffered write made later,
        // on close, would move the modification time to now.
        file.flush();
        if (aTime.isValid())
            QVERIFY(file.setFileTime(aTime, QFileDevice::FileModificationTime));
    }

    // Reads the preferences file anew on each call, so it sees what was really saved. The preset
    // marker survives when the key is not there.
    QString Stored(const QString& aKey) const
    {
        QString value = QStringLiteral("<absent>");
        IniFile(SystemConfig::GetPrefsIniPath()).GetKeyValue(QStringLiteral("Environment"), aKey, value);
        return value;
    }

    // The constructor takes pointers, so each pair is copied to the heap for the call and freed
    // right after it.
    std::unique_ptr<AvailableLocales> Locales(const QList<LocalePair>& aPairs)
    {
        QVector<LocalePair*> pairs;
        for (const LocalePair& pair : aPairs)
            pairs << new LocalePair(pair);
        std::unique_ptr<AvailableLocales> locales(new AvailableLocales(iManager.get(), pairs, nullptr));
        qDeleteAll(pairs); // the object keeps copies
        return locales;
    }

    QString Nginx(const char* aPath) const { return iNginx.url(QLatin1String(aPath)).toString(); }

    int NginxAnswers(const QByteArray& aStatus) const
    {
        int count = 0;
        for (const QByteArray& line : iNginx.accessLog().split('\n')) {
            // In an access log line the status follows the closing quote of the request, as in
            // "GET /a HTTP/1.1" 304 0. Matching the quote and both spaces keeps sizes and paths
            // from being counted.
            if (line.contains("\" " + aStatus + " "))
                ++count;
        }
        return count;
    }

private slots:
    void initTestCase()
    {
        // A proxy taken from the environment could catch requests meant for the servers on this
        // machine.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        // Both the preferences file and the downloaded translations are looked for under this
        // folder, so it is set before any test asks for a path.
        SystemConfig::SetTestPath(iRoot.path());
        // Skipping here skips every test of the class, also those that only parse feeds.
        if (!NginxServer::isAvailable())
            QSKIP("nginx is not installed");
        const QPair<const char*, QDateTime> files[] = {
            {"qm/VorlixCaretaker_de.qm", QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC)},
            {"qm/WebViewShell_de.qm", QDateTime(QDate(2020, 1, 3), QTime(4, 5, 6), Qt::UTC)}};
        for (const auto& file : files) {
            // Each file's content names its own path, so a test can tell which of the two files
            // was stored under a given name.
            QVERIFY(iNginx.addFile(QLatin1String(file.first), QByteArray("translation ") + file.first));
            QFile served(iNginx.documentRoot() + QLatin1Char('/') + QLatin1String(file.first));
            QVERIFY(served.open(QIODevice::ReadWrite));
            // Done after addFile(), since writing the file would set its time to now.
            QVERIFY(served.setFileTime(file.second, QFileDevice::FileModificationTime));
        }
        QVERIFY2(iNginx.start(), qPrintable(iNginx.errorText()));
        QVERIFY(iLocal.listen());
    }

    // Each test starts with a new network manager, an empty proxy chain and no recorded local
    // requests. Only files directly in the folder are deleted, hidden ones included; subfolders
    // would stay.
    void init()
    {
        iManager.reset(new NetworkAccessManager(nullptr));
        iManager->SetChainedProxy(ProxyChain());
        iLocal.clearRequests();
        QDir root(iRoot.path());
        for (const QString& name : root.entryList(QDir::Files | QDir::Hidden))
            root.remove(name);
    }

    // Stalled answers keep their connections open, so they are closed here before the next test
    // begins.
    void cleanup() { iLocal.closeConnections(); }

    // One entry per locale with a translation and a locale-table row, its
    // URLs in file order, the newest version.
    void createVector()
    {
        CaretakerConfiguration configuration(QStringLiteral("en_GB"), QString(), nullptr);
        QCOMPARE(configuration.Parse(Fixture("configuration.xml"), QStringLiteral("https://ck.vorlix.com/ck/configuration")), 0);
        IniFile prefs(SystemConfig::GetPrefsIniPath());
        configuration.ProcessItems(prefs, QString());
        // No network manager is needed, because this test only builds the list and never asks for
        // a file.
        AvailableLocales locales(nullptr, {}, nullptr);
        locales.CreateVector(configuration);
        QCOMPARE(locales.GetVector().size(), 3);
        const LocalePair& de = *locales.GetVector().at(locales.IndexofLocale("de_DE"));
        QCOMPARE(de.name, QStringLiteral("Deutsch"));
        QCOMPARE(de.language, QStringLiteral("German"));
        QCOMPARE(de.urls, (QStringList{"https://ck.vorlix.com/qm/VorlixCaretaker_de.qm", "https://ck.vorlix.com/qm/WebViewShell_de.qm"}));
        QCOMPARE(locales.GetTranslationFileVersion("de_DE"), QStringLiteral("1.10"));
        QCOMPARE(locales.GetVector().at(locales.IndexofLocale("fr_FR"))->urls.size(), 1);
        QCOMPARE(locales.IndexofLocale("it_IT"), -1); // no locale-table row
        // The locale is matched with its case: de_de does not find de_DE.
        QCOMPARE(locales.IndexofLocale("de_de"), -1);
        QCOMPARE(locales.GetTranslationFileVersion("it_IT"), QString());

        // A later row of the same locale and file wins; a locale listed twice
        // in the locale table gets each URL twice.
        const QByteArray feed = QStringLiteral(
            "<feed><id>u</id><entry><id>table:translations</id><content><translations qmfiles=\"1\">"
            "<translation locale=\"de_DE\" url=\"first\" version=\"1\"/><translation locale=\"de_DE\" url=\"second\" version=\"2\"/>"
            "</translations></content></entry><entry><id>table:locale</id><content>"
            "<country locale=\"de_DE\" name=\"a\"/><country locale=\"de_DE\" name=\"b\"/></content></entry></feed>").toUtf8();
        CaretakerConfiguration twice(QStringLiteral("en_GB"), QString(), nullptr);
        QCOMPARE(twice.Parse(feed, QStringLiteral("u")), 0);
        twice.ProcessItems(prefs, QString());
        // The same object is filled again: its three entries give way to the single one of this
        // feed, so CreateVector() replaces the list and does not add to it.
        locales.CreateVector(twice);
        QCOMPARE(locales.GetVector().size(), 1);
        // Neither row gives a file number, so both stand for the same file and "second" replaces
        // "first". The two country rows then add that one URL twice to a single entry, whose name
        // comes from the first of them.
        QCOMPARE(locales.GetVector().at(0)->urls, (QStringList{"second", "second"}));
        QCOMPARE(locales.GetVector().at(0)->name, QStringLiteral("a"));
    }

    // The feed's count of translation files bounds the file numbers that
    // are taken; only the numbers that have rows are visited, so the largest
    // count is read as quickly as the smallest.
    void feedFileCounts_data()
    {
        QTest::addColumn<QString>("count");              // the qmfiles attribute; "-" for none
        QTest::addColumn<QStringList>("rows");           // "<file number> <url>" for de_DE
        QTest::addColumn<QStringList>("urls");           // of the de_DE entry; empty for no entry
        // Without the attribute the count is taken as 1, so file 0 is kept and file 1 is dropped.
        QTest::newRow("no count: one file") << "-" << QStringList{"0 a", "1 b"} << QStringList{"a"};
        // The URLs follow the file numbers, not the order of the rows: "1 b" comes first in the
        // feed but last in the list.
        QTest::newRow("in file order") << "2" << QStringList{"1 b", "0 a"} << QStringList{"a", "b"};
        QTest::newRow("a gap") << "3" << QStringList{"0 a", "2 c"} << QStringList{"a", "c"};
        QTest::newRow("no file") << "0" << QStringList{"0 a"} << QStringList();
        // An attribute that is no number leaves no file at all, unlike a missing attribute, which
        // still allows one.
        QTest::newRow("count no number") << "many" << QStringList{"0 a"} << QStringList();
        // The count is 2^32 - 1, so the highest file number below it is 4294967294. A loop over
        // all the numbers between the two rows would take very long here.
        QTest::newRow("largest count") << "4294967295" << QStringList{"4294967294 z", "0 a"} << QStringList{"a", "z"};
        // 2^32 does not fit in 32 bits, and even file 0 is refused.
        QTest::newRow("count beyond 32 bits") << "4294967296" << QStringList{"0 a"} << QStringList();
        QTest::newRow("file beyond the count") << "1" << QStringList{"4294967294 z"} << QStringList();
    }

    void feedFileCounts()
    {
        QFETCH(QString, count);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, urls);
        QString translations;
        for (const QString& row : rows) {
            const QStringList fields = row.split(QLatin1Char(' '));
            translations += QStringLiteral("<translation locale=\"de_DE\" qmfile=\"%1\" url=\"%2\" version=\"1\"/>")
                                .arg(fields.at(0), fields.at(1));
        }
        // The "-" drops the whole attribute, which is a different case from an empty or unreadable
        // value.
        const QString attribute = count == QLatin1String("-") ? QString() : QStringLiteral(" qmfiles=\"%1\"").arg(count);
        const QByteArray feed = QStringLiteral(
            "<feed><id>u</id><entry><id>table:translations</id><content><translations%1>%2</translations></content></entry>"
            "<entry><id>table:locale</id><content><country locale=\"de_DE\" name=\"Deutsch\"/></content></entry></feed>")
                                    .arg(attribute, translations)
                                    .toUtf8();
        CaretakerConfiguration configuration(QStringLiteral("en_GB"), QString(), nullptr);
        QCOMPARE(configuration.Parse(feed, QStringLiteral("u")), 0);
        IniFile prefs(SystemConfig::GetPrefsIniPath());
        configuration.ProcessItems(prefs, QString());
        AvailableLocales locales(nullptr, {}, nullptr);
        locales.CreateVector(configuration);
        // When no file is taken the locale gets no entry at all, rather than an entry with an
        // empty URL list.
        if (urls.isEmpty()) {
            QCOMPARE(locales.GetVector().size(), 0);
        } else {
            QCOMPARE(locales.GetVector().size(), 1);
            QCOMPARE(locales.GetVector().at(0)->urls, urls);
        }
    }

    // An entry that lists no file (the settings window hands over copies of
    // the list): nothing is fetched, the locale's files stay as they are and
    // the asker hears localeReady() as after a failed series. While another
    // series runs, that series' own localeReady() is the answer.
    void entryWithoutUrls()
    {
        // The request is never answered, so the de_DE series stays open for as long as the test
        // needs it.
        iLocal.setResponse("/stall3/VorlixCaretaker_de.qm", Response::withFault(TestHttpServer::Fault::Stall));
        auto locales = Locales({Pair("xx_XX", {}), Pair("de_DE", {iLocal.url("/stall3/VorlixCaretaker_de.qm").toString()})});
        QSignalSpy ready(locales.get(), &AvailableLocales::localeReady);
        QVERIFY(!locales->GetTranslationFile("xx_XX"));
        // No event loop runs between the call and this check, so the signal was sent from inside
        // GetTranslationFile(). A caller must be ready to hear it before the function returns.
        QCOMPARE(ready.size(), 1);
        QVERIFY(locales->CanRestart());
        QVERIFY(locales->findChildren<FileDownLoader*>().isEmpty());

        QVERIFY(locales->GetTranslationFile("de_DE"));
        // Makes sure the de_DE request is really under way before the entry without files is asked
        // for.
        QVERIFY(iLocal.waitForRequests(1));
        QVERIFY(!locales->GetTranslationFile("xx_XX"));
        QCOMPARE(ready.size(), 1);
        QVERIFY(!locales->CanRestart()); // the de_DE series goes on
        QCOMPARE(iLocal.requests().size(), 1);
        // Ends the stalled series before the spy and the object go out of scope.
        locales->DisconnectDownload();
    }

    void answeredAtOnce()
    {
        auto locales = Locales({Pair("en_US", {Nginx("/qm/VorlixCaretaker_en_gb.qm")}), Pair("de_DE", {Nginx("/x_de.qm")})});
        QSignalSpy ready(locales.get(), &AvailableLocales::localeReady);
        // en_GB has no entry here and en_US has one with a URL, yet both are answered at once with
        // false and a localeReady(). The unknown nl_NL below also gets false, but no signal.
        QVERIFY(!locales->GetTranslationFile("en_GB"));
        QCOMPARE(ready.size(), 1);
        QVERIFY(!locales->GetTranslationFile("en_US")); // built-in language
        QCOMPARE(ready.size(), 2);
        QVERIFY(!locales->GetTranslationFile("nl_NL"));
        QCOMPARE(ready.size(), 2);
        QVERIFY(locales->CanRestart());
        // Gives a request sent by mistake time to show up in the nginx log before the count is
        // taken.
        QTest::qWait(50);
        QCOMPARE(NginxAnswers("200") + NginxAnswers("404"), 0);
    }

    // Both files in a row, each date stored after the next request has left;
    // then the same again answered 304 twice, storing nothing.
    void series()
    {
        auto locales = Locales({Pair("de_DE", {Nginx("/qm/VorlixCaretaker_de.qm"), Nginx("/qm/WebViewShell_de.qm")})});
        QSignalSpy ready(locales.get(), &AvailableLocales::localeReady);
        QSignalSpy changed(locales.get(), &AvailableLocales::preferencesChanged);
        QList<QStringList> runningAtChange;
        // Notes which downloads exist at the very moment a date is stored. Looking after the
        // series would be too late, as the order of the two steps could no longer be seen.
        connect(locales.get(), &AvailableLocales::preferencesChanged, this, [&] {
            QStringList running;
            for (FileDownLoader* download : locales->findChildren<FileDownLoader*>())
                running << download->FileUrl();
            runningAtChange << running;
        });
        QVERIFY(locales->GetTranslationFile("de_DE"));
        QVERIFY(!locales->CanRestart());
        QVERIFY(ready.wait(10000));
        // The extra wait lets a second localeReady() arrive, so the count of one below means
        // something.
        QTest::qWait(50);
        QCOMPARE(ready.size(), 1);
        QVERIFY(locales->CanRestart());
        // The stored name carries the full locale, de_DE, although the served file is named with
        // _de alone.
        QCOMPARE(Read("VorlixCaretaker_de_DE.qm"), QByteArray("translation qm/VorlixCaretaker_de.qm"));
        QCOMPARE(Read("WebViewShell_de_DE.qm"), QByteArray("translation qm/WebViewShell_de.qm"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0), (QVariantList{"Environment", "de_DE.0.LastModified", kDate0}));
        QCOMPARE(changed.at(1), (QVariantList{"Environment", "de_DE.1.LastModified", kDate1}));
        // When the date of file 0 is stored, the download of file 1 already exists: the next
        // request goes out first.
        QVERIFY(runningAtChange.at(0).contains(Nginx("/qm/WebViewShell_de.qm")));
        QCOMPARE(Stored("de_DE.0.LastModified"), kDate0);
        QCOMPARE(Stored("de_DE.1.LastModified"), kDate1);
        QCOMPARE(locales->LastModifiedDate("de_DE", 1), kDate1);
        QCOMPARE(NginxAnswers("200"), 2);

        // The second round sends the dates stored by the first, so nginx answers 304 to both
        // files. The change count stays at 2 because nothing is stored again, while localeReady()
        // still comes.
        QVERIFY(locales->GetTranslationFile("de_DE"));
        QVERIFY(ready.wait(10000));
        QTest::qWait(50);
        QCOMPARE(ready.size(), 2);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(NginxAnswers("304"), 2);
    }

    // File 0 answered 404: the error line, no request for file 1, and the
    // old copy of file 0 is gone.
    void notFound()
    {
        Write("VorlixCaretaker_de_DE.qm", "old");
        const QString missing = Nginx("/qm/missing/VorlixCaretaker_de.qm");
        auto locales = Locales({Pair("de_DE", {missing, Nginx("/qm/WebViewShell_de.qm")})});
        QSignalSpy ready(locales.get(), &AvailableLocales::localeReady);
        LogCapture log;
        // Reading the log also empties it, so this call drops the lines written so far. The result
        // must be kept in a variable if it is needed twice.
        log.Text();
        QVERIFY(locales->GetTranslationFile("de_DE"));
        QVERIFY(ready.wait(10000));
        QTest::qWait(50);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(Read("VorlixCaretaker_de_DE.qm"), QByteArray("<missing>"));
        QCOMPARE(Read("WebViewShell_de_DE.qm"), QByteArray("<missing>"));
        const QString text = log.Text();
        // 203 is Qt's code for content not found. NeedResendRequest() refuses it, so the failure
        // is final after one request and the series stops before file 1.
        QVERIFY2(text.contains(QStringLiteral("|33554613|Error|AvailableLocales::onDownloadLocaleFile|Language file download failed "
                                              "with Error code: 203 , Status code: 404 for url %1\n").arg(missing)),
                 qPrintable(text));
    }

    // Answered without a network error but neither 200 nor 304.
    void otherStatus()
    {
        // 204 is a success without a body, so Qt reports no network error and only the status
        // check can catch it. It has its own message number, different from that of a failed
        // download.
        iLocal.setResponse("/nocontent/VorlixCaretaker_de.qm", Response::withStatus(204));
        const QString url = iLocal.url("/nocontent/VorlixCaretaker_de.qm").toString();
        auto locales = Locales({Pair("de_DE", {url, Nginx("/qm/WebViewShell_de.qm")})});
        QSignalSpy ready(locales.get(), &AvailableLocales::localeReady);
        LogCapture log;
        log.Text();
        QVERIFY(locales->GetTranslationFile("de_DE"));
        QVERIFY(ready.wait(10000));
        QCOMPARE(iLocal.requests().size(), 1);
        QVERIFY(log.Text().contains(QStringLiteral("|33554612|Error|AvailableLocales::onDownloadLocaleFile|Successful call but "
                                                   "with status code 204 for url %1\n").arg(url)));
    }

    // Twelve refusals: eleven retries of the same URL, then the error and
    // localeReady(). The count carries over until an answer succeeds.
    void retries()
    {
        // Nothing listens on this port, so each attempt is refused quickly, with Qt's error code
        // 1, one of the codes that are sent again.
        const ClosedPort closed;
        const QString url = QStringLiteral("http://127.0.0.1:%1/qm/VorlixCaretaker_de.qm").arg(closed.port());
        auto locales = Locales({Pair("de_DE", {url})});
        QSignalSpy ready(locales.get(), &AvailableLocales::localeReady);
        LogCapture log;
        log.Text();
        QVERIFY(locales->GetTranslationFile("de_DE"));
        QVERIFY(ready.wait(10000));
        QTest::qWait(50);
        QCOMPARE(ready.size(), 1);
        QString text = log.Text();
        // One line is logged per request: the first attempt and eleven retries make 12. The error
        // line comes once, after the last of them.
        QCOMPARE(text.count(QStringLiteral("|FileDownLoader::SendRequestForFileDownload|Last modified date is")), 12);
        QCOMPARE(text.count(QStringLiteral("|33554613|Error|AvailableLocales::onDownloadLocaleFile|Language file download failed "
                                           "with Error code: 1 , Status code: 0 for url %1\n").arg(url)), 1);

        QVERIFY(locales->GetTranslationFile("de_DE"));
        QVERIFY(ready.wait(10000));
        text = log.Text();
        // The final failure does not reset the retry count, so this second series has no retries
        // left: one request, one error line.
        QCOMPARE(text.count(QStringLiteral("Last modified date is")), 1);
        QCOMPARE(text.count(QStringLiteral("Language file download failed")), 1);
    }

    // Detached while file 1 arrives: its part file is deleted, file 0 stays,
    // and no localeReady() reaches anyone.
    void disconnectMidFile()
    {
        iLocal.setResponse("/slow/WebViewShell_de.qm",
                           Response::withFault(TestHttpServer::Fault::StallInBody, QByteArray(50000, 'w'), 2000));
        // File 0 comes whole from nginx; file 1 comes from the local server, which announces 50000
        // bytes and stops after 2000.
        auto locales = Locales({Pair("de_DE", {Nginx("/qm/VorlixCaretaker_de.qm"), iLocal.url("/slow/WebViewShell_de.qm").toString()})});
        QSignalSpy ready(locales.get(), &AvailableLocales::localeReady);
        LogCapture log;
        log.Text();
        QVERIFY(locales->GetTranslationFile("de_DE"));
        const QString part = Path("WebViewShell_de_DE.qm.part");
        // Polls until exactly the 2000 bytes are on disk, so that the download is cut off in the
        // middle of the file and not before it began.
        QTRY_COMPARE(QFileInfo(part).size(), qint64(2000));
        locales->DisconnectDownload();
        QVERIFY(!QFile::exists(part));
        QVERIFY(locales->CanRestart());
        // The object is destroyed before the wait, so a late answer or a queued signal would have
        // its chance to do harm before the checks that follow.
        locales.reset();
        QTest::qWait(100);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(Read("VorlixCaretaker_de_DE.qm"), QByteArray("translation qm/VorlixCaretaker_de.qm"));
        QVERIFY(!QFile::exists(Path("WebViewShell_de_DE.qm")));
        QVERIFY(log.Text().contains(QStringLiteral("|Information|AvailableLocales::DisconnectDownload|incomplete language file, deleting %1").arg(part)));
    }

    // Asked again while a series runs: files in place, or the same locale,
    // leave it running; another locale whose files are missing or do not
    // belong together takes its place without a localeReady() for the first.
    void askedWhileRunning()
    {
        iLocal.setResponse("/stall/VorlixCaretaker_de.qm", Response::withFault(TestHttpServer::Fault::Stall));
        // An hour back, so the times 600 and 700 seconds later still lie in the past.
        const QDateTime web = QDateTime::currentDateTimeUtc().addSecs(-3600);
        Write("WebViewShell_nl_NL.qm", "web", web);
        Write("VorlixCaretaker_nl_NL.qm", "program", web.addSecs(600));
        auto locales = Locales({Pair("de_DE", {iLocal.url("/stall/VorlixCaretaker_de.qm").toString()}),
                                Pair("nl_NL", {Nginx("/qm/VorlixCaretaker_de.qm"), Nginx("/qm/WebViewShell_de.qm")})});
        QSignalSpy ready(locales.get(), &AvailableLocales::localeReady);
        QVERIFY(locales->GetTranslationFile("de_DE"));
        QVERIFY(iLocal.waitForRequests(1));
        QVERIFY(!locales->GetTranslationFile("nl_NL")); // 600 s apart: in place
        QVERIFY(!locales->GetTranslationFile("de_DE")); // the same locale
        QCOMPARE(iLocal.requests().size(), 1);

        Write("VorlixCaretaker_nl_NL.qm", "program", web.addSecs(700));
        // The accepted lead of the program file over the web UI file thus ends somewhere from 600
        // to below 700 seconds. Being out of step, the nl_NL files are fetched again and the
        // stalled de_DE series is given up.
        QVERIFY(locales->GetTranslationFile("nl_NL")); // 700 s apart: not in place
        QVERIFY(ready.wait(10000));
        QTest::qWait(50);
        // The only signal belongs to nl_NL; the abandoned de_DE series sent none and, as checked
        // below, stored no date.
        QCOMPARE(ready.size(), 1);
        QCOMPARE(Read("VorlixCaretaker_nl_NL.qm"), QByteArray("translation qm/VorlixCaretaker_de.qm"));
        QCOMPARE(Stored("nl_NL.1.LastModified"), kDate1);
        QCOMPARE(Stored("de_DE.0.LastModified"), QStringLiteral("<absent>"));

        // A program file older than the web UI's by any amount passes.
        Write("VorlixCaretaker_nl_NL.qm", "program", web.addSecs(-5000));
        // Without this the earlier de_DE request would satisfy waitForRequests(1) below, and the
        // new one would go unproven.
        iLocal.clearRequests();
        QVERIFY(locales->GetTranslationFile("de_DE"));
        QVERIFY(!locales->GetTranslationFile("nl_NL"));
        QVERIFY(iLocal.waitForRequests(1));
    }

    // Asked for the same locale while its second file arrives: the series
    // goes on with that file's number, its date lands under ".1" and the
    // file is not fetched twice.
    void askedAgainDuringSecondFile()
    {
        Response slow = Response::ok("web translation");
        slow.headers << qMakePair(QByteArray("Last-Modified"), kDate1.toLatin1());
        // The delay leaves a window in which the second file is requested but not yet answered;
        // the repeated question below has to fall into it.
        slow.delayMs = 300;
        iLocal.setResponse("/slow2/WebViewShell_de.qm", slow);
        auto locales = Locales({Pair("de_DE", {Nginx("/qm/VorlixCaretaker_de.qm"), iLocal.url("/slow2/WebViewShell_de.qm").toString()})});
        QSignalSpy ready(locales.get(), &AvailableLocales::localeReady);
        QVERIFY(locales->GetTranslationFile("de_DE"));
        // Only file 1 is served locally, so its request shows that file 0 is finished and the
        // series has moved on.
        QVERIFY(iLocal.waitForRequests(1));
        QVERIFY(!locales->GetTranslationFile("de_DE"));
        QVERIFY(ready.wait(10000));
        // Longer than the 300 ms delay, so a second fetch or a second localeReady() would show up
        // in the counts.
        QTest::qWait(400);
        QCOMPARE(ready.size(), 1);
        int fetched = 0;
        for (const auto& request : iLocal.requests())
            fetched += request.path == "/slow2/WebViewShell_de.qm" ? 1 : 0;
        QCOMPARE(fetched, 1);
        QCOMPARE(Stored("de_DE.0.LastModified"), kDate0);
        QCOMPARE(Stored("de_DE.1.LastModified"), kDate1);
        QCOMPARE(Read("WebViewShell_de_DE.qm"), QByteArray("web translation"));
    }

    // The numbers are QNetworkReply error codes. Refused or closed connections, unknown hosts,
    // timeouts and temporary or unknown failures are sent again. A cancelled request (5), a failed
    // TLS handshake (6), missing content (203) and a server error (401) are not. Code 5 matters
    // most: retrying it would revive a download that was aborted on purpose.
    void resendCodes()
    {
        for (int code : {1, 2, 3, 4, 7, 8, 99, 205, 299})
            QVERIFY2(AvailableLocales::NeedResendRequest(code), qPrintable(QString::number(code)));
        for (int code : {0, 5, 6, 101, 203, 301, 401})
            QVERIFY2(!AvailableLocales::NeedResendRequest(code), qPrintable(QString::number(code)));
    }
};

// Runs with a core application only, so the tests need no display.
QTEST_GUILESS_MAIN(tst_AvailableLocales)
#include "tst_AvailableLocales.moc"
