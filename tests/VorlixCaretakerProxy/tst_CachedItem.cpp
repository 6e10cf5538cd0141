// The record of one cached URL: status and percentage rules, start and age
// rules, (cache type, MUID) pairs, stored headers and its one-line text.

#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "SystemConfig.h"

#include <QTemporaryDir>
#include <QtTest>

using RVL_GLOBALS::AUTO;
using RVL_GLOBALS::Cancelled;
using RVL_GLOBALS::CK;
using RVL_GLOBALS::ODS;
using RVL_GLOBALS::PND;

// QtTest stores column values as QVariant, so the types used in addColumn() and QFETCH() are
// declared as metatypes before the tests.
Q_DECLARE_METATYPE(RVL_GLOBALS::CacheType)
using Pairs = QList<CachedItem::MuidPair>;
Q_DECLARE_METATYPE(Pairs)

class tst_CachedItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typeTexts();
    void construction_data();
    void construction();
    void statusCodes();
    void addMuid_data();
    void addMuid();
    void effectiveType_data();
    void effectiveType();
    void pairQueries();
    void age();
    void newItemsAreNotOld();
    void cancelAndResume();
    void lastModifiedMark();
    void failedValidationResets();
    void storedHeaders_data();
    void storedHeaders();
    void text();

private:
    // The defaults describe an unvalidated item with index 1 and timestamp 0; tests that make a
    // second or third item pass another index.
    CachedItem* Make(qint64 aContentLength, qint64 aCacheLength, int aStatus, bool aValidated = false,
                     int aIndex = 1, uint aTimestamp = 0);

    QTemporaryDir iDir;
    DownloadFileCache* iCache = nullptr;
};

void tst_CachedItem::initTestCase()
{
    QVERIFY(iDir.isValid());
    // Runs before the first init(), so the test path is set before any DownloadFileCache is
    // constructed.
    SystemConfig::SetTestPath(iDir.path());
}

// QtTest calls this before every test function and every data row, so no row sees the cache object
// of another. The directory below iDir stays the same throughout.
void tst_CachedItem::init()
{
    iCache = new DownloadFileCache(nullptr, iDir.filePath(QStringLiteral("cache")), nullptr);
}

// QtTest also calls this after a failed check, so the cache is deleted even when a test returns
// early.
void tst_CachedItem::cleanup()
{
    delete iCache;
    iCache = nullptr;
}

// Callers never delete the item; the cache is passed both as its reference and as the last
// constructor argument, and cleanup() deletes that cache. Every item gets the same URL, whatever
// its index.
CachedItem* tst_CachedItem::Make(qint64 aContentLength, qint64 aCacheLength, int aStatus, bool aValidated,
                                 int aIndex, uint aTimestamp)
{
    return new CachedItem(aIndex, *iCache, QStringLiteral("http://h/p.bin"), aContentLength, aCacheLength, aStatus,
                          aTimestamp, aValidated, QByteArray(), false, QString(), iCache);
}

void tst_CachedItem::typeTexts()
{
    // Each of the five values must survive the way to text and back, so a new type needs its text
    // in both conversions.
    for (int value = 0; value <= 4; ++value) {
        const auto type = RVL_GLOBALS::CacheType(value);
        QCOMPARE(int(CachedItem::DownloadTypeToEnum(CachedItem::DownloadTypeToString(type))), value);
    }
    // The fallbacks differ by direction: an unknown number becomes the text ODS, while an unknown
    // text becomes the type CK. Matching is case-sensitive, so "ods" falls back to CK and only
    // "ODS" gives ODS.
    QCOMPARE(CachedItem::DownloadTypeToString(RVL_GLOBALS::CacheType(7)), QStringLiteral("ODS"));
    for (const char* text : {"", "CK", "ods", "Auto", "pnd", "CANCELLED", "other"})
        QCOMPARE(CachedItem::DownloadTypeToEnum(QString::fromLatin1(text)), CK);
    QCOMPARE(CachedItem::DownloadTypeToEnum(QStringLiteral("ODS")), ODS);
}

