// How a report tool's run ends, as the Logs folder and the log show it: the
// runner (ReportToolRunner, the program's helper) looks whether the report
// is there, has the tool's own process write the partial file and moves it
// into place; the program only logs what the runner says. Each case is a
// small tool (a shell script given its output's path) and what lies in the
// folder before it runs. A tool named without a folder is looked up in PATH
// only. The reads and removals of the error reports: their answers in
// order, their bound, the program's end. A runner that is missing: Warning
// lines, nothing runs. The caller hears once from a runner that found no
// report and starts its tool, and never from one that found it.
#include "LogCapture.h"
#include "ReportTools.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace {

QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& aPath, const QByteArray& aContent, bool aExecutable = false)
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(aContent) != aContent.size())
        return false;
    return !aExecutable || file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class tst_ReportTools : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void toolNamedWithoutFolder_data();
    void toolNamedWithoutFolder();
    void readsAndRemovals();
    void readsGivenUp();
    void runnerMissing();
};

void tst_ReportTools::outcomes_data()
{
    // The tool's script (its first argument is the output's path; empty:
    // no program there); what lies at the output's and the partial file's
    // names before ("dir": a folder with a file in it; empty: nothing);
    // what is there afterwards (empty: nothing; "dir": the folder); the
    // line logged ("%o": the output's path, "%p": the partial file's, "%t":
    // the tool's); whether the tool ran; whether the runner told that the
    // output was missing.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("outputBefore");
    QTest::addColumn<QByteArray>("partialBefore");
    QTest::addColumn<QByteArray>("outputAfter");
    QTest::addColumn<QByteArray>("partialAfter");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ran");
    QTest::addColumn<bool>("toldMissing");

    QTest::newRow("ends by itself, exit code 3, over a killed run's partial file")
        << QByteArray("echo whole\nexit 3\n") << QByteArray() << QByteArray("cut off\n") << QByteArray("whole\n")
        << QByteArray() << "|Debug|ReportTools::Start|%t ended with exit code 3\n"
        << true << true;
    QTest::newRow("the report is there: nothing runs")
        << QByteArray("echo again\n") << QByteArray("earlier\n") << QByteArray("cut off\n") << QByteArray("earlier\n")
        << QByteArray("cut off\n") << "|Debug|ReportTools::Start|%o exists; %t not started\n"
        << false << false;
    QTest::newRow("ended by a signal: its partial file stays")
        << QByteArray("echo part\nkill -KILL $$\n") << QByteArray() << QByteArray() << QByteArray()
        << QByteArray("part\n") << "|Warning|ReportTools::Start|%t was ended by a signal; its output is not kept\n"
        << true << true;
    QTest::newRow("its output's name became a folder: not renamed, partial file removed")
        << QByteArray("mkdir \"$1\" && touch \"$1/inside\"\necho whole\n") << QByteArray() << QByteArray()
        << QByteArray("dir") << QByteArray()
        << "|Warning|ReportTools::Start|%p could not be renamed to %o: Is a directory\n"
        << true << true;
    QTest::newRow("its program is missing: no partial file left")
        << QByteArray() << QByteArray() << QByteArray("cut off\n") << QByteArray() << QByteArray()
        << "|Debug|ReportTools::Start|%t could not be started: No such file or directory\n"
        << false << true;
    QTest::newRow("its partial file cannot be written: left as it is")
        << QByteArray("echo whole\n") << QByteArray() << QByteArray("dir") << QByteArray() << QByteArray("dir")
        << "|Debug|ReportTools::Start|%t could not be started: Is a directory\n"
        << false << true;
}

