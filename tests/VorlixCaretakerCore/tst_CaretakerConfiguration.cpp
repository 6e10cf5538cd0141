// The configuration feed: the parse results over the feed id check, what an
// entry holds (texts, links, written-back content), the device-application
// overrides and the lookups; then what is made of a parsed feed: the
// service keys in prefs.ini, the two menu rebuilds, the tables and the menu
// icons (fetched from a local server).
#include "CaretakerConfiguration.h"
#include "DocumentBounds.h"
#include "HostileXml.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>
#include <sys/resource.h>

using Response = TestHttpServer::Response;

namespace
{
const QString kFeedUrl = QStringLiteral("https://ck.vorlix.com/ck/configuration");

// A file that cannot be read gives an empty array; initTestCase checks this for the main fixture.
QByteArray Fixture(const char* aName)
{
    QFile file(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/feeds/") + QLatin1String(aName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Nothing is escaped, so the arguments have to be ready-made XML. The link element is written even
// without an address, as an empty href. The three texts go in by one arg() call, so a percent sign
// in one of them is not taken for a marker.
QString Entry(const QString& aId, const QString& aLink = QString(), const QString& aMore = QString())
{
    return QStringLiteral("<entry><id>%1</id><link href=\"%2\"/>%3</entry>").arg(aId, aLink, aMore);
}

// The feed id is placed before the entries, so a wrong id is met before any entry has been read.
// Tests that need another order write their feed by hand.
QByteArray Feed(const QString& aFeedId, const QString& aEntries)
{
    return QStringLiteral("<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><id>%1</id>%2</feed>")
        .arg(aFeedId, aEntries)
        .toUtf8();
}

QStringList Ids(const QList<ConfigurationItem>& aItems)
{
    QStringList ids;
    for (const ConfigurationItem& item : aItems)
        ids << item.id;
    return ids;
}

// Whether xmllint reads the text as a well-formed document.
bool WellFormed(const QString& aText)
{
    // Without xmllint the process fails to start, waitForFinished gives false, and the text counts
    // as not well-formed. A missing tool thus shows as a failing test and not as a passed check.
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("-")});
    lint.write(aText.toUtf8());
    lint.closeWriteChannel();
    return lint.waitForFinished(10000) && lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0;
}
} // namespace

class tst_CaretakerConfiguration : public QObject
{
    Q_OBJECT

    QTemporaryDir iRoot;
    std::unique_ptr<IniFile> iPrefs;

    QString App(const QString& aKey)
    {
        // The value set beforehand survives when the key is missing, which lets a test tell an
        // absent key from one written with an empty value.
        QString value = QStringLiteral("<absent>");
        iPrefs->GetKeyValue(QStringLiteral("App"), aKey, value);
        return value;
    }

    // A result other than 0 is only logged and the object is returned all the same, so a test that
    // depends on a good parse notices through its own comparisons.
    std::unique_ptr<CaretakerConfiguration> Parsed(const QByteArray& aFeed, const QString& aLocale = QStringLiteral("en_GB"))
    {
        std::unique_ptr<CaretakerConfiguration> configuration(new CaretakerConfiguration(aLocale, QStringLiteral("4.0.0.0"), nullptr));
        const int result = configuration->Parse(aFeed, kFeedUrl);
        if (result != 0)
            qWarning("Parse gave %d", result);
        return configuration;
    }

private slots:
    void initTestCase()
    {
        // The test path has to be set before the first use of GetPrefsIniPath, so that prefs.ini
        // lies in the temporary folder and not among the user's files.
        SystemConfig::SetTestPath(iRoot.path());
        QVERIFY(!Fixture("configuration.xml").isEmpty());
    }

    void init()
    {
        // The file is removed before the new IniFile is made, so no key written by an earlier test
        // or data row can be read in the next one.
        QFile::remove(SystemConfig::GetPrefsIniPath());
        iPrefs.reset(new IniFile(SystemConfig::GetPrefsIniPath()));
    }

