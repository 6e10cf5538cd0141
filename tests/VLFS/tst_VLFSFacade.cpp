// The facades CKDir, CKFile and CKFileInfo over every kind of path: the
// factory table's routing, CKFile as an I/O device beside QFile on the same
// bytes, the directory and file-information operations, copy and rename.
#include "CKDir.h"
#include "CKFile.h"
#include "CKFileInfo.h"
#include "EXT3FSDir.h"
#include "EXT3FSFile.h"
#include "EXT3FSFileInfo.h"
#include "FacadeVolumes.h"
#include "FileSystemFactory.h"
#include "IDirInstance.h"
#include "IFileInfoInstance.h"
#include "IFileInstance.h"
#include "LogCapture.h"
#include "NativeDir.h"
#include "NativeFile.h"
#include "NativeFileInfo.h"
#include "UnionFSDir.h"
#include "UnionFSFile.h"
#include "UnionFSFileInfo.h"

#include <QSet>
#include <QtTest>

#include <memory>


namespace {

// Used as int, since the routing rows carry the expected backend in an int column and KindOf
// answers -1 when no class matches.
enum class Backend
{
    Native,
    Union,
    Ext
};

// Finds the backend from the dynamic type of the instance. The classes must be given in the order
// union, ext, native, because the position alone decides which value is returned. A null instance
// fails all three casts and gives -1.
template <class Union, class Ext, class Native, class Instance>
int KindOf(Instance* instance)
{
    if (dynamic_cast<Union*>(instance))
        return int(Backend::Union);
    if (dynamic_cast<Ext*>(instance))
        return int(Backend::Ext);
    if (dynamic_cast<Native*>(instance))
        return int(Backend::Native);
    return -1;
}

// For comparing listings whose order may differ between backends. Duplicates vanish in a set, so a
// name listed twice would not be noticed here.
QSet<QString> AsSet(const QStringList& names)
{
    return QSet<QString>(names.cbegin(), names.cend());
}

// Reads everything line by line, noting each line and the position after it.
QStringList LinesAndPositions(QIODevice& device)
{
    // Hex keeps line ends visible in a failure message and the position shows how far the device
    // moved: "a\n" at the start of a file becomes "610a@2".
    QStringList out;
    while (!device.atEnd()) {
        const QByteArray line = device.readLine();
        out << QString::fromLatin1(line.toHex()) + QLatin1Char('@') + QString::number(device.pos());
    }
    return out;
}

} // namespace

class tst_VLFSFacade : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void routing_data();
    void routing();

    void readsLikeQFile_data();
    void readsLikeQFile();
    void writesLikeQFile_data();
    void writesLikeQFile();
    void openFailureLeavesDeviceClosed_data();
    void openFailureLeavesDeviceClosed();
    void destructorCloses_data();
    void destructorCloses();

    void directoryOperations_data();
    void directoryOperations();
    void entryInfoList_data();
    void entryInfoList();
    void countUsesBackendFilter();
    void assignmentSwitchesBackend();

    void copy_data();
    void copy();
    void copyShortRead();
    void rename_data();
    void rename();
    void staticOperations();

    void fileInfoCopies();

private:
    // The single list of backends under test: KindRows, the read rows and both loops of copy_data
    // take their kinds from here.
    QList<FacadeVolumes::Kind> Kinds() const
    {
        return {FacadeVolumes::Native, FacadeVolumes::Union, FacadeVolumes::Ext};
    }
    void KindRows();

    // Built once and shared by the cases. They stay apart by asking NewFolder for a folder of
    // their own, so a case must not rely on what another one left behind.
    std::unique_ptr<FacadeVolumes> iVolumes;
};

void tst_VLFSFacade::initTestCase()
{
    iVolumes.reset(new FacadeVolumes);
    QVERIFY(iVolumes->IsValid());
}

// The check depends on row names: a row is checked if its tag contains "ext" in lower case. A case
// without rows has a null tag, which becomes an empty QByteArray, so nothing is checked after it.
void tst_VLFSFacade::cleanup()
{
    // Whatever a case did on the card, the card stays sound.
    if (QByteArray(QTest::currentDataTag()).contains("ext")) {
        QByteArray report;
        QVERIFY2(iVolumes->CheckCard(&report) == 0, report.constData());
    }
}

// Adds one row per backend, for cases whose data is just the kind. Cases that need more columns
// build their own rows.
void tst_VLFSFacade::KindRows()
{
    QTest::addColumn<FacadeVolumes::Kind>("kind");
    for (FacadeVolumes::Kind kind : Kinds())
        QTest::newRow(FacadeVolumes::Name(kind)) << kind;
}

