// The machine's administrator runner with stub programs: arguments reach the
// program one by one (never through a shell), and pkexec's answers map to
// the outcomes.
#include "PkexecAdminRunner.h"

#include <QTemporaryDir>
#include <QtTest>

using Platform::AdminRunner;
using Platform::PkexecAdminRunner;

namespace {

// A runner that goes through the given pkexec even as root.
class ElevatingRunner : public PkexecAdminRunner
{
public:
    using PkexecAdminRunner::PkexecAdminRunner;
    bool NeedsElevation() const override { return true; }
};

QString WriteScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList Lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class tst_PkexecAdminRunner : public QObject
{
    Q_OBJECT

    QTemporaryDir iDir;
    QString iRecorder; // writes its arguments, one per line, then exits 3

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(iDir.isValid());
        iRecorder = WriteScript(iDir, QStringLiteral("recorder"),
                                "out=\"$(dirname \"$0\")/args\"\n: > \"$out\"\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                                "echo done\nexit 3\n");
        QVERIFY(!iRecorder.isEmpty());
    }

    void runPassesArgumentsLiterally()
    {
        PkexecAdminRunner runner;
        const QStringList arguments { QStringLiteral("--bsdname"), QStringLiteral("en5; touch /tmp/x"),
                                      QStringLiteral("$(reboot)"), QStringLiteral("a b") };
        const AdminRunner::Result result = runner.Run(iRecorder, arguments);
        QCOMPARE(int(result.outcome), int(AdminRunner::Outcome::Granted));
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.output, QByteArray("done\n"));
        QCOMPARE(Lines(iDir.filePath(QStringLiteral("args"))), arguments);
    }

    void onlyFixedProgramsRun_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("relative") << "recorder";
        QTest::newRow("on the search path") << "sh";
        QTest::newRow("unclean") << "/usr/../usr/bin/true";
        QTest::newRow("missing") << "/nonexistent/helper";
        QTest::newRow("folder") << "/usr/bin";
        QTest::newRow("empty") << "";
    }
    void onlyFixedProgramsRun()
    {
        QFETCH(QString, program);
        PkexecAdminRunner runner;
        QCOMPARE(int(runner.Run(program, {}).outcome), int(AdminRunner::Outcome::Failed));
        QCOMPARE(int(runner.Start(program, {}).outcome), int(AdminRunner::Outcome::Failed));
        // A file without execute bits is no program either (root included).
        const QString plain = iDir.filePath(QStringLiteral("plain"));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(int(runner.Run(plain, {}).outcome), int(AdminRunner::Outcome::Failed));
    }

    void pkexecAnswersBecomeOutcomes_data()
    {
        QTest::addColumn<QByteArray>("pkexecBody");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("granted") << QByteArray("exec \"$@\"\n") << int(AdminRunner::Outcome::Granted) << 3;
        QTest::newRow("dismissed") << QByteArray("exit 126\n") << int(AdminRunner::Outcome::Cancelled) << 126;
        QTest::newRow("not authorized") << QByteArray("echo 'Not authorized' >&2\nexit 127\n")
                                        << int(AdminRunner::Outcome::Refused) << 127;
        QTest::newRow("no authentication agent")
            << QByteArray("echo 'Error executing command as another user: No authentication agent found.' >&2\nexit 127\n")
            << int(AdminRunner::Outcome::NoAgent) << 127;
    }
    void pkexecAnswersBecomeOutcomes()
    {
        QFETCH(QByteArray, pkexecBody);
        const QString pkexec = WriteScript(iDir, QStringLiteral("pkexec"), pkexecBody);
        ElevatingRunner runner(PkexecAdminRunner::kDefaultTimeoutMs, pkexec);
        const AdminRunner::Result result = runner.Run(iRecorder, { QStringLiteral("--bsdname"), QStringLiteral("en5") });
        QTEST(int(result.outcome), "outcome");
        QTEST(result.exitCode, "exitCode");
    }

    void startDoesNotWait()
    {
        const QString marker = iDir.filePath(QStringLiteral("started"));
        const QString slow = WriteScript(iDir, QStringLiteral("slow"),
                                         "sleep 1\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/started\"\n");
        PkexecAdminRunner runner;
        QCOMPARE(int(runner.Start(slow, { QStringLiteral("en7") }).outcome), int(AdminRunner::Outcome::Granted));
        QVERIFY(!QFile::exists(marker));
        QTRY_COMPARE(Lines(marker), QStringList { QStringLiteral("en7") });
    }

    void runGivesUpAfterTheTimeOut()
    {
        const QString hanging = WriteScript(iDir, QStringLiteral("hanging"), "exec sleep 30\n");
        PkexecAdminRunner runner(200);
        const AdminRunner::Result result = runner.Run(hanging, {});
        QCOMPARE(int(result.outcome), int(AdminRunner::Outcome::Failed));
        QCOMPARE(result.errorText, QStringLiteral("timed out"));
    }
};

QTEST_GUILESS_MAIN(tst_PkexecAdminRunner)
#include "tst_PkexecAdminRunner.moc"
