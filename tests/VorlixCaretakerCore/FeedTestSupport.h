#pragma once

// What the core manager's feed tests share: a user folder with "prefs.ini"
// and the shipped "application.ini" pointing at a local feed service, feeds
// made to measure, and a network whose only way out is the loopback.
//
//     FeedFolder folder(server.url("/ck/configuration"));
//     CaretakerManager manager("Rovanta Dizidov");
//     folder.Prepare(manager);   // ReadPreferences, network access, test URLs
//     manager.ReadConfiguration(Feed::Make({server.url("/ck/configuration")}), "...");

#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "NetworkAccessManager.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace FeedTest
{
inline void Write(const QString& aPath, const QByteArray& aContent)
{
    QDir().mkpath(QFileInfo(aPath).absolutePath());
    QFile file(aPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(aContent);
}

inline QByteArray Read(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of a key, or "<absent>".
inline QString Value(const IniFile& aFile, const QString& aGroup, const QString& aKey)
{
    QString value;
    return aFile.GetKeyValue(aGroup, aKey, value) ? value : QStringLiteral("<absent>");
}

// One network interface that counts as a way to the internet, so that the
// internet tests go to the local test site.
inline void UseOneUsableInterface()
{
    NetworkAccessManager::SetInterfaceSource([] {
        NetworkAccessManager::InterfaceEntry entry;
        entry.name = QStringLiteral("eth9");
        entry.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
        entry.addresses << qMakePair(QStringLiteral("192.0.2.10"), QStringLiteral("255.255.255.0"));
        return QList<NetworkAccessManager::InterfaceEntry>{entry};
    });
}

// A configuration feed made to measure.
struct Feed
{
    QString url;                 // the feed's id: the address it is fetched from
    QString serviceBase;         // base of the service links (a local server)
    bool errorLog = true;        // a "service:errorlog"
    QStringList countries;       // locales of the locale table
    QStringList translations;    // locales with a translation file
    bool defaultFeed = false;    // marks itself as the shipped default
    QString latestClient;        // the content of "table:latestclient"

    QByteArray Make() const
    {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<feed xmlns=\"http://www.w3.org/2005/Atom\" "
                         "xmlns:ck=\"http://www.vorlix.com/ns/configuration/1.0\">\n";
        xml += "<title>" + QByteArray(defaultFeed ? "Default CF" : "Caretaker configuration") + "</title>\n";
        xml += "<id>" + url.toUtf8() + "</id>\n";
        const QByteArray base = serviceBase.toUtf8();
        xml += "<entry><title>Device type</title><id>service:devicetype</id><link href=\"" + base + "/ck/devicetype\"/></entry>\n";
        xml += "<entry><title>Device status</title><id>service:devicestatus</id><link href=\"" + base + "/ck/devicestatus\"/></entry>\n";
        if (errorLog)
            xml += "<entry><title>Errors</title><id>service:errorlog</id><link href=\"" + base + "/ck/errors\"/></entry>\n";
        xml += "<entry><title>My account</title><id>menuitem:1:myvorlix:</id><link href=\"" + base + "/account\"/></entry>\n";
        if (!countries.isEmpty()) {
            xml += "<entry><title>Locales</title><id>table:locale</id><content type=\"application/xml\"><ck:countries>";
            for (const QString& locale : countries)
                xml += "<ck:country locale=\"" + locale.toUtf8() + "\" code=\"" + locale.section('_', 1).toUtf8()
                    + "\" name=\"n\" language=\"l\"/>";
            xml += "</ck:countries></content></entry>\n";
        }
        if (!translations.isEmpty()) {
            xml += "<entry><title>Translations</title><id>table:translations</id><content type=\"application/xml\">"
                   "<ck:translations qmfiles=\"1\">";
            for (const QString& locale : translations)
                xml += "<ck:translation locale=\"" + locale.toUtf8() + "\" version=\"1.0\" qmfile=\"0\" url=\"" + base
                    + "/qm/VorlixCaretaker_" + locale.toUtf8() + ".qm\"/>";
            xml += "</ck:translations></content></entry>\n";
        }
        if (!latestClient.isEmpty())
            xml += "<entry><title>Latest client</title><id>table:latestclient</id><content type=\"application/xml\">"
                + latestClient.toUtf8() + "</content></entry>\n";
        return xml + "</feed>\n";
    }
};

// A user folder: application.ini with the feed URL, prefs.ini with the local
// internet-test site, and the manager's preferences read from it.
class Folder
{
public:
    Folder(const QUrl& aFeedUrl, const QUrl& aTestSite)
    {
        SystemConfig::SetTestPath(iRoot.path());
        Write(iRoot.filePath(QStringLiteral("Resources/application.ini")),
              "[App]\nVersion=4.0.0.1\n[Config]\nConfigurationFeedURL=" + aFeedUrl.toString().toUtf8()
                  + "\n[Environment]\nLocale=de_DE\nInternetTestUrl=" + aTestSite.toString().toUtf8() + "\n");
    }

    // Reads the preferences and gives the manager a network access manager.
    void Prepare(CaretakerManager& aManager)
    {
        QVERIFY(aManager.ReadPreferences());
        CaretakerManagerTestPeer peer(aManager);
        peer.NetworkAccess() = new NetworkAccessManager(&aManager);
    }

    QString Path(const QString& aName) const { return iRoot.filePath(aName); }

private:
    QTemporaryDir iRoot;
};
} // namespace FeedTest
