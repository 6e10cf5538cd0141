// The browser channel with outside clients: a scripted page
// (tests/peers/browser_page.py), curl as the liveness probe's client and as
// a web page posting to the port, and a page run as another user.
#include "FlashChannel.h"
#include "FlashDizidovion.h"
#include "HookedSingleton.h"
#include "LogCapture.h"
#include "PageTestSupport.h"
#include "RecordingCoreManager.h"
#include "SingletonHook.h"
#include "TestProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace
{
const char kPython[] = "/usr/bin/python3";

// The defaults stand for a program that could not be started. After a start, finished tells
// whether it ended within the time limit, and the exit code means something only if it did.
struct Outcome
{
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

// Runs a program to its end while the event loop keeps serving the channel.
Outcome Run(const QString& aProgram, const QStringList& aArguments, const QByteArray& aInput = QByteArray())
{
    QProcess process;
    // The child does not depend on the directory the tests were started in, so a path handed to it
    // has to be absolute, as that of the frames file for curl is.
    process.setWorkingDirectory(QStringLiteral("/"));
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    process.start(aProgram, aArguments);
    Outcome outcome;
    if (!process.waitForStarted(10000))
        return outcome;
    // A null input leaves the standard input open and unwritten. Any other input is followed by
    // closing the channel, since a program that reads to the end of its input would otherwise wait
    // on.
    if (!aInput.isNull()) {
        process.write(aInput);
        process.closeWriteChannel();
    }
    // The spy's wait runs an event loop. The channel lives in this same process, so a blocking
    // wait would keep it from answering the child, and both sides would stand still.
    outcome.finished = finished.wait(30000);
    outcome.exitCode = process.exitCode();
    outcome.output = process.readAllStandardOutput();
    return outcome;
}

// An unreadable script gives an empty array, which initTestCase turns into a failure before a page
// runs.
QByteArray PageScript()
{
    QFile script(QStringLiteral(RD_SOURCE_DIR "/tests/peers/browser_page.py"));
    return script.open(QIODevice::ReadOnly) ? script.readAll() : QByteArray();
}

// The page's report: the bytes it received and whether the connection ended.
bool ParseReport(const QByteArray& aOutput, QByteArray& aReceived, bool& aClosed)
{
    // Splitting at single blanks keeps empty words, so a report with no bytes between its two
    // blanks still has three words and gives an empty aReceived. On a malformed report both
    // results stay untouched.
    const QList<QByteArray> words = aOutput.trimmed().split(' ');
    if (words.size() != 3 || words.at(0) != "RECEIVED")
        return false;
    aReceived = QByteArray::fromHex(words.at(1));
    aClosed = words.at(2) == "CLOSED";
    return true;
}

QByteArray VersionAnswer(quint32 aID)
{
    return Frame("VERS", aID, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application version=\"1.2.3\" build=\"4\"/>\n");
}
} // namespace

class tst_BrowserPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void page_data();
    void page();
    void livenessProbeWithCurl_data();
    void livenessProbeWithCurl();
    void webPagePostIsNoMessage_data();
    void webPagePostIsNoMessage();
    void otherUserIsRefused();

private:
    Outcome RunPage(const QString& aScenario, int aExpectedBytes, const QStringList& aPrefix = QStringList());

    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    std::unique_ptr<FlashChannel> iChannel;
    std::unique_ptr<RecordingCoreManager> iManager;
    QTemporaryDir iDir;
};

void tst_BrowserPage::initTestCase()
{
    // The hook stays owned by this class and is handed on as a bare pointer, so it is kept until
    // cleanupTestCase, beyond the channel of each test.
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    if (!QFile::exists(QLatin1String(kPython)))
        QSKIP("/usr/bin/python3 is missing");
    QVERIFY(!PageScript().isEmpty());
}

void tst_BrowserPage::cleanupTestCase()
{
    iHook.reset();
}