// The rows fix the rules at their edges. A union path needs "union", two characters of whatever
// sort, ':' at index 7 and '/' at index 8, so nine characters at least. An ext path needs "ext",
// two characters and ':' at index 5, and the '/' may be missing. Prefixes are case-sensitive, and
// what fits neither rule is native.
void tst_VLFSFacade::routing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("backendPath");

    const int native = int(Backend::Native);
    const int unionFs = int(Backend::Union);
    const int ext = int(Backend::Ext);
    QTest::newRow("union root, 9 characters") << "union00:/" << unionFs << "union00:/";
    QTest::newRow("union, digits not examined") << "unionzz:/x" << unionFs << "unionzz:/x";
    // Cleaning drops "." and the trailing '/', and "b/.." cancels out, leaving /a/c. The root in
    // the first row keeps its slash.
    QTest::newRow("union path cleaned") << "union00:/a/./b/../c/" << unionFs << "union00:/a/c";
    QTest::newRow("union, 8 characters") << "union00:" << native << "union00:";
    QTest::newRow("union, ':' at 6") << "union0:/x" << native << "union0:/x";
    QTest::newRow("upper-case UNION") << "UNION00:/" << native << "UNION00:/";
    QTest::newRow("union, backslash at 8") << "union00:\\x" << native << "union00:\\x";
    QTest::newRow("ext volume, 6 characters") << "ext00:" << ext << "ext00:/";
    // The missing '/' is put in behind the colon, so "extAB:x" and "extAB:/x" name the same path.
    QTest::newRow("ext, digits not examined, no '/'") << "extAB:x" << ext << "extAB:/x";
    QTest::newRow("ext path cleaned") << "ext00:/a/../b/" << ext << "ext00:/b";
    QTest::newRow("Ext upper-case") << "Ext00:/a" << native << "Ext00:/a";
    QTest::newRow("ext, '/' at 5") << "ext00/a" << native << "ext00/a";
    QTest::newRow("ext, ':' at 4") << "ext0:/a" << native << "ext0:/a";
    QTest::newRow("empty") << "" << native << "";
    QTest::newRow("host path") << "/var/tmp/a" << native << "/var/tmp/a";
}

void tst_VLFSFacade::routing()
{
    QFETCH(QString, path);
    QFETCH(int, backend);
    QFETCH(QString, backendPath);

    std::unique_ptr<IDirInstance> dir(FileSystemFactory::CreateDir(path));
    std::unique_ptr<IFileInstance> file(FileSystemFactory::CreateFile(path));
    std::unique_ptr<IFileInfoInstance> info(FileSystemFactory::CreateFileInfo(path));
    QVERIFY(dir && file && info);
    const int dirKind = KindOf<UnionFSDir, EXT3FSDir, NativeDir>(dir.get());
    const int fileKind = KindOf<UnionFSFile, EXT3FSFile, NativeFile>(file.get());
    const int infoKind = KindOf<UnionFSFileInfo, EXT3FSFileInfo, NativeFileInfo>(info.get());
    // The three factory functions have to agree on a path; otherwise a directory could list names
    // that the file classes look for in another backend.
    QCOMPARE(dirKind, backend);
    QCOMPARE(fileKind, backend);
    QCOMPARE(infoKind, backend);
    // A host path is named as QDir names it.
    QCOMPARE(dir->path(), backend == int(Backend::Native) ? QDir(path).path() : backendPath);
    // File names of host paths stay as given. The empty path shows the difference: QDir names it
    // ".", while the file name stays empty.
    QCOMPARE(file->fileName(), backendPath);
}

void tst_VLFSFacade::readsLikeQFile_data()
{
    QTest::addColumn<FacadeVolumes::Kind>("kind");
    QTest::addColumn<QByteArray>("content");
    // The last two exceed the 16 KiB that Qt devices read ahead by default: one line of 20000
    // bytes, and 16 * 2100 = 33600 bytes of short lines. Lines therefore have to be joined across
    // refills of the buffer.
    const QList<QPair<const char*, QByteArray>> contents{
        {"empty", QByteArray()},
        {"lines", QByteArray("a\nbb\n\nccc")},
        {"trailing newline", QByteArray("one\ntwo\n")},
        {"crlf", QByteArray("a\r\nb\r\n")},
        {"line longer than a buffer", QByteArray(20000, 'x') + "\ntail"},
        {"two buffers of short lines", QByteArray("0123456789abcde\n").repeated(2100)},
    };
    for (FacadeVolumes::Kind kind : Kinds()) {
        for (const auto& content : contents)
            QTest::addRow("%s, %s", FacadeVolumes::Name(kind), content.first) << kind << content.second;
    }
}

