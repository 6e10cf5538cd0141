// The download cache's queries for the relay, and the copy of the
// application's installer out of it.
#include "tst_DownloadFileCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <atomic>

using RVL_GLOBALS::CK;
using RVL_GLOBALS::ODS;

// The four items cover a complete download (200), a failure (500), a partial download (206) and a
// timeout (504). StatusCode() passes on only the first two and gives 0 for the others, while
// DizidovionRefused() is true for both 500 and 504. A caller therefore can't derive one answer
// from the other.
void tst_DownloadFileCache::queries()
{
    QByteArray urls;
    urls += Url(1, kA, 3, 3, 200, Muid("ODS", "m"));
    urls += Url(2, kB, 10, 3, 500, Muid("ODS", "m"));
    urls += Url(3, kC, 10, 3, 206, Muid("ODS", "m"));
    urls += Url(4, QStringLiteral("http://h/d.bin"), 10, 3, 504, Muid("ODS", "m"));
    WriteStatus(urls);
    // The three bytes "abc" match the cacheLength of 3 in each record, so records and files agree
    // when the cache opens.
    for (int i = 1; i <= 4; ++i)
        Touch({QStringLiteral("content%1").arg(i), QStringLiteral("response%1").arg(i)}, "abc");
    Open();

    QVERIFY(iCache->InPackageDownloadList(kA));
    // The lookup is case sensitive for the whole address, even for its scheme and host.
    QVERIFY(!iCache->InPackageDownloadList(kA.toUpper()));
    QCOMPARE(iCache->StatusCode(kA), 200);
    QCOMPARE(iCache->StatusCode(kB), 500); // failed for good
    QCOMPARE(iCache->StatusCode(kC), 0);   // still downloading
    QCOMPARE(iCache->StatusCode(QStringLiteral("http://h/d.bin")), 0);
    QCOMPARE(iCache->ContentLength(kC), qint64(10));
    // An unknown address gives 0 and no error, so 0 alone doesn't tell whether the item exists.
    QCOMPARE(iCache->ContentLength(QStringLiteral("http://h/none")), qint64(0));

    QString text = QStringLiteral("untouched");
    QVERIFY(iCache->DizidovionRefused(kB, text));
    QCOMPARE(text, QStringLiteral("500 Internal Server Error"));
    QVERIFY(iCache->DizidovionRefused(QStringLiteral("http://h/d.bin"), text));
    QCOMPARE(text, QStringLiteral("504 Gateway Timed Out"));
    // The previous call left the 504 text here. Setting it back shows that a false result leaves
    // the argument unchanged.
    text = QStringLiteral("untouched");
    QVERIFY(!iCache->DizidovionRefused(kC, text));
    QCOMPARE(text, QStringLiteral("untouched"));

    // The second argument decides whether an incomplete file may be handed out: kC has 3 of its 10
    // bytes, so false gives null and true gives those 3 bytes. The caller owns the returned QFile,
    // hence the scoped pointers.
    QVERIFY(!iCache->GetCachedData(kC, false));
    QScopedPointer<QFile> partial(iCache->GetCachedData(kC, true));
    QVERIFY(partial);
    QCOMPARE(partial->readAll(), QByteArray("abc"));
    QScopedPointer<QFile> whole(iCache->GetCachedData(kA, false));
    QVERIFY(whole);
    QVERIFY(iCache->GetCachedDataFilePath(kC, false).isEmpty());
    QCOMPARE(iCache->GetCachedDataFilePath(kA, false), QDir(Folder()).filePath(QStringLiteral("content1")));

    // The suffix goes at the end of the path, before the query. Appended to the whole address it
    // would become part of the value of x.
    QCOMPARE(DownloadFileCache::GetMd5FileUrl(QStringLiteral("http://h/dir/p.bin?x=1")),
             QStringLiteral("http://h/dir/p.bin.md5?x=1"));
}