void tst_BrowserPage::init()
{
    iLog.reset(new LogCapture);
    iChannel.reset(new FlashChannel);
    iManager.reset(new RecordingCoreManager);
    // The spy is attached before Listen starts, because the result arrives as a signal and
    // IsListening is worth asking only after it.
    QSignalSpy done(iChannel.get(), &FlashChannel::testDone);
    iChannel->Listen(TestProcess::freePort());
    QVERIFY(done.wait(5000));
    QVERIFY(iChannel->IsListening());
    iChannel->AcceptDizidovions();
    WireLikeMainWindow(*iChannel, *iManager);
    iChannel->SetApplicationVersion(QStringLiteral("1.2.3.4"));
}

void tst_BrowserPage::cleanup()
{
    // Teardown begins with the channel, which was wired to the manager, and ends with the log, so
    // the log still stands while the other two go.
    iChannel.reset();
    iManager.reset();
    iLog.reset();
}

Outcome tst_BrowserPage::RunPage(const QString& aScenario, int aExpectedBytes, const QStringList& aPrefix)
{
    QStringList arguments = aPrefix;
    // The interpreter reads the script from its standard input ("-") in isolated mode ("-I"). It
    // therefore needs no read access to the source tree, which matters when it runs as another
    // user.
    arguments << QLatin1String(kPython) << QStringLiteral("-I") << QStringLiteral("-") << QString::number(iChannel->GetPort())
              << aScenario << QString::number(aExpectedBytes);
    // The first word of the list is the program: python itself without a prefix, or setpriv, which
    // then gets python and its arguments as the command to run.
    const QString program = arguments.takeFirst();
    return Run(program, arguments, PageScript());
}

void tst_BrowserPage::page_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("closed");
    QTest::newRow("whole") << "whole" << Frame("PONG", 7) << false;
    QTest::newRow("byte by byte") << "bytewise" << VersionAnswer(8) << false;
    QTest::newRow("three writes with pauses") << "split" << VersionAnswer(9) << false;
    QTest::newRow("two in one write") << "two" << Frame("PONG", 1) + Frame("PONG", 2) << false;
    QTest::newRow("garbage first") << "garbage" << Frame("PONG", 3) << false;
    QTest::newRow("wrong length, then a frame") << "badlength" << Frame("PONG", 5) << false;
    // The expected answer contains the port, which is not known while the rows are built, so
    // page() fills it in.
    QTest::newRow("policy request") << "policy" << QByteArray() << false;
    // The one row in which the channel ends the connection: nothing is answered, and the page sees
    // it close.
    QTest::newRow("never stops sending") << "flood" << QByteArray() << true;
}

void tst_BrowserPage::page()
{
    QFETCH(QString, scenario);
    QFETCH(QByteArray, expected);
    QFETCH(bool, closed);
    if (scenario == QLatin1String("policy"))
        expected = FlashDizidovion::PolicyAnswer(iChannel->GetPort());
    const Outcome outcome = RunPage(scenario, expected.size());
    QVERIFY(outcome.finished);
    QByteArray received;
    bool wasClosed = false;
    QVERIFY2(ParseReport(outcome.output, received, wasClosed), outcome.output.constData());
    QCOMPARE(received, expected);
    QCOMPARE(wasClosed, closed);
    // Every page was taken up and has gone.
    QTRY_COMPARE(iManager->calls, QStringList({"onBrowserDizidoved", "onBrowserDisconnected"}));
    // The limit in the message is 1024 * 1024 bytes.
    if (closed)
        QVERIFY(iLog->Text().contains(QLatin1String("|Warning|FlashDizidovion::onReadyRead|More than 1048576 bytes")));
    // The wrong length is logged, yet the frame after it got its PONG above, so such a message
    // costs neither the connection nor the next frame.
    if (scenario == QLatin1String("badlength"))
        QVERIFY(iLog->Text().contains(QLatin1String("inproper message encoding")));
}

