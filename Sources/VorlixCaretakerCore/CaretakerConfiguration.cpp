/*
 * Turns the configuration feed into items, menu entries, country and translation tables,
 * preference values and menu icon files. Parse() comes first: it checks that the feed belongs to
 * the requested address and fills iItems, which the later steps read. ProcessItems() then builds
 * the tables and the menu for the current locale, ResetLocaleAndMenuItems() rebuilds just the menu
 * for another locale, and UpdateServices() writes the service links to the preferences.
 * RequestMenuIcons() works on the menu built by then, and its answers come back through
 * onRequestDone(). Parse() empties the menu and the tables, so they have to be built again after
 * it.
 */
#include "CaretakerConfiguration.h"

#include "BoundedXmlReader.h"
#include "DownloadPolicy.h"
#include "IniFile.h"
#include "Log.h"
#include "NetLog.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "XmlText.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>
#include <QVector>
#include <QXmlStreamReader>

const char* const gHttps = "https";
const char* const gHttp = "http";

namespace
{
const QString kApp = QStringLiteral("App");
const QString kNewItemsPage = QStringLiteral("NewItemsPage");
const QString kDizidovDevicePage = QStringLiteral("DizidovDevicePage");
// Both prefixes end in the colon, so that the device entries "serviceda:" and "menuitemda:" do not
// match them.
const QString kServicePrefix = QStringLiteral("service:");
const QString kMenuPrefix = QStringLiteral("menuitem:");

// Text and attribute values written back into the content text: the reader
// resolved the feed's escapes, so they are escaped again.
QString Escaped(QStringView aText)
{
    QString out;
    out.reserve(aText.size());
    for (const QChar c : aText) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        // Quotes are escaped too, because ReadContent() puts attribute values between double
        // quotes; a bare quote in a value would end the attribute early.
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c; break;
        }
    }
    return out;
}

// An unsigned decimal attribute; aAbsent when the attribute is missing, 0
// when it is not a number.
quint32 UnsignedAttribute(const QXmlStreamAttributes& aAttributes, const QString& aName, quint32 aAbsent)
{
    if (!aAttributes.hasAttribute(aName))
        return aAbsent;
    bool ok = false;
    const quint32 value = aAttributes.value(aName).toUInt(&ok);
    return ok ? value : 0;
}
} // namespace

// aLocale picks the menu entries in ProcessItems() until ResetLocaleAndMenuItems() sets another.
// The bounds are handed to the reader of the whole feed in Parse(); the readers of the tables
// inside an entry's content are built without them.
CaretakerConfiguration::CaretakerConfiguration(const QString& aLocale, const QString& aApplicationVersion,
                                               QObject* aParent, const DocumentBounds::Limits& aBounds)
    : QObject(aParent)
    , iLocale(aLocale)
    , iApplicationVersion(aApplicationVersion)
    , iBounds(aBounds)
{
}

CaretakerConfiguration::~CaretakerConfiguration() = default;

// Ends every name with a slash, the last one too: feed and entry give "feed/entry/", the form
// Parse() compares its own path with. An empty list gives an empty string.
QString CaretakerConfiguration::GetPath(const QStringList& aPath)
{
    QString path;
    for (const QString& name : aPath)
        path += name + QLatin1Char('/');
    return path;
}

// --- reading the feed -------------------------------------------------------------------

QString CaretakerConfiguration::ReadText(QXmlStreamReader& aReader, Token& aFollowing)
{
    // Exactly one token is read beyond the start tag, and aFollowing tells the caller its kind.
    // When it is not text, it has been read but not handled, and Parse() must process it before
    // reading on; otherwise an end tag would be lost and the path of open elements would be wrong
    // from there.
    aReader.readNext();
    switch (aReader.tokenType()) {
    case QXmlStreamReader::Characters:
    case QXmlStreamReader::Comment:
    case QXmlStreamReader::EntityReference:
        aFollowing = Token::Text;
        return aReader.text().toString();
    case QXmlStreamReader::StartElement:
        // Not text: the element is read as what it is, so that the path of
        // open elements stays right.
        aFollowing = Token::Start;
        return QString();
    case QXmlStreamReader::EndElement:
        // An empty element such as <title></title> comes here: the value is empty and the end tag
        // is still to be handled.
        aFollowing = Token::End;
        return QString();
    default:
        aFollowing = Token::Other;
        return QString();
    }
}