void tst_DownloadFileCache::installerPath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "https://h/static/ck/versions/Setup-4.2.pkg" << "Setup-4.2.pkg";
    // The encoded slashes stand in the query, which must not contribute to the file name.
    QTest::newRow("query dropped") << "https://h/v/Setup.pkg?sig=..%2F..%2Fx" << "Setup.pkg";
    // The segment decodes to "../../evil.pkg", and only what follows the last slash is used.
    // Taking the segment before decoding it would carry the slashes into the target path.
    QTest::newRow("encoded slashes") << "https://h/v/..%2F..%2Fevil.pkg" << "evil.pkg";
    // A name of two dots would point at the parent of the updates folder, and a single dot at the
    // folder itself. Both give an empty path, as does an address without a name.
    QTest::newRow("dot dot") << "https://h/v/.." << "";
    QTest::newRow("dot") << "https://h/v/." << "";
    QTest::newRow("no name") << "https://h/v/" << "";
    QTest::newRow("no path") << "https://h" << "";
}

// An empty "file" column stands for an address that must be refused with an empty path. The
// updates folder need not exist for this, as the test never creates it.
void tst_DownloadFileCache::installerPath()
{
    QFETCH(QString, url);
    QFETCH(QString, file);
    const QString updates = iDir.filePath(QStringLiteral("Updates"));
    const QString path = DownloadFileCache::InstallerTargetPath(updates, url);
    if (file.isEmpty()) {
        QVERIFY2(path.isEmpty(), qPrintable(path));
    } else {
        QCOMPARE(path, QDir(updates).filePath(file));
        // Beyond the name, the file must lie directly in the updates folder and not in one above
        // or below it.
        QCOMPARE(QFileInfo(path).absolutePath(), updates);
    }
}

void tst_DownloadFileCache::copyInstaller()
{
    const QString update = QStringLiteral("http://h/static/ck/versions/u.pkg");
    QByteArray urls;
    // This record has no computedMd5Hex, yet the two-argument copy accepts it. With a CheckedCopy
    // argument such a record is refused, as the row "validated without a digest" shows.
    urls += Url(1, update, 6, 6, 200, Muid("CK", "CK") + "<md5x contentLength=\"1\" cacheLength=\"1\" statusCode=\"200\" md5checked=\"true\"/>",
                "validationMandatory=\"true\"");
    urls += Url(2, kB, 10, 3, 206, Muid("CK", "CK"));
    WriteStatus(urls);
    Touch({QStringLiteral("content1"), QStringLiteral("response1")}, "update");
    Touch({QStringLiteral("content2"), QStringLiteral("response2")}, "abc");
    Open();
    const QString updates = iDir.filePath(QStringLiteral("Updates"));
    QVERIFY(QDir().mkpath(updates));
    const QString target = QDir(updates).filePath(QStringLiteral("u.pkg"));

    QVERIFY(!iCache->CopyContentData(QStringLiteral("http://h/none"), target));
    QCOMPARE(iCache->LastFileError(), QStringLiteral("Application update no longer in cache"));
    // The partial item, 3 of 10 bytes, is refused too, and no target file may appear.
    QVERIFY(!iCache->CopyContentData(kB, target));
    QVERIFY(!QFile::exists(target));

    // An old target of the same size is replaced by the real content.
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // "tamper" has six bytes like "update", so a copy that was skipped because the sizes agree
        // would leave the wrong content.
        old.write("tamper");
    }
    QVERIFY(iCache->CopyContentData(update, target));
    QVERIFY(iCache->LastFileError().isEmpty());
    QFile copied(target);
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("update"));
    copied.close();

    // Free space is that of the target's volume.
    QString asked;
    // The copy needs the content size plus 1048576 bytes. With 6 + 1048575 it is one byte short
    // and fails; the next provider reports exactly enough. Replacing the provider afterwards also
    // drops the lambda that refers to the local variable "asked".
    iCache->SetFreeSpaceProvider([&](const QString& aPath) { asked = aPath; return qint64(6 + 1048575); });
    QVERIFY(!iCache->CopyContentData(update, target));
    QCOMPARE(iCache->LastFileError(), QStringLiteral("Not enough disk space to copy installer"));
    // The provider is asked about the target's folder, not about the target file or the cache
    // folder.
    QCOMPARE(asked, updates);
    iCache->SetFreeSpaceProvider([](const QString&) { return qint64(6 + 1048576); });
    QVERIFY(iCache->CopyContentData(update, target));
    QVERIFY(iCache->LastFileError().isEmpty());

    // An old target that cannot be replaced fails the copy.
    QVERIFY(QFile::remove(target));
    // Makes the target a folder that isn't empty, which a file can't replace. The plain file of
    // that name has to be removed first, or mkpath() would fail.
    QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
    QVERIFY(!iCache->CopyContentData(update, target));
    QVERIFY(!iCache->LastFileError().isEmpty());
    // Only files are listed, so the folder in the target's place doesn't count and a leftover
    // temporary file would show.
    QCOMPARE(QDir(updates).entryList(QDir::Files | QDir::Hidden), QStringList()); // no temporary left
}