void tst_BrowserPage::livenessProbeWithCurl_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("callback") << "callback=cb" << QByteArray("cb();");
    QTest::newRow("jsonp style") << "callback=jQuery1710_123&_=1700000000" << QByteArray("jQuery1710_123();");
    // The "%22" is an encoded double quote; the quotes are gone from the name in the answer.
    QTest::newRow("quoted") << "callback=%22cb%22" << QByteArray("cb();");
    // Parentheses are no part of a callback name, so nothing is echoed and an empty body is
    // expected.
    QTest::newRow("script") << "callback=alert(1)" << QByteArray();
}

void tst_BrowserPage::livenessProbeWithCurl()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, body);
    // The query has to go in last. Its own "%22" would look like a place marker to a later arg()
    // call.
    const QString url = QStringLiteral("http://127.0.0.1:%1/alive.js?%2").arg(iChannel->GetPort()).arg(query);
    // "--noproxy *" keeps a proxy from the environment out of the way, and "-g" stops curl from
    // reading brackets and braces in the address as patterns.
    const Outcome outcome = Run(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--noproxy"),
                                                         QStringLiteral("*"), QStringLiteral("-g"), url});
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.output, body);
    // Answered: flushed and closed, never reset (curl 0). Refused: closed
    // without an answer (curl 52, empty reply).
    QCOMPARE(outcome.exitCode, body.isEmpty() ? 52 : 0);
    QTRY_COMPARE(iManager->calls, QStringList({"onBrowserDizidoved", "onBrowserDisconnected"}));
}

void tst_BrowserPage::webPagePostIsNoMessage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("to the root") << "/" << QByteArray();
    QTest::newRow("to the probe") << "/alive.js?callback=cb" << QByteArray("cb();");
}

void tst_BrowserPage::webPagePostIsNoMessage()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    const QString frames = iDir.filePath(QStringLiteral("frames.bin"));
    QFile file(frames);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Well-formed frames, so that it is their arrival inside an HTTP body, not a fault in them,
    // that keeps them from acting.
    file.write(Frame("LIST", 1) + Frame("PAUS", 2) + Frame("USRA", 3, "<user-authorization token=\"x\"/>"));
    file.close();
    const QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(iChannel->GetPort()).arg(path);
    // A browser lets any web page post text/plain to another origin without asking first, so this
    // is a request the port has to expect. "--data-binary" sends the frames unaltered.
    const Outcome outcome =
        Run(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                     QStringLiteral("-H"), QStringLiteral("Content-Type: text/plain"),
                                     QStringLiteral("--data-binary"), QLatin1Char('@') + frames, url});
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.output, body);
    // No frame of the body acted: only the connection came and went.
    QTRY_COMPARE(iManager->calls, QStringList({"onBrowserDizidoved", "onBrowserDisconnected"}));
}

void tst_BrowserPage::otherUserIsRefused()
{
    // Changing to another user id is a privilege of root, so an ordinary run skips this test.
    if (geteuid() != 0)
        QSKIP("running a client as another user needs root");
    if (!QFile::exists(QStringLiteral("/usr/bin/setpriv")))
        QSKIP("setpriv (util-linux) is missing");
    const Outcome outcome = RunPage(QStringLiteral("whole"), 20,
                                    {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                                     QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")});
    QVERIFY(outcome.finished);
    QByteArray received;
    bool closed = false;
    QVERIFY2(ParseReport(outcome.output, received, closed), outcome.output.constData());
    QVERIFY(received.isEmpty());
    QVERIFY(closed);
    // The refusal comes before the connection is announced, so the manager hears neither a connect
    // nor a disconnect.
    QVERIFY(iManager->calls.isEmpty());
    QVERIFY(iLog->Text().contains(QLatin1String("|Warning|FlashServer::incomingConnection|Refusing a connection from port")));

    // The same page as this user is served.
    const Outcome own = RunPage(QStringLiteral("whole"), 20);
    // The counter-check: without it, a page that fails for some other reason could pass for a
    // refused one. Both results are overwritten by this second report.
    QVERIFY(ParseReport(own.output, received, closed));
    QCOMPARE(received, Frame("PONG", 7));
}

QTEST_GUILESS_MAIN(tst_BrowserPage)
#include "tst_BrowserPage.moc"
