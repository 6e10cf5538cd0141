// The local HTTP file server with raw TCP clients: exact answer bytes for a
// table of requests, chunked bodies sent as the client takes them, requests
// that cut a running body, and the stall cut.
#include "FileServerFixture.h"
#include "HttpLocalFileServer.h"
#include "LogCapture.h"

#include <QBuffer>
#include <QLocale>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

namespace {

// The bytes of a string literal, embedded NULs included, without the final one.
template <std::size_t N> QByteArray Literal(const char (&aText)[N])
{
    // N counts the final NUL, hence N - 1. The length is given because a QByteArray made from the
    // bare pointer would end at the first NUL: "GET /\0/x.css" would shrink to the five bytes "GET
    // /".
    return QByteArray(aText, static_cast<int>(N - 1));
}

// A raw client: connects, writes, and collects everything until the server
// closes the connection. A held client reads nothing until released, so
// that a body backs up in the server's socket.
struct RawClient
{
    explicit RawClient(quint16 aPort, bool aHeld = false)
        : gone(&socket, &QTcpSocket::disconnected)
        , held(aHeld)
    {
        // Set before connecting, so that the socket never takes more than 1 KiB from the system.
        // The system's own buffers then fill up, and the rest has to wait on the server's side.
        if (held)
            socket.setReadBufferSize(1024);
        // Asks for held at each signal rather than once, so that Release can switch the same
        // connection over to reading.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            if (!held)
                received += socket.readAll();
        });
        socket.connectToHost(QHostAddress::LocalHost, aPort);
        // Succeeds although the server, in the same thread, cannot run meanwhile: the system
        // completes the connection for a listening port, and the server picks it up once events
        // are handled again.
        socket.waitForConnected(5000);
    }
    void Release()
    {
        // Cleared first, so that the handler takes whatever arrives from now on. A buffer size of
        // 0 means no limit. The bytes already in the buffer have had their signal and get no
        // second one, so they are read here.
        held = false;
        socket.setReadBufferSize(0);
        received += socket.readAll();
    }
    bool WaitClosed(int aTimeoutMs = 10000)
    {
        // Waits by handling events, which the server needs as well to do its work in this thread.
        // Gives false if the connection is still open when the time is up.
        const bool closed = QTest::qWaitFor([this] { return !gone.isEmpty(); }, aTimeoutMs);
        // Picks up what the handler left, such as the buffer of a client that is still held.
        received += socket.readAll();
        return closed;
    }
    QTcpSocket socket;
    QByteArray received;
    // Must be declared after socket: members are built in the order of their declaration, and the
    // spy connects to the socket. It exists before the connection does, so no close can be missed.
    QSignalSpy gone;
    bool held;
};

// Numbered lines, many chunks of them.
QByteArray Lines(qint64 aSize)
{
    // Each line is 16 bytes, 15 digits and the line end, so 1 MiB is 65536 lines. As no two lines
    // are alike, a chunk that is lost, repeated or out of order shows up in a comparison.
    QByteArray data;
    data.reserve(int(aSize));
    for (int line = 0; data.size() < aSize; ++line)
        data += QByteArray::number(line).rightJustified(15, '0') + '\n';
    // The loop adds whole lines and can go past the size by up to 15 bytes: for 9 MiB + 17 the
    // last line is cut to its first byte.
    data.truncate(int(aSize));
    return data;
}

// A file of the size in the folder, with the fixture's modification time.
bool WriteServed(const QString& aPath, const QByteArray& aData)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    // The order matters: the data is flushed before the time is set, as a write that came later,
    // on closing, would change the time again.
    return file.open(QIODevice::WriteOnly) && file.write(aData) == aData.size() && file.flush()
        && file.setFileTime(FileServerFolder::Modified(), QFileDevice::FileModificationTime);
}

// Whether the server's one connection holds at least half a chunk that its
// client does not take: the body is under way and cannot go on.
bool BodyBackedUp(HttpLocalFileServer& aServer)
{
    const QList<QTcpSocket*> sockets = aServer.findChildren<QTcpSocket*>();
    // With more than one connection open this is false, so use it only while a single client is
    // connected. Half a chunk is 524288 bytes.
    return sockets.size() == 1 && sockets.first()->bytesToWrite() >= aServer.GetUploadCacheSize() / 2;
}

