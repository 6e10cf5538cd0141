// The download cache without a network: its folder, status file, folder
// maintenance, removals and progress report.
#include "tst_DownloadFileCache.h"

#include "CacheStatusWriter.h"
#include "CheckedContentFile.h"
#include "Logger.h"
#include "SystemConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>

#include <atomic>
#include <cstdio>

using RVL_GLOBALS::AUTO;
using RVL_GLOBALS::CK;
using RVL_GLOBALS::ODS;
using RVL_GLOBALS::PND;

// Qt Test runs this once before the first test function, and a failed check here keeps the test
// functions from running. The path set here lies in a temporary folder that lives as long as the
// test object.
void tst_DownloadFileCache::initTestCase()
{
    QVERIFY(iDir.isValid());
    SystemConfig::SetTestPath(iDir.path());
}

// Runs before each test function and, in the data-driven ones, before each row. Starting from an
// empty folder matters because the cache reads the folder when it opens: a leftover "content5"
// would change which numbers are free and which files the folder check deletes.
void tst_DownloadFileCache::init()
{
    QDir(Folder()).removeRecursively();
    QVERIFY(QDir().mkpath(Folder()));
}

// Runs after each test function, also when a check ended it early, so the cache is gone before
// init() empties the folder under it. The null pointer keeps the delete at the top of the next
// Open() harmless.
void tst_DownloadFileCache::cleanup()
{
    delete iCache;
    iCache = nullptr;
}