// Writes the markup below the content element out again as text with a single root, so that
// ReadTranslations() and ReadCountries() can later parse it as a document of its own. It returns
// with the reader standing on the content's own end tag, which Parse() still has to handle. After
// a read error the text is cut short, but Parse() sees the same error and gives up with 3.
QString CaretakerConfiguration::ReadContent(QXmlStreamReader& aReader)
{
    // The names of the elements open inside the content, for their end tags.
    QStringList open;
    QString text = QStringLiteral("<content>");
    int depth = 0;
    while (!aReader.atEnd()) {
        aReader.readNext();
        if (aReader.hasError())
            break;
        if (aReader.isStartElement()) {
            const QString name = aReader.name().toString();
            open << name;
            text += QLatin1Char('<') + name;
            const QXmlStreamAttributes attributes = aReader.attributes();
            for (const QXmlStreamAttribute& attribute : attributes) {
                // The reader takes attribute names XML does not; the
                // content text must read as XML again.
                if (!XmlText::IsName(attribute.name(), true))
                    continue;
                text += QLatin1Char(' ');
                text += attribute.name();
                text += QLatin1String("=\"");
                text += Escaped(attribute.value());
                text += QLatin1Char('"');
            }
            text += QLatin1Char('>');
            ++depth;
        } else if (aReader.isEndElement()) {
            // An end tag at depth 0 closes the content element itself; its text is added after the
            // loop.
            if (depth == 0)
                break;
            // The names come off in reverse order of opening, so the written tags nest as they did
            // in the feed. depth equals the size of open, so takeLast() has a name to take here.
            text += QLatin1String("</") + open.takeLast() + QLatin1Char('>');
            --depth;
        } else {
            text += Escaped(aReader.text());
        }
    }
    text += QLatin1String("</content>");
    return text;
}

// Compares the feed's id with the requested address in up to three forms, ignoring case: as
// requested, with https changed to http, and then also without "cdn.". A feed that names itself by
// its plain http address is thus accepted when it was fetched over https or from the cdn host.
bool CaretakerConfiguration::FeedIdMatches(const QString& aFeedId, const QString& aRequestedUrl)
{
    QString working = aRequestedUrl;
    if (aFeedId.compare(working, Qt::CaseInsensitive) == 0)
        return true;
    QUrl url(working, QUrl::TolerantMode);
    if (url.scheme().compare(QLatin1String(gHttps), Qt::CaseInsensitive) == 0) {
        url.setScheme(QLatin1String(gHttp));
        working = url.toString();
        RD_TRACE_AS("CaretakerConfiguration::Parse",
                    QStringLiteral("Changing scheme URL %1, base URL %2, to http").arg(aRequestedUrl, working));
    }
    if (aFeedId.compare(working, Qt::CaseInsensitive) == 0)
        return true;
    if (working.contains(QLatin1String("cdn."), Qt::CaseInsensitive)) {
        QString nonCdn = working;
        // Takes out every "cdn." in the address, not just one at the start of the host name.
        nonCdn.remove(QLatin1String("cdn."), Qt::CaseInsensitive);
        if (aFeedId.compare(nonCdn, Qt::CaseInsensitive) == 0)
            return true;
        RD_WARNING_AS("CaretakerConfiguration::Parse",
                      QStringLiteral("Invalid Configuration feed, Configuration URL %1, base URL %2, the non Cdn url is %3")
                          .arg(aFeedId, working, nonCdn));
        return false;
    }
    RD_WARNING_AS("CaretakerConfiguration::Parse",
                  QStringLiteral("Invalid Configuration feed, Configuration URL %1, base URL %2").arg(aFeedId, working));
    return false;
}

// Entries for a device go to a list of their own, so lookups and menus, which read iItems, do not
// meet them. They take effect through ApplyDeviceOverrides().
void CaretakerConfiguration::StoreEntry()
{
    if (iCurrent.id.startsWith(QLatin1String("serviceda:")) || iCurrent.id.startsWith(QLatin1String("menuitemda:"))) {
        RD_TRACE(QStringLiteral("The DA specific configuration item is: %1").arg(iCurrent.id));
        iVariants << iCurrent;
    } else {
        iItems << iCurrent;
    }
}

