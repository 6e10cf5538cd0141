// Union volumes: the mount table (names, reuse, a full table, its lock under
// two threads), the path rules, and directories, files and file information
// stacked over layers: precedence, merged listings, where changes land, and
// whiteout markers taken as ordinary entries.
#include "CKDir.h"
#include "CKFile.h"
#include "CKFileInfo.h"
#include "FileSystemFactory.h"
#include "IDirInstance.h"
#include "IFileInfoInstance.h"
#include "LogCapture.h"
#include "MountedTestCard.h"
#include "UnionFSDir.h"
#include "UnionFSFactory.h"
#include "UnionFSFile.h"
#include "UnionFSFileInfo.h"
#include "UnionFileSystemManager.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Drops order and duplicates. A test that must catch a name listed twice therefore has to check
// the size of the list before turning it into a set, as mergedListing does.
QSet<QString> AsSet(const QStringList& names)
{
    return QSet<QString>(names.cbegin(), names.cend());
}

// Makes the parent folders first, so callers can put nested files straight into an empty layer. An
// existing file is overwritten, and an empty array counts as success because 0 bytes written
// equals size 0.
bool Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns a marker text when the file cannot be opened, so a missing file does not compare equal
// to an empty one. fileBindsToFirstCopy relies on this when it expects an empty array after
// truncation.
QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The mount table is one object for the whole process, so whatever a test leaves mounted would
// change the volume names the next test gets.
UnionFileSystemManager* Table()
{
    return UnionFileSystemManager::GetInstance();
}

// Unmounts everything, so that each test starts with an empty table.
void UnmountAll()
{
    // Goes through every possible name, union00:/ to unionff:/, with the number as two lower-case
    // hexadecimal digits (10 gives union0a:/). Unmounting a name that is not in use only returns
    // an empty list, so the loop need not know what is mounted.
    for (int i = 0; i < 256; ++i)
        Table()->UnMount(QStringLiteral("union%1:/").arg(i, 2, 16, QLatin1Char('0')));
}

// Two host layers stacked as one union volume: top first.
struct TwoLayers
{
    // Owns the host folders of both layers and deletes them when the struct goes away.
    QTemporaryDir dir;
    // Both layer paths end in a separator, so tests can append a relative name directly.
    QString top;
    QString bottom;
    // The mounted name, which ends in ":/" and can also be used directly as a prefix.
    QString volume;

    // Creates both folders before mounting them. The order of the list given to Mount is the order
    // of precedence, so an entry in top wins over one of the same name in bottom.
    TwoLayers()
    {
        top = dir.filePath(QStringLiteral("top/"));
        bottom = dir.filePath(QStringLiteral("bottom/"));
        QDir().mkpath(top);
        QDir().mkpath(bottom);
        volume = Table()->Mount({top, bottom});
    }
    // The body runs before the members are destroyed, so the volume leaves the table while its
    // host folders still exist.
    ~TwoLayers() { Table()->UnMount(volume); }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. Tests build layers from host folders or mounted cards, act through the
// union path, then look at the layers directly to see where a change landed. They share the
// process-wide mount table, so the code around them must keep it empty between tests.
class tst_UnionVolumes : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and every data row. A failed check returns from the test at once and
    // skips an UnMount at its end, so this is what keeps one failure from shifting the volume
    // names in later tests.
    void init() { UnmountAll(); }
    void cleanupTestCase() { UnmountAll(); }

    void mountNumbering();
    void fullTable();
    void unmountUnknownVolume();
    void pathRules_data();
    void pathRules();
    void cleanPath_data();
    void cleanPath();
    void factory();
    void tableLockUnderTwoThreads();

    void lookupPrecedence();
    void mergedListing();
    void makingFolders();
    void removing();
    void removingFolders();
    void renaming();
    void renameUndoneWhenALayerFails();
    void whiteoutMarkersAreOrdinaryEntries();
    void volumeWithoutLayers();
    void pathsStayInsideTheLayer();

    void fileBindsToFirstCopy();
    void fileCreation();
    void fileWithNothingBound();
    void fileInformation();

    void cardLayers();
    void readOnlyCardLayer();
    void cardLayerListing_data();
    void cardLayerListing();
    void truncationMovesTheFileUp();
    void informationFromCardLayers();
};

// Mount starts its search at the number of mounted volumes and moves on to the next free name, so
// a freed low number is not reused at once.
void tst_UnionVolumes::mountNumbering()
{
    QCOMPARE(Table()->Mount({QStringLiteral("/a/")}), QStringLiteral("union00:/"));
    QCOMPARE(Table()->Mount({QStringLiteral("/b/")}), QStringLiteral("union01:/"));
    // UnMount hands back the layers the volume had, which lets a caller confirm what it removed.
    QCOMPARE(Table()->UnMount(QStringLiteral("union00:/")), QStringList{QStringLiteral("/a/")});
    // One volume left: numbering starts at 1, which is taken.
    QCOMPARE(Table()->Mount({QStringLiteral("/c/")}), QStringLiteral("union02:/"));
    // Any path inside the volume will do for the lookup; only the volume part selects the entry.
    QCOMPARE(Table()->GetVolumes(QStringLiteral("union02:/x/y")), QStringList{QStringLiteral("/c/")});
    QCOMPARE(Table()->GetVolumes(QStringLiteral("union00:/x")), QStringList());
    // An empty layer list is refused with an empty name, and the next line checks that it took no
    // place in the table: union03 would have been next.
    QCOMPARE(Table()->Mount({}), QString());
    QCOMPARE(Table()->GetVolumes(QStringLiteral("union03:/")), QStringList());
    // Each mount finds its starting number taken and gets the one after: 2 volumes start at 02 and
    // yield 03, and so on to 09. The next search starts at 9, which is taken, and yields 10.
    // union00 stays free throughout.
    for (int i = 3; i < 10; ++i)
        Table()->Mount({QStringLiteral("/n/")});
    // Number 10 in lower-case hexadecimal.
    QCOMPARE(Table()->Mount({QStringLiteral("/ten/")}), QStringLiteral("union0a:/"));
}

