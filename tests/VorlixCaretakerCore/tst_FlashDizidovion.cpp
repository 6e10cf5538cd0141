// Frames on the browser channel's connections: what is written, how byte
// streams are cut into messages, the policy answer and the liveness probe.
#include "FlashDizidovion.h"
#include "FlashMessage.h"
#include "FlashServer.h"
#include "LogCapture.h"
#include "PageTestSupport.h"

#include <QtTest>

namespace
{
// What a connection delivered, as "TYPE:id" or "TYPE:id:payload".
QString Describe(const FlashMessage& aMessage)
{
    // The id is printed in decimal, so Frame("PING", 7) shows up in the expected lists as
    // "PING:7".
    QString text = aMessage.GetMessageType() + QLatin1Char(':') + QString::number(aMessage.GetID());
    // The second colon depends on the content pointer, not on its size. An expected "PING:7"
    // therefore also checks that a frame without payload yields a message without content.
    if (aMessage.GetContent())
        text += QLatin1Char(':') + QString::fromLatin1(*aMessage.GetContent());
    return text;
}

// The query goes into the request line as it is, without percent-encoding, so a test row can place
// a NUL or a bare line feed there.
QByteArray Probe(const QByteArray& aQuery)
{
    return "GET /alive.js?" + aQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

QByteArray ProbeAnswer(const QByteArray& aBody)
{
    // Content-Length is counted from the body, so "cb123();" must be announced as 8 bytes. The
    // comparison is byte for byte, which fixes the order of the headers too.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(aBody.size())
        + "\r\nContent-Type: text/javascript\r\nConnection: close\r\n\r\n" + aBody;
}
} // namespace

// QtTest calls init() and cleanup() around each data row as well as around each plain test, so a
// row starts with a new server, one connected page and an empty message list. Page and server talk
// over a real loopback socket within one thread. Nothing moves between them unless the event loop
// runs, which is why the tests wait instead of checking straight after a send.
class tst_FlashDizidovion : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void writtenFrames();
    void byteStreams_data();
    void byteStreams();
    void junkWithoutStartMagic_data();
    void junkWithoutStartMagic();
    void policyAnswer();
    void livenessProbe_data();
    void livenessProbe();
    void probeWithoutCallbackWaits();
    void httpRequestsNeverCarryFrames_data();
    void httpRequestsNeverCarryFrames();
    void endlessSenderIsDropped();

private:
    // The server side of the page's connection, once taken up.
    FlashDizidovion* Accepted();
    // Sends each chunk as its own arrival at the application.
    void SendChunks(const QList<QByteArray>& aChunks);

    std::unique_ptr<FlashServer> iServer;
    std::unique_ptr<PageSocket> iPage;
    // Filled by the lambda that init() connects to messageReceived, in the order of delivery.
    QStringList iMessages;
    std::unique_ptr<LogCapture> iLog;
};

void tst_FlashDizidovion::init()
{
    iLog.reset(new LogCapture);
    iServer.reset(new FlashServer);
    // This port is the one the policy answer has to name. It is set apart from the port listened
    // on below, so policyAnswer() can tell the two from each other.
    iServer->SetBaseSocketPort(4000);
    // Has to come before the page connects: a server that was not told to accept closes the
    // connection at once.
    iServer->AcceptDizidovions();
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The page asks
    // serverPort() for the result.
    QVERIFY(iServer->listen(QHostAddress(QHostAddress::LocalHost), 0));
    // One test object serves all rows, so messages of the previous row would still be here.
    iMessages.clear();
    connect(iServer.get(), &FlashServer::messageReceived, this,
            [this](FlashDizidovion&, const FlashMessage& aMessage) { iMessages << Describe(aMessage); });
    iPage.reset(new PageSocket);
    QVERIFY(iPage->Connect(iServer->serverPort()));
    // Connect() speaks for the page's end only. Waiting here for the server's end lets the tests
    // use the connection from their first line.
    QVERIFY(Accepted());
    iLog->Text();
}

void tst_FlashDizidovion::cleanup()
{
    // Reverse order of init(): the page leaves while the server still exists, and the log capture
    // outlives both.
    iPage.reset();
    iServer.reset();
    iLog.reset();
}

