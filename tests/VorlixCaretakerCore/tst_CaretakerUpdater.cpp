// The application-update description: version comparison, which update
// elements fit the machine, the choice between critical, beta and regular
// updates, and which installer addresses are offered at all.
#include "CaretakerUpdater.h"
#include "DocumentBounds.h"
#include "FakeSystemFacts.h"
#include "HostileXml.h"
#include "LogCapture.h"
#include "PlatformFactory.h"
#include "SystemConfig.h"

#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace
{
// The machine the rows are written for: macOS 10.12 on x86_64.
void Mac1012(QString& aOs, QString& aVersion, QString& aDetails)
{
    aOs = QStringLiteral("MacOSX");
    aVersion = QStringLiteral("10.12");
    aDetails = QStringLiteral("intel_x86_64");
}

QString Update(const QString& aAttributes)
{
    return QStringLiteral("<content><updates><update %1/></updates></content>").arg(aAttributes);
}

QString Element(const QString& aVersion, const QString& aMarks = QString(),
                const QString& aUrl = QStringLiteral("https://ck.vorlix.com/i.pkg"))
{
    return QStringLiteral("<update os=\"MacOSX\" detail=\"intel\" deployment=\"10.12\" version=\"%1\" url=\"%2\" %3/>")
        .arg(aVersion, aUrl, aMarks);
}
} // namespace

class tst_CaretakerUpdater : public QObject
{
    Q_OBJECT

    QTemporaryDir iRoot;

    std::unique_ptr<CaretakerUpdater> Updater(const QString& aCurrent = QStringLiteral("4.0.0.0"), bool aSimulate = false)
    {
        std::unique_ptr<CaretakerUpdater> updater(new CaretakerUpdater(QStringLiteral("en_GB"), aCurrent, aSimulate, nullptr));
        updater->SetSystemInfoSource(Mac1012);
        return updater;
    }

private slots:
    void initTestCase() { SystemConfig::SetTestPath(iRoot.path()); }

