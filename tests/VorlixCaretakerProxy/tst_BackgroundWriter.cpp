// Blocks appended to a file on the writing thread: order, whole blocks only
// after a failed write or a cancel.

#include "BackgroundWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/resource.h>

class tst_BackgroundWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writesBlocksInOrder();
    void failedWriteKeepsWholeBlocks();
    void cancelKeepsWholeBlocks();

private:
    // aCount pieces of aSize bytes each, filled with aFill, aFill + 1, ...
    static QVector<QByteArray> Pieces(int aCount, int aSize, char aFill);
    static QByteArray Joined(const QVector<QByteArray>& aPieces);
    // Takes from the writer what it has told of.
    void Take();
    QByteArray Stored() const;

    QTemporaryDir iDir;
    QFile* iFile = nullptr;
    BackgroundWriter* iWriter = nullptr;
    std::atomic<int> iNotified{0};
    QVector<BackgroundWriter::Outcome> iOutcomes;
    int iWrittenPieces = 0;
};

QVector<QByteArray> tst_BackgroundWriter::Pieces(int aCount, int aSize, char aFill)
{
    QVector<QByteArray> pieces;
    for (int i = 0; i < aCount; ++i)
        pieces.append(QByteArray(aSize, char(aFill + i)));
    return pieces;
}

QByteArray tst_BackgroundWriter::Joined(const QVector<QByteArray>& aPieces)
{
    QByteArray all;
    for (const QByteArray& piece : aPieces)
        all += piece;
    return all;
}

void tst_BackgroundWriter::Take()
{
    if (iNotified.exchange(0) == 0)
        return;
    QVector<BackgroundWriter::Outcome> outcomes;
    QVector<QByteArray> written;
    iWriter->Take(outcomes, written);
    iOutcomes += outcomes;
    iWrittenPieces += written.size();
}

