// The copy worker: progress per chunk, what the validator is shown, a
// validator that stops the copy, reads that end early, targets that cannot be
// opened or written, and that a failed copy leaves no target behind.
#include "CopyFileThread.h"
#include "FacadeVolumes.h"
#include "FileSystemInfo.h"
#include "IPackageValidator.h"
#include "IProgressReporter.h"
#include "VLFSFileSystemManager.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Keeps the reports in order. There is no lock: the copying thread appends while it runs, and the
// tests read the list after it has finished.
struct Progress : IProgressReporter
{
    QList<QPair<qint64, qint64>> reports;
    bool ReportProgress(qint64 copied, qint64 total) override
    {
        reports.append({copied, total});
        return true;
    }
};

// Keeps every chunk it is shown; rejects the one numbered rejectAt (from 0).
struct Validator : IPackageValidator
{
    QList<QByteArray> chunks;
    // With -1 no chunk is rejected, as the index of a chunk is never negative.
    int rejectAt = -1;
    bool ValidateChunk(QByteArray& chunk) override
    {
        chunks.append(chunk);
        // The chunk was appended first, so its index is size - 1 and a rejected chunk is kept too.
        // With rejectAt 2 the third call sees a size of 3 and returns false.
        return chunks.size() - 1 != rejectAt;
    }
};

// The low byte of i * 31 repeats after 256 bytes; i >> 11 changes it with each 2048, so
// neighbouring blocks differ: byte 0 is 0 and byte 2048 is 1. The product stays within an int for
// the sizes used here, at most a few MiB.
QByteArray Pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31) ^ (i >> 11));
    return bytes;
}

// Limits the size of files this process may write, for a scope.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &iBefore);
        // By default SIGXFSZ ends the process when a file would pass the limit. Ignored, the write
        // fails with an error instead, which is what the test wants to see.
        iHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = iBefore;
        // The hard limit stays as it was, so the destructor may raise the soft one again without
        // special rights.
        limit.rlim_cur = bytes;
        iSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back first and the signal handler second, so the old handler is not in
        // place while the small limit still holds.
        setrlimit(RLIMIT_FSIZE, &iBefore);
        std::signal(SIGXFSZ, iHandler);
    }
    bool IsSet() const { return iSet; }

private:
    rlimit iBefore{};
    void (*iHandler)(int) = nullptr;
    bool iSet = false;
};

} // namespace

class tst_CopyFileThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void errorTexts_data();
    void errorTexts();
    void copiesOnItsThreadWithProgress_data();
    void copiesOnItsThreadWithProgress();
    void emptySource();
    void refusals();
    void validatorStopsTheCopy_data();
    void validatorStopsTheCopy();
    void readsThatEndEarly();
    void targetThatCannotBeWritten();
    void cardWithoutRoom();
    void cardFillsUpOnTheWay();
    void throughTheManager();

private:
    // Shared by the tests; they ask it for new folders to work in, which keeps equal file names
    // apart.
    std::unique_ptr<FacadeVolumes> iVolumes;
};

void tst_CopyFileThread::initTestCase()
{
    iVolumes.reset(new FacadeVolumes);
    QVERIFY(iVolumes->IsValid());
}

// Pins the numbers as well as the texts, since copyFileDone of the manager hands the error on as
// an int. 0 and 1 have no text, and neither has 10, which lies past the last error with one.
void tst_CopyFileThread::errorTexts_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "";
    QTest::newRow("1") << 1 << "";
    QTest::newRow("2") << 2 << "Source file does not exist";
    QTest::newRow("3") << 3 << "Target file already exists";
    QTest::newRow("4") << 4 << "Unable to write all the data.";
    QTest::newRow("5") << 5 << "Unable to read all the data.";
    QTest::newRow("6") << 6 << "Invalid data.";
    QTest::newRow("7") << 7 << "Unable to open file for writing.";
    QTest::newRow("8") << 8 << "Unable to open file for reading.";
    QTest::newRow("9") << 9 << "Not enough space available.";
    QTest::newRow("10") << 10 << "";
}

void tst_CopyFileThread::errorTexts()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QCOMPARE(CopyFileThread::GetErrorString(CopyFileThread::Error(error)), text);
}

