// Room for received pieces: used again only once its taker has let it go and
// no copy of any view of it is left; a bounded arena never takes more from
// the system than its bound.

#include "PieceArena.h"

#include <QtTest>

#include <set>

class tst_PieceArena : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roomComesBackOnlyWhenUnshared();
    void pieceWithSeveralViews();
    void boundedArenaStopsAtItsBound();
    void manyPiecesStayApart();
    void releasedRoomIsKeptAWhile();
};

void tst_PieceArena::initTestCase()
{
    // Before any arena releases a block: the keep time is read when the
    // freeing is scheduled.
    PieceArena::SetKeepMs(200);
}

void tst_PieceArena::roomComesBackOnlyWhenUnshared()
{
    PieceArena arena(1000);
    char* first = arena.Take();
    memset(first, 'a', 1000);
    QByteArray view = arena.View(first, 0, 1000);
    arena.Put(first);
    QByteArray elsewhere = view; // as a digest or the writer still holds it
    arena.Give(std::move(view));
    char* second = arena.Take();
    QVERIFY(second != first);
    QVERIFY(elsewhere == QByteArray(1000, 'a'));

    // Once the last copy is gone, the room is used again.
    elsewhere = QByteArray();
    QCOMPARE(arena.Take(), first);

    // Room taken and not used comes back; arrays of other memory are
    // ignored.
    arena.Put(second);
    arena.Give(QByteArray(10, 'x'));
    QCOMPARE(arena.Take(), second);
    QVERIFY(arena.Reserved() > 0);
    arena.Release();
    QCOMPARE(arena.Reserved(), qint64(0));
}

void tst_PieceArena::pieceWithSeveralViews()
{
    // A piece filled in several reads is shown as one view per read: its
    // room comes back only when the taker and every view have let it go,
    // in any order.
    PieceArena arena(1000);
    char* piece = arena.Take();
    memset(piece, 'a', 300);
    QByteArray head = arena.View(piece, 0, 300);
    memset(piece + 300, 'b', 700);
    QByteArray tail = arena.View(piece, 300, 700);
    QByteArray held = tail; // a digest still reads the tail
    QCOMPARE(head, QByteArray(300, 'a'));
    QCOMPARE(tail, QByteArray(700, 'b'));

    arena.Give(std::move(head));
    arena.Put(piece);
    QVERIFY(arena.Take() != piece);
    arena.Give(std::move(tail));
    QVERIFY(arena.Take() != piece);
    QCOMPARE(held, QByteArray(700, 'b'));
    held = QByteArray();
    QCOMPARE(arena.Take(), piece);
}

void tst_PieceArena::boundedArenaStopsAtItsBound()
{
    // Bounded to one block: pieces held anywhere (taken, or as views shared
    // elsewhere) count, and Room() is exactly what Take() still gives.
    const int size = 100000;
    PieceArena arena(size, 1);
    QVector<char*> taken;
    QVector<QByteArray> shared;
    const qint64 room = arena.Room();
    QVERIFY(room > 0);
    while (char* piece = arena.Take()) {
        taken.append(piece);
        QVERIFY(taken.size() * qint64(size) <= room);
    }
    QCOMPARE(taken.size() * qint64(size), room);
    QCOMPARE(arena.Room(), qint64(0));
    const qint64 reserved = arena.Reserved();

    // Let every piece go, two of them with their views still shared: only
    // the others come back.
    for (int i = 0; i < taken.size(); ++i) {
        QByteArray view = arena.View(taken.at(i), 0, size);
        if (i < 2)
            shared.append(view);
        arena.Put(taken.at(i));
        arena.Give(std::move(view));
    }
    QCOMPARE(arena.Room(), room - 2 * qint64(size));
    shared.clear();
    QCOMPARE(arena.Room(), room);
    for (int i = 0; i < taken.size(); ++i)
        QVERIFY(arena.Take());
    QVERIFY(!arena.Take());
    QCOMPARE(arena.Reserved(), reserved);
}

void tst_PieceArena::manyPiecesStayApart()
{
    // Across blocks: every piece has room of its own.
    const int size = 100000;
    PieceArena arena(size);
    std::set<char*> taken;
    QVector<QByteArray> views;
    for (int i = 0; i < 500; ++i) {
        char* room = arena.Take();
        QVERIFY(taken.insert(room).second);
        memset(room, char(i), size_t(size));
        views.append(QByteArray::fromRawData(room, size));
    }
    for (int i = 0; i < views.size(); ++i)
        QVERIFY(views.at(i) == QByteArray(size, char(i)));
    QVERIFY(arena.Reserved() >= qint64(500) * size);
}

void tst_PieceArena::releasedRoomIsKeptAWhile()
{
    // The next arena gets the memory the last one released, until it has
    // been kept unused for the keep time.
    PieceArena::FreeKept();
    char* first = nullptr;
    {
        PieceArena arena(1000);
        first = arena.Take();
        arena.Release();
        QVERIFY(PieceArena::KeptBytes() > 0);
    }
    {
        PieceArena next(4000);
        QCOMPARE(next.Take(), first);
        QCOMPARE(PieceArena::KeptBytes(), qint64(0));
    }
    QVERIFY(PieceArena::KeptBytes() > 0); // given back by the destructor
    QTRY_COMPARE_WITH_TIMEOUT(PieceArena::KeptBytes(), qint64(0), 5000);
    // No more is kept than the bound.
    {
        PieceArena big(1 << 20);
        for (qint64 taken = 0; taken < 2 * PieceArena::kMaxKeptBytes; taken += 1 << 20)
            big.Take();
    }
    QVERIFY(PieceArena::KeptBytes() <= PieceArena::kMaxKeptBytes);
    PieceArena::FreeKept();
    QCOMPARE(PieceArena::KeptBytes(), qint64(0));
}

QTEST_GUILESS_MAIN(tst_PieceArena)
#include "tst_PieceArena.moc"
