// The core manager against hostile documents from the services (entities,
// an internal subset, nesting hidden by the encoding): a package list and a
// traffic summary.
#include "CaretakerConfiguration.h"
#include "HostileXml.h"
#include "ServerRequest.h"
#include "tst_CaretakerManagerContent.h"

#include <QSignalSpy>
#include <QtTest>

// A hostile package list (entities, an internal subset, nesting hidden by the
// encoding) naming a package before its hostile part: nothing is cached or
// fetched.
void tst_CaretakerManagerContent::hostilePackageLists_data()
{
    HostileXml::AddRows({"<downloads><url>" + iPackages.url(QStringLiteral("/pkg/a.bin")).toEncoded() + "</url><x",
                         "</x></downloads>"});
}

void tst_CaretakerManagerContent::hostilePackageLists()
{
    QFETCH(QByteArray, document);
    AddDevice(0x564C);
    iCache = iSetup->NewCache();
    iPeer->DownloadCache() = iCache;
    iServer->setHandler([&](const TestHttpServer::Request& aRequest) {
        if (aRequest.target.contains("/downloads.xml"))
            return TestHttpServer::Response::ok(document, "application/xml");
        return TestHttpServer::Response::withStatus(200);
    });
    iPackages.clearRequests();
    RunPeek();
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(!iCache->GetCachedItem(iPackages.url(QStringLiteral("/pkg/a.bin")).toString()));
    QTest::qWait(100);
    QCOMPARE(iPackages.requests().size(), 0);
}

// A hostile traffic summary (entities, an internal subset, nesting hidden by
// the encoding) with a region before its hostile part reports nothing.
void tst_CaretakerManagerContent::hostileTrafficSummaries_data()
{
    HostileXml::AddRows({"<traffic><region totalLengthMeters=\"1200\"/><x", "</x></traffic>"});
}

void tst_CaretakerManagerContent::hostileTrafficSummaries()
{
    QFETCH(QByteArray, document);
    const QString feedUrl = QStringLiteral("https://ck.vorlix.com/ck/configuration");
    const QByteArray feed
        = QStringLiteral("<feed xmlns=\"http://www.w3.org/2005/Atom\"><id>%1</id>"
                         "<entry><id>service:traffic</id><link href=\"%2\"/></entry>"
                         "<entry><id>menuitem:3:traffic:</id><link href=\"http://page\"/></entry>"
                         "<entry><id>table:locale</id><link href=\"\"/><content><country locale=\"de_DE\" code=\"DE\"/>"
                         "</content></entry></feed>")
              .arg(feedUrl, iServer->url(QStringLiteral("/tr")).toString())
              .toUtf8();
    CaretakerConfiguration configuration(QStringLiteral("de_DE"), QStringLiteral("1.0"), nullptr);
    QCOMPARE(configuration.Parse(feed, feedUrl), 0);
    configuration.ProcessItems(iPeer->Preferences(), QString());
    iPeer->Configuration() = &configuration;
    iServer->setDefaultResponse(TestHttpServer::Response::ok(document, "application/xml"));
    QSignalSpy traffic(iManager, &CaretakerManager::traffic);
    iManager->SendTrafficRequest();
    QTRY_COMPARE(iServer->requests().size(), 1);
    QTRY_VERIFY(iManager->findChildren<ServerRequest*>().isEmpty());
    QCOMPARE(traffic.size(), 0);
    QVERIFY(!iPeer->LastTrafficUpdate().isValid());
    iPeer->Configuration() = nullptr;
}