    // The results: 0 is an accepted feed, 1 a feed without an id or without a usable entry, 2 a
    // feed id that does not match the requested address, 3 a document that cannot be read. Results
    // 2 and 3 come with a warning; 1 is silent, shown by the empty last column.
    void parseResults_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("warning");
        const QString entry = Entry(QStringLiteral("service:update"), QStringLiteral("https://ck.vorlix.com/u"));
        QTest::newRow("the fixture") << Fixture("configuration.xml") << kFeedUrl << 0 << "";
        QTest::newRow("id in another case") << Feed("HTTPS://CK.Vorlix.COM/ck/configuration", entry) << kFeedUrl << 0 << "";
        QTest::newRow("https request, http id") << Feed("http://ck.vorlix.com/ck/configuration", entry) << kFeedUrl << 0 << "";
        // The scheme is relaxed in one direction only. An https request is also compared as http,
        // so an http id matches it in the row above, but an https id is not turned into http and
        // fails against an http request.
        QTest::newRow("http request, https id")
            << Feed(kFeedUrl, entry) << "http://ck.vorlix.com/ck/configuration" << 2
            << "Invalid Configuration feed, Configuration URL https://ck.vorlix.com/ck/configuration, base URL http://ck.vorlix.com/ck/configuration";
        QTest::newRow("cdn host, http id without cdn")
            << Feed("http://ck.vorlix.com/c", entry) << "https://CDN.ck.vorlix.com/c" << 0 << "";
        QTest::newRow("cdn host, https id without cdn")
            << Feed("https://ck.vorlix.com/c", entry) << "https://cdn.ck.vorlix.com/c" << 2
            << "Invalid Configuration feed, Configuration URL https://ck.vorlix.com/c, base URL http://cdn.ck.vorlix.com/c, the non Cdn url is http://ck.vorlix.com/c";
        QTest::newRow("other feed") << Feed("https://elsewhere.example/c", entry) << kFeedUrl << 2
                                    << "Invalid Configuration feed, Configuration URL https://elsewhere.example/c, base URL http://ck.vorlix.com/ck/configuration";
        // The id is compared as it stands, so a single leading blank is enough for a mismatch.
        QTest::newRow("id with blanks") << Feed(" " + kFeedUrl, entry) << kFeedUrl << 2 << "Invalid Configuration feed";
        QTest::newRow("no feed id") << QStringLiteral("<feed>%1</feed>").arg(entry).toUtf8() << kFeedUrl << 1 << "";
        QTest::newRow("no entries") << Feed(kFeedUrl, QString()) << kFeedUrl << 1 << "";
        // The entries are there, but the device-application variants are not kept as items, so the
        // feed counts as one without entries.
        QTest::newRow("only device-application entries")
            << Feed(kFeedUrl, Entry("serviceda:NewItemsPage") + Entry("menuitemda:1:myvorlix:")) << kFeedUrl << 1 << "";
        QTest::newRow("not XML") << QByteArray("{\"feed\": []}") << kFeedUrl << 3 << "Parse Error";
        QTest::newRow("empty") << QByteArray() << kFeedUrl << 3 << "Parse Error";
        // The first 3000 bytes end inside the document, as a broken download would.
        QTest::newRow("cut off") << Fixture("configuration.xml").left(3000) << kFeedUrl << 3 << "Parse Error";
        QTest::newRow("entity expansion") << Fixture("entity-expansion.xml") << kFeedUrl << 3 << "Parse Error";
        // The feed element is the first level, so 257 nested elements inside it reach level 258,
        // beyond the 256 that the warning names.
        QTest::newRow("nesting beyond the bounds")
            << Feed(kFeedUrl, entry + QString(QStringLiteral("<x>").repeated(257) + QStringLiteral("</x>").repeated(257)))
            << kFeedUrl << 3 << "Parse Error the document nests more than 256 elements deep";
        // A document type that merely names an external file is accepted, unlike the internal
        // subsets among the hostile feeds below.
        QTest::newRow("a document type")
            << Feed(kFeedUrl, entry).replace("?><feed", "?><!DOCTYPE feed SYSTEM \"feed.dtd\"><feed") << kFeedUrl << 0
            << "";
        // The framework's reader compares every attribute with the earlier
        // ones of its element: 150,000 on one held the start for 48 s.
        QString attributes;
        // The names run from a0 to a255, which gives exactly the 256 attributes an element may
        // have.
        for (int i = 0; i < 256; ++i)
            attributes += QStringLiteral(" a%1=\"\"").arg(i);
        const QString element = QStringLiteral("<x") + attributes + QStringLiteral("/>");
        // 391 elements of 256 attributes make 100,096. The bound counts per element, so this feed
        // passes although it holds more attributes in total than the refused one in the next row.
        QTest::newRow("100,096 attributes, 256 per element")
            << Feed(kFeedUrl, entry + element.repeated(391)) << kFeedUrl << 0 << "";
        QTest::newRow("100,000 attributes on one element")
            << Feed(kFeedUrl, entry + QString::fromLatin1(HostileXml::ManyAttributes({"<x", "</x>"}, 100000).bytes))
            << kFeedUrl << 3 << "Parse Error an element of the document has more than 256 attributes";
    }

    void parseResults()
    {
        QFETCH(QByteArray, feed);
        QFETCH(QString, requested);
        QFETCH(int, result);
        QFETCH(QString, warning);
        LogCapture log;
        log.Text();
        CaretakerConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("4.0.0.0"), nullptr);
        QElapsedTimer clock;
        // The clock covers Parse alone; the large documents were built in the data function.
        clock.start();
        QCOMPARE(configuration.Parse(feed, requested), result);
        // Read or refused well under a second, whatever its size.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        const QString text = log.Text();
        // A row without a warning text demands that no warning at all was logged, so an accepted
        // feed has to be read silently.
        if (!warning.isEmpty())
            QVERIFY2(text.contains(QStringLiteral("|Warning|CaretakerConfiguration::Parse|") + warning), qPrintable(text));
        else
            QVERIFY2(!text.contains(QStringLiteral("|Warning|")), qPrintable(text));
    }

    // A hostile feed (entities, an internal subset, nesting hidden by the
    // encoding, too many attributes or namespaces) holding a valid feed id
    // and entry is not read at all: not well-formed, no entry kept, the
    // warning says why.
    void hostileFeeds_data()
    {
        // The id and the entry are valid, so a reader that got past the hostile part would give 0
        // and keep an item. The result 3 then shows that the document was refused for what it
        // contains.
        const QByteArray feed
            = Feed(kFeedUrl, Entry(QStringLiteral("service:update"), QStringLiteral("https://ck.vorlix.com/u")));
        // The text before the feed element is cut off, so that a row can put its own beginning
        // there. The opening part ends in an unfinished "<x", to which attributes or a closing
        // bracket can be added, and the closing part ends that element and the feed.
        const int root = feed.indexOf("<feed");
        HostileXml::AddRows({feed.mid(root, feed.lastIndexOf("</feed>") - root) + "<x", "</x></feed>"});
    }

    void hostileFeeds()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, error);
        LogCapture log;
        log.Text();
        CaretakerConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("4.0.0.0"), nullptr);
        QCOMPARE(configuration.Parse(document, kFeedUrl), 3);
        // This differs from a feed that is merely broken, where the entries before the error stay:
        // here the refusal comes before the first entry is kept.
        QCOMPARE(Ids(configuration.Items()), QStringList());
        QVERIFY(log.Text().contains(QStringLiteral("|Warning|CaretakerConfiguration::Parse|Parse Error ") + error));
    }

    // A mismatching id stops the reading: entries before it stay, the rest
    // is not read. A document error keeps what was read before it.
    void failedFeedKeepsWhatCameBefore()
    {
        CaretakerConfiguration configuration(QStringLiteral("en_GB"), QString(), nullptr);
        // The id stands between two entries, so "before" has been read when the mismatch is found
        // and "after" has not.
        const QByteArray mismatch = QStringLiteral("<feed>%1<id>https://elsewhere.example/</id>%2</feed>")
                                        .arg(Entry("service:before"), Entry("service:after"))
                                        .toUtf8();
        QCOMPARE(configuration.Parse(mismatch, kFeedUrl), 2);
        QCOMPARE(Ids(configuration.Items()), QStringList{"service:before"});

        // Replacing the end tag by another start tag leaves two elements open at the end of the
        // text. The error therefore appears after both entries are complete, and both are kept.
        const QByteArray broken = Feed(kFeedUrl, Entry("service:a") + Entry("service:b")).replace("</feed>", "<entry>");
        QCOMPARE(configuration.Parse(broken, kFeedUrl), 3);
        QCOMPARE(Ids(configuration.Items()), (QStringList{"service:a", "service:b"}));
    }

    // Texts are the token after the start tag, untrimmed; an empty element
    // gives empty text; an element inside does not break the reading.
    void entryTexts()
    {
        // The feed id comes last here, so the entries are read before it is checked and stay when
        // it matches. Each entry lacks something: a plain title, all texts, or the id.
        const QByteArray feed = QStringLiteral("<feed><title>Feed for the DEFAULT cf tests</title>"
                                               "<entry><title><b>bold</b> rest</title><id> service:spaced</id>"
                                               "<updated>not a date</updated></entry>"
                                               "<entry><title/><id></id><link href=\"x\"/></entry>"
                                               "<entry><title>no id</title></entry>"
                                               "<id>%1</id></feed>")
                                    .arg(kFeedUrl)
                                    .toUtf8();
        CaretakerConfiguration configuration(QStringLiteral("en_GB"), QString(), nullptr);
        QCOMPARE(configuration.Parse(feed, kFeedUrl), 0);
        QVERIFY(configuration.IsDefaultConfFile());
        QCOMPARE(configuration.Items().size(), 3);
        const ConfigurationItem first = configuration.Items().at(0);
        // The token after the title's start tag is the start of the b element and not text, so the
        // title is empty; "rest" is not picked up later.
        QCOMPARE(first.title, QString());
        // The leading blank is kept, so this id would not be found as "service:spaced".
        QCOMPARE(first.id, QStringLiteral(" service:spaced"));
        QCOMPARE(first.updated, QStringLiteral("not a date"));
        // An entry without id text is still an item, so code that walks the items has to cope with
        // an empty id.
        QCOMPARE(configuration.Items().at(1).id, QString());
        QCOMPARE(configuration.Items().at(1).link, QStringLiteral("x"));
        QCOMPARE(configuration.Items().at(2).title, QStringLiteral("no id"));

        CaretakerConfiguration plain(QStringLiteral("en_GB"), QString(), nullptr);
        QCOMPARE(plain.Parse(Fixture("configuration.xml"), kFeedUrl), 0);
        QVERIFY(!plain.IsDefaultConfFile());
    }

    void links()
    {
        // Of the links without a rel the last one counts, so "first" gives way to "second". The
        // rel value is compared with its case: "Enclosure" sets neither the link nor the
        // enclosure.
        const QString links = QStringLiteral(
            "<link href=\"first\"/><link rel=\"\" href=\"empty rel\"/><link rel=\"alternate\" href=\"alt\"/>"
            "<link href=\"second\"/><link rel=\"Enclosure\" href=\"wrong case\" length=\"5\"/>");
        const QByteArray feed = Feed(kFeedUrl,
                                     QStringLiteral("<entry><id>a</id>%1</entry>").arg(links)
                                         + QStringLiteral("<entry><id>b</id><link rel=\"enclosure\" href=\"i.png\" type=\"image/png\"/></entry>")
                                         + QStringLiteral("<entry><id>c</id><link rel=\"enclosure\" href=\"j.png\" length=\"12kB\"/></entry>")
                                         + QStringLiteral("<entry><id>d</id><link rel=\"enclosure\" href=\"k.png\" length=\"2048\"/></entry>"));
        auto configuration = Parsed(feed);
        QCOMPARE(configuration->GetItem("a").link, QStringLiteral("second"));
        QCOMPARE(configuration->GetItem("a").enclosureUrl, QString());
        QCOMPARE(configuration->GetItem("b").enclosureUrl, QStringLiteral("i.png"));
        QCOMPARE(configuration->GetItem("b").enclosureType, QStringLiteral("image/png"));
        // A missing length reads as 0, and so does "12kB" below, since the whole text has to be a
        // number; the leading 12 is not used. A length of 0 later keeps the icon from being
        // fetched.
        QCOMPARE(configuration->GetItem("b").enclosureLength, 0);
        QCOMPARE(configuration->GetItem("c").enclosureLength, 0);
        QCOMPARE(configuration->GetItem("d").enclosureLength, 2048);
    }

    // Content comes back as text in local names, without the content
    // element's own attributes, escaped so that it reads back as written.
    void writtenBackContent()
    {
        // Each part tests one rule of the rewriting: prefixes, namespace declarations, an
        // attribute name with a control character, escaped characters in an attribute and in text,
        // a comment and a CDATA section.
        const QString content = QStringLiteral(
            "<content type=\"xhtml\" xmlns:a=\"urn:a\"><a:row a:k=\"1\" b\x01=\"2\" m=\"x &amp; &quot;y&quot; &lt;z&gt;\"/>"
            "<p>one &amp; two &lt;three&gt;<!-- note --></p><![CDATA[<raw>]]></content>");
        const QByteArray feed = Feed(kFeedUrl, QStringLiteral("<entry><id>a</id>%1</entry><entry><id>b</id></entry>").arg(content));
        auto configuration = Parsed(feed);
        const QString written = configuration->GetItem("a").content;
        // The prefix "a:" is gone, and the attribute with the control character is dropped because
        // its name could not be read back. The empty element becomes a start and end tag, the
        // comment leaves its text behind, and the CDATA text returns in escaped form.
        QCOMPARE(written, QStringLiteral("<content><row k=\"1\" m=\"x &amp; &quot;y&quot; &lt;z&gt;\"></row>"
                                         "<p>one &amp; two &lt;three&gt; note </p>&lt;raw&gt;</content>"));
        QVERIFY(WellFormed(written));
        // An entry without a content element gives an empty string and not an empty content
        // element.
        QCOMPARE(configuration->GetItem("b").content, QString());

        // The fixture's tables and update description read back whole: the
        // escaped "&" of the installer URL survives.
        auto fixture = Parsed(Fixture("configuration.xml"));
        for (const char* id : {"table:translations", "table:locale", "table:latestclient"})
            QVERIFY2(WellFormed(fixture->GetItem(id).content), id);
        // The "&amp;" has to stay escaped in the stored text, because that text is parsed as XML
        // once more; a bare "&" would make it malformed.
        QVERIFY(fixture->GetItem("table:latestclient").content.contains(
            QStringLiteral("caretaker-4.2.0.100.pkg?build=100&amp;channel=stable")));
    }

    // The device-application variants lend their link only, only to the
    // new-items, connect-device and first myvorlix entries, and are never
    // items themselves.
    void deviceApplicationOverrides()
    {
        auto configuration = Parsed(Fixture("configuration.xml"));
        const ConfigurationItem newItems = configuration->GetService("NewItemsPage");
        // The link comes from the device-application entry while the title is still that of the
        // ordinary one.
        QCOMPARE(newItems.link, QStringLiteral("https://ck.vorlix.com/da/newitems"));
        QCOMPARE(newItems.title, QStringLiteral("New items page"));
        // The entry for a particular device keeps its own link; the override reaches the generic
        // entry alone.
        QCOMPARE(configuration->GetService("NewItemsPage:AB12").link, QStringLiteral("https://ck.vorlix.com/page/newitems-ab12"));
        QCOMPARE(configuration->GetService("DizidovDevicePage").link, QStringLiteral("https://ck.vorlix.com/da/connect"));
        const ConfigurationItem account = configuration->GetItem("menuitem:1:myvorlix:");
        QCOMPARE(account.link, QStringLiteral("https://ck.vorlix.com/da/Account"));
        QCOMPARE(account.enclosureUrl, QStringLiteral("https://ck.vorlix.com/icons/account.png"));
        // The entry for a locale is not the first myvorlix entry, so its link stays as the feed
        // gives it.
        QCOMPARE(configuration->GetItem("menuitem:1:myvorlix:de_DE").link, QStringLiteral("https://ck.vorlix.com/de/Account"));
        // An item made by default is what a lookup without a match returns, so this shows that the
        // variants cannot be found as items.
        QCOMPARE(configuration->GetItem("serviceda:NewItemsPage"), ConfigurationItem());
        QCOMPARE(configuration->GetItem("menuitemda:1:myvorlix:"), ConfigurationItem());
    }

    void lookups()
    {
        const QByteArray feed = Feed(kFeedUrl, Entry("service:x", "first") + Entry("service:x", "second"));
        auto configuration = Parsed(feed);
        // With two entries of the same id the lookup returns the first. UpdateServices behaves
        // differently, as a later generic new-items entry replaces the earlier one there.
        QCOMPARE(configuration->GetItem("service:x").link, QStringLiteral("first"));
        QCOMPARE(configuration->GetService("x").link, QStringLiteral("first"));
        // Ids are matched with their case, and a lookup that finds nothing gives an item equal to
        // a default one and no error.
        QCOMPARE(configuration->GetItem("SERVICE:x"), ConfigurationItem());
        QCOMPARE(configuration->GetMenuItem("mycontent"), ConfigurationItem());
    }

    void countries_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("code");
        // Empty rows mean that the table entry itself is left out, while "<c/>" in the next row
        // gives a table without countries. Both end in the same fixed text.
        QTest::newRow("no locale table") << "" << "de_DE" << "No countries set";
        QTest::newRow("empty locale table") << "<c/>" << "de_DE" << "No countries set";
        // A table whose single row is en_GB answers with its code for any locale asked; the next
        // row shows that a single row of another locale does not.
        QTest::newRow("only en_GB answers for all")
            << "<country locale=\"en_GB\" code=\"GB\"/>" << "de_DE" << "GB";
        QTest::newRow("one other row") << "<country locale=\"de_DE\" code=\"DE\"/>" << "fr_FR" << "";
        QTest::newRow("listed") << "<country locale=\"en_GB\" code=\"GB\"/><country locale=\"de_DE\" code=\"DE\"/>"
                                << "de_DE" << "DE";
        // Locales are compared with their case, so "de_de" does not find "de_DE". A locale missing
        // from a filled table gives an empty text, not the "No countries set" of an empty one.
        QTest::newRow("not listed") << "<country locale=\"en_GB\" code=\"GB\"/><country locale=\"de_DE\" code=\"DE\"/>"
                                    << "de_de" << "";
    }

    void countries()
    {
        QFETCH(QString, rows);
        QFETCH(QString, locale);
        QFETCH(QString, code);
        // The service entry in the feed below keeps it acceptable when there is no table; with no
        // entry at all Parse would give 1.
        const QString table = rows.isEmpty() ? QString() : Entry("table:locale", QString(), "<content>" + rows + "</content>");
        auto configuration = Parsed(Feed(kFeedUrl, Entry("service:a") + table));
        // Parse keeps the table as text. ProcessItems reads the countries out of it, so GetCountry
        // has to come after this call.
        configuration->ProcessItems(*iPrefs, QString());
        QCOMPARE(configuration->GetCountry(locale), code);
    }

    void iconPath_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("file in folders") << "https://ck.vorlix.com/a/b/icon.png" << "icon.png";
        // What follows the last slash is taken whole, so the query becomes part of the file name
        // and "icon.png?v=2" is stored apart from "icon.png".
        QTest::newRow("query kept") << "https://ck.vorlix.com/icon.png?v=2" << "icon.png?v=2";
        QTest::newRow("no slash") << "icon.png" << "icon.png";
        // Without an address the name is empty and the path is the folder with a slash at its end,
        // so the path alone does not show that there is an icon.
        QTest::newRow("no URL") << "" << "";
    }

    void iconPath()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        ConfigurationItem item;
        item.enclosureUrl = url;
        QCOMPARE(item.GetFilePath(), iRoot.path() + QLatin1Char('/') + name);
    }

    void services()
    {
        auto configuration = Parsed(Fixture("configuration.xml"));
        // This device matches none of the fixture's prefixed new-items entries, so the generic one
        // is used.
        configuration->UpdateServices(*iPrefs, QStringLiteral("XY99"));
        QCOMPARE(App("devicetype"), QStringLiteral("https://ck.vorlix.com/ck/devicetype"));
        QCOMPARE(App("update"), QStringLiteral("https://ck.vorlix.com/ck/update"));
        QCOMPARE(App("autodownloads"), QStringLiteral("https://ck.vorlix.com/ck/autodownloads"));
        QCOMPARE(App("errorlog"), QStringLiteral("https://ck.vorlix.com/ck/errors"));
        // A service with an empty link is written as an empty value; a key that had been left out
        // would read "<absent>" here.
        QCOMPARE(App("empty"), QString());
        QCOMPARE(App("NewItemsPage"), QStringLiteral("https://ck.vorlix.com/da/newitems"));
        QCOMPARE(App("DizidovDevicePage"), QStringLiteral("https://ck.vorlix.com/da/connect"));
        // The prefixed entry serves as a candidate for the NewItemsPage key and gets no key of its
        // own.
        QCOMPARE(App("NewItemsPage:AB12"), QStringLiteral("<absent>"));
    }

    // The new-items entry for the device's MUID prefix wins over the generic
    // one, in either order; the key is the name as the feed writes it.
    void newItemsPage_data()
    {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QString>("muid");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("link");
        // AB12CD and ab12cd both begin with the AB12 of the second entry, whatever the case; ZZ00
        // and an empty MUID do not and fall back on the generic link.
        const QString generic = Entry("service:NewItemsPage", "generic");
        const QString forAB = Entry("service:NewItemsPage:AB12", "for-ab12");
        QTest::newRow("generic first") << generic + forAB << "AB12CD" << "NewItemsPage" << "for-ab12";
        QTest::newRow("prefix first") << forAB + generic << "AB12CD" << "NewItemsPage" << "for-ab12";
        QTest::newRow("prefix in another case") << generic + forAB << "ab12cd" << "NewItemsPage" << "for-ab12";
        QTest::newRow("other device") << forAB + generic << "ZZ00" << "NewItemsPage" << "generic";
        QTest::newRow("no device") << forAB + generic << "" << "NewItemsPage" << "generic";
        // Among generic entries the last one is written, so a feed can overrule an earlier entry
        // by repeating it.
        QTest::newRow("last generic counts") << generic + Entry("service:NewItemsPage", "later") << "" << "NewItemsPage" << "later";
        // The entry is written under the name as the feed spells it, so the key follows that
        // spelling and is not normalised.
        QTest::newRow("name in lower case") << Entry("service:newitemspage", "lower") << "" << "newitemspage" << "lower";
    }

    void newItemsPage()
    {
        QFETCH(QString, entries);
        QFETCH(QString, muid);
        QFETCH(QString, key);
        QFETCH(QString, link);
        auto configuration = Parsed(Feed(kFeedUrl, entries));
        configuration->UpdateServices(*iPrefs, muid);
        QCOMPARE(App(key), link);
    }

    void serviceWithoutName()
    {
        LogCapture log;
        log.Text();
        auto configuration = Parsed(Feed(kFeedUrl, Entry("service:", "nameless") + Entry("service:ok", "ok")));
        configuration->UpdateServices(*iPrefs, QString());
        QCOMPARE(App("ok"), QStringLiteral("ok"));
        QFile prefs(SystemConfig::GetPrefsIniPath());
        // The file itself is searched, because an entry without a name has no key that App() could
        // ask for. The good entry after it is still written, so a nameless one does not end the
        // loop.
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        QVERIFY(!prefs.readAll().contains("nameless"));
        QVERIFY(log.Text().contains(QStringLiteral("|Warning|CaretakerConfiguration::UpdateServices|")));
    }

    // The menu for a locale and a device: one entry per position, the
    // locale's or the device's entry replacing the generic one at the end;
    // the first position's link (lower-cased) becomes the two page keys,
    // later positions such as 10 do not.
    void processItems()
    {
        LogCapture log;
        log.Text();
        // A value is put in first, so that the comparison below shows the key being replaced and
        // not just created.
        iPrefs->SetKeyValue(QStringLiteral("App"), QStringLiteral("NewItemsPage"), QStringLiteral("before"));
        auto configuration = Parsed(Fixture("configuration.xml"), QStringLiteral("de_DE"));
        // The MUID is given in lower case and still selects the AB12 entry at position 4.
        configuration->ProcessItems(*iPrefs, QStringLiteral("ab12ef"));
        // An id reads menuitem, position, type, and then a locale, a device prefix or nothing.
        // Positions have to be compared whole: 10 begins with 1, yet it is a place of its own and
        // does not push out the first entry.
        QCOMPARE(Ids(configuration->MenuItems()),
                 (QStringList{"menuitem:1:myvorlix:de_DE", "menuitem:2:mycontent:de_DE", "menuitem:3:traffic:",
                              "menuitem:4:mycontent:AB12", "menuitem:10:myvorlix:de_DE"}));
        // The item keeps the link as written, with its capital letter; lower-casing applies to the
        // two keys in prefs.ini. ResetLocaleAndMenuItems treats the item's link differently.
        QCOMPARE(configuration->MenuItems().at(0).link, QStringLiteral("https://ck.vorlix.com/de/Account"));
        QCOMPARE(App("NewItemsPage"), QStringLiteral("https://ck.vorlix.com/de/account"));
        QCOMPARE(App("DizidovDevicePage"), QStringLiteral("https://ck.vorlix.com/de/account"));
        // Positions 2 and 4 both hold a mycontent entry; the lookup by type returns the earlier
        // one in the menu.
        QCOMPARE(configuration->GetMenuItem("mycontent").id, QStringLiteral("menuitem:2:mycontent:de_DE"));
        QCOMPARE(configuration->NumberOfQmFiles(), 2u);
        QCOMPARE(configuration->Translations().size(), 5);
        QCOMPARE(configuration->Translations().at(1).version, QStringLiteral("1.10"));
        QCOMPARE(configuration->Translations().at(1).fileNumber, 1u);
        QCOMPARE(configuration->Countries().size(), 3);
        QCOMPARE(configuration->Countries().at(2).name, QStringLiteral("Fran\u00e7ais"));
        QVERIFY(!log.Text().contains(QStringLiteral("|Warning|")));

        // Without a device and for the generic locale: only generic entries.
        configuration->ProcessItems(*iPrefs, QString());
        // ProcessItems uses the locale given at construction, so another locale needs a new object
        // here. The fixture has no fr_FR entries, which leaves the generic ones.
        const auto locale = Parsed(Fixture("configuration.xml"), QStringLiteral("fr_FR"));
        locale->ProcessItems(*iPrefs, QString());
        QCOMPARE(Ids(locale->MenuItems()), (QStringList{"menuitem:1:myvorlix:", "menuitem:2:mycontent:", "menuitem:3:traffic:"}));

        // The locale's entry replaces the generic one of its position and
        // moves to the end; a generic one after it is left out.
        const auto moved = Parsed(Feed(kFeedUrl, Entry("menuitem:2:mycontent:", "generic") + Entry("menuitem:3:x:", "three")
                                                     + Entry("menuitem:2:mycontent:en_GB", "locale")
                                                     + Entry("menuitem:2:mycontent:", "late generic")));
        // Position 2 first holds the generic entry and position 3 follows. The en_GB entry then
        // removes the generic one and is appended, giving 3, 2. The late generic entry finds its
        // position taken.
        moved->ProcessItems(*iPrefs, QString());
        QCOMPARE(Ids(moved->MenuItems()), (QStringList{"menuitem:3:x:", "menuitem:2:mycontent:en_GB"}));
    }

    void menuIdParts()
    {
        // Split at the colons the ids have five, three and four parts. A trailing colon counts,
        // since it leaves an empty fourth part, which marks a generic entry.
        const QByteArray feed = Feed(kFeedUrl, Entry("menuitem:5:mycontent:en_GB:extra", "five") + Entry("menuitem:6:mycontent", "three")
                                                   + Entry("menuitem:7:mycontent:", "four"));
        LogCapture log;
        log.Text();
        auto configuration = Parsed(feed);
        configuration->ProcessItems(*iPrefs, QString());
        // Here the two irregular ids part ways: both are warned about, but the one with five parts
        // stays in the menu while the one with three is left out.
        QCOMPARE(Ids(configuration->MenuItems()), (QStringList{"menuitem:5:mycontent:en_GB:extra", "menuitem:7:mycontent:"}));
        QString text = log.Text();
        QVERIFY(text.contains(QStringLiteral("|Warning|CaretakerConfiguration::ProcessItems|the menu id does not have the correct number of parts 5")));
        QVERIFY(text.contains(QStringLiteral("the menu id does not have the correct number of parts 3")));

        configuration->ResetLocaleAndMenuItems(*iPrefs, QStringLiteral("en_GB"));
        // The second rebuild is stricter than the first and drops the id with five parts as well,
        // so changing the locale can shorten the menu.
        QCOMPARE(Ids(configuration->MenuItems()), QStringList{"menuitem:7:mycontent:"});
        text = log.Text();
        QVERIFY(text.contains(QStringLiteral("|Warning|CaretakerConfiguration::ResetLocaleAndMenuItems|the menu id does not have the correct number of parts 5")));
    }

    void resetLocale()
    {
        // The menu is first built for en_GB without a device; the calls below rebuild it from the
        // same parsed items, without a new Parse.
        auto configuration = Parsed(Fixture("configuration.xml"));
        configuration->ProcessItems(*iPrefs, QString());
        LogCapture log;
        log.Text();
        configuration->ResetLocaleAndMenuItems(*iPrefs, QStringLiteral("de_DE"));
        // The locale's mycontent entry ends the rebuild: the traffic entry
        // after it is not looked at.
        QCOMPARE(Ids(configuration->MenuItems()), (QStringList{"menuitem:1:myvorlix:de_DE", "menuitem:2:mycontent:de_DE"}));
        // Unlike after ProcessItems, the link in the menu item itself is lower-cased here, not
        // just the two keys.
        QCOMPARE(configuration->MenuItems().at(0).link, QStringLiteral("https://ck.vorlix.com/de/account"));
        QCOMPARE(App("NewItemsPage"), QStringLiteral("https://ck.vorlix.com/de/account"));
        QCOMPARE(App("DizidovDevicePage"), QStringLiteral("https://ck.vorlix.com/de/account"));
        // The new locale is stored, and the five translations of the earlier ProcessItems are
        // still there: neither lost nor added a second time.
        QCOMPARE(configuration->Locale(), QStringLiteral("de_DE"));
        QCOMPARE(configuration->Translations().size(), 5);
        // The traffic entry would bring this warning, so its absence shows that the rebuild ended
        // before reaching it.
        QVERIFY(!log.Text().contains(QStringLiteral("Unsupported menu type")));

        // No entry is written for fr_FR, so the generic mycontent entry is taken. It does not end
        // the rebuild as a locale's entry does; the traffic entry is reached, warned about and
        // left out.
        configuration->ResetLocaleAndMenuItems(*iPrefs, QStringLiteral("fr_FR"));
        QCOMPARE(Ids(configuration->MenuItems()), (QStringList{"menuitem:1:myvorlix:", "menuitem:2:mycontent:"}));
        QVERIFY(log.Text().contains(
            QStringLiteral("|Warning|CaretakerConfiguration::ResetLocaleAndMenuItems|Unsupported menu type menuitem:3:traffic:")));
    }

    void tables_data()
    {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<uint>("files");
        QTest::addColumn<int>("rows");
        QTest::addColumn<uint>("lastFileNumber");
        QTest::newRow("no translations table") << "" << 0u << 0 << 0u;
        // A table without the qmfiles attribute counts as one file, while no table at all counts
        // as none. The translation has no qmfile either, which reads as 0.
        QTest::newRow("no qmfiles attribute")
            << Entry("table:translations", "", "<content><translations><translation locale=\"de_DE\" url=\"u\"/></translations></content>")
            << 1u << 1 << 0u;
        // The number of files is read from the attribute and not counted from the rows: it is 3
        // although there is a single translation.
        QTest::newRow("qmfile read")
            << Entry("table:translations", "", "<content><translations qmfiles=\"3\"><translation qmfile=\"2\"/></translations></content>")
            << 3u << 1 << 2u;
    }

    void tables()
    {
        QFETCH(QString, entries);
        QFETCH(uint, files);
        QFETCH(int, rows);
        QFETCH(uint, lastFileNumber);
        // The extra service entry lets the feed without a table be accepted; otherwise it would
        // have no entries.
        auto configuration = Parsed(Feed(kFeedUrl, Entry("service:a") + entries));
        configuration->ProcessItems(*iPrefs, QString());
        QCOMPARE(configuration->NumberOfQmFiles(), files);
        QCOMPARE(configuration->Translations().size(), rows);
        // Calling last() on an empty list is not allowed, so the row without translations skips
        // the comparison.
        if (rows > 0)
            QCOMPARE(configuration->Translations().last().fileNumber, lastFileNumber);
    }
};

