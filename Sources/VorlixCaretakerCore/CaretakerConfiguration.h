#pragma once

#include "ConfigurationItem.h"
#include "DocumentBounds.h"
#include "VorlixCaretakerCoreExport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class IniFile;
class NetworkAccessManager;
class QXmlStreamReader;
class ServerRequest;

// The scheme names the feed id check uses.
extern VORLIXCARETAKERCORE_EXPORT const char* const gHttps; // "https"
extern VORLIXCARETAKERCORE_EXPORT const char* const gHttp;  // "http"

// The configuration feed: an Atom document naming the service addresses,
// the menu entries with their icons, the translations and the locales, and
// the application-update description.
//
// The core manager creates one object per feed document (without a parent)
// and calls Parse once. On success (0) it writes the services into the
// preferences (UpdateServices), builds the menu and the tables
// (ProcessItems), fetches missing menu icons (RequestMenuIcons) and may
// change the locale later (ResetLocaleAndMenuItems). The next feed replaces
// the object; running icon requests are its children and go with it.
//
// Parse matches elements by local name (namespaces ignored) on the paths
// feed/title, feed/id, feed/entry and the entry's title, id, updated,
// content and link. An entry's content is written back as text under the
// root "<content>" with local names and escaped text and attribute values,
// so that the tables and the update description read back the feed's
// values. Entries whose id begins with "serviceda:" or "menuitemda:" are
// held apart and only lend their link to the new-items, connect-device and
// first "myvorlix" menu entries.
//
// Main thread only.
class VORLIXCARETAKERCORE_EXPORT CaretakerConfiguration : public QObject
{
    Q_OBJECT

public:
    struct Translation
    {
        QString locale;
        QString url;
        QString version;
        quint32 fileNumber = 0;
    };

    struct Country
    {
        QString locale;
        QString code;
        QString name;
        QString language;
    };

    // aBounds: what a feed document may be (size, nesting); the production
    // bounds unless a benchmark lifts them.
    CaretakerConfiguration(const QString& aLocale, const QString& aApplicationVersion, QObject* aParent,
                           const DocumentBounds::Limits& aBounds = DocumentBounds::Limits());
    ~CaretakerConfiguration() override;

    // 0 accepted; 1 no validated feed id or no entry; 2 the feed id does not
    // belong to aRequestedUrl (the rest is not read); 3 not well-formed XML.
    int Parse(const QByteArray& aFeed, const QString& aRequestedUrl);

    // "feed", "entry", "title" gives "feed/entry/title/".
    static QString GetPath(const QStringList& aPath);

    ConfigurationItem GetItem(const QString& aId) const;
    ConfigurationItem GetService(const QString& aName) const;
    ConfigurationItem GetMenuItem(const QString& aName) const;
    // The country code of a locale; "No countries set" when the feed has no
    // locale table; empty when the locale is not in it.
    QString GetCountry(const QString& aLocale) const;

    const QList<ConfigurationItem>& Items() const { return iItems; }
    const QList<ConfigurationItem>& MenuItems() const { return iMenuItems; }
    const QList<Translation>& Translations() const { return iTranslations; }
    const QList<Country>& Countries() const { return iCountries; }
    const ConfigurationItem::Traffic& Traffic() const { return iTraffic; }
    quint32 NumberOfQmFiles() const { return iNumberOfQmFiles; }
    bool IsDefaultConfFile() const { return iDefaultFeed; }
    const QString& Locale() const { return iLocale; }

    // Writes the address of every "service:" entry into group "App" of the
    // preferences; of the "NewItemsPage" family the entry for the MUID's
    // prefix wins over the generic one.
    void UpdateServices(IniFile& aPreferences, const QString& aMUID);
    // Rebuilds the menu entries for the locale and the MUID, the
    // translations and the countries.
    void ProcessItems(IniFile& aPreferences, const QString& aMUID);
    // Takes the locale and rebuilds the menu entries by type.
    void ResetLocaleAndMenuItems(IniFile& aPreferences, const QString& aLocale);
    // Fetches every menu icon with a length whose file is missing (http and
    // https URLs with a writable name only).
    void RequestMenuIcons(NetworkAccessManager* aManager);

    // Whether a feed id belongs to the URL the feed was requested from.
    static bool FeedIdMatches(const QString& aFeedId, const QString& aRequestedUrl);

public slots:
    void onRequestDone();

private:
    enum class Token { None, Text, Start, End, Other };

    QString ReadText(QXmlStreamReader& aReader, Token& aFollowing);
    QString ReadContent(QXmlStreamReader& aReader);
    void StoreEntry();
    void ApplyDeviceOverrides();
    void ReadTranslations(const QString& aContent);
    void ReadCountries(const QString& aContent);

    QString iLocale;
    QString iApplicationVersion;
    DocumentBounds::Limits iBounds;
    QList<ConfigurationItem> iItems;
    QList<ConfigurationItem> iMenuItems;
    QList<Country> iCountries;
    QList<Translation> iTranslations;
    QMap<ServerRequest*, QString> iIconRequests;
    ConfigurationItem::Traffic iTraffic;
    quint32 iNumberOfQmFiles = 0;
    bool iDefaultFeed = false;

    // Parse state.
    QList<ConfigurationItem> iVariants;
    ConfigurationItem iCurrent;
};