// A plain QFile on the same bytes is the reference. Each step is done on both devices and the
// answers compared, so the two must stay in step: a call made on one side alone would shift all
// later positions.
void tst_VLFSFacade::readsLikeQFile()
{
    QFETCH(FacadeVolumes::Kind, kind);
    QFETCH(QByteArray, content);
    const QString folder = iVolumes->NewFolder(kind);
    const QString path = folder + QStringLiteral("/data.bin");
    QVERIFY(iVolumes->Put(path, content));
    QTemporaryDir peerDir;
    QFile peer(peerDir.filePath(QStringLiteral("data.bin")));
    QVERIFY(peer.open(QIODevice::WriteOnly));
    peer.write(content);
    peer.close();

    CKFile file(path);
    QCOMPARE(file.exists(), true);
    QCOMPARE(file.size(), peer.size());
    // State is compared before opening and again after closing as well, since callers may ask a
    // closed file for its size or its end.
    QCOMPARE(file.atEnd(), peer.atEnd());

    QCOMPARE(file.open(QIODevice::ReadOnly), peer.open(QIODevice::ReadOnly));
    QCOMPARE(file.isOpen(), true);
    QCOMPARE(file.pos(), peer.pos());
    QCOMPARE(file.atEnd(), peer.atEnd());
    QCOMPARE(file.size(), peer.size());
    QCOMPARE(LinesAndPositions(file), LinesAndPositions(peer));
    QCOMPARE(file.atEnd(), true);
    // Both devices are at the end here, so the read has to come back empty on both sides.
    QCOMPARE(file.read(10), peer.read(10));

    // Line reads in small pieces, after a seek back.
    QCOMPARE(file.seek(0), peer.seek(0));
    // A piece ends at a newline or after five bytes: "0123456789abcde\n" comes as "01234",
    // "56789", "abcde" and "\n". Forty pieces are ten such lines, so in the long row the position
    // is still near the start when the seeks begin.
    for (int i = 0; i < 40 && !peer.atEnd(); ++i) {
        QCOMPARE(file.readLine(5), peer.readLine(5));
        QCOMPARE(file.pos(), peer.pos());
    }
    QCOMPARE(file.atEnd(), peer.atEnd());

    // Seeks forward and back inside what was read ahead.
    const qint64 size = content.size();
    // For the nine bytes of "lines" the positions are 3, 4, 1, 8 and 9; the read of four bytes at
    // 8 gets one. For empty content just 0 passes the range check, from size / 2 and from size.
    for (qint64 at : {qint64(3), size / 2, qint64(1), size - 1, size}) {
        if (at < 0 || at > size)
            continue;
        QCOMPARE(file.seek(at), peer.seek(at));
        QCOMPARE(file.pos(), peer.pos());
        QCOMPARE(file.read(4), peer.read(4));
        QCOMPARE(file.pos(), peer.pos());
        QCOMPARE(file.atEnd(), peer.atEnd());
    }
    // The last read may have ended at the end of the file, so going back must clear that state.
    // The bytes are compared with the content itself and not just with the peer.
    QCOMPARE(file.seek(0), true);
    QCOMPARE(file.readAll(), content);
    QCOMPARE(file.flush(), peer.flush());

    file.close();
    peer.close();
    QCOMPARE(file.isOpen(), peer.isOpen());
    QCOMPARE(file.openMode(), peer.openMode());
    QCOMPARE(file.atEnd(), peer.atEnd());
    QCOMPARE(file.size(), peer.size());
}

void tst_VLFSFacade::writesLikeQFile_data()
{
    KindRows();
}