// The menu icons, from a local server.
class tst_MenuIcons : public QObject
{
    Q_OBJECT

    QTemporaryDir iRoot;
    std::unique_ptr<NetworkAccessManager> iManager;
    std::unique_ptr<TestHttpServer> iServer;
    std::unique_ptr<IniFile> iPrefs;

    // The first argument is the position in the menu; icons of one menu need different ones, as a
    // position holds one entry. The length goes in by a second arg() call, so the address must not
    // contain a percent sign followed by a digit, such as "%2F", which would be taken for a
    // marker.
    QString Icon(const QString& aName, const QString& aUrl, int aLength)
    {
        return QStringLiteral("<entry><id>menuitem:%1:mycontent:</id><link href=\"l\"/>"
                              "<link rel=\"enclosure\" href=\"%2\" length=\"%3\"/></entry>")
            .arg(aName, aUrl)
            .arg(aLength);
    }

    // A feed that is not accepted gives a null pointer, which the tests check before use.
    // ProcessItems has to run here because RequestMenuIcons works on the menu it builds.
    std::unique_ptr<CaretakerConfiguration> Menu(const QString& aEntries)
    {
        std::unique_ptr<CaretakerConfiguration> configuration(new CaretakerConfiguration(QStringLiteral("en_GB"), QString(), nullptr));
        if (configuration->Parse(Feed(kFeedUrl, aEntries), kFeedUrl) != 0)
            return nullptr;
        configuration->ProcessItems(*iPrefs, QString());
        return configuration;
    }

