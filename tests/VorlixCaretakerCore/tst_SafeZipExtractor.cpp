// Unpacking archives that came from outside: a good archive comes out whole
// with its modes and the SHA-256 of each file; an open archive is unpacked
// from its descriptor, whatever lies under its name by then; hostile ones
// are refused before anything is written; a damaged or oversized one leaves
// nothing behind.
#include "SafeZipExtractor.h"
#include "ZipFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

// Makes the error type known to QVariant and the test tables, which addColumn and QFETCH need. It
// has to stand at global scope, before its first use.
Q_DECLARE_METATYPE(SafeZipExtractor::Error)

class tst_SafeZipExtractor : public QObject
{
    Q_OBJECT

private slots:
    void goodArchiveUnpacksWhole();
    void openArchiveUnpackedFromItsDescriptor();
    void hostileArchivesRefused_data();
    void hostileArchivesRefused();
    void damagedEntryLeavesNothing();
    void limitRefusesBomb();
    void bombRefusedWithoutALimit();
    void unpackLimit_data();
    void unpackLimit();
    void moreThanDeclaredLeavesNothing();
    void targetMustBeEmpty();
    void notAnArchive();

private:
    // One folder serves all tests and is removed with the object. Each test, and each row of the
    // hostile table, uses its own file names, so leftovers of one cannot disturb another.
    QTemporaryDir iDir;
};

void tst_SafeZipExtractor::goodArchiveUnpacksWhole()
{
    const QString source = iDir.filePath(QStringLiteral("good-src"));
    QVERIFY(ZipFixture::WriteFile(source + QStringLiteral("/app/run.sh"), "#!/bin/sh\n", true));
    QVERIFY(ZipFixture::WriteFile(source + QStringLiteral("/app/data/big.bin"), QByteArray(300000, 'x')));
    QVERIFY(ZipFixture::WriteFile(source + QStringLiteral("/readme"), "hello"));
    const QString archive = iDir.filePath(QStringLiteral("good.zip"));
    QVERIFY(ZipFixture::ZipFolder(source, archive));

    const QString target = iDir.filePath(QStringLiteral("good-out"));
    const SafeZipExtractor::Result result = SafeZipExtractor::Extract(archive, target);
    QCOMPARE(result.error, SafeZipExtractor::NoError);
    // Only files are counted: the folders app and app/data do not add to the 3.
    QCOMPARE(result.files, 3);
    // Masks out the read rights of group and others and expects nothing to remain: the unpacked
    // tree is private to its owner.
    QCOMPARE(QFileInfo(target).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QFile big(target + QStringLiteral("/app/data/big.bin"));
    QVERIFY(big.open(QIODevice::ReadOnly));
    QCOMPARE(big.readAll(), QByteArray(300000, 'x'));
    // The executable mark has to survive for run.sh and must not appear on readme, so the mode is
    // taken per entry.
    QVERIFY(QFileInfo(target + QStringLiteral("/app/run.sh")).isExecutable());
    QVERIFY(!QFileInfo(target + QStringLiteral("/readme")).isExecutable());
    const auto sha256 = [](const QByteArray& aData) { return QCryptographicHash::hash(aData, QCryptographicHash::Sha256).toHex(); };
    // The keys are paths relative to the target, with forward slashes and no leading one; the
    // digests are in hexadecimal. Comparing the whole hash also catches an entry too many.
    const QHash<QString, QByteArray> expected{{QStringLiteral("app/run.sh"), sha256("#!/bin/sh\n")},
                                              {QStringLiteral("app/data/big.bin"), sha256(QByteArray(300000, 'x'))},
                                              {QStringLiteral("readme"), sha256("hello")}};
    QCOMPARE(result.sha256, expected);
}

void tst_SafeZipExtractor::openArchiveUnpackedFromItsDescriptor()
{
    const QString archive = iDir.filePath(QStringLiteral("opened.zip"));
    const QString other = iDir.filePath(QStringLiteral("other.zip"));
    QVERIFY(ZipFixture::Write(archive, {{QStringLiteral("Update.pkg"), "checked", 0100644}}));
    QVERIFY(ZipFixture::Write(other, {{QStringLiteral("Update.pkg"), "another package", 0100644}}));
    QFile opened(archive);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    // Moves the read position away from the start, so the extractor cannot rely on finding the
    // file at offset 0.
    QVERIFY(opened.seek(10));
    // Another archive takes the name once the file is open.
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(archive).constData()) == 0);

    const QString target = iDir.filePath(QStringLiteral("opened-out"));
    // The descriptor still refers to the first archive, while its name now leads to the second.
    // Opening the file again by name would yield "another package".
    const SafeZipExtractor::Result result = SafeZipExtractor::Extract(&opened, target);
    QCOMPARE(result.error, SafeZipExtractor::NoError);
    // The caller keeps the file: extracting must neither close it nor take it over.
    QVERIFY(opened.isOpen());
    QFile unpacked(target + QStringLiteral("/Update.pkg"));
    QVERIFY(unpacked.open(QIODevice::ReadOnly));
    QCOMPARE(unpacked.readAll(), QByteArray("checked"));
    QCOMPARE(result.sha256.value(QStringLiteral("Update.pkg")),
             QCryptographicHash::hash("checked", QCryptographicHash::Sha256).toHex());

    // A device that is not open is no archive.
    QFile closed(archive);
    // An archive exists under this name, but the extractor does not open the device on the
    // caller's behalf.
    QCOMPARE(SafeZipExtractor::Extract(&closed, iDir.filePath(QStringLiteral("closed-out"))).error,
             SafeZipExtractor::CannotOpen);
}