HttpLocalFileServer::Timings Fast()
{
    // Shortens the tick alone; the stall time keeps its default, so a slow run is not cut unless a
    // test lowers that too.
    HttpLocalFileServer::Timings timings;
    timings.tickMs = 10;
    return timings;
}

} // namespace

// Each test has its own folder, server and clients, so none depends on another. Server and clients
// share one thread: the server moves only while a test handles events, in WaitClosed or a QTRY
// macro, and not during the sockets' own waitFor calls.
class tst_HttpLocalFileServer : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void bigFileInChunksThenClose();
    void aSecondRequestCutsTheRunningBody();
    void aSplitHeadGives200Then400();
    void bodyFollowsTheClientNotTheTick();
    void aStalledClientIsCut_data();
    void aStalledClientIsCut();
    void badInput_data();
    void badInput();
    void unreadableFileIsNotFound();
    void listensOnLoopback();
    void localeIsLeftAlone();
};

void tst_HttpLocalFileServer::answers_data()
{
    // The answer is compared whole, so a row fixes the header lines, the body and the fact that
    // nothing follows.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray notFound = "HTTP/1.1 404 Not found\r\n\r\n";
    const QByteArray bad = "HTTP/1.1 400 Bad Response\r\n\r\n";
    const QByteArray index = FileServerFolder::Header(FileServerFolder::Index().size(), "text/html") + FileServerFolder::Index();
    // The length by hand: 6 for the opening tag, 3 for "sub", 7 for the closing tag and 1 for the
    // line end make 17.
    const QByteArray sub = FileServerFolder::Header(17, "text/html") + "<html>sub</html>\n";
    QTest::newRow("root") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << index;
    QTest::newRow("root with a query") << QByteArray("GET /?anything HTTP/1.1\r\n\r\n") << index;
    QTest::newRow("index by name") << QByteArray("GET /index.html HTTP/1.1\r\n\r\n") << index;
    QTest::newRow("lower-case method, range ignored")
        << QByteArray("get /index.html HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n") << index;
    QTest::newRow("in a sub-folder") << QByteArray("GET /sub/index.html HTTP/1.1\r\n\r\n") << sub;
    QTest::newRow("backslash for slash") << QByteArray("GET /sub\\index.html HTTP/1.1\r\n\r\n") << sub;
    // Two checks with different rules: the name is accepted in any case of letters, but the file
    // is then looked up as written, and there is no INDEX.HTML in the folder.
    QTest::newRow("name ignoring case, file by case") << QByteArray("GET /INDEX.HTML HTTP/1.1\r\n\r\n") << notFound;
    QTest::newRow("another name") << QByteArray("GET /other.css HTTP/1.1\r\n\r\n") << notFound;
    QTest::newRow("percent escapes stay") << QByteArray("GET /index%2Ehtml HTTP/1.1\r\n\r\n") << notFound;
    QTest::newRow("empty file") << QByteArray("GET /empty/favicon.ico HTTP/1.1\r\n\r\n") << notFound;
    QTest::newRow("missing file") << QByteArray("GET /sub/favicon.ico HTTP/1.1\r\n\r\n") << notFound;
    // A folder in the place of a file is a bad request here, unlike a missing or empty file, which
    // is not found.
    QTest::newRow("a folder of that name") << QByteArray("GET /dir/index.html HTTP/1.1\r\n\r\n") << bad;
    // A method the server knows but does not serve gets 404; one it does not know, such as FETCH
    // below, gets 400.
    QTest::newRow("HEAD") << QByteArray("HEAD / HTTP/1.1\r\n\r\n") << notFound;
    QTest::newRow("POST") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << notFound;
    QTest::newRow("CONNECT") << QByteArray("CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n") << notFound;
    QTest::newRow("unknown method") << QByteArray("FETCH / HTTP/1.1\r\n\r\n") << bad;
    QTest::newRow("headers only") << QByteArray("Host: 127.0.0.1\r\n\r\n") << bad;
    // No line end follows, and the server does not wait for one: it answers what it has read.
    QTest::newRow("request line not complete") << QByteArray("GET / HTTP/1.1") << bad;
    QTest::newRow("GET without a target") << QByteArray("GET\r\n\r\n") << notFound;
    QTest::newRow("target without a slash") << QByteArray("GET index.html HTTP/1.1\r\n\r\n") << notFound;
    QTest::newRow("dot-dot out of the folder") << QByteArray("GET /../outside/index.html HTTP/1.1\r\n\r\n") << notFound;
    QTest::newRow("dot-dot in a backslash path") << QByteArray("GET /sub\\..\\..\\outside\\index.html HTTP/1.1\r\n\r\n") << notFound;
    // The counterpart of the two rows above: dot-dot itself is allowed, and what counts is where
    // the path ends up.
    QTest::newRow("dot-dot back into the folder") << QByteArray("GET /sub/../index.html HTTP/1.1\r\n\r\n") << index;
    QTest::newRow("a link out of the folder") << QByteArray("GET /link/index.html HTTP/1.1\r\n\r\n") << notFound;
    // The line is read as "GET /", so the rest after the NUL plays no part and the root page is
    // served. The row needs Literal to keep that NUL.
    QTest::newRow("NUL ends the line") << Literal("GET /\0/x.css HTTP/1.1\r\n\r\n") << index;
    QTest::newRow("binary garbage") << Literal("\xff\xfe\x00\x01\x80\r\n\r\n") << bad;
}