FlashDizidovion* tst_FlashDizidovion::Accepted()
{
    QElapsedTimer clock;
    clock.start();
    // qWait() runs the event loop, without which the server in this same thread could never take
    // up the connection. After five seconds the loop gives up.
    while (iServer->DizidovionCount() == 0 && clock.elapsed() < 5000)
        QTest::qWait(5);
    // The count is checked again because first() must not be called on an empty list. A time-out
    // gives nullptr, which the callers check, since QVERIFY cannot be used in a function that
    // returns a value.
    return iServer->DizidovionCount() ? iServer->Dizidovions().first() : nullptr;
}

void tst_FlashDizidovion::SendChunks(const QList<QByteArray>& aChunks)
{
    // The raw pointer is used across all the waits below, so this helper suits input that leaves
    // the connection open. Tests whose input ends the connection write through iPage->Send()
    // instead.
    FlashDizidovion* connection = Accepted();
    QVERIFY(connection);
    // Counting starts from what has already arrived, so a test may call this helper several times.
    qint64 sent = connection->BytesReceived();
    for (const QByteArray& chunk : aChunks) {
        iPage->Send(chunk);
        sent += chunk.size();
        // The next chunk is held back until this one has arrived. Otherwise TCP could join two
        // writes into one read, and the cuts under test would vanish.
        QTRY_COMPARE_WITH_TIMEOUT(connection->BytesReceived(), sent, 5000);
    }
}

void tst_FlashDizidovion::writtenFrames()
{
    FlashDizidovion* connection = Accepted();
    FlashMessage pong(QStringLiteral("PONG"), 7);
    QVERIFY(connection->SendMessage(pong));
    FlashMessage status(QStringLiteral("JOBS"), 0x01020304);
    status.SetContent(new QByteArray("<a/>"));
    QCOMPARE(status.GetLength(), 4u);
    QVERIFY(connection->SendMessage(status));
    // The sizes are given because the literals contain NUL bytes. An empty frame has 4 bytes of
    // start magic, 4 of type, 4 of id, 4 of length and 4 of end magic, 20 in all; "<a/>" makes it
    // 24. The id 0x01020304 appears as 01 02 03 04, so numbers travel with the highest byte first.
    const QByteArray expected = QByteArray("VLNCPONG\x00\x00\x00\x07\x00\x00\x00\x00VLVL", 20)
        + QByteArray("VLNCJOBS\x01\x02\x03\x04\x00\x00\x00\x04<a/>VLVL", 24);
    QVERIFY(iPage->WaitForBytes(expected.size()));
    QCOMPARE(iPage->Received(), expected);

    // A socket that is closed takes nothing: the first part fails.
    connection->abort();
    QVERIFY(!connection->SendMessage(pong));
    QVERIFY(iLog->Text().contains(QLatin1String("|33554572|Error|FlashDizidovion::SendMessage|failed to opening magic numbers")));
}

