// The log upload's daily limit and its archive, without a window: the limit
// at its boundaries and with stored values that are no use, the archive's
// name, which files go in, which old archives go, and what the zip holds.
#include "Logger.h"
#include "LogsArchive.h"
#include "LogsUploadLimit.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <optional>

// Runs the limit and the archive against one fixed moment, kNow, which is handed to Check,
// ArchiveName and Make, so that boundaries and names can be compared exactly. Limit, next count
// and name are table-driven; the archive tests build a user data folder, call Make and read the
// zip back with ReadZip. The declaration lets Qt Test carry std::optional<QString> as a column,
// which keeps a value that was never stored apart from a stored one that is no use.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Appears in archive names as 09032024143005: day, month, year, then the time. Log files count as
// today's when their name carries 2024-03-09.
const QDateTime kNow(QDate(2024, 3, 9), QTime(14, 30, 5));

// True only if every byte was accepted. The file is closed on return, so its content can be read
// at once; the folder must already exist, as QFile does not create it.
bool Write(const QString& aPath, const QByteArray& aContent)
{
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly) && file.write(aContent) == aContent.size();
}

// Entry name -> content of every file in a zip.
QMap<QString, QByteArray> ReadZip(const QString& aPath)
{
    // An archive that cannot be opened gives the same empty map as one without entries, and an
    // entry that cannot be opened is left out.
    QMap<QString, QByteArray> entries;
    QuaZip zip(aPath);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        // Reads the entry the zip currently stands on, hence a new object for each step of the
        // loop.
        QuaZipFile file(&zip);
        if (file.open(QIODevice::ReadOnly))
            entries.insert(file.getActualFileName(), file.readAll());
    }
    return entries;
}
} // namespace

class tst_LogsUploadParts : public QObject
{
    Q_OBJECT

private slots:
    void limit_data();
    void limit();
    void nextCount_data();
    void nextCount();
    void archiveName_data();
    void archiveName();
    void archiveTakesTodaysLogs();
    void archiveWithoutLogs();
    void archiveHoldsTheLinesStillWaiting();
};

void tst_LogsUploadParts::limit_data()
{
    QTest::addColumn<std::optional<QString>>("count");
    QTest::addColumn<std::optional<QString>>("time");
    QTest::addColumn<int>("decision");
    QTest::addColumn<qint64>("elapsed");
    // A stored time the given number of seconds before kNow. A negative number lies ahead:
    // ago(-3600) is 15:30:05.
    const auto ago = [](qint64 aSeconds) {
        return std::optional<QString>(LogsUploadLimit::FormatTime(kNow.addSecs(-aSeconds)));
    };
    const std::optional<QString> none;
    // The decisions travel as int, so the enum needs no metatype declaration of its own.
    const int go = int(LogsUploadLimit::Decision::Go);
    const int reset = int(LogsUploadLimit::Decision::ResetAndGo);
    const int refuse = int(LogsUploadLimit::Decision::Refuse);
    // An elapsed time of -1 means that none was worked out: the count or the time is missing, or
    // the time does not parse or lies ahead.
    QTest::newRow("nothing stored") << none << none << go << qint64(-1);
    QTest::newRow("only the count") << std::optional<QString>("9") << none << go << qint64(-1);
    QTest::newRow("only the time") << none << ago(60) << go << qint64(-1);
    QTest::newRow("5, ten hours ago") << std::optional<QString>("5") << ago(36000) << refuse << qint64(36000);
    // The wait ends at exactly 86400 s, that is 24 hours: one second less still refuses, the next
    // row goes.
    QTest::newRow("5, 86399 s ago") << std::optional<QString>("5") << ago(86399) << refuse << qint64(86399);
    QTest::newRow("5, 86400 s ago") << std::optional<QString>("5") << ago(86400) << go << qint64(86400);
    // A count above five is held back just like five itself.
    QTest::newRow("7, an hour ago") << std::optional<QString>("7") << ago(3600) << refuse << qint64(3600);
    // Below five uploads are never refused; the same 86400 s boundary decides whether the old
    // count is reset first.
    QTest::newRow("3, 86399 s ago") << std::optional<QString>("3") << ago(86399) << go << qint64(86399);
    QTest::newRow("3, 86400 s ago") << std::optional<QString>("3") << ago(86400) << reset << qint64(86400);
    QTest::newRow("3, two days ago") << std::optional<QString>("3") << ago(2 * 86400) << reset << qint64(2 * 86400);
    // A count that is no number does not block, though the time is usable and its distance is
    // still reported.
    QTest::newRow("no number, an hour ago") << std::optional<QString>("many") << ago(3600) << go << qint64(3600);
    // A time of no use never locks uploads out.
    QTest::newRow("5, time does not parse") << std::optional<QString>("5") << std::optional<QString>("yesterday")
                                            << go << qint64(-1);
    // Well formed, but hours run from 0 to 23, so this is no valid time either.
    QTest::newRow("5, hour 24") << std::optional<QString>("5") << std::optional<QString>("09/03/2024-24:00:00")
                                << go << qint64(-1);
    QTest::newRow("5, an hour ahead") << std::optional<QString>("5") << ago(-3600) << go << qint64(-1);
    QTest::newRow("2, time does not parse") << std::optional<QString>("2") << std::optional<QString>("")
                                            << reset << qint64(-1);
}

