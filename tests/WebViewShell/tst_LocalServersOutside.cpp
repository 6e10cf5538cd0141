// The local servers with outside clients: curl against the file server, and
// a raw web-socket handshake (tests/peers/ws_client.py) from another user
// and from a foreign page against the hub and the web view's test channel.
#include "CKWebChannelTransport.h"
#include "CKWebSocketClient.h"
#include "CKWebSocketServer.h"
#include "FileServerFixture.h"
#include "HttpLocalFileServer.h"
#include "LogCapture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <unistd.h>

namespace {

// Starts the servers inside the test process and lets separate programs, curl or a Python
// web-socket client, connect to them over 127.0.0.1. Run is the common path: it starts the program
// and keeps the event loop turning, so that server and client can both make progress. RawHandshake
// builds on it, feeding the client script through standard input and, when asked, going through
// setpriv to become user 65534. The tests then compare what the client printed with what the
// server side shows, such as log lines, signal counts and open sockets. Cases that change the user
// are skipped without root and setpriv.
const char kPython[] = "/usr/bin/python3";
const char kCurl[] = "/usr/bin/curl";
const char kSetpriv[] = "/usr/bin/setpriv";

// A program that never started leaves these defaults in place, so the tests check finished before
// they look at the exit code or the output.
struct Outcome
{
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs a program while the event loop serves the servers of this process.
Outcome Run(const QString& aProgram, const QStringList& aArguments, const QByteArray& aInput = QByteArray())
{
    QProcess process;
    process.start(aProgram, aArguments);
    Outcome outcome;
    // A program that does not start within five seconds gives the untouched Outcome: finished
    // false, exit code -1.
    if (!process.waitForStarted(5000))
        return outcome;
    if (!aInput.isEmpty())
        process.write(aInput);
    // The child sees end of input once the pending data is written. Python reading its script from
    // standard input would wait forever without this.
    process.closeWriteChannel();
    // Polls while processing events. A blocking waitForFinished would stop the event loop in which
    // the servers live, and they could not answer the child.
    outcome.finished = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000);
    // A hung child is killed and waited for before the QProcess goes out of scope. finished stays
    // false, so the caller still sees the timeout.
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    outcome.exitCode = process.exitCode();
    outcome.output = process.readAllStandardOutput();
    outcome.errors = process.readAllStandardError();
    return outcome;
}

// A script that cannot be opened gives an empty array, which initTestCase turns into a failure
// before a test can use it.
QByteArray PeerScript()
{
    QFile script(QStringLiteral(RD_WS_PEER));
    return script.open(QIODevice::ReadOnly) ? script.readAll() : QByteArray();
}

// The raw client against 127.0.0.1:port, as another user when asked.
Outcome RawHandshake(quint16 aPort, const QString& aOrigin, bool aAsNobody)
{
    // setpriv takes its own options first and then the program to run. For port 5000, no origin
    // and another user, the command is: setpriv --reuid=65534 --regid=65534 --clear-groups
    // /usr/bin/python3 -I - 5000 -
    QStringList arguments;
    if (aAsNobody)
        arguments << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                  << QStringLiteral("--clear-groups") << QLatin1String(kPython);
    // The first "-" makes Python read the script from standard input, so the other user needs no
    // read access to the source tree. An empty origin becomes a second "-", which keeps its
    // argument position filled.
    arguments << QStringLiteral("-I") << QStringLiteral("-") << QString::number(aPort)
              << (aOrigin.isEmpty() ? QStringLiteral("-") : aOrigin);
    return Run(QLatin1String(aAsNobody ? kSetpriv : kPython), arguments, PeerScript());
}

} // namespace

class tst_LocalServersOutside : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void curlFetchesThePageFiles();
    void fileServerRefusesStrangers();
    void hubRefusesStrangers_data();
    void hubRefusesStrangers();
    void testChannelRefusesStrangers();
};

// A skip here skips the whole class, so without python3 the curl tests do not run either.
void tst_LocalServersOutside::initTestCase()
{
    if (!QFile::exists(QLatin1String(kPython)))
        QSKIP("python3 is missing");
    QVERIFY(!PeerScript().isEmpty());
    qRegisterMetaType<CKWebChannelTransport*>();
}