void tst_UnionVolumes::fullTable()
{
    // With i volumes mounted without gaps the search starts at i, which is free, so names come out
    // in order until all 256 two-digit numbers are used.
    for (int i = 0; i < 256; ++i)
        QCOMPARE(Table()->Mount({QStringLiteral("/x/")}), QStringLiteral("union%1:/").arg(i, 2, 16, QLatin1Char('0')));
    // A full table gives an empty name rather than replacing a volume, so callers have to check
    // the result of Mount.
    QCOMPARE(Table()->Mount({QStringLiteral("/more/")}), QString());
    // 255 volumes union01 to unionff: the search starts at ff and wraps
    // around to union00.
    Table()->UnMount(QStringLiteral("union00:/"));
    QCOMPARE(Table()->Mount({QStringLiteral("/last/")}), QStringLiteral("union00:/"));
    QCOMPARE(Table()->GetVolumes(QStringLiteral("union00:/")), QStringList{QStringLiteral("/last/")});
}

// Unmounting a name that is not mounted is no error: it returns an empty list and still writes its
// log line.
void tst_UnionVolumes::unmountUnknownVolume()
{
    LogCapture log;
    log.Text();
    QCOMPARE(Table()->UnMount(QStringLiteral("union42:/")), QStringList());
    QVERIFY(log.Text().contains(QStringLiteral("|UnMount|Unmounted file system: union42:/, 0")));
}

// The rows show two separate rules. A path is a union path when it starts with lower-case "union",
// any two characters and ":/", whereas GetVolume returns the text up to and including ":/"
// whatever stands before it. A non-empty volume is therefore no proof of a union path, as the
// upper-case row shows.
void tst_UnionVolumes::pathRules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isUnion");
    QTest::addColumn<QString>("volume");
    QTest::newRow("root") << "union00:/" << true << "union00:/";
    // "zz" passes the rule although Mount only gives out hexadecimal numbers, so such a path is
    // claimed but can never have layers.
    QTest::newRow("digits not examined") << "unionzz:/x" << true << "unionzz:/";
    QTest::newRow("deeper") << "union00:/a/b" << true << "union00:/";
    QTest::newRow("upper case") << "UNION00:/" << false << "UNION00:/";
    QTest::newRow("8 characters") << "union00:" << false << "";
    QTest::newRow("backslash") << "union00:\\x" << false << "";
    // With one digit the colon stands at index 6 instead of 7, so the path is not recognised, yet
    // its volume text is still cut out.
    QTest::newRow("':' at 6") << "union0:/x" << false << "union0:/";
}

void tst_UnionVolumes::pathRules()
{
    QFETCH(QString, path);
    QFETCH(bool, isUnion);
    QFETCH(QString, volume);
    QCOMPARE(UnionFileSystemManager::CanHandlePath(path), isUnion);
    // The manager and the factory each offer this test and have to agree, or a path could be
    // claimed by one and refused by the other.
    QCOMPARE(UnionFSFactory::IsUnionPath(path), isUnion);
    QCOMPARE(UnionFileSystemManager::GetVolume(path), volume);
}

void tst_UnionVolumes::cleanPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("cleaned");
    // The root keeps its final separator, while deeper paths lose theirs, as the next row shows.
    QTest::newRow("root") << "union00:/" << "union00:/";
    QTest::newRow("dots and trailing") << "union00:/a/./b/../c/" << "union00:/a/c";
    QTest::newRow("repeated separators") << "union00://a//b" << "union00:/a/b";
    QTest::newRow("no separator") << "union00:" << "union00:";
    // With "u" as the volume text, taking out both occurrences leaves "/x//y", which cleans to
    // "/x/y". Putting "u" back in front gives "u/x/y", so the second "u" folder is lost.
    QTest::newRow("volume text removed everywhere") << "u/x/u/y" << "u/x/y";
}

void tst_UnionVolumes::cleanPath()
{
    QFETCH(QString, path);
    QFETCH(QString, cleaned);
    QCOMPARE(UnionFileSystemManager::CleanPath(path), cleaned);
}

// The factory answers nullptr for a path that is not a union path, including one of similar shape
// such as ext00:/. For a union path it returns a new object that the caller owns, with the path
// already cleaned.
void tst_UnionVolumes::factory()
{
    UnionFSFactory factory;
    QCOMPARE(factory.CreateFileInfo(QStringLiteral("/Volumes/X")), nullptr);
    QCOMPARE(factory.CreateFileInfo(QStringLiteral("ext00:/a")), nullptr);
    QCOMPARE(factory.CreateDir(QStringLiteral("ext00:/a")), nullptr);
    QCOMPARE(factory.CreateFile(QStringLiteral("/a")), nullptr);
    std::unique_ptr<IDirInstance> dir(factory.CreateDir(QStringLiteral("union00:/a/./b/../c/")));
    QVERIFY(dynamic_cast<UnionFSDir*>(dir.get()));
    QCOMPARE(dir->path(), QStringLiteral("union00:/a/c"));
    // A volume that is not mounted is still claimed, and finds nothing.
    QCOMPARE(dir->exists(), false);
}