void tst_ReportTools::outcomes()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, outputBefore);
    QFETCH(QByteArray, partialBefore);
    QFETCH(QByteArray, outputAfter);
    QFETCH(QByteArray, partialAfter);
    QFETCH(QString, line);
    QFETCH(bool, ran);
    QFETCH(bool, toldMissing);
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("Logs/graphics.log"));
    const QString partial = ReportTools::PartialOutput(output);
    QVERIFY(QDir().mkpath(QFileInfo(output).path()));
    const auto lay = [](const QString& aPath, const QByteArray& aWhat) {
        if (aWhat == "dir")
            return QDir().mkpath(aPath) && WriteFile(aPath + QStringLiteral("/inside"), "x");
        return aWhat.isEmpty() || WriteFile(aPath, aWhat);
    };
    QVERIFY(lay(output, outputBefore));
    QVERIFY(lay(partial, partialBefore));
    // The tool notes that it ran beside the folder.
    const QString tool = dir.filePath(QStringLiteral("display report"));
    const QString ranNote = dir.filePath(QStringLiteral("ran"));
    if (!script.isEmpty())
        QVERIFY(WriteFile(tool, "#!/bin/sh\n: > '" + QFile::encodeName(ranNote) + "'\n" + script, true));

    LogCapture log;
    ReportTools tools;
    int told = 0;
    QVERIFY(tools.Start(tool, {output}, output, 60000, [&told] { ++told; }));
    QTRY_COMPARE(tools.Running(), 0);
    QCOMPARE(told, toldMissing ? 1 : 0);

    const auto check = [](const QString& aPath, const QByteArray& aWhat) {
        if (aWhat == "dir")
            return QFileInfo(aPath).isDir();
        if (aWhat.isEmpty())
            return !QFileInfo::exists(aPath);
        return ReadFile(aPath) == aWhat;
    };
    QVERIFY2(check(output, outputAfter), ReadFile(output).constData());
    QVERIFY2(check(partial, partialAfter), ReadFile(partial).constData());
    QCOMPARE(QFileInfo::exists(ranNote), ran);
    const QString expected = QString(line)
                                 .replace(QStringLiteral("%o"), output)
                                 .replace(QStringLiteral("%p"), partial)
                                 .replace(QStringLiteral("%t"), tool);
    QString lines;
    QTRY_VERIFY2((lines += log.Text()).contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + lines));
}

void tst_ReportTools::toolNamedWithoutFolder_data()
{
    QTest::addColumn<bool>("inPath");
    QTest::newRow("found in PATH") << true;
    // Never run from the working folder, where anybody may have put a file
    // of that name.
    QTest::newRow("only in the working folder") << false;
}

void tst_ReportTools::toolNamedWithoutFolder()
{
    QFETCH(bool, inPath);
    QTemporaryDir dir;
    const QString tools = dir.filePath(QStringLiteral("tools"));
    QVERIFY(QDir().mkpath(tools));
    const QString ranNote = dir.filePath(QStringLiteral("ran"));
    QVERIFY(WriteFile(tools + QStringLiteral("/rd-display-report"),
                      "#!/bin/sh\n: > '" + QFile::encodeName(ranNote) + "'\necho whole\n", true));
    const QString output = dir.filePath(QStringLiteral("graphics.log"));
    const QByteArray path = qgetenv("PATH");
    const QString folder = QDir::currentPath();
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        QDir::setCurrent(folder);
    });
    QVERIFY(QDir::setCurrent(tools));
    if (inPath)
        qputenv("PATH", QFile::encodeName(tools) + ':' + path);

    LogCapture log;
    ReportTools reportTools;
    QVERIFY(reportTools.Start(QStringLiteral("rd-display-report"), {}, output, 60000));
    QTRY_COMPARE(reportTools.Running(), 0);
    QCOMPARE(QFileInfo::exists(ranNote), inPath);
    QCOMPARE(ReadFile(output), inPath ? QByteArray("whole\n") : QByteArray());
    const QString expected = inPath ? QStringLiteral("|Debug|ReportTools::Start|rd-display-report ended with exit code 0\n")
                                    : QStringLiteral("|Debug|ReportTools::Start|rd-display-report could not be started: "
                                                     "No such file or directory\n");
    QString lines;
    QTRY_VERIFY2((lines += log.Text()).contains(expected), qPrintable(lines));
}

// The steps are taken in order and each answer says what its step found:
// the bytes as they are (a zero byte among them), why a file could not be
// read, a removal (a file not there is fine); a file that never ends gives
// its first 16 MiB.
void tst_ReportTools::readsAndRemovals()
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("qtdiag.log"));
    const QByteArray content("GPU: a\0b\r\nend", 14);
    QVERIFY(WriteFile(report, content));
    const QString script = dir.filePath(QStringLiteral("qtdiag.sh"));
    QVERIFY(WriteFile(script, "old"));
    using Step = ReportFilesProcess::Step;
    const QVector<Step> steps{{Step::Read, report},
                              {Step::Remove, script},
                              {Step::Read, script},
                              {Step::Remove, script},
                              {Step::Read, dir.path()},
                              {Step::Read, QStringLiteral("/dev/zero")}};

    ReportTools tools;
    std::optional<QVector<ReportFilesProcess::Answer>> answers;
    int calls = 0;
    tools.ReadFiles(steps, 60000, [&](const QVector<ReportFilesProcess::Answer>& aAnswers) {
        answers = aAnswers;
        ++calls;
    });
    QTRY_VERIFY(answers);
    QCOMPARE(answers->size(), steps.size());
    for (const ReportFilesProcess::Answer& answer : *answers)
        QVERIFY(answer.answered);
    QCOMPARE(answers->at(0).error, 0);
    QCOMPARE(answers->at(0).content, content);
    QCOMPARE(answers->at(1).error, 0);
    QVERIFY(!QFileInfo::exists(script));
    QCOMPARE(answers->at(2).error, ENOENT);
    QCOMPARE(answers->at(3).error, 0);
    QCOMPARE(answers->at(4).error, EISDIR);
    QCOMPARE(answers->at(4).content, QByteArray());
    QCOMPARE(answers->at(5).error, 0);
    QCOMPARE(answers->at(5).content.size(), 16 * 1024 * 1024);
    QTRY_COMPARE(tools.Running(), 0);
    QCOMPARE(calls, 1);
}