void tst_FlashDizidovion::byteStreams_data()
{
    // Each element of chunks is one arrival. The last column counts the encoding errors logged,
    // which shows that plain garbage is skipped silently while a wrong length is reported.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("encodingErrors");

    const QByteArray ping = Frame("PING", 7);
    const QByteArray vers = Frame("VERS", 9, "<v a=\"1\"/>");
    QList<QByteArray> bytewise;
    for (char c : vers)
        bytewise << QByteArray(1, c);
    const QByteArray token = Frame("USRA", 3, "<user-authorization token=\"aVLVLb\"/>");
    // Offset just behind the "VLVL" in the payload. A chunk cut here ends as if the frame were
    // complete, though its length says otherwise.
    const int inner = token.indexOf("VLVL") + 4;

    QTest::newRow("whole") << QList<QByteArray>{ping} << QStringList{"PING:7"} << 0;
    QTest::newRow("byte by byte") << bytewise << QStringList{"VERS:9:<v a=\"1\"/>"} << 0;
    // The first cut falls inside the start magic. The second is at byte 17, one byte into the
    // payload, as the header takes 16.
    QTest::newRow("three writes") << QList<QByteArray>{vers.left(3), vers.mid(3, 14), vers.mid(17)}
                                  << QStringList{"VERS:9:<v a=\"1\"/>"} << 0;
    QTest::newRow("two in one read") << QList<QByteArray>{Frame("PING", 1) + Frame("PING", 2)}
                                     << QStringList{"PING:1", "PING:2"} << 0;
    QTest::newRow("garbage first") << QList<QByteArray>{QByteArray("\x01\x02garbage") + ping} << QStringList{"PING:7"} << 0;
    QTest::newRow("garbage with an end magic first")
        << QList<QByteArray>{QByteArray("\x01xxVLVLyy") + ping} << QStringList{"PING:7"} << 0;
    QTest::newRow("garbage with an end magic, a wrong length, then a frame")
        << QList<QByteArray>{QByteArray("xxVLVLyy") + Frame("PING", 5, QByteArray(), 1) + Frame("PING", 6)}
        << QStringList{"PING:6"} << 1;
    // With a declared length of 1 the first V of the end magic counts as payload, and "LVLV"
    // stands where "VLVL" is expected. The second frame has to survive this.
    QTest::newRow("length one too large, next frame delivered")
        << QList<QByteArray>{Frame("PING", 5, QByteArray(), 1) + Frame("PING", 6)} << QStringList{"PING:6"} << 1;
    // A declared length of 3 makes a frame of 23 bytes, but 20 arrive. The missing bytes must not
    // be taken from the frame that comes in the next read.
    QTest::newRow("length too large, next frame in a later read")
        << QList<QByteArray>{Frame("PING", 5, QByteArray(), 3), Frame("PING", 6)} << QStringList{"PING:6"} << 1;
    // Four payload bytes are declared as 3, so ">VLV" stands where the end magic should be.
    QTest::newRow("length too small")
        << QList<QByteArray>{Frame("USRA", 5, "<a/>", 3) + Frame("PING", 6)} << QStringList{"PING:6"} << 1;
    // The end magic sits where the length field belongs. These 16 bytes are too short for a frame
    // and are passed over without an encoding error.
    QTest::newRow("end magic 12 bytes after the start magic")
        << QList<QByteArray>{QByteArray("VLNCPING\x00\x00\x00\x01VLVL", 16) + ping} << QStringList{"PING:7"} << 0;
    QTest::newRow("end magic inside a payload")
        << QList<QByteArray>{token} << QStringList{"USRA:3:<user-authorization token=\"aVLVLb\"/>"} << 0;
    QTest::newRow("end magic inside a payload, cut after it")
        << QList<QByteArray>{token.left(inner), token.mid(inner)}
        << QStringList{"USRA:3:<user-authorization token=\"aVLVLb\"/>"} << 0;
    // The size 4 keeps the NUL and the M in the frame. The type is read up to the NUL, so "RU" is
    // delivered.
    QTest::newRow("NUL inside the type") << QList<QByteArray>{Frame(QByteArray("RU\0M", 4), 4)} << QStringList{"RU:4"} << 0;
    // A sum of 16 header bytes and 0xFFFFFFFF wraps to 15 in 32 bits, so the end of the frame has
    // to be worked out in a wider type.
    QTest::newRow("largest length, then a frame")
        << QList<QByteArray>{Frame("PING", 1, QByteArray(), 0xFFFFFFFF) + Frame("PING", 2)} << QStringList{"PING:2"} << 1;
    // The error is due at once; the parser must not sit waiting for four gigabytes.
    QTest::newRow("largest length alone") << QList<QByteArray>{Frame("PING", 1, QByteArray(), 0xFFFFFFFF)} << QStringList{}
                                          << 1;
}

void tst_FlashDizidovion::byteStreams()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, messages);
    QFETCH(int, encodingErrors);
    SendChunks(chunks);
    QTRY_COMPARE(iMessages, messages);
    const QString log = iLog->Text();
    QCOMPARE(log.count(QLatin1String("|33554573|Error|FlashDizidovion::Parse|inproper message encoding")), encodingErrors);
    // Nothing waits that a later arrival could turn into a stale message.
    if (encodingErrors == 0)
        QCOMPARE(Accepted()->BufferSize(), 0);
}