// Drives a CKFile and a QFile through the same steps with BOTH, which evaluates its expression
// once on each, the facade first. The lambda takes a QFileDevice&, so the calls reach the facade
// through the base class, as in code that knows nothing of CKFile. The steps build on each other:
// the text left by one session is the start of the next.
void tst_VLFSFacade::writesLikeQFile()
{
    QFETCH(FacadeVolumes::Kind, kind);
    const QString path = iVolumes->NewFolder(kind) + QStringLiteral("/out.txt");
    QTemporaryDir peerDir;
    QFile peer(peerDir.filePath(QStringLiteral("out.txt")));
    CKFile file(path);
    QCOMPARE(file.exists(), false);

    // Both sides get the same steps; the bytes and every answer must agree.
#define BOTH(expression)                                                                                           \
    do {                                                                                                           \
        auto step = [&](QFileDevice& d) { return expression; };                                                    \
        const auto mine = step(file);                                                                              \
        const auto theirs = step(peer);                                                                            \
        QCOMPARE(mine, theirs);                                                                                    \
    } while (false)
    const QIODevice::OpenMode write = QIODevice::WriteOnly | QIODevice::Truncate;
    BOTH(d.open(write));
    BOTH(d.write("hello world"));
    BOTH(d.pos());
    BOTH(d.size());
    // Overwriting from 6 replaces "world" and runs past the old end: 6 + 15 = 21 bytes, up from
    // 11.
    BOTH(d.seek(6));
    BOTH(d.write("WORLD, and more"));
    BOTH(d.size());
    // Called outside BOTH because flush() is not virtual in QFileDevice; through the base
    // reference the facade's own function would not be reached.
    QCOMPARE(file.flush(), peer.flush());
    // close() returns nothing, so the comma expression supplies isOpen() as the value to compare.
    // The extra parentheses keep the macro from taking the comma as an argument separator.
    BOTH((d.close(), d.isOpen()));
    QCOMPARE(iVolumes->HostBytes(path), QByteArray("hello WORLD, and more"));

    // Read some, then write over what follows.
    BOTH(d.open(QIODevice::ReadWrite));
    BOTH(d.read(5));
    // The write must land at 5, where the caller has read to, although the device may have read
    // further ahead. It replaces " W", and the readAll below returns the rest from 7, "ORLD, and
    // more".
    BOTH(d.write("__"));
    BOTH(d.pos());
    BOTH(d.readAll());
    BOTH((d.close(), d.isOpen()));
    QCOMPARE(iVolumes->HostBytes(path), QByteArray("hello__ORLD, and more"));

    // Append starts at the end.
    BOTH(d.open(QIODevice::Append));
    BOTH(d.pos());
    BOTH(d.write("!"));
    BOTH((d.close(), d.isOpen()));
    QCOMPARE(iVolumes->HostBytes(path), QByteArray("hello__ORLD, and more!"));

    // Both files are closed at this point, so resize has to work without an open device.
    BOTH(d.resize(5));
    BOTH(d.size());
    QCOMPARE(iVolumes->HostBytes(path), QByteArray("hello"));

    // A fresh object appending, without the device position of earlier
    // sessions.
    {
        CKFile appender(path);
        QFile peerAppender(peer.fileName());
        QVERIFY(appender.open(QIODevice::Append));
        QVERIFY(peerAppender.open(QIODevice::Append));
        QCOMPARE(appender.pos(), peerAppender.pos());
        QCOMPARE(appender.write("?"), peerAppender.write("?"));
    }
    // Read after the block, because the destructors of the two appenders are what closes the
    // files.
    QCOMPARE(iVolumes->HostBytes(path), QByteArray("hello?"));

    // The mode includes Truncate, so opening and closing without a write is enough to empty the
    // file.
    BOTH(d.open(write));
    BOTH(d.size());
    BOTH((d.close(), d.isOpen()));
    QCOMPARE(iVolumes->HostBytes(path), QByteArray());
#undef BOTH
}

void tst_VLFSFacade::openFailureLeavesDeviceClosed_data()
{
    KindRows();
}

// A failed open must leave no open mode behind, or later reads would go to a device with nothing
// under it. Asking a missing file for its size gives 0, not an error value.
void tst_VLFSFacade::openFailureLeavesDeviceClosed()
{
    QFETCH(FacadeVolumes::Kind, kind);
    CKFile file(iVolumes->NewFolder(kind) + QStringLiteral("/missing.txt"));
    QCOMPARE(file.open(QIODevice::ReadOnly), false);
    QCOMPARE(file.isOpen(), false);
    QCOMPARE(file.exists(), false);
    QCOMPARE(file.size(), qint64(0));
}

void tst_VLFSFacade::destructorCloses_data()
{
    KindRows();
}

void tst_VLFSFacade::destructorCloses()
{
    QFETCH(FacadeVolumes::Kind, kind);
    const QString path = iVolumes->NewFolder(kind) + QStringLiteral("/left-open.txt");
    {
        // There is no close() or flush() in this block: the four bytes reach the file through the
        // destructor alone.
        CKFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write("kept"), qint64(4));
    }
    QCOMPARE(iVolumes->HostBytes(path), QByteArray("kept"));
    CKFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    // Renaming an open facade closes it first.
    again.setFileName(path + QStringLiteral(".other"));
    QCOMPARE(again.isOpen(), false);
    QCOMPARE(again.fileName(), path + QStringLiteral(".other"));
}

void tst_VLFSFacade::directoryOperations_data()
{
    KindRows();
}