// Puts the link of a device entry into the ordinary entry it belongs to; title, content and icon
// stay those of the ordinary entry. Just the three ids tested here can be overridden. It runs
// after the whole feed is read, so the order of the two entries in the feed does not matter.
void CaretakerConfiguration::ApplyDeviceOverrides()
{
    for (ConfigurationItem& item : iItems) {
        if (item.id != kServicePrefix + kNewItemsPage && item.id != kServicePrefix + kDizidovDevicePage
            && item.id != QLatin1String("menuitem:1:myvorlix:"))
            continue;
        for (const ConfigurationItem& variant : qAsConst(iVariants)) {
            QString id = variant.id;
            // For example "serviceda:NewItemsPage" becomes "service:NewItemsPage", and
            // "menuitemda:1:myvorlix:" becomes "menuitem:1:myvorlix:". The first variant that
            // matches wins.
            id.replace(QLatin1String("da:"), QLatin1String(":"));
            if (id == item.id) {
                item.link = variant.link;
                break;
            }
        }
    }
}

// Returns 0 for a usable feed, 1 when the input ended without a matching feed id or without an
// ordinary entry, 2 when the feed id belongs to another address, and 3 on a read error. Entries
// read before a 2 or 3 stay in iItems, so the result has to be checked before they are used.
int CaretakerConfiguration::Parse(const QByteArray& aFeed, const QString& aRequestedUrl)
{
    RD_TRACE(QStringLiteral("Enter."));
    iItems.clear();
    iMenuItems.clear();
    iCountries.clear();
    iTranslations.clear();
    iIconRequests.clear();
    iVariants.clear();
    iCurrent.Clear();

    // Set when feed/id matches; a feed that has no id at all ends with 1 instead of 2.
    bool validated = false;
    // The path of open elements as the feed-format table writes it
    // ("feed/entry/title/"), kept up to date per element: a deep feed costs
    // no more than its length.
    QString where;
    QVector<int> outer; // the length of where before each open element
    BoundedXmlReader reader(aFeed, iBounds);
    // A handler that read one token too far leaves it to the loop.
    bool pending = false;
    for (;;) {
        if (!pending)
            reader.readNext();
        pending = false;
        if (reader.hasError() || reader.tokenType() == QXmlStreamReader::Invalid) {
            RD_WARNING(QStringLiteral("Parse Error %1").arg(reader.errorString()));
            return 3;
        }
        if (reader.tokenType() == QXmlStreamReader::EndDocument)
            break;

        if (reader.isStartElement()) {
            // The length is saved before the name is added, so the end tag can cut the path back.
            // Inside "feed/entry/" (11 characters) a title start tag saves 11 and makes
            // "feed/entry/title/"; its end tag truncates to 11 again.
            outer << where.size();
            where += reader.name();
            where += QLatin1Char('/');
            // Token::None: the handler read nothing beyond the start tag.
            Token following = Token::None;
            if (where == QLatin1String("feed/title/")) {
                const QString title = ReadText(reader, following);
                iDefaultFeed = title.contains(QLatin1String("Default CF"), Qt::CaseInsensitive);
                RD_TRACE(QStringLiteral("Default CF - %1").arg(iDefaultFeed ? 1 : 0));
            } else if (where == QLatin1String("feed/id/")) {
                const QString feedId = ReadText(reader, following);
                if (!FeedIdMatches(feedId, aRequestedUrl))
                    return 2;
                validated = true;
            } else if (where == QLatin1String("feed/entry/")) {
                // Starts each entry empty, so that an element missing from it does not keep the
                // value of the entry before.
                iCurrent.Clear();
            } else if (where == QLatin1String("feed/entry/title/")) {
                iCurrent.title = ReadText(reader, following);
            } else if (where == QLatin1String("feed/entry/id/")) {
                iCurrent.id = ReadText(reader, following);
            } else if (where == QLatin1String("feed/entry/updated/")) {
                iCurrent.updated = ReadText(reader, following);
            } else if (where == QLatin1String("feed/entry/content/")) {
                iCurrent.content = ReadContent(reader);
                // ReadContent() has already read the content's end tag. Any value but None and
                // Text makes the loop handle that token instead of skipping it, which would leave
                // "content/" in the path.
                following = Token::Other;
            } else if (where == QLatin1String("feed/entry/link/")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                const QString href = attributes.value(QLatin1String("href")).toString();
                // A link without rel is the target of the item, and one with rel="enclosure"
                // describes its icon file. Links with another rel are ignored.
                if (!attributes.hasAttribute(QLatin1String("rel"))) {
                    iCurrent.link = href;
                } else if (attributes.value(QLatin1String("rel")) == QLatin1String("enclosure")) {
                    iCurrent.enclosureUrl = href;
                    iCurrent.enclosureType = attributes.value(QLatin1String("type")).toString();
                    bool ok = false;
                    const int length = attributes.value(QLatin1String("length")).toInt(&ok);
                    // A missing or unreadable length becomes 0, which RequestMenuIcons() takes as
                    // an item without an icon.
                    iCurrent.enclosureLength = ok ? length : 0;
                }
            }
            // Text was taken; any other token read ahead (an element of its
            // own, the end tag of an empty element or of the content, the
            // end of the input) is handled as the loop's next token.
            pending = following != Token::None && following != Token::Text;
            continue;
        }

        if (reader.isEndElement()) {
            // The test has to come before the truncation below, while the path still names the
            // element that is closing.
            if (where == QLatin1String("feed/entry/"))
                StoreEntry();
            if (!outer.isEmpty())
                where.truncate(outer.takeLast());
        }
    }

    // An entry list made up of device variants alone is not enough, as iItems is then empty.
    if (validated && !iItems.isEmpty()) {
        ApplyDeviceOverrides();
        return 0;
    }
    return 1;
}

