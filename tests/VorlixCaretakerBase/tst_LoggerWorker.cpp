// The log writer: appending batches, rotation by size and age, failures.

#include "FakeFileAttributes.h"
#include "FileInfoMac.h"
#include "LogTestSupport.h"
#include "LoggerWorker.h"
#include "PlatformFactory.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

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
    // Checks that Log.txt holds only the first line of a rotated file.
    void VerifyContinuation(const QString& rotatedName)
    {
        const QStringList lines = ReadLines(iPath);
        QCOMPARE(lines.size(), 1);
        const QRegularExpression first(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}continued from ") + QRegularExpression::escape(rotatedName) + "$");
        QVERIFY2(first.match(lines.first()).hasMatch(), qPrintable(lines.first()));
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
        QTest::addColumn<QString>("rotated");
        QTest::newRow("suffix") << "/a/Logs/Log.txt" << "Log-2026-05-04_09-41-07.txt";
        QTest::newRow("no dot") << "Log" << "Log-2026-05-04_09-41-07.";
        QTest::newRow("two dots") << "my.log.txt" << "my.log-2026-05-04_09-41-07.txt";
    }

    void rotatedName()
    {
        QFETCH(QString, file);
        QFETCH(QString, rotated);
        QCOMPARE(LoggerWorker::RotatedName(file, QDateTime(QDate(2026, 5, 4), QTime(9, 41, 7, 23))), rotated);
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

    // A failed rename keeps the current file and its content; the rotation
    // is tried again after the next batch.
    void failedRenameKeepsTheFile()
    {
        LoggerTimings timings;
        timings.rotateBytes = 11;
        LoggerWorker worker(iPath, timings);
        worker.onStartWorker();
        worker.onLogMessage("0123456789\n");
        // Occupy the rotated names of the next seconds with folders.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList blockers;
        for (int s = 0; s < 10; ++s) {
            blockers << iDir->filePath(LoggerWorker::RotatedName(iPath, now.addSecs(s)));
            QVERIFY(QDir().mkpath(blockers.last()));
        }
        worker.onLogMessage("abcdefghij\n");
        QCOMPARE(ReadLines(iPath), QStringList({QStringLiteral("0123456789"), QStringLiteral("abcdefghij")}));
        for (const QString& blocker : blockers)
            QVERIFY(QDir().rmdir(blocker));
        worker.onLogMessage("more\n");
        QCOMPARE(Rotated().size(), 1);
        QCOMPARE(Read(Rotated().first()), QByteArray("0123456789\nabcdefghij\nmore\n"));
    }

    // The log file and its rotated copies are kept to the folder limit, the
    // oldest copies going first, when the writer starts (copies left by
    // earlier runs) and after each rotation. Nothing else in the folder is
    // counted or removed.
    void oldestCopiesGoFirst()
    {
        auto write = [this](const QString& aName, int aSize) {
            QFile file(iDir->filePath(aName));
            return file.open(QIODevice::WriteOnly) && file.write(QByteArray(aSize, 'x')) == aSize;
        };
        QVERIFY(write(QStringLiteral("Log-2020-05-01_10-00-00.txt"), 400));
        QVERIFY(write(QStringLiteral("Log-2020-05-02_09-00-00.txt"), 400));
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
        timings.folderBytes = 1200;
        LoggerWorker worker(iPath, timings);
        worker.onStartWorker();
        auto copies = [this] {
            return Rotated().filter(QRegularExpression(QStringLiteral("^Log-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.txt$")));
        };
        // 300 + 400 + 400 = 1100 fit; the two oldest copies went.
        QCOMPARE(copies(), QStringList({QStringLiteral("Log-2020-05-02_11-30-00.txt"), QStringLiteral("Log-2020-05-03_08-00-00.txt")}));

        // A rotation makes a new copy of 551 bytes: the oldest goes again.
        worker.onLogMessage(QByteArray(250, 'y') + '\n');
        QCOMPARE(copies().size(), 2);
        QCOMPARE(copies().first(), QStringLiteral("Log-2020-05-03_08-00-00.txt"));
        qint64 total = QFileInfo(iPath).size();
        for (const QString& copy : copies())
            total += QFileInfo(iDir->filePath(copy)).size();
        QVERIFY2(total <= timings.folderBytes, qPrintable(QString::number(total)));
        for (const QString& other : others)
            QVERIFY2(QFileInfo::exists(iDir->filePath(other)), qPrintable(other));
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