void tst_VLFSFacade::directoryOperations()
{
    QFETCH(FacadeVolumes::Kind, kind);
    const QString root = iVolumes->NewFolder(kind);
    CKDir dir(root);
    QVERIFY(dir.exists());
    QCOMPARE(dir.path(), root);
    QCOMPARE(dir.filePath(QStringLiteral("a.txt")), root + QStringLiteral("/a.txt"));

    QVERIFY(dir.mkdir(QStringLiteral("sub")));
    // mkdir refuses a folder that exists, unlike mkpath further down, which succeeds a second time
    // on the same path.
    QCOMPARE(dir.mkdir(QStringLiteral("sub")), false);
    QVERIFY(dir.exists(QStringLiteral("sub")));
    QVERIFY(iVolumes->Put(dir.filePath(QStringLiteral("a.txt")), "a"));
    QVERIFY(iVolumes->Put(dir.filePath(QStringLiteral(".hidden")), "h"));
    QVERIFY(dir.exists(QStringLiteral("a.txt")));
    QCOMPARE(dir.exists(QStringLiteral("b.txt")), false);

    // Hidden is not among these flags, so ".hidden" is left out until the flag is added.
    const QDir::Filters plain = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot;
    QCOMPARE(AsSet(dir.entryList(plain)), (QSet<QString>{QStringLiteral("sub"), QStringLiteral("a.txt")}));
    QCOMPARE(AsSet(dir.entryList(plain | QDir::Hidden)),
             (QSet<QString>{QStringLiteral("sub"), QStringLiteral("a.txt"), QStringLiteral(".hidden")}));
    // An empty list of name patterns means no restriction, the same as "*".
    QCOMPARE(AsSet(dir.entryList(QStringList(), plain)), AsSet(dir.entryList(QStringList{QStringLiteral("*")}, plain)));
    // Name patterns ignore case unless the filter includes CaseSensitive, so "*.TXT" finds a.txt
    // here and nothing in the next check.
    QCOMPARE(dir.entryList(QStringList{QStringLiteral("*.TXT")}, QDir::Files), QStringList{QStringLiteral("a.txt")});
    QCOMPARE(dir.entryList(QStringList{QStringLiteral("*.TXT")}, QDir::Files | QDir::CaseSensitive), QStringList());
    QCOMPARE(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("sub")});

    // Renames, and refusals to overwrite.
    QVERIFY(dir.rename(QStringLiteral("a.txt"), QStringLiteral("b.txt")));
    QCOMPARE(dir.exists(QStringLiteral("a.txt")), false);
    QCOMPARE(iVolumes->HostBytes(dir.filePath(QStringLiteral("b.txt"))), QByteArray("a"));
    QCOMPARE(dir.rename(QStringLiteral("missing"), QStringLiteral("c.txt")), false);
    // The target is an existing folder. The rename has to fail and not move b.txt into it.
    QCOMPARE(dir.rename(QStringLiteral("b.txt"), QStringLiteral("sub")), false);
    QVERIFY(dir.rename(QStringLiteral("sub"), QStringLiteral("folder")));
    QVERIFY(dir.exists(QStringLiteral("folder")));

    // A folder with something in it stays; an empty one goes.
    QVERIFY(iVolumes->Put(dir.filePath(QStringLiteral("folder/inner.txt")), "i"));
    QCOMPARE(dir.rmdir(QStringLiteral("folder")), false);
    QVERIFY(dir.exists(QStringLiteral("folder/inner.txt")));
    QVERIFY(dir.remove(QStringLiteral("folder/inner.txt")));
    QVERIFY(dir.rmdir(QStringLiteral("folder")));
    QCOMPARE(dir.exists(QStringLiteral("folder")), false);
    // rmdir is for folders: on a file it fails and the file stays, as the next check shows.
    QCOMPARE(dir.rmdir(QStringLiteral("b.txt")), false);
    QVERIFY(dir.exists(QStringLiteral("b.txt")));

    // mkpath and rmpath, then walking with cd and cdUp.
    QVERIFY(dir.mkpath(QStringLiteral("x/y/z")));
    QVERIFY(dir.mkpath(QStringLiteral("x/y/z")));
    QVERIFY(dir.exists(QStringLiteral("x/y/z")));
    CKDir walker(root);
    QVERIFY(walker.cd(QStringLiteral("x")));
    QVERIFY(walker.cd(QStringLiteral("y")));
    QCOMPARE(walker.path(), root + QStringLiteral("/x/y"));
    QCOMPARE(walker.dirName(), QStringLiteral("y"));
    // A failed cd leaves the path where it was, so the walker can be used further without being
    // reset.
    QCOMPARE(walker.cd(QStringLiteral("nothing")), false);
    QCOMPARE(walker.path(), root + QStringLiteral("/x/y"));
    QVERIFY(walker.cdUp());
    // Checked by what the new path reaches, not by its text: y must be found in it.
    QCOMPARE(CKDir(walker.path()).exists(QStringLiteral("y")), true);
    // Removes z and then the parents that have become empty, so x is gone too. The root still
    // holds b.txt and .hidden.
    QVERIFY(dir.rmpath(QStringLiteral("x/y/z")));
    QCOMPARE(dir.exists(QStringLiteral("x")), false);
    QVERIFY(dir.exists());
}