// --- lookups ----------------------------------------------------------------------------

ConfigurationItem CaretakerConfiguration::GetItem(const QString& aId) const
{
    // Ids are compared exactly, case included. The first match wins, and an unknown id gives a
    // default-constructed item.
    for (const ConfigurationItem& item : iItems) {
        if (item.id == aId)
            return item;
    }
    return ConfigurationItem();
}

ConfigurationItem CaretakerConfiguration::GetService(const QString& aName) const
{
    return GetItem(kServicePrefix + aName);
}

// Searches the menu chosen for the locale, not the whole feed, so it finds nothing between Parse()
// and the building of the menu. The colons around the name make it match a whole part of the id:
// "myvorlix" is found in "menuitem:1:myvorlix:en_GB".
ConfigurationItem CaretakerConfiguration::GetMenuItem(const QString& aName) const
{
    const QString needle = QStringLiteral(":%1:").arg(aName);
    for (const ConfigurationItem& item : iMenuItems) {
        if (item.id.startsWith(kMenuPrefix) && item.id.contains(needle))
            return item;
    }
    return ConfigurationItem();
}

// Reads the rows ProcessItems() collected. A table whose single row is en_GB answers for every
// locale. Without rows the result is a fixed text and not a code, and with rows but no match it is
// empty.
QString CaretakerConfiguration::GetCountry(const QString& aLocale) const
{
    if (iCountries.size() == 1 && iCountries.first().locale == QLatin1String("en_GB"))
        return iCountries.first().code;
    if (iCountries.isEmpty())
        return QStringLiteral("No countries set");
    for (const Country& country : iCountries) {
        if (country.locale == aLocale)
            return country.code;
    }
    return QString();
}

// --- services, menus and tables ----------------------------------------------------------