// At most two volumes exist at any moment here, so a full table can never explain an empty name.
void tst_UnionVolumes::tableLockUnderTwoThreads()
{
    // Two threads mount and unmount at once; every name handed out belongs
    // to its caller until it unmounts it.
    std::atomic<int> faults{0};
    // Faults are counted instead of checked with QCOMPARE, because a failing QCOMPARE would only
    // return from the lambda and leave the test running.
    auto worker = [&faults](const QString& layer) {
        for (int i = 0; i < 2000; ++i) {
            const QString name = Table()->Mount({layer});
            // Finding the other thread's layer under this name would mean that both were given the
            // same one.
            if (name.isEmpty() || Table()->GetVolumes(name) != QStringList{layer}) {
                ++faults;
                continue;
            }
            if (Table()->UnMount(name) != QStringList{layer})
                ++faults;
        }
    };
    std::thread first(worker, QStringLiteral("/first/"));
    std::thread second(worker, QStringLiteral("/second/"));
    // Both joins have to come before the counter is read, and before it goes out of scope, since
    // the workers hold a reference to it.
    first.join();
    second.join();
    QCOMPARE(faults.load(), 0);
    // The search starts at the number of mounted volumes, so getting union00 shows that the
    // threads left nothing behind.
    QCOMPARE(Table()->Mount({QStringLiteral("/after/")}), QStringLiteral("union00:/"));
}

void tst_UnionVolumes::lookupPrecedence()
{
    TwoLayers layers;
    QVERIFY(Put(layers.top + QStringLiteral("maps/a.txt"), "top"));
    QVERIFY(Put(layers.bottom + QStringLiteral("maps/a.txt"), "bottom copy"));
    QVERIFY(Put(layers.bottom + QStringLiteral("maps/b.txt"), "only below"));

    const QString a = layers.volume + QStringLiteral("maps/a.txt");
    CKFile file(a);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("top"));
    // The copies differ in length, 3 bytes against 11, so the size alone tells which layer
    // answered.
    QCOMPARE(CKFileInfo(a).size(), qint64(3));
    // The maps folder exists in both layers. Lookup goes entry by entry, so the upper folder does
    // not hide files that only the lower one has.
    CKFile lower(layers.volume + QStringLiteral("maps/b.txt"));
    QVERIFY(lower.open(QIODevice::ReadOnly));
    QCOMPARE(lower.readAll(), QByteArray("only below"));
    CKDir dir(layers.volume);
    QVERIFY(dir.exists(QStringLiteral("maps/b.txt")));
    QVERIFY(dir.cd(QStringLiteral("maps")));
    // The folder reports its union path, never the host path behind it, and has no final separator
    // below the root.
    QCOMPARE(dir.path(), layers.volume + QStringLiteral("maps"));
    QCOMPARE(dir.filePath(QStringLiteral("a.txt")), a);
    QVERIFY(dir.cdUp());
    QCOMPARE(dir.path(), layers.volume);
    // ".." at the root changes nothing.
    QVERIFY(dir.cdUp());
    QCOMPARE(dir.path(), layers.volume);
}

void tst_UnionVolumes::mergedListing()
{
    TwoLayers layers;
    QVERIFY(Put(layers.top + QStringLiteral("both.txt"), "1"));
    QVERIFY(Put(layers.bottom + QStringLiteral("both.txt"), "2"));
    QVERIFY(Put(layers.top + QStringLiteral("same"), "file above"));
    // The same name is a file above and a folder below, so the listing has to settle on one entry
    // for it.
    QVERIFY(QDir().mkpath(layers.bottom + QStringLiteral("same")));
    QVERIFY(Put(layers.bottom + QStringLiteral("below.txt"), "3"));
    const CKDir dir(layers.volume);
    const QStringList names = dir.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    // This has to precede the set comparison, which would hide a both.txt listed once per layer.
    QCOMPARE(names.size(), 3);
    QCOMPARE(AsSet(names), (QSet<QString>{QStringLiteral("both.txt"), QStringLiteral("same"), QStringLiteral("below.txt")}));
    QCOMPARE(AsSet(dir.entryList(QStringList{QStringLiteral("b*")}, QDir::Files)),
             (QSet<QString>{QStringLiteral("both.txt"), QStringLiteral("below.txt")}));
    // count() must agree with the merged listing, not with the sum over the layers.
    QCOMPARE(dir.count(), uint(AsSet(dir.entryList(QDir::NoFilter)).size()));
    // both.txt, below.txt and same: the last counts as a file because the upper layer's entry is
    // one.
    QCOMPARE(dir.entryInfoList(QDir::Files).size(), 3);
}

void tst_UnionVolumes::makingFolders()
{
    TwoLayers layers;
    QVERIFY(QDir().mkpath(layers.bottom + QStringLiteral("lower/only")));
    CKDir dir(layers.volume);
    QVERIFY(dir.mkdir(QStringLiteral("new")));
    QVERIFY(QFileInfo(layers.top + QStringLiteral("new")).isDir());
    QCOMPARE(QFileInfo::exists(layers.bottom + QStringLiteral("new")), false);
    // mkdir fails on a folder that already exists, whereas mkpath further down reports success for
    // it.
    QCOMPARE(dir.mkdir(QStringLiteral("new")), false);
    QCOMPARE(dir.mkdir(QString()), false);
    // Only relative names are taken, so even a path on this very volume is refused.
    QCOMPARE(dir.mkdir(layers.volume + QStringLiteral("abs")), false);
    // The parent exists only below: the top layer cannot take it; mkpath
    // makes the parent on top.
    QCOMPARE(dir.mkdir(QStringLiteral("lower/sub")), false);
    QVERIFY(dir.mkpath(QStringLiteral("lower/sub/deeper")));
    QVERIFY(QFileInfo(layers.top + QStringLiteral("lower/sub/deeper")).isDir());
    QVERIFY(dir.mkpath(QStringLiteral("lower/sub/deeper")));
    QCOMPARE(dir.mkpath(QString()), false);
}