void tst_VLFSFacade::entryInfoList_data()
{
    KindRows();
}

void tst_VLFSFacade::entryInfoList()
{
    QFETCH(FacadeVolumes::Kind, kind);
    const QString root = iVolumes->NewFolder(kind);
    CKDir dir(root);
    QVERIFY(dir.mkdir(QStringLiteral("d")));
    QVERIFY(iVolumes->Put(dir.filePath(QStringLiteral("three.bin")), "123"));
    QVERIFY(iVolumes->Put(dir.filePath(QStringLiteral("empty.bin")), ""));

    // Keyed by name, so the order of the listing does not matter. The value is "isDir isFile
    // size", which gives "0 1 3" for three.bin; folders get 0 in place of their size, which
    // differs between file systems.
    QMap<QString, QString> seen;
    const QList<CKFileInfo> infos = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    for (const CKFileInfo& info : infos) {
        QVERIFY(info.exists());
        // The path in a listed entry must be the one the directory itself would build, so that it
        // can be used to open the entry.
        QCOMPARE(info.filePath(), dir.filePath(info.fileName()));
        QCOMPARE(info.path(), root);
        seen.insert(info.fileName(), QStringLiteral("%1 %2 %3").arg(info.isDir()).arg(info.isFile()).arg(
                                         info.isDir() ? 0 : info.size()));
    }
    const QMap<QString, QString> expected{{QStringLiteral("d"), QStringLiteral("1 0 0")},
                                          {QStringLiteral("three.bin"), QStringLiteral("0 1 3")},
                                          {QStringLiteral("empty.bin"), QStringLiteral("0 1 0")}};
    QCOMPARE(seen, expected);

    const CKFileInfo three(dir.filePath(QStringLiteral("three.bin")));
    QCOMPARE(three.suffix(), QStringLiteral("bin"));
    QCOMPARE(three.baseName(), QStringLiteral("three"));
    QVERIFY(three.isReadable());
    QVERIFY(three.permissions() & QFileDevice::ReadOwner);
    QCOMPARE(three.isAbsolute(), true);
    QCOMPARE(three.dir().path(), root);
    QCOMPARE(CKFileInfo(dir.filePath(QStringLiteral("none"))).exists(), false);
}

// count() has to follow the filter set on the directory: two folders, then one file.
void tst_VLFSFacade::countUsesBackendFilter()
{
    const QString root = iVolumes->NewFolder(FacadeVolumes::Native);
    CKDir dir(root);
    QVERIFY(dir.mkdir(QStringLiteral("d1")));
    QVERIFY(dir.mkdir(QStringLiteral("d2")));
    QVERIFY(iVolumes->Put(dir.filePath(QStringLiteral("f")), "f"));
    dir.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(dir.count(), 2u);
    dir.setFilter(QDir::Files);
    QCOMPARE(dir.count(), 1u);
    // A copy starts again from the path: the filter is not carried over.
    const CKDir copy(dir);
    // Without a filter QDir counts "." and ".." too, so the number is 5: these two, d1, d2 and f.
    QCOMPARE(copy.count(), uint(QDir(root).count()));
}

// Assigning a path must replace the backend object and not just the name, since the new path may
// belong to another file system. Assigning an object to itself must keep both path and backend
// usable, which the lookups after it check.
void tst_VLFSFacade::assignmentSwitchesBackend()
{
    const QString nativeRoot = iVolumes->NewFolder(FacadeVolumes::Native);
    const QString unionRoot = iVolumes->NewFolder(FacadeVolumes::Union);
    QVERIFY(iVolumes->Put(unionRoot + QStringLiteral("/only-in-union"), "u"));
    CKDir dir(nativeRoot);
    QCOMPARE(dir.exists(QStringLiteral("only-in-union")), false);
    dir = unionRoot;
    QVERIFY(dir.exists(QStringLiteral("only-in-union")));
    QCOMPARE(dir.path(), unionRoot);
    const CKDir& self = dir;
    dir = self;
    QCOMPARE(dir.path(), unionRoot);
    QVERIFY(dir.exists(QStringLiteral("only-in-union")));

    CKFileInfo info(nativeRoot);
    info = unionRoot + QStringLiteral("/only-in-union");
    QCOMPARE(info.size(), qint64(1));
    const CKFileInfo& selfInfo = info;
    info = selfInfo;
    QCOMPARE(info.filePath(), unionRoot + QStringLiteral("/only-in-union"));
}