void tst_CachedItem::construction_data()
{
    QTest::addColumn<qint64>("contentLength");
    QTest::addColumn<qint64>("cacheLength");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("validatedArgument");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<int>("percentage");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("validated");
    QTest::addColumn<bool>("startable");

    QTest::newRow("new") << qint64(0) << qint64(0) << 0 << false << 0 << 0 << false << false << true;
    // 400 of 1000 bytes is 40 percent. Status 200 is turned into 206 because the content is not
    // covered, and the validated argument is dropped because the item is not complete.
    QTest::newRow("partial 200") << qint64(1000) << qint64(400) << 200 << true << 206 << 40 << false << false << true;
    QTest::newRow("whole") << qint64(1000) << qint64(1000) << 200 << true << 200 << 100 << true << true << false;
    // A 404 is a final answer: the item is complete and not startable although its percentage is
    // 0. A 503 further down leaves the item open for another try.
    QTest::newRow("404") << qint64(0) << qint64(0) << 404 << true << 404 << 0 << true << true << false;
    // 1 of 3 bytes is 33.3 percent, cut down to 33.
    QTest::newRow("thirds") << qint64(3) << qint64(1) << 206 << false << 206 << 33 << false << false << true;
    QTest::newRow("503 stays open") << qint64(10) << qint64(5) << 503 << false << 503 << 50 << false << false << true;
    // A finished download of an empty file is whole, also after a restart.
    QTest::newRow("empty file") << qint64(0) << qint64(0) << 200 << true << 200 << 100 << true << true << false;
}

