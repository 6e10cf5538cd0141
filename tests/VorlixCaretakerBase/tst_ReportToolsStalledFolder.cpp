// The report tools writing into a Logs folder that stops answering (a home
// on a network file system whose server went away): the stalling FUSE peer
// (tests/peers/stalling_fs.c) with only the tools' partial files stalled,
// mounted in a mount namespace of this test's own. A tool ended inside its
// first write (at its bound, at the program's end) stays there, killed,
// until the folder answers; the main thread goes on meanwhile: the end, a
// report asked for again (which starts no second copy) and the end of the
// others touch no file the tool holds; the caller heard once that the report
// was missing, and nothing of the copy not started. Once the tool has gone
// no report has taken the log's name, and its next run makes the report,
// writing over the partial file. Skips without /dev/fuse or the right to
// mount.
#include "LogCapture.h"
#include "ProcessRuns.h"
#include "ReportTools.h"
#include "StallingFileSystem.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

namespace {

// Whether SIGKILL waits for aPid (sent, and the process is inside a call
// that does not return).
bool KillPending(pid_t aPid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            if (ok && (mask & (1ULL << (SIGKILL - 1))))
                return true;
        }
    }
    return false;
}

QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteScript(const QString& aPath, const QByteArray& aContent)
{
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly) && file.write(aContent) == aContent.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class tst_ReportToolsStalledFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString unavailable = EnterPrivateMountNamespace();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(iWork.isValid());
        iPeer = std::make_unique<StallingMount>(iWork.filePath(QStringLiteral("Logs")),
                                                iWork.filePath(QStringLiteral("stall")),
                                                iWork.filePath(QStringLiteral("backing")));
        const QString error
            = iPeer->Start({QStringLiteral("--stall"), QStringLiteral("write"), QStringLiteral("--only"),
                            QStringLiteral(".part"), QStringLiteral("--log")});
        if (error.contains(QLatin1String("ermission denied")) || error.contains(QLatin1String("not permitted")))
            QSKIP(qPrintable("the FUSE folder cannot be mounted here: " + error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { iPeer.reset(); }

    void toolEndedInItsWriteHoldsNothing_data()
    {
        QTest::addColumn<bool>("atBound"); // else at the program's end (EndAll)
        QTest::newRow("at its bound") << true;
        QTest::newRow("at the program's end") << false;
    }

    void toolEndedInItsWriteHoldsNothing()
    {
        QFETCH(bool, atBound);
        const QString output = iPeer->MountPoint() + QStringLiteral("/graphics.log");
        const QString backing = iPeer->Backing() + QStringLiteral("/graphics.log");
        const QString pidFile = iWork.filePath(QStringLiteral("tool.pid"));
        for (const QString& path : {backing, ReportTools::PartialOutput(backing), pidFile})
            QFile::remove(path);
        // It says its number, then writes its report into its partial file.
        const QString tool = iWork.filePath(QStringLiteral("display report"));
        QVERIFY(WriteScript(tool,
                            "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + ".tmp'\nmv '"
                                + QFile::encodeName(pidFile) + ".tmp' '" + QFile::encodeName(pidFile)
                                + "'\necho report\nexec sleep 600\n"));
        const QByteArray write = "write /" + QFileInfo(ReportTools::PartialOutput(output)).fileName().toUtf8();
        const int writesBefore = iPeer->Requests().count(write);

        QVERIFY(iPeer->Stall());
        // The folder answers at the latest as the test ends, failed or not.
        const auto released = qScopeGuard([this] { iPeer->Release(); });
        // Should the main thread wait for the folder, the folder is let go
        // after a while (so that the test ends), and the test fails.
        std::atomic<bool> past{false};
        std::atomic<bool> releasedFirst{false};
        std::thread watchdog([this, &past, &releasedFirst] {
            const QDeadlineTimer patience(15000);
            while (!past && !patience.hasExpired())
                QThread::msleep(10);
            if (!past) {
                releasedFirst = true;
                iPeer->Release();
            }
        });
        const auto joined = qScopeGuard([&past, &watchdog] {
            past = true;
            watchdog.join();
        });
        LogCapture log;
        auto tools = std::make_unique<ReportTools>();

        int told = 0;
        QVERIFY(tools->Start(tool, QStringList(), output, atBound ? 3000 : 600000, [&told] { ++told; }));
        // Inside its first write, which does not return.
        QTRY_VERIFY_WITH_TIMEOUT(iPeer->Requests().count(write) > writesBefore, 10000);
        QTRY_VERIFY(QFileInfo::exists(pidFile));
        const pid_t pid = pid_t(ReadFile(pidFile).trimmed().toInt());
        QVERIFY(pid > 0);
        // Its runner found no report and started it.
        QTRY_COMPARE(told, 1);
        if (atBound)
            QTRY_VERIFY_WITH_TIMEOUT(KillPending(pid) || releasedFirst, 10000);
        else
            tools->EndAll(200);
        // Asked again while the ended tool has not gone: no second copy. The
        // second caller hears from the first runner that the report is
        // missing (it said so before the tool was ended, which leaves none).
        int toldAgain = 0;
        if (atBound) {
            QVERIFY(!tools->Start(tool, QStringList(), output, 600000, [&toldAgain] { ++toldAgain; }));
            QCOMPARE(tools->Running(), 1);
            QCOMPARE(toldAgain, 0); // not before Start() returns
            QTRY_COMPARE(toldAgain, 1);
        }
        past = true;
        QVERIFY2(!releasedFirst, "the main thread waited for the folder");
        QVERIFY(KillPending(pid) && ProcessRuns(pid));
        QVERIFY(!QFileInfo::exists(backing));
        const QString lines = log.Text();
        QVERIFY2(lines.contains(
                     atBound ? QStringLiteral("|ReportTools::Start|%1 did not end within 3000 ms; ended").arg(tool)
                             : QStringLiteral("|ReportTools::EndAll|%1 (process %2) was ended and has not gone yet")
                                   .arg(tool)
                                   .arg(pid)),
                 qPrintable(lines));

        // Once the folder answers, the tool goes; its output is no report.
        iPeer->Release();
        QTRY_VERIFY(!ProcessRuns(pid));
        QTRY_COMPARE(tools->Running(), 0);
        QCOMPARE(told, 1);
        QCOMPARE(toldAgain, atBound ? 1 : 0);
        QVERIFY(!QFileInfo::exists(backing));
        QCOMPARE(ReadFile(ReportTools::PartialOutput(backing)), QByteArray("report\n"));
        // The next run makes the report, over the partial file.
        const QString quick = iWork.filePath(QStringLiteral("quick report"));
        QVERIFY(WriteScript(quick, "#!/bin/sh\necho again\n"));
        QVERIFY(tools->Start(quick, QStringList(), output, 600000));
        QTRY_COMPARE(ReadFile(backing), QByteArray("again\n"));
        QVERIFY(!QFileInfo::exists(ReportTools::PartialOutput(backing)));
    }

private:
    QTemporaryDir iWork;
    std::unique_ptr<StallingMount> iPeer;
};

QTEST_GUILESS_MAIN(tst_ReportToolsStalledFolder)
#include "tst_ReportToolsStalledFolder.moc"