void tst_DownloadFileCache::checkedInstallerCopy_data()
{
    QTest::addColumn<QByteArray>("checksum"); // attributes of the item's checksum record
    QTest::addColumn<QByteArray>("content");  // the content file by the time of the copy
    QTest::addColumn<QString>("error");       // empty: copied
    const QByteArray validated
        = "md5checked=\"true\" computedMd5Hex=\"" + QCryptographicHash::hash("update", QCryptographicHash::Md5).toHex() + "\"";
    const QString changed = QStringLiteral("Application update does not match the MD5 digest it was checked against");
    const QString noDigest = QStringLiteral("Application update has no checked MD5 digest");
    QTest::newRow("as checked") << validated << QByteArray("update") << QString();
    // The length is still 6, so only the digest can reveal the change.
    QTest::newRow("same size, other bytes") << validated << QByteArray("UPDATE") << changed;
    QTest::newRow("grown") << validated << QByteArray("update, and more") << changed;
    // With 3 of the 6 recorded bytes the copy reports an incomplete download, whereas longer
    // content is reported as a digest mismatch. The two errors must stay distinct.
    QTest::newRow("cut") << validated << QByteArray("upd") << QStringLiteral("Application update is not completely downloaded");
    QTest::newRow("validated without a digest") << QByteArray("md5checked=\"true\"") << QByteArray("update") << noDigest;
    // Works on a copy, so "validated" stays as it is for the other rows. The quotes in the pattern
    // limit the replacement to the attribute value.
    QTest::newRow("digest, not validated") << QByteArray(validated).replace("\"true\"", "\"false\"") << QByteArray("update") << noDigest;
}

void tst_DownloadFileCache::checkedInstallerCopy()
{
    QFETCH(QByteArray, checksum);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const QString update = QStringLiteral("http://h/static/ck/versions/u.pkg");
    WriteStatus(Url(1, update, 6, 6, 200,
                    Muid("CK", "CK") + "<md5x contentLength=\"1\" cacheLength=\"1\" statusCode=\"200\" " + checksum + "/>"));
    // The cache has to open on content of the recorded six bytes; the row's own content is put in
    // place only afterwards.
    Touch({QStringLiteral("content1"), QStringLiteral("response1")}, "update");
    Open();
    // Changed after the cache read its record (and the validation).
    Touch({QStringLiteral("content1")}, content);
    const QString updates = iDir.filePath(QStringLiteral("CheckedUpdates"));
    // The rows share one temporary directory, so a target left by an earlier row would break the
    // check for an empty folder.
    QDir(updates).removeRecursively();
    QVERIFY(QDir().mkpath(updates));
    const QString target = QDir(updates).filePath(QStringLiteral("u.pkg"));

    DownloadFileCache::CheckedCopy copy;
    // Asks for the SHA-256 of the copied bytes, which comes back in sha256Hex. On failure both
    // results stay empty, so a caller can't go on with half a copy.
    copy.wantSha256 = true;
    const bool copied = iCache->CopyContentData(update, target, copy);
    QCOMPARE(iCache->LastFileError(), error);
    QCOMPARE(copied, error.isEmpty());
    if (!copied) {
        QVERIFY(!copy.file);
        QVERIFY(copy.sha256Hex.isEmpty());
        // Neither the copy nor its temporary file stays.
        QCOMPARE(QDir(updates).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        return;
    }
    QCOMPARE(copy.sha256Hex, QCryptographicHash::hash("update", QCryptographicHash::Sha256).toHex());
    // The mask drops the owner bits, which Qt reports apart from the user bits. What is left must
    // be 0x0600: read and write for the user, nothing for group and others.
    QCOMPARE(int(QFileInfo(target).permissions() & 0x0777), int(QFile::ReadUser | QFile::WriteUser));
    // The open copy is the file checked, whatever takes its name later.
    const QString other = QDir(updates).filePath(QStringLiteral("other"));
    // Opening the temporary QFile creates an empty file, which is closed again at the end of the
    // statement.
    QVERIFY(QFile(other).open(QIODevice::WriteOnly));
    // The system's rename() replaces an existing target, which QFile::rename() refuses to do. The
    // name now leads to the empty file, while copy.file still refers to the one that was checked.
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(target).constData()) == 0);
    QVERIFY(copy.file && copy.file->isReadable());
    // Getting the whole content also shows that the file is handed out positioned at its start.
    QCOMPARE(copy.file->readAll(), QByteArray("update"));
}