void tst_CachedItem::construction()
{
    QFETCH(qint64, contentLength);
    QFETCH(qint64, cacheLength);
    QFETCH(int, status);
    QFETCH(bool, validatedArgument);
    QFETCH(int, expectedStatus);
    QFETCH(int, percentage);
    QFETCH(bool, complete);
    QFETCH(bool, validated);
    QFETCH(bool, startable);

    CachedItem* item = Make(contentLength, cacheLength, status, validatedArgument);
    QCOMPARE(item->StatusCode(), expectedStatus);
    QCOMPARE(item->Percentage(), percentage);
    QCOMPARE(item->IsComplete(), complete);
    // In every row IsInCache() follows completeness, even for the 404 that holds no bytes.
    QCOMPARE(item->IsInCache(), complete);
    QCOMPARE(item->Md5Validated(), validated);
    QCOMPARE(item->IsStartable(), startable);
    // Timestamp 0 passed to the constructor is kept as the epoch and not replaced by the current
    // time.
    QCOMPARE(item->CacheTimestamp(), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
}

void tst_CachedItem::statusCodes()
{
    CachedItem* item = Make(1000, 400, 206);
    // The order of the status changes matters: completeness sticks once 404 has set it, so the
    // open states have to be checked first.
    item->SetStatusCode(503);
    QVERIFY(!item->IsComplete());
    QVERIFY(item->IsStartable());
    item->SetStatusCode(200); // does not cover the content: partial
    QCOMPARE(item->StatusCode(), 206);
    item->SetStatusCode(404);
    QVERIFY(item->IsComplete());
    QVERIFY(!item->IsStartable());
    item->SetStatusCode(206); // never clears completeness
    QVERIFY(item->IsComplete());
}

void tst_CachedItem::addMuid_data()
{
    QTest::addColumn<Pairs>("before");
    QTest::addColumn<RVL_GLOBALS::CacheType>("type");
    QTest::addColumn<QString>("muid");
    QTest::addColumn<bool>("added");
    QTest::addColumn<Pairs>("after");

    const QString m = QStringLiteral("ABC");
    // Types are ranked per MUID: ODS takes the place of AUTO, and neither AUTO over ODS nor ODS
    // over PND gets in. MUIDs are stored in upper case, so "abc" meets the existing "ABC".
    QTest::newRow("ODS replaces AUTO") << Pairs{{AUTO, m}} << ODS << QStringLiteral("abc") << true << Pairs{{ODS, m}};
    QTest::newRow("ODS refuses AUTO") << Pairs{{ODS, m}} << AUTO << m << false << Pairs{{ODS, m}};
    QTest::newRow("PND refuses ODS") << Pairs{{PND, m}} << ODS << m << false << Pairs{{PND, m}};
    QTest::newRow("PND beside AUTO") << Pairs{{AUTO, m}} << PND << m << true << Pairs{{AUTO, m}, {PND, m}};
    QTest::newRow("present") << Pairs{{AUTO, m}} << AUTO << QStringLiteral("aBc") << false << Pairs{{AUTO, m}};
    QTest::newRow("CK beside AUTO") << Pairs{{AUTO, m}} << CK << m << true << Pairs{{AUTO, m}, {CK, m}};
    // The ODS pair of ABC does not block AUTO for DEF, because the ranking applies only within one
    // MUID.
    QTest::newRow("other device") << Pairs{{ODS, m}} << AUTO << QStringLiteral("def") << true
                                  << Pairs{{ODS, m}, {AUTO, QStringLiteral("DEF")}};
}

void tst_CachedItem::addMuid()
{
    QFETCH(Pairs, before);
    QFETCH(RVL_GLOBALS::CacheType, type);
    QFETCH(QString, muid);
    QFETCH(bool, added);
    QFETCH(Pairs, after);

    CachedItem* item = Make(0, 0, 0);
    // AddMUIDAndType() takes the MUID first and AddMUID() the type first, while a pair holds the
    // type first, hence the swapped members here.
    for (const CachedItem::MuidPair& pair : before)
        item->AddMUIDAndType(pair.second, pair.first);
    // Suspended beforehand so that the check at the end can tell a lifted suspension from one that
    // was never set.
    item->SetIsSuspended(true);
    QCOMPARE(item->AddMUID(type, muid), added);
    QCOMPARE(item->MUIDs(), after);
    // Only ODS taking the place of AUTO lifts a suspension.
    QCOMPARE(item->IsSuspended(), !(added && type == ODS));
}

void tst_CachedItem::effectiveType_data()
{
    QTest::addColumn<Pairs>("pairs");
    QTest::addColumn<RVL_GLOBALS::CacheType>("type");
    QTest::addColumn<int>("autoPairs");
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    // The order of pairs does not decide: ODS wins although AUTO was added first. AUTO in turn
    // wins over PND, a lone Cancelled pair counts as CK, and an item without pairs counts as PND.
    QTest::newRow("AUTO then ODS") << Pairs{{AUTO, a}, {ODS, b}} << ODS << int(CachedItem::MixedAutoPairs);
    QTest::newRow("AUTO then PND") << Pairs{{AUTO, a}, {PND, b}} << AUTO << int(CachedItem::MixedAutoPairs);
    QTest::newRow("Cancelled") << Pairs{{Cancelled, a}} << CK << int(CachedItem::NoAutoPairs);
    QTest::newRow("AUTO only") << Pairs{{AUTO, a}, {AUTO, b}} << AUTO << int(CachedItem::OnlyAutoPairs);
    QTest::newRow("none") << Pairs{} << PND << int(CachedItem::NoAutoPairs);
}

void tst_CachedItem::effectiveType()
{
    QFETCH(Pairs, pairs);
    QFETCH(RVL_GLOBALS::CacheType, type);
    QFETCH(int, autoPairs);
    CachedItem* item = Make(0, 0, 0);
    for (const CachedItem::MuidPair& pair : pairs)
        item->AddMUIDAndType(pair.second, pair.first);
    QCOMPARE(item->CacheType(), type);
    QCOMPARE(item->CheckAutoDownloadMUIDs(), autoPairs);
}

void tst_CachedItem::pairQueries()
{
    CachedItem* item = Make(0, 0, 0);
    item->AddMUIDAndType(QStringLiteral("abc"), ODS);
    QVERIFY(item->HasMUID(QStringLiteral("abc")));
    // The MUID was stored as "ABC". HasMUID() finds it in either case, but HasODSCacheType()
    // compares exactly and needs the upper-case form.
    QVERIFY(!item->HasODSCacheType(QStringLiteral("abc")));
    QVERIFY(item->HasODSCacheType(QStringLiteral("ABC")));
    item->AddMUIDAndType(QStringLiteral("def"), AUTO);
    QCOMPARE(item->ActiveMUID(), QStringLiteral("DEF"));
    // The retyped pair moves to the end: ODS ABC, AUTO DEF becomes AUTO DEF, PND ABC.
    item->ChangeCacheTypeODStoPND(QStringLiteral("ABC"));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    QCOMPARE(item->MUIDs(), (Pairs{{AUTO, QStringLiteral("DEF")}, {PND, QStringLiteral("ABC")}}));
    item->RemoveDownloadTypeMUIDs(AUTO);
    QCOMPARE(item->RemoveMUID(PND, QStringLiteral("abc")), 0);
    QVERIFY(!item->IsApplicationUpdate());
    item->AddMUIDAndType(QStringLiteral("CK"), CK);
    QVERIFY(item->IsApplicationUpdate());
}

void tst_CachedItem::age()
{
    const uint now = uint(QDateTime::currentSecsSinceEpoch());
    const uint day = 86400;
    // An AUTO item is kept at 89 days and may go at 90. The extra 60 seconds keep each age clear
    // of the limit while the clock runs on during the test.
    CachedItem* automatic = Make(10, 10, 200, false, 1, now - 89 * day - 60);
    automatic->AddMUIDAndType(QStringLiteral("A"), AUTO);
    QVERIFY(!automatic->CanDeleteCacheItem());
    automatic->SetCacheTimestamp(now - 90 * day - 60);
    QVERIFY(automatic->CanDeleteCacheItem());

    // With an ODS pair the limit is shorter: kept at 29 days, deletable just past 30.
    CachedItem* device = Make(10, 10, 200, false, 2, now - 30 * day - 60);
    device->AddMUIDAndType(QStringLiteral("A"), ODS);
    QVERIFY(device->CanDeleteCacheItem());
    device->SetCacheTimestamp(now - 29 * day);
    QVERIFY(!device->CanDeleteCacheItem());
}

void tst_CachedItem::newItemsAreNotOld()
{
    // An item that was never requested must not count as 56 years old.
    CachedItem* item = iCache->AddCachedItem(QStringLiteral("http://h/new.bin"), QStringLiteral("M"), ODS, QString(), false);
    QVERIFY(item);
    QVERIFY(qAbs(item->CacheTimestamp().secsTo(QDateTime::currentDateTimeUtc())) < 60);
    QVERIFY(!item->CanDeleteCacheItem());
}

void tst_CachedItem::cancelAndResume()
{
    CachedItem* item = Make(100, 10, 206);
    item->AddMUIDAndType(QStringLiteral("M"), ODS);
    item->AddMUIDAndType(QStringLiteral("N"), AUTO);
    // Only the ODS pair turns into Cancelled, and it moves behind the AUTO pair, which stays as it
    // was.
    item->SuspendCaching(Cancelled);
    QVERIFY(item->IsSuspended());
    QCOMPARE(item->MUIDs(), (Pairs{{AUTO, QStringLiteral("N")}, {Cancelled, QStringLiteral("M")}}));

    // The item is not in the current list, so the cancelled pair comes back as AUTO and not as the
    // ODS it was before.
    item->ResumeCaching(Cancelled);
    QVERIFY(!item->IsSuspended());
    QCOMPARE(item->MUIDs(), (Pairs{{AUTO, QStringLiteral("N")}, {AUTO, QStringLiteral("M")}}));

    // With the item in the current list the same suspend and resume must restore ODS. Both pairs
    // are AUTO by now, so removing that type empties the list for a fresh start.
    item->SetIsInCurrentList(true);
    item->RemoveDownloadTypeMUIDs(AUTO);
    item->AddMUIDAndType(QStringLiteral("M"), ODS);
    item->SuspendCaching(Cancelled);
    item->ResumeCaching(Cancelled);
    QCOMPARE(item->MUIDs(), (Pairs{{ODS, QStringLiteral("M")}}));

    // A whole item is neither suspended nor retyped.
    CachedItem* whole = Make(100, 100, 200, false, 2);
    whole->AddMUIDAndType(QStringLiteral("M"), ODS);
    whole->SuspendCaching(Cancelled);
    QVERIFY(!whole->IsSuspended());
    QCOMPARE(whole->MUIDs(), (Pairs{{ODS, QStringLiteral("M")}}));
}

void tst_CachedItem::lastModifiedMark()
{
    // The check needs three things at once: a whole item, a pair for the MUID asked about, and
    // type ODS in that pair. Each negative case below breaks just one of them.
    CachedItem* whole = Make(100, 100, 200);
    whole->AddMUIDAndType(QStringLiteral("M"), ODS);
    QVERIFY(whole->ShouldCheckLastModified(QStringLiteral("M")));
    QVERIFY(!whole->ShouldCheckLastModified(QStringLiteral("OTHER")));

    CachedItem* automatic = Make(100, 100, 200, false, 2);
    automatic->AddMUIDAndType(QStringLiteral("M"), AUTO);
    QVERIFY(!automatic->ShouldCheckLastModified(QStringLiteral("M")));

    CachedItem* partial = Make(100, 10, 206, false, 3);
    partial->AddMUIDAndType(QStringLiteral("M"), ODS);
    QVERIFY(!partial->ShouldCheckLastModified(QStringLiteral("M")));
}

void tst_CachedItem::failedValidationResets()
{
    CachedItem* item = Make(100, 100, 200);
    // 90 of 90 bytes gives the checksum file 100 percent, so the zeros checked after the failure
    // are a real reset and not values that were never set.
    item->SetMd5Information(true, 90, 90, 200, false, QByteArray());
    QVERIFY(item->Md5XValidation());
    QCOMPARE(item->Md5Percentage(), 100);
    // A failed validation discards both the content and the checksum state, raises the restart
    // count to 1 and makes the checksum URL the active one, so the download begins again from
    // there.
    item->SetMd5Validated(false, QByteArray(32, 'a'));
    QCOMPARE(item->StatusCode(), 0);
    QCOMPARE(item->Md5StatusCode(), 0);
    QCOMPARE(item->ContentLength(), qint64(0));
    QCOMPARE(item->CacheLength(), qint64(0));
    QVERIFY(!item->IsComplete());
    QVERIFY(!item->Md5XValidation());
    QCOMPARE(item->RestartCount(), 1);
    QCOMPARE(item->ActiveURL(), QStringLiteral("http://h/p.bin.md5x"));
    QVERIFY(item->IsStartable());
}

void tst_CachedItem::storedHeaders_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("etag");

    // A header is found only as the exact name, a colon and a blank, on a line that is ended and
    // stands before the empty line. Surrounding blanks are trimmed, but the quotes belong to the
    // value.
    QTest::newRow("found and trimmed") << QByteArray("Server: x\r\nETag:  \"v1\" \r\n\r\n") << QStringLiteral("\"v1\"");
    QTest::newRow("first match wins") << QByteArray("ETag: a\r\nETag: b\r\n\r\n") << QStringLiteral("a");
    QTest::newRow("name is case-sensitive") << QByteArray("Etag: a\r\n\r\n") << QString();
    QTest::newRow("no blank after the colon") << QByteArray("ETag:a\r\n\r\n") << QString();
    QTest::newRow("after the empty line") << QByteArray("Server: x\r\n\r\nETag: a\r\n") << QString();
    QTest::newRow("no line end") << QByteArray("ETag: a") << QString();
}