void tst_HttpLocalFileServer::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    FileServerFolder folder;
    HttpLocalFileServer server(folder.Folder(), nullptr, Fast());
    QVERIFY(server.Listen());
    RawClient client(server.serverPort());
    client.socket.write(request);
    // None of the requests asks for the connection to be closed; the server does so by itself
    // after each answer.
    QVERIFY(client.WaitClosed());
    QCOMPARE(client.received, answer);
}

// 3 MiB go out as three chunks of 1 MiB, one per tick, and the connection is
// closed after the last byte.
void tst_HttpLocalFileServer::bigFileInChunksThenClose()
{
    LogCapture log;
    FileServerFolder folder;
    HttpLocalFileServer server(folder.Folder(), nullptr, Fast());
    QVERIFY(server.Listen());
    RawClient client(server.serverPort());
    log.Text();
    client.socket.write("GET /big/socket-proxy.min.js HTTP/1.1\r\n\r\n");
    QVERIFY(client.WaitClosed());
    QCOMPARE(client.received,
             FileServerFolder::Header(FileServerFolder::kBigSize, "application/octet-stream") + FileServerFolder::Big());
    // The log is the only place where the chunks can be told apart, as the client sees one stream
    // of bytes. The test depends on the wording of that message.
    const QStringList chunks = log.Text().split(QLatin1Char('\n')).filter(QStringLiteral("sent a chunk of"));
    QCOMPARE(chunks.count(), 3);
    for (const QString& chunk : chunks)
        QVERIFY2(chunk.contains(QLatin1String("sent a chunk of 1048576 bytes")), qPrintable(chunk));
}

// (The body is far larger than the socket buffers on both sides take, so
// that it is still being read from its file when the second request comes.)
void tst_HttpLocalFileServer::aSecondRequestCutsTheRunningBody()
{
    FileServerFolder folder;
    const QByteArray huge = Lines(48 * 1024 * 1024);
    QVERIFY(WriteServed(folder.Folder() + QStringLiteral("/huge/socket-proxy.min.js"), huge));
    HttpLocalFileServer server(folder.Folder(), nullptr, Fast());
    QVERIFY(server.Listen());
    RawClient client(server.serverPort(), true);
    const QByteArray hugeHeader = FileServerFolder::Header(huge.size(), "application/octet-stream");
    client.socket.write("GET /huge/socket-proxy.min.js HTTP/1.1\r\n\r\n");
    // Only now is it certain that the first request was taken and its body is stuck; sent earlier,
    // both requests could arrive in one read.
    QTRY_VERIFY(BodyBackedUp(server));
    client.socket.write("GET / HTTP/1.1\r\n\r\n");
    // Hands the second request to the system before the client starts reading, so that the server
    // meets it with most of the body still unsent.
    QVERIFY(client.socket.waitForBytesWritten(5000));
    client.Release();
    QVERIFY(client.WaitClosed());
    const QByteArray index = FileServerFolder::Header(FileServerFolder::Index().size(), "text/html") + FileServerFolder::Index();
    QVERIFY(client.received.startsWith(hugeHeader));
    QVERIFY(client.received.endsWith(index));
    // What lies between the first header and the second answer is the part of the body that went
    // out before the cut.
    const qint64 bodyPart = client.received.size() - hugeHeader.size() - index.size();
    QVERIFY2(bodyPart > 0 && bodyPart < huge.size(), qPrintable(QString::number(bodyPart)));
    // The part sent must be the unbroken beginning of the file: the new request stops further
    // reading, but bytes already handed over still arrive, in order and ahead of the new answer.
    QVERIFY(client.received.mid(hugeHeader.size(), int(bodyPart)) == huge.left(int(bodyPart)));
}