    void versions_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("newer");
        QTest::newRow("last field lower") << "4.2.0.100" << "4.2.0.99" << false;
        QTest::newRow("last field higher, compared as numbers") << "4.2.0.99" << "4.2.0.100" << true;
        QTest::newRow("more fields") << "4.2.0" << "4.2.0.0" << true;
        QTest::newRow("fewer fields") << "4.2.0.0" << "4.2.0" << false;
        QTest::newRow("more fields beats a higher major") << "5.2" << "1.0.0.0" << true;
        QTest::newRow("equal") << "1.0" << "1.0" << false;
        QTest::newRow("not a number reads 0") << "1.0" << "1.1a" << false;
        QTest::newRow("not a number against 0") << "1.1a" << "1.1" << true;
        QTest::newRow("empty latest") << "1.0.0.0" << "" << false;
    }

    void versions()
    {
        QFETCH(QString, current);
        QFETCH(QString, latest);
        QFETCH(bool, newer);
        QCOMPARE(CaretakerUpdater::IsLatestVersionNewer(current, latest), newer);
    }

    // One update element, newer than the running version, on macOS 10.12
    // x86_64: is it offered?
    void machineRules_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<bool>("fits");
        const QString base = QStringLiteral("os=\"MacOSX\" detail=\"intel\" version=\"5.0.0.0\" url=\"https://ck.vorlix.com/i.pkg\" ");
        QTest::newRow("release listed") << base + "deployment=\"10.11 10.12\"" << true;
        QTest::newRow("release not listed") << base + "deployment=\"10.13\"" << false;
        QTest::newRow("listed in another case") << base + "deployment=\"MAC 10.12\"" << true;
        QTest::newRow("minimum below") << base + "deployment=\"\" mindeploy=\"10.11\"" << true;
        QTest::newRow("minimum equal") << base + "mindeploy=\"10.12\"" << true;
        QTest::newRow("minimum above") << base + "deployment=\"\" mindeploy=\"10.13\"" << false;
        QTest::newRow("no minimum: 10.10 and later") << base << true;
        QTest::newRow("kernel matches") << base + "deployment=\"10.12\" mackernel=\"x86_64\"" << true;
        QTest::newRow("kernel differs") << base + "deployment=\"10.12\" mackernel=\"arm64\"" << false;
        QTest::newRow("other processor family")
            << QStringLiteral("os=\"MacOSX\" detail=\"ppc\" deployment=\"10.12\" version=\"5.0.0.0\" url=\"https://ck.vorlix.com/i\"") << false;
        QTest::newRow("other system")
            << QStringLiteral("os=\"Windows\" detail=\"intel\" deployment=\"10.12\" version=\"5.0.0.0\" url=\"https://ck.vorlix.com/i\"") << false;
        QTest::newRow("os compared with case")
            << QStringLiteral("os=\"macosx\" detail=\"intel\" deployment=\"10.12\" version=\"5.0.0.0\" url=\"https://ck.vorlix.com/i\"") << false;
        QTest::newRow("not newer") << QStringLiteral("os=\"MacOSX\" detail=\"intel\" deployment=\"10.12\" version=\"4.0.0.0\" url=\"https://ck.vorlix.com/i\"") << false;
        QTest::newRow("no version") << QStringLiteral("os=\"MacOSX\" detail=\"intel\" deployment=\"10.12\" url=\"https://ck.vorlix.com/i\"") << false;
        QTest::newRow("no url") << QStringLiteral("os=\"MacOSX\" detail=\"intel\" deployment=\"10.12\" version=\"5.0.0.0\"") << false;
    }

    void machineRules()
    {
        QFETCH(QString, attributes);
        QFETCH(bool, fits);
        auto updater = Updater();
        updater->Parse(Update(attributes));
        QCOMPARE(updater->IsUpdateAvailable(), fits);
        QCOMPARE(updater->GetLatestVersion(), fits ? QStringLiteral("5.0.0.0") : QStringLiteral("4.0.0.0"));
        QCOMPARE(updater->GetInstallerURL().isEmpty(), !fits);
    }

    // The minimum of one element does not carry over to the next one.
    void minimumDoesNotCarryOver()
    {
        auto updater = Updater();
        updater->Parse(QStringLiteral("<u>%1%2</u>")
                           .arg(QStringLiteral("<update os=\"MacOSX\" detail=\"intel\" mindeploy=\"10.10\" version=\"3.0\" url=\"https://ck.vorlix.com/a\"/>"),
                                QStringLiteral("<update os=\"MacOSX\" detail=\"intel\" deployment=\"10.10\" version=\"5.0.0.0\" url=\"https://ck.vorlix.com/b\"/>")));
        QVERIFY(!updater->IsUpdateAvailable());
    }

    // Windows, through the system-facts seam: release 6.1, and the simulated
    // older system "5.9" for 10.x and 6.1 and later.
    void windowsRules_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("simulate");
        QTest::addColumn<QString>("deployment");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<bool>("fits");
        QTest::newRow("6.1 listed") << "6.1" << false << "6.1 6.2" << "" << true;
        QTest::newRow("6.1 not listed") << "6.1" << false << "10.0" << "" << false;
        QTest::newRow("no deployment, default minimum 6.1") << "6.1" << false << "" << "" << true;
        QTest::newRow("no deployment, minimum above") << "6.1" << false << "" << "6.2" << false;
        QTest::newRow("10.0 simulated as 5.9") << "10.0" << true << "5.9" << "" << true;
        QTest::newRow("10.0 simulated is not 10.0") << "10.0" << true << "10.0" << "" << false;
        QTest::newRow("10.0 without simulation") << "10.0" << false << "10.0" << "" << true;
        QTest::newRow("6.0 is not simulated") << "6.0" << true << "6.0" << "" << true;
        QTest::newRow("6.2 simulated") << "6.2" << true << "5.9" << "" << true;
    }

    void windowsRules()
    {
        QFETCH(QString, release);
        QFETCH(bool, simulate);
        QFETCH(QString, deployment);
        QFETCH(QString, minimum);
        QFETCH(bool, fits);
        auto updater = Updater(QStringLiteral("4.0.0.0"), simulate);
        updater->SetSystemInfoSource([release](QString& os, QString& version, QString& details) {
            os = QStringLiteral("Windows");
            version = release;
            details = QStringLiteral("intel");
        });
        updater->Parse(Update(QStringLiteral("os=\"Windows\" detail=\"intel\" deployment=\"%1\" mindeploy=\"%2\" "
                                             "mackernel=\"arm64\" version=\"5.0.0.0\" url=\"https://ck.vorlix.com/i.exe\"")
                                  .arg(deployment, minimum)));
        QCOMPARE(updater->IsUpdateAvailable(), fits);
    }

    // Without a seam the machine's facts come from the base library, which
    // names the system "MacOSX" with the architecture of uname.
    void factsOfTheBaseLibrary()
    {
        Platform::FakeSystemFacts facts;
        facts.legacyVersionCode = 11; // 10.9
        facts.uname.machine = QStringLiteral("x86_64");
        Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
        CaretakerUpdater updater(QStringLiteral("en_GB"), QStringLiteral("4.0.0.0"), false, nullptr);
        updater.Parse(Update(QStringLiteral("os=\"MacOSX\" detail=\"intel\" deployment=\"10.9\" mackernel=\"x86_64\" "
                                            "version=\"5.0.0.0\" url=\"https://ck.vorlix.com/i.pkg\"")));
        QVERIFY(updater.IsUpdateAvailable());
        updater.Parse(Update(QStringLiteral("os=\"MacOSX\" detail=\"intel\" deployment=\"10.9\" mackernel=\"i386\" "
                                            "version=\"5.0.0.0\" url=\"https://ck.vorlix.com/i.pkg\"")));
        QVERIFY(!updater.IsUpdateAvailable());
    }

    void choice_data()
    {
        QTest::addColumn<QString>("elements");
        QTest::addColumn<bool>("betaUser");
        QTest::addColumn<QString>("kind"); // critical, beta, regular or none
        QTest::addColumn<QString>("version");
        QTest::newRow("critical wins")
            << Element("5.0.0.0") + Element("4.5.0.0", "critical=\"true\"") << false << "critical" << "4.5.0.0";
        QTest::newRow("critical not newer: regular")
            << Element("3.0.0.0", "critical=\"true\"") + Element("5.0.0.0") << false << "regular" << "5.0.0.0";
        QTest::newRow("critical and beta counts as critical")
            << Element("4.5.0.0", "critical=\"true\" beta=\"true\"") << false << "critical" << "4.5.0.0";
        QTest::newRow("critical only for \"true\"") << Element("4.5.0.0", "critical=\"TRUE\"") << false << "regular"
                                                  << "4.5.0.0";
        QTest::newRow("newest regular") << Element("4.1.0.0") + Element("4.3.0.0") + Element("4.2.0.0") << false
                                        << "regular" << "4.3.0.0";
        QTest::newRow("first of equal versions")
            << Element("4.3.0.0", "", "https://ck.vorlix.com/first") + Element("4.3.0.0", "", "https://ck.vorlix.com/second")
            << false << "regular" << "4.3.0.0";
        QTest::newRow("beta ignored without beta user") << Element("5.0.0.3", "beta=\"true\"") << false << "none"
                                                        << "4.0.0.0";
        QTest::newRow("regular newer than beta")
            << Element("5.0.0.1", "beta=\"true\"") + Element("5.0.0.2") << true << "regular" << "5.0.0.2";
        QTest::newRow("beta newer than regular")
            << Element("5.0.0.3", "beta=\"true\"") + Element("5.0.0.2") << true << "beta" << "5.0.0.3";
        QTest::newRow("beta alone") << Element("5.0.0.3", "beta=\"true\"") << true << "beta" << "5.0.0.3";
        QTest::newRow("nothing newer") << Element("4.0.0.0") + Element("3.9") << false << "none" << "4.0.0.0";
    }

    void choice()
    {
        QFETCH(QString, elements);
        QFETCH(bool, betaUser);
        QFETCH(QString, kind);
        QFETCH(QString, version);
        auto updater = Updater();
        updater->SetBetaUser(betaUser);
        updater->Parse(QStringLiteral("<content>%1</content>").arg(elements));
        QCOMPARE(updater->IsCriticalUpdate(), kind == QLatin1String("critical"));
        QCOMPARE(updater->IsBetaUpdate(), kind == QLatin1String("beta"));
        QCOMPARE(updater->IsRegularUpdate(), kind == QLatin1String("regular"));
        QCOMPARE(updater->IsUpdateAvailable(), kind != QLatin1String("none"));
        QCOMPARE(updater->GetLatestVersion(), version);
        if (kind == QLatin1String("regular") && QTest::currentDataTag() == QByteArray("first of equal versions"))
            QCOMPARE(updater->GetInstallerURL(), QStringLiteral("https://ck.vorlix.com/first"));
    }

    void runningVersionIsBeta()
    {
        auto updater = Updater();
        updater->Parse(QStringLiteral("<c>%1</c>").arg(Element("4.0.0.0", "beta=\"true\"")));
        QVERIFY(updater->IsVersionBeta());
        QVERIFY(!updater->IsUpdateAvailable());
        updater->Parse(QStringLiteral("<c>%1</c>").arg(Element("4.0.0.0")));
        QVERIFY(!updater->IsVersionBeta());
    }

    // The installer later runs with administrator rights: only the maker's
    // hosts (made https) and this computer (scheme kept) are offered.
    void installerHost_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("offered");
        QTest::newRow("maker's host over http") << "http://ck.vorlix.com/i.pkg" << "https://ck.vorlix.com/i.pkg";
        QTest::newRow("maker's domain itself") << "https://vorlix.com/i.pkg" << "https://vorlix.com/i.pkg";
        QTest::newRow("upper case") << "HTTP://CK.VORLIX.COM/i.pkg" << "https://ck.vorlix.com/i.pkg";
        QTest::newRow("query kept") << "http://ck.vorlix.com/i.pkg?a=1&b=2" << "https://ck.vorlix.com/i.pkg?a=1&b=2";
        QTest::newRow("name ending in the domain") << "http://evil-vorlix.com/i.pkg" << "";
        QTest::newRow("domain inside another") << "https://ck.vorlix.com.attacker.example/i.pkg" << "";
        QTest::newRow("domain in the path") << "https://attacker.example/ck.vorlix.com" << "";
        QTest::newRow("user information") << "https://user:secret@ck.vorlix.com/i.pkg" << "";
        QTest::newRow("user information naming the host") << "https://ck.vorlix.com@attacker.example/i.pkg" << "";
        QTest::newRow("localhost keeps http") << "http://localhost:8080/i.pkg" << "http://localhost:8080/i.pkg";
        QTest::newRow("loopback address") << "http://127.0.0.1:81/i.pkg" << "http://127.0.0.1:81/i.pkg";
        QTest::newRow("loopback IPv6") << "http://[::1]/i.pkg" << "http://[::1]/i.pkg";
        QTest::newRow("name beginning with localhost") << "http://localhost.attacker.example/i.pkg" << "";
        QTest::newRow("file on localhost") << "file://localhost/tmp/i.pkg" << "";
        QTest::newRow("maker's host, other scheme") << "ftp://ck.vorlix.com/i.pkg" << "";
        QTest::newRow("not a URL") << "" << "";
    }

    void installerHost()
    {
        QFETCH(QString, url);
        QFETCH(QString, offered);
        QCOMPARE(CaretakerUpdater::OfferedInstallerUrl(url), offered);
        auto updater = Updater();
        updater->Parse(QStringLiteral("<c>%1</c>").arg(Element("5.0.0.0", "", url.toHtmlEscaped())));
        QCOMPARE(updater->IsUpdateAvailable(), !offered.isEmpty());
        QCOMPARE(updater->GetInstallerURL(), offered);
    }

    // The chosen update's address decides, even when another pick's would
    // pass; its kind stays recorded but is not reported.
    void chosenAddressDecides()
    {
        auto updater = Updater();
        updater->Parse(QStringLiteral("<c>%1%2</c>")
                           .arg(Element("4.5.0.0", "critical=\"true\"", "https://attacker.example/c.pkg"),
                                Element("5.0.0.0", "", "https://ck.vorlix.com/r.pkg")));
        QVERIFY(!updater->IsUpdateAvailable());
        QVERIFY(!updater->IsCriticalUpdate());
        QVERIFY(!updater->IsRegularUpdate());
        QVERIFY(updater->GetInstallerURL().isEmpty());
        QCOMPARE(updater->GetLatestVersion(), QStringLiteral("4.0.0.0"));
    }

    void unreadableDescription()
    {
        LogCapture log;
        log.Text();
        auto updater = Updater();
        updater->Parse(QStringLiteral("<c>%1").arg(Element("5.0.0.0")));
        QVERIFY(!updater->IsUpdateAvailable());
        const QString text = log.Text();
        QVERIFY2(text.contains(QStringLiteral("|33554602|Error|CaretakerUpdater::Parse|Error:")), qPrintable(text));

        updater->Parse(QString());
        QVERIFY(!updater->IsUpdateAvailable());
        QCOMPARE(updater->GetLatestVersion(), QStringLiteral("4.0.0.0"));

        // An entity that expands without bound is an error, not a hang.
        QString bomb = QStringLiteral("<!DOCTYPE c [<!ENTITY a \"aaaaaaaaaa\">");
        for (char name = 'b'; name <= 'j'; ++name)
            bomb += QStringLiteral("<!ENTITY %1 \"%2\">").arg(QLatin1Char(name)).arg(QStringLiteral("&%1;").arg(QLatin1Char(name - 1)).repeated(10));
        bomb += QStringLiteral("]><c>") + Element("&j;") + QStringLiteral("</c>");
        updater->Parse(bomb);
        QVERIFY(!updater->IsUpdateAvailable());
        QVERIFY(log.Text().contains(QStringLiteral("|33554602|Error|CaretakerUpdater::Parse|Error:")));
    }

    // A hostile description (entities, an internal subset, nesting hidden by
    // the encoding) holding an update that would be offered is not read:
    // nothing is offered, and the error says why.
    void hostileDescriptions_data()
    {
        HostileXml::AddRows({"<c>" + Element(QStringLiteral("5.0.0.0")).toUtf8() + "<x", "</x></c>"});
    }

    void hostileDescriptions()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        LogCapture log;
        log.Text();
        auto updater = Updater();
        updater->Parse(text);
        QVERIFY(!updater->IsUpdateAvailable());
        QCOMPARE(updater->GetLatestVersion(), QStringLiteral("4.0.0.0"));
        QVERIFY(log.Text().contains(QStringLiteral("|33554602|Error|CaretakerUpdater::Parse|Error:") + error));
    }

    void clear()
    {
        auto updater = Updater();
        updater->SetBetaUser(true);
        updater->SetIsComplete();
        updater->Parse(QStringLiteral("<c>%1</c>").arg(Element("5.0.0.3", "beta=\"true\"")));
        QVERIFY(updater->IsBetaUpdate());
        updater->Clear();
        QCOMPARE(updater->GetCurrentVersion(), QStringLiteral("1.0.0.0"));
        QVERIFY(!updater->IsUpdateAvailable());
        QVERIFY(!updater->IsComplete());
        updater->CurrentVersion(QStringLiteral("4.0.0.0"));
        updater->Parse(QStringLiteral("<c>%1</c>").arg(Element("5.0.0.3", "beta=\"true\"")));
        QVERIFY(!updater->IsUpdateAvailable()); // beta ignored until SetBetaUser
        updater->SetBetaUser(true);
        updater->Parse(QStringLiteral("<c>%1</c>").arg(Element("5.0.0.3", "beta=\"true\"")));
        QVERIFY(updater->IsBetaUpdate());
    }
};

QTEST_GUILESS_MAIN(tst_CaretakerUpdater)
#include "tst_CaretakerUpdater.moc"