void tst_UnionVolumes::removing()
{
    TwoLayers layers;
    QVERIFY(Put(layers.top + QStringLiteral("f.txt"), "1"));
    QVERIFY(Put(layers.bottom + QStringLiteral("f.txt"), "2"));
    CKDir dir(layers.volume);
    // Both copies have to go. If only the upper one were removed, the lower one would show up in
    // its place.
    QVERIFY(dir.remove(QStringLiteral("f.txt")));
    QCOMPARE(QFileInfo::exists(layers.top + QStringLiteral("f.txt")), false);
    QCOMPARE(QFileInfo::exists(layers.bottom + QStringLiteral("f.txt")), false);
    // A name found in no layer counts as removed. Only an empty name, or a volume without layers,
    // makes this fail.
    QVERIFY(dir.remove(QStringLiteral("never.txt")));
    QCOMPARE(dir.remove(QString()), false);
}

void tst_UnionVolumes::removingFolders()
{
    TwoLayers layers;
    QVERIFY(QDir().mkpath(layers.top + QStringLiteral("empty")));
    QVERIFY(QDir().mkpath(layers.bottom + QStringLiteral("empty")));
    // The upper copy is empty and could be removed by itself, so this pair shows whether the
    // layers are all examined before the first removal.
    QVERIFY(QDir().mkpath(layers.top + QStringLiteral("busy")));
    QVERIFY(Put(layers.bottom + QStringLiteral("busy/x"), "x"));
    QVERIFY(Put(layers.top + QStringLiteral("file"), "f"));
    CKDir dir(layers.volume);
    QVERIFY(dir.rmdir(QStringLiteral("empty")));
    QCOMPARE(QFileInfo::exists(layers.top + QStringLiteral("empty")), false);
    QCOMPARE(QFileInfo::exists(layers.bottom + QStringLiteral("empty")), false);
    // One copy holds something: nothing is removed.
    QCOMPARE(dir.rmdir(QStringLiteral("busy")), false);
    QVERIFY(QFileInfo(layers.top + QStringLiteral("busy")).isDir());
    QVERIFY(dir.rmdir(QStringLiteral("nothing")));
    // rmdir does not remove files, even though a missing name is accepted.
    QCOMPARE(dir.rmdir(QStringLiteral("file")), false);
    QVERIFY(QFileInfo::exists(layers.top + QStringLiteral("file")));

    // rmpath removes c, b and a in turn and stops at the first failure.
    QVERIFY(QDir().mkpath(layers.top + QStringLiteral("a/b/c")));
    // Keeps a from being empty in the bottom layer. rmpath removes c and b, which lie only in the
    // top layer, then fails on a and leaves its empty upper copy in place.
    QVERIFY(Put(layers.bottom + QStringLiteral("a/keep"), "k"));
    QCOMPARE(dir.rmpath(QStringLiteral("a/b/c")), false);
    QCOMPARE(QFileInfo::exists(layers.top + QStringLiteral("a/b")), false);
    QVERIFY(QFileInfo(layers.top + QStringLiteral("a")).isDir());
    QVERIFY(QDir().mkpath(layers.top + QStringLiteral("p/q")));
    QVERIFY(dir.cd(QStringLiteral("p")));
    QVERIFY(dir.rmpath(QStringLiteral("q")));
    // A relative name never climbs into the folder's own path.
    QVERIFY(QFileInfo(layers.top + QStringLiteral("p")).isDir());
}

void tst_UnionVolumes::renaming()
{
    TwoLayers layers;
    QVERIFY(Put(layers.top + QStringLiteral("d/f"), "top"));
    QVERIFY(Put(layers.bottom + QStringLiteral("d/g"), "bottom"));
    QVERIFY(Put(layers.bottom + QStringLiteral("taken"), "t"));
    CKDir dir(layers.volume);
    // The target exists only in the bottom layer, yet the rename is refused as a whole and the
    // upper copy has not moved.
    QCOMPARE(dir.rename(QStringLiteral("d"), QStringLiteral("taken")), false);
    QVERIFY(QFileInfo(layers.top + QStringLiteral("d")).isDir());
    // Each layer holds a part of d, and all parts move together. Otherwise the folder would be
    // split between the old and the new name.
    QVERIFY(dir.rename(QStringLiteral("d"), QStringLiteral("e")));
    QCOMPARE(Bytes(layers.top + QStringLiteral("e/f")), QByteArray("top"));
    QCOMPARE(Bytes(layers.bottom + QStringLiteral("e/g")), QByteArray("bottom"));
    // Unlike remove, rename treats a missing source as a failure.
    QCOMPARE(dir.rename(QStringLiteral("missing"), QStringLiteral("x")), false);
    QCOMPARE(dir.rename(QString(), QStringLiteral("x")), false);
}

void tst_UnionVolumes::renameUndoneWhenALayerFails()
{
    TwoLayers layers;
    QVERIFY(Put(layers.top + QStringLiteral("s"), "top"));
    QVERIFY(Put(layers.bottom + QStringLiteral("s"), "bottom"));
    // The target's folder exists in the top layer only, so the bottom
    // layer's rename fails and the top one is put back.
    QVERIFY(QDir().mkpath(layers.top + QStringLiteral("sub")));
    CKDir dir(layers.volume);
    // The top layer moves s to sub/t first. The bottom layer has no sub and fails, so the first
    // move is reversed and the checks below find both copies under the old name.
    QCOMPARE(dir.rename(QStringLiteral("s"), QStringLiteral("sub/t")), false);
    QCOMPARE(Bytes(layers.top + QStringLiteral("s")), QByteArray("top"));
    QCOMPARE(Bytes(layers.bottom + QStringLiteral("s")), QByteArray("bottom"));
    QCOMPARE(QFileInfo::exists(layers.top + QStringLiteral("sub/t")), false);
}