// The request line alone is enough to start the body. Header lines that come in a later read are
// taken for a new request, and as they hold no request line the body is cut and 400 follows.
void tst_HttpLocalFileServer::aSplitHeadGives200Then400()
{
    FileServerFolder folder;
    const QByteArray huge = Lines(48 * 1024 * 1024);
    QVERIFY(WriteServed(folder.Folder() + QStringLiteral("/huge/socket-proxy.min.js"), huge));
    HttpLocalFileServer server(folder.Folder(), nullptr, Fast());
    QVERIFY(server.Listen());
    RawClient client(server.serverPort(), true);
    const QByteArray hugeHeader = FileServerFolder::Header(huge.size(), "application/octet-stream");
    client.socket.write("GET /huge/socket-proxy.min.js HTTP/1.1\r\n");
    QTRY_VERIFY(BodyBackedUp(server));
    client.socket.write("Host: 127.0.0.1\r\n\r\n");
    QVERIFY(client.socket.waitForBytesWritten(5000));
    client.Release();
    QVERIFY(client.WaitClosed());
    QVERIFY(client.received.startsWith(hugeHeader));
    QVERIFY(client.received.endsWith("HTTP/1.1 400 Bad Response\r\n\r\n"));
    QVERIFY(client.received.size() < hugeHeader.size() + huge.size());
}

// A body goes out as the client takes it: with a tick of an hour, a file of
// many chunks arrives whole, and at once.
void tst_HttpLocalFileServer::bodyFollowsTheClientNotTheTick()
{
    FileServerFolder folder;
    // Nine full chunks and a last one of 17 bytes, so the end of the file does not fall on the end
    // of a chunk.
    const QByteArray body = Lines(9 * 1024 * 1024 + 17);
    QVERIFY(WriteServed(folder.Folder() + QStringLiteral("/nine/index.html"), body));
    HttpLocalFileServer::Timings timings = Fast();
    timings.tickMs = 3600000;
    HttpLocalFileServer server(folder.Folder(), nullptr, timings);
    QVERIFY(server.Listen());
    RawClient client(server.serverPort());
    client.socket.write("GET /nine/index.html HTTP/1.1\r\n\r\n");
    // Gives up after 10 seconds, so a server that sent even one chunk per tick of an hour would
    // fail here.
    QVERIFY(client.WaitClosed());
    QVERIFY(client.received == FileServerFolder::Header(body.size(), "text/html") + body);
    QCOMPARE(server.findChildren<QTcpSocket*>().count(), 0);
}

// A client that stops reading is cut once its last chunk is older than the
// stall time while bytes still wait, also when it sends another request on
// the stalled connection; meanwhile the server's thread keeps running (a
// timer keeps firing) and other clients are served.
void tst_HttpLocalFileServer::aStalledClientIsCut_data()
{
    // What the client sends once it is stuck; empty for nothing, which also leaves out the wait
    // for the stall and the second client.
    QTest::addColumn<QByteArray>("again");
    QTest::newRow("one request") << QByteArray();
    QTest::newRow("then a page") << QByteArray("GET / HTTP/1.1\r\n\r\n");
    QTest::newRow("then a missing file") << QByteArray("GET /other.css HTTP/1.1\r\n\r\n");
    QTest::newRow("then no request line") << QByteArray("Host: 127.0.0.1\r\n\r\n");
}

