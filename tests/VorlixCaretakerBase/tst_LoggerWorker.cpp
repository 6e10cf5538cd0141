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