void tst_CopyFileThread::copiesOnItsThreadWithProgress_data()
{
    QTest::addColumn<FacadeVolumes::Kind>("from");
    QTest::addColumn<FacadeVolumes::Kind>("to");
    QTest::newRow("native to native") << FacadeVolumes::Native << FacadeVolumes::Native;
    QTest::newRow("native to union") << FacadeVolumes::Native << FacadeVolumes::Union;
    QTest::newRow("union to native") << FacadeVolumes::Union << FacadeVolumes::Native;
    QTest::newRow("native to card") << FacadeVolumes::Native << FacadeVolumes::Ext;
    QTest::newRow("card to union") << FacadeVolumes::Ext << FacadeVolumes::Union;
}

void tst_CopyFileThread::copiesOnItsThreadWithProgress()
{
    QFETCH(FacadeVolumes::Kind, from);
    QFETCH(FacadeVolumes::Kind, to);
    // 2.5 MiB: two full chunks of 1 MiB and a last one of half that size, so the short final chunk
    // is tested too.
    const QByteArray bytes = Pattern(2621440);
    const QString source = iVolumes->NewFolder(from) + QStringLiteral("/map.img");
    const QString destination = iVolumes->NewFolder(to);
    QVERIFY(iVolumes->Put(source, bytes));
    Progress progress;
    Validator validator;
    CopyFileThread thread(source, destination, &progress, &validator, nullptr);
    QCOMPARE(thread.Name(), QStringLiteral("CopyFileThread"));
    // finished() comes from the copying thread: queued to this one.
    QEventLoop loop;
    // Being queued, the quit waits for the loop even if the thread is done before exec() starts; a
    // direct call would be lost then.
    connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Ends the wait after a minute if the copy hangs; the isFinished() check then fails instead of
    // the test standing still.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    thread.start(QThread::InheritPriority);
    loop.exec();
    QVERIFY(thread.isFinished());
    QCOMPARE(thread.GetLastError(), CopyFileThread::NoError);

    QCOMPARE(iVolumes->HostBytes(destination + QStringLiteral("/map.img")), bytes);
    // The first number is the sum copied so far, not the size of the chunk, and the last report
    // reaches the total.
    const QList<QPair<qint64, qint64>> expected{{1048576, 2621440}, {2097152, 2621440}, {2621440, 2621440}};
    QCOMPARE(progress.reports, expected);
    QCOMPARE(validator.chunks.size(), 3);
    QCOMPARE(validator.chunks.at(0), bytes.left(1048576));
    QCOMPARE(validator.chunks.at(2), bytes.mid(2097152));
    if (to == FacadeVolumes::Ext) {
        QByteArray report;
        QVERIFY2(iVolumes->CheckCard(&report) == 0, report.constData());
    }
}

void tst_CopyFileThread::emptySource()
{
    const QString source = iVolumes->NewFolder(FacadeVolumes::Native) + QStringLiteral("/empty");
    const QString destination = iVolumes->NewFolder(FacadeVolumes::Union);
    QVERIFY(iVolumes->Put(source, QByteArray()));
    Progress progress;
    CopyFileThread thread(source, destination, &progress, nullptr, nullptr);
    // Exec() is called directly, so the copy runs in this thread and its result is there on
    // return, with no event loop needed. The target must be made although there is no chunk to
    // copy or report.
    thread.Exec();
    QCOMPARE(thread.GetLastError(), CopyFileThread::NoError);
    QCOMPARE(iVolumes->HostBytes(destination + QStringLiteral("/empty")), QByteArray());
    QVERIFY(progress.reports.isEmpty());
}