void tst_LocalServersOutside::curlFetchesThePageFiles()
{
    if (!QFile::exists(QLatin1String(kCurl)))
        QSKIP("curl is missing");
    FileServerFolder folder;
    HttpLocalFileServer server(folder.Folder(), nullptr);
    QVERIFY(server.Listen());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());

    // With -v curl writes the response headers to its error output, marked "< ", and the body
    // alone to standard output. Headers are therefore looked for in errors and bodies in output.
    Outcome page = Run(QLatin1String(kCurl), {QStringLiteral("--http1.1"), QStringLiteral("-v"), QStringLiteral("-sS"), base + QStringLiteral("/")});
    QVERIFY(page.finished);
    QCOMPARE(page.exitCode, 0);
    QCOMPARE(page.output, FileServerFolder::Index());
    QVERIFY(page.errors.contains("< Content-Type: text/html"));
    QVERIFY(page.errors.contains("< Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"));

    Outcome big = Run(QLatin1String(kCurl), {QStringLiteral("--http1.1"), QStringLiteral("-v"), QStringLiteral("-sS"),
                                             base + QStringLiteral("/big/socket-proxy.min.js")});
    QVERIFY(big.finished);
    QCOMPARE(big.exitCode, 0);
    // The size is compared first, so that a cut-off transfer fails with two readable numbers.
    QCOMPARE(big.output.size(), int(FileServerFolder::kBigSize));
    QVERIFY(big.output == FileServerFolder::Big());

    // -I sends a HEAD request, the headers go to /dev/null and -w prints the status, so the output
    // is just the code. HEAD on "/" gets 404 although GET on it serves the index page.
    Outcome head = Run(QLatin1String(kCurl), {QStringLiteral("--http1.1"), QStringLiteral("-sS"), QStringLiteral("-I"),
                                              QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                              QStringLiteral("%{http_code}"), base + QStringLiteral("/")});
    QVERIFY(head.finished);
    QCOMPARE(head.output, QByteArray("404"));
}

// Another user's curl gets no byte of the page: the connection is closed
// at once.
void tst_LocalServersOutside::fileServerRefusesStrangers()
{
    if (!QFile::exists(QLatin1String(kCurl)))
        QSKIP("curl is missing");
    if (!QFile::exists(QLatin1String(kSetpriv)) || ::geteuid() != 0)
        QSKIP("running as another user needs setpriv and root");
    LogCapture log;
    FileServerFolder folder;
    HttpLocalFileServer server(folder.Folder(), nullptr);
    QVERIFY(server.Listen());
    const QString page = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    const Outcome stranger = Run(QLatin1String(kSetpriv), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                           QStringLiteral("--clear-groups"), QLatin1String(kCurl),
                                                           QStringLiteral("--http1.1"), QStringLiteral("-sS"), page});
    QVERIFY(stranger.finished);
    // curl exits with an error when the connection ends without an HTTP response.
    QVERIFY2(stranger.exitCode != 0, stranger.output.constData());
    QCOMPARE(stranger.output, QByteArray());
    QVERIFY(log.Text().contains(QLatin1String("|Warning|HttpLocalFileServer::incomingConnection|Refusing a connection of user 65534")));
    // The refused socket may be deleted only later by the event loop, so this polls.
    QTRY_COMPARE(server.findChildren<QTcpSocket*>().count(), 0);
    // The same server must still serve this user: a refusal ends one connection, not the
    // listening.
    const Outcome own = Run(QLatin1String(kCurl), {QStringLiteral("--http1.1"), QStringLiteral("-sS"), page});
    QVERIFY(own.finished);
    QCOMPARE(own.exitCode, 0);
    QCOMPARE(own.output, FileServerFolder::Index());
}