// Three sources by three targets give nine rows. Rows with equal kinds stay inside one backend,
// the others have to carry the bytes across. rename_data uses the same rows.
void tst_VLFSFacade::copy_data()
{
    QTest::addColumn<FacadeVolumes::Kind>("from");
    QTest::addColumn<FacadeVolumes::Kind>("to");
    for (FacadeVolumes::Kind from : Kinds()) {
        for (FacadeVolumes::Kind to : Kinds())
            QTest::addRow("%s to %s", FacadeVolumes::Name(from), FacadeVolumes::Name(to)) << from << to;
    }
}

void tst_VLFSFacade::copy()
{
    QFETCH(FacadeVolumes::Kind, from);
    QFETCH(FacadeVolumes::Kind, to);
    const QString source = iVolumes->NewFolder(from) + QStringLiteral("/source.bin");
    const QString targetFolder = iVolumes->NewFolder(to);
    const QString target = targetFolder + QStringLiteral("/target.bin");

    // Several chunks, onto an existing longer target: nothing of its old
    // tail may remain.
    QByteArray bytes(40000, Qt::Uninitialized);
    // Neighbouring bytes differ and the pattern repeats after 256 bytes; byte 37, for instance, is
    // 259 mod 256 = 3. Misplaced pieces show up unless they are shifted by a multiple of 256.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    QVERIFY(iVolumes->Put(source, bytes));
    QVERIFY(iVolumes->Put(target, QByteArray(50000, 'T')));
    CKFile file(source);
    QVERIFY(file.copy(target));
    QCOMPARE(file.isOpen(), false);
    QCOMPARE(iVolumes->HostBytes(target), bytes);
    QCOMPARE(iVolumes->HostBytes(source), bytes);

    // An open facade is copied from its start and closed afterwards.
    QVERIFY(file.open(QIODevice::ReadOnly));
    // If the copy began at the current position, again.bin would have 39900 bytes; the size check
    // expects the full 40000.
    QVERIFY(file.seek(100));
    QVERIFY(file.copy(targetFolder + QStringLiteral("/again.bin")));
    QCOMPARE(file.isOpen(), false);
    QCOMPARE(iVolumes->HostBytes(targetFolder + QStringLiteral("/again.bin")).size(), bytes.size());

    // An empty source makes an empty target.
    const QString empty = iVolumes->NewFolder(from) + QStringLiteral("/empty");
    QVERIFY(iVolumes->Put(empty, QByteArray()));
    // The target still holds the 40000 bytes of the first copy, so the result shows that it is
    // emptied even when there is nothing to write.
    QVERIFY(CKFile(empty).copy(target));
    QCOMPARE(iVolumes->HostBytes(target), QByteArray());

    // A missing source opens nothing and makes nothing.
    CKFile missing(source + QStringLiteral(".missing"));
    // The source has to be opened before the target is created; in the other order a failed copy
    // would leave an empty "never" behind.
    QCOMPARE(missing.copy(targetFolder + QStringLiteral("/never")), false);
    QCOMPARE(missing.isOpen(), false);
    QCOMPARE(iVolumes->HostExists(targetFolder + QStringLiteral("/never")), false);

    // Copying a file onto itself would truncate it.
    QCOMPARE(file.copy(source), false);
    QCOMPARE(iVolumes->HostBytes(source), bytes);
}

void tst_VLFSFacade::copyShortRead()
{
    // A sysfs attribute reports a size of one page but holds a few bytes: the
    // read comes back short.
    const QString attribute = QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled");
    const QFileInfo info(attribute);
    // The case depends on the running kernel, so it is skipped where the attribute is missing or
    // does not report 4096 bytes.
    if (!info.isFile() || info.size() != 4096)
        QSKIP("no sysfs attribute with a page-sized size here");
    LogCapture log;
    log.Text();
    const QString target = iVolumes->NewFolder(FacadeVolumes::Native) + QStringLiteral("/short");
    CKFile file(attribute);
    QCOMPARE(file.copy(target), false);
    QCOMPARE(file.errorString(),
             QStringLiteral("An error has occurred: the bytes read does not match the requested bytes to read"));
    QVERIFY(log.Text().contains(QStringLiteral("|Warning|CKFile::copy|error: readError")));
    // The target is already open when the read falls short, and a failed copy leaves it in place.
    // Callers cannot take an existing target as a sign of success.
    QVERIFY(iVolumes->HostExists(target));
    QCOMPARE(file.isOpen(), false);
}