void tst_CopyFileThread::refusals()
{
    const QString folder = iVolumes->NewFolder(FacadeVolumes::Native);
    const QString destination = iVolumes->NewFolder(FacadeVolumes::Native);
    QVERIFY(iVolumes->Put(folder + QStringLiteral("/a"), "new"));
    QVERIFY(iVolumes->Put(destination + QStringLiteral("/a"), "existing"));

    // The reporter and the validator may both be null.
    CopyFileThread missing(folder + QStringLiteral("/none"), destination, nullptr, nullptr, nullptr);
    missing.Exec();
    QCOMPARE(missing.GetLastError(), CopyFileThread::SourceFileMissing);
    QCOMPARE(iVolumes->HostExists(destination + QStringLiteral("/none")), false);

    CopyFileThread existing(folder + QStringLiteral("/a"), destination, nullptr, nullptr, nullptr);
    existing.Exec();
    // An existing target is refused and keeps its bytes; the removal after a failed copy must not
    // reach a file that the copy did not make.
    QCOMPARE(existing.GetLastError(), CopyFileThread::TargetFileExists);
    QCOMPARE(iVolumes->HostBytes(destination + QStringLiteral("/a")), QByteArray("existing"));

    CopyFileThread noFolder(folder + QStringLiteral("/a"), destination + QStringLiteral("/no/such"), nullptr,
                            nullptr, nullptr);
    noFolder.Exec();
    QCOMPARE(noFolder.GetLastError(), CopyFileThread::OpenWriteFailed);

    // A folder exists, so it is not reported as missing; it fails when it is opened for reading.
    CopyFileThread folderAsSource(destination, folder, nullptr, nullptr, nullptr);
    folderAsSource.Exec();
    QCOMPARE(folderAsSource.GetLastError(), CopyFileThread::OpenReadFailed);
}

void tst_CopyFileThread::validatorStopsTheCopy_data()
{
    QTest::addColumn<int>("rejectAt");
    QTest::newRow("first chunk") << 0;
    QTest::newRow("third chunk (cancel on the way)") << 2;
}

void tst_CopyFileThread::validatorStopsTheCopy()
{
    QFETCH(int, rejectAt);
    const QString source = iVolumes->NewFolder(FacadeVolumes::Native) + QStringLiteral("/pkg");
    const QString destination = iVolumes->NewFolder(FacadeVolumes::Native);
    QVERIFY(iVolumes->Put(source, Pattern(4 * 1048576)));
    Progress progress;
    Validator validator;
    validator.rejectAt = rejectAt;
    CopyFileThread thread(source, destination, &progress, &validator, nullptr);
    thread.Exec();
    QCOMPARE(thread.GetLastError(), CopyFileThread::InvalidData);
    QCOMPARE(validator.chunks.size(), rejectAt + 1);
    // A rejected chunk is not reported: with rejectAt 2 the validator has seen three chunks and
    // the reporter two.
    QCOMPARE(progress.reports.size(), rejectAt);
    // A half copy must not pass for the package.
    QCOMPARE(iVolumes->HostExists(destination + QStringLiteral("/pkg")), false);
}

void tst_CopyFileThread::readsThatEndEarly()
{
    // A sysfs attribute: a size of one page, a few bytes, then reads of 0.
    const QString attribute = QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled");
    const QFileInfo info(attribute);
    if (!info.isFile() || info.size() != 4096)
        QSKIP("no sysfs attribute with a page-sized size here");
    // Read beforehand without the copy, to know how many bytes the attribute really gives behind
    // its size of 4096.
    QFile direct(attribute);
    QVERIFY(direct.open(QIODevice::ReadOnly));
    const QByteArray content = direct.readAll();
    const QString destination = iVolumes->NewFolder(FacadeVolumes::Native);
    Progress progress;
    Validator validator;
    CopyFileThread::Timings timings;
    // Without a pause after the empty reads the test does not have to wait for the retries.
    timings.zeroReadWaitMs = 0;
    CopyFileThread thread(attribute, destination, &progress, &validator, nullptr, timings);
    thread.Exec();
    QCOMPARE(thread.GetLastError(), CopyFileThread::ReadFailed);
    // The validator saw exactly the bytes read, nothing of the buffer beyond.
    QCOMPARE(validator.chunks, QList<QByteArray>{content});
    // One report after the bytes, one after each of the three empty reads.
    QCOMPARE(progress.reports.size(), 4);
    // The repeated reports stay at the bytes really read, short of the total of 4096; that gap is
    // why the copy ends with ReadFailed.
    QCOMPARE(progress.reports.last(), (QPair<qint64, qint64>(content.size(), 4096)));
    QCOMPARE(iVolumes->HostExists(destination + QStringLiteral("/enabled")), false);
}