// A read whose file does not answer (a pipe without a writer plays a
// folder that went quiet: its open waits) is given up at its bound, with a
// Warning line naming it, or at the program's end; the receiver gets what
// was answered before it, once.
void tst_ReportTools::readsGivenUp()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("graphics.log"));
    QVERIFY(WriteFile(first, "display\n"));
    const QString quiet = dir.filePath(QStringLiteral("qtdiag.log"));
    QCOMPARE(::mkfifo(QFile::encodeName(quiet).constData(), 0600), 0);
    using Step = ReportFilesProcess::Step;
    const QVector<Step> steps{{Step::Read, first}, {Step::Read, quiet}};
    const auto check = [&](const QVector<ReportFilesProcess::Answer>& aAnswers) {
        QCOMPARE(aAnswers.size(), 2);
        QVERIFY(aAnswers.at(0).answered);
        QCOMPARE(aAnswers.at(0).content, QByteArray("display\n"));
        QVERIFY(!aAnswers.at(1).answered);
    };

    LogCapture log;
    ReportTools tools;
    int calls = 0;
    tools.ReadFiles(steps, 300, [&](const QVector<ReportFilesProcess::Answer>& aAnswers) {
        check(aAnswers);
        ++calls;
    });
    QTRY_COMPARE(calls, 1);
    QVERIFY(log.Text().contains(
        QStringLiteral("|Warning|ReportTools::ReadFiles|%1: no answer within 300 ms; the report goes on without it\n")
            .arg(quiet)));
    // Ended at the bound.
    QTRY_COMPARE(tools.Running(), 0);

    // At the program's end, before its bound: what was answered, at once.
    int atEnd = 0;
    tools.ReadFiles(steps, 60000, [&](const QVector<ReportFilesProcess::Answer>& aAnswers) {
        check(aAnswers);
        ++atEnd;
    });
    // The first answer has come: the runner waits at the second file.
    QTRY_VERIFY(tools.findChild<QProcess*>() && tools.findChild<QProcess*>()->bytesAvailable() > 0);
    tools.EndAll(1000);
    QCOMPARE(atEnd, 1);
    QCOMPARE(tools.Running(), 0);
    QCOMPARE(calls, 1);
}

// Without its runner nothing runs and nothing is read, and a Warning line
// says why; the reads' receiver still gets its (empty) answers, and nobody
// is told that the report is missing.
void tst_ReportTools::runnerMissing()
{
    QTemporaryDir dir;
    const QString runner = dir.filePath(QStringLiteral("no such runner"));
    const QString tool = dir.filePath(QStringLiteral("display report"));
    const QString ranNote = dir.filePath(QStringLiteral("ran"));
    QVERIFY(WriteFile(tool, "#!/bin/sh\n: > '" + QFile::encodeName(ranNote) + "'\n", true));
    const QString output = dir.filePath(QStringLiteral("graphics.log"));

    LogCapture log;
    ReportTools tools(runner);
    QCOMPARE(tools.Runner(), runner);
    int told = 0;
    QVERIFY(tools.Start(tool, {}, output, 60000, [&told] { ++told; }));
    std::optional<QVector<ReportFilesProcess::Answer>> answers;
    tools.ReadFiles({{ReportFilesProcess::Step::Read, output}}, 60000,
                    [&](const QVector<ReportFilesProcess::Answer>& aAnswers) { answers = aAnswers; });
    QTRY_VERIFY(answers);
    QCOMPARE(answers->size(), 1);
    QVERIFY(!answers->at(0).answered);
    QTRY_COMPARE(tools.Running(), 0);
    QCOMPARE(told, 0); // nothing looked at the folder
    QVERIFY(!QFileInfo::exists(ranNote));
    QVERIFY(!QFileInfo::exists(output));
    QVERIFY(!QFileInfo::exists(ReportTools::PartialOutput(output)));
    const QString text = log.Text();
    QVERIFY2(text.contains(QStringLiteral("|Warning|ReportTools::Start|%1 not started: the runner %2 could not be "
                                          "started: ")
                               .arg(tool, runner)),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("|Warning|ReportTools::ReadFiles|the report files were not read: the "
                                          "runner %1 could not be started: ")
                               .arg(runner)),
             qPrintable(text));
}

QTEST_GUILESS_MAIN(tst_ReportTools)
#include "tst_ReportTools.moc"
