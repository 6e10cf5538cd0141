// The configuration feed the application folder ships: it names no host,
// it is read at a first start that has no feed address (and so no network
// to ask), and the countries and menu entries it carries are what the
// first-run dialog and the tray show.
#include "MainWindowFixture.h"

#include "CaretakerConfiguration.h"
#include "DefaultSettingsDialog.h"
#include "LogCapture.h"
#include "SystemTrayIcon.h"

#include <QComboBox>
#include <QMenu>
#include <QXmlStreamReader>

namespace {
// QStringLiteral joins its pieces at compile time, so RD_BUNDLE_DIR has to expand to a plain
// string literal. Both tests take their files from this folder.
const QString kShippedFolder = QStringLiteral(RD_BUNDLE_DIR "/Contents/Resources");

// A file that cannot be opened and an empty file both come back as an empty array, which is why
// namesNoHost checks for emptiness before it parses.
QByteArray Read(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The first test reads the shipped feed as plain XML; the second copies it into a fixture's
// resources and lets the main window start from it.
class tst_DefaultFeed : public QObject
{
    Q_OBJECT

private slots:
    void namesNoHost();
    void firstStartWithoutFeedAddress();
};

void tst_DefaultFeed::namesNoHost()
{
    const QByteArray feed = Read(kShippedFolder + QStringLiteral("/Configuration.xml"));
    QVERIFY(!feed.isEmpty());
    QXmlStreamReader reader(feed);
    QStringList addresses;
    // Starts as a text no feed would carry, so a feed without an id element fails the comparison
    // below instead of passing as one with an empty id.
    QString id = QStringLiteral("<none>");
    QStringList path;
    while (!reader.atEnd()) {
        reader.readNext();
        // The list mirrors the elements open at the moment: a start element adds its name and its
        // end element takes it off again.
        if (reader.isEndElement())
            path.removeLast();
        if (!reader.isStartElement())
            continue;
        path << reader.name().toString();
        // Matches the id directly under the root; an entry's id has the path feed, entry, id and
        // is passed over. readElementText moves on to the closing tag, so the loop does not meet
        // that end element and the name has to come off the list here.
        if (path == QStringList({QStringLiteral("feed"), QStringLiteral("id")}))
            id = reader.readElementText(), path.removeLast();
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
            if (attribute.name() == QLatin1String("href") || attribute.name() == QLatin1String("url"))
                addresses << attribute.value().toString();
        }
    }
    // atEnd is also true after a parse error, so a damaged feed would leave the loop early with
    // part of its addresses. This check keeps that from passing.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    // Accepted only while no feed address is configured.
    QCOMPARE(id, QString());
    for (const QString& address : addresses)
        QVERIFY2(QUrl(address).host().isEmpty() && !address.contains(QLatin1String("//")), qPrintable(address));
}

void tst_DefaultFeed::firstStartWithoutFeedAddress()
{
    MainWindowFixture fixture;
    // QFile::copy does not create folders, so this one has to exist before the two files are
    // copied into it.
    const QString resources = fixture.iFolder.filePath(QStringLiteral("Resources"));
    QVERIFY(QDir().mkpath(resources));
    for (const char* name : {"Configuration.xml", "application.ini"})
        QVERIFY(QFile::copy(kShippedFolder + QLatin1Char('/') + QLatin1String(name), resources + QLatin1Char('/') + QLatin1String(name)));
    // A first start: no preferences, no feed of the user's.
    QVERIFY(QFile::remove(SystemConfig::GetPrefsIniPath()));
    // With no user feed here, the one compared after ReadPreferences must have been put there by
    // that call.
    QVERIFY(!QFileInfo::exists(SystemConfig::GetConfigurationFileName()));

    // Set up ahead of ReadPreferences, so the messages looked for at the end can come from the
    // reading of the preferences as well as from the start.
    LogCapture log;
    fixture.Manager().ReadPreferences();
    // Compared byte for byte: the user's feed has to be an unchanged copy of the one in the
    // resources folder.
    QCOMPARE(Read(SystemConfig::GetConfigurationFileName()), Read(resources + QStringLiteral("/Configuration.xml")));
    QString feedUrl;
    QVERIFY(!fixture.Manager().Preferences().GetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), feedUrl)
            || feedUrl.isEmpty());
    // The internet test asks a closed local port, never a public site.
    IniFile(SystemConfig::GetPrefsIniPath())
        .SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), QStringLiteral("http://127.0.0.1:9/"));

    // The start comes after InternetTestUrl is in the preferences file, so the local address is in
    // place by then.
    fixture.window->onStart();
    CaretakerConfiguration* configuration = fixture.Manager().Configuration();
    QVERIFY(configuration);
    QVERIFY(configuration->IsDefaultConfFile());
    QStringList menu;
    for (const ConfigurationItem& item : configuration->MenuItems())
        menu << item.id;
    // Compares the whole list, so an added, missing or reordered menu entry fails.
    QCOMPARE(menu, QStringList({QStringLiteral("menuitem:1:myvorlix:"), QStringLiteral("menuitem:2:mycontent:")}));

    // The locales it carries, offered in the first-run dialog.
    QTRY_VERIFY(qobject_cast<DefaultSettingsDialog*>(fixture.window->CurrentDialog()));
    auto* combo = fixture.window->CurrentDialog()->findChild<QComboBox*>(QStringLiteral("comboBoxLocales"));
    QVERIFY(combo);
    QStringList countries;
    // Joins the visible text and the stored locale of each row, as in "Ireland (English)=en_IE",
    // so one comparison covers wording, data, order and number of rows.
    for (int i = 0; i < combo->count(); ++i)
        countries << combo->itemText(i) + QLatin1Char('=') + combo->itemData(i).toString();
    QCOMPARE(countries, QStringList({QStringLiteral("United Kingdom (English)=en_GB"),
                                     QStringLiteral("United States (English)=en_US"),
                                     QStringLiteral("Australia (English)=en_AU"), QStringLiteral("Canada (English)=en_CA"),
                                     QStringLiteral("Ireland (English)=en_IE"),
                                     QStringLiteral("New Zealand (English)=en_NZ")}));
    // findData gives -1 for a value that is not in the box, so the locale the manager starts with
    // has to be one of those offered.
    QVERIFY2(combo->findData(fixture.Manager().Locale()) >= 0, qPrintable(fixture.Manager().Locale()));

    // The tray's community entry carries the feed's title.
    QVERIFY(fixture.window->TrayIcon());
    // Looks through the whole context menu, so the test does not depend on where the entry stands.
    bool titled = false;
    for (QAction* action : fixture.window->TrayIcon()->contextMenu()->actions())
        titled = titled || action->text() == QLatin1String("Manage community content");
    QVERIFY(titled);

    const QString text = log.Text();
    QVERIFY2(!text.contains(QLatin1String("Failed to read backup resource file")), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("configuration feed failed")), qPrintable(text));
}

QTEST_MAIN(tst_DefaultFeed)
#include "tst_DefaultFeed.moc"