void tst_SafeZipExtractor::hostileArchivesRefused_data()
{
    QTest::addColumn<QString>("name");
    // The mode is a Unix file mode in octal, type bits included: 0100644 is a regular file,
    // 0120777 a symbolic link, 0010644 a fifo and 0060644 a block device. The first four rows pair
    // a bad name with a regular file, the last three a good name with a bad type, so each row has
    // a single reason for refusal.
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<SafeZipExtractor::Error>("error");
    QTest::newRow("absolute") << "/etc/evil" << 0100644u << SafeZipExtractor::BadEntryName;
    // One step down into pkg and two up end one level above the target. A check of the first part
    // of the name alone would miss it.
    QTest::newRow("climbs out") << "pkg/../../evil" << 0100644u << SafeZipExtractor::BadEntryName;
    // The backslash counts as a separator here, although on Unix it is an ordinary character in a
    // file name.
    QTest::newRow("backslash") << "..\\evil" << 0100644u << SafeZipExtractor::BadEntryName;
    QTest::newRow("drive letter") << "C:evil" << 0100644u << SafeZipExtractor::BadEntryName;
    QTest::newRow("link") << "pkg/link" << 0120777u << SafeZipExtractor::LinkEntry;
    QTest::newRow("fifo") << "pkg/fifo" << 0010644u << SafeZipExtractor::SpecialEntry;
    QTest::newRow("device") << "pkg/dev" << 0060644u << SafeZipExtractor::SpecialEntry;
}

void tst_SafeZipExtractor::hostileArchivesRefused()
{
    QFETCH(QString, name);
    QFETCH(quint32, mode);
    QFETCH(SafeZipExtractor::Error, error);
    const QString archive = iDir.filePath(QStringLiteral("hostile-%1.zip").arg(QTest::currentDataTag()));
    // A harmless entry first: nothing at all may be written.
    QVERIFY(ZipFixture::Write(archive, {{QStringLiteral("pkg/first"), "first", 0100644}, {name, "/etc/passwd", mode}}));
    const QString target = iDir.filePath(QStringLiteral("hostile-out-%1").arg(QTest::currentDataTag()));
    // Check must give the same verdict as Extract. It runs first, so the last line also shows that
    // it did not create the target.
    QCOMPARE(SafeZipExtractor::Check(archive, target).error, error);
    const SafeZipExtractor::Result result = SafeZipExtractor::Extract(archive, target);
    QCOMPARE(result.error, error);
    // The result names the entry at fault just as the archive spells it, not the harmless one
    // before it.
    QCOMPARE(result.entry, name);
    // Not even the target folder exists, so every entry is judged before the first one is written.
    QVERIFY(!QFileInfo::exists(target));
}

