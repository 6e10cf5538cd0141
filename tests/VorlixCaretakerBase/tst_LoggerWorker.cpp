// The log writer: appending batches, rotation by size and age, failures.

#include "FakeFileAttributes.h"
#include "FileInfoMac.h"
#include "LogTestSupport.h"
#include "LoggerLink.h"
#include "LoggerWorker.h"
#include "PlatformFactory.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Gives a folder the append-only attribute for its lifetime; error tells why
// it could not (no such attribute on that file system, no privilege).
struct AppendOnlyFolder
{
    explicit AppendOnlyFolder(const QString& aPath)
    {
        fd = ::open(QFile::encodeName(aPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            error = qt_error_string(errno);
            return;
        }
        flags |= FS_APPEND_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = qt_error_string(errno);
    }
    ~AppendOnlyFolder()
    {
        int flags = 0;
        if (fd >= 0 && error.isEmpty() && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_APPEND_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    QString error;
};
}

class tst_LoggerWorker : public QObject
{
    Q_OBJECT

private:
    QStringList Rotated() const
    {
        return QDir(iDir->path()).entryList({QStringLiteral("Log-*")}, QDir::Files, QDir::Name);
    }
    QByteArray Read(const QString& name) const
    {
        QFile file(iDir->filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Checks that Log.txt holds only the first line of a rotated file: the
    // time stamp of the rotation (the time in the copy's name, with its
    // milliseconds) directly followed by "continued from <copy>", nothing
    // else.
    void VerifyContinuation(const QString& rotatedName)
    {
        const QStringList lines = ReadLines(iPath);
        QCOMPARE(lines.size(), 1);
        const QRegularExpressionMatch time
            = QRegularExpression(
                  QStringLiteral("^Log-(\\d{4}-\\d\\d-\\d\\d)_(\\d\\d)-(\\d\\d)-(\\d\\d)(?:-\\d+)?\\.txt$"))
                  .match(rotatedName);
        QVERIFY2(time.hasMatch(), qPrintable(rotatedName));
        const QString milliseconds = lines.first().mid(20, 3);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{3}$")).match(milliseconds).hasMatch(),
                 qPrintable(lines.first()));
        QCOMPARE(lines.first(),
                 QStringLiteral("%1 %2:%3:%4.%5continued from %6")
                     .arg(time.captured(1), time.captured(2), time.captured(3), time.captured(4), milliseconds,
                          rotatedName));
    }

private slots:
    void init()
    {
        iDir.reset(new QTemporaryDir);
        QVERIFY(iDir->isValid());
        iPath = iDir->filePath(QStringLiteral("Log.txt"));
        iInstalled.reset(new Platform::ScopedFactory<Platform::IFileAttributes>(iFake));
        iFake.SetFailing(false);
    }

    void cleanup() { iInstalled.reset(); }

    void rotatedName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("rotated");
        QTest::newRow("suffix") << "/a/Logs/Log.txt" << 1 << "Log-2026-05-04_09-41-07.txt";
        QTest::newRow("no dot") << "Log" << 1 << "Log-2026-05-04_09-41-07.";
        QTest::newRow("two dots") << "my.log.txt" << 1 << "my.log-2026-05-04_09-41-07.txt";
        QTest::newRow("second copy of the second") << "/a/Logs/Log.txt" << 2 << "Log-2026-05-04_09-41-07-2.txt";
        QTest::newRow("twelfth, no dot") << "Log" << 12 << "Log-2026-05-04_09-41-07-12.";
    }

    void rotatedName()
    {
        QFETCH(QString, file);
        QFETCH(int, number);
        QFETCH(QString, rotated);
        QCOMPARE(LoggerWorker::RotatedName(file, QDateTime(QDate(2026, 5, 4), QTime(9, 41, 7, 23)), number), rotated);
    }

    // The batch that takes the file past the limit stays in the old file.
    void rotationBySize_data()
    {
        QTest::addColumn<int>("secondBatch");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("at the limit") << 400 << false;
        QTest::newRow("one byte more") << 401 << true;
    }

    void rotationBySize()
    {
        QFETCH(int, secondBatch);
        QFETCH(bool, rotates);
        LoggerTimings timings;
        timings.rotateBytes = 1000;
        LoggerWorker worker(iPath, timings);
        worker.onStartWorker();
        const QByteArray one(599, 'a');
        const QByteArray two = QByteArray(secondBatch - 1, 'b');
        worker.onLogMessage(one + '\n');
        worker.onLogMessage(two + '\n');
        if (!rotates) {
            QCOMPARE(Rotated(), QStringList());
            QCOMPARE(QFileInfo(iPath).size(), qint64(1000));
            return;
        }
        QCOMPARE(Rotated().size(), 1);
        const QString rotated = Rotated().first();
        QCOMPARE(Read(rotated), one + '\n' + two + '\n');
        VerifyContinuation(rotated);
        // The new file got a creation time of its own.
        QVERIFY(qAbs(FileInfoMac(iPath).GetTime(FileCreationTime).secsTo(QDateTime::currentDateTime())) < 5);
        worker.onLogMessage("next\n");
        QCOMPARE(ReadLines(iPath).last(), QStringLiteral("next"));
    }

    void rotationByAge_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("under a day") << qint64(86400 - 60) << false;
        QTest::newRow("over a day") << qint64(86401 + 60) << true;
    }

    void rotationByAge()
    {
        QFETCH(qint64, age);
        QFETCH(bool, rotates);
        LoggerWorker worker(iPath);
        worker.onStartWorker();
        worker.onLogMessage("first\n");
        QVERIFY(FileInfoMac(iPath).SetTime(QDateTime::currentDateTime().addSecs(-age), FileCreationTime));
        worker.onLogMessage("second\n");
        QCOMPARE(Rotated().size(), rotates ? 1 : 0);
        if (rotates) {
            QCOMPARE(Read(Rotated().first()), QByteArray("first\nsecond\n"));
            VerifyContinuation(Rotated().first());
        } else {
            QCOMPARE(ReadLines(iPath), QStringList({QStringLiteral("first"), QStringLiteral("second")}));
        }
    }

    // Names already taken (here by folders, for this second and the next
    // ones) do not stop a rotation: the copy gets the next free number of
    // its second, and nothing existing is replaced.
    void takenNamesAreSkipped()
    {
        LoggerTimings timings;
        timings.rotateBytes = 150;
        LoggerWorker worker(iPath, timings);
        worker.onStartWorker();
        worker.onLogMessage(QByteArray(79, 'a') + '\n');
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = 0; s < 5; ++s) {
            QVERIFY(QDir().mkpath(iDir->filePath(LoggerWorker::RotatedName(iPath, now.addSecs(s)))));
            QVERIFY(QDir().mkpath(iDir->filePath(LoggerWorker::RotatedName(iPath, now.addSecs(s), 2))));
        }
        worker.onLogMessage(QByteArray(79, 'b') + '\n');
        const QStringList copies = QDir(iDir->path()).entryList({QStringLiteral("Log-*-3.txt")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(Read(copies.first()), QByteArray(79, 'a') + '\n' + QByteArray(79, 'b') + '\n');
        VerifyContinuation(copies.first());
        worker.onLogMessage("more\n");
        QCOMPARE(ReadLines(iPath).last(), QStringLiteral("more"));
    }

    // A folder that refuses renames (append-only: files are created and
    // appended to, never renamed or removed; root cannot rename there
    // either). The file that is due for rotation stops growing, says so once
    // (a Warning line: only when the mask of the worker's link has that
    // bit), and takes lines again once a rotation succeeds: on a later
    // batch, or when the next worker starts.
    void refusedRotationStopsTheFile_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<int>("mask");
        QTest::newRow("rotation works again") << false << int(LoggerDefs::Warning);
        QTest::newRow("next start") << true << int(LoggerDefs::Warning);
        QTest::newRow("start mask 18: not said") << false << int(LoggerDefs::kDefaultLevel);
    }

    void refusedRotationStopsTheFile()
    {
        QFETCH(bool, restart);
        QFETCH(int, mask);
        const bool said = mask & LoggerDefs::Warning;
        const QByteArray firstLine = "first " + QByteArray(73, 'a') + '\n';
        const QByteArray secondLine = "second " + QByteArray(72, 'b') + '\n';
        LoggerTimings timings;
        timings.rotateBytes = 150;
        // The agent's mask, as the link carries it.
        const auto level = std::make_shared<std::atomic<int>>(mask);
        auto linked = [&] {
            auto worker = std::make_unique<LoggerWorker>(iPath, timings);
            worker->SetLink(std::make_shared<LoggerLink>(level));
            return worker;
        };
        auto worker = linked();
        worker->onStartWorker();
        worker->onLogMessage(firstLine);
        {
            AppendOnlyFolder refusing(iDir->path());
            if (!refusing.error.isEmpty())
                QSKIP(qPrintable("the folder cannot be made append-only here: " + refusing.error));
            worker->onLogMessage(secondLine);
            worker->onLogMessage("dropped 1\n");
            worker->onLogMessage("dropped 2\n");
            QCOMPARE(Rotated(), QStringList());
            const QStringList lines = ReadLines(iPath);
            QCOMPARE(lines.size(), said ? 3 : 2);
            QCOMPARE(lines.mid(0, 2), QStringList({QString::fromLatin1(firstLine).trimmed(), QString::fromLatin1(secondLine).trimmed()}));
            if (said) {
                const QRegularExpression note(QStringLiteral(
                    "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\|30\\|Warning\\|LoggerWorker::Log\\|the log file "
                    "cannot be renamed to Log-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.txt \\(Operation not permitted\\): it "
                    "takes no more lines until it can be rotated$"));
                QVERIFY2(note.match(lines.at(2)).hasMatch(), qPrintable(lines.at(2)));
            }
            if (restart) {
                worker.reset();
                worker = linked();
                worker->onStartWorker();
                worker->onLogMessage("dropped 3\n");
                // The new worker says it once more, and only once.
                QCOMPARE(ReadLines(iPath).size(), 4);
                QCOMPARE(ReadLines(iPath).at(3).mid(23), lines.at(2).mid(23));
            }
        }
        worker->onLogMessage("after\n");
        QCOMPARE(Rotated().size(), 1);
        const QByteArray copy = Read(Rotated().first());
        QVERIFY(copy.startsWith(firstLine + secondLine));
        QVERIFY(!copy.contains("dropped"));
        QCOMPARE(ReadLines(iPath).size(), 2);
        QCOMPARE(ReadLines(iPath).at(1), QStringLiteral("after"));
    }

    // The log file and its rotated copies are kept to the folder limit, the
    // oldest copies going first (by the time in their names, then by their
    // number within that second), when the writer starts (copies left by
    // earlier runs) and before a batch is written. Nothing else in the folder
    // is counted or removed.
    void oldestCopiesGoFirst()
    {
        auto write = [this](const QString& aName, int aSize) {
            QFile file(iDir->filePath(aName));
            return file.open(QIODevice::WriteOnly) && file.write(QByteArray(aSize, 'x')) == aSize;
        };
        QVERIFY(write(QStringLiteral("Log-2020-05-01_10-00-00.txt"), 400));
        QVERIFY(write(QStringLiteral("Log-2020-05-01_10-00-00-2.txt"), 400));
        QVERIFY(write(QStringLiteral("Log-2020-05-01_10-00-00-10.txt"), 400));
        QVERIFY(write(QStringLiteral("Log-2020-05-02_11-30-00.txt"), 400));
        QVERIFY(write(QStringLiteral("Log-2020-05-03_08-00-00.txt"), 400));
        // Not copies of this log: left alone, however large.
        QVERIFY(write(QStringLiteral("Log-2020-05-01_10-00-00.txt.zip"), 5000));
        QVERIFY(write(QStringLiteral("Log-old.txt"), 5000));
        QVERIFY(write(QStringLiteral("RVL Updater-2020-04-01_10-00-00.log"), 5000));
        QVERIFY(write(QStringLiteral("Remarks.txt"), 5000));
        QVERIFY(write(QStringLiteral("Log.txt"), 300));
        const QStringList others{QStringLiteral("Log-2020-05-01_10-00-00.txt.zip"), QStringLiteral("Log-old.txt"),
                                 QStringLiteral("RVL Updater-2020-04-01_10-00-00.log"), QStringLiteral("Remarks.txt")};

        LoggerTimings timings;
        timings.rotateBytes = 500;
        timings.folderBytes = 1500;
        LoggerWorker worker(iPath, timings);
        worker.onStartWorker();
        auto copies = [this] {
            return Rotated().filter(
                QRegularExpression(QStringLiteral("^Log-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(-\\d+)?\\.txt$")));
        };
        // 300 + 3 * 400 = 1500 fit; the two oldest copies went.
        QCOMPARE(copies(), QStringList({QStringLiteral("Log-2020-05-01_10-00-00-10.txt"),
                                        QStringLiteral("Log-2020-05-02_11-30-00.txt"),
                                        QStringLiteral("Log-2020-05-03_08-00-00.txt")}));

        // 251 more bytes do not fit: the oldest goes before they are written;
        // the file, now 551 bytes, is rotated.
        worker.onLogMessage(QByteArray(250, 'y') + '\n');
        const QStringList after = copies();
        QCOMPARE(after.size(), 3);
        QCOMPARE(after.mid(0, 2), QStringList({QStringLiteral("Log-2020-05-02_11-30-00.txt"),
                                               QStringLiteral("Log-2020-05-03_08-00-00.txt")}));
        QCOMPARE(QFileInfo(iDir->filePath(after.at(2))).size(), qint64(551));
        qint64 total = QFileInfo(iPath).size();
        for (const QString& copy : after)
            total += QFileInfo(iDir->filePath(copy)).size();
        QVERIFY2(total <= timings.folderBytes, qPrintable(QString::number(total)));
        for (const QString& other : others)
            QVERIFY2(QFileInfo::exists(iDir->filePath(other)), qPrintable(other));
    }

    // Copies go oldest first also where their names say otherwise: after the
    // clock was set back (daylight-saving time ended at 03:00, a correction
    // of a clock ahead) a newer copy has an older name. The first lines tell
    // the order: Log.txt continues the newest copy, and so on back. Each
    // fixture lists the copies from the oldest as "name>continued" (the copy
    // whose name its first line gives, none for a copy without that line)
    // and what Log.txt continues; a folder limit that leaves room for n
    // copies fewer must take away exactly the n oldest.
    void copiesGoInTheOrderTheyWereMade_data()
    {
        QTest::addColumn<QStringList>("copies");
        QTest::addColumn<QString>("current");
        // The first lines with the fields of an ordinary line before
        // "continued from", as some earlier versions wrote them.
        QTest::addColumn<bool>("withFields");
        // Copies at 01:50 and 02:40 summer time; then, after 02:59:59
        // summer time became 02:00 winter time, at 02:10 and 02:30.
        const QStringList fallBack{QStringLiteral("Log-2025-10-26_01-50-00.txt>"),
                                   QStringLiteral("Log-2025-10-26_02-40-00.txt>Log-2025-10-26_01-50-00.txt"),
                                   QStringLiteral("Log-2025-10-26_02-10-00.txt>Log-2025-10-26_02-40-00.txt"),
                                   QStringLiteral("Log-2025-10-26_02-30-00.txt>Log-2025-10-26_02-10-00.txt")};
        QTest::newRow("daylight-saving time ended") << fallBack << "Log-2025-10-26_02-30-00.txt" << false;
        QTest::newRow("first lines with the fields of a line") << fallBack << "Log-2025-10-26_02-30-00.txt" << true;
        // A clock a year ahead, corrected: two copies made before the
        // correction and two after it, each pair in one second.
        QTest::newRow("clock set back a year")
            << QStringList{QStringLiteral("Log-2026-03-01_10-00-00.txt>"),
                           QStringLiteral("Log-2026-03-01_10-00-00-2.txt>Log-2026-03-01_10-00-00.txt"),
                           QStringLiteral("Log-2025-03-01_09-00-00.txt>Log-2026-03-01_10-00-00-2.txt"),
                           QStringLiteral("Log-2025-03-01_09-00-00-2.txt>Log-2025-03-01_09-00-00.txt")}
            << "Log-2025-03-01_09-00-00-2.txt" << false;
        // The chain breaks where a copy is gone (removed by hand): the
        // copies it no longer reaches are older than those it reaches,
        // whatever their names, and go in the order of their names.
        QTest::newRow("a copy in the chain removed")
            << QStringList{QStringLiteral("Log-2025-05-02_08-00-00.txt>"),
                           QStringLiteral("Log-2025-05-03_08-00-00.txt>Log-2025-05-02_08-00-00.txt"),
                           QStringLiteral("Log-2025-05-01_08-00-00.txt>Log-2025-05-01_07-00-00.txt")}
            << "Log-2025-05-01_08-00-00.txt" << false;
        // A log file that continues nothing (started anew): names alone.
        QTest::newRow("no chain")
            << QStringList{QStringLiteral("Log-2025-05-01_08-00-00.txt>"),
                           QStringLiteral("Log-2025-05-01_08-00-00-2.txt>Log-2025-05-01_08-00-00.txt"),
                           QStringLiteral("Log-2025-05-02_08-00-00.txt>Log-2025-05-01_08-00-00-2.txt")}
            << "" << false;
    }

    void copiesGoInTheOrderTheyWereMade()
    {
        QFETCH(QStringList, copies);
        QFETCH(QString, current);
        QFETCH(bool, withFields);
        auto firstLine = [withFields](const QString& continued) {
            if (continued.isEmpty())
                return QByteArray("2025-01-01 00:00:00.000|10|Information|F|a line\n");
            return QByteArray("2025-01-01 00:00:00.000")
                + (withFields ? QByteArray("|10|Information|LoggerWorker::Rotate|") : QByteArray()) + "continued from "
                + continued.toUtf8() + '\n';
        };
        for (int gone = 1; gone < copies.size(); ++gone) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("Log.txt"));
            qint64 kept = 0;
            QStringList names;
            for (int i = 0; i < copies.size(); ++i) {
                const QString name = copies.at(i).section(QLatin1Char('>'), 0, 0);
                QFile file(dir.filePath(name));
                QVERIFY(file.open(QIODevice::WriteOnly));
                const QByteArray content = firstLine(copies.at(i).section(QLatin1Char('>'), 1)) + QByteArray(100, 'x');
                QCOMPARE(file.write(content), qint64(content.size()));
                names << name;
                if (i >= gone)
                    kept += content.size();
            }
            QFile log(path);
            QVERIFY(log.open(QIODevice::WriteOnly));
            const QByteArray content = firstLine(current);
            QCOMPARE(log.write(content), qint64(content.size()));
            log.close();

            LoggerTimings timings;
            timings.folderBytes = kept + content.size();
            LoggerWorker worker(path, timings);
            worker.onStartWorker();
            QStringList left = QDir(dir.path()).entryList({QStringLiteral("Log-*")}, QDir::Files);
            QStringList expected = names.mid(gone);
            left.sort();
            expected.sort();
            QCOMPARE(left, expected);
        }
    }

    // Batches written as fast as they come: the log file and its copies never
    // hold more than the folder limit, sampled after every batch, however
    // the batches compare to the rotation size (many rotations then fall
    // into one second). What is kept is the newest part of the log, whole
    // and in order: going back through the "continued from" lines from the
    // current file reaches every copy left, and their lines are the last
    // ones written, none missing.
    void folderStaysWithinItsLimit_data()
    {
        QTest::addColumn<int>("rotateBytes");
        QTest::addColumn<int>("folderBytes");
        QTest::addColumn<int>("batchBytes");
        QTest::newRow("many batches per file") << 4096 << 16384 << 100;
        QTest::newRow("a few batches per file") << 4096 << 16384 << 1500;
        QTest::newRow("every batch rotates") << 1000 << 8000 << 1500;
        QTest::newRow("limit not a whole number of files") << 3000 << 10000 << 700;
        QTest::newRow("limit below a full file and a batch") << 1000 << 1200 << 300;
    }

    void folderStaysWithinItsLimit()
    {
        QFETCH(int, rotateBytes);
        QFETCH(int, folderBytes);
        QFETCH(int, batchBytes);
        LoggerTimings timings;
        timings.rotateBytes = rotateBytes;
        timings.folderBytes = folderBytes;
        LoggerWorker worker(iPath, timings);
        worker.onStartWorker();
        const int batches = 10 * folderBytes / batchBytes;
        for (int i = 0; i < batches; ++i) {
            QByteArray batch = QByteArray::number(i).rightJustified(8, '0') + ' ';
            batch += QByteArray(batchBytes - batch.size() - 1, 'x') + '\n';
            worker.onLogMessage(batch);
            qint64 total = 0;
            for (const QFileInfo& file : QDir(iDir->path()).entryInfoList(QDir::Files))
                total += file.size();
            if (total > folderBytes)
                QFAIL(qPrintable(QStringLiteral("%1 bytes after batch %2").arg(total).arg(i)));
        }

        const QRegularExpression continued(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}continued from (Log-[-_0-9]+\\.txt)$"));
        QStringList kept;
        QStringList chain;
        QString name = QStringLiteral("Log.txt");
        while (!name.isEmpty()) {
            QStringList lines = ReadLines(iDir->filePath(name));
            name.clear();
            const QRegularExpressionMatch match = continued.match(lines.value(0));
            if (match.hasMatch()) {
                lines.removeFirst();
                if (QFileInfo::exists(iDir->filePath(match.captured(1)))) {
                    name = match.captured(1);
                    QVERIFY2(!chain.contains(name), qPrintable(name)); // a name given twice
                    chain << name;
                }
            }
            kept = lines + kept;
        }
        QCOMPARE(chain.size(), Rotated().size());
        QVERIFY(!kept.isEmpty());
        const int first = kept.first().left(8).toInt();
        for (int i = 0; i < kept.size(); ++i)
            QCOMPARE(kept.at(i).left(8), QString::number(first + i).rightJustified(8, QLatin1Char('0')));
        QCOMPARE(first + kept.size(), batches);
        // The limit is used, not emptied: at most a copy and a batch below it.
        QVERIFY2(qint64(kept.size()) * batchBytes >= folderBytes - rotateBytes - 3 * batchBytes,
                 qPrintable(QString::number(kept.size())));
    }

    // A log file that cannot be opened loses that batch only.
    void unopenableFile()
    {
        const QString folder = iDir->filePath(QStringLiteral("Logs"));
        const QString path = folder + QStringLiteral("/Log.txt");
        LoggerWorker worker(path);
        worker.onStartWorker();
        worker.onLogMessage("lost\n");
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QDir().mkpath(folder));
        worker.onLogMessage("kept\n");
        QCOMPARE(ReadLines(path), QStringList{QStringLiteral("kept")});
        LoggerWorker noName{QString()};
        noName.onStartWorker();
        noName.onLogMessage("nowhere\n");
    }

    void batchesBeforeStartAndAfterStopAreDropped()
    {
        LoggerWorker worker(iPath);
        worker.onLogMessage("before start\n");
        worker.onStartWorker();
        worker.onLogMessage("one\n");
        worker.onStopWorker("last\n");
        worker.onLogMessage("after stop\n");
        QCOMPARE(ReadLines(iPath), QStringList({QStringLiteral("one"), QStringLiteral("last")}));
    }

private:
    std::unique_ptr<QTemporaryDir> iDir;
    QString iPath;
    Platform::FakeFileAttributes iFake;
    std::unique_ptr<Platform::ScopedFactory<Platform::IFileAttributes>> iInstalled;
};

QTEST_GUILESS_MAIN(tst_LoggerWorker)
#include "tst_LoggerWorker.moc"