// An empty warning marks a row whose client is accepted. Refused rows expect STATUS 101 too,
// because the handshake completes before the hub closes the connection with code 1008.
void tst_LocalServersOutside::hubRefusesStrangers_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("warning");
    QTest::newRow("this user, no origin") << false << "" << QByteArray("STATUS 101\nTEXT hello\n") << "";
    QTest::newRow("this user, the page's origin") << false << "http://127.0.0.1:4711" << QByteArray("STATUS 101\nTEXT hello\n") << "";
    QTest::newRow("this user, a foreign page") << false << "http://evil.test" << QByteArray("STATUS 101\nCLOSE 1008\n")
                                               << "Refusing a web socket client from origin http://evil.test";
    QTest::newRow("another user") << true << "" << QByteArray("STATUS 101\nCLOSE 1008\n")
                                  << "Refusing a web socket client of user 65534";
}

// A regular client, the member, joins the hub before the raw client comes. The hub passes an
// accepted client's "hello" on to the member, so memberTexts ends at 1 for an accepted client and
// at 0 for a refused one.
void tst_LocalServersOutside::hubRefusesStrangers()
{
    QFETCH(bool, asNobody);
    QFETCH(QString, origin);
    QFETCH(QByteArray, expected);
    QFETCH(QString, warning);
    if (asNobody && !QFile::exists(QLatin1String(kSetpriv)))
        QSKIP("setpriv (util-linux) is missing");
    if (asNobody && ::geteuid() != 0)
        QSKIP("running as another user needs root");
    LogCapture log;
    CKWebSocketServer hub(nullptr);
    // This URL ends in a slash while the origin in the second row has none; the two must still
    // match.
    hub.AllowOrigin(QUrl(QStringLiteral("http://127.0.0.1:4711/")));
    QVERIFY(hub.Listen(false));
    QWebSocket member;
    QSignalSpy memberTexts(&member, &QWebSocket::textMessageReceived);
    member.open(hub.ServerUrl());
    // The member has to be connected first, or the relayed text could be sent before it is there
    // to receive it.
    QTRY_COMPARE(member.state(), QAbstractSocket::ConnectedState);

    const Outcome outcome = RawHandshake(hub.Port(), origin, asNobody);
    QVERIFY2(outcome.finished, outcome.errors.constData());
    // Just the start of the output is fixed. The closing END shows that the client ran through to
    // its last step.
    QVERIFY2(outcome.output.startsWith(expected), outcome.output.constData());
    QVERIFY(outcome.output.endsWith("END\n"));
    if (warning.isEmpty()) {
        QTRY_COMPARE(memberTexts.count(), 1);
    } else {
        QVERIFY(log.Text().contains(QStringLiteral("|Warning|CKWebSocketServer::onNewDizidovion|") + warning));
        // An absence cannot be polled for, so a wrongly relayed text gets 50 ms to arrive before
        // the count is checked.
        QTest::qWait(50);
        QCOMPARE(memberTexts.count(), 0);
    }
}

// Both clients meet the same server. The count of clientDizidoved stays 0 after the stranger and
// reaches 1 after this user's client, which also proves that the spy works.
void tst_LocalServersOutside::testChannelRefusesStrangers()
{
    if (!QFile::exists(QLatin1String(kSetpriv)) || ::geteuid() != 0)
        QSKIP("running as another user needs setpriv and root");
    LogCapture log;
    QWebSocketServer server(QStringLiteral("CK WebChannel Server"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system choose a free port, read back with serverPort().
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    CKWebSocketClient client(&server, nullptr);
    QSignalSpy connected(&client, &CKWebSocketClient::clientDizidoved);
    const Outcome stranger = RawHandshake(server.serverPort(), QString(), true);
    QVERIFY(stranger.finished);
    QVERIFY2(stranger.output.startsWith("STATUS 101\nCLOSE 1008\n"), stranger.output.constData());
    QCOMPARE(connected.count(), 0);
    QVERIFY(log.Text().contains(QLatin1String("|Warning|CKWebSocketClient::onHandleNewDizidovion|Refusing a web socket client of user 65534")));
    const Outcome own = RawHandshake(server.serverPort(), QStringLiteral("http://localhost:8080"), false);
    QVERIFY(own.finished);
    QVERIFY2(own.output.startsWith("STATUS 101\n"), own.output.constData());
    QVERIFY(!own.output.contains("CLOSE 1008"));
    QCOMPARE(connected.count(), 1);
}

QTEST_GUILESS_MAIN(tst_LocalServersOutside)
#include "tst_LocalServersOutside.moc"
