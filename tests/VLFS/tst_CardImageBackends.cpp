// The card-image backends behind the facades: EXT3FSDir (names, listing
// filters, cd, folders made and removed), EXT3FSFile (open modes, truncation,
// read-only volumes, errors, permissions) and EXT3FSFileInfo, checked with
// debugfs and e2fsck on the card; and the free-space query.
#include "CKDir.h"
#include "CKFile.h"
#include "CKFileInfo.h"
#include "EXT3FSDir.h"
#include "EXT3FSFile.h"
#include "EXT3FSFileInfo.h"
#include "FileSystemInfo.h"
#include "DiskSpace.h"
#include "LogCapture.h"
#include "MountedTestCard.h"

#include <QtTest>

#include <memory>

namespace {

// Paths are relative to the root of the card. Folder x ends up with five entries plus "." and
// "..", and both listingFilters_data and the count of 7 in entryInfoListMatchesLookups rest on
// that; a new file directly in x means changing them too.
QMap<QString, QByteArray> Content()
{
    return {{QStringLiteral("x/a.txt"), QByteArray("alpha")},
            {QStringLiteral("x/.hidden"), QByteArray("h")},
            {QStringLiteral("x/sub/inner.bin"), QByteArray("inner")},
            {QStringLiteral("x/.dotdir/f"), QByteArray("f")},
            {QStringLiteral("x/empty/.keep"), QByteArray()},
            {QStringLiteral("tool.sh"), QByteArray("#!/bin/sh\n")},
            {QStringLiteral("top.txt"), QByteArray("top")}};
}

// Whole seconds, so the value comes back equal from a file system that keeps no fractions;
// fileInformation compares it with lastModified().
const QDateTime kStamp = QDateTime::fromSecsSinceEpoch(1262304000); // 2010-01-01

// Handed to the writable card alone, as the last argument in initTestCase. It sets the mode 0755
// of tool.sh and the time of top.txt that fileInformation expects; the read-only card is made
// without it, so no test may look for them there.
void Prepare(const QString& folder)
{
    QFile::setPermissions(folder + QStringLiteral("/tool.sh"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    QFile stamped(folder + QStringLiteral("/top.txt"));
    // setFileTime needs an open file, and ReadWrite leaves the content alone, where WriteOnly by
    // itself would empty top.txt and break the checks for its three bytes.
    if (stamped.open(QIODevice::ReadWrite))
        stamped.setFileTime(kStamp, QFileDevice::FileModificationTime);
}

} // namespace

// The two cards are made once and shared by the test functions, so what one test leaves behind is
// there for the next. The tests that write keep to names of their own (r, m, f/new.bin, t.bin,
// gone.txt, perm.txt, grows.txt) and leave the entries of Content() as they are; a new test has to
// do the same.
class tst_CardImageBackends : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void folderOnUnmountedVolume();
    void folderNames();
    void changingFolder();
    void listingFilters_data();
    void listingFilters();
    void removingFolders();
    void makingFolders();
    void readOnlyVolumeChangesNothing();
    void entryInfoListMatchesLookups();

    void fileOpenModes();
    void truncation();
    void readOnlyFile();
    void fileRemoval();
    void filePermissions();
    void errorTable_data();
    void errorTable();

    void fileInformation();
    void fileInformationIsASnapshot();
    void freeSpace();

private:
    // Mounted for writing, and checked after each test by cleanup(). freeSpace() unmounts it for a
    // moment and has to mount it again.
    std::unique_ptr<MountedTestCard> iCard;
    // Holds the same content but is mounted read-only, so a test can show that a refused change
    // left nothing on the card.
    std::unique_ptr<MountedTestCard> iReadOnly;
};

// Qt Test runs this once before the tests; if a mount fails here, the tests are not run.
void tst_CardImageBackends::initTestCase()
{
    iCard.reset(new MountedTestCard(Content(), false, {}, Prepare));
    iReadOnly.reset(new MountedTestCard(Content(), true));
    QVERIFY(iCard->IsMounted());
    QVERIFY(iReadOnly->IsMounted());
}

// Qt Test calls this after each test function and each data row, so damage to the card is reported
// at the test that caused it and not at a later one. A result other than 0 fails that test and
// prints the report.
void tst_CardImageBackends::cleanup()
{
    QByteArray report;
    QVERIFY2(iCard->Check(&report) == 0, report.constData());
}

// No card is mounted as ext7f here. Questions and changes must answer with false or an empty list
// instead of failing hard, while path() still gives back the name, which needs no card.
void tst_CardImageBackends::folderOnUnmountedVolume()
{
    EXT3FSDir dir(QStringLiteral("ext7f:/"));
    QCOMPARE(dir.exists(), false);
    QCOMPARE(dir.entryList({QStringLiteral("*")}, QDir::NoFilter, QDir::NoSort), QStringList());
    QCOMPARE(dir.path(), QStringLiteral("ext7f:/"));
    QCOMPARE(dir.exists(QStringLiteral("ext7f:/a")), false);
    QCOMPARE(dir.mkpath(QStringLiteral("a")), false);
    QCOMPARE(dir.rmdir(QStringLiteral("a")), false);
    QCOMPARE(EXT3FSFile(QStringLiteral("ext7f:/a")).exists(), false);
    QCOMPARE(EXT3FSFileInfo(QStringLiteral("ext7f:/a")).exists(), false);
}

void tst_CardImageBackends::folderNames()
{
    const QString volume = iCard->Volume();
    EXT3FSDir root(volume);
    QCOMPARE(root.filePath(QStringLiteral("a")), volume + QStringLiteral("a"));
    // Backslashes at either end of a name are dropped, so "\a\" and "a" give the same path.
    QCOMPARE(root.filePath(QStringLiteral("\\a\\")), root.filePath(QStringLiteral("a")));
    QVERIFY(root.isRoot());
    // The root has no name of its own: the volume is not taken for one.
    QCOMPARE(root.dirName(), QString());
    EXT3FSDir x(volume + QStringLiteral("x"));
    QCOMPARE(x.filePath(QStringLiteral("a")), volume + QStringLiteral("x/a"));
    QCOMPARE(x.dirName(), QStringLiteral("x"));
    // A path that already names the volume is not handed back as it is: "a" at the root becomes
    // "x/a", below this folder. exists() differs, as it finds top.txt at the root by its full path
    // further down.
    QCOMPARE(x.absoluteFilePath(volume + QStringLiteral("a")), volume + QStringLiteral("x/a"));
    QCOMPARE(x.relativeFilePath(volume + QStringLiteral("x/sub/inner.bin")), QStringLiteral("sub/inner.bin"));
    // A path on another volume cannot be told relative to this one, and the answer is an empty
    // string.
    QCOMPARE(root.relativeFilePath(QStringLiteral("ext7e:/a")), QString());
    QVERIFY(x.exists(QStringLiteral("a.txt")));
    QVERIFY(x.exists(volume + QStringLiteral("top.txt")));
    QVERIFY(x.exists(QStringLiteral(".")));
    QCOMPARE(x.exists(QStringLiteral("none")), false);
    // The slash is part of a valid mount name; the same text without it is refused.
    QVERIFY(x.IsValidMount(QStringLiteral("ext00:/")));
    QCOMPARE(x.IsValidMount(QStringLiteral("ext00:")), false);
}

void tst_CardImageBackends::changingFolder()
{
    const QString volume = iCard->Volume();
    CKDir dir(volume);
    // Going up from the root succeeds and stays there, so a true result does not mean that the
    // folder changed.
    QVERIFY(dir.cdUp());
    QCOMPARE(dir.path(), volume);
    QVERIFY(dir.cd(QStringLiteral("x")));
    QVERIFY(dir.cd(QStringLiteral("sub")));
    QCOMPARE(dir.path(), volume + QStringLiteral("x/sub"));
    QVERIFY(dir.cd(QStringLiteral("..")));
    QCOMPARE(dir.path(), volume + QStringLiteral("x"));
    // A failed cd must leave the folder where it was; the next two checks would catch a path that
    // moved to the missing folder.
    QCOMPARE(dir.cd(QStringLiteral("missing")), false);
    QCOMPARE(dir.path(), volume + QStringLiteral("x"));
    QVERIFY(dir.exists());
}

// Each row gives the patterns, the QDir filters as an int, and the names expected from x. The
// names are written in sorted order because listingFilters() sorts what it gets before comparing.
void tst_CardImageBackends::listingFilters_data()
{
    QTest::addColumn<QStringList>("nameFilters");
    QTest::addColumn<int>("filters");
    QTest::addColumn<QStringList>("names");
    const QStringList everything{".", "..", ".dotdir", ".hidden", "a.txt", "empty", "sub"};
    // -1 is the value of QDir::NoFilter. Without a filter the hidden entries and both dot entries
    // are listed.
    QTest::newRow("no filter") << QStringList{"*"} << -1 << everything;
    QTest::newRow("no dots") << QStringList{"*"} << int(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                             << QStringList{".dotdir", ".hidden", "a.txt", "empty", "sub"};
    // Leaving out QDir::Hidden drops .dotdir and .hidden but not "." and "..", which have flags of
    // their own.
    QTest::newRow("not hidden") << QStringList{"*"} << int(QDir::Dirs | QDir::Files)
                                << QStringList{".", "..", "a.txt", "empty", "sub"};
    // AllDirs lists folders whatever the patterns say: none of these names matches *.txt. The file
    // a.txt does match, but is left out because Files is not set.
    QTest::newRow("AllDirs alone") << QStringList{"*.txt"} << int(QDir::AllDirs)
                                   << QStringList{".", "..", "empty", "sub"};
    // NoDot and NoDotDot each take away one of the two entries; the next row is the mirror of this
    // one.
    QTest::newRow("NoDot keeps ..") << QStringList{"*"} << int(QDir::Dirs | QDir::NoDot)
                                    << QStringList{"..", "empty", "sub"};
    QTest::newRow("NoDotDot keeps .") << QStringList{"*"} << int(QDir::Dirs | QDir::NoDotDot)
                                      << QStringList{".", "empty", "sub"};
    QTest::newRow("case ignored") << QStringList{"*.TXT"} << int(QDir::Files) << QStringList{"a.txt"};
    QTest::newRow("case sensitive") << QStringList{"*.TXT"} << int(QDir::Files | QDir::CaseSensitive)
                                    << QStringList();
    // An entry is listed if one of the patterns fits. With Dirs in place of AllDirs the patterns
    // hold for folders too: "s?b" lets sub through, and empty is left out.
    QTest::newRow("several patterns") << QStringList{"s?b", "a.*"} << int(QDir::Dirs | QDir::Files)
                                      << QStringList{"a.txt", "sub"};
    // Hidden chooses no kind of entry by itself, so without Dirs or Files the list is empty.
    QTest::newRow("no type") << QStringList{"*"} << int(QDir::Hidden) << QStringList();
}

void tst_CardImageBackends::listingFilters()
{
    QFETCH(QStringList, nameFilters);
    QFETCH(int, filters);
    QFETCH(QStringList, names);
    const CKDir dir(iCard->Path(QStringLiteral("x")));
    // The order of the listing is not under test, hence the sort before the comparison.
    QStringList listed = dir.entryList(nameFilters, QDir::Filters(filters));
    listed.sort();
    QCOMPARE(listed, names);
    // The same through the folder's own filter.
    CKDir filtered(iCard->Path(QStringLiteral("x")));
    filtered.setFilter(QDir::Filters(filters));
    // NoFilter as the argument makes the call fall back on the filter set just above, so both ways
    // must give the same names.
    listed = filtered.entryList(nameFilters, QDir::Filters(QDir::NoFilter));
    listed.sort();
    QCOMPARE(listed, names);
}

void tst_CardImageBackends::removingFolders()
{
    QVERIFY(CKDir(iCard->Volume()).mkpath(QStringLiteral("r/a/b/c")));
    QVERIFY(CKFile(iCard->Path(QStringLiteral("r/a/file"))).open(QIODevice::WriteOnly));
    CKDir r(iCard->Path(QStringLiteral("r")));
    // rmdir refuses a folder that still has entries, and in the next line a path that is a file.
    QCOMPARE(r.rmdir(QStringLiteral("a")), false);
    QCOMPARE(r.rmdir(QStringLiteral("a/file")), false);
    // Removing a folder that is not there counts as done, unlike mkdir, which fails on one that
    // exists.
    QVERIFY(r.rmdir(QStringLiteral("missing")));
    // rmpath climbs from c and stops at a, which still holds a file; r stays.
    QCOMPARE(r.rmpath(QStringLiteral("a/b/c")), false);
    // The call returned false, yet b and c are gone: rmpath does not put back what it removed
    // before it stopped.
    QCOMPARE(iCard->Names(QStringLiteral("r/a")), QStringList{QStringLiteral("file")});
    QVERIFY(r.remove(QStringLiteral("a/file")));
    QVERIFY(r.mkpath(QStringLiteral("a/b/c")));
    // With the file gone the climb takes c, b and a. It ends below the folder it was called on, so
    // r stays although it is now empty.
    QVERIFY(r.rmpath(QStringLiteral("a/b/c")));
    QCOMPARE(iCard->Names(QStringLiteral("r")), QStringList());
    QVERIFY(iCard->Exists(QStringLiteral("r")));
}

void tst_CardImageBackends::makingFolders()
{
    CKDir dir(iCard->Volume());
    QVERIFY(dir.mkdir(QStringLiteral("m")));
    // mkdir fails if the folder exists, while mkpath, called twice with the same path below,
    // succeeds both times.
    QCOMPARE(dir.mkdir(QStringLiteral("m")), false);
    // mkdir takes a name inside the folder and refuses a full path or an empty name; mkpath
    // accepts the full path of m/p2.
    QCOMPARE(dir.mkdir(iCard->Path(QStringLiteral("n"))), false);
    QCOMPARE(dir.mkdir(QString()), false);
    QVERIFY(dir.mkpath(QStringLiteral("m/p/q")));
    QVERIFY(dir.mkpath(QStringLiteral("m/p/q")));
    QVERIFY(dir.mkpath(iCard->Path(QStringLiteral("m/p2"))));
    QCOMPARE(iCard->Names(QStringLiteral("m")), (QStringList{QStringLiteral("p"), QStringLiteral("p2")}));
    QCOMPARE(iCard->Names(QStringLiteral("m/p")), QStringList{QStringLiteral("q")});
    // The folder is renamed with its content: q is found below the new name.
    QVERIFY(dir.rename(QStringLiteral("m"), QStringLiteral("renamed")));
    QCOMPARE(iCard->Exists(QStringLiteral("m")), false);
    QCOMPARE(iCard->Names(QStringLiteral("renamed/p")), QStringList{QStringLiteral("q")});
    // A rename does not replace an entry that has the target name, even when a folder would go
    // over a file.
    QCOMPARE(dir.rename(QStringLiteral("renamed"), QStringLiteral("top.txt")), false);
}

void tst_CardImageBackends::readOnlyVolumeChangesNothing()
{
    // Taken before the attempts and compared at the end, so an entry made or lost by a call that
    // reported failure would still be noticed.
    const QStringList before = iReadOnly->Names(QString());
    CKDir dir(iReadOnly->Volume());
    QVERIFY(dir.exists(QStringLiteral("top.txt")));
    QCOMPARE(dir.mkdir(QStringLiteral("new")), false);
    QCOMPARE(dir.mkpath(QStringLiteral("new/deeper")), false);
    QCOMPARE(dir.remove(QStringLiteral("top.txt")), false);
    // On a read-only volume even a file that is not there cannot be removed successfully.
    QCOMPARE(dir.remove(QStringLiteral("nothing")), false);
    QCOMPARE(dir.rename(QStringLiteral("top.txt"), QStringLiteral("moved.txt")), false);
    QCOMPARE(dir.rmdir(QStringLiteral("x/empty")), false);
    QCOMPARE(dir.rmpath(QStringLiteral("x/empty")), false);
    QVERIFY(dir.exists(QStringLiteral("top.txt")));
    QCOMPARE(dir.exists(QStringLiteral("moved.txt")), false);
    QCOMPARE(iReadOnly->Names(QString()), before);
    QCOMPARE(iReadOnly->Names(QStringLiteral("x/empty")), QStringList{QStringLiteral(".keep")});
}

// An entry's information can come from a listing or from a lookup by path. Both ways must agree on
// each field compared here, also for "." and "..", whose paths end in the dots.
void tst_CardImageBackends::entryInfoListMatchesLookups()
{
    const CKDir dir(iCard->Path(QStringLiteral("x")));
    const QList<CKFileInfo> infos = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden);
    // The entries are ".", "..", .dotdir, .hidden, a.txt, empty and sub. The count also keeps the
    // loop from passing on an empty list.
    QCOMPARE(infos.size(), 7);
    for (const CKFileInfo& listed : infos) {
        const CKFileInfo looked(listed.filePath());
        QCOMPARE(listed.exists(), true);
        QCOMPARE(listed.fileName(), looked.fileName());
        QCOMPARE(listed.path(), looked.path());
        QCOMPARE(listed.canonicalPath(), looked.canonicalPath());
        QCOMPARE(listed.isDir(), looked.isDir());
        QCOMPARE(listed.size(), looked.size());
        QCOMPARE(listed.permissions(), looked.permissions());
        QCOMPARE(listed.lastModified(), looked.lastModified());
        QCOMPARE(listed.ownerId(), looked.ownerId());
        QCOMPARE(listed.blockSize(), qint64(1024));
    }
}

void tst_CardImageBackends::fileOpenModes()
{
    EXT3FSFile missing(iCard->Path(QStringLiteral("f/new.bin")));
    QCOMPARE(missing.exists(), false);
    QCOMPARE(missing.size(), qint64(0));
    // Reading must not make the file; the exists() after it checks that the failed open left
    // nothing behind.
    QCOMPARE(missing.open(QIODevice::ReadOnly), false);
    QCOMPARE(missing.exists(), false);
    // Written: made (with its folder), empty.
    QVERIFY(missing.open(QIODevice::WriteOnly));
    QVERIFY(missing.IsOpen());
    char byte = 'x';
    // A read on a file opened for writing gives 0 bytes, not -1, so a caller cannot tell it from
    // the end of the file.
    QCOMPARE(missing.readData(&byte, 1), qint64(0));
    QCOMPARE(missing.writeData("0123456789", 10), qint64(10));
    missing.close();
    QCOMPARE(iCard->Bytes(QStringLiteral("f/new.bin")), QByteArray("0123456789"));

    // Without Truncate a write goes over the old bytes; the tail stays.
    EXT3FSFile file(iCard->Path(QStringLiteral("f/new.bin")));
    QVERIFY(file.exists());
    QCOMPARE(file.size(), qint64(10));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Overwrites the first two of ten bytes: "0123456789" becomes "ab23456789".
    QCOMPARE(file.writeData("ab", 2), qint64(2));
    // Opened again: closed first, then in the new mode.
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The write is refused with 0 now that the file is open for reading; the "zz" must not show up
    // in the bytes compared later.
    QCOMPARE(file.writeData("zz", 2), qint64(0));
    char buffer[16] = {};
    QCOMPARE(file.readData(buffer, 0), qint64(0));
    // From position 8 two of the ten bytes are left, so asking for 16 gives 2 and the content
    // "89".
    QVERIFY(file.seek(8));
    QCOMPARE(file.readData(buffer, 16), qint64(2));
    QCOMPARE(QByteArray(buffer, 2), QByteArray("89"));
    // Append and write.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(file.writeData("+", 1), qint64(1));
    file.close();
    QCOMPARE(iCard->Bytes(QStringLiteral("f/new.bin")), QByteArray("ab23456789+"));
    // No flags at all: read.
    QVERIFY(file.open(QIODevice::NotOpen));
    QCOMPARE(file.readData(buffer, 2), qint64(2));
    // resize works although the file was opened for reading, and cuts the eleven bytes to "ab23".
    QVERIFY(file.resize(4));
    file.close();
    QCOMPARE(iCard->Bytes(QStringLiteral("f/new.bin")), QByteArray("ab23"));
}

void tst_CardImageBackends::truncation()
{
    const QString path = iCard->Path(QStringLiteral("t.bin"));
    CKFile writer(path);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    // 5000 bytes take five blocks of 1024. Truncating has to give them back properly, which the
    // check in cleanup() would notice.
    QCOMPARE(writer.write(QByteArray(5000, 'o')), qint64(5000));
    writer.close();

    EXT3FSFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QCOMPARE(file.size(), qint64(0));
    QCOMPARE(file.writeData("new", 3), qint64(3));
    file.close();
    QCOMPARE(iCard->Bytes(QStringLiteral("t.bin")), QByteArray("new"));

    // Truncating for reading: the removal needs the write bit.
    LogCapture log;
    log.Text();
    QCOMPARE(file.open(QIODevice::ReadOnly | QIODevice::Truncate), false);
    // The caller learns the reason from error(); the log line checked below names the step that
    // failed and the path. The old content must survive the refusal.
    QCOMPARE(file.error(), QFileDevice::PermissionsError);
    QVERIFY(log.Text().contains(QStringLiteral("|Warning|EXT3FSFile::open|Failed to remove the file: ") + path));
    QCOMPARE(iCard->Bytes(QStringLiteral("t.bin")), QByteArray("new"));
}

// Each refused change leaves its own error: opening an existing file with Truncate gives
// RenameError, resize gives ResizeError and remove gives WriteError. Callers that tell failures
// apart depend on these values.
void tst_CardImageBackends::readOnlyFile()
{
    EXT3FSFile file(iReadOnly->Path(QStringLiteral("top.txt")));
    QVERIFY(file.exists());
    QCOMPARE(file.open(QIODevice::WriteOnly | QIODevice::Truncate), false);
    QCOMPARE(file.error(), QFileDevice::RenameError);
    QCOMPARE(file.resize(1), false);
    QCOMPARE(file.error(), QFileDevice::ResizeError);
    QCOMPARE(file.remove(), false);
    QCOMPARE(file.error(), QFileDevice::WriteError);
    // Nothing is open at this point, as the open above failed, and flush reports that with false.
    QCOMPARE(file.flush(), false);
    // The failures before this must not spoil the object: it still opens for reading and gives the
    // three bytes of "top".
    QVERIFY(file.open(QIODevice::ReadOnly));
    char buffer[8] = {};
    QCOMPARE(file.readData(buffer, 8), qint64(3));
    file.close();

    EXT3FSFile missing(iReadOnly->Path(QStringLiteral("new.txt")));
    QCOMPARE(missing.open(QIODevice::WriteOnly), false);
    // Making a new file is refused with PermissionsError, not the RenameError of an existing file
    // opened with Truncate.
    QCOMPARE(missing.error(), QFileDevice::PermissionsError);
    QCOMPARE(missing.exists(), false);
    QCOMPARE(iReadOnly->Exists(QStringLiteral("new.txt")), false);
    QCOMPARE(iReadOnly->Bytes(QStringLiteral("top.txt")), QByteArray("top"));
}

void tst_CardImageBackends::fileRemoval()
{
    const QString path = iCard->Path(QStringLiteral("gone.txt"));
    QVERIFY(CKFile(path).open(QIODevice::WriteOnly));
    EXT3FSFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Removed through the same object that has the file open. Afterwards the object must answer as
    // for a missing file, with size 0, and a second remove fails.
    QVERIFY(file.remove());
    QCOMPARE(file.exists(), false);
    QCOMPARE(file.size(), qint64(0));
    QCOMPARE(file.remove(), false);
    QCOMPARE(iCard->Exists(QStringLiteral("gone.txt")), false);
}

void tst_CardImageBackends::filePermissions()
{
    const QString path = iCard->Path(QStringLiteral("perm.txt"));
    QVERIFY(CKFile(path).open(QIODevice::WriteOnly));
    EXT3FSFile file(path);
    // An empty set is refused, so a file cannot be given mode 0 this way.
    QCOMPARE(file.setPermissions({}), false);
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                | QFileDevice::ReadOther));
    // Read and write for the owner make 6, read for group and others 4 each. debugfs reads the
    // mode from the card itself, not through the class under test.
    QVERIFY(iCard->Debugfs(QStringLiteral("stat /perm.txt")).contains("Mode:  0644"));
    // The owner's bits come back twice, as Owner and as User flags, so the result holds more flags
    // than were set.
    QCOMPARE(file.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                     | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // User flags count for the owner when setting: ReadUser gives 0400 and ExeGroup 0010, together
    // 0410.
    QVERIFY(CKFile::setPermissions(path, QFileDevice::ReadUser | QFileDevice::ExeGroup));
    QVERIFY(iCard->Debugfs(QStringLiteral("stat /perm.txt")).contains("Mode:  0410"));
    QCOMPARE(EXT3FSFile(iCard->Path(QStringLiteral("none"))).permissions(), QFileDevice::Permissions());
}

