// The chunk pipeline's memory bound: whatever holds the pieces (the digests,
// the writer) and however little each read brings, no more than kInFlight
// is taken from the system, the reads stop there, and the room comes back
// once the bytes are hashed and written.
#include "BackgroundMd5.h"
#include "ChunkPipeline.h"

#include <QTemporaryFile>
#include <QtTest>

namespace {

// An endless answer that hands out at most aStep bytes per read.
class Trickle : public QIODevice
{
public:
    explicit Trickle(qint64 aStep) : iStep(aStep) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return iStep + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* aData, qint64 aMax) override
    {
        const qint64 size = qMin(aMax, iStep);
        for (qint64 i = 0; i < size; ++i)
            aData[i] = char((iOffset + i) % 251);
        iOffset += size;
        return size;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const qint64 iStep;
    qint64 iOffset = 0;
};

} // namespace

class tst_ChunkPipeline : public QObject
{
    Q_OBJECT

private slots:
    void boundHoldsWhateverTheReads_data();
    void boundHoldsWhateverTheReads();
};

void tst_ChunkPipeline::boundHoldsWhateverTheReads_data()
{
    QTest::addColumn<qint64>("step");
    QTest::newRow("1000 bytes per read") << qint64(1000);
    QTest::newRow("a piece per read") << qint64(ChunkPipeline::kPieceSize);
    QTest::newRow("300000 bytes per read") << qint64(300000);
}

void tst_ChunkPipeline::boundHoldsWhateverTheReads()
{
    QFETCH(qint64, step);
    constexpr qint64 kChunk = qint64(1) << 40; // no chunk end gets in the way
    QObject context;
    ChunkPipeline* pipeline = nullptr;
    int wakes = 0;
    ChunkPipeline chunks(&context, []() {}, [&]() {
        ++wakes;
        pipeline->TakeWritten();
    });
    pipeline = &chunks;
    QTemporaryFile file;
    QVERIFY(file.open());
    chunks.Start(file.handle(), 0);
    Trickle answer(step);

    // The digests get no CPU: the reads stop at the bound, with the pieces
    // full however little each read brought.
    BackgroundMd5::ScopedHold hold(30000);
    const qint64 room = chunks.Room(kChunk);
    QVERIFY(room > 0 && room <= ChunkPipeline::kInFlight);
    qint64 read = 0;
    while (chunks.Room(kChunk) > 0) {
        const qint64 got = chunks.Read(&answer, qMin(chunks.Room(kChunk), step));
        QVERIFY(got > 0);
        read += got;
        if (read % (1 << 20) < step)
            chunks.Flush();
    }
    chunks.Flush();
    QCOMPARE(read, room);
    QVERIFY(read > ChunkPipeline::kInFlight * 9 / 10);
    QVERIFY(chunks.Reserved() <= ChunkPipeline::kInFlight);
    QCOMPARE(chunks.Read(&answer, step), qint64(0));

    // Once hashed and written, all of it is room again; nothing more was
    // taken from the system.
    hold.Release();
    QTRY_COMPARE_WITH_TIMEOUT(chunks.Room(kChunk), room, 20000);
    QVERIFY(wakes > 0);
    QVERIFY(chunks.Reserved() <= ChunkPipeline::kInFlight);
    QCOMPARE(file.size(), read);
    chunks.StopWriting(0);
}

QTEST_GUILESS_MAIN(tst_ChunkPipeline)
#include "tst_ChunkPipeline.moc"