void tst_UnionVolumes::whiteoutMarkersAreOrdinaryEntries()
{
    TwoLayers layers;
    // The marker names a.txt, which lies in the layer below, but has no effect: the file stays
    // visible and the marker itself is listed.
    QVERIFY(Put(layers.top + QStringLiteral(".wh.a.txt"), ""));
    QVERIFY(Put(layers.bottom + QStringLiteral("a.txt"), "still here"));
    CKDir dir(layers.volume);
    QVERIFY(dir.exists(QStringLiteral("a.txt")));
    // Names beginning with a dot are hidden on Unix, so the marker appears only when QDir::Hidden
    // is asked for.
    QCOMPARE(AsSet(dir.entryList(QDir::Files | QDir::Hidden)),
             (QSet<QString>{QStringLiteral(".wh.a.txt"), QStringLiteral("a.txt")}));
    QVERIFY(dir.remove(QStringLiteral("a.txt")));
    // Removing through the union writes no marker.
    QCOMPARE(AsSet(QDir(layers.top).entryList(QDir::Files | QDir::Hidden)),
             (QSet<QString>{QStringLiteral(".wh.a.txt")}));
}

// The table is empty at this point, so union07 has no layers. Everything fails quietly, including
// remove, which would succeed for a missing name on a volume that has layers.
void tst_UnionVolumes::volumeWithoutLayers()
{
    CKDir dir(QStringLiteral("union07:/"));
    QCOMPARE(dir.exists(), false);
    QCOMPARE(dir.exists(QStringLiteral("a")), false);
    QCOMPARE(dir.entryList(), QStringList());
    QCOMPARE(dir.cd(QStringLiteral("a")), false);
    QCOMPARE(dir.mkdir(QStringLiteral("a")), false);
    QCOMPARE(dir.mkpath(QStringLiteral("a")), false);
    QCOMPARE(dir.remove(QStringLiteral("a")), false);
    QCOMPARE(dir.rmdir(QStringLiteral("a")), false);
    QCOMPARE(dir.rename(QStringLiteral("a"), QStringLiteral("b")), false);
    CKFile file(QStringLiteral("union07:/a"));
    QCOMPARE(file.open(QIODevice::WriteOnly), false);
    QCOMPARE(CKFileInfo(QStringLiteral("union07:/a")).exists(), false);
}

void tst_UnionVolumes::pathsStayInsideTheLayer()
{
    TwoLayers layers;
    // Lies beside the two layer folders, exactly where "../" would lead if it were passed on to
    // the host unchanged.
    QVERIFY(Put(layers.dir.filePath(QStringLiteral("outside.txt")), "not yours"));
    QVERIFY(Put(layers.top + QStringLiteral("inside.txt"), "mine"));
    CKDir dir(layers.volume);
    // Above the root is the root itself.
    QCOMPARE(dir.exists(QStringLiteral("../outside.txt")), false);
    QVERIFY(dir.exists(QStringLiteral("../inside.txt")));
    QCOMPARE(CKFile::exists(layers.volume + QStringLiteral("../outside.txt")), false);
    // The path collapses to /outside.txt, which no layer holds, so this is the success of removing
    // a missing name and the file beside the layers stays.
    QVERIFY(dir.remove(QStringLiteral("../../outside.txt")));
    QCOMPARE(Bytes(layers.dir.filePath(QStringLiteral("outside.txt"))), QByteArray("not yours"));
    QCOMPARE(dir.cd(QStringLiteral("..")), true);
    QCOMPARE(dir.path(), layers.volume);
}