// Pairs the engine's error numbers with Qt's file errors. Several numbers share one error, such as
// 9 and 10 with RenameError, so the number cannot be got back from it. The last row takes a
// negative number, which must give FatalError.
void tst_CardImageBackends::errorTable_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<int>("file");
    const QList<QPair<int, QFileDevice::FileError>> rows{
        {0, QFileDevice::NoError},           {1, QFileDevice::FatalError},        {2, QFileDevice::ResourceError},
        {8, QFileDevice::RemoveError},       {9, QFileDevice::RenameError},       {10, QFileDevice::RenameError},
        {11, QFileDevice::OpenError},        {12, QFileDevice::PermissionsError}, {20, QFileDevice::OpenError},
        {21, QFileDevice::FatalError},       {22, QFileDevice::ResourceError},    {24, QFileDevice::ReadError},
        {27, QFileDevice::PositionError},    {28, QFileDevice::ResizeError},      {29, QFileDevice::PermissionsError},
        {31, QFileDevice::UnspecifiedError}, {33, QFileDevice::RemoveError},      {36, QFileDevice::WriteError},
        {39, QFileDevice::ResourceError},    {40, QFileDevice::FatalError},       {45, QFileDevice::FatalError},
        {-1, QFileDevice::FatalError},
    };
    // The engine's number is the name of the row, so a failure shows which one is mapped wrongly.
    for (const auto& row : rows)
        QTest::addRow("%d", row.first) << row.first << int(row.second);
}

