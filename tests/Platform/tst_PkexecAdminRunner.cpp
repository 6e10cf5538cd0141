// The machine's administrator runner with stub programs: arguments reach the
// program one by one (never through a shell), the program's output lines are
// handed on as they come, a program a signal ended has run and keeps its own
// words, pkexec is asked without its own textual agent, the program's input
// is a pipe that ends when its caller stops waiting (a stop asked, the end
// of Run(); none is started after a stop) and /dev/null for a program
// started without waiting, and pkexec's answers map to the outcomes: a stub
// that
// answers with the words of Debian 12's pkexec, and the real pkexec, run as
// an ordinary user without an authentication agent and without a terminal,
// with polkitd on a private system bus (in a private root:
// tests/peers/in-private-root). A stop while the prompt is up ends pkexec and
// its prompt, and a stop once pkexec runs the program as root closes the
// program's input only, for a caller that is an ordinary user (the
// set-user-ID stand-in of pkexec, tests/peers/fake_pkexec.c), also where the
// caller's /proc shows nothing of pkexec (hidepid=2).
#include "LoginManagerBus.h"
#include "PkexecAdminRunner.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
    QString iRecorder; // writes its arguments, one per line, and what its
                       // input is ("pipe", "/dev/null"), then exits 3
    // The machine's polkitd on a private system bus, for the real pkexec.
    LoginManagerBus iBus;
    TestProcess iPolkit;
    QString iRealPkexecSkip;

    // The real pkexec talks to polkitd on the system bus's fixed socket: in
    // a private root only, with the actions of the recorder's copies.
    void StartPolkit()
    {
        iRealPkexecSkip = QString::fromLocal8Bit(qgetenv("RD_PRIVATE_ROOT_SKIP"));
        if (iRealPkexecSkip.isEmpty() && qgetenv("RD_PRIVATE_ROOT") != "1")
            iRealPkexecSkip = QStringLiteral("the real pkexec runs only in a private root (tests/peers/in-private-root)");
        for (const char* tool : {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/setpriv", "/usr/bin/setsid"}) {
            if (iRealPkexecSkip.isEmpty() && !QFileInfo(QString::fromLatin1(tool)).isExecutable())
                iRealPkexecSkip = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
        }
        if (!iRealPkexecSkip.isEmpty())
            return;
        // pkexec looks for the program as its caller.
        QVERIFY(QFile::setPermissions(iDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ExeGroup | QFile::ExeOther));
        QByteArray actions;
        for (const char* answer : {"no", "yes"}) {
            const QString copy = iDir.filePath(QStringLiteral("recorder-") + QLatin1String(answer));
            QVERIFY(QFile::copy(iRecorder, copy));
            actions += QStringLiteral("<action id=\"rd.test.pkexec.%1\"><description>test</description><message>test"
                                      "</message><defaults><allow_any>%1</allow_any><allow_inactive>%1</allow_inactive>"
                                      "<allow_active>%1</allow_active></defaults><annotate key=\"org.freedesktop."
                                      "policykit.exec.path\">%2</annotate></action>\n")
                           .arg(QLatin1String(answer), copy)
                           .toUtf8();
        }
        QFile policy(QStringLiteral("/usr/share/polkit-1/actions/rd.test.pkexec.policy"));
        QVERIFY(policy.open(QIODevice::WriteOnly));
        policy.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<policyconfig>\n" + actions + "</policyconfig>\n");
        policy.close();
        QString error;
        QVERIFY2(iBus.Start(false, error), qPrintable(error));
        // polkitd leaves root for its own user before it connects.
        const QString socket = iBus.Address().mid(int(qstrlen("unix:path="))).section(QLatin1Char(','), 0, 0);
        QVERIFY(QFile::setPermissions(QFileInfo(socket).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                    | QFile::ExeGroup | QFile::ExeOther));
        QVERIFY(QDir().mkpath(QStringLiteral("/run/dbus")));
        QVERIFY(QFile::link(socket, QStringLiteral("/run/dbus/system_bus_socket")));
        QDBusConnection probe = iBus.Connect(QStringLiteral("polkit"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), iBus.Address());
        iPolkit.setEnvironment(environment);
        QVERIFY2(iPolkit.startUntil(QStringLiteral("/usr/lib/polkit-1/polkitd"), {QStringLiteral("--no-debug")},
                                    [&probe] {
                                        return probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop."
                                                                                                     "PolicyKit1"))
                                            .value();
                                    }),
                 qPrintable(iPolkit.errorText()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(iDir.isValid());
        iRecorder = WriteScript(iDir, QStringLiteral("recorder"),
                                "out=\"$(dirname \"$0\")/args\"\n: > \"$out\"\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                                "readlink /proc/$$/fd/0 | cut -d: -f1 > \"$(dirname \"$0\")/input\"\n"
                                "echo done\nexit 3\n");
        QVERIFY(!iRecorder.isEmpty());
        StartPolkit();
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
        // pkexec's words on its error output, as Debian 12's pkexec writes them.
        QTest::addColumn<QByteArray>("pkexecBody");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("granted") << QByteArray("shift\nexec \"$@\"\n") << int(AdminRunner::Outcome::Granted) << 3;
        QTest::newRow("dismissed")
            << QByteArray("echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n")
            << int(AdminRunner::Outcome::Cancelled) << 126;
        QTest::newRow("not authorized") << QByteArray("printf 'Error executing command as another user: Not authorized\\n"
                                                      "\\nThis incident has been reported.\\n' >&2\nexit 127\n")
                                        << int(AdminRunner::Outcome::Refused) << 127;
        QTest::newRow("no authentication agent")
            << QByteArray("echo 'Error executing command as another user: No authentication agent found.' >&2\nexit 127\n")
            << int(AdminRunner::Outcome::NoAgent) << 127;
        QTest::newRow("no terminal for its own agent")
            << QByteArray("echo \"Error creating textual authentication agent: Error opening current controlling terminal "
                          "for the process (\\`/dev/tty'): No such device or address\" >&2\nexit 127\n")
            << int(AdminRunner::Outcome::NoAgent) << 127;
    }
    void pkexecAnswersBecomeOutcomes()
    {
        QFETCH(QByteArray, pkexecBody);
        // The stub records its arguments, then answers.
        const QString pkexec = WriteScript(
            iDir, QStringLiteral("pkexec"),
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/pkexec.args\"\n" + pkexecBody);
        ElevatingRunner runner(PkexecAdminRunner::kDefaultTimeoutMs, pkexec);
        const AdminRunner::Result result = runner.Run(iRecorder, { QStringLiteral("--bsdname"), QStringLiteral("en5") });
        QTEST(int(result.outcome), "outcome");
        QTEST(result.exitCode, "exitCode");
        // Only the session's agent may ask: never pkexec's own on a terminal.
        QCOMPARE(Lines(iDir.filePath(QStringLiteral("pkexec.args"))),
                 QStringList({QStringLiteral("--disable-internal-agent"), iRecorder, QStringLiteral("--bsdname"),
                              QStringLiteral("en5")}));
    }

    void realPkexec_data()
    {
        // The program's action: none (pkexec's own, which asks an
        // administrator), one that refuses everybody, one that allows
        // everybody.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("no authentication agent") << "" << int(AdminRunner::Outcome::NoAgent) << 127
                                                 << "Error executing command as another user: No authentication agent found.";
        QTest::newRow("not authorized") << "no" << int(AdminRunner::Outcome::Refused) << 127
                                        << "Error executing command as another user: Not authorized\n\nThis incident has "
                                           "been reported.";
        QTest::newRow("allowed") << "yes" << int(AdminRunner::Outcome::Granted) << 3 << "";
    }
    void realPkexec()
    {
        QFETCH(QString, action);
        if (!iRealPkexecSkip.isEmpty())
            QSKIP(qPrintable(iRealPkexecSkip));
        const QString program = action.isEmpty() ? iRecorder : iDir.filePath(QStringLiteral("recorder-") + action);
        // pkexec run by an ordinary user, away from any terminal.
        const QString asUser = WriteScript(iDir, QStringLiteral("pkexec-as-nobody"),
                                           "cd /\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "
                                           "/usr/bin/setsid -w /usr/bin/pkexec \"$@\"\n");
        QFile::remove(iDir.filePath(QStringLiteral("args")));
        ElevatingRunner runner(60000, asUser);
        const QStringList arguments{QStringLiteral("a b"), QStringLiteral("$(reboot)")};
        const AdminRunner::Result result = runner.Run(program, arguments);
        QTEST(int(result.outcome), "outcome");
        QTEST(result.exitCode, "exitCode");
        QTEST(result.errorText, "errorText");
        if (result.outcome == AdminRunner::Outcome::Granted) {
            QCOMPARE(result.output, QByteArray("done\n"));
            QCOMPARE(Lines(iDir.filePath(QStringLiteral("args"))), arguments);
            // pkexec passes the runner's input on.
            QCOMPARE(Lines(iDir.filePath(QStringLiteral("input"))), QStringList{QStringLiteral("pipe")});
        } else {
            QVERIFY(!QFile::exists(iDir.filePath(QStringLiteral("args"))));
        }
    }

    void outputLinesAsTheyCome()
    {
        // The program goes on only once its first line was handed on.
        const QString seen = iDir.filePath(QStringLiteral("first-seen"));
        QFile::remove(seen);
        const QString talking = WriteScript(iDir, QStringLiteral("talking"),
                                            "echo first\nwhile [ ! -e \"$1\" ]; do sleep 0.05; done\nprintf second\n");
        PkexecAdminRunner runner(20000);
        QStringList lines;
        runner.SetLineHandler([&](const QString& aLine) {
            lines << aLine;
            QFile file(seen);
            file.open(QIODevice::WriteOnly);
        });
        const AdminRunner::Result result = runner.Run(talking, {seen});
        QCOMPARE(int(result.outcome), int(AdminRunner::Outcome::Granted));
        QCOMPARE(lines, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
        QCOMPARE(result.output, QByteArray("first\nsecond"));
    }

    void aSignalEndKeepsTheProgramsWords_data()
    {
        QTest::addColumn<bool>("throughPkexec");
        QTest::newRow("run directly") << false;
        QTest::newRow("through pkexec, which becomes the program") << true;
    }
    void aSignalEndKeepsTheProgramsWords()
    {
        QFETCH(bool, throughPkexec);
        const QString stopped = WriteScript(iDir, QStringLiteral("stopped"),
                                            "echo 'stopped by signal 15 before the installation began' >&2\nkill -TERM $$\n");
        const QString pkexec = WriteScript(iDir, QStringLiteral("pkexec-exec"), "shift\nexec \"$@\"\n");
        std::unique_ptr<PkexecAdminRunner> runner = throughPkexec
            ? std::make_unique<ElevatingRunner>(PkexecAdminRunner::kDefaultTimeoutMs, pkexec)
            : std::make_unique<PkexecAdminRunner>();
        const AdminRunner::Result result = runner->Run(stopped, {});
        QCOMPARE(int(result.outcome), int(AdminRunner::Outcome::Granted));
        QCOMPARE(result.signal, 15);
        QCOMPARE(result.exitCode, 128 + 15);
        QCOMPARE(result.errorOutput, QByteArray("stopped by signal 15 before the installation began\n"));
        QCOMPARE(result.errorText, QStringLiteral("ended by signal 15"));
    }

    void startDoesNotWait()
    {
        // Nobody waits for it: its input is /dev/null, even after a stop.
        const QString marker = iDir.filePath(QStringLiteral("started"));
        const QString slow = WriteScript(iDir, QStringLiteral("slow"),
                                         "sleep 1\nprintf '%s %s' \"$1\" \"$(readlink /proc/$$/fd/0)\" > "
                                         "\"$(dirname \"$0\")/started\"\n");
        PkexecAdminRunner runner;
        runner.SetStopCheck([] { return true; });
        QCOMPARE(int(runner.Start(slow, { QStringLiteral("en7") }).outcome), int(AdminRunner::Outcome::Granted));
        QVERIFY(!QFile::exists(marker));
        QTRY_COMPARE(Lines(marker), QStringList { QStringLiteral("en7 /dev/null") });
    }

    void aStopEndsTheProgramsInput_data()
    {
        QTest::addColumn<bool>("throughPkexec");
        QTest::newRow("run directly") << false;
        QTest::newRow("through pkexec, which becomes the program") << true;
    }
    void aStopEndsTheProgramsInput()
    {
        // The program says what its input is, then reads it to its end. The
        // stop is asked 300 ms after that line; the input ends then, not
        // before, and the runner waits for the program's end.
        QFETCH(bool, throughPkexec);
        const QString reader = WriteScript(iDir, QStringLiteral("reader"),
                                           "readlink /proc/$$/fd/0 | cut -d: -f1\ncat > /dev/null\necho ended\n");
        const QString pkexec = WriteScript(iDir, QStringLiteral("pkexec-exec"), "shift\nexec \"$@\"\n");
        std::unique_ptr<PkexecAdminRunner> runner = throughPkexec
            ? std::make_unique<ElevatingRunner>(20000, pkexec)
            : std::make_unique<PkexecAdminRunner>(20000);
        QElapsedTimer said;
        std::atomic<bool> stopped{false};
        bool endedBeforeTheStop = false;
        runner->SetLineHandler([&](const QString& aLine) {
            if (aLine == QLatin1String("pipe"))
                said.start();
            if (aLine == QLatin1String("ended"))
                endedBeforeTheStop = !stopped;
        });
        QElapsedTimer sinceStop;
        runner->SetStopCheck([&] {
            if (!stopped && said.isValid() && said.elapsed() >= 300) {
                stopped = true;
                sinceStop.start();
            }
            return stopped.load();
        });
        const AdminRunner::Result result = runner->Run(reader, {});
        QCOMPARE(int(result.outcome), int(AdminRunner::Outcome::Granted));
        QCOMPARE(result.output, QByteArray("pipe\nended\n"));
        QCOMPARE(result.exitCode, 0);
        QVERIFY(stopped);
        QVERIFY(!endedBeforeTheStop);
        qInfo("the program ended %lld ms after the stop was asked", sinceStop.elapsed());
        QVERIFY2(sinceStop.elapsed() < 1000, qPrintable(QString::number(sinceStop.elapsed())));

        // Asked before Run(), the stop starts nothing.
        QFile::remove(iDir.filePath(QStringLiteral("args")));
        const AdminRunner::Result notStarted = runner->Run(iRecorder, {QStringLiteral("a")});
        QCOMPARE(int(notStarted.outcome), int(AdminRunner::Outcome::Failed));
        QCOMPARE(notStarted.errorText, QStringLiteral("not started: its caller stopped first"));
        QVERIFY(!QFile::exists(iDir.filePath(QStringLiteral("args"))));
    }

    void theInputEndsWithTheRun()
    {
        // A child the program leaves behind reads the program's input: open
        // while the runner waits (it has not ended 300 ms later), ended once
        // Run() has returned.
        const QString marker = iDir.filePath(QStringLiteral("input-ended"));
        QFile::remove(marker);
        const QString leaving = WriteScript(iDir, QStringLiteral("leaving"),
                                            "exec 3<&0\n"
                                            "( cat <&3 > /dev/null; echo ended > \"$1\" ) > /dev/null 2>&1 &\n"
                                            "sleep 0.3\n[ -e \"$1\" ] && echo ended || echo open\n");
        PkexecAdminRunner runner(20000);
        const AdminRunner::Result result = runner.Run(leaving, {marker});
        QCOMPARE(int(result.outcome), int(AdminRunner::Outcome::Granted));
        QCOMPARE(result.output, QByteArray("open\n"));
        QTRY_COMPARE(Lines(marker), QStringList{QStringLiteral("ended")});
    }

    void aStopWhileThePromptIsUp_data()
    {
        // Whether the caller's /proc is mounted hidepid=2 (it shows nothing
        // of pkexec, a set-user-ID process), and whether the administrator
        // has approved (pkexec runs the program as root) or not yet (pkexec
        // still asks, as the caller).
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("approved");
        QTest::newRow("the prompt is up") << false << false;
        QTest::newRow("the prompt is up, /proc hidepid=2") << true << false;
        QTest::newRow("the program runs as root") << false << true;
        QTest::newRow("the program runs as root, /proc hidepid=2") << true << true;
    }
    void aStopWhileThePromptIsUp()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, approved);
        if (!qEnvironmentVariableIsEmpty("RD_PRIVATE_ROOT_SKIP") || qgetenv("RD_PRIVATE_ROOT") != "1")
            QSKIP("installs a set-user-ID pkexec and a policy: runs only in a private root (tests/peers/in-private-root)");
        if (!QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable()
            || !QFileInfo(QStringLiteral("/usr/bin/unshare")).isExecutable())
            QSKIP("setpriv or unshare is not installed");
        // The stand-in of pkexec, set-user-ID root; a program that notes that
        // it runs, then reads its input to its end. The caller (nobody)
        // reaches both.
        QVERIFY(QFile::setPermissions(iDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ExeGroup | QFile::ExeOther));
        const QString pkexec = iDir.filePath(QStringLiteral("fake-pkexec"));
        QFile::remove(pkexec);
        QVERIFY(QFile::copy(QStringLiteral(RD_FAKE_PKEXEC), pkexec));
        QCOMPARE(::chown(QFile::encodeName(pkexec).constData(), 0, 0), 0);
        QCOMPARE(::chmod(QFile::encodeName(pkexec).constData(), 04755), 0);
        const QString ran = iDir.filePath(QStringLiteral("prompted-ran"));
        QFile::remove(ran);
        const QString program = WriteScript(iDir, QStringLiteral("prompted"),
                                            "echo reading > '" + QFile::encodeName(ran)
                                                + "'\ncat > /dev/null\necho ended\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::ReadOther | QFile::ExeOther));
        QFile policy(QStringLiteral("/usr/share/polkit-1/actions/rd.test.fake-pkexec.policy"));
        QVERIFY(QDir().mkpath(QStringLiteral("/usr/share/polkit-1/actions")) && policy.open(QIODevice::WriteOnly));
        policy.write("<policyconfig><action id=\"rd.test.fake-pkexec\"><annotate key=\"org.freedesktop.policykit.exec."
                     "path\">" + QFile::encodeName(program) + "</annotate></action></policyconfig>\n");
        policy.close();
        const QString answers = QStringLiteral("/etc/rd-fake-pkexec");
        QVERIFY(QDir().mkpath(answers));
        QFile::remove(answers + QStringLiteral("/prompt"));
        const auto answer = [&answers](const QByteArray& aAnswer) {
            QFile file(answers + QStringLiteral("/answer"));
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(aAnswer + '\n') > 0;
        };
        QVERIFY(answer(approved ? "allow" : "wait"));
        const QString stop = iDir.filePath(QStringLiteral("stop"));
        QFile::remove(stop);

        // The caller: nobody, in a mount namespace whose /proc hides other
        // users' processes where the row asks for it.
        QStringList command{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                            QStringLiteral("--regid=65534"),   QStringLiteral("--clear-groups"),
                            QStringLiteral(RD_ADMIN_RUNNER_CALLER), pkexec, stop, program};
        if (hidden)
            command = QStringList{QStringLiteral("/usr/bin/unshare"), QStringLiteral("--mount"),
                                  QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("/bin/sh"),
                                  QStringLiteral("-c"),
                                  QStringLiteral("mount -t proc -o hidepid=invisible proc /proc || exit 90\n"
                                                 "exec \"$@\""),
                                  QStringLiteral("sh")}
                + command;
        QProcess caller;
        caller.setProcessChannelMode(QProcess::SeparateChannels);
        caller.start(command.first(), command.mid(1));
        QVERIFY(caller.waitForStarted());
        struct Ended
        {
            QProcess& caller;
            std::function<bool(const QByteArray&)> answer;
            ~Ended()
            {
                // A prompt left up goes; then the caller, by its process id.
                answer("dismiss");
                if (!caller.waitForFinished(10000)) {
                    caller.kill();
                    caller.waitForFinished(5000);
                }
            }
        } ended{caller, answer};

        // Up to the prompt, or to the program as root; then the stop.
        qint64 prompt = 0;
        const auto there = [&] {
            prompt = QByteArray(ReadFile(answers + QStringLiteral("/prompt"))).trimmed().toLongLong();
            return caller.state() == QProcess::NotRunning || (approved ? QFileInfo::exists(ran) : prompt > 0);
        };
        QTRY_VERIFY_WITH_TIMEOUT(there(), 30000);
        if (caller.state() == QProcess::NotRunning && caller.exitCode() == 90)
            QSKIP(qPrintable(QStringLiteral("no /proc with hidepid=invisible can be mounted here: ")
                             + QString::fromLocal8Bit(caller.readAllStandardError())));
        QVERIFY2(caller.state() == QProcess::Running, caller.readAllStandardError().constData());
        QElapsedTimer sinceStop;
        sinceStop.start();
        QVERIFY(QFile(stop).open(QIODevice::WriteOnly));
        const bool endedInTime = caller.waitForFinished(10000);
        qInfo("the caller ended %lld ms after the stop (%s)", sinceStop.elapsed(), endedInTime ? "ended" : "not ended");
        QVERIFY2(endedInTime, "the stop was not heard");
        const QByteArray said = caller.readAllStandardOutput();
        if (approved) {
            // The kernel refused the caller's signal: the program ran to its
            // end once its input ended.
            QVERIFY2(said.startsWith("outcome=0\nstopped=0\nexit=0\nsignal=0\nerror=\noutput=ended\n"), said.constData());
        } else {
            // pkexec went at once, and its prompt with it; nothing ran.
            QVERIFY2(said.startsWith("outcome=3\nstopped=1\n") && said.contains("\nerror=not started: its caller stopped "
                                                                              "while the approval was asked for\n"),
                     said.constData());
            QVERIFY(prompt > 0);
            QVERIFY(::kill(pid_t(prompt), 0) != 0 && errno == ESRCH);
            QVERIFY(!QFileInfo::exists(ran));
        }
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