void tst_FlashDizidovion::junkWithoutStartMagic_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("kept");
    // The two rows stand on either side of the limit: one byte more and the whole buffer goes,
    // including a possible start of a frame at its end.
    QTest::newRow("8195 bytes stay") << 8195 << 8195;
    QTest::newRow("8196 bytes are dropped") << 8196 << 0;
}

void tst_FlashDizidovion::junkWithoutStartMagic()
{
    QFETCH(int, size);
    QFETCH(int, kept);
    // Junk ending in the first half of a start magic: a frame completing it
    // is delivered only while the junk is kept.
    const QByteArray junk = QByteArray(size - 2, '\x01') + "VL";
    SendChunks({junk});
    QCOMPARE(Accepted()->BufferSize(), kept);
    // Without its first two bytes the frame begins with "NC". Behind a kept "VL" it is completed
    // to PING:1; after a drop it is garbage in front of PING:2.
    SendChunks({Frame("PING", 1).mid(2)});
    SendChunks({Frame("PING", 2)});
    QTRY_COMPARE(iMessages, kept ? QStringList({"PING:1", "PING:2"}) : QStringList({"PING:2"}));
}

void tst_FlashDizidovion::policyAnswer()
{
    // The closing NUL is part of the answer. It is appended separately because a literal turned
    // into a QByteArray ends at its first NUL.
    const QByteArray expected = QByteArray("<?xml version=\"1.0\"?><cross-domain-policy>"
                                           "<allow-access-from domain=\"*.vorlix.com\" to-ports=\"4000\"/>"
                                           "</cross-domain-policy>")
        + QByteArray(1, '\0');
    QCOMPARE(FlashDizidovion::PolicyAnswer(4000), expected);
    // The text has 22 characters; size 23 sends the literal's terminating NUL along.
    SendChunks({QByteArray("<policy-file-request/>", 23)});
    QVERIFY(iPage->WaitForBytes(expected.size()));
    QCOMPARE(iPage->Received(), expected);
    QVERIFY(iLog->Text().contains(QLatin1String("|Information|FlashDizidovion::onReadyRead|policy-file-request")));
    // Every later arrival is answered again; frames are not parsed.
    SendChunks({Frame("PING", 1)});
    QVERIFY(iPage->WaitForBytes(2 * expected.size()));
    QCOMPARE(iPage->Received(), expected + expected);
    QVERIFY(iMessages.isEmpty());
}

void tst_FlashDizidovion::livenessProbe_data()
{
    // An empty answer stands for a connection that is closed without a reply.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("plain") << Probe("callback=cb123&_=1") << ProbeAnswer("cb123();");
    // The encoded quotes are taken off, and the name ends at the &, so "cb" is called.
    QTest::newRow("quoted") << Probe("callback=%22cb%22&_=1") << ProbeAnswer("cb();");
    QTest::newRow("dotted, dollar") << Probe("callback=$.jq_1.cb") << ProbeAnswer("$.jq_1.cb();");
    QTest::newRow("128 bytes") << Probe("callback=" + QByteArray(128, 'a')) << ProbeAnswer(QByteArray(128, 'a') + "();");
    QTest::newRow("quoted, too short") << Probe("callback=%22ab") << QByteArray();
    QTest::newRow("quoted, empty") << Probe("callback=%22%22xy") << QByteArray();
    QTest::newRow("empty name") << Probe("callback=") << QByteArray();
    QTest::newRow("starts with &") << Probe("callback=&x") << QByteArray();
    // If the name ended at the first & it would be "a" and would be answered. The &amp; belongs to
    // the name, which then holds characters that are not allowed.
    QTest::newRow("&amp; kept in the name") << Probe("callback=a&amp;b&c") << QByteArray();
    QTest::newRow("script") << Probe("callback=alert(document.cookie)//") << QByteArray();
    QTest::newRow("encoded") << Probe("callback=%3Cscript%3E") << QByteArray();
    QTest::newRow("129 bytes") << Probe("callback=" + QByteArray(129, 'a')) << QByteArray();
    QTest::newRow("digit first") << Probe("callback=1cb") << QByteArray();
    const char nul[] = "callback=cb\0<script>alert(1)</script>";
    // sizeof counts the terminator, hence the minus one. A plain conversion would stop at the
    // inner NUL and send the valid name "cb".
    QTest::newRow("NUL inside") << Probe(QByteArray(nul, int(sizeof nul) - 1)) << QByteArray();
    QTest::newRow("quoted, NUL inside") << Probe(QByteArray("callback=%22cb\0x%22", 19)) << QByteArray();
    // In a regular expression $ also matches before a final line feed, so a check of the name that
    // ends in $ would let this one pass.
    QTest::newRow("line end at the end") << Probe("callback=cb\n") << QByteArray();
}