void tst_VLFSFacade::rename_data()
{
    copy_data();
}

// The outcome must be the same whether both paths share a backend or not: the source is gone, the
// bytes are in the target, and the object now bears the new name and can be opened under it.
void tst_VLFSFacade::rename()
{
    QFETCH(FacadeVolumes::Kind, from);
    QFETCH(FacadeVolumes::Kind, to);
    const QString source = iVolumes->NewFolder(from) + QStringLiteral("/old.txt");
    const QString target = iVolumes->NewFolder(to) + QStringLiteral("/new.txt");
    QVERIFY(iVolumes->Put(source, "moving"));
    CKFile file(source);
    QVERIFY(file.rename(target));
    QCOMPARE(file.fileName(), target);
    QCOMPARE(iVolumes->HostExists(source), false);
    QCOMPARE(iVolumes->HostBytes(target), QByteArray("moving"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("moving"));
    file.close();

    // The static form; a missing source fails and changes nothing.
    QVERIFY(CKFile::rename(target, source));
    QCOMPARE(iVolumes->HostBytes(source), QByteArray("moving"));
    // The file has just been moved back to source, so target no longer exists and serves as the
    // missing source.
    QCOMPARE(CKFile::rename(target, source + QStringLiteral("2")), false);
    QCOMPARE(iVolumes->HostExists(source + QStringLiteral("2")), false);
}

void tst_VLFSFacade::staticOperations()
{
    const QString folder = iVolumes->NewFolder(FacadeVolumes::Union);
    const QString name = folder + QStringLiteral("/s.txt");
    QVERIFY(iVolumes->Put(name, "static"));
    QVERIFY(CKFile::exists(name));
    QCOMPARE(CKFile::exists(name + QStringLiteral("x")), false);
    QVERIFY(CKFile::copy(name, folder + QStringLiteral("/c.txt")));
    QCOMPARE(iVolumes->HostBytes(folder + QStringLiteral("/c.txt")), QByteArray("static"));
    QVERIFY(CKFile::resize(name, 3));
    QCOMPARE(iVolumes->HostBytes(name), QByteArray("sta"));
    QVERIFY(CKFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // ReadOwner is 0x4000 and WriteOwner 0x2000, together 0x6000. The mask 0x7077 covers owner,
    // group and others but leaves out the 0x0700 bits, which describe the current user and so
    // depend on who runs the test.
    QCOMPARE(int(QFileInfo(iVolumes->HostPath(name)).permissions() & 0x7077), 0x6000);
    QCOMPARE(CKFile::setPermissions(name + QStringLiteral("x"), QFileDevice::ReadOwner), false);
    QVERIFY(CKFile::remove(name));
    QCOMPARE(iVolumes->HostExists(name), false);

    // An empty name is refused by the static functions, on either side of a rename, and before it
    // could be routed to a host path.
    QCOMPARE(CKFile::remove(QString()), false);
    QCOMPARE(CKFile::rename(QString(), name), false);
    QCOMPARE(CKFile::rename(name, QString()), false);
    QCOMPARE(CKFile::resize(QString(), 1), false);

    CKFile file(folder + QStringLiteral("/c.txt"));
    // Setting an empty name is ignored and the old one stays. The assignment below then hands this
    // name to an object that was created without one.
    file.setFileName(QString());
    QCOMPARE(file.fileName(), folder + QStringLiteral("/c.txt"));
    CKFile other;
    other = file;
    QCOMPARE(other.fileName(), file.fileName());
    QVERIFY(other.exists());
}

void tst_VLFSFacade::fileInfoCopies()
{
    const QString folder = iVolumes->NewFolder(FacadeVolumes::Native);
    QVERIFY(iVolumes->Put(folder + QStringLiteral("/f"), "12345"));
    std::unique_ptr<CKFileInfo> original(new CKFileInfo(folder + QStringLiteral("/f")));
    original->setCaching(false);
    const CKFileInfo copy(*original);
    // The original is destroyed before the copy is asked for anything, so the copy must have a
    // backend object of its own. Unlike the filter of a CKDir, the caching setting is carried
    // over.
    original.reset();
    QCOMPARE(copy.size(), qint64(5));
    QCOMPARE(copy.caching(), false);
    QCOMPARE(CKFileInfo().exists(), false);
    QCOMPARE(CKFileInfo(folder + QStringLiteral("/f")).blockSize(), qint64(0));
}

QTEST_GUILESS_MAIN(tst_VLFSFacade)
#include "tst_VLFSFacade.moc"
