// The service clients together, as the core manager drives them: the feed is
// fetched from nginx with a ServerRequest, parsed and written into the
// preferences, and every client runs from what it names: menu icons,
// translations, the update description, the new-items and automatic-download
// series, an installer download and the error reporter.
#include "AutoDownloadsContent.h"
#include "AvailableLocales.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CheckForNewItems.h"
#include "ErrorReporter.h"
#include "FileDownLoader.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "NginxServer.h"
#include "ServerRequest.h"
#include "SystemConfig.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace
{
// A fixture that cannot be opened gives an empty array and no failure here, so a misspelt name
// shows only in a later check.
QByteArray Fixture(const char* aName)
{
    QFile file(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/feeds/") + QLatin1String(aName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same id goes into the paths nginx serves, such as ck/update/AB12CD/count, and to the clients
// that ask for them, so both sides have to keep using this one constant.
const QString kMUID = QStringLiteral("AB12CD");
} // namespace

// Everything happens in one long test function because each step lives on the one before: the
// parsed feed fills the preferences, and the later clients take their URLs from there.
class tst_ServiceClients : public QObject
{
    Q_OBJECT

    QTemporaryDir iRoot;
    NginxServer iNginx;
    // Declared last and so destroyed first, before the server it talks to and the folder its
    // downloads land in. It stays null until initTestCase has got past the nginx check.
    std::unique_ptr<NetworkAccessManager> iManager;

    // Opens the preferences afresh on each call. A key that GetKeyValue leaves unset comes back as
    // an empty string.
    QString App(const QString& aKey) const
    {
        QString value;
        IniFile(SystemConfig::GetPrefsIniPath()).GetKeyValue(QStringLiteral("App"), aKey, value);
        return value;
    }

    // The marker keeps a file that is not there apart from one that is there but empty, which
    // matters while a download is being polled for.
    QByteArray Read(const QString& aPath) const
    {
        QFile file(aPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private slots:
    void initTestCase()
    {
        // A proxy named in the environment could otherwise come between the clients and the local
        // nginx.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        // This has to come before the first path is asked of SystemConfig, so that preferences,
        // translations and updates land in the temporary folder.
        SystemConfig::SetTestPath(iRoot.path());
        if (!NginxServer::isAvailable())
            QSKIP("nginx is not installed");
        QVERIFY2(iNginx.start(), qPrintable(iNginx.errorText()));
        // The maker's services are this nginx.
        const QByteArray base = iNginx.url(QStringLiteral("/")).toString().chopped(1).toUtf8();
        // The base was cut by its last slash because the slash after the host stays in the feed's
        // links. Only literal occurrences of the host with https are replaced.
        QVERIFY(iNginx.addFile("ck/configuration", Fixture("configuration.xml").replace("https://ck.vorlix.com", base)));
        // The icon is compared byte by byte and never shown, so 68 equal bytes do and no real
        // image is needed.
        QVERIFY(iNginx.addFile("icons/account-de.png", QByteArray(68, 'i')));
        QVERIFY(iNginx.addFile("qm/VorlixCaretaker_de.qm", "program translation"));
        QVERIFY(iNginx.addFile("qm/WebViewShell_de.qm", "web translation"));
        QVERIFY(iNginx.addFile("ck/update/" + kMUID + "/count", "3\n"));
        QVERIFY(iNginx.addFile("ck/autodownloads/" + kMUID, Fixture("autodownloads.xml")));
        QVERIFY(iNginx.addFile("ck/installers/vll.dmg", QByteArray(100000, 'v')));
        iManager.reset(new NetworkAccessManager(nullptr));
        iManager->SetChainedProxy(ProxyChain());
    }

    // The reporter is a local of the test function. A check that fails while it is set returns
    // early, and this call then takes the dangling pointer out of the logger.
    void cleanupTestCase() { Logger::SetErrorReporter(nullptr); }

    void fromTheFeed()
    {
        // The feed request.
        const QString feedUrl = iNginx.url(QStringLiteral("/ck/configuration")).toString();
        ServerRequest request(nullptr);
        // The spy is made before the request is sent, so that the answer cannot be missed.
        QSignalSpy answered(&request, &ServerRequest::done);
        request.SendRequest(iManager.get(), QUrl(feedUrl), nullptr, nullptr, QByteArray(), true);
        QVERIFY(answered.wait(10000));
        QCOMPARE(request.StatusCode(), 200);

        // Reading it.
        CaretakerConfiguration configuration(QStringLiteral("de_DE"), QStringLiteral("4.0.0.0"), nullptr);
        QCOMPARE(configuration.Parse(request.Body(), feedUrl), 0);
        IniFile prefs(SystemConfig::GetPrefsIniPath());
        // Between them these two calls write the App values read further down, among them
        // "update", "autodownloads" and "vllmac". Without them those clients would start with
        // empty URLs.
        configuration.UpdateServices(prefs, kMUID);
        configuration.ProcessItems(prefs, kMUID);
        QCOMPARE(App("NewItemsPage"), iNginx.url("/de/account").toString());
        QCOMPARE(configuration.GetCountry("de_DE"), QStringLiteral("DE"));

        // Menu icons: the one with a length is fetched.
        configuration.RequestMenuIcons(iManager.get());
        const QString icon = QDir(iRoot.path()).filePath(QStringLiteral("account-de.png"));
        // No signal is waited for here, so the file itself is polled: it reads as "<missing>"
        // until the icon has arrived.
        QTRY_COMPARE(Read(icon), QByteArray(68, 'i'));

        // The error reporter on the feed's error-log service.
        const QString errorUrl = configuration.GetService("errorlog").link + QStringLiteral("/logError");
        ErrorReporter reporter(iManager.get(), errorUrl, QStringLiteral("de_DE"), QStringLiteral("4.0.0.0"), feedUrl,
                               QStringLiteral("MacOSX"), QStringLiteral("10.12"), kMUID, QString(), nullptr);
        Logger::SetErrorReporter(&reporter);
        LogCapture log;
        // Nothing calls the reporter directly: logging an error is what makes it post. Only the
        // request line in nginx's log is checked, not how the post was answered.
        RD_ERROR_AS("tst_ServiceClients::fromTheFeed", 0x02000099, ErrorExtras::None(), QStringLiteral("reported"));
        QTRY_VERIFY(iNginx.accessLog().contains("\"POST /ck/errors/logError HTTP/1.1\""));
        // Detached before the next steps, so that errors they log are not posted as well.
        Logger::SetErrorReporter(nullptr);

        // Translations of the feed's locale.
        AvailableLocales locales(iManager.get(), {}, nullptr);
        locales.CreateVector(configuration);
        QSignalSpy ready(&locales, &AvailableLocales::localeReady);
        QVERIFY(locales.GetTranslationFile(QStringLiteral("de_DE")));
        QVERIFY(ready.wait(10000));
        // Both files are read at once without polling, so localeReady must not come before both
        // are written. The last argument picks the file: true for the program's, false for the web
        // view's.
        QCOMPARE(Read(SystemConfig::GetUserLocalePath("de_DE", true, true, true)), QByteArray("program translation"));
        QCOMPARE(Read(SystemConfig::GetUserLocalePath("de_DE", true, true, false)), QByteArray("web translation"));

        // The update description: the escaped "&" of its URL survived, and
        // the maker's host is offered over https.
        CaretakerUpdater updater(QStringLiteral("de_DE"), QStringLiteral("4.0.0.0"), false, nullptr);
        // The system is given here instead of being read from the machine, so the result does not
        // depend on where the test runs.
        updater.SetSystemInfoSource([](QString& os, QString& version, QString& details) {
            os = QStringLiteral("MacOSX");
            version = QStringLiteral("10.12");
            details = QStringLiteral("intel_x86_64");
        });
        updater.Parse(configuration.GetItem("table:latestclient").content);
        QVERIFY(updater.IsRegularUpdate());
        QCOMPARE(updater.GetLatestVersion(), QStringLiteral("4.2.0.100"));
        QCOMPARE(updater.GetInstallerURL(),
                 QStringLiteral("https://ck.vorlix.com/installers/caretaker-4.2.0.100.pkg?build=100&channel=stable"));

        // New items and automatic downloads for the device.
        CheckForNewItems count(iManager.get(), App("update"), kMUID, nullptr);
        QSignalSpy counted(&count, &CheckForNewItems::done);
        count.SendNextRequest(true);
        QVERIFY(counted.wait(10000));
        QCOMPARE(count.NewItemsStatus().status, int(CheckForNewItems::NewItems));

        // The same class serves the second series: another send method, but the same done signal
        // and the same status call.
        CheckForNewItems automatic(iManager.get(), App("autodownloads"), kMUID, nullptr);
        QSignalSpy found(&automatic, &CheckForNewItems::done);
        automatic.SendNextAutoRequest(true);
        QVERIFY(found.wait(10000));
        QCOMPARE(automatic.NewItemsStatus().status, int(CheckForNewItems::AutoDownloads));
        const QList<AutoDownloadsContent*> contents = automatic.UrlsToDownload();
        QCOMPARE(contents.size(), 2);
        QCOMPARE(contents.at(0)->URLs().size(), 2);
        // The list holds plain pointers that belong to the caller, so they are deleted here.
        qDeleteAll(contents);

        // An installer of an older product, into the Updates folder.
        const QString target = QDir(SystemConfig::GetUsersUpdatePath()).filePath(QStringLiteral("vll.dmg"));
        FileDownLoader installer(iManager.get(), QStringLiteral("en_GB"), App("vllmac"), target, QString(), nullptr);
        // The signal is the one of ServerRequest, which the downloader inherits.
        QSignalSpy downloaded(&installer, &ServerRequest::done);
        installer.SendRequestForFileDownload();
        QVERIFY(downloaded.wait(10000));
        QCOMPARE(installer.StatusCode(), 200);
        QCOMPARE(installer.FileName(), target);
        QCOMPARE(Read(target), QByteArray(100000, 'v'));
    }
};

QTEST_GUILESS_MAIN(tst_ServiceClients)
#include "tst_ServiceClients.moc"