void tst_FlashDizidovion::livenessProbe()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    // The spy is set up before the request goes out, so the signal cannot be missed.
    QSignalSpy disconnected(iServer.get(), &FlashServer::browserDisconnected);
    iPage->Send(request);
    // The connection ends in both cases: after the answer, or without one.
    QVERIFY(iPage->WaitForClose());
    QCOMPARE(iPage->Received(), answer);
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(iMessages.isEmpty());
}

void tst_FlashDizidovion::probeWithoutCallbackWaits()
{
    const QByteArray request = Probe("x=1");
    SendChunks({request});
    QCOMPARE(iPage->Socket().state(), QAbstractSocket::ConnectedState);
    // A probe without a callback is neither answered nor refused; the request stays in the buffer
    // while more may come.
    QCOMPARE(Accepted()->BufferSize(), request.size());
    // At 8197 bytes the application gives up.
    SendChunks({QByteArray(FlashDizidovion::kProbeLimit - request.size() - 1, 'h')});
    QCOMPARE(iPage->Socket().state(), QAbstractSocket::ConnectedState);
    // Brings the total to exactly kProbeLimit, one byte more than what was still tolerated above.
    iPage->Send("h");
    QVERIFY(iPage->WaitForClose());
    QVERIFY(iPage->Received().isEmpty());
}

void tst_FlashDizidovion::httpRequestsNeverCarryFrames_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    // Both frames are well formed and would be delivered if the parser ever saw them, so an empty
    // message list means the request was kept away from it.
    const QByteArray frames = Frame("LIST", 1) + Frame("PING", 2);
    QTest::newRow("post with frames") << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nContent-Type: text/plain\r\n"
                                                    "Content-Length: ")
            + QByteArray::number(frames.size()) + "\r\n\r\n" + frames
                                      << QByteArray();
    QTest::newRow("probe with frames in its body")
        << QByteArray("POST /alive.js?callback=cb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") + frames << ProbeAnswer("cb();");
    QTest::newRow("other get") << QByteArray("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << QByteArray();
    // No line end comes within the 9005 bytes before the frames, which is past kProbeLimit.
    QTest::newRow("request line too long") << QByteArray("GET /") + QByteArray(9000, 'a') + frames << QByteArray();
}

void tst_FlashDizidovion::httpRequestsNeverCarryFrames()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    iPage->Send(request);
    QVERIFY(iPage->WaitForClose());
    QCOMPARE(iPage->Received(), answer);
    QVERIFY(iMessages.isEmpty());
}

void tst_FlashDizidovion::endlessSenderIsDropped()
{
    // Junk that never forms a frame: the connection goes once the bound is
    // passed, and memory stays bounded.
    const QByteArray junk(64 * 1024, 'x');
    // Sixteen writes make 1048576 bytes, so 200 are ample to pass the bound. The state check stops
    // the writing once the page has seen the close.
    for (int i = 0; i < 200 && iPage->Socket().state() == QAbstractSocket::ConnectedState; ++i) {
        iPage->Socket().write(junk);
        QTest::qWait(5);
    }
    QVERIFY(iPage->WaitForClose());
    QTRY_COMPARE(iServer->DizidovionCount(), 0);
    QVERIFY(iLog->Text().contains(QLatin1String("|Warning|FlashDizidovion::onReadyRead|More than 1048576 bytes wait")));
}

// A QCoreApplication is enough for sockets, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_FlashDizidovion)
#include "tst_FlashDizidovion.moc"