void tst_DownloadFileCache::relayQueriesFromAnotherThread()
{
    WriteStatus(Url(1, kA, 3, 3, 200, Muid("ODS", "m")));
    Touch({QStringLiteral("content1"), QStringLiteral("response1")}, "abc");
    Open();

    // Both threads use these variables, hence the atomics. The relay counts its mismatches, since
    // a QVERIFY in the lambda would return only from the lambda and not end the test.
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> rounds{0};
    QThread* relay = QThread::create([&]() {
        while (!stop) {
            // The complete package is always served whole.
            if (iCache->StatusCode(kA) != 200 || !iCache->InPackageDownloadList(kA))
                ++wrong;
            QScopedPointer<QFile> file(iCache->GetCachedData(kA, false));
            if (!file || file->readAll() != "abc")
                ++wrong;
            // The others come and go: whatever is found must be consistent.
            const bool listed = iCache->InPackageDownloadList(kB);
            // The main thread may add or remove kB between two calls, so "listed" can't be
            // compared with the status. Each answer must be valid on its own: 0 when there is no
            // item or no status yet, 404 once it is set.
            const int status = iCache->StatusCode(kB);
            if (status != 0 && status != 404)
                ++wrong;
            QString text;
            iCache->DizidovionRefused(kB, text);
            Q_UNUSED(listed);
            ++rounds;
        }
    });
    relay->start();
    for (int i = 0; i < 2000; ++i) {
        CachedItem* item = iCache->AddCachedItem(kB, QStringLiteral("m"), ODS, QString(), false);
        QVERIFY(item);
        item->SetStatusCode(404);
        iCache->RemoveEntryFromCache(item);
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    // Without a minimum number of rounds the test could pass before the relay thread had run at
    // all.
    QTRY_VERIFY(rounds > 100);
    stop = true;
    // Joining the thread first ensures that no query still runs when "wrong" is read and the test
    // leaves.
    relay->wait();
    delete relay;
    QCOMPARE(wrong.load(), 0);
}

void tst_DownloadFileCache::relayPathsWhileTheFolderMoves()
{
    Open();
    // Constant and filled before the thread starts, so both threads may read it without a lock.
    const QStringList folders{Folder(), iDir.filePath(QStringLiteral("cache-moved"))};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> rounds{0};
    QThread* relay = QThread::create([&]() {
        while (!stop) {
            // Always one whole folder, never a mix of the two.
            if (!folders.contains(iCache->CacheFolder()))
                ++wrong;
            // The path is taken in one call, so its folder must be entirely the old or the new
            // one, and the name must not change with the move.
            const QFileInfo path(iCache->GetContentDataFilePath(1));
            if (path.fileName() != QLatin1String("content1") || !folders.contains(path.path()))
                ++wrong;
            ++rounds;
        }
    });
    relay->start();
    // Round 1 moves to "cache-moved" and round 200 back to Folder(), so the cache ends where it
    // started.
    for (int i = 1; i <= 200; ++i)
        iCache->UpdateCacheDirectory(folders.at(i % 2));
    QTRY_VERIFY(rounds > 100);
    stop = true;
    relay->wait();
    delete relay;
    QCOMPARE(wrong.load(), 0);
}
