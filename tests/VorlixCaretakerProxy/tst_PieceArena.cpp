// Room for received pieces: used again only once no copy of a view is left.

#include "PieceArena.h"

#include <QtTest>

#include <set>

class tst_PieceArena : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roomComesBackOnlyWhenUnshared();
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
    QByteArray view = QByteArray::fromRawData(first, 1000);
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