// Puts a status file in place for the next Open() to read, so it has to be called before that.
// aRootAttributes lands on the root element, where the suspension state is kept. A failed QVERIFY
// returns from this helper alone: the test is marked as failed but its next lines still run.
void tst_DownloadFileCache::WriteStatus(const QByteArray& aUrls, const QByteArray& aRootAttributes)
{
    QFile file(QDir(Folder()).filePath(QStringLiteral("cache-status.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Nothing is escaped or checked, which lets statusFileDamaged() pass broken XML through the
    // same helper. The bytes reach the disk when the local QFile is destroyed on return.
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urls " + aRootAttributes + ">" + aUrls + "</urls>\n");
}

// Creates each name in the cache folder or overwrites what is there: the old contents are
// truncated, not merely given a new time. The size matters to tests that compare a recorded length
// with the file's length.
void tst_DownloadFileCache::Touch(const QStringList& aNames, const QByteArray& aData)
{
    for (const QString& name : aNames) {
        QFile file(QDir(Folder()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(aData);
    }
}

// Stands for a restart of the program. The old cache is deleted first so that two never work on
// the same folder, and the new one reads the status file and checks the folder while it is
// constructed. Changes to be found again need a StoreCacheStatus() before this, and values of old
// items must be copied out first.
DownloadFileCache* tst_DownloadFileCache::Open()
{
    delete iCache;
    iCache = new DownloadFileCache(nullptr, Folder(), nullptr);
    return iCache;
}

// Hidden files are included so that nothing left behind goes unnoticed, while subfolders are not
// listed. The order is by name, so an expected list has to be sorted before it is compared.
QStringList tst_DownloadFileCache::Files() const
{
    return QDir(Folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A cache file is named "content" or "response" in lower case, then a number, then nothing, ".md5"
// or ".md5x". The near misses matter because the folder check deletes cache files that belong to
// no item: a name wrongly accepted here could cost the user a file.
void tst_DownloadFileCache::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("cacheFile");
    QTest::newRow("content12") << "content12" << true;
    QTest::newRow("response3.md5") << "response3.md5" << true;
    QTest::newRow("content7.md5x") << "content7.md5x" << true;
    QTest::newRow("content7x") << "content7x" << false;
    QTest::newRow("content1notes.txt") << "content1notes.txt" << false;
    QTest::newRow("content1.tmp") << "content1.tmp" << false;
    QTest::newRow("Content1") << "Content1" << false;
    QTest::newRow("content") << "content" << false;
    QTest::newRow("response7.md5.bak") << "response7.md5.bak" << false;
    QTest::newRow("cache-status.xml") << "cache-status.xml" << false;
}

void tst_DownloadFileCache::names()
{
    QFETCH(QString, name);
    QFETCH(bool, cacheFile);
    QCOMPARE(DownloadFileCache::IsCacheFileName(name), cacheFile);
}

// Cacheable means http or https in any letter case with a host present. Whether a URL names a
// checksum file is decided by the end of its path, so a query after ".md5" changes nothing and a
// ".md5" inside the query does not count.
void tst_DownloadFileCache::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("cacheable");
    QTest::addColumn<bool>("md5File");
    QTest::newRow("http") << "http://h/p.bin" << true << false;
    QTest::newRow("https upper case") << "HTTPS://h/p.bin.md5" << true << true;
    QTest::newRow("md5 with query") << "http://h/p.bin.md5?a=1" << true << true;
    QTest::newRow("md5x") << "http://h/p.bin.md5x" << true << false;
    QTest::newRow("md5 only in the query") << "http://h/p.bin?f=a.md5" << true << false;
    QTest::newRow("file") << "file:///etc/passwd" << false << false;
    QTest::newRow("qrc") << "qrc:/x.bin" << false << false;
    QTest::newRow("no host") << "http:///p.bin" << false << false;
    QTest::newRow("not a URL") << "p.bin" << false << false;
}

void tst_DownloadFileCache::urls()
{
    QFETCH(QString, url);
    QFETCH(bool, cacheable);
    QFETCH(bool, md5File);
    QCOMPARE(DownloadFileCache::IsCacheableUrl(url), cacheable);
    QCOMPARE(DownloadFileCache::IsMd5File(url), md5File);
}

void tst_DownloadFileCache::checksumEntryUrls_data()
{
    QTest::addColumn<QString>("checksumUrl");
    QTest::addColumn<QString>("contentUrl");
    QTest::newRow("suffix") << "http://h/p.bin.md5" << "http://h/p.bin";
    QTest::newRow("folder and name") << "http://h/a.md5/p.md5.bin.md5" << "http://h/a.md5/p.md5.bin";
    QTest::newRow("query") << "http://h/p.bin.md5?a=1.md5" << "http://h/p.bin?a=1.md5";
    QTest::newRow("fragment") << "http://h/p.bin.md5#x" << "http://h/p.bin#x";
    QTest::newRow("host") << "http://h.md5/p.bin.md5" << "http://h.md5/p.bin";
    // Without the suffix the URL comes back unchanged; ".md5x" is not taken for ".md5" plus one
    // more letter.
    QTest::newRow("no suffix") << "http://h/p.md5x" << "http://h/p.md5x";
}

void tst_DownloadFileCache::checksumEntryUrls()
{
    QFETCH(QString, checksumUrl);
    QFETCH(QString, contentUrl);
    QCOMPARE(DownloadFileCache::ContentUrlOfChecksum(checksumUrl), contentUrl);
}

void tst_DownloadFileCache::newItemNumbers()
{
    // The item needs both of its files, created on the next line, or the folder check would drop
    // it on opening.
    WriteStatus(Url(3, kA, 1, 1, 200, Muid("ODS", "M")));
    Touch({QStringLiteral("content3"), QStringLiteral("response3")});
    Open();
    QCOMPARE(iCache->LastIndex(), 3);
    Touch({QStringLiteral("content4")}); // a stray file holds number 4
    CachedItem* item = iCache->AddCachedItem(kB, QStringLiteral("M"), ODS, QString(), false);
    QVERIFY(item);
    // The last number is 3, so 4 would be next, but the stray "content4" holds it and the item
    // gets 5. Handing out 4 would have mixed the new download with a file of unknown contents.
    QCOMPARE(item->Index(), 5);
    QCOMPARE(iCache->LastIndex(), 5);
    // Adding a URL that is already listed returns the existing item and gives it the second pair,
    // so there is still one item per URL, now with two pairs.
    QCOMPARE(iCache->AddCachedItem(kB, QStringLiteral("N"), ODS, QString(), false), item);
    QCOMPARE(item->MUIDs().size(), 2);

    // A URL that is not cacheable gives null and leaves the list as it was, so callers have to
    // check the result.
    QVERIFY(!iCache->AddCachedItem(QStringLiteral("file:///etc/passwd"), QStringLiteral("M"), ODS, QString(), false));
    QCOMPARE(iCache->GetCachedItems().size(), 2);
}

void tst_DownloadFileCache::newItemNumbersAcrossRestarts()
{
    // Numbers held by the status file, and by whatever bears the name of a
    // content file, are never handed out again: not after a restart, and
    // after the cache has deleted everything only those still there.
    WriteStatus(Url(3, kA, 1, 1, 200, Muid("ODS", "M")) + Url(8, kB, 1, 1, 200, Muid("ODS", "M")));
    // Both items get their content and response files, so they survive the folder check and 8
    // stays the highest number in use.
    Touch({QStringLiteral("content3"), QStringLiteral("response3"), QStringLiteral("content8"), QStringLiteral("response8")});
    Open();
    QCOMPARE(iCache->LastIndex(), 8);
    // Not files of the cache's, so the folder check left them.
    QVERIFY(QDir(Folder()).mkdir(QStringLiteral("content9")));
    QVERIFY(QDir(Folder()).mkdir(QStringLiteral("content1")));
    // Other names do not hold a number.
    Touch({QStringLiteral("content10"), QStringLiteral("content11.md5x"), QStringLiteral("content012")});
    // Counting on from 8, number 9 is held by the folder "content9" and 10 by the file
    // "content10". Number 11 is free, since "content11.md5x" is not the name of a content file.
    QCOMPARE(iCache->AddCachedItem(kC, QStringLiteral("M"), ODS, QString(), false)->Index(), 11);
    // "content012" is not the name "content12", so 12 is free as well.
    QCOMPARE(iCache->AddCachedItem(kD, QStringLiteral("M"), ODS, QString(), false)->Index(), 12);
    iCache->StoreCacheStatus(false);

    // Restarted: items 11 and 12 have no files and are dropped, their
    // numbers stay taken.
    Open();
    // The status file written just before the restart carries the last number itself. Taken from
    // the two remaining items, 3 and 8, it would have been 8, and 11 would have been given out a
    // second time.
    QCOMPARE(iCache->LastIndex(), 12);
    QCOMPARE(iCache->GetCachedItems().size(), 2);
    QCOMPARE(iCache->AddCachedItem(kC, QStringLiteral("M"), ODS, QString(), false)->Index(), 13);

    // Everything deleted: numbering starts again, past what is left.
    iCache->DeleteFromDisk();
    QCOMPARE(iCache->LastIndex(), 0);
    // The count is back at 0, but the folder "content1" is still there, so the first number is 2.
    // The next two follow without a gap.
    QCOMPARE(iCache->AddCachedItem(kA, QStringLiteral("M"), ODS, QString(), false)->Index(), 2);
    QCOMPARE(iCache->AddCachedItem(kB, QStringLiteral("M"), ODS, QString(), false)->Index(), 3);
    QCOMPARE(iCache->AddCachedItem(kC, QStringLiteral("M"), ODS, QString(), false)->Index(), 4);
}

void tst_DownloadFileCache::lookupByUrl()
{
    // Items come and go; every URL is found as a walk through the list in
    // its order finds it, and the order is that of adding.
    Open();
    const auto url = [](int aNumber) { return QStringLiteral("http://h/p%1.bin").arg(aNumber); };
    for (int i = 0; i < 60; ++i)
        QVERIFY(iCache->AddCachedItem(url(i), QStringLiteral("m"), ODS, QString(), false));
    // Numbers 0, 3, 6 and so on up to 57 are removed, which is 20 of the 60. Removing from the
    // middle of the list is what could leave a lookup index pointing at the wrong item.
    for (int i = 0; i < 60; i += 3)
        iCache->RemoveEntryFromCache(iCache->GetCachedItem(url(i)));
    // Half of the removed URLs come back: 0, 6, 12 up to 54. They go to the end of the list, so it
    // holds the 40 untouched items in their old order followed by these 10.
    for (int i = 0; i < 60; i += 6)
        QVERIFY(iCache->AddCachedItem(url(i), QStringLiteral("m"), ODS, QString(), false));
    QStringList order;
    for (const CachedItem* item : iCache->GetCachedItems())
        order << item->URL();
    QStringList expected;
    for (int i = 0; i < 60; ++i) {
        if (i % 3 != 0)
            expected << url(i);
    }
    for (int i = 0; i < 60; i += 6)
        expected << url(i);
    QCOMPARE(order, expected);
    const Logger* logger = Logger::GetInstance();
    // The logger is shared by the whole process, so its level is kept here and put back at the end
    // for the tests that follow.
    const int level = logger->GetLevel();
    for (const int logged : {0, int(LoggerDefs::Debug)}) {
        Logger::GetInstance()->SetLevel(logged); // with Debug, the lookup logs a walk
        // The range goes one past the last URL: number 60 was never added, and 3, 9, 15 and so on
        // were removed for good. For these both the walk and the lookup must give null.
        for (int i = 0; i < 61; ++i) {
            const CachedItem* walked = nullptr;
            for (const CachedItem* item : iCache->GetCachedItems()) {
                if (item->URL() == url(i)) {
                    walked = item;
                    break;
                }
            }
            QCOMPARE(iCache->GetCachedItem(url(i)), walked);
        }
    }
    Logger::GetInstance()->SetLevel(level);
}

void tst_DownloadFileCache::prepareCache()
{
    Open();
    // The caller owns the returned file, hence the scoped pointer. A URL ending in ".md5x" passes
    // that suffix on to both names, so the checksum lies beside the content of number 7 and the
    // header goes to "response7.md5x".
    QScopedPointer<QFile> checksum(iCache->PrepareCache(QStringLiteral("http://h/p.md5x"), "H: v\r\n\r\n", 7, false));
    QVERIFY(checksum);
    QCOMPARE(QFileInfo(*checksum).fileName(), QStringLiteral("content7.md5x"));
    QVERIFY(QFile::exists(QDir(Folder()).filePath(QStringLiteral("response7.md5x"))));
    checksum.reset();
    // The suffix is recognised in lower case alone: ".MD5" is taken for ordinary content and goes
    // to plain "content7".
    QScopedPointer<QFile> upper(iCache->PrepareCache(QStringLiteral("http://h/p.MD5"), "", 7, false));
    QCOMPARE(QFileInfo(*upper).fileName(), QStringLiteral("content7"));
    QCOMPARE(upper->write("abc"), qint64(3));
    upper.reset();
    // The last argument chooses between going on with a partial download and starting over. With
    // true the three new bytes follow the three already there, giving 6; with false, further down,
    // the file is cut to 0.
    QScopedPointer<QFile> append(iCache->PrepareCache(QStringLiteral("http://h/p"), "", 7, true));
    append->write("def");
    // Destroying the file writes out its buffer and closes it. A size read from the disk before
    // this could miss the last bytes.
    append.reset();
    QCOMPARE(QFileInfo(QDir(Folder()).filePath(QStringLiteral("content7"))).size(), qint64(6));
    QScopedPointer<QFile> restart(iCache->PrepareCache(QStringLiteral("http://h/p"), "", 7, false));
    restart.reset();
    QCOMPARE(QFileInfo(QDir(Folder()).filePath(QStringLiteral("content7"))).size(), qint64(0));
    // The last PrepareCache() stored an empty header for 7, and 99 has no response file at all.
    // Both give an empty array, so a caller cannot tell the two cases apart by the result.
    QCOMPARE(iCache->GetResponseFromDisk(7), QByteArray());
    QCOMPARE(iCache->GetResponseFromDisk(99), QByteArray());
}

void tst_DownloadFileCache::statusFileRoundTrip()
{
    Open();
    CachedItem* a = iCache->AddCachedItem(kA, QStringLiteral("m1"), ODS, QStringLiteral("map"), true);
    CachedItem* b = iCache->AddCachedItem(kB, QStringLiteral("m2"), AUTO, QString(), false);
    b->AddMUID(PND, QStringLiteral("m3"));
    b->SetIsSuspended(true);
    // Just the first item gets files. The second depends on being suspended to survive the folder
    // check after the restart.
    Touch({QStringLiteral("content%1").arg(a->Index()), QStringLiteral("response%1").arg(a->Index())});
    // The suspension is set before the status file is stored, since it has to be part of what is
    // written.
    iCache->SuspendCache(AUTO, false);
    iCache->StoreCacheStatus(false);
    // Open() deletes the cache this item came from, so the number is copied out before the pointer
    // goes stale.
    const int indexA = a->Index();

    Open();
    const QList<CachedItem*> items = iCache->GetCachedItems();
    QCOMPARE(items.size(), 2); // b has no files but is suspended, so it stays
    QVERIFY(iCache->IsSuspended());
    QCOMPARE(iCache->Status().SuspendType, AUTO);
    const CachedItem* readA = iCache->GetCachedItem(kA);
    QVERIFY(readA);
    QCOMPARE(readA->Index(), indexA);
    // The identifier was given as "m1" and comes back as "M1": they are kept in upper case, so
    // comparisons with stored ones have to allow for that.
    QCOMPARE(readA->MUIDs(), (Pairs{{ODS, QStringLiteral("M1")}}));
    QCOMPARE(readA->ContentType(), QStringLiteral("map"));
    QVERIFY(readA->IsValidationMandatory());
    const CachedItem* readB = iCache->GetCachedItem(kB);
    QCOMPARE(readB->MUIDs(), (Pairs{{AUTO, QStringLiteral("M2")}, {PND, QStringLiteral("M3")}}));
    QVERIFY(readB->IsSuspended());
    QCOMPARE(iCache->LastIndex(), qMax(indexA, readB->Index()));
}

// One status file holds the accepted, merged, folded and refused kinds of entry together, because
// they affect each other: a refused entry must not take a number, and a folded one must hand its
// files on to its content item.
void tst_DownloadFileCache::statusFileReading()
{
    QByteArray urls;
    // Partly downloaded: the stored length becomes the content file's length.
    urls += Url(1, kA, 1000, 700, 206, Muid("ODS", "m"), "timestamp=\"1700000000\"");
    // A second element for the same URL adds to the first item.
    urls += "<url href=\"" + kA.toUtf8() + "\" index=\"9\" muid=\"extra\"><muid type=\"AUTO\">z</muid></url>";
    // A zero length stays zero whatever the file holds; no pair gives the
    // default pair.
    urls += Url(2, kB, 10, 0, 206, QByteArray(), "timestamp=\"soon\"");
    // This entry has no pair either, but for this URL the default pair carries the identifier "CK"
    // instead of the empty one that entry 2 gets.
    urls += Url(3, QStringLiteral("http://h/static/ck/versions/u.pkg"), 10, 10, 200);
    // A checksum-file entry is folded into its content item.
    urls += Url(4, kC, 5, 5, 200, Muid("ODS", "m"));
    // The checksum's state moves to item 4: its status code and its length of 33 become the MD5
    // values there, and md5checked becomes the validated flag. Its files are renamed to
    // "content4.md5" and "response4.md5".
    urls += Url(5, kC + QStringLiteral(".md5"), 33, 33, 200, QByteArray(), "md5checked=\"true\"");
    // ".md5" elsewhere in the URL belongs to the content's URL.
    urls += Url(7, kD, 5, 5, 200, Muid("ODS", "m"));
    urls += Url(8, kD + QStringLiteral(".md5"), 33, 33, 206);
    // Refused: not http, and a number already in use.
    urls += Url(6, QStringLiteral("file:///etc/passwd"), 1, 1, 200, Muid("ODS", "m"));
    urls += Url(3, QStringLiteral("http://h/dup.bin"), 1, 1, 200, Muid("ODS", "m"));
    // "TRUE" in upper case is accepted as true, and the type "Cancelled" is what makes the cache
    // report that the user cancelled.
    WriteStatus(urls, "cacheSuspended=\"TRUE\" cacheSuspendedType=\"Cancelled\"");
    Touch({QStringLiteral("content1"), QStringLiteral("response1")}, QByteArray(300, 'a'));
    Touch({QStringLiteral("content2"), QStringLiteral("response2"), QStringLiteral("content3"), QStringLiteral("response3"),
           QStringLiteral("content4"), QStringLiteral("response4"), QStringLiteral("response5"),
           QStringLiteral("content6"), QStringLiteral("response6"), QStringLiteral("content7"),
           QStringLiteral("response7"), QStringLiteral("content8"), QStringLiteral("response8")});
    // The checksum file gets exactly the 33 bytes its entry records, unlike the other files, whose
    // sizes are left to the default.
    Touch({QStringLiteral("content5")}, QByteArray(33, 'd'));

    Open();
    QVERIFY(iCache->HasUserCancelledDownloading());
    // Ten entries leave five items. Two checksum entries are folded into 4 and 7, the second
    // element for the first URL is merged, and two are refused.
    QCOMPARE(iCache->GetCachedItems().size(), 5);

    const CachedItem* a = iCache->GetCachedItem(kA);
    // The status file says 700 bytes, but the content file holds 300. The file decides here, or
    // the download would be resumed at an offset that does not exist.
    QCOMPARE(a->CacheLength(), qint64(300));
    QCOMPARE(a->StatusCode(), 206);
    QCOMPARE(a->CacheTimestamp(), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    // The order is that of reading: the pair of the first element, then the old-style muid
    // attribute, which counts as ODS, then the child element of the second. The second element's
    // index 9 adds no item.
    QCOMPARE(a->MUIDs(), (Pairs{{ODS, QStringLiteral("M")}, {ODS, QStringLiteral("EXTRA")}, {AUTO, QStringLiteral("Z")}}));

    const CachedItem* b = iCache->GetCachedItem(kB);
    QCOMPARE(b->CacheLength(), qint64(0));
    QCOMPARE(b->MUIDs(), (Pairs{{ODS, QString()}}));
    // "soon" is not a number, so the entry counts as fresh from now on. The check leaves 60
    // seconds for a slow run.
    QVERIFY(qAbs(b->CacheTimestamp().secsTo(QDateTime::currentDateTimeUtc())) < 60);

    const CachedItem* update = iCache->GetCachedItem(QStringLiteral("http://h/static/ck/versions/u.pkg"));
    QCOMPARE(update->MUIDs(), (Pairs{{ODS, QStringLiteral("CK")}}));

    const CachedItem* c = iCache->GetCachedItem(kC);
    QCOMPARE(c->Md5StatusCode(), 200);
    QCOMPARE(c->Md5ContentLength(), qint64(33));
    QVERIFY(c->Md5Validated());
    QVERIFY(!c->Md5XValidation());
    QVERIFY(!iCache->GetCachedItem(kC + QStringLiteral(".md5")));
    QVERIFY(QFile::exists(QDir(Folder()).filePath(QStringLiteral("content4.md5"))));
    QVERIFY(QFile::exists(QDir(Folder()).filePath(QStringLiteral("response4.md5"))));
    const CachedItem* d = iCache->GetCachedItem(kD);
    QCOMPARE(d->Md5StatusCode(), 206);
    QCOMPARE(d->Md5ContentLength(), qint64(33));
    QVERIFY(QFile::exists(QDir(Folder()).filePath(QStringLiteral("content7.md5"))));

    QVERIFY(!iCache->GetCachedItem(QStringLiteral("file:///etc/passwd")));
    QVERIFY(!iCache->GetCachedItem(QStringLiteral("http://h/dup.bin")));
    // The files of the refused entries belong to no item and are cleaned.
    QVERIFY(!QFile::exists(QDir(Folder()).filePath(QStringLiteral("content6"))));
}

// The file holds 18 bytes, three lines of six. A limit of 8 ends it inside the second line, after
// "line1\nli", and size, reads, peeks and the end-of-file test must all agree on that end.
void tst_DownloadFileCache::checkedFileEndsAtItsLimit()
{
    Touch({QStringLiteral("content1")}, "line1\nline2\nline3\n");
    // QIODevice takes different paths with and without its own buffer. With one, it tends to read
    // ahead, so the limit must also keep bytes past the end out of the buffer.
    for (const bool buffered : {true, false}) {
        CheckedContentFile file(QDir(Folder()).filePath(QStringLiteral("content1")));
        QVERIFY(file.open(buffered ? QIODevice::ReadOnly : QIODevice::ReadOnly | QIODevice::Unbuffered));
        file.SetLimit(8);
        QCOMPARE(file.size(), qint64(8));
        QCOMPARE(file.bytesAvailable(), qint64(8));
        QCOMPARE(file.readLine(), QByteArray("line1\n"));
        QCOMPARE(file.readLine(), QByteArray("li"));
        QVERIFY(file.atEnd());
        QCOMPARE(file.read(10), QByteArray());
        char byte = 0;
        QVERIFY(!file.getChar(&byte));
        QVERIFY(file.seek(4));
        // From position 4 to the limit of 8 there are four bytes, though 100 are asked for.
        // Peeking does not move the position, so the readAll() that follows gives the same four.
        QCOMPARE(file.peek(100), QByteArray("1\nli"));
        QCOMPARE(file.readAll(), QByteArray("1\nli"));
        // A limit beyond the file: the file's end.
        file.SetLimit(100);
        // The limit is changed on the open file, which stands at position 8 after the last read.
        // It has to go back to the start before the whole 18 bytes can be read.
        QVERIFY(file.seek(0));
        QCOMPARE(file.size(), qint64(18));
        QCOMPARE(file.readAll().size(), 18);
    }
}

void tst_DownloadFileCache::bytesBeyondTheRecordedLength_data()
{
    QTest::addColumn<QByteArray>("checksum");
    QTest::addColumn<qint64>("recorded");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("complete");
    // Checked chunk by chunk, the bytes beyond the recorded length are those
    // of a chunk under way when the program ended: they count for nothing
    // and no reader sees them (the ".md5x" check decides later), even when
    // the file has the package's full size.
    const QByteArray md5x("<md5x contentLength=\"99\" cacheLength=\"99\" statusCode=\"200\"/>");
    QTest::newRow("md5x") << md5x << qint64(200) << qint64(200) << false;
    // Killed in the first chunk: nothing counts.
    QTest::newRow("md5x, first chunk") << md5x << qint64(0) << qint64(0) << false;
    // Stored as it came (no chunk digests): the file holds what was
    // downloaded, as before.
    QTest::newRow("md5") << QByteArray("<md5 contentLength=\"33\" cacheLength=\"33\" statusCode=\"200\"/>")
                         << qint64(200) << qint64(350) << true;
    QTest::newRow("none") << QByteArray() << qint64(200) << qint64(350) << true;
}

void tst_DownloadFileCache::bytesBeyondTheRecordedLength()
{
    QFETCH(QByteArray, checksum);
    QFETCH(qint64, recorded);
    QFETCH(qint64, length);
    QFETCH(bool, complete);
    // The package is 350 bytes long and the file below has exactly that size: 200 bytes of "c",
    // which may be recorded, and 150 of "u" beyond them. Judged by file size alone it would be
    // complete, which is the mistake the ".md5x" rows guard against.
    WriteStatus(Url(1, kA, 350, recorded, 206, checksum + Muid("ODS", "m")));
    QByteArray content(200, 'c');
    content += QByteArray(150, 'u');
    Touch({QStringLiteral("content1")}, content);
    Touch({QStringLiteral("response1")});
    Open();

    const CachedItem* item = iCache->GetCachedItem(kA);
    QVERIFY(item);
    QCOMPARE(item->CacheLength(), length);
    QCOMPARE(item->IsComplete(), complete);
    // With 350 of 350 bytes counted, the status becomes 200 although the entry says 206. With 200
    // or 0 counted the item is incomplete and the result is 0, not the stored 206.
    QCOMPARE(iCache->StatusCode(kA), complete ? 200 : 0);
    QScopedPointer<QFile> file(iCache->GetCachedData(kA, true));
    QVERIFY(file);
    // The returned file reports the counted length as its size, so a reader that trusts size() or
    // atEnd() stops before the uncounted bytes. A plain QFile on the same path still sees all 350,
    // as checked below.
    QCOMPARE(file->size(), length);
    QCOMPARE(file->readAll(), content.left(int(length)));
    QVERIFY(file->atEnd());
    QVERIFY(QFile(QDir(Folder()).filePath(QStringLiteral("content1"))).size() == content.size()); // nothing cut yet

    // Written back, the status file still records only what counts.
    iCache->StoreCacheStatus(true);
    QFile status(QDir(Folder()).filePath(QStringLiteral("cache-status.xml")));
    QVERIFY(status.open(QIODevice::ReadOnly));
    QVERIFY(status.readAll().contains(QStringLiteral("cacheLength=\"%1\"").arg(length).toUtf8()));
}

void tst_DownloadFileCache::statusFileDamaged()
{
    // The first entry is whole and the second breaks off inside its tag. What was read before the
    // error has to be kept, while "content2" is left without an item.
    WriteStatus(Url(1, kA, 1, 1, 200, Muid("ODS", "m")) + "<url index=\"2\" href=\"" + kB.toUtf8() + "\" <<<garbage");
    Touch({QStringLiteral("content1"), QStringLiteral("response1"), QStringLiteral("content2"), QStringLiteral("response2")});
    Open();
    QCOMPARE(iCache->GetCachedItems().size(), 1);
    QVERIFY(iCache->GetCachedItem(kA)->IsComplete());
    // The user's complete package stays; files of what was lost go.
    QVERIFY(QFile::exists(QDir(Folder()).filePath(QStringLiteral("content1"))));
    QVERIFY(!QFile::exists(QDir(Folder()).filePath(QStringLiteral("content2"))));

    // A status file that is no XML at all: no items, no crash.
    WriteStatus("\x01\x02\x03");
    QFile::remove(QDir(Folder()).filePath(QStringLiteral("cache-status.xml")));
    QFile garbage(QDir(Folder()).filePath(QStringLiteral("cache-status.xml")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(5000, '\xff'));
    // Closing writes out the buffer; otherwise the cache opened next might find a file that is
    // still empty.
    garbage.close();
    Open();
    QVERIFY(iCache->GetCachedItems().isEmpty());
}

void tst_DownloadFileCache::statusFileWriteFailureKeepsEverything()
{
    WriteStatus(Url(1, kA, 1, 1, 200, Muid("ODS", "m")));
    Touch({QStringLiteral("content1"), QStringLiteral("response1")});
    Open();
    DownloadFileCache::Timings timings;
    // A short wait lets the retry happen well within the default timeout of the QTRY_VERIFY
    // further down.
    timings.StatusWriteRetryMs = 50;
    iCache->SetTimings(timings);
    const QString status = QDir(Folder()).filePath(QStringLiteral("cache-status.xml"));
    QFile before(status);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    before.close();

    // The temporary file cannot be made (even as root): a folder holds its name.
    const QString temporary = QDir(Folder()).filePath(QStringLiteral("cache-status.xml.tmp"));
    // The folder is given a child so that it is not empty: it can neither be opened as a file nor
    // be removed by a simple delete.
    QVERIFY(QDir().mkpath(temporary + QStringLiteral("/block")));
    iCache->AddCachedItem(kB, QStringLiteral("m"), ODS, QString(), false);
    QSignalSpy freeUp(iCache, &DownloadFileCache::freeUpDiskSpace);
    iCache->StoreCacheStatus(false);
    QCOMPARE(freeUp.count(), 1);
    // With true the count of requests for space stays at 1, although the obstacle is still there
    // and nothing could be written.
    iCache->StoreCacheStatus(true);
    QCOMPARE(freeUp.count(), 1);

    QCOMPARE(iCache->GetCachedItems().size(), 2);
    QVERIFY(QFile::exists(QDir(Folder()).filePath(QStringLiteral("content1"))));
    QVERIFY(before.open(QIODevice::ReadOnly));
    // The status file still has its old bytes: new contents go to the temporary file first, so a
    // failure there never touches the good copy.
    QCOMPARE(before.readAll(), old);
    before.close();

    // Once the obstacle is gone, the retry writes the whole list.
    QVERIFY(QDir(temporary).removeRecursively());
    // The macro runs the event loop while it waits, which lets the retry happen without another
    // call to StoreCacheStatus(). A new QFileInfo is made for each look, so no remembered size is
    // compared.
    QTRY_VERIFY(QFileInfo(status).size() != old.size());
    QVERIFY(before.open(QIODevice::ReadOnly));
    QVERIFY(before.readAll().contains(kB.toUtf8()));
    before.close();

    // A status file that cannot be replaced (a folder holds its name).
    QVERIFY(QFile::remove(status));
    QVERIFY(QDir().mkpath(status + QStringLiteral("/block")));
    iCache->StoreCacheStatus(false);
    QCOMPARE(freeUp.count(), 2);
    QCOMPARE(iCache->GetCachedItems().size(), 2);
    // This time the temporary file could be written and the replacing failed. It must not stay
    // behind in the folder.
    QVERIFY(!QFile::exists(temporary));
    QVERIFY(QDir(status).removeRecursively());
}

void tst_DownloadFileCache::statusWritesNeverGoBack()
{
    // A write made off the main thread never lands over a later one.
    const QString target = QDir(Folder()).filePath(QStringLiteral("cache-status.xml"));
    const QString temporary = target + QStringLiteral(".tmp");
    CacheStatusWriter writer;
    for (int i = 0; i < 30; ++i) {
        QVERIFY(writer.WriteLater(temporary, target, "early " + QByteArray::number(i)));
        // In every third round the pause gives the early write time to start; in the others it may
        // still be waiting. Supersede() has to cope with both.
        if (i % 3 == 0)
            QThread::usleep(500); // now and then the early one is under way
        // This must come before the late write, because both use the same temporary name. An early
        // write still running after it could mix its bytes into that file or put "early" over
        // "late" in the target.
        writer.Supersede();
        QFile file(temporary);
        QVERIFY(CacheStatusWriter::Open(file));
        QVERIFY(CacheStatusWriter::Finish(file, target, "late " + QByteArray::number(i)));
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), "late " + QByteArray::number(i));
    }
    // Neither a superseded write nor a finished one leaves its temporary file behind.
    QVERIFY(!QFile::exists(temporary));
}

void tst_DownloadFileCache::folderCheck()
{
    QByteArray urls;
    urls += Url(1, kA, 1, 1, 200, Muid("ODS", "m"));
    urls += Url(2, kB, 1, 1, 200, Muid("ODS", "m"));                                   // its response is gone
    urls += Url(3, kC, 9, 1, 206, Muid("AUTO", "m"), "downloadSuspended=\"true\"");   // suspended: stays
    WriteStatus(urls);
    // These names resemble those of the cache but do not fit its pattern, so they belong to the
    // user and must outlive the check. The leftover "cache-status.xml.tmp" is left alone too.
    const QStringList user{QStringLiteral("notes.txt"), QStringLiteral("content"), QStringLiteral("content7x"),
                           QStringLiteral("cache-status.xml.tmp"), QStringLiteral("CACHE-STATUS.XML"),
                           QStringLiteral("responses"), QStringLiteral("content1.tmp")};
    Touch(user);
    Touch({QStringLiteral("content1"), QStringLiteral("response1"), QStringLiteral("content1.md5x"),
           QStringLiteral("content2"), QStringLiteral("content2.md5"), QStringLiteral("content3"),
           QStringLiteral("content9"), QStringLiteral("response9.md5x")});
    Open();

    QCOMPARE(iCache->GetCachedItems().size(), 2);
    QVERIFY(!iCache->GetCachedItem(kB));
    QStringList expected = user;
    // Item 2 lacks its response, so it goes together with "content2" and "content2.md5". The files
    // of number 9 have no item and go as well. Item 3 keeps its content without a response because
    // it is suspended.
    expected << QStringLiteral("cache-status.xml") << QStringLiteral("content1") << QStringLiteral("response1")
             << QStringLiteral("content1.md5x") << QStringLiteral("content3");
    expected.sort();
    QCOMPARE(Files(), expected);
}

void tst_DownloadFileCache::cleanCacheFolder()
{
    WriteStatus(Url(1, kA, 1, 1, 200, Muid("ODS", "m")));
    Touch({QStringLiteral("content1"), QStringLiteral("response1"), QStringLiteral("notes.txt")});
    Open();
    // For the folder already in use, false means there is nothing to do: the result is false and
    // the items stay. True empties it, status file included, and a second call finds nothing more
    // to clean and returns false.
    QVERIFY(!iCache->CleanCacheFolder(iCache->CacheFolder(), false));
    QCOMPARE(iCache->GetCachedItems().size(), 1);

    QVERIFY(iCache->CleanCacheFolder(iCache->CacheFolder(), true));
    QVERIFY(iCache->GetCachedItems().isEmpty());
    QCOMPARE(Files(), QStringList{QStringLiteral("notes.txt")});
    QVERIFY(!iCache->CleanCacheFolder(iCache->CacheFolder(), true));

    // Another folder: the old one is emptied of cache files, the new one read.
    WriteStatus(Url(1, kA, 1, 1, 200, Muid("ODS", "m")));
    Touch({QStringLiteral("content1"), QStringLiteral("response1")});
    Open();
    const QString other = iDir.filePath(QStringLiteral("other"));
    // A change of folder needs no true to take effect. The status file in the old folder goes too,
    // so just the user's file remains there.
    QVERIFY(iCache->CleanCacheFolder(other, false));
    QCOMPARE(iCache->CacheFolder(), other);
    QVERIFY(iCache->GetCachedItems().isEmpty());
    QCOMPARE(Files(), QStringList{QStringLiteral("notes.txt")});
    QDir(other).removeRecursively();
}

void tst_DownloadFileCache::removals()
{
    QByteArray urls;
    urls += Url(1, kA, 1, 1, 200, Muid("ODS", "M1") + Muid("AUTO", "M2"));
    urls += Url(2, kB, 1, 1, 200, Muid("PND", "M1"));
    urls += Url(3, kC, 1, 1, 200, Muid("AUTO", "M1"));
    WriteStatus(urls);
    Touch({QStringLiteral("content1"), QStringLiteral("response1"), QStringLiteral("content1.md5"),
           QStringLiteral("content2"), QStringLiteral("response2"), QStringLiteral("content3"), QStringLiteral("response3")});
    Open();

    QVERIFY(iCache->HasCachedItemForDevice(QStringLiteral("m1")));
    // The device's ODS and AUTO pairs go and its PND pairs stay. An item is deleted with its files
    // once no pair is left: the first keeps "M2", while the third loses its single pair.
    iCache->RemoveCachedItemsForDevice(QStringLiteral("m1"));
    QCOMPARE(iCache->GetCachedItem(kA)->MUIDs(), (Pairs{{AUTO, QStringLiteral("M2")}}));
    QVERIFY(iCache->GetCachedItem(kB));  // PND pairs are not touched
    QVERIFY(!iCache->GetCachedItem(kC)); // its AUTO pair was its last
    QVERIFY(!QFile::exists(QDir(Folder()).filePath(QStringLiteral("content3"))));
    // The second item still has a PND pair for "M1", but such pairs do not count in this question.
    QVERIFY(!iCache->HasCachedItemForDevice(QStringLiteral("M1")));

    iCache->RemoveCachedItemsForDevice(QStringLiteral("M2"));
    QVERIFY(!iCache->GetCachedItem(kA));
    QVERIFY(!QFile::exists(QDir(Folder()).filePath(QStringLiteral("content1"))));
    QVERIFY(!QFile::exists(QDir(Folder()).filePath(QStringLiteral("content1.md5"))));
    QVERIFY(QFile::exists(QDir(Folder()).filePath(QStringLiteral("content2"))));

    // A URL that is not in the cache is accepted and changes nothing.
    iCache->RemoveCachedItemsForUrl(QStringLiteral("http://h/none"));
    iCache->RemoveCachedItemsForUrl(kB);
    QVERIFY(iCache->GetCachedItems().isEmpty());

    // An empty request still writes the status file.
    QFile::remove(iCache->CacheStatusFile(false));
    iCache->RemoveCachedItems({});
    QVERIFY(QFile::exists(iCache->CacheStatusFile(false)));
}

void tst_DownloadFileCache::cleanCacheByAge()
{
    // 100 days of 86400 seconds put the stamp 8,640,000 seconds into the past, which is old enough
    // for the age limit.
    const uint old = uint(QDateTime::currentSecsSinceEpoch()) - 100 * 86400;
    const QByteArray oldStamp = QStringLiteral("timestamp=\"%1\"").arg(old).toUtf8();
    const QString update = QStringLiteral("http://h/static/ck/versions/u.pkg");
    QByteArray urls;
    urls += Url(1, kA, 1, 1, 200, Muid("AUTO", "M1") + Muid("ODS", "M2"), oldStamp);
    urls += Url(2, kB, 1, 1, 200, Muid("PND", "M1"), oldStamp);
    urls += Url(3, kC, 1, 1, 200, Muid("AUTO", "M1"), oldStamp);
    urls += Url(4, update, 1, 1, 200, Muid("CK", "CK"), oldStamp);
    urls += Url(5, QStringLiteral("http://h/young.bin"), 1, 1, 200, Muid("AUTO", "M1"));
    WriteStatus(urls);
    for (int i = 1; i <= 5; ++i)
        Touch({QStringLiteral("content%1").arg(i), QStringLiteral("response%1").arg(i)});
    Open();

    // The first entry of the keep list is the URL in upper case, and its item still stays, so the
    // list is compared without regard to case.
    iCache->CleanCache({kC.toUpper(), QStringLiteral("http://h/c.bin")}, false);
    // Age removes the AUTO pair alone; the ODS pair keeps the item and its files, however old they
    // are.
    QCOMPARE(iCache->GetCachedItem(kA)->MUIDs(), (Pairs{{ODS, QStringLiteral("M2")}}));
    QVERIFY(iCache->GetCachedItem(kB));                                 // PND kept with false
    QVERIFY(iCache->GetCachedItem(kC));                                 // in the keep list
    QVERIFY(!iCache->GetCachedItem(update));                            // an old installer goes
    QVERIFY(iCache->GetCachedItem(QStringLiteral("http://h/young.bin"))); // not old enough

    // With no keep list and true, the two items spared before lose their old PND and AUTO pairs
    // and go. The first stays because of its ODS pair.
    iCache->CleanCache({}, true);
    QVERIFY(!iCache->GetCachedItem(kB));
    QVERIFY(!iCache->GetCachedItem(kC));
    QVERIFY(iCache->GetCachedItem(kA));
}

void tst_DownloadFileCache::report()
{
    QByteArray urls;
    // The four entries are one whole package, one with 1000 of 3000 bytes, one of unknown length
    // and one automatic download. The files have 1000 bytes each, so the recorded lengths of 0
    // must stay 0 for the sums to come out.
    urls += Url(1, kA, 1000, 1000, 200, Muid("ODS", "DEV"));
    urls += Url(2, kB, 3000, 1000, 206, Muid("ODS", "DEV"));
    urls += Url(3, kC, 0, 0, 0, Muid("ODS", "DEV"));
    urls += Url(4, QStringLiteral("http://h/auto.bin"), 500, 0, 206, Muid("AUTO", "DEV"));
    WriteStatus(urls);
    for (int i = 1; i <= 4; ++i)
        Touch({QStringLiteral("content%1").arg(i), QStringLiteral("response%1").arg(i)}, QByteArray(1000, 'x'));
    Open();
    // The report counts items of the current list, and reading the status file alone does not put
    // them there.
    for (CachedItem* item : iCache->GetCachedItems())
        item->SetIsInCurrentList(true);

    DownloadFileCache::CacheReport report = iCache->GetReport();
    QVERIFY(report.HasItems);
    QCOMPARE(report.CompleteCount, 1);
    QCOMPARE(report.ActiveCount, 2);
    // Unknown length counts as 2 GiB; the automatic download is not counted,
    // nor the bytes of what was whole before this run.
    QCOMPARE(report.BytesToDownload, quint64(3000) + 2147483648ULL);
    // These are the 1000 bytes of the second item. They were on the disk when the cache opened, so
    // they are the resume length as well.
    QCOMPARE(report.BytesDownloaded, qint64(1000));
    QCOMPARE(report.ResumeLength, qint64(1000));
    // The scale runs to 10000 for a finished download. Here 1000 * 10000 / 2147486648 is below 1,
    // and the integer division gives 0.
    QCOMPARE(report.Percentage, int(1000ULL * 10000 / report.BytesToDownload));
    QCOMPARE(report.ActiveMUID, QStringLiteral("DEV"));

    // Nothing counted, nothing reported.
    for (CachedItem* item : iCache->GetCachedItems())
        item->SetIsInCurrentList(false);
    QVERIFY(!iCache->GetReport().HasItems);
    QVERIFY(iCache->GetJobStatus().isEmpty());
}

void tst_DownloadFileCache::jobStatus()
{
    WriteStatus(Url(1, kA, 1000, 1000, 200, Muid("ODS", "DEV")) + Url(2, kB, 1000, 1000, 200, Muid("ODS", "DEV")));
    for (int i = 1; i <= 2; ++i)
        Touch({QStringLiteral("content%1").arg(i), QStringLiteral("response%1").arg(i)}, QByteArray(1000, 'x'));
    Open();
    for (CachedItem* item : iCache->GetCachedItems())
        item->SetIsInCurrentList(true);
    QSignalSpy status(iCache, &DownloadFileCache::downloadStatus);
    // The slot is called by name instead of waiting for a timer. It runs before invokeMethod()
    // returns, as both are on the same thread, so the signal can be counted at once. The result is
    // false if no such slot exists.
    QVERIFY(QMetaObject::invokeMethod(iCache, "onCacheStatusPing"));
    QCOMPARE(status.count(), 1);
    QXmlStreamReader reader(status.first().first().toByteArray());
    QString job;
    QString progress;
    QString percentage;
    // readNextStartElement() also returns false at the end of an element, so its result alone
    // would stop the loop too early. The second condition carries the walk on to the end of the
    // document.
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("job")) {
            job = reader.attributes().value(QStringLiteral("status")).toString();
            progress = reader.attributes().value(QStringLiteral("progress")).toString();
        }
        if (reader.isStartElement() && reader.name() == QLatin1String("proxystatus"))
            percentage = reader.attributes().value(QStringLiteral("percentage")).toString();
        if (reader.atEnd())
            break;
        reader.readNext();
    }
    // Both packages are whole, so the job counts as a success and progress and percentage stand at
    // the top of the scale, 10000.
    QCOMPARE(job, QStringLiteral("success"));
    QCOMPARE(progress, QStringLiteral("10000"));
    QCOMPARE(percentage, QStringLiteral("10000"));

    // A cancelled cache sends no job status.
    iCache->SuspendCache(RVL_GLOBALS::Cancelled, false);
    QVERIFY(QMetaObject::invokeMethod(iCache, "onCacheStatusPing"));
    QCOMPARE(status.count(), 1);
}

void tst_DownloadFileCache::freeSpace()
{
    WriteStatus(Url(1, kA, 5000, 1000, 206, Muid("ODS", "m")));
    Touch({QStringLiteral("content1"), QStringLiteral("response1")}, QByteArray(1000, 'x'));
    Open();
    // Of the 5000 bytes 1000 are already there, which leaves 4000 to find room for.
    QCOMPARE(iCache->GetBytesRequired(), qint64(4000));
    qint64 free = 0;
    QString asked;
    // The provider takes the place of the real disk query and reads the local variable by
    // reference, so each assignment below takes effect at the next check.
    iCache->SetFreeSpaceProvider([&](const QString& aPath) { asked = aPath; return free; });
    QVERIFY(!iCache->CheckAvailableFreeDiskSpace());  // 0 is a full disk, not "unknown"
    QCOMPARE(asked, iCache->CacheFolder());
    // A negative value means the free space could not be found out, and that does not hold up a
    // download.
    free = -1;
    QVERIFY(iCache->CheckAvailableFreeDiskSpace());
    // A reserve of 1048576 bytes is added to the 4000 needed, and the free space must be larger
    // than the sum. Exactly 1052576 is refused; one byte more is enough.
    free = 4000 + 1048576;
    QVERIFY(!iCache->CheckAvailableFreeDiskSpace());
    free = 4000 + 1048577;
    QVERIFY(iCache->CheckAvailableFreeDiskSpace());
}

// This main function creates a QCoreApplication without a display. The retry of the failed status
// write needs its event loop.
QTEST_GUILESS_MAIN(tst_DownloadFileCache)