void tst_HttpLocalFileServer::aStalledClientIsCut()
{
    QFETCH(QByteArray, again);
    QTemporaryDir dir;
    QFile big(dir.filePath(QStringLiteral("index.html")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Gives the file its size without writing data; its contents play no part, as only the number
    // of bytes received is checked.
    QVERIFY(big.resize(64 * 1024 * 1024));
    big.close();
    QFile icon(dir.filePath(QStringLiteral("favicon.ico")));
    QVERIFY(icon.open(QIODevice::WriteOnly));
    icon.write("icon");
    QVERIFY(icon.flush());
    QVERIFY(icon.setFileTime(FileServerFolder::Modified(), QFileDevice::FileModificationTime));
    icon.close();
    HttpLocalFileServer::Timings timings = Fast();
    timings.stallMs = 300;
    HttpLocalFileServer server(dir.path(), nullptr, timings);
    QVERIFY(server.Listen());
    LogCapture log;
    QTcpSocket client;
    // No handler reads from this socket until the end of the test, so it takes 1 KiB and then
    // stalls.
    client.setReadBufferSize(1024);
    QSignalSpy gone(&client, &QTcpSocket::disconnected);
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    client.write("GET / HTTP/1.1\r\n\r\n");
    QTRY_COMPARE(server.findChildren<QTcpSocket*>().count(), 1);
    // Turns null when the server deletes its socket, which is how the test notices the cut without
    // touching a dead object.
    QPointer<QTcpSocket> served = server.findChildren<QTcpSocket*>().constFirst();
    int beats = 0;
    QTimer heartbeat;
    // Runs in the server's thread, so a server that blocked while waiting for its client would
    // stop the count.
    connect(&heartbeat, &QTimer::timeout, &heartbeat, [&] { ++beats; });
    heartbeat.start(10);
    if (!again.isEmpty()) {
        // The body stops once half a chunk waits and nothing drains any more.
        qint64 last = -1;
        // True when two looks in a row find the same number of waiting bytes, at least half a
        // chunk. The first look never counts, as last starts at -1, and neither does one after the
        // socket is gone, when pending is -1.
        const auto stuck = [&] {
            const qint64 pending = served ? served->bytesToWrite() : -1;
            const bool same = pending >= server.GetUploadCacheSize() / 2 && pending == last;
            last = pending;
            return same;
        };
        QTRY_VERIFY_WITH_TIMEOUT(stuck(), 15000);
        // Starts again, so that the beats counted are those after the second request.
        beats = 0;
        client.write(again);
        QVERIFY(client.waitForBytesWritten(5000));
        RawClient other(server.serverPort());
        other.socket.write("GET /favicon.ico HTTP/1.1\r\n\r\n");
        QVERIFY(other.WaitClosed());
        // A complete answer for another client while the first is still stalled: 4 is the length
        // of "icon".
        QCOMPARE(other.received, FileServerFolder::Header(4, "application/octet-stream") + "icon");
    }
    // The server lets the connection go...
    QTRY_VERIFY_WITH_TIMEOUT(!served, 15000);
    QCOMPARE(server.findChildren<QTcpSocket*>().count(), 0);
    QVERIFY(log.Text().contains(QLatin1String("connection timeout")));
    // Ten beats of 10 ms need about 100 ms, well within the stall time of 300 ms, so a thread that
    // keeps running reaches them easily.
    QVERIFY2(beats >= 10, qPrintable(QString::number(beats)));
    // ...and the client, reading again, finds the body cut short.
    client.setReadBufferSize(0);
    // Lifts the limit and counts from here on. The handler covers new data and the direct read
    // what was already buffered; the header is counted too, so staying below the file's size
    // proves that part of the body is missing.
    qint64 received = 0;
    connect(&client, &QTcpSocket::readyRead, &client, [&] { received += client.readAll().size(); });
    received += client.readAll().size();
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 15000);
    QVERIFY(received < 64 * 1024 * 1024);
}

// Input no request should hold: the connection is answered and closed, and
// one read holds no more than the cap.
void tst_HttpLocalFileServer::badInput_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answerStart");
    // 512 KiB without a line end: the server must answer rather than go on collecting until the
    // line is complete.
    QTest::newRow("a head that never ends") << QByteArray("GET /").append(QByteArray(512 * 1024, 'a')) << QByteArray("HTTP/1.1 400");
    QTest::newRow("a line longer than a read") << QByteArray("X-Long: ").append(QByteArray(200 * 1024, 'b')).append("\r\n\r\n")
                                               << QByteArray("HTTP/1.1 400");
    // Each line is 18 bytes and the digits of its number, so the whole request comes to 64922
    // bytes. It is long but correct, and is answered like a short one.
    QByteArray headers = "GET /sub/index.html HTTP/1.1\r\n";
    for (int i = 0; i < 3000; ++i)
        headers += "X-Header-" + QByteArray::number(i) + ": value\r\n";
    QTest::newRow("thousands of header lines") << headers.append("\r\n") << QByteArray("HTTP/1.1 200 OK");
    // The same bytes in every run: 7919 is odd, so each stretch of 256 bytes holds every value
    // once, NUL and line ends included. The product stays below 800 million and fits an int.
    QByteArray noise;
    for (int i = 0; i < 100000; ++i)
        noise += char((i * 7919) % 256);
    // Leaves open whether 400 or 404 comes, as that depends on what the noise looks like to the
    // parser.
    QTest::newRow("binary noise") << noise << QByteArray("HTTP/1.1 4");
}

