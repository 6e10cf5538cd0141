// How a report tool's run ends, as the Logs folder and the log show it: the
// tool's own process looks whether the report is there, writes the partial
// file and moves it into place; the program only logs what that process
// says. Each case is a small tool (a shell script given its output's path)
// and what lies in the folder before it runs.
#include "LogCapture.h"
#include "ReportTools.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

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
};

void tst_ReportTools::outcomes_data()
{
    // The tool's script (its first argument is the output's path; empty:
    // no program there); what lies at the output's and the partial file's
    // names before ("dir": a folder with a file in it; empty: nothing);
    // what is there afterwards (empty: nothing; "dir": the folder); the
    // line logged ("%o": the output's path, "%p": the partial file's, "%t":
    // the tool's); whether the tool ran.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("outputBefore");
    QTest::addColumn<QByteArray>("partialBefore");
    QTest::addColumn<QByteArray>("outputAfter");
    QTest::addColumn<QByteArray>("partialAfter");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ran");

    QTest::newRow("ends by itself, exit code 3, over a killed run's partial file")
        << QByteArray("echo whole\nexit 3\n") << QByteArray() << QByteArray("cut off\n") << QByteArray("whole\n")
        << QByteArray() << "|Debug|ReportTools::Start|%t ended with exit code 3\n" << true;
    QTest::newRow("the report is there: nothing runs")
        << QByteArray("echo again\n") << QByteArray("earlier\n") << QByteArray("cut off\n")
        << QByteArray("earlier\n") << QByteArray("cut off\n") << "|Debug|ReportTools::Start|%o exists; %t not started\n"
        << false;
    QTest::newRow("ended by a signal: its partial file stays")
        << QByteArray("echo part\nkill -KILL $$\n") << QByteArray() << QByteArray() << QByteArray()
        << QByteArray("part\n") << "|Warning|ReportTools::Start|%t was ended by a signal; its output is not kept\n"
        << true;
    QTest::newRow("its output's name became a folder: not renamed, partial file removed")
        << QByteArray("mkdir \"$1\" && touch \"$1/inside\"\necho whole\n") << QByteArray() << QByteArray()
        << QByteArray("dir") << QByteArray() << "|Warning|ReportTools::Start|%p could not be renamed to %o: Is a directory\n"
        << true;
    QTest::newRow("its program is missing: no partial file left")
        << QByteArray() << QByteArray() << QByteArray("cut off\n") << QByteArray() << QByteArray()
        << "|Debug|ReportTools::Start|%t could not be started: No such file or directory\n" << false;
    QTest::newRow("its partial file cannot be written: left as it is")
        << QByteArray("echo whole\n") << QByteArray() << QByteArray("dir") << QByteArray() << QByteArray("dir")
        << "|Debug|ReportTools::Start|%t could not be started: Is a directory\n" << false;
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
    QVERIFY(tools.Start(tool, {output}, output, 60000));
    QTRY_COMPARE(tools.Running(), 0);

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

QTEST_GUILESS_MAIN(tst_ReportTools)
#include "tst_ReportTools.moc"