void tst_CachedItem::storedHeaders()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, etag);
    const QString value = CachedItem::GetHeaderValueFromResponse(response, "ETag");
    QCOMPARE(value, etag);
    // QString compares null and empty as equal, so QCOMPARE on the values alone would not notice
    // an empty string returned for a header that was not found.
    QCOMPARE(value.isNull(), etag.isNull());
}

void tst_CachedItem::text()
{
    // Built directly because Make() fixes the URL, and the short "U" keeps the expected text
    // readable.
    CachedItem* item = new CachedItem(7, *iCache, QStringLiteral("U"), 0, 0, 0, 0, false, QByteArray(), false,
                                      QString(), iCache);
    // The whole line is compared, so adding, renaming or moving a field in toString() breaks this
    // test. With nothing downloaded yet, the URL shown is the checksum one, U.md5x.
    QCOMPARE(item->toString(),
             QStringLiteral("CachedItem:[URL:U.md5x;Index:7;ServerStatusCode:0;StatusCode:0;Percentage:0;ResumeCount:0;"
                            "ContentLength:0;CacheLength:0;ResumeLength:0;MUIDs:[];Complete:0;InCache:0;IsSuspended:0;"
                            "ServerRespectBytes:0;IsHead:0;RequestDelayed:0];LastModified:0];cachetimestamp:0]"));
    item->AddMUIDAndType(QStringLiteral("ABC"), AUTO);
    item->AddMUIDAndType(QStringLiteral("DEF"), PND);
    // Types appear as numbers, AUTO as 1 and PND as 3, with a semicolon between pairs. Including
    // the neighbouring fields in the search proves that the list holds nothing else.
    QVERIFY(item->toString().contains(QStringLiteral(";MUIDs:[TYPE:1 MUID:ABC;TYPE:3 MUID:DEF];Complete:")));
}

QTEST_GUILESS_MAIN(tst_CachedItem)
#include "tst_CachedItem.moc"