void CaretakerConfiguration::UpdateServices(IniFile& aPreferences, const QString& aMUID)
{
    RD_INFO(QStringLiteral("MUID is %1").arg(aMUID));
    QString chosenAddress;
    QString chosenKey;
    bool muidMatch = false;
    for (const ConfigurationItem& item : qAsConst(iItems)) {
        if (!item.id.startsWith(kServicePrefix))
            continue;
        const QString name = item.id.mid(kServicePrefix.size());
        if (name.isEmpty()) {
            RD_WARNING(QStringLiteral("a service entry without a name is left out"));
            continue;
        }
        if (!name.startsWith(kNewItemsPage, Qt::CaseInsensitive)) {
            aPreferences.SetKeyValue(kApp, name, item.link);
            continue;
        }
        // An id of the form "service:NewItemsPage:AB" applies to MUIDs that begin with AB. The
        // colon is then at index 12, the key is the 12 characters before it and the prefix is
        // "AB".
        const int colon = name.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            // The entry without a prefix is the fallback: it may not replace a MUID match found
            // earlier in the feed, while a later match does replace it. Among several matching
            // prefixes the last one wins.
            if (!muidMatch) {
                chosenKey = name;
                chosenAddress = item.link;
            }
            continue;
        }
        const QString prefix = name.mid(colon + 1);
        if (aMUID.startsWith(prefix, Qt::CaseInsensitive)) {
            chosenKey = name.left(colon);
            chosenAddress = item.link;
            muidMatch = true;
        }
    }
    // With no entry or an empty link nothing is written, so the stored value is left alone.
    if (!chosenKey.isEmpty() && !chosenAddress.isEmpty())
        aPreferences.SetKeyValue(kApp, chosenKey, chosenAddress);
}

// Appends one row per translation element and does not clear the list; ProcessItems() does that
// beforehand. After a read error the rows read so far are kept.
void CaretakerConfiguration::ReadTranslations(const QString& aContent)
{
    BoundedXmlReader reader(aContent);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            return;
        if (!reader.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == QLatin1String("translation")) {
            Translation row;
            row.locale = attributes.value(QLatin1String("locale")).toString();
            row.url = attributes.value(QLatin1String("url")).toString();
            row.version = attributes.value(QLatin1String("version")).toString();
            row.fileNumber = UnsignedAttribute(attributes, QStringLiteral("qmfile"), 0);
            // The address is filled in last: a percent sequence in it could be taken for a place
            // marker by a later arg().
            RD_TRACE(QStringLiteral("locale %1 version %2 qmfile %3 url %4")
                         .arg(row.locale, row.version)
                         .arg(row.fileNumber)
                         .arg(NetLog::Url(row.url)));
            iTranslations << row;
        } else if (reader.name() == QLatin1String("translations")) {
            // The count of files per locale is 1 when the element does not give one.
            iNumberOfQmFiles = UnsignedAttribute(attributes, QStringLiteral("qmfiles"), 1);
        }
    }
}