    QString Path(const QString& aName) { return QDir(iRoot.path()).filePath(aName); }

    QByteArray Read(const QString& aName)
    {
        QFile file(Path(aName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    int Waiting(CaretakerConfiguration& aConfiguration)
    {
        // The requests are children of the configuration object, so those still alive are counted
        // without a list of their own.
        return aConfiguration.findChildren<ServerRequest*>().size();
    }

    // Runs the event loop until every icon request of the object is done.
    bool Finish(CaretakerConfiguration& aConfiguration)
    {
        for (int i = 0; i < 500; ++i) {
            // A finished request that is merely marked for deletion is still a child. Delivering
            // the pending deletions first keeps it from being counted as running.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (Waiting(aConfiguration) == 0)
                return true;
            // Waiting in the event loop lets the server in this process answer. 500 rounds of 10
            // ms give the requests about five seconds.
            QTest::qWait(10);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // With a proxy set in the environment the requests might not reach the local server, and
        // the counts of requests below would be wrong.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        // This class has a temporary folder of its own; that of the first class went with its
        // object, so the path has to be set again.
        SystemConfig::SetTestPath(iRoot.path());
        iPrefs.reset(new IniFile(SystemConfig::GetPrefsIniPath()));
        // This gives prefs.ini known content, which refused() later compares byte for byte.
        iPrefs->SetKeyValue(QStringLiteral("App"), QStringLiteral("Version"), QStringLiteral("4.0"));
        // Writing beyond the file size limit raises this signal, which by default ends the
        // process. Ignored, it lets the write return an error, and that is what failedWrite()
        // needs.
        std::signal(SIGXFSZ, SIG_IGN);
    }

    void init()
    {
        iManager.reset(new NetworkAccessManager(nullptr));
        iManager->SetChainedProxy(ProxyChain());
        iServer.reset(new TestHttpServer);
        QVERIFY(iServer->listen());
        // An icon on disk is not fetched again, so one left by an earlier test would suppress the
        // requests of the next. The patterns leave prefs.ini in place.
        for (const QString& name : QDir(iRoot.path()).entryList({"*.png", "*.ico"}, QDir::Files))
            QFile::remove(Path(name));
    }

    void cleanup()
    {
        iServer.reset();
        iManager.reset();
    }

    void fetched()
    {
        // 8 bytes and 60 more make the 68 that the entries for a.png and moved.png declare.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(60, 'p');
        iServer->setResponse("/icons/a.png", Response::ok(png, "image/png"));
        iServer->setResponse("/icons/zero.png", Response::ok("zero", "image/png"));
        iServer->setResponse("/icons/held.png", Response::ok("new", "image/png"));
        iServer->setResponse("/icons/missing.png", Response::withStatus(404, "gone"));
        iServer->setRedirect("/icons/moved.png", iServer->url("/icons/a.png").toEncoded(), 301);
        // The file exists before the request, with other content than the server's, so a needless
        // download would show as "new".
        QFile held(Path("held.png"));
        QVERIFY(held.open(QIODevice::WriteOnly));
        held.write("old");
        held.close();

        LogCapture log;
        log.Text();
        // Five cases in one menu: a plain icon, a declared length of 0, one already on disk, one
        // the server does not have, and one behind a redirect.
        auto configuration = Menu(Icon("1", iServer->url("/icons/a.png").toString(), 68)
                                  + Icon("2", iServer->url("/icons/zero.png").toString(), 0)
                                  + Icon("3", iServer->url("/icons/held.png").toString(), 3)
                                  + Icon("4", iServer->url("/icons/missing.png").toString(), 4)
                                  + Icon("5", iServer->url("/icons/moved.png").toString(), 68));
        QVERIFY(configuration);
        configuration->RequestMenuIcons(iManager.get());
        QVERIFY(Finish(*configuration));

        QCOMPARE(Read("a.png"), png);
        // The redirected icon is stored under the name from the feed, not under that of the
        // address it led to.
        QCOMPARE(Read("moved.png"), png);
        QCOMPARE(Read("zero.png"), QByteArray("<missing>"));
        QCOMPARE(Read("held.png"), QByteArray("old"));
        QCOMPARE(Read("missing.png"), QByteArray("<missing>"));
        QStringList paths;
        for (const auto& request : iServer->requests()) {
            paths << QString::fromLatin1(request.path);
            QCOMPARE(request.header("accept"), QByteArray("image/*"));
        }
        // The requests run side by side, so their order is not fixed and has to be sorted out
        // before comparing.
        paths.sort();
        // a.png appears twice, once for its own entry and once as the target of the redirect. The
        // icon of length 0 and the one on disk were not asked for.
        QCOMPARE(paths, (QStringList{"/icons/a.png", "/icons/a.png", "/icons/missing.png", "/icons/moved.png"}));
        QVERIFY(log.Text().contains(QStringLiteral("|Warning|CaretakerConfiguration::onRequestDone|icon %1 not downloaded").arg(Path("missing.png"))));

        // Once on disk, an icon is not fetched again; a failed one is.
        iServer->clearRequests();
        configuration->RequestMenuIcons(iManager.get());
        QVERIFY(Finish(*configuration));
        // Of the five entries just the failed one is tried again; the icon of length 0 is still
        // passed over.
        QCOMPARE(iServer->requests().size(), 1);
        QCOMPARE(iServer->requests().at(0).path, QByteArray("/icons/missing.png"));
    }

    // Addresses and names from the feed: only http and https are fetched,
    // and the program's own files are never written.
    void refused()
    {
        // The content is kept as bytes, so that any change to the file is noticed, not just one to
        // the Version key.
        const QByteArray prefsBefore = Read("prefs.ini");
        iServer->setResponse("/x/prefs.ini", Response::ok("[App]\nVersion=evil\n"));
        iServer->setResponse("/x/PREFS.INI", Response::ok("[App]\nVersion=evil\n"));
        LogCapture log;
        log.Text();
        // Two addresses have a scheme that is not fetched. The other three are plain http, but
        // their last part names prefs.ini, the same name in capitals, or the parent folder.
        auto configuration = Menu(Icon("1", QStringLiteral("file:///etc/hostname"), 10) + Icon("2", QStringLiteral("qrc:/x/y.png"), 10)
                                  + Icon("3", iServer->url("/x/prefs.ini").toString(), 10)
                                  + Icon("4", iServer->url("/x/PREFS.INI").toString(), 10)
                                  + Icon("5", iServer->url("/x/..").toString(), 10));
        QVERIFY(configuration);
        configuration->RequestMenuIcons(iManager.get());
        QVERIFY(Finish(*configuration));
        // The refusal comes before the network: a download that was merely not stored would still
        // have reached the server.
        QCOMPARE(iServer->requests().size(), 0);
        QCOMPARE(Read("prefs.ini"), prefsBefore);
        QVERIFY(!QFile::exists(Path("hostname")));
        const QString text = log.Text();
        // One warning for each of the five entries, so a refused icon does not keep the later ones
        // from being examined.
        QCOMPARE(text.count(QStringLiteral("|Warning|CaretakerConfiguration::RequestMenuIcons|icon of menuitem:")), 5);
    }

    // A write that fails leaves no icon (so it is fetched again), never a
    // cut one.
    void failedWrite()
    {
        Response big = Response::ok(QByteArray(64 * 1024, 'b'), "image/png");
        big.delayMs = 200; // answered once the limit is in place
        iServer->setResponse("/icons/big.png", big);
        auto configuration = Menu(Icon("1", iServer->url("/icons/big.png").toString(), 65536));
        QVERIFY(configuration);
        struct rlimit before;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        configuration->RequestMenuIcons(iManager.get());
        // The limit may be lowered only once the request is out, so that it is in force when the
        // answer is written.
        QVERIFY(iServer->waitForRequests(1));
        struct rlimit small = before;
        // Only the soft limit is changed. The hard one stays, so the old value can be restored
        // without special rights.
        small.rlim_cur = 1000; // larger files cannot be written
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool finished = Finish(*configuration);
        // The limit belongs to the whole process. It is restored before the result is checked,
        // because a failing QVERIFY leaves the function at once and later writes would still be
        // limited.
        setrlimit(RLIMIT_FSIZE, &before);
        QVERIFY(finished);
        QCOMPARE(Read("big.png"), QByteArray("<missing>"));
        // The pattern and the hidden files also cover a temporary file with a longer name, so a
        // partial download left beside the icon would be found.
        QCOMPARE(QDir(iRoot.path()).entryList({"big.png*"}, QDir::Files | QDir::Hidden), QStringList());

        // With the limit lifted the same object asks again and stores all 65,536 bytes, so the
        // failure left no mark that blocks a second attempt.
        configuration->RequestMenuIcons(iManager.get());
        QVERIFY(Finish(*configuration));
        QCOMPARE(Read("big.png").size(), 64 * 1024);
    }

    // A rebuild while icons are on their way forgets them: their answers
    // write nothing.
    void rebuildForgetsRunningRequests()
    {
        Response slow = Response::ok("icon", "image/png");
        slow.delayMs = 300;
        iServer->setResponse("/icons/slow.png", slow);
        auto configuration = Menu(Icon("1", iServer->url("/icons/slow.png").toString(), 4));
        QVERIFY(configuration);
        configuration->RequestMenuIcons(iManager.get());
        // The request has to have arrived before the rebuild; otherwise there would be nothing on
        // its way to forget.
        QVERIFY(iServer->waitForRequests(1));
        // Rebuilding the menu is enough to drop the running request; the icon's entry itself is in
        // the new menu again.
        configuration->ProcessItems(*iPrefs, QString());
        QVERIFY(Finish(*configuration));
        QCOMPARE(Read("slow.png"), QByteArray("<missing>"));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        // Each class lives in its own block, so the first one's temporary folder and prefs are
        // gone before the second sets its path.
        tst_CaretakerConfiguration test;
        // The results are combined bit by bit, so a failure in the first class is not overwritten
        // when the second passes.
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        tst_MenuIcons test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_CaretakerConfiguration.moc"