void tst_CardImageBackends::errorTable()
{
    QFETCH(int, engine);
    QFETCH(int, file);
    QCOMPARE(int(EXT3FSFile::ToFileError(engine)), file);
}

void tst_CardImageBackends::fileInformation()
{
    const QString volume = iCard->Volume();
    const EXT3FSFileInfo top(volume + QStringLiteral("top.txt"));
    QVERIFY(top.exists());
    QVERIFY(top.isFile());
    QCOMPARE(top.size(), qint64(3));
    QCOMPARE(top.fileName(), QStringLiteral("top.txt"));
    // For an entry in the root, path() is the volume with its slash; for one further down, such as
    // sub below, it has no slash at the end.
    QCOMPARE(top.path(), volume);
    QCOMPARE(top.filePath(), volume + QStringLiteral("top.txt"));
    QCOMPARE(top.lastModified(), kStamp);
    QCOMPARE(top.blockSize(), qint64(1024));
    QCOMPARE(top.isAbsolute(), true);
    QCOMPARE(top.isRoot(), false);

    // A trailing '/' and backslashes name the same entry.
    const EXT3FSFileInfo sub(volume + QStringLiteral("x\\sub/"));
    QVERIFY(sub.isDir());
    QCOMPARE(sub.filePath(), volume + QStringLiteral("x/sub"));
    QCOMPARE(sub.path(), volume + QStringLiteral("x"));
    QCOMPARE(sub.canonicalPath(), volume + QStringLiteral("x"));

    const EXT3FSFileInfo root(volume);
    QVERIFY(root.isRoot());
    QVERIFY(root.isDir());
    QCOMPARE(root.filePath(), volume);

    const EXT3FSFileInfo hidden(volume + QStringLiteral("x/.hidden"));
    QVERIFY(hidden.exists());
    // A leading dot does not make isHidden() true, although the listings above leave such names
    // out unless QDir::Hidden is given.
    QCOMPARE(hidden.isHidden(), false);
    const EXT3FSFileInfo tool(volume + QStringLiteral("tool.sh"));
    // isExecutable() is false even with the execute bits of mode 0755 set; whoever needs those
    // bits has to read permissions().
    QCOMPARE(tool.isExecutable(), false);
    QCOMPARE(tool.suffix(), QStringLiteral("sh"));
    QCOMPARE(tool.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
                                     | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                     | QFileDevice::ExeOther);

    const EXT3FSFileInfo none(volume + QStringLiteral("none"));
    QCOMPARE(none.exists(), false);
    QCOMPARE(none.isFile(), false);
    QCOMPARE(none.size(), qint64(0));
    QCOMPARE(none.blockSize(), qint64(0));
    QCOMPARE(none.permissions(), QFileDevice::Permissions());
    // For a missing entry even the name is empty, though the path was given, so callers cannot
    // take the name from such an object.
    QCOMPARE(none.fileName(), QString());
    QCOMPARE(none.lastModified().isValid(), false);

    // Through the facade: dir() is the folder of the entry.
    QCOMPARE(CKFileInfo(volume + QStringLiteral("x/sub/inner.bin")).dir().path(), volume + QStringLiteral("x/sub"));
    QVERIFY(CKFileInfo(volume + QStringLiteral("x/sub/inner.bin")).dir().exists());
}