void tst_SafeZipExtractor::damagedEntryLeavesNothing()
{
    const QString archive = iDir.filePath(QStringLiteral("damaged.zip"));
    QByteArray data;
    // The changing digits keep the payload from packing down to almost nothing. The largest
    // product, 19999 times 7919, is 158372081 and fits an int.
    for (int i = 0; i < 20000; ++i)
        data += QByteArray::number(i * 7919);
    QVERIFY(ZipFixture::Write(archive, {{QStringLiteral("payload.bin"), data, 0100644}, {QStringLiteral("b"), "b", 0100644}}));
    QVERIFY(ZipFixture::Tamper(archive));
    const QString target = iDir.filePath(QStringLiteral("damaged-out"));
    // The error is Corrupt, not CannotOpen: the archive still opens, and the damage shows only in
    // its contents. The target has to be gone afterwards.
    QCOMPARE(SafeZipExtractor::Extract(archive, target).error, SafeZipExtractor::Corrupt);
    QVERIFY(!QFileInfo::exists(target));
}

void tst_SafeZipExtractor::limitRefusesBomb()
{
    // 20 MB of zeros pack into a few kilobytes.
    const QString archive = iDir.filePath(QStringLiteral("bomb.zip"));
    ZipFixture::Entry zeros{QStringLiteral("zeros"), QByteArray(), 0100644};
    // The fixture takes a count of zeros in place of the data, so the entry's QByteArray stays
    // empty.
    zeros.zeros = 20 * 1024 * 1024;
    QVERIFY(ZipFixture::Write(archive, {zeros}));
    QVERIFY(QFileInfo(archive).size() < 100000);
    const QString target = iDir.filePath(QStringLiteral("bomb-out"));
    // The limit passed in is 1 MiB, against 20 MiB of content.
    const SafeZipExtractor::Result result = SafeZipExtractor::Extract(archive, target, 1024 * 1024);
    QCOMPARE(result.error, SafeZipExtractor::TooLarge);
    // The refused result still tells the full unpacked size, 20971520 bytes, though nothing was
    // written.
    QCOMPARE(result.bytes, qint64(20 * 1024 * 1024));
    QVERIFY(!QFileInfo::exists(target));
}

// 20 MiB of zeros from an archive of some 20 KB: refused however much space
// is free, before anything is written.
void tst_SafeZipExtractor::bombRefusedWithoutALimit()
{
    const QString archive = iDir.filePath(QStringLiteral("bomb2.zip"));
    ZipFixture::Entry zeros{QStringLiteral("zeros"), QByteArray(), 0100644};
    zeros.zeros = 20 * 1024 * 1024;
    QVERIFY(ZipFixture::Write(archive, {{QStringLiteral("Update.pkg"), "pkg", 0100644}, zeros}));
    const QString target = iDir.filePath(QStringLiteral("bomb2-out"));
    // No limit is given, so the one derived from the archive's size applies. A hundred times some
    // 20 KB is about 2 MB, which is raised to the 16 MiB minimum, and the 20 MiB of zeros exceed
    // that.
    const SafeZipExtractor::Result result = SafeZipExtractor::Extract(archive, target);
    QCOMPARE(result.error, SafeZipExtractor::TooLarge);
    QCOMPARE(SafeZipExtractor::ErrorText(result.error), QStringLiteral("the archive unpacks to more than is allowed or free"));
    QVERIFY(!QFileInfo::exists(target));
}

// An archive unpacks to at most 100 times its own size, at least 16 MiB,
// never more than 2 GiB.
void tst_SafeZipExtractor::unpackLimit_data()
{
    QTest::addColumn<qint64>("archive");
    QTest::addColumn<qint64>("limit");
    const qint64 MiB = 1024 * 1024;
    // 21 KiB times 100 is 2150400 bytes, below the minimum, so 16 MiB applies.
    QTest::newRow("small archive: the allowance") << qint64(21 * 1024) << 16 * MiB;
    QTest::newRow("100 times its size") << 10 * MiB << 1000 * MiB;
    // 30 MiB times 100 would be 3000 MiB and is cut to 2048 MiB.
    QTest::newRow("the ceiling") << 30 * MiB << 2048 * MiB;
    // The archive size here is 2 to the power of 40 bytes; the ceiling has to hold without the
    // multiplication running over.
    QTest::newRow("huge archive: the ceiling") << (qint64(1) << 40) << 2048 * MiB;
}

