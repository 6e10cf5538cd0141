// The whiteout handler: markers on a card delete the entries they name in the
// host folder beneath, then go themselves; names read from a crafted card
// never reach outside that folder, links are removed and never followed, and
// folders a card links back into its own tree end the scan instead of the
// program.
#include "LogCapture.h"
#include "MountedTestCard.h"
#include "WhiteoutEXT3Handler.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

bool Put(const QString& path, const QByteArray& bytes = QByteArray("x"))
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool Exists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

class tst_WhiteoutHandler : public QObject
{
    Q_OBJECT

private slots:
    void markersApplied();
    void craftedNamesStayInside();
    void foldersLinkedBackOrTooDeep_data();
    void foldersLinkedBackOrTooDeep();
};

void tst_WhiteoutHandler::markersApplied()
{
    MountedTestCard card({{QStringLiteral(".wh.a.txt"), QByteArray()},
                          {QStringLiteral("maps/.wh.a.txt"), QByteArray()},
                          {QStringLiteral(".wh.nothere"), QByteArray()},
                          {QStringLiteral(".wh.busy/keep.txt"), QByteArray("k")},
                          {QStringLiteral(".wh.nested/.wh.inner"), QByteArray()},
                          {QStringLiteral(".wh.__dir_opaque"), QByteArray()},
                          {QStringLiteral("plain.txt"), QByteArray("p")},
                          {QStringLiteral("keepdir/file"), QByteArray("f")}},
                         false, {QStringLiteral("mkdir /.wh.old"), QStringLiteral("mkdir /.wh.gone")});
    QVERIFY(card.IsMounted());
    QTemporaryDir host;
    const QString native = host.filePath(QStringLiteral("native"));
    for (const char* name : {"a.txt", "maps/a.txt", "maps/b.txt", "old/f1", "old/sub/f2", "old/.hidden",
                             "busy/x", "nested/inner", "nested/y", "plain.txt", "keepdir/file", "__dir_opaque",
                             "nothere2"})
        QVERIFY(Put(native + QLatin1Char('/') + QLatin1String(name)));

    LogCapture log;
    log.Text();
    WhiteoutEXT3Handler::HandleWhiteoutEXT3(card.Volume(), native);
    const QString written = log.Text();

    // Host side: what the markers name is gone, nothing else.
    QCOMPARE(Exists(native + QStringLiteral("/a.txt")), false);
    QCOMPARE(Exists(native + QStringLiteral("/maps/a.txt")), false);
    QVERIFY(Exists(native + QStringLiteral("/maps/b.txt")));
    QCOMPARE(Exists(native + QStringLiteral("/old")), false);
    QCOMPARE(Exists(native + QStringLiteral("/busy")), false);
    QCOMPARE(Exists(native + QStringLiteral("/nested")), false);
    for (const char* kept : {"plain.txt", "keepdir/file", "__dir_opaque", "nothere2"})
        QVERIFY2(Exists(native + QLatin1Char('/') + QLatin1String(kept)), kept);

    // Card side: the markers are gone, but a marker folder that held
    // something, or whose host folder was missing, stays.
    QCOMPARE(card.Names(QString()),
             (QStringList{".wh.busy", ".wh.gone", ".wh.nested", "keepdir", "lost+found", "maps", "plain.txt"}));
    QCOMPARE(card.Names(QStringLiteral("maps")), QStringList());
    QCOMPARE(card.Names(QStringLiteral(".wh.busy")), QStringList{QStringLiteral("keep.txt")});
    QCOMPARE(card.Names(QStringLiteral(".wh.nested")), QStringList());
    QCOMPARE(card.Bytes(QStringLiteral("plain.txt")), QByteArray("p"));

    QVERIFY(written.contains(QStringLiteral("|Warning|WhiteoutEXT3Handler::RemoveNativeFolder|failed to remove gone 2")));
    QCOMPARE(written.count(QStringLiteral("|Warning|WhiteoutEXT3Handler::ScanFolders|failed to remove .wh.busy")), 1);
    QCOMPARE(written.count(QStringLiteral("|Warning|WhiteoutEXT3Handler::HandleWhiteoutEXT3|failed to remove .wh.busy")),
             1);

    // A later run: the nested marker folder goes once its host folder is
    // back.
    QVERIFY(QDir().mkpath(native + QStringLiteral("/nested")));
    WhiteoutEXT3Handler::HandleWhiteoutEXT3(card.Volume(), native);
    QCOMPARE(card.Names(QString()).contains(QStringLiteral(".wh.nested")), false);
    QByteArray report;
    QVERIFY2(card.Check(&report) == 0, report.constData());
}