void tst_CardImageBackends::fileInformationIsASnapshot()
{
    const QString path = iCard->Path(QStringLiteral("grows.txt"));
    CKFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("1");
    file.close();
    CKFileInfo info(path);
    QCOMPARE(info.size(), qint64(1));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("234");
    file.close();
    // The file has grown to four bytes, but the object keeps the size it gave before, and
    // refresh() does not change that either. Code that needs the present size has to make a new
    // object or a copy.
    QCOMPARE(info.size(), qint64(1));
    info.refresh();
    QCOMPARE(info.size(), qint64(1));
    // A copy looks the entry up again.
    const CKFileInfo copy(info);
    QCOMPARE(copy.size(), qint64(4));
}

// The figure is taken while the card is mounted, then compared with the free blocks in the
// superblock, which is read with the card unmounted.
void tst_CardImageBackends::freeSpace()
{
    const FileSystemInfo info;
    const QString volume = iCard->Volume();
    const qint64 free = info.GetFreeDiskSpace(volume + QStringLiteral("x/a.txt"));
    // A file and its folder give the same figure, since it belongs to the volume.
    QCOMPARE(free, info.GetFreeDiskSpace(volume + QStringLiteral("x")));
    // A path that is missing on a mounted card gives 0, while the union05 path gives -1; callers
    // have to expect both.
    QCOMPARE(info.GetFreeDiskSpace(volume + QStringLiteral("none/at/all")), qint64(0));
    QCOMPARE(info.GetFreeDiskSpace(QStringLiteral("union05:/x")), qint64(-1));
    // A native folder: the host's own figure. Other programs write to that disk
    // between the two looks, so the figures may differ by what they wrote.
    const qint64 native = info.GetFreeDiskSpace(iCard->Fixture().Path());
    const qint64 host = DiskSpace::GetFreeDiskSpace(iCard->Fixture().Path());
    QVERIFY2(native > 0 && qAbs(native - host) < qint64(256) * 1024 * 1024,
             qPrintable(QStringLiteral("%1 against %2").arg(native).arg(host)));
    // Against the superblock once the card is unmounted.
    iCard->Unmount();
    const QString joined = iCard->Fixture().Joined();
    const qint64 blocks = CardImageFixture::SuperblockField(joined, QStringLiteral("Free blocks"));
    // Mounted again before the comparison: a failing QCOMPARE leaves the function at once, and
    // cleanup() and the next tests need the card.
    iCard->Mount();
    // The superblock counts blocks of 1024 bytes and the query gives bytes: 5000 free blocks would
    // be 5120000 bytes.
    QCOMPARE(free, blocks * 1024);
}

QTEST_GUILESS_MAIN(tst_CardImageBackends)
#include "tst_CardImageBackends.moc"