void tst_UnionVolumes::fileBindsToFirstCopy()
{
    TwoLayers layers;
    QVERIFY(Put(layers.top + QStringLiteral("maps/a.txt"), "top"));
    QVERIFY(Put(layers.bottom + QStringLiteral("maps/a.txt"), "bottom"));
    {
        // Backslashes and outer separators are trimmed.
        UnionFSFile file(layers.volume + QStringLiteral("\\maps\\a.txt\\"));
        QCOMPARE(file.fileName(), layers.volume + QStringLiteral("maps/a.txt"));
        QVERIFY(file.exists());
        // UnionFSFile::remove deletes only the copy the object is bound to, whereas CKDir::remove
        // deletes the name from the layers that hold it.
        QVERIFY(file.remove());
        // The object does not bind again to the copy below. It takes a new object, like the CKFile
        // that follows, to find that one.
        QCOMPARE(file.exists(), false);
        QCOMPARE(QFileInfo::exists(layers.top + QStringLiteral("maps/a.txt")), false);
        QCOMPARE(Bytes(layers.bottom + QStringLiteral("maps/a.txt")), QByteArray("bottom"));
    }
    CKFile file(layers.volume + QStringLiteral("maps/a.txt"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Reading everything leaves the position at the end, so the "+" written next is appended
    // rather than replacing the first byte.
    QCOMPARE(file.readAll(), QByteArray("bottom"));
    QCOMPARE(file.write("+"), qint64(1));
    file.close();
    // A file found below is written where it lies.
    QCOMPARE(Bytes(layers.bottom + QStringLiteral("maps/a.txt")), QByteArray("bottom+"));
    // On host layers truncation empties the file where it lies. Between cards the file moves up
    // instead, as truncationMovesTheFileUp shows.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();
    QCOMPARE(Bytes(layers.bottom + QStringLiteral("maps/a.txt")), QByteArray());
    QCOMPARE(QFileInfo::exists(layers.top + QStringLiteral("maps/a.txt")), false);
}

void tst_UnionVolumes::fileCreation()
{
    TwoLayers layers;
    QVERIFY(QDir().mkpath(layers.bottom + QStringLiteral("only-below")));
    // Missing and read-only: nothing is made.
    CKFile reader(layers.volume + QStringLiteral("new.txt"));
    QCOMPARE(reader.open(QIODevice::ReadOnly), false);
    QCOMPARE(QFileInfo::exists(layers.top + QStringLiteral("new.txt")), false);
    // Written: made in the first layer that takes it.
    CKFile writer(layers.volume + QStringLiteral("new.txt"));
    // Opening for writing is what creates the file, and the upper layer is tried first.
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QCOMPARE(writer.write("n"), qint64(1));
    writer.close();
    QCOMPARE(Bytes(layers.top + QStringLiteral("new.txt")), QByteArray("n"));
    // The top layer has no folder for it: the bottom one takes it.
    CKFile deeper(layers.volume + QStringLiteral("only-below/d.txt"));
    // No parent folder is made in the top layer; the file goes to the next layer that already has
    // one. mkdir behaves differently: in makingFolders it fails when the parent exists only below.
    QVERIFY(deeper.open(QIODevice::WriteOnly));
    deeper.close();
    QVERIFY(QFileInfo::exists(layers.bottom + QStringLiteral("only-below/d.txt")));
}

// Opens nothing, so each call shows the answer given when no layer has the file. Changing calls
// fail, while reads and writes return 0 bytes rather than -1. isSequential and flush answer true,
// so a caller cannot use them to detect the missing file.
void tst_UnionVolumes::fileWithNothingBound()
{
    TwoLayers layers;
    UnionFSFile file(layers.volume + QStringLiteral("none"));
    QCOMPARE(file.exists(), false);
    QCOMPARE(file.isSequential(), true);
    QCOMPARE(file.flush(), true);
    QCOMPARE(file.error(), QFileDevice::NoError);
    QCOMPARE(file.fileName(), layers.volume + QStringLiteral("none"));
    QCOMPARE(file.size(), qint64(0));
    QCOMPARE(file.seek(0), false);
    QCOMPARE(file.resize(1), false);
    QCOMPARE(file.remove(), false);
    QCOMPARE(file.setPermissions(QFileDevice::ReadOwner), false);
    QCOMPARE(file.permissions(), QFileDevice::Permissions());
    char byte = 0;
    QCOMPARE(file.readData(&byte, 1), qint64(0));
    QCOMPARE(file.writeData(&byte, 1), qint64(0));
    QCOMPARE(file.IsOpen(), false);
}

void tst_UnionVolumes::fileInformation()
{
    TwoLayers layers;
    QVERIFY(Put(layers.top + QStringLiteral("maps/a.txt"), "abc"));
    QVERIFY(Put(layers.bottom + QStringLiteral("maps/a.txt"), "abcdef"));
    QVERIFY(Put(layers.bottom + QStringLiteral("b.txt"), "b"));
    const CKFileInfo a(layers.volume + QStringLiteral("maps/a.txt"));
    QVERIFY(a.exists());
    // 3 bytes is the upper copy; the one below has 6. The same object gives 6 near the end of this
    // test, once the upper copy is gone.
    QCOMPARE(a.size(), qint64(3));
    QCOMPARE(a.filePath(), layers.volume + QStringLiteral("maps/a.txt"));
    QCOMPARE(a.absoluteFilePath(), a.filePath());
    QCOMPARE(a.path(), layers.volume + QStringLiteral("maps"));
    QCOMPARE(a.absolutePath(), layers.volume + QStringLiteral("maps"));
    QCOMPARE(a.fileName(), QStringLiteral("a.txt"));
    QCOMPARE(a.suffix(), QStringLiteral("txt"));
    QCOMPARE(a.isAbsolute(), true);
    QCOMPARE(a.isFile(), true);
    QCOMPARE(a.blockSize(), qint64(0));
    // The canonical path is the one answer that leaves the union and names the real file in its
    // layer.
    QCOMPARE(a.canonicalFilePath(), QFileInfo(layers.top + QStringLiteral("maps/a.txt")).canonicalFilePath());
    QCOMPARE(a.dir().path(), layers.volume + QStringLiteral("maps"));
    const CKFileInfo b(layers.volume + QStringLiteral("b.txt"));
    // The parent of an entry at the root is the volume with its final separator, unlike the parent
    // of a deeper entry.
    QCOMPARE(b.path(), layers.volume);
    QCOMPARE(b.size(), qint64(1));
    const CKFileInfo maps(layers.volume + QStringLiteral("maps/"));
    QVERIFY(maps.isDir());
    // Each question looks again: a change in a layer shows at once.
    QVERIFY(QFile::remove(layers.top + QStringLiteral("maps/a.txt")));
    QCOMPARE(a.size(), qint64(6));
    const CKFileInfo missing(QStringLiteral("union09:/x/y.txt"));
    QCOMPARE(missing.exists(), false);
    QCOMPARE(missing.size(), qint64(0));
    // With no layer to ask, the file name is empty, while filePath and path are still worked out
    // from the text of the union path.
    QCOMPARE(missing.fileName(), QString());
    QCOMPARE(missing.filePath(), QStringLiteral("union09:/x/y.txt"));
    QCOMPARE(missing.permissions(), QFileDevice::Permissions());
    QCOMPARE(missing.path(), QStringLiteral("union09:/x"));
}

void tst_UnionVolumes::cardLayers()
{
    MountedTestCard card({{QStringLiteral("maps/a.txt"), QByteArray("card")}}, false);
    QVERIFY(card.IsMounted());
    QTemporaryDir host;
    const QString native = host.filePath(QStringLiteral("n/"));
    QVERIFY(Put(native + QStringLiteral("maps/a.txt"), "host"));
    QVERIFY(Put(native + QStringLiteral("maps/b.txt"), "host b"));
    // The card comes first, so its maps/a.txt hides the host's, and new entries go to the card.
    const QString volume = Table()->Mount({card.Volume(), native});

    // The card's copy is on top.
    CKFile a(volume + QStringLiteral("maps/a.txt"));
    QVERIFY(a.open(QIODevice::ReadWrite));
    QCOMPARE(a.readAll(), QByteArray("card"));
    QVERIFY(a.seek(1));
    // Writing 4 bytes from position 1 replaces "ard" and adds one byte, so "card" becomes "cARD!"
    // with size 5.
    QCOMPARE(a.write("ARD!"), qint64(4));
    QCOMPARE(a.size(), qint64(5));
    // An empty set of permissions is refused on a card, while owner read and write is accepted.
    QCOMPARE(a.setPermissions({}), false);
    QVERIFY(a.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(a.error(), QFileDevice::NoError);
    a.close();
    QCOMPARE(card.Bytes(QStringLiteral("maps/a.txt")), QByteArray("cARD!"));
    QCOMPARE(Bytes(native + QStringLiteral("maps/a.txt")), QByteArray("host"));

    CKDir dir(volume);
    QVERIFY(dir.mkdir(QStringLiteral("made")));
    QVERIFY(card.Exists(QStringLiteral("made")));
    QCOMPARE(AsSet(CKDir(volume + QStringLiteral("maps")).entryList(QDir::Files)),
             (QSet<QString>{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    // Removed from every layer that holds it.
    QVERIFY(dir.remove(QStringLiteral("maps/a.txt")));
    QCOMPARE(card.Exists(QStringLiteral("maps/a.txt")), false);
    QCOMPARE(QFileInfo::exists(native + QStringLiteral("maps/a.txt")), false);
    QVERIFY(dir.rmdir(QStringLiteral("made")));
    QCOMPARE(card.Exists(QStringLiteral("made")), false);
    // Renamed in every layer that holds it.
    QVERIFY(dir.rename(QStringLiteral("maps"), QStringLiteral("charts")));
    QVERIFY(card.Exists(QStringLiteral("charts")));
    QVERIFY(QFileInfo(native + QStringLiteral("charts/b.txt")).isFile());
    // The union is taken down before the card is checked, and the report becomes the failure
    // message if the result is not 0.
    Table()->UnMount(volume);
    QByteArray report;
    QVERIFY2(card.Check(&report) == 0, report.constData());
}

void tst_UnionVolumes::readOnlyCardLayer()
{
    MountedTestCard card({{QStringLiteral("top.txt"), QByteArray("card")}, {QStringLiteral("only.txt"), "o"}}, true);
    QVERIFY(card.IsMounted());
    QTemporaryDir host;
    const QString native = host.filePath(QStringLiteral("n/"));
    QVERIFY(Put(native + QStringLiteral("top.txt"), "host"));
    const QString volume = Table()->Mount({card.Volume(), native});
    LogCapture log;
    log.Text();

    CKDir dir(volume);
    // The read-only card is passed over although it is on top, and the folder is made in the host
    // layer.
    QVERIFY(dir.mkdir(QStringLiteral("d")));
    QVERIFY(QFileInfo(native + QStringLiteral("d")).isDir());
    CKFile created(volume + QStringLiteral("new.txt"));
    QVERIFY(created.open(QIODevice::WriteOnly));
    created.close();
    QVERIFY(QFileInfo::exists(native + QStringLiteral("new.txt")));
    // Creating a file passes over the read-only card as well and logs which mount was skipped.
    QVERIFY(log.Text().contains(QStringLiteral("|UnionFSFile::open|read-only mount: ") + card.Volume()));

    // The host copy goes; the card's stays and shows.
    QVERIFY(dir.remove(QStringLiteral("top.txt")));
    QCOMPARE(QFileInfo::exists(native + QStringLiteral("top.txt")), false);
    QVERIFY(dir.exists(QStringLiteral("top.txt")));
    // Only the read-only card holds it: nothing can be removed or renamed.
    QCOMPARE(dir.remove(QStringLiteral("only.txt")), false);
    QCOMPARE(dir.rename(QStringLiteral("only.txt"), QStringLiteral("other.txt")), false);
    QVERIFY(card.Exists(QStringLiteral("only.txt")));
    CKFile bound(volume + QStringLiteral("top.txt"));
    // With the host copy gone, the file is bound to the card's copy. Truncating it is refused, and
    // no new file is made in the writable host layer instead.
    QCOMPARE(bound.open(QIODevice::WriteOnly | QIODevice::Truncate), false);
    QCOMPARE(bound.resize(0), false);
    QCOMPARE(bound.error(), QFileDevice::ResizeError);
    QCOMPARE(bound.remove(), false);
    QCOMPARE(card.Bytes(QStringLiteral("top.txt")), QByteArray("card"));
    Table()->UnMount(volume);
}

// The expected names have to be written in sorted order, because the test sorts what it gets. The
// filters travel as int and are turned back into QDir::Filters there; -1 is the value of
// QDir::NoFilter.
void tst_UnionVolumes::cardLayerListing_data()
{
    QTest::addColumn<QStringList>("nameFilters");
    QTest::addColumn<int>("filters");
    QTest::addColumn<QStringList>("names");
    // A card layer lists "." and ".." for folders, even at the root of the union volume, unless a
    // filter leaves them out.
    QTest::newRow("dirs") << QStringList{"*"} << int(QDir::Dirs) << QStringList{".", "..", "sub"};
    QTest::newRow("NoDot keeps ..") << QStringList{"*"} << int(QDir::Dirs | QDir::NoDot) << QStringList{"..", "sub"};
    QTest::newRow("not hidden") << QStringList{"*"} << int(QDir::Dirs | QDir::Files)
                                << QStringList{".", "..", "a.txt", "sub"};
    QTest::newRow("hidden") << QStringList{"*"} << int(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                            << QStringList{".wh.gone", "a.txt", "sub"};
    // Name filters ignore case unless QDir::CaseSensitive is set, as the next row shows.
    QTest::newRow("case ignored") << QStringList{"*.TXT"} << int(QDir::Files) << QStringList{"a.txt"};
    QTest::newRow("case sensitive") << QStringList{"*.TXT"} << int(QDir::Files | QDir::CaseSensitive) << QStringList();
    QTest::newRow("no filter") << QStringList{"*"} << -1 << QStringList{".", "..", ".wh.gone", "a.txt", "sub"};
}

void tst_UnionVolumes::cardLayerListing()
{
    QFETCH(QStringList, nameFilters);
    QFETCH(int, filters);
    QFETCH(QStringList, names);
    MountedTestCard card({{QStringLiteral("x/a.txt"), "a"}, {QStringLiteral("x/.wh.gone"), ""},
                          {QStringLiteral("x/sub/f"), "f"}},
                         true);
    QVERIFY(card.IsMounted());
    // The layer is a folder inside the card rather than its root, so x/ appears as the root of the
    // union volume.
    const QString volume = Table()->Mount({card.Path(QStringLiteral("x/"))});
    QStringList listed = CKDir(volume).entryList(nameFilters, QDir::Filters(filters));
    listed.sort();
    QCOMPARE(listed, names);
    Table()->UnMount(volume);
}

void tst_UnionVolumes::truncationMovesTheFileUp()
{
    // The .keep file gives the upper card a maps folder, so that the new a.txt has a place to go.
    MountedTestCard upper({{QStringLiteral("maps/.keep"), QByteArray()}}, false);
    MountedTestCard lower({{QStringLiteral("maps/a.txt"), QByteArray("old content")}}, false);
    QVERIFY(upper.IsMounted() && lower.IsMounted());
    const QString volume = Table()->Mount({upper.Volume(), lower.Volume()});
    CKFile file(volume + QStringLiteral("maps/a.txt"));
    // Truncation discards the old content anyway, so the lower copy is removed and an empty file
    // is made in the upper layer. The checks below find "new" on the upper card and nothing on the
    // lower one.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write("new"), qint64(3));
    file.close();
    QCOMPARE(lower.Exists(QStringLiteral("maps/a.txt")), false);
    QCOMPARE(upper.Bytes(QStringLiteral("maps/a.txt")), QByteArray("new"));
    // Appending goes to the end of the bound copy.
    QVERIFY(file.open(QIODevice::Append));
    // The same object is now bound to the upper copy, so "er" follows "new" and gives "newer".
    QCOMPARE(file.write("er"), qint64(2));
    file.close();
    QCOMPARE(upper.Bytes(QStringLiteral("maps/a.txt")), QByteArray("newer"));
    Table()->UnMount(volume);
    QByteArray report;
    QVERIFY2(upper.Check(&report) == 0, report.constData());
    QVERIFY2(lower.Check(&report) == 0, report.constData());
}

void tst_UnionVolumes::informationFromCardLayers()
{
    MountedTestCard card({{QStringLiteral("both.txt"), QByteArray("card copy")},
                          {QStringLiteral("maps/only.txt"), QByteArray("12345")}},
                         true);
    QVERIFY(card.IsMounted());
    QTemporaryDir host;
    const QString native = host.filePath(QStringLiteral("n/"));
    QVERIFY(Put(native + QStringLiteral("both.txt"), "host"));
    // Here the host layer is on top, so both.txt is answered by the host (4 bytes, not the card's
    // 9) and only.txt by the card.
    const QString volume = Table()->Mount({native, card.Volume()});

    const CKFileInfo both(volume + QStringLiteral("both.txt"));
    QCOMPARE(both.size(), qint64(4));
    QCOMPARE(both.blockSize(), qint64(0));
    const CKFileInfo only(volume + QStringLiteral("maps/only.txt"));
    QVERIFY(only.exists());
    QVERIFY(only.isFile());
    QCOMPARE(only.size(), qint64(5));
    // The block size comes from the layer that holds the file: a card reports one, while a host
    // layer reports 0, as for both.txt above.
    QCOMPARE(only.blockSize(), qint64(1024));
    QCOMPARE(only.isHidden(), false);
    QCOMPARE(only.isExecutable(), false);
    QCOMPARE(only.isBundle(), false);
    QCOMPARE(only.isRelative(), false);
    QCOMPARE(only.symLinkTarget(), QString());
    // Canonical paths name the file on the card's own volume, whereas path() below stays inside
    // the union.
    QCOMPARE(only.canonicalFilePath(), card.Path(QStringLiteral("maps/only.txt")));
    QCOMPARE(only.canonicalPath(), card.Path(QStringLiteral("maps")));
    QCOMPARE(only.path(), volume + QStringLiteral("maps"));
    QVERIFY(only.permissions() & QFileDevice::ReadOwner);
    QVERIFY(only.lastModified().isValid());
    QVERIFY(CKFileInfo(volume + QStringLiteral("maps")).isDir());
    Table()->UnMount(volume);
}

// Runs the tests without a GUI application. The .moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_UnionVolumes)
#include "tst_UnionVolumes.moc"