void tst_HttpLocalFileServer::badInput()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answerStart);
    FileServerFolder folder;
    HttpLocalFileServer server(folder.Folder(), nullptr, Fast());
    QVERIFY(server.Listen());
    RawClient client(server.serverPort());
    client.socket.write(request);
    QVERIFY(client.WaitClosed());
    QVERIFY2(client.received.startsWith(answerStart), client.received.left(40).constData());
    // The server is still serving.
    RawClient next(server.serverPort());
    // A new connection after the bad one: the input may cost its own connection but not the
    // server.
    next.socket.write("GET / HTTP/1.1\r\n\r\n");
    QVERIFY(next.WaitClosed());
    QVERIFY(next.received.startsWith("HTTP/1.1 200 OK"));
}

// The 200 header goes out only for a file that could be opened.
void tst_HttpLocalFileServer::unreadableFileIsNotFound()
{
    // Permissions do not stop root from reading, so the file would be served and the test would
    // fail for no fault of the server.
    if (::geteuid() == 0)
        QSKIP("root reads every file; a file without read permission needs an ordinary user");
    FileServerFolder folder;
    QVERIFY(QFile::setPermissions(QDir(folder.Folder()).filePath(QStringLiteral("index.html")), QFile::WriteOwner));
    HttpLocalFileServer server(folder.Folder(), nullptr, Fast());
    QVERIFY(server.Listen());
    RawClient client(server.serverPort());
    client.socket.write("GET / HTTP/1.1\r\n\r\n");
    QVERIFY(client.WaitClosed());
    // The whole answer is compared, so a 200 header sent ahead of the failed opening would show.
    QCOMPARE(client.received, QByteArray("HTTP/1.1 404 Not found\r\n\r\n"));
}

void tst_HttpLocalFileServer::listensOnLoopback()
{
    FileServerFolder folder;
    HttpLocalFileServer server(folder.Folder(), nullptr);
    QVERIFY(server.Listen());
    // Bound to the loopback address only, so that other machines cannot reach the files.
    QCOMPARE(server.serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(server.serverPort() > 0);
    // The chunk size that the other tests count on: bigFileInChunksThenClose expects chunks of
    // 1048576 bytes, and BodyBackedUp takes half of it.
    QCOMPARE(server.GetUploadCacheSize(), 1048576);
}

void tst_HttpLocalFileServer::localeIsLeftAlone()
{
    // A QLocale made without arguments takes the default of that moment, so this one keeps the
    // state before the server exists and the one at the end shows the state after a whole answer.
    const QLocale before;
    FileServerFolder folder;
    HttpLocalFileServer server(folder.Folder(), nullptr, Fast());
    QVERIFY(server.Listen());
    RawClient client(server.serverPort());
    client.socket.write("GET / HTTP/1.1\r\n\r\n");
    QVERIFY(client.WaitClosed());
    QVERIFY(client.received.startsWith("HTTP/1.1 200 OK"));
    QCOMPARE(QLocale().name(), before.name());
}

QTEST_GUILESS_MAIN(tst_HttpLocalFileServer)
#include "tst_HttpLocalFileServer.moc"