void CaretakerConfiguration::ReadCountries(const QString& aContent)
{
    BoundedXmlReader reader(aContent);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            return;
        if (!reader.isStartElement() || reader.name() != QLatin1String("country"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        Country row;
        row.locale = attributes.value(QLatin1String("locale")).toString();
        row.code = attributes.value(QLatin1String("code")).toString();
        row.name = attributes.value(QLatin1String("name")).toString();
        row.language = attributes.value(QLatin1String("language")).toString();
        iCountries << row;
    }
}

// Builds the tables and the menu from iItems, with one menu entry per position. An entry for the
// locale or for the MUID replaces what holds its position, so the later of these in the feed wins;
// an entry with an empty last part just fills a free position.
void CaretakerConfiguration::ProcessItems(IniFile& aPreferences, const QString& aMUID)
{
    RD_DEBUG(QStringLiteral("MUID is %1, language version attribute is %2").arg(aMUID, QStringLiteral("version")));
    iMenuItems.clear();
    iCountries.clear();
    iTranslations.clear();
    iIconRequests.clear();

    for (const ConfigurationItem& entry : qAsConst(iItems)) {
        if (entry.id == QLatin1String("table:translations")) {
            ReadTranslations(entry.content);
            continue;
        }
        if (entry.id == QLatin1String("table:locale")) {
            ReadCountries(entry.content);
            continue;
        }
        if (!entry.id.startsWith(kMenuPrefix))
            continue;

        // "menuitem:1:myvorlix:en_GB" gives menuitem, 1, myvorlix and en_GB; an id that ends in a
        // colon also has four parts, the last one empty. Fewer than four are skipped, because
        // at(3) below would be out of range; parts beyond the fourth are ignored.
        const QStringList parts = entry.id.split(QLatin1Char(':'));
        if (parts.size() != 4) {
            RD_WARNING(QStringLiteral("the menu id does not have the correct number of parts %1").arg(parts.size()));
            if (parts.size() < 4)
                continue;
        }
        const QString position = parts.at(1);
        const QString postfix = parts.at(3);
        const QString positionPrefix = QStringLiteral("%1%2:").arg(kMenuPrefix, position);
        // slot is the index of the entry already chosen for this position, or the size of the list
        // when there is none. The closing colon in positionPrefix keeps position 1 apart from 10.
        int slot = iMenuItems.size();
        for (int i = 0; i < iMenuItems.size(); ++i) {
            if (iMenuItems.at(i).id.startsWith(positionPrefix)) {
                slot = i;
                break;
            }
        }
        RD_DEBUG(QStringLiteral("checking id %1 contains locale %2").arg(entry.id, iLocale));

        ConfigurationItem item = entry;
        if (postfix == iLocale) {
            // The new entry goes to the end of the list, not into the place of the one removed.
            if (slot < iMenuItems.size())
                iMenuItems.removeAt(slot);
            iMenuItems << item;
            RD_DEBUG(QStringLiteral("postfix is %1, locale is %2").arg(postfix, iLocale));
            QString link = item.link;
            // The first menu position only: "menuitem:10" and later are
            // other positions.
            if (position == QLatin1String("1")) {
                // Just the copy for the preferences is made lower case; the menu item keeps its
                // link as the feed wrote it. UpdateServices() writes the NewItemsPage key as well.
                link = link.toLower();
                aPreferences.SetKeyValue(kApp, kNewItemsPage, link);
                aPreferences.SetKeyValue(kApp, kDizidovDevicePage, link);
            }
            RD_DEBUG(QStringLiteral("link is %1").arg(link));
        } else if (!aMUID.isEmpty() && !postfix.isEmpty() && aMUID.startsWith(postfix, Qt::CaseInsensitive)) {
            if (slot < iMenuItems.size())
                iMenuItems.removeAt(slot);
            iMenuItems << item;
            RD_DEBUG(QStringLiteral("link is %1").arg(item.link));
        } else if (postfix.isEmpty() && slot == iMenuItems.size()) {
            iMenuItems << item;
            RD_DEBUG(QStringLiteral("link is %1").arg(item.link));
        }
    }
}

// Rebuilds the menu for a new locale without parsing the feed again; the country and translation
// tables are kept. The MUID plays no part here: an entry is taken when its last part is empty or
// equals the locale. The loop counts on feed order, with general entries before localised ones and
// myvorlix before mycontent.
void CaretakerConfiguration::ResetLocaleAndMenuItems(IniFile& aPreferences, const QString& aLocale)
{
    RD_DEBUG(QStringLiteral("locale is %1").arg(aLocale));
    iLocale = aLocale;
    iMenuItems.clear();

    for (const ConfigurationItem& entry : qAsConst(iItems)) {
        if (!entry.id.startsWith(kMenuPrefix))
            continue;
        const QStringList parts = entry.id.split(QLatin1Char(':'));
        RD_DEBUG(QStringLiteral("the item id is %1").arg(entry.id));
        if (parts.size() != 4) {
            RD_WARNING(QStringLiteral("the menu id does not have the correct number of parts %1").arg(parts.size()));
            continue;
        }
        const QString type = parts.at(2);
        const QString postfix = parts.at(3);
        RD_DEBUG(QStringLiteral("the menu type is %1, cf locale %2, looking for %3").arg(type, postfix, iLocale));
        ConfigurationItem item = entry;
        if (type == QLatin1String("myvorlix")) {
            if (postfix != iLocale) {
                if (postfix.isEmpty()) {
                    iMenuItems << item;
                    RD_DEBUG(QStringLiteral("adding link %1").arg(item.link));
                }
                continue;
            }
            // A single entry held at this point is taken for the general myvorlix one, which the
            // localised one replaces.
            if (iMenuItems.size() == 1)
                iMenuItems.clear();
            item.link = item.link.toLower();
            iMenuItems << item;
            RD_DEBUG(QStringLiteral("adding link %1").arg(item.link));
            // The preferences change just for a localised myvorlix entry; a general one is added
            // to the menu without touching them.
            aPreferences.SetKeyValue(kApp, kNewItemsPage, item.link);
            aPreferences.SetKeyValue(kApp, kDizidovDevicePage, item.link);
        } else if (type == QLatin1String("mycontent")) {
            if (postfix != iLocale) {
                if (postfix.isEmpty()) {
                    iMenuItems << item;
                    RD_DEBUG(QStringLiteral("adding link %1 for pcmi").arg(item.link));
                }
                continue;
            }
            if (!iMenuItems.isEmpty() && iMenuItems.last().id.contains(QLatin1String("mycontent")))
                iMenuItems.removeLast();
            iMenuItems << item;
            RD_DEBUG(QStringLiteral("adding link %1 for pcmi").arg(item.link));
            // The localised mycontent entry completes the menu, so entries after it are not looked
            // at.
            break;
        } else {
            RD_WARNING(QStringLiteral("Unsupported menu type %1").arg(entry.id));
        }
    }

    if (Log::IsOn(LoggerDefs::Trace)) {
        for (const ConfigurationItem& item : qAsConst(iMenuItems))
            RD_TRACE(QStringLiteral("menu id is %1").arg(item.id));
    }
}

// --- menu icons ------------------------------------------------------------------------

void CaretakerConfiguration::RequestMenuIcons(NetworkAccessManager* aManager)
{
    // Forgets the requests still running from an earlier call. When one of them answers,
    // onRequestDone() finds no id for it, writes nothing and deletes it.
    iIconRequests.clear();
    for (const ConfigurationItem& item : qAsConst(iMenuItems)) {
        if (item.enclosureLength == 0)
            continue;
        const QString path = item.GetFilePath();
        const QUrl url(item.enclosureUrl, QUrl::TolerantMode);
        if (!DownloadPolicy::IsFetchable(url)) {
            RD_WARNING(QStringLiteral("icon of %1 is not fetched: %2 is no http or https address")
                           .arg(item.id, NetLog::Url(item.enclosureUrl)));
            continue;
        }
        QString why;
        if (!DownloadPolicy::MayWritePath(path, &why)) {
            RD_WARNING(QStringLiteral("icon of %1 is not fetched: %2").arg(item.id, why));
            continue;
        }
        // An icon already on disk is kept and not fetched again, even if the feed now gives
        // another address for it.
        if (QFile::exists(path))
            continue;
        auto* request = new ServerRequest(this);
        // The id is stored before the request is sent, so onRequestDone() finds it however soon
        // done() comes. The request is a child of this object and goes with it if no answer
        // arrives.
        iIconRequests.insert(request, item.id);
        connect(request, SIGNAL(done()), this, SLOT(onRequestDone()));
        request->SendRequest(aManager, url, "image/*", "get", QByteArray(), true);
    }
}

void CaretakerConfiguration::onRequestDone()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        return;
    // take() also removes the request from the map; an unknown request gives an empty id, which
    // matches no item below.
    const QString id = iIconRequests.take(request);
    // The item is looked up again by id, because the menu may have been rebuilt while the request
    // ran. If the item is gone, the answer is dropped.
    for (const ConfigurationItem& item : qAsConst(iMenuItems)) {
        if (item.id != id || id.isEmpty())
            continue;
        const QString path = item.GetFilePath();
        if (request->ErrorCode() != 0) {
            RD_WARNING(QStringLiteral("icon %1 not downloaded").arg(path));
            break;
        }
        // A failed write leaves the old state (no icon), so the icon is
        // fetched again next time instead of a cut one being kept for good.
        QString why;
        QSaveFile file(path);
        if (!DownloadPolicy::MayWritePath(path, &why)) {
            // QSaveFile writes to a temporary file and puts it in place at commit(). A short write
            // skips commit(), and the destructor then discards the temporary file.
            RD_WARNING(QStringLiteral("icon %1 not written: %2").arg(path, why));
        } else if (!file.open(QIODevice::WriteOnly) || file.write(request->Body()) != request->Body().size()
                   || !file.commit()) {
            RD_WARNING(QStringLiteral("icon %1 not written: %2").arg(path, file.errorString()));
        }
        break;
    }
    // The request is still emitting done() here, so it must not be deleted before control returns
    // to the event loop.
    request->deleteLater();
}