void tst_WhiteoutHandler::craftedNamesStayInside()
{
    QTemporaryDir host;
    const QString native = host.filePath(QStringLiteral("native"));
    const QString outside = host.filePath(QStringLiteral("outside"));
    QVERIFY(Put(outside + QStringLiteral("/victim")));
    QVERIFY(Put(outside + QStringLiteral("/dir/inside")));
    QVERIFY(Put(host.filePath(QStringLiteral("above"))));
    QVERIFY(Put(native + QStringLiteral("/a/victim")));
    QVERIFY(QFile::link(outside, native + QStringLiteral("/link")));
    QVERIFY(QFile::link(outside + QStringLiteral("/dir"), native + QStringLiteral("/evildir")));
    QVERIFY(QFile::link(outside + QStringLiteral("/victim"), native + QStringLiteral("/evilfile")));

    MountedTestCard card({{QStringLiteral(".wh.."), QByteArray()},
                          {QStringLiteral(".wh..."), QByteArray()},
                          {QStringLiteral(".wh.a\\..\\..\\above"), QByteArray()},
                          {QStringLiteral("link/.wh.victim"), QByteArray()},
                          {QStringLiteral(".wh.evilfile"), QByteArray()},
                          {QStringLiteral("a/.wh.victim"), QByteArray()}},
                         false, {QStringLiteral("mkdir /.wh.evildir"), QStringLiteral("mkdir /.wh.")});
    QVERIFY(card.IsMounted());
    const QStringList crafted = card.Names(QString());
    for (const char* name : {".wh.", ".wh..", ".wh...", ".wh.a\\..\\..\\above", ".wh.evildir", ".wh.evilfile"})
        QVERIFY2(crafted.contains(QLatin1String(name)), name);

    LogCapture log;
    log.Text();
    WhiteoutEXT3Handler::HandleWhiteoutEXT3(card.Volume(), native);
    const QString written = log.Text();
    // Refused: "", ".", "..", and the folder behind the link. The name with
    // backslashes is not even found by that name on the card (the facade
    // reads '\' as a separator), so it is passed over.
    QCOMPARE(written.count(QStringLiteral("|Warning|WhiteoutEXT3Handler::ScanFolders|refusing whiteout")), 4);

    // Nothing outside the host folder changed.
    QVERIFY(Exists(outside + QStringLiteral("/victim")));
    QVERIFY(Exists(outside + QStringLiteral("/dir/inside")));
    QVERIFY(Exists(host.filePath(QStringLiteral("above"))));
    QVERIFY(Exists(native));
    // The links named by markers were removed as links.
    QCOMPARE(Exists(native + QStringLiteral("/evildir")), false);
    QCOMPARE(Exists(native + QStringLiteral("/evilfile")), false);
    QVERIFY(QFileInfo(native + QStringLiteral("/link")).isSymLink());
    // An ordinary marker still works.
    QCOMPARE(Exists(native + QStringLiteral("/a/victim")), false);
}

void tst_WhiteoutHandler::foldersLinkedBackOrTooDeep_data()
{
    QTest::addColumn<QStringList>("crafting");
    QTest::addColumn<QString>("deep");    // a chain of folders made before the image, or empty
    QTest::addColumn<QString>("warning"); // why the scan stopped descending

    const QString again = QStringLiteral("the same folder was scanned under another name");
    // One name back: an endless chain; two names back at the root: a tree
    // that doubles at every level (2^64 folders within the depth cap).
    QTest::newRow("folder inside itself") << QStringList{QStringLiteral("ln /loop /loop/self")} << QString()
                                          << again;
    QTest::newRow("two names for the root")
        << QStringList{QStringLiteral("ln / /loop/up1"), QStringLiteral("ln / /loop/up2")} << QString() << again;
    QTest::newRow("deeper than the cap") << QStringList{} << QStringLiteral("d/").repeated(WhiteoutEXT3Handler::kMaxDepth + 4)
                                         << QStringLiteral("deeper than %1 folders").arg(WhiteoutEXT3Handler::kMaxDepth);
}

// A crafted card ends the scan promptly, and the markers it holds are still
// applied once.
void tst_WhiteoutHandler::foldersLinkedBackOrTooDeep()
{
    QFETCH(QStringList, crafting);
    QFETCH(QString, deep);
    QFETCH(QString, warning);

    MountedTestCard card({{QStringLiteral(".wh.a.txt"), QByteArray()}, {QStringLiteral("loop/.wh.b.txt"), QByteArray()}},
                         false, crafting, [&](const QString& content) {
                             if (!deep.isEmpty())
                                 QDir().mkpath(content + QLatin1Char('/') + deep + QStringLiteral(".wh.c"));
                         });
    QVERIFY(card.IsMounted());
    if (crafting.size() > 1)
        QVERIFY(card.Debugfs(QStringLiteral("ls -p /loop/up2/loop/up1")).contains("/loop/"));
    QTemporaryDir host;
    const QString native = host.filePath(QStringLiteral("native"));
    for (const char* name : {"a.txt", "loop/b.txt", "loop/keep.txt"})
        QVERIFY(Put(native + QLatin1Char('/') + QLatin1String(name)));
    if (!deep.isEmpty())
        QVERIFY(Put(native + QLatin1Char('/') + deep + QStringLiteral("c/kept")));

    LogCapture log;
    log.Text();
    WhiteoutEXT3Handler::HandleWhiteoutEXT3(card.Volume(), native);
    const QString written = log.Text();
    QVERIFY2(written.contains(warning), qPrintable(written.right(2000)));
    QCOMPARE(Exists(native + QStringLiteral("/a.txt")), false);
    QCOMPARE(Exists(native + QStringLiteral("/loop/b.txt")), false);
    QVERIFY(Exists(native + QStringLiteral("/loop/keep.txt")));
    // The marker below the cap is out of reach: its folder stays.
    if (!deep.isEmpty())
        QVERIFY(Exists(native + QLatin1Char('/') + deep + QStringLiteral("c/kept")));
    QCOMPARE(card.Exists(QStringLiteral(".wh.a.txt")), false);
    QCOMPARE(card.Exists(QStringLiteral("loop/.wh.b.txt")), false);
}

QTEST_GUILESS_MAIN(tst_WhiteoutHandler)
#include "tst_WhiteoutHandler.moc"