void tst_LogsUploadParts::limit()
{
    QFETCH(std::optional<QString>, count);
    QFETCH(std::optional<QString>, time);
    QFETCH(int, decision);
    QFETCH(qint64, elapsed);
    // The clock's milliseconds do not count.
    const LogsUploadLimit::Verdict verdict = LogsUploadLimit::Check(count, time, kNow.addMSecs(999));
    QCOMPARE(int(verdict.decision), decision);
    // With the extra 999 ms a time 86399 s back is really 86399.999 s old. It must still count as
    // 86399 and refuse; rounding up would let it through.
    QCOMPARE(verdict.elapsed, elapsed);
}

void tst_LogsUploadParts::nextCount_data()
{
    QTest::addColumn<std::optional<QString>>("count");
    QTest::addColumn<int>("next");
    QTest::newRow("missing") << std::optional<QString>() << 1;
    QTest::newRow("empty") << std::optional<QString>("") << 1;
    QTest::newRow("no number") << std::optional<QString>("x") << 1;
    // Starts over at 1 instead of counting on from -2 to -1.
    QTest::newRow("negative") << std::optional<QString>("-2") << 1;
    QTest::newRow("0 after a reset") << std::optional<QString>("0") << 1;
    QTest::newRow("3") << std::optional<QString>("3") << 4;
    QTest::newRow("4") << std::optional<QString>("4") << 5;
    // The stored count runs from 1 to 5 and wraps, so a full count needs no separate reset once
    // the day is over; this matches Go, not ResetAndGo, in the limit table.
    QTest::newRow("5 after the wait") << std::optional<QString>("5") << 1;
}

void tst_LogsUploadParts::nextCount()
{
    QFETCH(std::optional<QString>, count);
    QFETCH(int, next);
    QCOMPARE(LogsUploadLimit::NextCount(count), next);
}

void tst_LogsUploadParts::archiveName_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "tb0000k00001" << "Logs_tb0000k00001_09032024143005.zip";
    QTest::newRow("none stored") << "" << "Logs__09032024143005.zip";
    // Dots, slash and blank each become one underscore, so the name cannot lead out of the folder:
    // "../a b/c" turns into "___a_b_c" behind "Logs_".
    QTest::newRow("path and blanks") << "../a b/c" << "Logs____a_b_c_09032024143005.zip";
    // Replacement goes by character, not by UTF-8 byte: the two letters outside ASCII give two
    // underscores, not five.
    QTest::newRow("not ASCII") << QString::fromUtf8("ä€1") << "Logs___1_09032024143005.zip";
}

void tst_LogsUploadParts::archiveName()
{
    QFETCH(QString, muid);
    QFETCH(QString, name);
    QCOMPARE(LogsArchive::ArchiveName(muid, kNow), name);
}