void tst_CopyFileThread::targetThatCannotBeWritten()
{
    const QString source = iVolumes->NewFolder(FacadeVolumes::Native) + QStringLiteral("/big");
    const QString destination = iVolumes->NewFolder(FacadeVolumes::Native);
    QVERIFY(iVolumes->Put(source, Pattern(3 * 1048576)));
    CopyFileThread thread(source, destination, nullptr, nullptr, nullptr);
    {
        // Files of this process may not grow beyond 1.5 MiB.
        FileSizeLimit limit(1572864);
        if (!limit.IsSet())
            QSKIP("the file size limit cannot be set here");
        thread.Exec();
    }
    QCOMPARE(thread.GetLastError(), CopyFileThread::WriteFailed);
    QCOMPARE(iVolumes->HostExists(destination + QStringLiteral("/big")), false);
}

void tst_CopyFileThread::cardWithoutRoom()
{
    // The card has 8 MiB; the source is larger than what is free there.
    const QString source = iVolumes->NewFolder(FacadeVolumes::Native) + QStringLiteral("/huge");
    QVERIFY(iVolumes->Put(source, QByteArray()));
    // 9 << 20 is 9 MiB, more than the whole card. The size is set without writing the data.
    QVERIFY(QFile::resize(source, 9 << 20));
    const QString destination = iVolumes->NewFolder(FacadeVolumes::Ext);
    Validator validator;
    CopyFileThread thread(source, destination, nullptr, &validator, nullptr);
    thread.Exec();
    QCOMPARE(thread.GetLastError(), CopyFileThread::NoSpace);
    // The copy is refused before a chunk is shown to the validator, so no time goes into reading a
    // source that cannot fit.
    QVERIFY(validator.chunks.isEmpty());
    QCOMPARE(iVolumes->HostExists(destination + QStringLiteral("/huge")), false);
}

void tst_CopyFileThread::cardFillsUpOnTheWay()
{
    // Exactly the free bytes: the check lets it through, but the file's own
    // block maps need room as well, so a write fails on the way.
    const QString destination = iVolumes->NewFolder(FacadeVolumes::Ext);
    // Asked after the folder was made, as the folder may take room itself; the same figure is
    // expected again at the end.
    const qint64 free = FileSystemInfo().GetFreeDiskSpace(destination);
    QVERIFY(free > 0);
    const QString source = iVolumes->NewFolder(FacadeVolumes::Native) + QStringLiteral("/fills");
    QVERIFY(iVolumes->Put(source, Pattern(int(free))));
    CopyFileThread thread(source, destination, nullptr, nullptr, nullptr);
    thread.Exec();
    QCOMPARE(thread.GetLastError(), CopyFileThread::WriteFailed);
    QCOMPARE(iVolumes->HostExists(destination + QStringLiteral("/fills")), false);
    // The blocks of the half-written target must all be free again, not just its name gone.
    QCOMPARE(FileSystemInfo().GetFreeDiskSpace(destination), free);
    QByteArray report;
    QVERIFY2(iVolumes->CheckCard(&report) == 0, report.constData());
}

void tst_CopyFileThread::throughTheManager()
{
    const QString source = iVolumes->NewFolder(FacadeVolumes::Native) + QStringLiteral("/m.bin");
    const QString destination = iVolumes->NewFolder(FacadeVolumes::Ext);
    QVERIFY(iVolumes->Put(source, Pattern(100000)));
    VLFSFileSystemManager manager;
    // The spy is connected before the copy starts, so the signal cannot be missed.
    QSignalSpy done(&manager, &VLFSFileSystemManager::copyFileDone);
    Progress progress;
    manager.CopyFile(source, destination, &progress, nullptr);
    QVERIFY(done.wait(60000));
    QCOMPARE(done.takeFirst().at(0).toInt(), 0);
    // 100000 bytes fit into one chunk, so there is one report.
    QCOMPARE(progress.reports.size(), 1);
    manager.CopyFile(source + QStringLiteral(".none"), destination, nullptr, nullptr);
    QVERIFY(done.wait(60000));
    // takeFirst() above emptied the spy, so this is the result of the second copy.
    QCOMPARE(done.takeFirst().at(0).toInt(), int(CopyFileThread::SourceFileMissing));
    // The finished threads go with the event loop.
    QTRY_COMPARE(manager.findChildren<CopyFileThread*>().size(), 0);
    QCOMPARE(iVolumes->HostBytes(destination + QStringLiteral("/m.bin")), Pattern(100000));
}

// Gives the tests a QCoreApplication, which the event loops, timers and queued signals here need,
// and does without a display.
QTEST_GUILESS_MAIN(tst_CopyFileThread)
#include "tst_CopyFileThread.moc"