QByteArray tst_BackgroundWriter::Stored() const
{
    QFile file(iFile->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

void tst_BackgroundWriter::init()
{
    QVERIFY(iDir.isValid());
    iFile = new QFile(iDir.filePath(QStringLiteral("content")));
    iFile->remove();
    // As the cache opens its content files.
    QVERIFY(iFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
    iNotified = 0;
    iOutcomes.clear();
    iWrittenPieces = 0;
    iWriter = new BackgroundWriter([this]() { ++iNotified; });
}

void tst_BackgroundWriter::cleanup()
{
    delete iWriter;
    iWriter = nullptr;
    delete iFile;
    iFile = nullptr;
}

void tst_BackgroundWriter::writesBlocksInOrder()
{
    // More pieces and more bytes than one slice, uneven sizes, one empty
    // block.
    const QVector<QByteArray> first = Pieces(300, 1000, 'a');
    const QVector<QByteArray> second = Pieces(3, 4 * 1024 * 1024 + 7, 'A');
    const QVector<QByteArray> third = Pieces(1, 5, '0');
    const qint64 firstEnd = Joined(first).size();
    const qint64 secondEnd = firstEnd + Joined(second).size();
    iWriter->Append(iFile->handle(), 0, first, 1);
    iWriter->Append(iFile->handle(), firstEnd, second, 2);
    iWriter->Append(iFile->handle(), secondEnd, {}, 3);
    iWriter->Append(iFile->handle(), secondEnd, third, 4);
    QTRY_COMPARE_WITH_TIMEOUT((Take(), iOutcomes.size()), 4, 10000);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(iOutcomes.at(i).tag, quint64(i + 1));
        QCOMPARE(iOutcomes.at(i).error, 0);
    }
    QCOMPARE(iOutcomes.at(1).start, firstEnd);
    QCOMPARE(iOutcomes.at(3).start, secondEnd);
    QCOMPARE(iWriter->Pending(), qint64(0));
    QCOMPARE(iWrittenPieces, 304);
    QVERIFY(Stored() == Joined(first) + Joined(second) + Joined(third));
}

void tst_BackgroundWriter::failedWriteKeepsWholeBlocks()
{
    // The file may grow to 2500 bytes: the second block fails part way, is
    // cut back, and the third is never written.
    struct Limit {
        rlimit before{};
        void (*handler)(int) = SIG_DFL;
        Limit()
        {
            getrlimit(RLIMIT_FSIZE, &before);
            handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = before;
            small.rlim_cur = 2500;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~Limit()
        {
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, handler);
        }
    } limit;

    const QVector<QByteArray> first = Pieces(2, 500, 'a');
    iWriter->Append(iFile->handle(), 0, first, 7);
    iWriter->Append(iFile->handle(), 1000, Pieces(3, 1000, 'A'), 8);
    iWriter->Append(iFile->handle(), 4000, Pieces(1, 10, '0'), 9);
    QTRY_COMPARE_WITH_TIMEOUT((Take(), iOutcomes.size()), 2, 10000);
    QCOMPARE(iOutcomes.at(0).error, 0);
    QCOMPARE(iOutcomes.at(1).tag, quint64(8));
    QCOMPARE(iOutcomes.at(1).start, qint64(1000));
    QCOMPARE(iOutcomes.at(1).error, EFBIG);
    QCOMPARE(iWriter->Pending(), qint64(0));
    QVERIFY(Stored() == Joined(first));
    // Nothing more follows.
    iWriter->Cancel();
    QVector<BackgroundWriter::Outcome> outcomes;
    QVector<QByteArray> written;
    iWriter->Take(outcomes, written);
    QVERIFY(outcomes.isEmpty());
    QVERIFY(Stored() == Joined(first));
}

void tst_BackgroundWriter::cancelKeepsWholeBlocks()
{
    const QVector<QByteArray> first = Pieces(1, 1000, 'a');
    const QVector<QByteArray> large = Pieces(64, 1024 * 1024, 'A');
    iWriter->Append(iFile->handle(), 0, first, 1);
    QTRY_COMPARE_WITH_TIMEOUT((Take(), iOutcomes.size()), 1, 10000);
    iWriter->Append(iFile->handle(), 1000, large, 2);
    const qint64 total = 64 * 1024 * 1024 + 10;
    iWriter->Append(iFile->handle(), 1000 + 64 * 1024 * 1024, Pieces(1, 10, '0'), 3);
    // Cancelled once the large block is partly written.
    QElapsedTimer clock;
    clock.start();
    while (iWriter->Pending() == total && clock.elapsed() < 10000)
        std::this_thread::yield();
    QVERIFY(iWriter->Pending() < total);
    iWriter->Cancel();
    // Cut back to the first block, or (when the thread was that quick)
    // the large one stayed whole; never a part of it.
    const QByteArray stored = Stored();
    QVERIFY(stored == Joined(first) || stored == Joined(first) + Joined(large) || stored == Joined(first) + Joined(large) + "0000000000");
    QCOMPARE(iWriter->Pending(), qint64(0));
    QVector<BackgroundWriter::Outcome> outcomes;
    QVector<QByteArray> written;
    iWriter->Take(outcomes, written);
    QVERIFY(outcomes.isEmpty());

    // It writes again after a cancel.
    iOutcomes.clear();
    iWriter->Append(iFile->handle(), stored.size(), Pieces(1, 3, 'z'), 4);
    QTRY_COMPARE_WITH_TIMEOUT((Take(), iOutcomes.size()), 1, 10000);
    QVERIFY(Stored() == stored + "zzz");

    // Finish stores all that was handed over before it returns.
    iWriter->Append(iFile->handle(), stored.size() + 3, large, 5);
    iWriter->Append(iFile->handle(), stored.size() + 3 + 64 * 1024 * 1024, Pieces(1, 2, 'y'), 6);
    iWriter->Finish();
    QCOMPARE(iWriter->Pending(), qint64(0));
    QVERIFY(Stored() == stored + "zzz" + Joined(large) + "yy");
}

QTEST_GUILESS_MAIN(tst_BackgroundWriter)
#include "tst_BackgroundWriter.moc"