void tst_SafeZipExtractor::unpackLimit()
{
    QFETCH(qint64, archive);
    QFETCH(qint64, limit);
    QCOMPARE(SafeZipExtractor::UnpackLimit(archive), limit);
}

// An entry that yields more than it declared (the checks passed on the
// declared size) ends the run; nothing stays.
void tst_SafeZipExtractor::moreThanDeclaredLeavesNothing()
{
    const QString archive = iDir.filePath(QStringLiteral("liar.zip"));
    ZipFixture::Entry liar{QStringLiteral("liar"), QByteArray(1024 * 1024, 'a'), 0100644};
    // The entry declares 10 bytes but holds 1 MiB.
    liar.declared = 10;
    QVERIFY(ZipFixture::Write(archive, {{QStringLiteral("first"), "first", 0100644}, liar}));
    const QString target = iDir.filePath(QStringLiteral("liar-out"));
    // Check goes by the declared sizes and accepts the archive. Only Extract, while unpacking, can
    // notice the surplus, so passing Check does not promise that Extract succeeds.
    QVERIFY(SafeZipExtractor::Check(archive, target).ok());
    const SafeZipExtractor::Result result = SafeZipExtractor::Extract(archive, target);
    QCOMPARE(result.error, SafeZipExtractor::Corrupt);
    QCOMPARE(result.entry, QStringLiteral("liar"));
    QVERIFY(result.sha256.isEmpty()); // "first" was written, and removed again
    QVERIFY(!QFileInfo::exists(target));
}

void tst_SafeZipExtractor::targetMustBeEmpty()
{
    const QString archive = iDir.filePath(QStringLiteral("small.zip"));
    QVERIFY(ZipFixture::Write(archive, {{QStringLiteral("a"), "new", 0100644}}));
    const QString target = iDir.filePath(QStringLiteral("busy-out"));
    // The file in the target has the same name as the archive's entry but other content, so
    // overwriting it would show.
    QVERIFY(ZipFixture::WriteFile(target + QStringLiteral("/a"), "old"));
    QCOMPARE(SafeZipExtractor::Extract(archive, target).error, SafeZipExtractor::TargetNotUsable);
    QFile kept(target + QStringLiteral("/a"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // A refused target is left as it was. The clean-up after a failed run must not reach files
    // that were there before it.
    QCOMPARE(kept.readAll(), QByteArray("old"));

    // A target that is a link is not followed.
    const QString link = iDir.filePath(QStringLiteral("link-out"));
    const QString elsewhere = iDir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, link));
    // The folder behind the link is empty, so it is the link itself that is refused and not the
    // content of the target.
    QCOMPARE(SafeZipExtractor::Extract(archive, link).error, SafeZipExtractor::TargetNotUsable);
    QVERIFY(QDir(elsewhere).isEmpty());
}

void tst_SafeZipExtractor::notAnArchive()
{
    const QString text = iDir.filePath(QStringLiteral("text.zip"));
    QVERIFY(ZipFixture::WriteFile(text, QByteArray(5000, 'z')));
    // iDir is an existing folder with files in it, yet the error reported is the one about the
    // archive.
    QCOMPARE(SafeZipExtractor::Check(text, iDir.path()).error, SafeZipExtractor::CannotOpen);
    QCOMPARE(SafeZipExtractor::Check(iDir.filePath(QStringLiteral("missing.zip")), iDir.path()).error,
             SafeZipExtractor::CannotOpen);
    const QString empty = iDir.filePath(QStringLiteral("empty.zip"));
    // An archive without entries is refused as well; the test leaves open which error is given.
    QVERIFY(ZipFixture::Write(empty, {}));
    QVERIFY(!SafeZipExtractor::Check(empty, iDir.path()).ok()); // no entry: unreadable or empty
}

QTEST_GUILESS_MAIN(tst_SafeZipExtractor)
#include "tst_SafeZipExtractor.moc"