void tst_LogsUploadParts::archiveTakesTodaysLogs()
{
    QTemporaryDir userData;
    QVERIFY(userData.isValid());
    QDir folder(userData.path());
    QVERIFY(folder.mkdir(QStringLiteral("Logs")));
    const QString logs = folder.filePath(QStringLiteral("Logs"));
    // Covers each way in: the current log, rotated logs of the day in either letter case, and the
    // remarks, which carry no date.
    const QMap<QString, QByteArray> wanted{{QStringLiteral("Log.txt"), QByteArray(20000, 'a')},
                                           {QStringLiteral("Log-2024-03-09_08-00-00.txt"), "rotated today"},
                                           {QStringLiteral("LOG-2024-03-09_09-00-00.TXT"), "today, other case"},
                                           {QStringLiteral("Remarks.txt"), "It stops at 50 %."}};
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        QVERIFY(Write(QDir(logs).filePath(it.key()), it.value()));
    // Near misses: the last second of yesterday, a further suffix, an unrelated text file, and
    // today's date with another extension.
    for (const char* other : {"Log-2024-03-08_23-59-59.txt", "Log.txt.bak", "Notes.txt", "Log-2024-03-09.log"})
        QVERIFY(Write(QDir(logs).filePath(QLatin1String(other)), "not today's log"));
    // Named like a log of today, but a folder, so it must not become an entry.
    QVERIFY(QDir(logs).mkdir(QStringLiteral("Log-2024-03-09-folder.txt")));
    // Old archives are recognised by a name that starts with Logs and ends in .zip, whatever the
    // case.
    for (const char* old : {"Logs_old_01012024000000.zip", "LOGS_UPPER.ZIP", "Logs.zip"})
        QVERIFY(Write(folder.filePath(QLatin1String(old)), "old archive"));
    // MyLogs.zip has the word in its name but not at the start, so it stays.
    for (const char* kept : {"Other.zip", "MyLogs.zip"})
        QVERIFY(Write(folder.filePath(QLatin1String(kept)), "not an archive of ours"));

    const LogsArchive::Result result = LogsArchive::Make(userData.path(), QStringLiteral("AB/12"), kNow);
    QVERIFY(result.written);
    QCOMPARE(result.zipName, QStringLiteral("Logs_AB_12_09032024143005.zip"));
    QCOMPARE(result.zipPath, folder.filePath(result.zipName));
    // Comparing whole maps also proves that nothing extra was packed, that names keep their case
    // and that no folder prefix is added.
    QCOMPARE(ReadZip(result.zipPath), wanted);
    // QDir matches name filters without regard to case by default, so a leftover LOGS_UPPER.ZIP
    // would show up here.
    QStringList zips = folder.entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    QCOMPARE(zips, (QStringList{result.zipName, QStringLiteral("MyLogs.zip"), QStringLiteral("Other.zip")}));
}

void tst_LogsUploadParts::archiveWithoutLogs()
{
    QTemporaryDir userData;
    QVERIFY(userData.isValid());
    QVERIFY(Write(QDir(userData.path()).filePath(QStringLiteral("Logs_before.zip")), "old"));
    // No Logs folder at all: no archive, and the old one is gone all the same.
    const LogsArchive::Result result = LogsArchive::Make(userData.path(), QString(), kNow);
    QVERIFY(!result.written);
    QVERIFY(!QFile::exists(result.zipPath));
    QVERIFY(!QFile::exists(QDir(userData.path()).filePath(QStringLiteral("Logs_before.zip"))));
}

// The program's Logger keeps its lines in memory until it has 5000 bytes of
// them or 30 s of quiet: the archive still holds the last line logged before
// the packing (and the packing's own lines).
void tst_LogsUploadParts::archiveHoldsTheLinesStillWaiting()
{
    QTemporaryDir userData;
    QVERIFY(userData.isValid());
    const QString logs = QDir(userData.path()).filePath(QStringLiteral("Logs"));
    QVERIFY(QDir().mkpath(logs));
    const QString log = QDir(logs).filePath(QStringLiteral("Log.txt"));
    Logger* logger = Logger::GetInstance();
    // The logger is one shared instance, so its level is put back by the guard below, which also
    // runs when a failed check leaves the function early.
    const int level = logger->GetLevel();
    logger->SetLevel(LoggerDefs::Information | LoggerDefs::Error);
    Logger::SetLoggerFileName(log, true);
    const auto restore = qScopeGuard([&] { logger->SetLevel(level); });
    RD_INFO_AS("Sample::Step", QStringLiteral("the last thing the user did"));
    QFile file(log);
    // Proves that the line is still waiting; had it been written already, the check at the end
    // would show nothing. A file that cannot be opened, as when it does not exist yet, passes too.
    QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("the last thing the user did"));

    const LogsArchive::Result result = LogsArchive::Make(userData.path(), QString(), kNow);
    QVERIFY(result.written);
    const QByteArray packed = ReadZip(result.zipPath).value(QStringLiteral("Log.txt"));
    // The line must be complete with its line break and be the last one in the packed copy. A
    // missing entry gives an empty array and fails here.
    QVERIFY2(packed.endsWith("|10|Information|Sample::Step|the last thing the user did\n"), packed.constData());
}

QTEST_GUILESS_MAIN(tst_LogsUploadParts)
#include "tst_LogsUploadParts.moc"
